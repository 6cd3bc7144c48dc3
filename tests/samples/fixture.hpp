/*
 * Builds the sample databases that the tests install and offers helpers for looking at the result.
 * Two sets written as JSON go through the generator into an SQLite file at a path the test
 * chooses, usually inside a scratch folder; installing it is left to the tests. The counts, ids
 * and shifted dates they expect follow from the JSON here, so a change to it changes those
 * expectations too.
 */
#pragma once
// Small sample files made by the generator, and a teacher database to install them into.
#include <SQLiteCpp/Database.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "beispieldaten/schreiber.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

namespace zv::samples_test {

using nlohmann::json;
using namespace std::chrono;

// A set with a course of three, a playlist of two questions, an ended session with answers, a
// suspended one and a group arrangement; reference date 2023-09-15.
inline json einstieg_quelle() {
  // Holds what an installation has to convert: "Thema 2023" and "WS 2023/24" contain years that
  // move. `rounds` names participants by position from 0, so [[0, 1], [2]] ends up as the ids [[1,
  // 2], [3]] in an empty database.
  return json::parse(R"({
    "set": "einstieg", "referenzdatum": "2023-09-15",
    "topics": [{"key": "t", "name": {"de": "Thema 2023", "en": "Topic 2023"},
      "children": [{"key": "u", "name": {"de": "Unterthema", "en": "Subtopic"}}],
      "questions": [
        {"key": "q1", "type": "mc_single", "title": {"de": "Frage eins", "en": "Question one"},
         "body": {"de": "Welche?", "en": "Which?"},
         "options": {"choices": [{"id": "a", "text_md": {"de": "ja", "en": "yes"}},
                                 {"id": "b", "text_md": {"de": "nein", "en": "no"}}], "correct": ["a"]}},
        {"key": "q2", "type": "open", "title": {"de": "Frage zwei", "en": "Question two"},
         "body": {"de": "Warum?", "en": "Why?"}, "options": {"max_len": 100}}]}],
    "courses": [{"key": "c", "name": {"de": "Kurs", "en": "Course"},
                 "semester": {"de": "WS 2023/24", "en": "Winter 2023/24"}, "participants": ["A", "B", "C"]}],
    "playlists": [{"key": "p", "name": {"de": "Ablauf", "en": "Plan"}, "course": "c",
                   "sections": [{"key": "s1", "name": {"de": "Teil 1", "en": "Part 1"}, "items": ["q1", "q2"]}]}],
    "sessions": [
      {"key": "s", "course": "c", "playlist": "p", "started_at": "2023-10-17 10:15:00",
       "ended_at": "2023-10-17 11:00:00",
       "questions": [{"question": "q1", "answers": {"weights": {"a": 1}, "share": 1}}]},
      {"key": "z", "course": "c", "playlist": "p", "started_at": "2023-10-24 10:15:00",
       "suspended_at": "2023-10-24 10:30:00", "questions": []}],
    "group_sets": [{"course": "c", "session": "s", "name": {"de": "Gruppen", "en": "Groups"},
                    "created_at": "2023-10-17 10:20:00", "rounds": [[[0, 1], [2]]],
                    "used": {"1": "2023-10-17 10:25:00"}}]
  })");
}

// A set of one topic with one question and a small course of its own.
inline json fragetypen_quelle() {
  // Has no sessions and no playlists, so a running session of the other set does not involve it.
  // It adds one topic, one question, one course and one participant to the counts.
  return json::parse(R"({
    "set": "fragetypen", "referenzdatum": "2023-09-15",
    "topics": [{"key": "f", "name": {"de": "Fragetypen", "en": "Question types"},
      "questions": [{"key": "w", "type": "wordcloud", "title": {"de": "Wort", "en": "Word"},
                     "body": {"de": "Ein Wort?", "en": "One word?"}, "options": {}}]}],
    "courses": [{"key": "k", "name": {"de": "Probe", "en": "Trial"}, "semester": {"de": "WS 2023/24", "en": "W 2023/24"},
                 "participants": ["X"]}]
  })");
}

// The stand strings tell editions of a set apart: saetze("e2", "f1") ships a newer "einstieg" and
// leaves "fragetypen" as it was.
inline std::vector<tools::beispieldaten::Satz> saetze(std::string stand_einstieg = "e1",
                                                      std::string stand_fragen = "f1") {
  return {{"einstieg", einstieg_quelle(), std::move(stand_einstieg)},
          {"fragetypen", fragetypen_quelle(), std::move(stand_fragen)}};
}

// A scratch folder removed with the object.
struct Ordner {
  std::filesystem::path pfad;
  Ordner() {
    std::random_device rd;
    // Two random numbers keep test processes that run at the same time out of each other's
    // folders.
    pfad = std::filesystem::temp_directory_path() / ("zv-samples-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(pfad);
  }
  ~Ordner() {
    // An exception leaving a destructor would end the process, so a failed removal is ignored and
    // the folder stays behind.
    std::error_code ec;
    std::filesystem::remove_all(pfad, ec);
  }
  // With two copies, the first one destroyed would delete the folder under the other.
  Ordner(const Ordner&) = delete;
  Ordner& operator=(const Ordner&) = delete;
};

// The German (or English) edition of the fixture sets at `ziel`.
inline std::filesystem::path beispieldatei(const std::filesystem::path& ziel, std::string_view lang = "de",
                                           const std::vector<tools::beispieldaten::Satz>& s = saetze()) {
  // `ziel` may already exist: a test ships a later edition by writing to the same path again.
  tools::beispieldaten::datenbank_schreiben(s, {}, lang, ziel);
  return ziel;
}

// The date is not checked: tag(2025, 2, 30) would give 2 March, since sys_days counts on from the
// first of the month.
inline sys_days tag(int y, unsigned m, unsigned d) { return sys_days{year{y} / month{m} / day{d}}; }

// Counts and ids fit the default type; for a text column the caller has to name std::string.
template <class T = std::int64_t>
T wert(SQLite::Database& db, const std::string& query) {
  return store::sql::one<T>(db, query);
}

// Every table's row count: a database compared before and after a refused operation.
inline std::vector<std::pair<std::string, std::int64_t>> zeilen(SQLite::Database& db) {
  // The names are gathered first and the tables counted afterwards. SQLite's own tables and those
  // of the full-text index are left out, and the sorting lets two results be compared with ==. As
  // just rows are counted, a value changed in place does not show.
  std::vector<std::string> tabellen;
  store::sql::for_each_row(db,
                           "SELECT name FROM main.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"
                           " AND name NOT LIKE 'questions_fts%' ORDER BY name",
                           [&](const SQLite::Statement& st) { tabellen.push_back(st.getColumn(0).getString()); });
  std::vector<std::pair<std::string, std::int64_t>> out;
  // `main.` keeps the count to the store's own tables even if a sample file is still attached
  // under another schema name.
  for (const auto& t : tabellen) out.emplace_back(t, wert(db, "SELECT count(*) FROM main.\"" + t + "\""));
  return out;
}

}  // namespace zv::samples_test
