// The table work of the local HTTP API on a large generated archive, each table as a ratio to
// stepping the statement it is built from to the end on a read-only connection in the same run,
// with the peak memory of each table's work.
//
//   api_bench [sessions=1000] [participants=47] [questions=50]   (about two million answers)
// Goals: sessions, antworten?session_id=letzte and fragen-kennzahlen <= 3x, bilanz <= 4x and
// under 200 MB at its peak.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "../tests/stats/archive.hpp"
#include "api/tabelle.hpp"
#include "api/wunsch.hpp"
#include "store/sql.hpp"
#include "store/stats.hpp"
#include "store/store.hpp"
#include "timing.hpp"
#include "transfer/raw_data.hpp"

namespace {

namespace raw = zv::transfer::raw_data;
namespace stats = zv::store::stats;

// Resets the peak resident size of this process (Linux: clear_refs 5).
void peak_zuruecksetzen() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The peak resident size since the last reset, in MB.
double peak_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

std::size_t schritte(SQLite::Database& db, const std::string& query, const stats::StatsFilter& f,
                     std::optional<std::int64_t> session = std::nullopt) {
  auto st = session ? zv::store::sql::prepare(db, query, f.from, f.to, f.course_id, f.topic_id, f.include_samples, *session)
                    : zv::store::sql::prepare(db, query, f.from, f.to, f.course_id, f.topic_id, f.include_samples);
  std::size_t rows = 0;
  while (st.executeStep()) ++rows;
  return rows;
}

// The statistics' answer statement (the rows behind the question figures).
std::string statistik_zeilen() {
  std::string q(stats::baum_definitionen);
  q += "SELECT s.id, s.started_at, s.course_id, sq.id, sq.question_id, sq.round, sq.sort_order,\n"
       "       a.time_taken_s, a.session_participant_id, substr(sp.client_id, 1, 6) = 'group-',\n"
       "       a.grade, CASE WHEN a.grade IS NULL THEN a.payload_json END, a.id\n"
       "  FROM answers a\n"
       "  JOIN session_questions sq ON sq.id = a.session_question_id\n"
       "  JOIN sessions s ON s.id = sq.session_id\n"
       "  JOIN questions q ON q.id = sq.question_id\n"
       "  JOIN session_participants sp ON sp.id = a.session_participant_id\n"
       " WHERE sp.client_id <> 'plenum' AND ";
  q += stats::ausschluss_bedingung;
  q += " AND ";
  q += stats::sitzungs_bedingung;
  q += " AND ";
  q += stats::frage_bedingung;
  return q;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zv::bench;
  const auto arg = [&](int i, int fallback) { return argc > i ? std::stoi(argv[i]) : fallback; };
  zv::stats_testing::ArchiveSize size{arg(1, 1000), arg(2, 47), arg(3, 50)};
  const auto dir = std::filesystem::temp_directory_path() / ("zv-api-bench-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  {
    auto store = zv::store::Store::open(dir / "zentavio.db");
    std::printf("generating %d sessions ...\n", size.sessions);
    zv::stats_testing::build_archive(store, 11, size);
  }
  const auto db_path = dir / "zentavio.db";
  auto db = zv::store::Store::nur_lesend(db_path);
  const stats::StatsFilter alles;
  const raw::Scope filter{raw::Scope::Filter{alles}};
  const auto latest = zv::api::letzte_session(db, alles);
  const raw::Scope letzte{raw::Scope::FilterSession{alles, latest}};
  std::printf("%zu answer rows\n", schritte(db, raw::answer_query(filter), alles));

  struct Fall {
    const char* name;
    const char* tabelle;
    zv::api::Query query;
    double ziel;
    std::function<void()> basis;
  };
  const Fall faelle[] = {
      {"sessions", "sessions", {}, 3, [&] { schritte(db, raw::answer_query(filter), alles); }},
      {"antworten?session_id=letzte", "antworten", {{"session_id", "letzte"}}, 3,
       [&] { schritte(db, raw::answer_query(letzte), alles, latest); }},
      {"bilanz", "bilanz", {}, 4, [&] { schritte(db, raw::answer_query(filter), alles); }},
      {"fragen-kennzahlen", "fragen-kennzahlen", {}, 3, [&] { schritte(db, statistik_zeilen(), alles); }},
  };
  for (const auto& f : faelle) {
    zv::api::Auftrag auftrag;
    auftrag.wunsch = *zv::api::wunsch(f.query);
    auftrag.datenbank = db_path;
    auftrag.format = zv::api::Format::Csv;
    const std::string name = f.tabelle;
    if (name == "bilanz" || name == "fragen-kennzahlen")
      auftrag.kennzahl = name;
    else
      auftrag.tabelle = name;
    const double basis = best_seconds(3, f.basis);
    std::size_t bytes = 0;
    peak_zuruecksetzen();
    const double zeit = best_seconds(3, [&] { bytes = zv::api::tabelle_bauen(auftrag).size(); });
    const double peak = peak_mb();
    std::printf("%-30s %8.3f s  statement %8.3f s  %5.2fx (goal <= %.0fx) %s  peak %7.1f MB  body %zu bytes\n", f.name,
                zeit, basis, zeit / basis, f.ziel, zeit / basis <= f.ziel ? "ok" : "OVER", peak, bytes);
  }
  std::filesystem::remove_all(dir);
}
