// The table work of the local HTTP API on a large generated archive: each table through the API's
// whole blocking work (read-only connection, query resolved, table built, CSV written) and through
// the modules it calls, as a ratio to stepping the statement the table is built from to the end
// on a read-only connection in the same run, with the peak memory of each table's work; and the
// same four requests over HTTP on loopback against the API's own server, as a ratio to the table
// work alone (the server's, the connection's and the client's share).
//
//   api_bench [sessions=1000] [participants=47] [questions=50]   (about two million answers)
//   ZV_BENCH_ARCHIVE=DIR keeps the archive in DIR for the next run; ZV_BENCH_CASE=NAME runs one case.
// Goals: sessions, antworten?session_id=letzte and fragen-kennzahlen <= 3x, bilanz <= 4x and
// under 200 MB at its peak; over HTTP <= 1.2x the table work. The whole answers table (antworten
// without a session, 3x) is measured on the main thread only: its body is most of a gigabyte, and
// its peak is that text, no table of cells.
//
// Measured 2026-12-28 21:28-21:47 (bench preset, Release, taskset -c 2-12 and 2-9 of a fifteen-core
// machine at load average 52-65 and then 80-112 from seven other engineers' builds and tests),
// ZV_BENCH_CASE=antworten?session_id=letzte on the kept archive of 2,198,704 answer rows (the latest
// session 3,523), alternating the head with the build before it, after the export counts a
// session's standings from its own answer rows (they wait for the session's last row) instead of
// the standings' three passes over the same answers: before 3.53 / 3.52 / 2.38 / 3.54 / 5.69 / 3.95 /
// 6.30x (median 3.54x), after 2.96 / 2.91 / 2.85 / 3.19 / 4.10 / 2.21 / 1.78x (median 2.91x; the first
// four before the plenum's grades were read for the standings, one indexed statement a session);
// API request 24-54 ms after against 27-68 ms before, the statement 8-25 ms in both. Peak +11.4 to
// +12.5 MB after against +4.6 to +5.0 MB: the session's rows are held until its last one.
//
// Measured 2026-12-28 19:24-19:33 (bench preset, Release, the head's build, taskset -c 2-12 of a
// fifteen-core machine at load average 24-55 from seven other engineers' builds and tests),
// ZV_BENCH_CASE=antworten?session_id=letzte on kept archives: 1,000 sessions of 100 participants
// (2,198,704 answer rows, the latest session 3,523 of them): statement 7-8 ms, API request 25-30 ms
// = 3.41x / 3.15x / 3.87x / 3.48x / 3.50x / 3.42x (OVER), rows streamed 2.39-2.76x; 1,000 sessions of
// 47 (1,021,987 rows, the latest about 1,700): statement 3-5 ms, API request 13-38 ms = 3.91x / 3.81x /
// 7.06x (OVER; the last beside a build's link). Where the rows' pass goes, by perf (dwarf call graphs,
// 703 samples inside Builder::answers over the case's runs): stepping the answer statement 33 %, the
// session's standings made when its first row arrives 20 % (their own pass over the session's answers
// with a grade per answer 12 %, the two passes that find teacher-graded and group-answered questions
// 7 %), each row's cells 33 % (participant key and label, texts copied out of the statement into
// cells, the cells' vector), the CSV text 14 %. So no single per-row cost is left to cut: the ratio
// is the statement once plus the standings' passes over the same answers plus the cells and text;
// within 3x needs the standings from the rows' own pass (a change of how the export orders its work,
// not made here).
//
// Measured 2026-12-28 18:32-18:33 (bench preset, Release, load average 28-33 on a fifteen-core machine
// shared with seven other engineers' builds and tests), ZV_BENCH_CASE=antworten?session_id=letzte on
// a kept archive of 1,000 sessions of 100 participants (2,198,704 answer rows), alternating runs of
// the head and of the build before it: each statement under the statistics' conditions listed every
// played question of the archive (its session and course looked up) to learn which sample questions
// were used for real, the one session's lookup, its played pass and its answer statement alike
// (10-20 ms each, by the sqlite3 shell). Now only the sample tree's questions are asked, each through
// an index of the played questions by question. Before: statement 20 / 34 ms, API request 62 / 106 ms
// (3.11x / 3.11x), letzte_session 12-13 ms, the builder without answers 13-15 ms. After: statement
// 8 / 8 ms, API request 26 / 34 ms (3.21x / 4.44x, OVER), letzte_session 0.3 ms, the builder without
// answers 1 ms, the rows streamed 19-20 ms (2.5x). The request takes less than half the time, and less
// than its statement took before; the ratio stays over 3x, since the bare statement fell as much: what
// is left is each row's work (grading, cells, about 5 us a row) and the CSV text.
//
// Measured 2026-12-28 16:04 (bench preset, Release, taskset -c 11-14 of a fifteen-core machine at load
// average 15-22 from other engineers' builds, which ran on those cores too), ZV_BENCH_CASE=antworten?
// session_id=letzte on a fresh archive of 1,000 sessions (1,021,987 answer rows): statement 29 ms; API
// request 61 ms = 2.10x (ok), letzte_session + build 1.32x, on the pool 2.05x, over HTTP 2.21x (1.05x
// the table work). The same at 16:13 on 1,000 sessions of 100 participants (2,198,704 answer rows):
// statement 23 ms; API request 71 ms = 3.12x (OVER), letzte_session + build 2.91x, on the pool 3.45x,
// over HTTP 3.69x (1.18x the table work). The build grows with the archive while the one session's
// statement does not (1.32x -> 2.91x); the standings' and segment statements of the one session take
// 0-2 ms each in the sqlite3 shell on that archive, so the growth lies elsewhere (not found yet).
//
// Measured 2026-12-17 06:09-06:33 (Release objects -O2 of the ci preset with ZV_BUILD_BENCH, pinned
// to cores 2-7, load average 4-10 on 8 cores from other builds; ZV_BENCH_CASE=antworten on one kept
// archive of 1,000 sessions = 1,021,987 answer rows; before and after in turns), after the API's
// CSV text hands the codec views of its cells instead of a copy of each, and the codec finds a
// field's quoting in one pass, eight bytes at a time:
//   antworten (all): statement 3.04-3.12 s; API request before 10.15 / 10.00 s (3.34x / 3.27x, OVER),
//   after 9.03 / 9.11 / 9.16 s (2.96x / 2.96x / 2.97x, ok) on a quiet machine, 9.62 / 9.82 s
//   (3.11x / 3.15x, OVER) while a build ran beside it; rows streamed alone 7.68-7.99 s (2.49-2.58x),
//   so the text's share fell from 2.0-2.3 s to 1.3-1.4 s; peak 339.4 MB (+315) before and after.
//   What is left of that share: the quoting scan (~0.23 s), the record and field calls (~0.45 s),
//   the numbers' texts (~0.1 s) and the body's growth and page faults (~0.2 s), by perf; the rows
//   themselves (the played questions' pass, the answer statement, each row's cells) take 2.5x the
//   statement, so 3x leaves the text about 0.5x.
//   Writing each record in place into room for its longest form gained nothing and raised the peak
//   by 17 MB: not kept.
//
// Measured 2026-12-16 06:42 (Debug dev build, load average 16-20 on 8 cores, shared machine) on a
// small archive (40 sessions, 39,471 answer rows; the full one did not fit the time):
//   sessions 7.1x (build 7.4x), antworten?session_id=letzte 20x (statement 28 ms: one session),
//   bilanz 3.0x (kennzahlen::bilanz 2.3x), fragen-kennzahlen 5.9x (stats::questions 5.9x);
//   peak resident ~95 MB for every table, bilanz adding nothing measurable.
// Debug ratios overstate the C++ side against SQLite's optimised library; to be repeated in
// Release over the 1,000-session archive.
//
// Measured 2026-12-16 10:15 (Release bench build, load average 11-15, shared machine) on 200
// sessions (205,398 answer rows; the full archive's run was cut off), best of 5 over HTTP:
//   sessions 1.12x the table work (2.10 s; table work 1.88 s, 3.7x the statement),
//   antworten?session_id=letzte 0.95x (3.01 s; table work 35x the 91 ms statement),
//   bilanz 0.92x (0.97 s; 2.1x), fragen-kennzahlen 0.70x (0.51 s; 3.4x).
//   The first runs on fresh pool threads cost up to 2.3x the table work (their allocator arenas
//   grow), and the resident size stays at ~3.8 GB after the pool and HTTP runs of "sessions"
//   (431 MB on the main thread).
//
// Measured 2026-12-16 14:05 (Release bench build, pinned to one core while the machine ran other
// work) on 1,000 sessions (1,021,987 answer rows), after the latest session is found through the
// played questions and the sessions table skips the answers' cells:
//   sessions 2.05x (14.5 s against 7.1 s; peak +4 MB), antworten?session_id=letzte 1.36x (0.83 s),
//   bilanz 5.3x (21.8 s against 4.1 s; OVER, 56 MB peak), fragen-kennzahlen 8.4x (7.3 s against 0.87 s;
//   OVER, stats::questions alone 8.1x, 612 MB peak); over HTTP 0.60-1.18x the table work.
//
// Measured 2026-12-16 17:25 (Release bench build, pinned to one core while a full CI build ran on the
// machine) on the same archive, after the statistics rows share their session and question and the
// balance reads all standings in one pass; fragen-kennzahlen now against the statistics' own row
// statement (it was a cheaper one that selected only the answer id):
//   sessions 2.56x (7.3 s against 2.8 s; peak +4 MB), antworten?session_id=letzte 1.36x (0.58 s),
//   bilanz 1.61x (6.3 s against 3.9 s; 82 MB peak), fragen-kennzahlen 2.61x (3.4 s against 1.3 s;
//   140 MB peak, was 612 MB); over HTTP 0.68-1.80x the table work (antworten 1.80x, 1.20x on the pool).
//
// Measured 2026-12-17 00:37-01:00 (Release objects of the bench preset linked by hand, load average
// 33-40 on 8 cores, stats_bench and raw_export_bench running beside it) on 1,000 sessions
// (1,021,987 answer rows), after the sessions sheet lists its sessions through the played questions:
//   sessions: statement 13.7 s, API request 18.2 s (1.33x, ok), peak 26.0 MB (+4.9);
//   raw_data::build 127 s (9.27x), peak 2,039.8 MB (+2,013.9): the whole raw table is still built in
//   memory. The sessions sheet's count of posed questions per session in one pass came after this run.
// Measured 2026-12-17 00:56-01:08 with that count (ZV_BENCH_CASE=sessions, same build and machine,
// stats_bench beside it): statement 8.46 s; API request 5.16 s (0.61x, ok, peak 26.0 MB, +5.0),
//   on the pool 2.08 s (0.25x), over HTTP 2.07 s (0.24x; 1.00x the pool, ok); raw_data::build 25.5 s
//   (3.01x) at a 2,039.9 MB peak (+2,013.9): still whole in memory.
//
// Measured 2026-12-17 04:00-04:10 (Release objects -O2 of the ci preset with ZV_BUILD_BENCH, load
// average 8-12 on 8 cores, raw_export_bench beside it) on 1,000 sessions (1,021,987 answer rows),
// after the raw tables are written as their rows are made and the export reads all standings in
// one pass:
//   sessions: statement 3.28 s; API request 2.92 s (0.89x, ok, peak 29.7 MB), Builder without
//   answers 2.45 s, over HTTP 1.82 s (0.62x the table work, ok);
//   antworten (all): statement 4.17 s; API request 13.5 s (3.24x, OVER 3x) at a peak of 344 MB (+312:
//   the body's text, 2.0 GB before), the export's rows alone streamed 8.49 s (2.04x) at 105 MB (+0);
//   antworten?session_id=letzte: API request 0.91 s (1.45x, ok), over HTTP 1.16x the table work (ok);
//   bilanz: statement 4.59 s; API request 3.53 s (0.77x, ok, peak 68 MB), over HTTP 1.52x the table
//   work (OVER 1.2x; 1.09x on the pool, so the client's share of 1.4 MB);
//   fragen-kennzahlen: statement 1.48 s; API request 2.93 s (1.98x, ok, peak 222 MB), over HTTP 0.48x.
// A run of antworten (all) before the standings' single pass: rows streamed 26.7 s (5.05x).
//
// Measured 2026-12-19 16:51-16:52 (bench preset, Release, at aed326e with a local two-line
// `using zv::bench::Clock; using zv::bench::seconds_since;` in the unnamed namespace: this file does
// not build on main without it; taskset -c 8-11 of a fifteen-core machine, load average 7-16 from
// other helpers' builds), ZV_BENCH_CASE=parallel on a kept archive of 1,000 sessions (1,021,987
// answer rows), two runs:
//   1 request: 200, 246,765,438 bytes, 8.9 / 8.2 s, server peak 285 MB (+266.7 / +266.4);
//   4 at once: two 200 and two 503 with Retry-After 2 in each run, 9.8 / 8.4 s for all (1.10x /
//   1.02x the single request), server peak 513 / 529 MB (+356.0 / +309.9: 1.33x / 1.16x the single
//   request's growth, two tables built at once and no more).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/stats/archive.hpp"
#include "api/dienst.hpp"
#include "api/kennzahlen.hpp"
#include "api/server.hpp"
#include "api/tabelle.hpp"
#include "api/wunsch.hpp"
#include "api/zugang.hpp"
#include "common/http_client.hpp"
#include "rt/runtime.hpp"
#include "store/sql.hpp"
#include "stats/stats.hpp"
#include "store/store.hpp"
#include "timing.hpp"
#include "transfer/raw_data.hpp"
#include "transfer/raw_schutz.hpp"

