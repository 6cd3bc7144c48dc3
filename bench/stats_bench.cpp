// The statistics readers on a large generated archive, each as a ratio to a plain
// `SELECT count(*) FROM answers` in the same run, and the latency of live answer inserts through
// Store::with while the heaviest view reads on Store::lesen.
//
//   stats_bench [sessions=1000] [participants=47] [questions=50]
// The views share one graded archive of the snapshot while nothing is written: each view is measured
// warm (the archive kept, best of three) and cold (the first call after a write, which reads and
// grades every answer again), the overview cold being the evaluations page's first tab.
// Goals: load_rows and each whole-archive view (the course trend too) <= 150x, the overview (the
// evaluations page's first tab, the teacher's first look) <= 90x,
// warm and cold; participants_by_session <= 5x, the detail and the trend of the most answered
// question <= 60x, item analysis, answers and balances of one session <= 2x; insert p99 during the view <= 1.5x
// the p99 without it, and no insert waits longer than 10 % of the view's time.
//
// Measured 2026-12-28 21:30-21:52 (bench preset, Release, taskset -c 2-12 and 2-9 of a fifteen-core
// machine at load average 35-55, later 130-180, from seven other engineers' builds and tests), each
// run on a fresh archive of 1,994,414 answers, alternating the head with the build before it, after
// the archive's answer loop reads the raw statement in place (the SQL helper's `Rows`) instead of a
// column object per read: load_rows cold before 2.05 / 1.83 / 1.78 s, after 1.10 / 1.05 / 1.40 s (and
// 2.74 s in the last run, at load 130-180); the overview cold before 144.9x / 123.6x / 147.2x (2.23 /
// 1.51 / 2.09 s), after 123.1x / 80.4x / 68.1x / 202.5x (1.56 / 1.28 / 1.56 / 3.31 s): median 101.8x,
// under the 90x goal in two of four runs only, the count(*) baseline itself 12-23 ms under the load.
// The room for every row is still value-initialised (its default members), not changed.
//
// Measured 2026-12-28 19:30 (bench preset, Release, the head's build, taskset -c 2-12, load average
// 25-31), one run, 1,994,414 answers generated in 24.6 s: count(*) 10.6 ms; load_rows cold 1.11 s =
// 104.0x, the overview cold 1.26 s = 118.4x (OVER 90x), warm 15.3x; every other goal ok. Not mended:
// the cold tab is still the archive's build, one pass over every answer. A second run under perf
// (dwarf call graphs, load average 31-35: load_rows cold 140.9x, overview cold 189.3x) splits the
// archive's builds (4,381 samples): stepping the statements 52 %, reading the columns through the
// statement wrapper (a shared pointer copied and the row checked per column) 25 %, value-initialising
// the room for every row 9 %, the loop itself 8 %, the payloads' memo lookups 4 %, grading itself
// next to nothing (each text is judged once per question). Reading the columns from the raw
// statement and leaving the room uninitialised would take about a third off the build.
//
// Measured 2026-12-28 18:31-18:54 (bench preset, Release, load average 10-33 on a fifteen-core machine
// shared with seven other engineers' builds and benchmarks), 1,000 sessions of 50 participants,
// 2,123,049 answers, generated in 32-36 s with one prepared answer write and a 1 GiB page cache (the
// build before it 112-117 s in the same hour; 262-564 s in the runs below), alternating the head with
// the build before it (whose statements listed every played question of the archive for the sample
// questions' real use): before overview cold 1.67 / 1.56 s = 129.8x / 125.5x (count(*) 12.5-12.9 ms),
// warm 23.8x / 23.5x; load_rows cold 115.0x / 123.1x. After 1.42 / 1.31 / 1.54 s = 87.4x / 110.1x /
// 127.1x (count(*) 11.9-16.2 ms), warm 11.2x / 14.2x / 15.7x; load_rows cold 79.6x / 98.1x / 106.0x:
// the overview within 90x in one of three runs (OVER). What is left of the cold tab is reading and
// grading every answer again (load_rows cold, 1.17-1.29 s of its 1.31-1.54 s).
//
// Measured 2026-12-17 00:37-00:53 (Release objects of the bench preset, linked by hand: the full bench
// build could not finish on the shared machine, load average 33-40 on 8 cores, with raw_export_bench
// and api_bench running beside it), 1,000 sessions, 1,994,414 answers (generated in 564 s), archive
// kept 1,821,128 counted answers in 168.1 MB (92 bytes per answer); count(*) baseline 40.7 ms:
//   load_rows 0.066 s = 1.6x warm (ok), 10.5 s = 258x cold (OVER); participants_by_session 3.5x (ok);
//   overview 0.80 s = 19.6x warm (ok), 8.8 s = 216x cold, the evaluations page's first tab (OVER 200x);
//   questions 6.2x / 281x cold, times 5.5x / 263x, topics 2.9x / 259x, topic trend 1.6x / 154x,
//   courses 6.5x / 307x (warm ok, cold OVER); ticket_verlauf 75x (ok);
//   course trend 277x warm, 545x cold (OVER: its persons were read by one statement per session over
//   a table without an index by session; now one pass, not yet measured);
//   question detail 14x, question trend 14x (ok); item analysis 2.0x, session balance 2.1x, group
//   balance 3.7x (OVER 2x, unchanged code); insert p99 16.1 ms alone, 20.7 ms during the view = 1.29x
//   (ok), longest insert 166 ms = 1.3 % of the cold view's 12.8 s (ok).
//
// Measured 2026-12-17 00:56-01:08, same build and machine (load average 35-40, api_bench beside it),
// after the course trend reads its persons in one pass; 1,994,414 answers (generated in 452 s), the
// same 168.1 MB archive; count(*) baseline 73.2 ms (the baseline itself moves with the load):
//   load_rows 0.6x warm, 5.33 s = 72.8x cold; participants_by_session 0.5x;
//   overview 9.2x warm, 5.77 s = 78.8x cold (the first tab); questions 1.4x / 68.9x cold;
//   times 1.6x / 41.6x; topics 0.8x / 43.7x; topic trend 0.2x / 45.5x; courses 1.1x / 65.9x;
//   ticket_verlauf 11.3x; course trend 33.0x warm / 71.8x cold; question detail 3.2x, question trend
//   4.7x; item analysis 0.3x, answers 0.0x, session balance 0.5x, group balance 0.9x: every goal ok;
//   insert p99 6.57 ms alone, 8.10 ms during 2 views = 1.23x (ok), longest insert 55 ms = 1.3 % of
//   the view's 4.09 s (ok).
//
// Measured 2026-12-17 03:22-03:29 (Release objects -O2 of the ci preset with ZV_BUILD_BENCH: one
// backend build for the tests and the benchmarks on the shared machine; load average 15-20 on 8
// cores, api_bench, raw_export_bench, transfer_bench and test_transfer running beside it), 1,000
// sessions, 1,994,414 answers (generated in 262 s), archive kept 1,821,128 counted answers in
// 168.1 MB; count(*) baseline 44.0 ms:
//   load_rows 4.36 s = 99.0x cold, 0.4x warm; participants_by_session 0.7x;
//   overview 3.70 s = 84.1x cold (the first tab), 11.2x warm; questions 96.0x / 2.8x;
//   times 101.1x / 1.5x; topics 76.9x / 0.7x; topic trend 48.2x / 0.5x; courses 57.5x / 1.5x;
//   ticket_verlauf 17.9x; course trend 83.5x cold / 35.4x warm; question detail 5.5x, question
//   trend 10.3x; item analysis 0.6x, answers 0.0x, session balance 1.1x, group balance 2.6x (OVER
//   2x, unchanged code); insert p99 12.0 ms alone, 10.6 ms during the view = 0.88x (ok), longest
//   insert 146 ms = 3.3 % of the view's 4.48 s (ok).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../tests/stats/archive.hpp"
#include "archive/archive.hpp"
#include "stats/answer_archive.hpp"
#include "stats/bilanz.hpp"
#include "stats/course_stats.hpp"
#include "stats/item_analysis.hpp"
#include "stats/played_answers.hpp"
#include "stats/question_detail.hpp"
#include "store/sql.hpp"
#include "stats/stats.hpp"
#include "store/store.hpp"
#include "stats/trends.hpp"
#include "timing.hpp"

