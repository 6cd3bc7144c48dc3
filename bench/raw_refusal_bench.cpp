// A raw export to XLSX of more answer rows than a worksheet holds, end to end through the export
// (the builder's sheets, the count, the refusal), against a bare `SELECT count(*) FROM answers`
// on the same archive in the same run. Each of the runs times both once, one after the other.
//
//   raw_refusal_bench [sessions=1100] [participants=47] [questions=50] [runs=7]
//   (1,100 sessions: about 1.13 million answer rows)
// Goal: the refusal comes before a row is written.
//
// Measured 2026-12-28 01:14 (bench preset, Release with the backend in batches, taskset -c 10-13 of
// a fifteen-core machine at load average 30-40 from other builds), 1,100 sessions = 2,193,681
// answers of which 1,126,751 answer rows, 7 runs (min / median / max), the rows counted per session
// question first: count(*) 17.3 / 20.0 / 22.7 ms; refused in 1,368 / 1,691 / 1,890 ms = 73.4 / 81.6
// / 94.4x the count ("the table „Antworten“ has 1126751 rows", no file created). Counting every
// answer row with the export's joins and conditions (00:38-00:48, load 25-45): 2,596 / 3,538 /
// 5,902 ms; the same after the builder had read the questions and sessions sheets (00:10): 1,975 /
// 2,163 / 2,565 ms. Before: refused only at the sheet's end, after writing every row (23 s at 1.8
// million rows).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../tests/stats/archive.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "timing.hpp"
#include "transfer/raw_data.hpp"
#include "transfer/raw_export.hpp"

namespace {

namespace raw = zv::transfer::raw_data;

struct Spread {
  double min = 0, median = 0, max = 0;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), zv::bench::median(v), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zv::bench;
  const auto arg = [&](int i, int fallback) { return argc > i ? std::stoi(argv[i]) : fallback; };
  zv::stats_testing::ArchiveSize size{arg(1, 1100), arg(2, 47), arg(3, 50)};
  const int runs = arg(4, 7);
  zv::common::i18n::set_locale("en");
  const auto dir =
      std::filesystem::temp_directory_path() / ("zv-refusal-bench-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  {
    auto store = zv::store::Store::open(dir / "zentavio.db");
    std::printf("generating %d sessions ...\n", size.sessions);
    zv::stats_testing::build_archive(store, 11, size);
    const raw::Scope scope{raw::Scope::Filter{{}}};
    const raw::Exporter exporter{"bench", "bench"};
    const std::string path = (dir / "raw.xlsx").string();
    std::int64_t answers = 0;
    std::string refusal;
    std::vector<double> bare, refused, ratio;
    for (int r = 0; r < runs; ++r) {
      bare.push_back(best_ms(
          [&] {
            answers = store.lesen([](SQLite::Database& db) {
              return zv::store::sql::one<std::int64_t>(db, "SELECT count(*) FROM answers");
            });
          },
          1));
      refused.push_back(best_ms(
          [&] {
            try {
              store.lesen([&](SQLite::Database& db) {
                zv::transfer::raw_export::export_file(db, scope, false, exporter, {}, path);
              });
              refusal = "(written, not refused)";
            } catch (const zv::AppError& e) {
              refusal = e.message();
            }
          },
          1));
      ratio.push_back(refused.back() / bare.back());
    }
    std::printf("%lld answers; refused with: %s; file %s\n", static_cast<long long>(answers), refusal.c_str(),
                std::filesystem::exists(path) ? "EXISTS" : "not created");
    const auto b = spread(bare), f = spread(refused), q = spread(ratio);
    std::printf("%-34s %8.1f / %8.1f / %8.1f ms (min / median / max of %d)\n", "bare count(*) over answers", b.min,
                b.median, b.max, runs);
    std::printf("%-34s %8.1f / %8.1f / %8.1f ms  %.2f / %.2f / %.2fx the count\n", "XLSX export refused", f.min,
                f.median, f.max, q.min, q.median, q.max);
  }
  std::filesystem::remove_all(dir);
}
