// Lifting of German language versions from the base texts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "helpers.hpp"
#include "store/lift.hpp"
#include "store/store.hpp"

namespace zv::store::testing {
namespace {

// gtest builds a new fixture per test, so each one starts with its own in-memory store and can use
// fixed ids.
class Lift : public ::testing::Test {
 protected:
  Store store = Store::open_in_memory();

  void run(const std::string& q) {
    store.with([&](SQLite::Database& db) { db.exec(q); });
  }
  // Passes on the count from lift::run, which the tests below compare with the number of rows that
  // gained a variant.
  std::int64_t lift() {
    return store.with([](SQLite::Database& db) { return lift::run(db); });
  }
  // A table name cannot be a bound parameter, so it is joined into the text; the id is bound.
  std::string i18n(const std::string& table, std::int64_t id) {
    return store.with([&](SQLite::Database& db) {
      return sql::one<std::string>(db, "SELECT i18n_json FROM " + table + " WHERE id = ?1", id);
    });
  }
  // Sets the base texts and the i18n_json directly in SQL, so the row reaches lift() exactly as
  // the case states it.
  void question(std::int64_t id, const std::string& title, const std::string& body, const std::string& solution,
                const std::string& options, const std::string& i18n_json) {
    store.with([&](SQLite::Database& db) {
      sql::execute(db,
                   "INSERT INTO questions (id, qtype, title, body_md, solution_md, options_json, i18n_json,"
                   " created_at, updated_at) VALUES (?1, 'mc_single', ?2, ?3, ?4, ?5, ?6, 'x', 'x')",
                   id, title, body, solution, options, i18n_json);
    });
  }
};

// Inserts all cases first, lifts them in one run and compares the stored JSON as text, which also
// pins the member order and the left-out blanks.
TEST_F(Lift, QuestionsGetAGermanVariantOfTheirBaseTexts) {
  struct Case {
    std::string title, body, solution, options, i18n_before, i18n_after;
  };
  // Already holds the title and body of the third case as its English variant, so that row has to
  // come back unchanged.
  const std::string en = R"({"en":{"body_md":"Body","solution_md":"","title":"Title"}})";
  const Case cases[] = {
      // blank texts are left out, the title always stays
      {"Titel", "", "Lösung", R"({"choices":[{"id":"a","text_md":" "}]})", "{}",
       R"({"de":{"solution_md":"Lösung","title":"Titel"}})"},
      {"", " \n\t ", "", "kein json", "{}", R"({"de":{"title":""}})"},
      // a variant of another language that already holds the base texts
      {"Title", "Body", "", R"({"choices":[{"id":"a","text_md":"A"}]})", en, en},
      // ... but not when it differs by one trailing blank
      {"Title ", "Body", "", "{}", en,
       R"({"de":{"body_md":"Body","title":"Title "},"en":{"body_md":"Body","solution_md":"","title":"Title"}})"},
      // options with translatable texts; a "de" that holds null is replaced; members re-serialised sorted
      {"F", "B", "", R"({"choices":[{"id":"a","text_md":"Ja"},{"id":"b","text_md":""}],"unit":"kg"})",
       R"({"fr":{"title":"T","body_md":"C"},"de":null})",
       R"({"de":{"body_md":"B","options_json":{"choices":[{"id":"a","text_md":"Ja"}],"unit":"kg"},"title":"F"},)"
       R"("fr":{"body_md":"C","title":"T"}})"},
      // not JSON, or JSON that is no object: only the new variant remains
      {"F", "", "", "{}", "kaputt", R"({"de":{"title":"F"}})"},
      {"F", "", "", "{}", "[1,2]", R"({"de":{"title":"F"}})"},
  };
  std::int64_t id = 0;
  // Ids count up from 1 in table order, which lets the check loop below find each row by counting
  // the same way.
  for (const auto& c : cases) question(++id, c.title, c.body, c.solution, c.options, c.i18n_before);
  // Seven cases give 6: the third row, whose base texts are already held by its "en" variant, is
  // not counted.
  EXPECT_EQ(lift(), static_cast<std::int64_t>(std::size(cases)) - 1);
  id = 0;
  for (const auto& c : cases) EXPECT_EQ(i18n("questions", ++id), c.i18n_after) << "case " << id;
  // Taken between the two runs. A second run that rewrote rows with identical content could still
  // return 0, but it would move this counter.
  const auto changes = store.aenderungszaehler();
  EXPECT_EQ(lift(), 0);
  EXPECT_EQ(store.aenderungszaehler(), changes);  // the second run writes nothing
}

// Covers the other three tables in one run, including a "de" that is null, a JSON array in place
// of an object, and a node kind that is left out.
TEST_F(Lift, ScenariosTopicsAndPlaylistNodes) {
  run("INSERT INTO topics (id, name, i18n_json) VALUES (1, 'Physik', '{\"de\":null}'), (2, 'Chemie', '[]'),"
      " (3, 'Bio', '{\"en\":{\"name\":\"Bio\"}}');"
      "INSERT INTO scenarios (id, topic_id, title, body_md) VALUES (1, 1, 'Fall', ''), (2, 1, 'Fall', 'Text');"
      "INSERT INTO playlists (id, kind, name, preamble_md) VALUES (1, 'root', 'Haupt', 'Vorwort'),"
      " (2, 'section', 'Teil', NULL), (3, 'complex', 'Block', 'Einleitung');");
  // Two topics, two scenarios and two playlist nodes make 6. Topic 3 has its name in "en" already,
  // and the root node is skipped.
  EXPECT_EQ(lift(), 6);
  EXPECT_EQ(i18n("topics", 1), R"({"de":{"name":"Physik"}})");
  EXPECT_EQ(i18n("topics", 2), R"({"de":{"name":"Chemie"}})");
  EXPECT_EQ(i18n("topics", 3), R"({"en":{"name":"Bio"}})");
  EXPECT_EQ(i18n("scenarios", 1), R"({"de":{"title":"Fall"}})");
  EXPECT_EQ(i18n("scenarios", 2), R"({"de":{"body_md":"Text","title":"Fall"}})");
  // A root keeps its empty object although it has both a name and a preamble.
  EXPECT_EQ(i18n("playlists", 1), "{}");
  // The NULL preamble of this section leaves no member behind, whereas node 3 below carries its
  // text over.
  EXPECT_EQ(i18n("playlists", 2), R"({"de":{"name":"Teil"}})");
  EXPECT_EQ(i18n("playlists", 3), R"({"de":{"name":"Block","preamble_md":"Einleitung"}})");
  EXPECT_EQ(lift(), 0);
}

// Text that does not parse and JSON of another kind both become an empty object, so a caller can
// look up members without checking first.
TEST_F(Lift, ObjectReaderTakesOnlyObjects) {
  EXPECT_EQ(lift::obj(R"({"en":{"title":"x"}})"), nlohmann::json::parse(R"({"en":{"title":"x"}})"));
  for (const char* text : {"", "kaputt", "[]", "\"de\"", "5", "null"})
    EXPECT_EQ(lift::obj(text), nlohmann::json::object()) << text;
}

TEST(LiftAtOpen, EveryOpenLiftsAndABrokenRowDoesNotStopIt) {
  TempDir dir;
  const auto path = dir / "zentavio.db";
  {
    // Writes through a plain connection because Store::open would lift the rows itself. The block
    // closes the connection before the store opens the file.
    auto db = plain_connection(path);
    migrations::migrate(db);
    db.exec("INSERT INTO topics (id, name, i18n_json) VALUES (1, 'Kaputt', '{nicht json'), (2, 'Gut', '{}')");
  }
  {
    auto store = Store::open(path);
    store.with([](SQLite::Database& db) {
      EXPECT_EQ(sql::one<std::string>(db, "SELECT i18n_json FROM topics WHERE id = 1"), R"({"de":{"name":"Kaputt"}})");
      EXPECT_EQ(sql::one<std::string>(db, "SELECT i18n_json FROM topics WHERE id = 2"), R"({"de":{"name":"Gut"}})");
      // Takes the variant away again after the first open has lifted it. The next open finds a
      // file at the current version, so the text checked below can come from no migration, just
      // from a lift that runs at opening.
      db.exec("UPDATE topics SET i18n_json = '{}' WHERE id = 2");
    });
  }
  auto store = Store::open(path);
  EXPECT_EQ(store.with([](SQLite::Database& db) {
    return sql::one<std::string>(db, "SELECT i18n_json FROM topics WHERE id = 2");
  }),
            R"({"de":{"name":"Gut"}})");
}

}  // namespace
}  // namespace zv::store::testing
