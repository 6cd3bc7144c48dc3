/*
 * Runs the playlist editing commands by name against the fixture's database and reads their
 * effects back with SQL. The tests cover creating, renaming, settings by node kind, question
 * blocks, adding questions, and including topics or scenarios from the question bank. Refused
 * calls are checked for their code, often for the message, and in several places for having
 * changed nothing. Within a test the steps build on each other: later expectations rely on the
 * slots and texts that earlier calls left behind, so the order of the calls matters.
 */
#include <vector>

#include "common/i18n.hpp"
#include "playlists/fixture.hpp"

namespace zv::testing {
namespace {

using nlohmann::json;

// Sets the English locale because the tests compare message texts, and puts "de" back afterwards
// since the setting outlasts a test. The helpers read single columns, so a check does not depend
// on the reading commands.
class Editing : public PlaylistDb {
 protected:
  void SetUp() override { common::i18n::set_locale("en"); }
  void TearDown() override { common::i18n::set_locale("de"); }

  std::string i18n_of(Id node) { return one<std::string>("SELECT i18n_json FROM playlists WHERE id = ?1", node); }
  std::string kind_of(Id node) { return one<std::string>("SELECT kind FROM playlists WHERE id = ?1", node); }
  // Gives the whole error, for tests that compare the message too; code_of gives the code alone.
  json refusal(const std::string& name, const json& args) { return fails(name, args); }
  // Makes a question block in two steps, as a section that is then turned into the kind "complex".
  // It therefore works just where a block is allowed, not below another one.
  Id block(Id parent, const std::string& name = "B") {
    const Id b = section(parent, name);
    ok("playlist_set_complex", {{"id", b}, {"complex", true}, {"i18nJson", "{}"}});
    return b;
  }
};

TEST_F(Editing, CreateMainPlaylistsAndSections) {
  // Blanks around the name are removed before it is stored. Without a parentId the new node is a
  // main playlist.
  const Id r = ok("playlist_create", {{"name", "  Lineare Algebra  "}}).get<Id>();
  EXPECT_EQ(one<std::string>("SELECT name FROM playlists WHERE id = ?1", r), "Lineare Algebra");
  EXPECT_EQ(kind_of(r), "root");
  const Id s = section(r);
  EXPECT_EQ(kind_of(s), "section");
  EXPECT_EQ(one<std::string>("SELECT uid FROM playlists WHERE id = ?1", s).size(), 32u);

  const Id b = block(r);
  const Id under_block = section(b, "inside a block");  // sections below a block are allowed
  EXPECT_EQ(one<Id>("SELECT parent_id FROM playlists WHERE id = ?1", under_block), b);

  // A name of spaces and a tab is empty after trimming and is refused.
  const json blank = refusal("playlist_create", {{"name", " \t "}});
  EXPECT_EQ(blank["code"], "invalid");
  EXPECT_EQ(blank["message"], "The name must not be empty");
  // A missing parent is reported as not_found and not as a database error.
  EXPECT_EQ(code_of("playlist_create", {{"parentId", 9999}, {"name", "x"}}), "not_found");
  EXPECT_TRUE(fails("playlist_create", {{"name", 5}}).is_string());  // refused by the bridge before the store
}

// Renaming treats translations in two ways: sent ones replace the stored ones, and without any the
// stored ones are thinned out, since they belonged to the old name.
TEST_F(Editing, RenameWithTranslations) {
  const Id r = root();
  ok("playlist_rename",
     {{"id", r}, {"name", " Neu "}, {"i18nJson", R"({"fr":{"name":" Nouveau "},"en":{"name":"New"}})"}});
  EXPECT_EQ(one<std::string>("SELECT name FROM playlists WHERE id = ?1", r), "Neu");
  EXPECT_EQ(i18n_of(r), R"({"en":{"name":"New"},"fr":{"name":" Nouveau "}})");  // sorted, compact, text as sent

  // Without translations: the English name stays, every other name goes, other fields stay.
  exec("UPDATE playlists SET i18n_json = ?2 WHERE id = ?1", r,
       R"({"en":{"name":"New"},"fr":{"name":"Nouveau","preamble_md":"P"},"it":{"name":"Nuovo"}})");
  // "en" stays whole, "fr" loses its name but keeps its preamble, and "it" disappears because
  // nothing is left in it.
  ok("playlist_rename", {{"id", r}, {"name", "Neu2"}});
  EXPECT_EQ(i18n_of(r), R"({"en":{"name":"New"},"fr":{"preamble_md":"P"}})");
  exec("UPDATE playlists SET i18n_json = ?2 WHERE id = ?1", r, R"({"it":{"name":"Nuovo"}})");
  // With the only entry emptied, the column holds an empty object and not null.
  ok("playlist_rename", {{"id", r}, {"name", "Neu3"}});
  EXPECT_EQ(i18n_of(r), "{}");

  // A blank English name removes the entry; a stored text that is no object is replaced.
  exec("UPDATE playlists SET i18n_json = ?2 WHERE id = ?1", r, R"({"en":{"name":"New"}})");
  ok("playlist_rename", {{"id", r}, {"name", "x"}, {"i18nJson", R"({"en":{"name":"  "}})"}});
  EXPECT_EQ(i18n_of(r), "{}");
  // The stored text is not JSON; the rename must replace it instead of failing on it.
  exec("UPDATE playlists SET i18n_json = 'kaputt' WHERE id = ?1", r);
  ok("playlist_rename", {{"id", r}, {"name", "x"}, {"i18nJson", R"({"de":{"name":"y"}})"}});
  EXPECT_EQ(i18n_of(r), R"({"de":{"name":"y"}})");

  struct Case {
    json args;
    std::string code;
    std::string message;
  };
  // The rows also fix the order of the checks: a blank name on a missing node gives not_found, so
  // the node is looked up before the name is checked.
  const Case cases[] = {
      {{{"id", 9999}, {"name", " "}}, "not_found", "Entry not found"},
      {{{"id", r}, {"name", " "}}, "invalid", "The name must not be empty"},
      {{{"id", r}, {"name", "z"}, {"i18nJson", R"({"en":{"title":"T"}})"}},
       "invalid",
       "i18n.en: unknown field „title“"},
      {{{"id", r}, {"name", "z"}, {"i18nJson", "[1]"}}, "invalid", "Language variants must be an object"},
      {{{"id", 9999}, {"name", "z"}, {"i18nJson", "{}"}}, "not_found", "Entry not found"},
  };
  for (const auto& c : cases) {
    const json e = refusal("playlist_rename", c.args);
    EXPECT_EQ(e["code"], c.code) << c.args.dump();
    EXPECT_EQ(e["message"], c.message) << c.args.dump();
  }
  // None of the refused calls has written anything: name and translations are still those of the
  // last accepted rename.
  EXPECT_EQ(one<std::string>("SELECT name FROM playlists WHERE id = ?1", r), "x");
  EXPECT_EQ(i18n_of(r), R"({"de":{"name":"y"}})");
}

// Each setting applies to certain kinds of node, and on another kind the command answers not_found
// as if the node did not exist. Meta data and archiving belong to main playlists and the pool size
// to plain sections, while skipping works on all three kinds.
TEST_F(Editing, MetaPoolSkippedArchivedByKind) {
  const Id r = root();
  const Id s = section(r);
  const Id b = block(r);
  const Id course = with([](SQLite::Database& db) {
    store::sql::execute(db, "INSERT INTO courses (name, semester, created_at) VALUES ('K', 'WS', datetime('now'))");
    return db.getLastInsertRowid();
  });
  const Id t = topic("T");
  struct Case {
    const char* command;
    json args;
    std::string code;  // empty: accepted
  };
  // The rows run in order on the same nodes. The pool size may be 0 to 500, both ends included, so
  // 500 and 0 pass while 501 and -1 fail. A missing course is reported as "db", unlike a missing
  // node.
  const Case cases[] = {
      {"playlist_set_meta", {{"id", r}, {"courseId", course}, {"topicId", t}, {"semester", " SS 27 "}}, ""},
      {"playlist_set_meta", {{"id", s}, {"semester", "x"}}, "not_found"},
      {"playlist_set_meta", {{"id", r}, {"courseId", 9999}}, "db"},
      {"playlist_set_pool", {{"id", s}, {"n", 500}}, ""},
      {"playlist_set_pool", {{"id", s}, {"n", 0}}, ""},
      {"playlist_set_pool", {{"id", s}, {"n", 501}}, "invalid"},
      {"playlist_set_pool", {{"id", s}, {"n", -1}}, "invalid"},
      {"playlist_set_pool", {{"id", r}, {"n", 3}}, "not_found"},
      {"playlist_set_pool", {{"id", b}, {"n", 3}}, "not_found"},
      {"playlist_set_skipped", {{"id", r}, {"skipped", true}}, ""},
      {"playlist_set_skipped", {{"id", s}, {"skipped", true}}, ""},
      {"playlist_set_skipped", {{"id", b}, {"skipped", true}}, ""},
      {"playlist_set_skipped", {{"id", 9999}, {"skipped", true}}, "not_found"},
      {"playlist_set_archived", {{"id", r}, {"archived", true}}, ""},
      {"playlist_set_archived", {{"id", s}, {"archived", true}}, "not_found"},
  };
  for (const auto& c : cases) {
    if (c.code.empty())
      ok(c.command, c.args);
    else
      EXPECT_EQ(code_of(c.command, c.args), c.code) << c.command << " " << c.args.dump();
  }
  EXPECT_EQ(refusal("playlist_set_pool", {{"id", s}, {"n", 501}})["message"], "The pool size is between 0 and 500");
  // Unlike a playlist's name, the semester keeps its blanks.
  EXPECT_EQ(one<std::string>("SELECT semester FROM playlists WHERE id = ?1", r), " SS 27 ");  // stored as sent
  EXPECT_EQ(one<Id>("SELECT course_id FROM playlists WHERE id = ?1", r), course);
  // Both flags are stored as 0 or 1, so a sum of 2 means that both are set.
  EXPECT_EQ(one<int>("SELECT skipped + archived FROM playlists WHERE id = ?1", r), 2);
  EXPECT_EQ(one<int>("SELECT skipped FROM playlists WHERE id = ?1", b), 1);

  // The only main playlist of this test; it is listed although it is archived.
  const json listed = ok("playlist_roots")[0];
  EXPECT_EQ(listed["course_name"], "K");
  EXPECT_EQ(listed["archived"], true);

  // The call overwrites all three values, so a caller who wants to change one has to send the
  // others again.
  ok("playlist_set_meta", {{"id", r}});  // absent values clear
  EXPECT_EQ(
      one<int>("SELECT course_id IS NULL AND topic_id IS NULL AND semester IS NULL FROM playlists WHERE id = ?1", r),
      1);
}

// The rule behind most of this test is that no question block may lie inside another, at whatever
// depth. It is checked in both directions: for a node below a block and for a node with a block
// somewhere below it.
TEST_F(Editing, QuestionBlocksAndTheirNesting) {
  const Id r = root();
  const Id outer = section(r, "outer");
  const Id inner = section(outer, "inner");
  const Id t = topic("T");
  const Id scn = scenario(t, "Fall");

  // A block with text, scenario and translated text.
  ok("playlist_set_complex", {{"id", outer},
                              {"complex", true},
                              {"preambleMd", " Lies zuerst. "},
                              {"scenarioId", scn},
                              {"i18nJson", R"({"en":{"preamble_md":"Read first."}})"}});
  EXPECT_EQ(kind_of(outer), "complex");
  EXPECT_EQ(one<std::string>("SELECT preamble_md FROM playlists WHERE id = ?1", outer), " Lies zuerst. ");
  EXPECT_EQ(i18n_of(outer), R"({"en":{"preamble_md":"Read first."}})");
  const json node = tree(outer)["nodes"][0];
  // The tree carries the scenario's title along with the node, not just its id.
  EXPECT_EQ(node["scenario_title"], "Fall");

  struct Case {
    const char* what;
    json args;
    std::string code;
    std::string message;
  };
  const Id lone = section(r, "lone");
  // Some rows have two faults, and the error shows which check comes first. A missing scenario
  // wins over the invalid translation text "x". A main playlist with a block below gets the
  // nesting error when it is to become a block, but not_found when it is to become a section.
  const Case cases[] = {
      {"inside a block",
       {{"id", inner}, {"complex", true}, {"i18nJson", "{}"}},
       "invalid",
       "Question blocks cannot be nested"},
      {"main playlist with a block below: nesting first",
       {{"id", r}, {"complex", true}, {"i18nJson", "{}"}},
       "invalid",
       "Question blocks cannot be nested"},
      {"main playlist to section", {{"id", r}, {"complex", false}, {"i18nJson", "{}"}}, "not_found", "Entry not found"},
      {"missing scenario before everything",
       {{"id", inner}, {"complex", false}, {"scenarioId", 9999}, {"i18nJson", "x"}},
       "not_found",
       "Entry not found"},
      {"wrong translation field",
       {{"id", lone}, {"complex", true}, {"i18nJson", R"({"en":{"name":"x"}})"}},
       "invalid",
       "i18n.en: unknown field „name“"},
      {"missing node", {{"id", 9999}, {"complex", false}, {"i18nJson", "{}"}}, "not_found", "Entry not found"},
  };
  for (const auto& c : cases) {
    const json e = refusal("playlist_set_complex", c.args);
    EXPECT_EQ(e["code"], c.code) << c.what;
    EXPECT_EQ(e["message"], c.message) << c.what;
  }
  // The refused calls have left the kinds unchanged.
  EXPECT_EQ(kind_of(lone), "section");
  EXPECT_EQ(kind_of(inner), "section");

  // A section with a block anywhere below cannot become a block.
  const Id top = section(r, "top");
  // The block sits two levels below top, so looking at the direct children would not be enough.
  const Id mid = section(top, "mid");
  block(mid, "deep block");
  EXPECT_EQ(code_of("playlist_set_complex", {{"id", top}, {"complex", true}, {"i18nJson", "{}"}}), "invalid");

  // Editing a block keeps it a block; turning it back clears text and scenario unless sent again.
  ok("playlist_set_complex", {{"id", outer}, {"complex", true}, {"preambleMd", "neu"}, {"i18nJson", "{}"}});
  EXPECT_EQ(kind_of(outer), "complex");
  // The translations sent replace the stored ones, so the empty object has removed the English
  // text.
  EXPECT_EQ(i18n_of(outer), "{}");
  ok("playlist_set_complex", {{"id", outer}, {"complex", false}, {"i18nJson", "{}"}});
  EXPECT_EQ(kind_of(outer), "section");
  EXPECT_EQ(one<int>("SELECT preamble_md IS NULL AND scenario_id IS NULL FROM playlists WHERE id = ?1", outer), 1);
  // The same call was refused above while outer was a block; now that outer is a section again,
  // inner may become one.
  ok("playlist_set_complex", {{"id", inner}, {"complex", true}, {"i18nJson", "{}"}});  // now allowed
  EXPECT_EQ(kind_of(inner), "complex");
}

// By default a question is added once per node, and repeats in the list or in the node are passed
// over. With "erneut" set each entry of the list is added, repeats included.
TEST_F(Editing, AddingQuestions) {
  const Id r = root();
  const Id a = question("a"), b = question("b");
  // Reads (question, slot) pairs of a node's own items, without child nodes, so a slot taken by a
  // child shows up as a gap in the numbers.
  const auto slots = [&](Id node) {
    std::vector<std::pair<Id, std::int64_t>> out;
    with([&](SQLite::Database& db) {
      store::sql::for_each_row(
          db, "SELECT question_id, sort_order FROM playlist_items WHERE playlist_id = ?1 ORDER BY sort_order",
          [&](const SQLite::Statement& st) {
            out.emplace_back(st.getColumn(0).getInt64(), st.getColumn(1).getInt64());
          },
          node);
    });
    return out;
  };
  const Id n1 = section(r), n2 = section(r);
  EXPECT_TRUE(ok("playlist_add_questions", {{"playlistId", n1}, {"questionIds", {a, b, a}}}).is_null());
  // From a, b, a the second a is dropped and uses up no slot.
  EXPECT_EQ(slots(n1), (std::vector<std::pair<Id, std::int64_t>>{{a, 0}, {b, 1}}));
  ok("playlist_add_questions", {{"playlistId", n1}, {"questionIds", {a}}});  // already there: nothing
  EXPECT_EQ(slots(n1).size(), 2u);
  ok("playlist_add_questions", {{"playlistId", n2}, {"questionIds", {a, b, a}}, {"erneut", true}});
  EXPECT_EQ(slots(n2), (std::vector<std::pair<Id, std::int64_t>>{{a, 0}, {b, 1}, {a, 2}}));

  // A question held only by a subsection is added; items follow a child node's slot.
  const Id sub = section(n1);
  // Items and child nodes share one numbering: the questions hold 0 and 1, so the subsection gets
  // 2 and the next question 3.
  EXPECT_EQ(one<std::int64_t>("SELECT sort_order FROM playlists WHERE id = ?1", sub), 2);
  const Id c = question("c");
  item(sub, c);
  // The check for repeats looks at the node's own items, so c in the subsection does not count.
  ok("playlist_add_questions", {{"playlistId", n1}, {"questionIds", {c}}});
  EXPECT_EQ(slots(n1).back(), (std::pair<Id, std::int64_t>{c, 3}));

  // An empty list does not hide a missing playlist here, but with "erneut" the same call is
  // accepted and does nothing.
  EXPECT_EQ(code_of("playlist_add_questions", {{"playlistId", 9999}, {"questionIds", json::array()}}), "not_found");
  EXPECT_TRUE(
      ok("playlist_add_questions", {{"playlistId", 9999}, {"questionIds", json::array()}, {"erneut", true}}).is_null());
  // A missing question comes back as "db", not as not_found.
  EXPECT_EQ(code_of("playlist_add_questions", {{"playlistId", n1}, {"questionIds", {9999}}}), "db");
  Q archived;
  archived.archived = true;
  ok("playlist_add_questions", {{"playlistId", n2}, {"questionIds", {question(archived)}}});
  // An archived question may be added: it is the fourth item after a, b, a.
  EXPECT_EQ(slots(n2).size(), 4u);
}

// Adds a small question bank to the fixture: a topic with a scenario, a subtopic and archived
// entries that must not appear in a playlist.
class Including : public Editing {
 protected:
  // (kind, name or question title, slot) of a node's slots in slot order.
  std::vector<std::tuple<std::string, std::string, std::int64_t>> content(Id node) {
    // Unlike the slot reader for questions, this one merges items and child nodes into one list.
    // It sorts by slot and puts an item before a node if both had the same number, which keeps the
    // result stable.
    std::vector<std::tuple<std::string, std::string, std::int64_t>> out;
    with([&](SQLite::Database& db) {
      store::sql::for_each_row(
          db,
          "SELECT 'item', q.title, i.sort_order, 0 FROM playlist_items i JOIN questions q ON q.id = i.question_id "
          "WHERE i.playlist_id = ?1 UNION ALL SELECT kind, name, sort_order, 1 FROM playlists WHERE parent_id = ?1 "
          "ORDER BY 3, 4",
          [&](const SQLite::Statement& st) {
            out.emplace_back(st.getColumn(0).getString(), st.getColumn(1).getString(), st.getColumn(2).getInt64());
          },
          node);
    });
    return out;
  }
  // Expects exactly one child of that name; after a topic has been included twice, look below the
  // returned id and not below the shared parent.
  Id child(Id node, const std::string& name) {
    return one<Id>("SELECT id FROM playlists WHERE parent_id = ?1 AND name = ?2", node, name);
  }
  using Content = std::vector<std::tuple<std::string, std::string, std::int64_t>>;