namespace {

namespace raw = zv::transfer::raw_data;
namespace stats = zv::stats;
using zv::bench::Clock;
using zv::bench::seconds_since;

// Resets the peak resident size of this process (Linux: clear_refs 5).
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The peak resident size since the last reset, in MB.
double peak_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

std::size_t step_to_end(SQLite::Statement st) {
  std::size_t rows = 0;
  while (st.executeStep()) ++rows;
  return rows;
}

// The export's answer statement of the scope, stepped to the end.
std::size_t export_statement(SQLite::Database& db, const raw::Scope& scope) {
  const auto query = raw::answer_query(scope);
  const auto& f = std::holds_alternative<raw::Scope::Filter>(scope.art)
                      ? std::get<raw::Scope::Filter>(scope.art).filter
                      : std::get<raw::Scope::FilterSession>(scope.art).filter;
  if (const auto* one = std::get_if<raw::Scope::FilterSession>(&scope.art))
    return step_to_end(
        zv::store::sql::prepare(db, query, f.from, f.to, f.course_id, f.topic_id, f.include_samples, one->id));
  return step_to_end(zv::store::sql::prepare(db, query, f.from, f.to, f.course_id, f.topic_id, f.include_samples));
}

// The counted answers of the filter: the statement the statistics' rows are read from.
std::size_t statistics_statement(SQLite::Database& db, const stats::StatsFilter& f) {
  return step_to_end(
      zv::store::sql::prepare(db, stats::rows_query(), f.from, f.to, f.course_id, f.topic_id, f.include_samples));
}

zv::api::Auftrag request(const std::filesystem::path& db_path, const std::string& name, const zv::api::Query& query) {
  zv::api::Auftrag a;
  a.wunsch = *zv::api::wunsch(query);
  a.datenbank = db_path;
  a.format = zv::api::Format::Csv;
  if (zv::api::kennzahlen::normiert(name))
    a.kennzahl = name;
  else
    a.tabelle = name;
  return a;
}

struct Measured {
  const char* what;
  std::function<void()> work;
};

struct Case {
  const char* name;
  double goal;
  std::function<void()> baseline;
  std::vector<Measured> measured;  // the API's whole request work first, then the modules it calls
  std::string target;              // the same request over HTTP; none: not served
};

// Counts the rows and keeps none.
struct Discard final : raw::RowSink {
  std::size_t rows = 0;
  void begin(const std::string&, const std::vector<std::string>&) override {}
  void row(raw::Row&&) override { ++rows; }
};

// The export's answer rows of the scope, made and let go one by one.
std::size_t stream_rows(SQLite::Database& db, const raw::Scope& scope, const raw::Exporter& exporter) {
  raw::Builder builder(db, scope, true, exporter);
  Discard discard;
  builder.answers(discard);
  return discard.rows;
}

// f on the runtime's blocking pool, where the server runs the table work; waits for it.
void on_pool(const std::function<void()>& f) {
  std::promise<void> done;
  zv::rt::post_blocking([&] {
    f();
    done.set_value();
  });
  done.get_future().wait();
}

// The API's own server over the archive, switched on with a key, on a free loopback port.
struct Served {
  explicit Served(const std::filesystem::path& dir) {
    zv::api::Zugang z;
    z.aktiv = true;
    z.hash = zv::api::hash_von(key);
    z.gueltig_bis = zv::api::jetzt() + 86400;
    dienst = std::make_shared<zv::api::Dienst>(dir, z);
    dienst->betrieb.ports = {0};
    zv::api::abgleichen(dienst, nullptr);
    port = zv::api::laufender_port(*dienst).value_or(0);
  }
  ~Served() { zv::api::anhalten(*dienst); }

