// The raw-data tables of a generated archive against stepping their bare answer query over the
// same rows: made row by row and handed on (what the export does), and built whole; then the
// writers over the answers table built once, against writing the same rows as plain CSV (texts
// converted beforehand, no byte-order mark, no number conversion); and the export into both files
// end to end, with the growth of the peak resident size (VmHWM) while each runs.
//
//   raw_export_bench [sessions=500] [participants=47] [questions=50]   (about half a million answers)
// Goals: the rows streamed <= 4x the bare query; table_csv <= 1.5x and write_xlsx <= 8x the plain
// CSV; the export's peak stays flat, a small part of the whole tables' size.
//
// Measured 2026-12-17 06:19-06:27 (Release objects -O2 of the ci preset with ZV_BUILD_BENCH, pinned
// to cores 2-7, load average 4.4-7.2 on 8 cores from other builds; three runs one after the other),
// 500 sessions = 513,501 answer rows, after the CSV writer finds a field's quoting eight bytes at a
// time, the CSV pieces are checked for UTF-8 eight bytes at a time, and the workbook's column widths
// count only texts longer than the width so far:
//   bare query 1.54-1.59 s; rows streamed 2.16-2.26x (ok), peak 36.8-37.0 MB from 22.3 MB;
//   plain CSV 0.487-0.504 s (median 0.490; 0.687 s before the writer's change, same machine at 06:06);
//   table_csv 0.611-0.616 s = 1.22-1.26x (ok; 1.024 s = 1.49x before);
//   write_xlsx 15.15-15.44 s (median 15.35; 15.90 s before) = 30.4-31.7x (median 30.9x; OVER 8x),
//   of which deflating the answers sheet's 656 MB of XML alone 7.76-7.88 s = 15.4-16.1x;
//   export_file CSV 4.01-4.42 s (2.60-2.88x the bare query), XLSX 19.0-19.8 s, peaks +12.6 / +12.9 MB (flat).
// The XLSX goal is out of reach with the library: on a quiet machine the deflate floor alone is
// 11-16x the plain CSV, and the library's own writing (fprintf of every cell, "%.16G" for every
// number, a copy and an escaped copy of every text, the sheet's XML passed through temporary files)
// is another 15x; our side (cell calls, widths) is under 2% of write_xlsx by perf. libxlsxwriter
// 1.1.4 (Debian 12) has only constant_memory, tmpdir and use_zip64 in its options (no
// output_buffer, no compression level: zlib's default is fixed in its packager); a tmpdir on tmpfs
// saved 5% at 100 sessions and would hold the sheet's XML twice in RAM, a bigger stdio buffer on
// the sheet's temporary file nothing. The earlier 6.5-12.6x came from a plain CSV slowed by load
// (1.64 s); making the one CSV codec faster also makes this baseline faster.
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
//
// Measured 2026-12-17 03:59-04:05 (Release objects -O2 of the ci preset with ZV_BUILD_BENCH: one
// backend build for the tests and the benchmarks on the shared machine; load average 8-12 on 8
// cores, api_bench running beside it), 500 sessions = 513,501 answer rows, the rows now streamed
// to the writers and protected on the way, the standings of all sessions read in one pass:
//   bare query 1.36 s; rows streamed 2.81 s (2.07x, ok) at a peak of 36.5 MB from 22.1 MB;
//   whole tables 11.1 s (8.18x), 949.5 MB held (only `build` and the API's tests still hold them);
//   plain CSV 1.64 s, table_csv 1.49 s (0.91x, ok), write_xlsx 14.4 s (8.78x, OVER 8x), of which
//   deflating the answers sheet's 656 MB of XML alone 6.60 s (4.02x): constant-memory mode writes
//   every text inline, so the XML is large, and the library deflates at zlib's default level;
//   export_file CSV 3.58 s end to end (2.63x the bare query), peak +12.6 MB (0.013x the tables);
//   export_file XLSX 20.6 s end to end, peak +12.9 MB (0.014x the tables): flat.
// The run before the standings' single pass (same build, load 6-9): rows streamed 4.40x (OVER),
// write_xlsx 12.6x (deflate 6.76x); a run under load 15-20: rows streamed 3.52x, write_xlsx 6.52x.
// The XLSX ratio moves with the load between 6.5x and 12.6x; its deflate share alone is 2.5-6.8x.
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
#include "rt/memory.hpp"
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

// Resets the peak resident size of this process (Linux: clear_refs 5).
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The peak resident size since the last reset, in bytes.
std::size_t peak_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return static_cast<std::size_t>(std::stod(line.substr(6)) * 1024.0);
  return 0;
}

// Counts the rows and keeps none.
struct Discard final : raw::RowSink {
  std::size_t rows = 0;
  void begin(const std::string&, const std::vector<std::string>&) override {}
  void row(raw::Row&&) override { ++rows; }
};

