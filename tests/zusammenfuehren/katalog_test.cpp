// The table catalogue, the copy order and the report's JSON form.
#include <gtest/gtest.h>

#include "helpers.hpp"

namespace zv::zusammenfuehren_test {
namespace {

// zf::reihenfolge returns positions in `liste`, not names; they are translated here so that a
// failed comparison can be read.
std::vector<std::string> namen_in_reihenfolge(const std::vector<zf::Tabelle>& liste) {
  std::vector<std::string> out;
  for (const auto pos : zf::reihenfolge(liste)) out.push_back(liste[pos].name);
  return out;
}

// Fixes the whole catalogue of the current schema, so a table added to or taken from it has to be
// entered here too. The catalogue itself is sorted by name; the copy order is computed from it
// separately.
TEST(Katalog, TheCurrentSchemaTakesPartWithEighteenTablesInCopyOrder) {
  auto s = store::Store::open_in_memory();
  const auto liste = s.with([](SQLite::Database& db) { return zf::tabellen(db); });
  std::vector<std::string> namen;
  for (const auto& t : liste) namen.push_back(t.name);
  EXPECT_TRUE(std::is_sorted(namen.begin(), namen.end()));
  EXPECT_EQ(namen_in_reihenfolge(liste),
            (std::vector<std::string>{"courses", "participants", "topics", "scenarios", "questions", "uploads",
                                      "course_group_sets", "playlists", "playlist_items", "sample_sets", "sessions",
                                      "playlist_time_log", "session_participants", "session_groups",
                                      "session_group_members", "session_qa", "session_questions", "answers"}));
  // Takes answers as a sample of an ordinary table: `fremd` leads from a column to the table it
  // refers to, and `pflicht` holds the columns that must not be null.
  const auto& answers = *std::find_if(liste.begin(), liste.end(), [](const auto& t) { return t.name == "answers"; });
  EXPECT_TRUE(answers.hat_id);
  EXPECT_EQ(answers.fremd.at("session_question_id"), "session_questions");
  EXPECT_EQ(answers.fremd.at("submitted_by_sp_id"), "session_participants");
  EXPECT_TRUE(answers.pflicht.contains("payload_json"));
  EXPECT_FALSE(answers.pflicht.contains("time_taken_s"));
  // Where hat_id is true, the id is missing from `spalten`, so code that walks the columns has to
  // treat it separately.
  EXPECT_EQ(std::count(answers.spalten.begin(), answers.spalten.end(), "id"), 0);
  // sample_sets has no id of its own and lists all its columns. Its entity_id points to a topic, a
  // course or a playlist depending on `entity`.
  const auto& marken = *std::find_if(liste.begin(), liste.end(), [](const auto& t) { return t.name == "sample_sets"; });
  EXPECT_FALSE(marken.hat_id);
  EXPECT_EQ(marken.spalten, (std::vector<std::string>{"entity", "entity_id", "set_name"}));
}

// Each small table covers one rule: a text key, an id column that is not the key, a real id key, a
// virtual table, and papierkorb, which stays out although it has an id key.
TEST(Katalog, ATableWithoutAnIdKeyKeepsEveryColumnAndVirtualTablesStayOut) {
  SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec(
      "CREATE TABLE a (schluessel TEXT PRIMARY KEY, wert INTEGER NOT NULL);"
      "CREATE TABLE b (nr INTEGER PRIMARY KEY, id INTEGER);"
      "CREATE TABLE c (id INTEGER PRIMARY KEY, a_id TEXT REFERENCES a(schluessel));"
      "CREATE VIRTUAL TABLE v USING fts5(x);"
      "CREATE TABLE papierkorb (id INTEGER PRIMARY KEY, inhalt TEXT);");
  const auto alle = zf::tabellen(db);
  std::map<std::string, zf::Tabelle> liste;
  for (const auto& t : alle) liste[t.name] = t;
  EXPECT_FALSE(liste.contains("v"));
  EXPECT_FALSE(liste.contains("papierkorb"));
  // Has to stop the test when a table is missing, since operator[] below would otherwise insert an
  // empty Tabelle and check that.
  ASSERT_TRUE(liste.contains("a") && liste.contains("b") && liste.contains("c"));
  EXPECT_FALSE(liste["a"].hat_id);
  EXPECT_EQ(liste["a"].spalten, (std::vector<std::string>{"schluessel", "wert"}));
  // Only `wert` is required: in SQLite a TEXT PRIMARY KEY without NOT NULL may hold null, so the
  // key column is not listed.
  EXPECT_EQ(liste["a"].pflicht, (std::set<std::string>{"wert"}));
  // The name alone is not enough. In b the primary key is `nr`, so `id` is an ordinary column and
  // is copied like the others.
  EXPECT_FALSE(liste["b"].hat_id);
  EXPECT_EQ(liste["b"].spalten, (std::vector<std::string>{"nr", "id"}));
  EXPECT_TRUE(liste["c"].hat_id);
  EXPECT_EQ(liste["c"].fremd, (std::map<std::string, std::string>{{"a_id", "a"}}));
}

// Describes a table by its references alone, without a database. The columns are read from `fremd`
// before it is moved into the result; the other way round `spalten` would stay empty. `pflicht`
// names those references that may not be null.
zf::Tabelle t(std::string name, std::map<std::string, std::string> fremd = {}, std::set<std::string> pflicht = {}) {
  zf::Tabelle r;
  r.name = std::move(name);
  r.hat_id = true;
  for (const auto& [c, z] : fremd) r.spalten.push_back(c);
  r.fremd = std::move(fremd);
  r.pflicht = std::move(pflicht);
  return r;
}

// A table is ready once the tables it refers to have been placed; references to itself or outside
// the list do not count. If none is ready, the fewest required references decide, then the fewest
// open ones, then the place in the list.
TEST(Reihenfolge, ReferencedTablesComeFirstAndCyclesBreakAtTheFewestRequiredReferences) {
  struct Fall {
    const char* was;
    std::vector<zf::Tabelle> liste;
    std::vector<std::string> erwartet;
  };
  // In the last case nothing is required and all three wait: p for q twice, q for p once, r for
  // both. q has the fewest open references and goes first, which frees p, and then r. Counting p's
  // two columns as one would tie p with q and put p first.
  const std::vector<Fall> faelle = {
      {"no references: list order", {t("c"), t("a"), t("b")}, {"c", "a", "b"}},
      {"child before parent in the list", {t("kind", {{"eltern_id", "eltern"}}), t("eltern")}, {"eltern", "kind"}},
      {"a tree column does not hold a table back", {t("baum", {{"parent_id", "baum"}}), t("x")}, {"baum", "x"}},
      {"a reference outside the list does not count", {t("a", {{"z_id", "fehlt"}}), t("b")}, {"a", "b"}},
      {"cycle: the table whose reference may be null first",
       {t("a", {{"b_id", "b"}}, {"b_id"}), t("b", {{"a_id", "a"}})},
       {"b", "a"}},
      {"cycle of equals: the first in the list", {t("a", {{"b_id", "b"}}), t("b", {{"a_id", "a"}})}, {"a", "b"}},
      {"two columns to one table count twice",
       {t("p", {{"q1", "q"}, {"q2", "q"}}), t("q", {{"p_id", "p"}}), t("r", {{"q_id", "q"}, {"p_id", "p"}})},
       {"q", "p", "r"}},
  };
  for (const auto& f : faelle) EXPECT_EQ(namen_in_reihenfolge(f.liste), f.erwartet) << f.was;
}

// sample_sets stands first in the list and declares no references, so list order alone would copy
// it first. It has to wait all the same, because its rows hold ids of the other three tables.
TEST(Reihenfolge, SampleMarkersWaitForTheirThreeTables) {
  std::vector<zf::Tabelle> liste = {t("sample_sets"), t("topics"), t("courses"), t("playlists")};
  EXPECT_EQ(namen_in_reihenfolge(liste), (std::vector<std::string>{"topics", "courses", "playlists", "sample_sets"}));
}

// Compares the text and not parsed JSON, because parsing would hide a change in the order of
// members.
TEST(Bericht, JsonTextKeepsItsMemberOrder) {
  zf::Bericht leer;
  EXPECT_EQ(zf::bericht_json(leer).dump(), R"({"tabellen":{},"entdoppelt":0})");
  zf::Bericht b;
  // The three numbers are neu, gleich and uebersprungen, in that order. topics is entered before
  // answers but comes out after it, as the tables are sorted by name.
  b.tabellen["topics"] = {3, 1, 0};
  b.tabellen["answers"] = {0, 2, 5};
  b.entdoppelt = 4;
  EXPECT_EQ(zf::bericht_json(b).dump(), R"({"tabellen":{"answers":{"neu":0,"gleich":2,"uebersprungen":5},)"
                                        R"("topics":{"neu":3,"gleich":1,"uebersprungen":0}},"entdoppelt":4})");
  // The member appears only when an error text is set, and then comes last; in the two outputs
  // above it is absent instead of null or empty.
  b.medien_fehler = "kaputt";
  EXPECT_EQ(zf::bericht_json(b).dump(),
            R"({"tabellen":{"answers":{"neu":0,"gleich":2,"uebersprungen":5},)"
            R"("topics":{"neu":3,"gleich":1,"uebersprungen":0}},"entdoppelt":4,"medien_fehler":"kaputt"})");
}

}  // namespace
}  // namespace zv::zusammenfuehren_test
