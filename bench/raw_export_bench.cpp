// The raw-data tables of a generated archive against stepping their bare answer query over the
// same rows; then the writers over the answers table built once, against writing the same rows as
// plain CSV (texts converted beforehand, no byte-order mark, no number conversion).
//
//   raw_export_bench [sessions=500] [participants=47] [questions=50]   (about a million answers)
// Goals: build <= 4x the bare query; table_csv <= 1.5x and write_xlsx <= 8x the plain CSV; while
// write_xlsx runs, the process grows by at most a fifth of the table's own size (peak <= 1.2x).
//
// Measured 2026-12-16 06:38 (Debug dev build: the Release build could not finish in time on the
// shared machine; load average 20-25 on 8 cores), 100 sessions = 100,748 answer rows:
//   bare query 1.19 s, build 12.3 s (10.4x, over 4x); plain CSV 1.41 s, table_csv 1.84 s (1.30x, ok),
//   write_xlsx 4.40 s (3.12x, ok), write_xlsx memory 203 MB table + 0.1 MB (1.00x, ok).
// The build ratio in Debug mostly measures unoptimised JSON parsing per answer; to be repeated in
// Release at the full million rows.
//
// Measured 2026-12-16 13:04 (Release bench build, load average 3-9 on 8 cores), 100 sessions:
//   build 2.1-3.9x (ok), plain CSV 0.056 s, table_csv 1.25-1.32x (ok), write_xlsx 2.2-2.4 s = 40x
//   (OVER), of which deflating the answers sheet's 126 MB of XML alone 1.1 s = 19-20x, memory 1.00x (ok).
//   The deflate floor alone is over the goal: libxlsxwriter deflates at zlib's default level.
//
// Measured 2026-12-17 00:37-00:50 (Release objects of the bench preset linked by hand, load average
// 33-40 on 8 cores, stats_bench and api_bench running beside it), 500 sessions = 513,501 answer rows:
//   bare query 6.13 s, build 50.3 s (8.20x, OVER 4x); plain CSV 8.61 s, table_csv 10.6 s (1.23x, ok);
//   write_xlsx 80.4 s (9.33x, OVER 8x), of which deflate 57.8 s (6.71x); 1,031.7 MB table, +0.1 MB while
//   writing (1.00x, ok). The table is still built whole before the writers run: streaming the rows to
//   the writers is not done.
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../tests/stats/archive.hpp"
#include "common/csv.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "timing.hpp"
#include "transfer/raw_data.hpp"
#include "transfer/raw_export.hpp"

namespace {

namespace raw = zv::transfer::raw_data;

// Resident bytes of the process now.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Heap bytes the table holds: rows, cells and the texts that do not fit in place.
std::size_t table_bytes(const raw::Table& t) {
  std::size_t n = t.rows.capacity() * sizeof(raw::Row);
  for (const auto& row : t.rows) {
    n += row.capacity() * sizeof(raw::Cell);
    for (const auto& cell : row)
      if (const auto* s = cell.as_text(); s && s->capacity() > 15) n += s->capacity() + 1;
  }
  return n;
}

// The largest resident size seen while f runs, sampled every millisecond.
template <class F>
std::size_t peak_resident_during(F&& f) {
  std::atomic<bool> done{false};
  std::atomic<std::size_t> peak{resident_bytes()};
  std::thread sampler([&] {
    while (!done) {
      const auto now = resident_bytes();
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  f();
  done = true;
  sampler.join();
  return std::max(peak.load(), resident_bytes());
}

std::vector<std::vector<std::string>> plain_texts(const raw::Table& t) {
  std::vector<std::vector<std::string>> out;
  out.reserve(t.rows.size());
  char buf[64];
  for (const auto& row : t.rows) {
    auto& fields = out.emplace_back();
    fields.reserve(row.size());
    for (const auto& cell : row) {
      if (const auto* s = cell.as_text()) {
        fields.push_back(*s);
      } else if (const auto* n = cell.as_integer()) {
        fields.emplace_back(buf, std::to_chars(buf, buf + sizeof buf, *n).ptr);
      } else if (const auto* x = cell.as_real()) {
        fields.emplace_back(buf, std::to_chars(buf, buf + sizeof buf, *x).ptr);
      } else {
        fields.emplace_back();
      }
    }
  }
  return out;
}

// The largest member of the written workbook (the answers sheet's XML), uncompressed.
std::string largest_member(const std::string& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!archive) return {};
  zip_stat_t best{};
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) == 0 && st.size > best.size) best = st;
  }
  std::string out(best.size, '\0');
  if (zip_file_t* f = zip_fopen_index(archive, best.index, 0)) {
    out.resize(static_cast<std::size_t>(std::max<zip_int64_t>(zip_fread(f, out.data(), out.size()), 0)));
    zip_fclose(f);
  }
  zip_close(archive);
  return out;
}