  // Topic T: A (0), B (1, scenario S), C (2), an archived question; subtopic U, archived subtopic X.
  void SetUp() override {
    // The base class's SetUp has to be called explicitly, as it sets the English locale the
    // messages are compared in.
    Editing::SetUp();
    t = topic("T");
    u = topic("U", t, 0);
    topic("X", t, 1, true);
    s = scenario(t, "S");
    Q q;
    q.topic = t;
    q.title = "A";
    question(q);
    // The same Q is changed and used again, so each field keeps its last value; this is why the
    // scenario has to be taken out again for C.
    q.title = "B", q.sort = 1, q.scenario = s;
    question(q);
    q.title = "C", q.sort = 2, q.scenario = std::nullopt;
    question(q);
    q.title = "old", q.sort = 3, q.archived = true;
    question(q);
  }
  Id t = 0, u = 0, s = 0;
};

TEST_F(Including, TopicWithAndWithoutBundling) {
  const Id r = root();
  // Bundling is on unless it is turned off. B leaves the list for a block named after its
  // scenario, so A and C close up to 0 and 1, the block follows at 2 and the subtopic at 3.
  const Id bundled = ok("playlist_include_topic", {{"target", r}, {"topicId", t}}).get<Id>();
  EXPECT_EQ(content(r), (Content{{"section", "T", 0}}));
  EXPECT_EQ(content(bundled), (Content{{"item", "A", 0}, {"item", "C", 1}, {"complex", "S", 2}, {"section", "U", 3}}));
  const Id blk = child(bundled, "S");
  EXPECT_EQ(content(blk), (Content{{"item", "B", 0}}));
  EXPECT_EQ(one<Id>("SELECT scenario_id FROM playlists WHERE id = ?1", blk), s);
  // The new section remembers the topic it came from, as the block does its scenario.
  EXPECT_EQ(one<Id>("SELECT topic_id FROM playlists WHERE id = ?1", bundled), t);
  EXPECT_EQ(i18n_of(bundled), "{}");

  // Without bundling B stays at its place between A and C, and no block is made.
  const Id plain = ok("playlist_include_topic", {{"target", r}, {"topicId", t}, {"bundleScenarios", false}}).get<Id>();
  EXPECT_EQ(content(plain), (Content{{"item", "A", 0}, {"item", "B", 1}, {"item", "C", 2}, {"section", "U", 3}}));
  // Including the same topic again adds a second section; the first is neither reused nor changed.
  EXPECT_EQ(content(r), (Content{{"section", "T", 0}, {"section", "T", 1}}));
  EXPECT_TRUE(content(child(plain, "U")).empty());

  EXPECT_EQ(code_of("playlist_include_topic", {{"target", 9999}, {"topicId", t}}), "not_found");
  EXPECT_EQ(code_of("playlist_include_topic", {{"target", r}, {"topicId", 9999}}), "not_found");
  // The refused calls have left no half-built section behind.
  EXPECT_EQ(content(r).size(), 2u);
}

// A scenario can have questions in several topics. Included by itself it brings all of them, while
// a topic's bundle holds just that topic's own.
TEST_F(Including, ScenarioAcrossTopics) {
  const Id other = topic("Other");
  Q q;
  q.topic = other, q.title = "D", q.scenario = s;
  question(q);
  const Id r = root();
  const Id blk = ok("playlist_include_scenario", {{"target", r}, {"scenarioId", s}}).get<Id>();
  EXPECT_EQ(kind_of(blk), "complex");
  // D was created after B but comes first, so its sort_order decides and not its id.
  EXPECT_EQ(content(blk), (Content{{"item", "D", 0}, {"item", "B", 1}}));  // the bank's order: sort_order, id
  const Id sec = ok("playlist_include_topic", {{"target", r}, {"topicId", t}}).get<Id>();
  // D uses the same scenario but belongs to another topic, so it is missing here.
  EXPECT_EQ(content(child(sec, "S")), (Content{{"item", "B", 0}}));
  EXPECT_EQ(code_of("playlist_include_scenario", {{"target", r}, {"scenarioId", 9999}}), "not_found");
}

// Including must not get round the nesting rule. A scenario becomes a block itself, and a topic
// with bundled scenarios brings one along, so both are refused inside a block.
TEST_F(Including, NoBlockInsideABlock) {
  const Id r = root();
  const Id b = block(r);
  const json e = refusal("playlist_include_scenario", {{"target", b}, {"scenarioId", s}});
  EXPECT_EQ(e["message"], "Question blocks cannot be nested");
  EXPECT_EQ(code_of("playlist_include_topic", {{"target", b}, {"topicId", t}}), "invalid");
  // The refusal leaves nothing in the block, not even the topic's section without its scenario.
  EXPECT_TRUE(content(b).empty());
  // Without bundling, or for a topic without scenarios, the section may go into the block.
  ok("playlist_include_topic", {{"target", b}, {"topicId", t}, {"bundleScenarios", false}});
  // Bundling is on here, but U has no scenario, so no block would arise and the call is accepted.
  ok("playlist_include_topic", {{"target", b}, {"topicId", u}});
  EXPECT_EQ(content(b), (Content{{"section", "T", 0}, {"section", "U", 1}}));
}

}  // namespace
}  // namespace zv::testing
