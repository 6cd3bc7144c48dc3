// The archive list and one session's detail on the statistics' large generated archive, each as a
// ratio to a plain `SELECT count(*) FROM answers` on the same connection.
//
//   archive_bench [sessions=1000] [participants=47] [questions=50]
// Goal: archive_sessions <= 3x count(*).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "../tests/stats/archive.hpp"
#include "archive/archive.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "timing.hpp"

// Fills a fresh store in a temporary folder, picks the session to look at, then times the count,
// the list and the detail one after another through that same store. The count's time is the
// divisor of both printed ratios, so it is taken in the same run. A missed goal changes only the
// printed word, not the exit code.
int main(int argc, char** argv) {
  using namespace zv::bench;
  const auto arg = [&](int i, int fallback) { return argc > i ? std::stoi(argv[i]) : fallback; };
  zv::stats_testing::ArchiveSize size{arg(1, 1000), arg(2, 47), arg(3, 50)};
  const auto dir =
      std::filesystem::temp_directory_path() / ("zv-archive-bench-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  {
    // The enclosing block ends the store's life before the folder is deleted below.
    auto store = zv::store::Store::open(dir / "zentavio.db");
    std::printf("generating %d sessions ...\n", size.sessions);
    zv::stats_testing::build_archive(store, 7, size);
    const auto count_answers = [&] {
      return store.with(
          [](SQLite::Database& db) { return zv::store::sql::one<std::int64_t>(db, "SELECT count(*) FROM answers"); });
    };
    const auto answers = count_answers();
    // The session with the most answers gives the detail its largest case by answer rows; on a
    // tie, SQLite picks one.
    const auto busiest = store.with([](SQLite::Database& db) {
      return zv::store::sql::one<std::int64_t>(
          db,
          "SELECT sq.session_id FROM answers a JOIN session_questions sq ON sq.id = a.session_question_id"
          " GROUP BY sq.session_id ORDER BY count(*) DESC LIMIT 1");
    });
    std::size_t listed = 0;
    const double base = best_seconds(5, count_answers);
    const double list = best_seconds(5, [&] {
      listed = store.with([](SQLite::Database& db) { return zv::archive::session_list(db, std::nullopt); }).size();
    });
    // The translation to "en" counts towards the detail's time.
    const double detail = best_seconds(5, [&] {
      store.with([&](SQLite::Database& db) {
        auto d = zv::archive::session_detail(db, busiest);
        zv::archive::translate_detail(db, d, "en");
        return d;
      });
    });
    std::printf("%lld answers, %zu sessions listed\n", static_cast<long long>(answers), listed);
    std::printf("%-24s %9.4f s\n", "count(*) baseline", base);
    // With a base of 0.0100 s, a list of 0.0250 s prints 2.50x and ok; 0.0310 s prints 3.10x and
    // OVER.
    std::printf("%-24s %9.4f s  %6.2fx count(*)  (goal <= 3x) %s\n", "archive_sessions", list, list / base,
                list / base <= 3 ? "ok" : "OVER");
    std::printf("%-24s %9.4f s  %6.2fx count(*)\n", "archive_session_detail", detail, detail / base);
  }
  // Only the variable's presence counts: even an empty value keeps the folder.
  if (std::getenv("ZV_BENCH_KEEP"))
    std::printf("kept %s\n", dir.c_str());
  else
    std::filesystem::remove_all(dir);
}