  // One GET to the end of its body; the body's size, 0 when the answer was no success.
  std::size_t get(const std::string& target) const {
    zv::common::http::Request r;
    r.url = "http://127.0.0.1:" + std::to_string(port) + target;
    r.headers = {{"Authorization", "Bearer " + key}};
    r.timeout = std::chrono::minutes(10);
    r.max_body = std::size_t{4} << 30;
    r.fail_on_status = false;
    const auto got = zv::common::http::fetch(r);
    return got && got->status == 200 ? got->body.size() : 0;
  }

  std::string key = zv::api::neuer_schluessel();
  std::shared_ptr<zv::api::Dienst> dienst;
  std::uint16_t port = 0;
};

// One GET by curl, its body thrown away, so that only the server's memory is this process's:
// "<status> <bytes> <retry-after>".
std::string curl_get(const Served& served, const std::string& target) {
  const std::string command =
      "curl -s -o /dev/null -D - -w '%{http_code} %{size_download}\\n' -H 'Authorization: Bearer " + served.key +
      "' 'http://127.0.0.1:" + std::to_string(served.port) + target + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "curl failed";
  std::string out, retry = "-";
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    const std::string_view l(line);
    if (l.starts_with("retry-after:") || l.starts_with("Retry-After:"))
      retry = std::string(l.substr(12, l.find('\r') - 12));
    out = l;
  }
  ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out + " retry-after" + retry;
}