struct Peak {
  double before_mb = 0;  // resident size when f began, after the heap gave back what it held free
  double peak_mb = 0;    // the largest resident size while f ran
  double growth() const { return peak_mb > before_mb ? peak_mb - before_mb : 0.0; }
};

// The peak resident size (VmHWM) while f runs once.
template <class F>
Peak peak_of(F&& f) {
  zv::rt::give_back_free_memory();
  reset_peak();
  Peak p;
  p.before_mb = static_cast<double>(resident_bytes()) / 1e6;
  f();
  p.peak_mb = static_cast<double>(peak_bytes()) / 1e6;
  return p;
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
    const raw::Exporter exporter{"bench", "bench"};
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
    std::printf("%zu answer rows\n", rows);
    std::printf("%-28s %9.3f s\n", "bare answer query", bare);

    // The rows as the export makes them, none kept: the tables' cost without their memory.
    std::size_t streamed_rows = 0;
    const auto stream_rows = [&] {
      store.lesen([&](SQLite::Database& db) {
        raw::Builder builder(db, scope, false, exporter);
        Discard discard;
        builder.answers(discard);
        streamed_rows = discard.rows;
      });
    };
    const Peak streamed_mb = peak_of(stream_rows);
    const double streamed = best_seconds(3, stream_rows);
    std::printf("%-28s %9.3f s  %5.2fx  (goal <= 4x) %s  peak %.1f MB from %.1f MB  (%zu rows)\n",
                "build, rows streamed", streamed, streamed / bare, streamed / bare <= 4 ? "ok" : "OVER",
                streamed_mb.peak_mb, streamed_mb.before_mb, streamed_rows);

    // The export command's work into both files, rows written as they are made.
    const std::string csv_path = (dir / "raw.csv").string();
    const std::string xlsx_path = (dir / "raw.xlsx").string();
    const auto export_to = [&](const std::string& path) {
      return [&store, &scope, &exporter, path] {
        store.lesen(
            [&](SQLite::Database& db) { zv::transfer::raw_export::export_file(db, scope, false, exporter, {}, path); });
      };
    };
    const Peak export_csv_mb = peak_of(export_to(csv_path));
    const double export_csv = best_seconds(1, export_to(csv_path));
    const Peak export_xlsx_mb = peak_of(export_to(xlsx_path));
    const double export_xlsx = best_seconds(1, export_to(xlsx_path));

    // The tables built whole, for the writers alone and the plain CSV they are set against.
    raw::RawData data;
    const double full = best_seconds(
        1, [&] { store.lesen([&](SQLite::Database& db) { data = raw::build(db, scope, false, exporter); }); });
    const std::size_t table = table_bytes(data.antworten) + table_bytes(data.fragen) + table_bytes(data.sessions);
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
    const std::string whole_path = (dir / "whole.xlsx").string();
    const double xlsx = best_seconds(1, [&] { zv::transfer::raw_export::write_xlsx(data, whole_path); });

    std::printf("%-28s %9.3f s  %5.2fx  %.1f MB held\n", "build, whole tables", full, full / bare,
                static_cast<double>(table) / 1e6);
    std::printf("%-28s %9.3f s  (%zu bytes)\n", "plain CSV", plain, plain_size);
    std::printf("%-28s %9.3f s  %5.2fx  (goal <= 1.5x) %s  (%zu bytes)\n", "table_csv", csv, csv / plain,
                csv / plain <= 1.5 ? "ok" : "OVER", csv_size);
    std::printf("%-28s %9.3f s  %5.2fx  (goal <= 8x) %s  (%ju bytes)\n", "write_xlsx", xlsx, xlsx / plain,
                xlsx / plain <= 8 ? "ok" : "OVER", static_cast<std::uintmax_t>(std::filesystem::file_size(whole_path)));
    const auto xml = largest_member(whole_path);
    const double deflate = deflate_seconds(xml);
    std::printf("%-28s %9.3f s  %5.2fx  (the answers sheet's %zu bytes of XML at zlib's default level)\n",
                "  of which deflate", deflate, deflate / plain, xml.size());
    const double whole_mb = static_cast<double>(table) / 1e6;
    std::printf(
        "%-28s %9.3f s  %5.2fx the bare query  peak %.1f MB from %.1f MB (+%.1f; %.3fx the whole tables' %.1f MB)\n",
        "export_file CSV", export_csv, export_csv / bare, export_csv_mb.peak_mb, export_csv_mb.before_mb,
        export_csv_mb.growth(), export_csv_mb.growth() / whole_mb, whole_mb);
    std::printf(
        "%-28s %9.3f s  %5.2fx the bare query, %5.2fx rows streamed + plain CSV  peak %.1f MB from %.1f MB (+%.1f; "
        "%.3fx)\n",
        "export_file XLSX", export_xlsx, export_xlsx / bare, export_xlsx / (streamed + plain), export_xlsx_mb.peak_mb,
        export_xlsx_mb.before_mb, export_xlsx_mb.growth(), export_xlsx_mb.growth() / whole_mb);
  }
  std::filesystem::remove_all(dir);
}
