/*
 * Turns statistics documents and a stream of answer rows into flat tables of cells. The question
 * and topic tables map each JSON row to one table row; a missing or wrongly typed value becomes an
 * empty cell, an empty text or 0. The balance works in two phases: it first collects people block
 * by block, one block per played question, then fetches the standings of the sessions it met and
 * appends the last three cells. Until that second phase its rows are shorter than the header.
 */
#include "api/kennzahlen.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "stats/bilanz.hpp"
#include "store/sql.hpp"

namespace zv::api::kennzahlen {
namespace {

using nlohmann::ordered_json;
using transfer::raw_data::AnswerRow;
using transfer::raw_data::Cell;
using transfer::raw_data::Row;
using transfer::raw_data::Scope;
using transfer::raw_data::Table;

// A missing key, a null and a wrong type all give none, which callers turn into an empty cell.
// Integers are accepted too.
std::optional<double> zahl(const ordered_json& row, const char* key) {
  const auto it = row.find(key);
  if (it == row.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Stricter than zahl: a floating-point value is refused even when it is whole, so 3.0 gives none.
std::optional<std::int64_t> ganz(const ordered_json& row, const char* key) {
  const auto it = row.find(key);
  if (it == row.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

std::optional<std::string> text(const ordered_json& row, const char* key) {
  const auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Cell gerundet_oder_leer(std::optional<double> x, int decimals) {
  if (!x) return Cell::empty();
  return Cell::real(gerundet(*x, decimals));
}

// A share of nothing is an empty cell rather than 0, which also avoids dividing by zero. 2 of 3
// gives 66.7.
Cell anteil_pct(std::int64_t teil, std::int64_t ganzes) {
  if (ganzes <= 0) return Cell::empty();
  return Cell::real(gerundet(static_cast<double>(teil) * 100.0 / static_cast<double>(ganzes), 1));
}

// One answer row as the balance sees it.
struct Zeile {
  std::int64_t session_id = 0;
  // Looks up the standing later, while person decides which rows belong together.
  std::int64_t sp_id = 0;
  std::string person;  // the "teilnehmer_id" cell
  std::string label;   // the "teilnehmer" cell
  bool gruppe = false;
};

class Bilanz {
 public:
  Bilanz(SQLite::Database& db, bool anonymize, const transfer::raw_schutz::Schutz& schutz)
      : db_(db), anonymize_(anonymize), minimum_(schutz.mindestgroesse.value_or(0)) {
    table_.name = "bilanz";
    // The cells are pushed in this order from three places: four come from sitzung, two from
    // abschliessen and three from staende_eintragen. A column moved here must move there as well.
    table_.header = {"session_id", "session_start_utc", "kurs_id",  "kurs",     "teilnehmer_id",
                     "teilnehmer", "richtig",           "gewertet", "quote_pct"};
  }

  // Good for one call, since the table is moved out at the end. An unknown session is refused up
  // front; otherwise it would look like a session without answers.
  Table run(const Scope& scope) {
    if (const auto* one = std::get_if<Scope::Session>(&scope.art))
      if (!store::sql::maybe_one<std::int64_t>(db_, "SELECT id FROM sessions WHERE id = ?1", one->id))
        throw AppError::not_found();
    std::int64_t sq = 0;
    transfer::raw_data::for_each_answer_row(db_, scope, [&](const AnswerRow& row) {
      const auto sq_id = row.session_question_id();
      // A new question id closes the previous block, so the rows of one question must arrive
      // together. The empty check lets the first row open a block even if its id equals the
      // starting 0.
      if (sq_id != sq || block_.empty()) {
        abschliessen();
        sq = sq_id;
      }
      block_.push_back(zeile(row));
    });
    // No further row follows to close the last block, and the standings need offen_ to be
    // complete.
    abschliessen();
    staende_eintragen();
    return std::move(table_);
  }

 private:
  // The session's cells, read when its first row arrives (its rows are consecutive).
  void sitzung(const AnswerRow& row, std::int64_t id) {
    // The flag keeps a first session whose id equals the initial 0 from passing as already read.
    if (sitzung_id_ == id && hat_sitzung_) return;
    hat_sitzung_ = true;
    sitzung_id_ = id;
    sitzung_cells_ = {Cell::integer(id), Cell::text(row.session_start()), Cell::integer_or_empty(row.course_id()),
                      Cell::text_or_empty(row.course_name())};
    sitzungen_.push_back(id);
  }

  // The standings of all listed sessions in one pass (one pass per session reads the played
  // questions once per session), written into the rows that wait for them.
  void staende_eintragen() {
    const auto staende = stats::bilanz::staende(db_, sitzungen_, false);
    for (const auto& o : offen_) {
      const auto stand = staende.find(o.session_id);
      // These zeros stay when the session or the participant has no standing. With 0 graded the
      // percentage is empty; 0 right of 5 graded gives 0.0.
      std::int64_t richtig = 0, gewertet = 0;
      if (stand != staende.end()) {
        gewertet = static_cast<std::int64_t>(stand->second.graded);
        if (const auto it = stand->second.per_participant.find(o.sp_id); it != stand->second.per_participant.end())
          richtig = static_cast<std::int64_t>(it->second.first);
      }
      auto& row = table_.rows[o.row];
      row.push_back(Cell::integer(richtig));
      row.push_back(Cell::integer(gewertet));
      row.push_back(anteil_pct(richtig, gewertet));
    }
  }

  // The participant's cells exactly as the export writes them: numbered in order of appearance
  // when anonymised, group devices never.
  Zeile zeile(const AnswerRow& row) {
    const auto session_id = row.session_id();
    sitzung(row, session_id);
    Zeile z;
    z.session_id = session_id;
    z.sp_id = row.session_participant_id();
    z.gruppe = row.is_group_device();
    const auto linked = row.participant_id();
    // The prefixes keep two id ranges apart: linked participant 7 is "P7", unlinked session
    // participant 7 is "S7". A linked person therefore keeps one key across sessions.
    std::string key = linked ? "P" + std::to_string(*linked) : "S" + std::to_string(z.sp_id);
    if (!anonymize_ || z.gruppe) {
      z.person = std::move(key);
      z.label = row.participant_label();
    } else {
      // The size is read before the insertion, so the first person gets 1, and a known key keeps
      // its number. Numbers are given before abschliessen checks the block, so a dropped block can
      // leave a gap, such as T1 and T3 without T2.
      const auto [it, neu] = nummern_.try_emplace(std::move(key), static_cast<std::int64_t>(nummern_.size()) + 1);
      const auto n = std::to_string(it->second);
      z.person = "T" + n;
      z.label = std::string(tr("Teilnehmer", "Participant")) + " " + n;
    }
    return z;
  }

  // The rows of one played question: dropped together when too few people answered it, else each
  // new pair of session and participant gives its row.
  void abschliessen() {
    if (block_.empty()) return;
    // Any block with a row already meets a minimum of 0 or 1.
    if (minimum_ >= 2) {
      std::set<std::string_view> leute;
      // Several answers of one person count once. The views point into block_, which must not
      // change while the set is in use.
      for (const auto& z : block_) leute.insert(z.person);
      // With a minimum of 5, a block of four people goes entirely. They can still get their row
      // from another question's block.
      if (static_cast<std::int64_t>(leute.size()) < minimum_) {
        block_.clear();
        return;
      }
    }
    for (auto& z : block_) {
      if (z.gruppe) continue;  // group devices carry no balance
      // Someone who answered ten questions of a session gets one row. The set keeps its own copy
      // of person, so the original can be moved into the cell below.
      if (!gesehen_.emplace(z.session_id, z.person).second) continue;
      // Taken before the push, the row count is the index the new row will have.
      offen_.push_back({table_.rows.size(), z.session_id, z.sp_id});
      Row row = sitzung_cells_;
      row.push_back(Cell::text(std::move(z.person)));
      row.push_back(Cell::text(std::move(z.label)));
      table_.rows.push_back(std::move(row));
    }
    block_.clear();
  }

  struct PaarHash {
    // The standard library has no hash for pairs. Mixing in the session keeps the same person in
    // different sessions from always sharing one hash.
    std::size_t operator()(const std::pair<std::int64_t, std::string>& p) const noexcept {
      return std::hash<std::string>()(p.second) ^ (std::hash<std::int64_t>()(p.first) * 0x9e3779b97f4a7c15ULL);
    }
  };

  SQLite::Database& db_;
  const bool anonymize_;
  const std::int64_t minimum_;
  Table table_;
  std::vector<Zeile> block_;
  std::unordered_map<std::string, std::int64_t> nummern_;
  std::unordered_set<std::pair<std::int64_t, std::string>, PaarHash> gesehen_;
  bool hat_sitzung_ = false;
  std::int64_t sitzung_id_ = 0;
  std::vector<Cell> sitzung_cells_;
  std::vector<std::int64_t> sitzungen_;  // in order of appearance
  // A row still without its standing: its place in the table, session and participant.
  struct Offen {
    // An index, because a reference would dangle once table_.rows grows and reallocates.
    std::size_t row = 0;
    std::int64_t session_id = 0, sp_id = 0;
  };
  std::vector<Offen> offen_;
};

}  // namespace

// For 0.66666 and 3 decimals: 666.66 rounds to 667, which gives 0.667.
double gerundet(double x, int decimals) {
  const double faktor = std::pow(10.0, decimals);
  return std::round(x * faktor) / faktor;
}

// The comparison is exact and case-sensitive: "fragen_kennzahlen" is accepted, "Themen" is not.
std::optional<std::string> normiert(std::string_view name) {
  std::string s(name);
  std::ranges::replace(s, '_', '-');
  if (s == "fragen-kennzahlen" || s == "themen" || s == "bilanz") return s;
  return std::nullopt;
}

Table fragen_kennzahlen(SQLite::Database& db, const stats::StatsFilter& filter) {
  const auto stats = stats::questions(db, filter);
  // Indexes the "pi" entries by question for the join below. The pointers lead into stats, which
  // must outlive this map; if an id came twice, the later entry would win.
  std::map<std::int64_t, const ordered_json*> pi;
  for (const auto& p : stats.at("pi"))
    if (const auto id = ganz(p, "question_id")) pi[*id] = &p;
  Table table;
  table.name = "fragen-kennzahlen";
  table.header = {"frage_id",    "frage_titel", "fragetyp",        "thema_id",      "thema",
                  "einsaetze",   "antworten",   "schwierigkeit_p", "trennschaerfe", "tote_distraktoren",
                  "pi_p_runde1", "pi_p_runde2", "zuletzt_gestellt"};
  for (const auto& r : stats.at("rows")) {
    const auto id = ganz(r, "question_id").value_or(0);
    const auto p = pi.find(id);
    const ordered_json* paar = p == pi.end() ? nullptr : p->second;
    // Thirteen cells in header order. A question without a "pi" entry leaves both round columns
    // empty.
    table.rows.push_back(Row{Cell::integer(id), Cell::text(text(r, "title").value_or("")),
                             Cell::text(text(r, "qtype").value_or("")), Cell::integer_or_empty(ganz(r, "topic_id")),
                             Cell::text_or_empty(text(r, "topic_name")), Cell::integer(ganz(r, "uses").value_or(0)),
                             Cell::integer(ganz(r, "n").value_or(0)), gerundet_oder_leer(zahl(r, "p"), 3),
                             gerundet_oder_leer(zahl(r, "disc"), 3), Cell::integer(ganz(r, "dead_options").value_or(0)),
                             paar ? gerundet_oder_leer(zahl(*paar, "p1"), 3) : Cell::empty(),
                             paar ? gerundet_oder_leer(zahl(*paar, "p2"), 3) : Cell::empty(),
                             Cell::text_or_empty(text(r, "last_used"))});
  }
  return table;
}

Table themen(SQLite::Database& db, const stats::StatsFilter& filter) {
  const auto stats = stats::topics(db, filter);
  Table table;
  table.name = "themen";
  table.header = {"thema_id",         "thema",         "ebene",        "antworten", "reifegrad_pct",
                  "gespielte_fragen", "aktive_fragen", "abdeckung_pct"};
  for (const auto& r : stats.at("rows")) {
    // The two counts also give the coverage: 3 played of 4 active is 75.0, and no active question
    // leaves the cell empty.
    const auto gespielt = ganz(r, "played_questions").value_or(0);
    const auto aktiv = ganz(r, "total_questions").value_or(0);
    table.rows.push_back(Row{Cell::integer_or_empty(ganz(r, "topic_id")), Cell::text(text(r, "name").value_or("")),
                             Cell::integer(ganz(r, "depth").value_or(0)), Cell::integer(ganz(r, "n").value_or(0)),
                             gerundet_oder_leer(zahl(r, "score_pct"), 1), Cell::integer(gespielt), Cell::integer(aktiv),
                             anteil_pct(gespielt, aktiv)});
  }
  return table;
}

Table bilanz(SQLite::Database& db, const Scope& scope, bool anonymize, const transfer::raw_schutz::Schutz& schutz) {
  try {
    auto table = Bilanz(db, anonymize, schutz).run(scope);
    // Rounding comes last, on the finished table; rows are grouped by session id, so rounded start
    // times cannot merge two sessions.
    transfer::raw_schutz::spalten_runden(table, "session_start_utc", "session_start_utc", schutz.rundung);
    return table;
  } catch (const SQLite::Exception&) {
    // Must be called inside the handler, where the SQLite exception is still the current one.
    throw AppError::from_current_exception();
  }
}

}  // namespace zv::api::kennzahlen
