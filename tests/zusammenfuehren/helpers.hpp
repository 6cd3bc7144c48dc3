/*
 * Builds the files that merge tests run on, carries out the merge and reads back the result. The
 * path is usually the same: an Ordner is created, beispieldatei writes the two JSON sets into a
 * sample file, beispiele_installieren puts them into a database opened by datei_fuellen, and
 * zusammenfuehren merges that closed file into an open Store, which wert and inhalt then query.
 * The one shared state is the environment variable TMPDIR, which holds for the whole process. An
 * Ordner therefore has to exist before a merge starts and outlive it.
 */
#pragma once
// Small databases for merge tests: a scratch folder that is also the temporary directory of the
// merge, file stores filled by SQL, sample sets written by the generator and installed, and
// whole-database snapshots to compare.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "beispieldaten/schreiber.hpp"
#include "common/i18n.hpp"
#include "archive/sample_install.hpp"
#include "archive/samples.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "datenordner/zusammenfuehren.hpp"

namespace zv::zusammenfuehren_test {

namespace fs = std::filesystem;
namespace zf = datenordner::zusammenfuehren;

// A scratch folder with a subfolder "tmp" that the merge takes for its temporary directory.
class Ordner {
 public:
  // The system's temporary directory is asked for before TMPDIR is changed. An Ordner made while
  // another one lives thus lands in the "tmp" of the outer one. The random name keeps test
  // processes running side by side apart.
  Ordner() {
    std::random_device rd;
    pfad_ = fs::temp_directory_path() / ("zv-merge-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(pfad_ / "tmp");
    // The old value is copied into a string at once, since the pointer from getenv may become
    // invalid with the setenv that follows.
    if (const char* alt = std::getenv("TMPDIR")) alt_tmp_ = alt;
    ::setenv("TMPDIR", (pfad_ / "tmp").c_str(), 1);
  }
  // Objects that overlap have to be destroyed in reverse order of creation, as scopes do, because
  // each puts back the value it found.
  ~Ordner() {
    if (alt_tmp_)
      ::setenv("TMPDIR", alt_tmp_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    // With an error code remove_all reports a failure instead of throwing; an exception leaving a
    // destructor would end the test process.
    std::error_code ec;
    fs::remove_all(pfad_, ec);
  }
  // A copy would delete the same folder a second time and restore TMPDIR while the other object is
  // still in use.
  Ordner(const Ordner&) = delete;
  Ordner& operator=(const Ordner&) = delete;
  fs::path operator/(const std::string& name) const { return pfad_ / name; }
  const fs::path& pfad() const { return pfad_; }
  // What the merges left in the temporary directory.
  std::vector<std::string> im_tmp() const {
    std::vector<std::string> namen;
    for (const auto& e : fs::directory_iterator(pfad_ / "tmp")) namen.push_back(e.path().filename().string());
    return namen;
  }

 private:
  fs::path pfad_;
  // Empty when TMPDIR was not set at all, so that the destructor can unset it again instead of
  // leaving an empty value.
  std::optional<std::string> alt_tmp_;
};

// A file that cannot be opened gives an empty string, the same as an empty file. Where the
// difference matters, test with fs::exists.
inline std::string bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces an existing file. The folder has to exist already, since opening a stream for writing
// does not create one.
inline void schreiben(const fs::path& p, const std::string& inhalt) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << inhalt;
}

// Numbers such as counts and ids are the default; for text the type is named, as in
// wert<std::string>.
template <class T = std::int64_t>
T wert(store::Store& s, const std::string& q) {
  return s.with([&](SQLite::Database& db) { return store::sql::one<T>(db, q); });
}

inline void sql(store::Store& s, const std::string& text) {
  s.with([&](SQLite::Database& db) { db.exec(text); });
}

// A file store, closed (and its log written back) when the closure returns.
template <class F>
void datei_fuellen(const fs::path& p, F&& f) {
  // Opening comes first, so `f` finds the schema in place even in a new file. A call with an empty
  // closure still opens and closes the database, which tests use to run just what opening does.
  // The file is closed afterwards because it is then attached, prepared for a merge or opened
  // again.
  auto s = store::Store::open(p);
  s.with([&](SQLite::Database& db) { f(db); });
  s.abschliessen();
}

// Every row of every table that takes part in a merge, as text: one database compared with
// itself before and after an operation.
inline std::map<std::string, std::vector<std::string>> inhalt(SQLite::Database& db) {
  // The names are collected before the rows are read. The filter works on names: SQLite's own
  // tables and those of the full-text index stay out.
  std::map<std::string, std::vector<std::string>> out;
  std::vector<std::string> namen;
  store::sql::for_each_row(db,
                           "SELECT name FROM main.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"
                           " AND name NOT LIKE 'questions_fts%' ORDER BY name",
                           [&](const SQLite::Statement& st) { namen.push_back(st.getColumn(0).getString()); });
  for (const auto& t : namen) {
    auto& zeilen = out[t];
    SQLite::Statement st(db, "SELECT * FROM main." + store::sql::quote_identifier(t) + " ORDER BY 1");
    while (st.executeStep()) {
      std::string z;
      // A row of 1, NULL and 'x' becomes "1|NULL|x|".
      for (int i = 0; i < st.getColumnCount(); ++i) {
        z += st.getColumn(i).isNull() ? std::string("NULL") : st.getColumn(i).getString();
        z += '|';
      }
      zeilen.push_back(std::move(z));
    }
  }
  return out;
}
inline std::map<std::string, std::vector<std::string>> inhalt(store::Store& s) {
  return s.with([](SQLite::Database& db) { return inhalt(db); });
}

inline zf::Bericht zusammenfuehren(store::Store& s, const fs::path& datei) {
  // Preparing happens outside `with`, so the file is checked before the open database is taken; a
  // refused file throws here and the Store is not touched.
  const auto vorbereitet = zf::Vorbereitet::vorbereiten(datei);
  return s.with([&](SQLite::Database& db) { return zf::fuehre_zusammen(db, vorbereitet); });
}

// Two small sample sets: a topic tree with questions, a course with participants, a playlist
// and an ended session with answers.
inline nlohmann::json einstieg() {
  // The keys join the parts within the set: the session names course c, playlist p and question
  // q1. Titles are unique because tests look questions up by them. q1 and q2 are in the playlist,
  // while q3 ('Tief'), three topics down, is in none, so a test can give it its first item.
  return nlohmann::json::parse(R"({
    "set": "einstieg", "referenzdatum": "2023-09-15",
    "topics": [{"key": "t", "name": {"de": "Thema", "en": "Topic"},
      "children": [{"key": "u", "name": {"de": "Unterthema", "en": "Subtopic"},
        "children": [{"key": "v", "name": {"de": "Tiefer", "en": "Deeper"},
          "questions": [{"key": "q3", "type": "open", "title": {"de": "Tief", "en": "Deep"},
                         "body": {"de": "Ganz unten?", "en": "At the bottom?"}, "options": {"max_len": 50}}]}]}],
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
       "questions": [{"question": "q1", "answers": {"weights": {"a": 1}, "share": 1}}]}]
  })");
}

// A second set without playlists or sessions, so that a test can see one set being treated
// differently from the other.
inline nlohmann::json fragetypen() {
  return nlohmann::json::parse(R"({
    "set": "fragetypen", "referenzdatum": "2023-09-15",
    "topics": [{"key": "f", "name": {"de": "Fragetypen", "en": "Question types"},
      "questions": [{"key": "w", "type": "wordcloud", "title": {"de": "Wort", "en": "Word"},
                     "body": {"de": "Ein Wort?", "en": "One word?"}, "options": {}}]}],
    "courses": [{"key": "k", "name": {"de": "Probe", "en": "Trial"}, "semester": {"de": "WS 2023/24", "en": "W 2023/24"},
                 "participants": ["X"]}]
  })");
}

// The sample file of both sets at `ziel`.
inline fs::path beispieldatei(const fs::path& ziel) {
  // "e1" and "f1" are the versions that end up in sample_stand, where tests look for them. The
  // path is returned so that the call can initialise a member directly.
  tools::beispieldaten::datenbank_schreiben({{"einstieg", einstieg(), "e1"}, {"fragetypen", fragetypen(), "f1"}}, {},
                                            "de", ziel);
  return ziel;
}

inline void beispiele_installieren(SQLite::Database& db, const fs::path& datei) {
  using namespace std::chrono;
  // A fixed day instead of today's date: two databases installed from the same file get the same
  // content whatever day the tests run, which comparing their rows relies on.
  archive::sample_install::install(db, datei, std::nullopt, sys_days{year{2025} / month{9} / day{15}});
}

}  // namespace zv::zusammenfuehren_test