// The whole archive's answers as CSV over HTTP, `at_once` requests started together.
void parallel_csv(const Served& served, int at_once) {
  reset_peak();
  const double before = peak_mb();
  const auto start = Clock::now();
  std::vector<std::future<std::string>> runs;
  for (int i = 0; i < at_once; ++i)
    runs.push_back(std::async(std::launch::async, [&] { return curl_get(served, "/api/v1/antworten?format=csv"); }));
  std::printf("antworten (all) as CSV over HTTP, %d at once:\n", at_once);
  for (auto& r : runs) std::printf("  %s\n", r.get().c_str());
  std::printf("  %.1f s for all; server peak %.1f MB (+%.1f)\n", seconds_since(start), peak_mb(), peak_mb() - before);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zv::bench;
  const auto arg = [&](int i, int fallback) { return argc > i ? std::stoi(argv[i]) : fallback; };
  zv::stats_testing::ArchiveSize size{arg(1, 1000), arg(2, 47), arg(3, 50)};
  // ZV_BENCH_ARCHIVE names a folder that keeps the generated archive for later runs (its generation
  // takes longer than the measurements); ZV_BENCH_CASE runs only the cases whose name starts so.
  const char* kept = std::getenv("ZV_BENCH_ARCHIVE");
  const char* only = std::getenv("ZV_BENCH_CASE");
  const auto dir =
      kept ? std::filesystem::path(kept)
           : std::filesystem::temp_directory_path() / ("zv-api-bench-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  const auto db_path = dir / "zentavio.db";
  const bool fresh = !std::filesystem::exists(db_path);
  {
    // Opened as the program opens it, a kept archive gains what a newer build adds (its indexes).
    auto store = zv::store::Store::open(db_path);
    if (fresh) {
      std::printf("generating %d sessions ...\n", size.sessions);
      zv::stats_testing::build_archive(store, 11, size);
    }
  }
  {
    auto db = zv::store::Store::nur_lesend(db_path);
    const stats::StatsFilter all;
    const raw::Scope filter{raw::Scope::Filter{all}};
    const auto latest = zv::api::letzte_session(db, all);
    const raw::Scope last{raw::Scope::FilterSession{all, latest}};
    const raw::Exporter exporter{"bench", "bench"};
    const zv::transfer::raw_schutz::Schutz schutz{};
    std::printf("%zu answer rows, %zu counted by the statistics, latest session %lld\n", export_statement(db, filter),
                statistics_statement(db, all), static_cast<long long>(latest));

    const Case cases[] = {
        {"sessions",
         3,
         [&] { export_statement(db, filter); },
         {{"API request", [&] { zv::api::tabelle_bauen(request(db_path, "sessions", {})); }},
          {"raw_data::Builder, no answers", [&] { raw::Builder(db, filter, true, exporter); }}},
         "/api/v1/sessions?format=csv"},
        {"antworten (all)",
         3,
         [&] { export_statement(db, filter); },
         {{"API request", [&] { zv::api::tabelle_bauen(request(db_path, "antworten", {})); }},
          {"raw_data rows streamed", [&] { stream_rows(db, filter, exporter); }}},
         ""},
        {"antworten?session_id=letzte",
         3,
         [&] { export_statement(db, last); },
         {{"API request",
           [&] {
             zv::api::tabelle_bauen(request(db_path, "antworten", {{"session_id", "letzte"}}));
           }},
          {"letzte_session + build",
           [&] {
             raw::build(db, raw::Scope{raw::Scope::FilterSession{all, zv::api::letzte_session(db, all)}}, true,
                        exporter);
           }},
          {"letzte_session", [&] { zv::api::letzte_session(db, all); }},
          {"raw_data::Builder, no answers", [&] { raw::Builder(db, last, true, exporter); }},
          {"raw_data rows streamed", [&] { stream_rows(db, last, exporter); }}},
         "/api/v1/antworten?session_id=letzte&format=csv"},
        {"bilanz",
         4,
         [&] { export_statement(db, filter); },
         {{"API request", [&] { zv::api::tabelle_bauen(request(db_path, "bilanz", {})); }},
          {"kennzahlen::bilanz", [&] { zv::api::kennzahlen::bilanz(db, filter, true, schutz); }}},
         "/api/v1/bilanz?format=csv"},
        {"fragen-kennzahlen",
         3,
         [&] { statistics_statement(db, all); },
         {{"API request", [&] { zv::api::tabelle_bauen(request(db_path, "fragen-kennzahlen", {})); }},
          {"kennzahlen::fragen_kennzahlen", [&] { zv::api::kennzahlen::fragen_kennzahlen(db, all); }},
          {"stats::questions", [&] { stats::questions(db, all); }}},
         "/api/v1/fragen-kennzahlen?format=csv"},
    };
    const Served served(dir);
    if (served.port == 0) std::printf("the API server did not start: no HTTP figures\n");
    for (const auto& c : cases) {
      if (only && !std::string_view(c.name).starts_with(only)) continue;
      const double basis = best_seconds(3, c.baseline);
      std::printf("%s: statement %.3f s\n", c.name, basis);
      double table_work = 0;
      for (const auto& m : c.measured) {
        reset_peak();
        const double before = peak_mb();
        const double took = best_seconds(3, m.work);
        const double peak = peak_mb();
        const bool api = &m == &c.measured.front();
        if (api) table_work = took;
        std::printf("  %-30s %8.3f s  %5.2fx%s  peak %7.1f MB (+%.1f)\n", m.what, took, took / basis,
                    api ? (took / basis <= c.goal ? "  ok  " : "  OVER") : "      ", peak, peak - before);
      }
      if (served.port == 0 || c.target.empty()) continue;
      // The pool thread's own allocator arena is part of the server's cost, apart from HTTP's.
      const double pool = best_seconds(5, [&] { on_pool(c.measured.front().work); });
      std::printf("  %-30s %8.3f s  %5.2fx  %5.2fx the table work\n", "API request on the pool", pool, pool / basis,
                  pool / table_work);
      std::size_t bytes = 0;
      const double http = best_seconds(5, [&] { bytes = served.get(c.target); });
      const double ratio = http / table_work;
      std::printf("  %-30s %8.3f s  %5.2fx  %5.2fx the table work%s  (%.2fx on the pool)  %zu bytes\n", "over HTTP",
                  http, http / basis, ratio, bytes == 0 ? "  FAILED" : (ratio <= 1.2 ? "  ok  " : "  OVER"),
                  http / pool, bytes);
    }
  }
  if (!only || std::string_view("parallel").starts_with(only)) {
    const Served served(dir);
    if (served.port != 0)
      for (const int at_once : {1, 4}) parallel_csv(served, at_once);
  }
  if (!kept) std::filesystem::remove_all(dir);
}