// Deflating that XML alone at zlib's default level, as the workbook's writer does.
double deflate_seconds(const std::string& xml) {
  std::vector<Bytef> out(compressBound(xml.size()));
  return zv::bench::best_seconds(1, [&] {
    uLongf size = out.size();
    compress2(out.data(), &size, reinterpret_cast<const Bytef*>(xml.data()), xml.size(), Z_DEFAULT_COMPRESSION);
  });
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zv::bench;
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
    raw::RawData data;
    const double full = best_seconds(3, [&] {
      store.lesen([&](SQLite::Database& db) { data = raw::build(db, scope, false, raw::Exporter{"bench", "bench"}); });
    });
    std::printf("%zu answer rows (%zu built)\n", rows, data.antworten.rows.size());
    std::printf("%-24s %9.3f s\n", "bare answer query", bare);
    std::printf("%-24s %9.3f s  %5.2fx  (goal <= 4x) %s\n", "build", full, full / bare, full / bare <= 4 ? "ok" : "OVER");

    // The writers, over the answers table made once above.
    const auto texts = plain_texts(data.antworten);
    std::size_t plain_size = 0;
    const double plain = best_seconds(3, [&] {
      zv::common::csv::Writer writer({.delimiter = ';', .quote = '"', .terminator = "\r\n"});
      writer.write_record(data.antworten.header);
      for (const auto& fields : texts) writer.write_record(fields);
      plain_size = writer.text().size();
    });
    std::size_t csv_size = 0;
    const double csv = best_seconds(3, [&] { csv_size = zv::transfer::raw_export::table_csv(data.antworten).size(); });
    const std::string path = (dir / "raw.xlsx").string();
    const double xlsx = best_seconds(1, [&] { zv::transfer::raw_export::write_xlsx(data, path); });

    const std::size_t table = table_bytes(data.antworten) + table_bytes(data.fragen) + table_bytes(data.sessions);
    const std::size_t before = resident_bytes();
    const std::size_t peak = peak_resident_during([&] { zv::transfer::raw_export::write_xlsx(data, path); });
    const double grown = static_cast<double>(peak > before ? peak - before : 0);
    const double factor = (static_cast<double>(table) + grown) / static_cast<double>(table);

    std::printf("%-24s %9.3f s  (%zu bytes)\n", "plain CSV", plain, plain_size);
    std::printf("%-24s %9.3f s  %5.2fx  (goal <= 1.5x) %s  (%zu bytes)\n", "table_csv", csv, csv / plain,
                csv / plain <= 1.5 ? "ok" : "OVER", csv_size);
    std::printf("%-24s %9.3f s  %5.2fx  (goal <= 8x) %s  (%ju bytes)\n", "write_xlsx", xlsx, xlsx / plain,
                xlsx / plain <= 8 ? "ok" : "OVER", static_cast<std::uintmax_t>(std::filesystem::file_size(path)));
    const auto xml = largest_member(path);
    const double deflate = deflate_seconds(xml);
    std::printf("%-24s %9.3f s  %5.2fx  (the answers sheet's %zu bytes of XML at zlib's default level)\n",
                "  of which deflate", deflate, deflate / plain, xml.size());
    std::printf("%-24s %9.1f MB table, +%.1f MB while writing  %5.2fx  (goal <= 1.2x) %s\n", "write_xlsx memory",
                static_cast<double>(table) / 1e6, grown / 1e6, factor, factor <= 1.2 ? "ok" : "OVER");
  }
  std::filesystem::remove_all(dir);
}