namespace {

using namespace zv::bench;
using zv::store::Store;
namespace stats = zv::stats;

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

struct Live {
  std::int64_t sq = 0;
  std::vector<std::int64_t> people;
};

// A running session with one open question and enough participants for every insert.
Live live_session(Store& store, int inserts) {
  return store.with([&](SQLite::Database& db) {
    Live l;
    const auto sid = zv::archive::create_session(db, std::nullopt, "anonymous", "LIVE");
    const auto q = zv::store::sql::one<std::int64_t>(db, "SELECT min(id) FROM questions");
    zv::store::sql::execute(
        db, "INSERT INTO session_questions (session_id, question_id, sort_order) VALUES (?1, ?2, 0)", sid, q);
    l.sq = db.getLastInsertRowid();
    for (int i = 0; i < inserts; ++i)
      l.people.push_back(zv::archive::upsert_participant(db, sid, "live" + std::to_string(i), "L", std::nullopt));
    return l;
  });
}

// Latencies in seconds of inserts people[from .. from + n).
std::vector<double> insert_latencies(Store& store, const Live& l, std::size_t from, std::size_t n) {
  std::vector<double> out;
  for (std::size_t i = from; i < from + n; ++i) {
    out.push_back(seconds(1, [&] {
      store.with([&](SQLite::Database& db) {
        zv::archive::record_answer(db, l.sq, l.people[i], R"({"choice":"a"})", 3.5, std::nullopt);
      });
    }));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const auto arg = [&](int i, int fallback) { return argc > i ? std::stoi(argv[i]) : fallback; };
  zv::stats_testing::ArchiveSize size{arg(1, 1000), arg(2, 47), arg(3, 50)};
  const auto dir =
      std::filesystem::temp_directory_path() / ("zv-stats-bench-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  {
    auto store = Store::open(dir / "zentavio.db");
    std::printf("generating %d sessions ...\n", size.sessions);
    const double gen = seconds(1, [&] { zv::stats_testing::build_archive(store, 7, size); });
    const auto answers = store.lesen(
        [](SQLite::Database& db) { return zv::store::sql::one<std::int64_t>(db, "SELECT count(*) FROM answers"); });
    std::printf("%lld answers in %.1f s\n", static_cast<long long>(answers), gen);

    const stats::StatsFilter all{};
    const double base = best_seconds(5, [&] {
      store.lesen(
          [](SQLite::Database& db) { return zv::store::sql::one<std::int64_t>(db, "SELECT count(*) FROM answers"); });
    });
    const auto report = [&](const char* name, double t, double goal) {
      std::printf("%-28s %9.4f s  %7.1fx count(*)  (goal <= %.0fx) %s\n", name, t, t / base, goal,
                  t / base <= goal ? "ok" : "OVER");
    };
    std::printf("%-28s %9.4f s\n", "count(*) baseline", base);
    // A write no figure reads (an identical value would not be written at all): every reader's
    // snapshot moves on and the kept archive goes.
    int touches = 0;
    const auto touch = [&] {
      store.with([&](SQLite::Database& db) {
        zv::store::sql::execute(db, "UPDATE answers SET submitted_at = ?1 WHERE id = (SELECT min(id) FROM answers)",
                                "2024-01-01 00:00:" + std::to_string(10 + ++touches % 50));
      });
    };
    touch();
    report("load_rows cold",
           seconds(1, [&] { store.lesen([&](SQLite::Database& db) { return stats::load_rows(db, all); }); }), 150);
    double rows_time =
        best_seconds(3, [&] { store.lesen([&](SQLite::Database& db) { return stats::load_rows(db, all); }); });
    report("load_rows", rows_time, 150);
    store.lesen([&](SQLite::Database& db) {
      const auto archive = zv::stats::answer_archive::of(db);
      std::printf(
          "archive kept: %zu rows, %.1f MB (%.0f bytes per answer)\n", archive->rows.size(),
          static_cast<double>(archive->bytes()) / 1e6,
          static_cast<double>(archive->bytes()) / static_cast<double>(std::max<std::size_t>(archive->rows.size(), 1)));
      return 0;
    });
    report("participants_by_session",
           best_seconds(
               3, [&] { store.lesen([&](SQLite::Database& db) { return stats::participants_by_session(db, all); }); }),
           5);

    // The views over the whole archive (the overview reads two periods when it has both days).
    const auto view = [&](const char* name, double goal, auto f) {
      report(name, best_seconds(2, [&] { store.lesen([&](SQLite::Database& db) { return f(db); }); }), goal);
    };
    // Cold first (after a write), then warm.
    const auto whole = [&](const std::string& name, double goal, auto f) {
      touch();
      report((name + " cold").c_str(), seconds(1, [&] { store.lesen([&](SQLite::Database& db) { return f(db); }); }),
             goal);
      report(name.c_str(), best_seconds(3, [&] { store.lesen([&](SQLite::Database& db) { return f(db); }); }), goal);
    };
    stats::StatsFilter period = all;
    period.from = "2024-01-01";
    period.to = "2030-12-31";
    whole("stats::overview", 90, [&](SQLite::Database& db) { return stats::overview(db, period); });
    whole("stats::questions", 150, [&](SQLite::Database& db) { return stats::questions(db, all); });
    whole("stats::times", 150, [&](SQLite::Database& db) { return stats::times(db, all); });
    whole("stats::topics", 150, [&](SQLite::Database& db) { return stats::topics(db, all); });
    whole("stats::topic_longitudinal", 150,
          [&](SQLite::Database& db) { return stats::topic_longitudinal(db, all, std::nullopt); });
    whole("course_stats::courses", 150,
          [&](SQLite::Database& db) { return zv::stats::course_stats::courses(db, all); });
    view("course_stats::ticket_verlauf", 200,
         [&](SQLite::Database& db) { return zv::stats::course_stats::ticket_verlauf(db, all); });
    whole("trends::kurs_verlauf", 150, [&](SQLite::Database& db) { return zv::stats::trends::kurs_verlauf(db, all); });

    // One question, the most answered, and one session with one played question of it.
    const auto [top_question, top_session, top_sq] = store.lesen([](SQLite::Database& db) {
      const auto q = zv::store::sql::one<std::int64_t>(
          db,
          "SELECT sq.question_id FROM answers a JOIN session_questions sq ON sq.id = a.session_question_id"
          " GROUP BY sq.question_id ORDER BY count(*) DESC LIMIT 1");
      auto st = zv::store::sql::prepare(
          db,
          "SELECT sq.session_id, sq.id FROM answers a JOIN session_questions sq ON sq.id = a.session_question_id"
          " WHERE sq.question_id = ?1 GROUP BY sq.id ORDER BY count(*) DESC LIMIT 1",
          q);
      st.executeStep();
      return std::tuple{q, st.getColumn(0).getInt64(), st.getColumn(1).getInt64()};
    });
    view("question_detail (top)", 60, [&](SQLite::Database& db) {
      return zv::stats::question_detail::question_detail(db, all, top_question, std::nullopt);
    });
    view("question_longitudinal (top)", 60,
         [&](SQLite::Database& db) { return zv::stats::trends::question_longitudinal(db, top_question); });
    view("item_analysis (session)", 2,
         [&](SQLite::Database& db) { return zv::stats::item_analysis::item_analysis(db, top_session); });
    view("question_answers (played)", 2,
         [&](SQLite::Database& db) { return zv::stats::played_answers::question_answers(db, top_sq, std::nullopt); });
    view("session_bilanz (session)", 2,
         [&](SQLite::Database& db) { return zv::stats::bilanz::session_bilanz(db, top_session); });
    view("gruppen_bilanz (session)", 2,
         [&](SQLite::Database& db) { return zv::stats::bilanz::gruppen_bilanz(db, top_session); });

    constexpr int inserts = 2000;
    const auto live = live_session(store, 2 * inserts);
    const auto alone = insert_latencies(store, live, 0, inserts);
    std::atomic<bool> stop{false};
    std::atomic<int> views{0};
    double view_time = 0;
    std::thread reader([&] {
      while (!stop) {
        view_time =
            std::max(view_time,
                     seconds(1, [&] { store.lesen([&](SQLite::Database& db) { return stats::load_rows(db, all); }); }));
        ++views;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto during = insert_latencies(store, live, inserts, inserts);
    stop = true;
    reader.join();
    const double p99_alone = percentile(alone, 0.99), p99_during = percentile(during, 0.99);
    const double worst = *std::max_element(during.begin(), during.end());
    std::printf("insert p99 alone %.3f ms, during %d views %.3f ms: %.2fx (goal <= 1.5x) %s\n", p99_alone * 1e3,
                views.load(), p99_during * 1e3, p99_during / p99_alone, p99_during <= 1.5 * p99_alone ? "ok" : "OVER");
    std::printf("longest insert %.3f ms = %.1f %% of the view's %.3f s (goal <= 10 %%) %s\n", worst * 1e3,
                100 * worst / view_time, view_time, worst <= 0.1 * view_time ? "ok" : "OVER");
  }
  if (std::getenv("ZV_BENCH_KEEP"))
    std::printf("kept %s\n", dir.c_str());
  else
    std::filesystem::remove_all(dir);
}
