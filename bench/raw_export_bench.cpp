// The raw-data tables of a generated archive against stepping their bare answer query over the
// same rows, in the same run.
//
//   raw_export_bench [sessions=500] [participants=47] [questions=50]   (about a million answers)
// Goal: build <= 4x the bare query.
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "../tests/stats/archive.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "timing.hpp"
#include "transfer/raw_data.hpp"

int main(int argc, char** argv) {
  using namespace zv::bench;
  namespace raw = zv::transfer::raw_data;
  const auto arg = [&](int i, int fallback) { return argc > i ? std::stoi(argv[i]) : fallback; };
  zv::stats_testing::ArchiveSize size{arg(1, 500), arg(2, 47), arg(3, 50)};
  const auto dir = std::filesystem::temp_directory_path() / ("zv-raw-bench-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  {
    auto store = zv::store::Store::open(dir / "zentavio.db");
    std::printf("generating %d sessions ...\n", size.sessions);
    zv::stats_testing::build_archive(store, 11, size);
    const raw::Scope scope{raw::Scope::Filter{{}}};
    const auto& f = std::get<raw::Scope::Filter>(scope.art).filter;
    std::size_t rows = 0;
    const double bare = best_seconds(3, [&] {
      store.lesen([&](SQLite::Database& db) {
        auto st = zv::store::sql::prepare(db, raw::answer_query(scope), f.from, f.to, f.course_id, f.topic_id,
                                          f.include_samples);
        rows = 0;
        while (st.executeStep()) ++rows;
      });
    });
    std::size_t built = 0;
    const double full = best_seconds(3, [&] {
      store.lesen([&](SQLite::Database& db) {
        built = raw::build(db, scope, false, raw::Exporter{"bench", "bench"}).antworten.rows.size();
      });
    });
    std::printf("%zu answer rows (%zu built)\n", rows, built);
    std::printf("%-24s %9.3f s\n", "bare answer query", bare);
    std::printf("%-24s %9.3f s  %5.2fx  (goal <= 4x) %s\n", "build", full, full / bare, full / bare <= 4 ? "ok" : "OVER");
  }
  std::filesystem::remove_all(dir);
}
