// Scenarios through their commands: list order, editing, versions, moving, usage and deletion.
#include <sqlite3.h>

#include <vector>

#include "fixture.hpp"
#include "bank/scenarios.hpp"

namespace zv::bank::testing {
namespace {

using Titles = std::vector<std::string>;

// A title counts only if it is a string with something left once blanks are removed. The table
// pins the edges: a space plus a no-break space is blank, a number or a title-less variant gives
// false, another language alone is not enough, and broken JSON such as a lone brace yields false
// instead of an error.
TEST(HatEn, OnlyANonBlankEnglishTitleCounts) {
  struct Case {
    std::string i18n;
    bool has_en;
  };
  for (const auto& c : std::vector<Case>{{R"({"en":{"title":"Case"}})", true},
                                         {R"({"en":{"title":"  x "}})", true},
                                         {R"({"en":{"title":" \u00a0"}})", false},
                                         {R"({"en":{"title":5}})", false},
                                         {R"({"en":{"body_md":"only body"}})", false},
                                         {R"({"de":{"title":"Fall"}})", false},
                                         {R"({"en":"Case"})", false},
                                         {"{", false},
                                         {"{}", false}})
    EXPECT_EQ(bank::scenarios::hat_en(c.i18n), c.has_en) << c.i18n;
}

class Scenarios : public BankTest {
 protected:
  // Titles in the order the command returns them, so the tests compare the ordering as well as the
  // selection. Archived rows appear only when asked for.
  Titles list(std::int64_t topic_id, bool archived = false) {
    Titles out;
    for (const auto& s : ok("scenario_list", {{"topicId", topic_id}, {"includeArchived", archived}}))
      out.push_back(s["title"]);
    return out;
  }
  json get(std::int64_t id) { return ok("scenario_get", {{"id", id}}); }
  std::int64_t count() { return one<std::int64_t>("SELECT count(*) FROM scenarios"); }
  // Writes the row with plain SQL, so the scenario gets a playlist reference without going through
  // a playlist command. Reading max(id) back gives the new row as long as no higher id is already
  // in the table.
  std::int64_t playlist_node(std::int64_t scenario_id) {
    exec("INSERT INTO playlists (kind, name, scenario_id) VALUES ('section', 'Block', " + std::to_string(scenario_id) +
         ")");
    return one<std::int64_t>("SELECT max(id) FROM playlists");
  }
  json usage(std::int64_t id) { return ok("scenario_usage", {{"id", id}}); }
  // SQLite switches autocommit off while a transaction is open, so a zero here means that a
  // command left one behind.
  bool in_transaction() {
    return db([](SQLite::Database& d) { return sqlite3_get_autocommit(d.getHandle()) == 0; });
  }
};

// The tree is G > P > T > (A, B) with Leaf under A, and U apart. Scenarios are created in mixed
// order, so that grouping by topic and grouping by level give different lists.
TEST_F(Scenarios, ListGoesDownTheSubtreeLevelByLevelThenUpTheAncestors) {
  const auto g = topic("G");
  const auto p = topic("P", g);
  const auto t = topic("T", p);
  const auto a = topic("A", t);
  const auto b = topic("B", t);
  const auto leaf = topic("Leaf", a);
  const auto unrelated = topic("U");
  scenario(g, "g0");
  scenario(p, "p0");
  scenario(b, "b0");
  scenario(a, "a0");
  scenario(a, "a1");
  scenario(b, "b1");
  scenario(t, "t0");
  scenario(leaf, "leaf0");
  scenario(unrelated, "u0");
  const auto hidden = scenario(t, "t1 archived");
  ok("scenario_archive", {{"id", hidden}, {"archived", true}});

  // Level 0 is t0. The level below mixes A and B: b0 and a0 hold place 0 in their topics, a1 and
  // b1 place 1, and within one place the row created first leads. After leaf0 come the ancestors,
  // nearest first: p0, then g0.
  EXPECT_EQ(list(t), (Titles{"t0", "b0", "a0", "a1", "b1", "leaf0", "p0", "g0"}));
  EXPECT_EQ(list(t, true), (Titles{"t0", "t1 archived", "b0", "a0", "a1", "b1", "leaf0", "p0", "g0"}));
  // From the root there are no ancestors to add, so this is the downward part alone, down to leaf0
  // at the deepest level.
  EXPECT_EQ(list(g), (Titles{"g0", "p0", "t0", "b0", "a0", "a1", "b1", "leaf0"}));
  // The way up takes in the ancestors only, not their other branches: b0 and b1 belong to a
  // sibling of A and are absent.
  EXPECT_EQ(list(leaf), (Titles{"leaf0", "a0", "a1", "t0", "p0", "g0"}));
  // An unknown topic gives an empty list, not an error.
  EXPECT_EQ(list(424242), Titles{});
}

TEST_F(Scenarios, CreateChecksTitleVariantsTopicAndPlacesLast) {
  const auto t = topic("T");
  // The title is trimmed at both ends, tab included, while the body keeps its outer spaces, which
  // may matter in Markdown. The first scenario of an empty topic gets place 0.
  const auto first = ok("scenario_create", {{"topicId", t},
                                            {"title", "  Fall\t"},
                                            {"bodyMd", "  Text  "},
                                            {"i18nJson", R"({"en":{"title":"Case","body_md":"Text"}})"}})
                         .get<std::int64_t>();
  json s = get(first);
  EXPECT_EQ(s["title"], "Fall");
  EXPECT_EQ(s["body_md"], "  Text  ");
  EXPECT_EQ(s["sort_order"], 0);
  EXPECT_EQ(s["has_en"], true);
  EXPECT_EQ(s["i18n_json"], R"({"en":{"title":"Case","body_md":"Text"}})");
  EXPECT_EQ(s["archived"], false);
  EXPECT_EQ(s["question_count"], 0);
  EXPECT_EQ(s["playlist_count"], 0);

  // The default json type of nlohmann sorts its keys, which would hide the order of the fields.
  // The raw answer is therefore parsed as ordered_json, which keeps them as sent.
  auto raw = nlohmann::ordered_json::parse(bench_answer("scenario_get", {{"id", first}}));
  std::vector<std::string> keys;
  for (auto it = raw.begin(); it != raw.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "topic_id", "title", "body_md", "archived", "sort_order", "created_at",
                                      "updated_at", "i18n_json", "has_en", "question_count", "playlist_count"}));

  // A topic whose highest place is 4 (archived) gives the next one 5.
  const auto archived = scenario(t, "zweiter");
  exec("UPDATE scenarios SET sort_order = 4, archived = 1 WHERE id = " + std::to_string(archived));
  // The new place is the highest one plus one, with archived rows counted: 4 + 1 = 5. Leaving them
  // out would give 1 here and could hand out a place twice once a row is restored.
  EXPECT_EQ(get(scenario(t, "dritter"))["sort_order"], 5);

  const std::int64_t before = count();
  struct Case {
    json args;
    std::string code;
    std::string message;
  };
  // The first two cases carry several faults at once, so the message shows which check comes
  // first: the title, then the language variants, then the topic. Topic 999 is reported only when
  // the other two are in order.
  for (const auto& c : std::vector<Case>{
           {{{"topicId", 999}, {"title", " "}, {"i18nJson", "["}}, "invalid", "The title must not be empty"},
           {{{"topicId", 999}, {"title", "X"}, {"i18nJson", R"({"en":{"name":"x"}})"}},
            "invalid",
            "i18n.en: unknown field „name“"},
           {{{"topicId", 999}, {"title", "X"}, {"i18nJson", "{}"}}, "not_found", "Entry not found"},
       }) {
    json args = c.args;
    args["bodyMd"] = "";
    const json e = fails("scenario_create", args);
    EXPECT_EQ(e["code"], c.code) << c.args.dump();
    EXPECT_EQ(e["message"], c.message) << c.args.dump();
  }
  // Here i18nJson is missing altogether. That is refused as a malformed call, in contrast to a
  // present but unusable value, which is invalid.
  EXPECT_EQ(code_of("scenario_create", {{"topicId", t}, {"title", "X"}, {"bodyMd", ""}}), "refused");
  EXPECT_EQ(count(), before);
}

// The scenario is archived first to show that its texts can still be edited and that editing
// neither restores it nor moves it to another topic.
TEST_F(Scenarios, UpdateChangesTextsOnly) {
  const auto t = topic("T");
  const auto s = scenario(t, "Alt");
  ok("scenario_archive", {{"id", s}, {"archived", true}});
  ok("scenario_update",
     {{"id", s}, {"title", " Neu "}, {"bodyMd", "Körper"}, {"i18nJson", R"({"en":{"title":"New"}})"}});
  json got = get(s);
  EXPECT_EQ(got["title"], "Neu");
  EXPECT_EQ(got["body_md"], "Körper");
  EXPECT_EQ(got["has_en"], true);
  EXPECT_EQ(got["archived"], true);
  EXPECT_EQ(got["topic_id"], t);

  EXPECT_EQ(code_of("scenario_update", {{"id", s}, {"title", ""}, {"bodyMd", "x"}, {"i18nJson", "{}"}}), "invalid");
  // An empty array is well-formed JSON, but the variants must be an object.
  EXPECT_EQ(code_of("scenario_update", {{"id", s}, {"title", "x"}, {"bodyMd", "x"}, {"i18nJson", "[]"}}), "invalid");
  EXPECT_EQ(code_of("scenario_update", {{"id", 999}, {"title", "x"}, {"bodyMd", "x"}, {"i18nJson", "{}"}}),
            "not_found");
  // The title still has the value from the successful update, so none of the rejected calls wrote
  // anything.
  EXPECT_EQ(get(s)["title"], "Neu");
}

TEST_F(Scenarios, NewVersionArchivesTheOldRowAndMovesReferencesOnRequest) {
  const auto t = topic("T");
  const auto s = scenario(t, "V1");
  // Takes place 1 in the topic, so that the new version, placed last, must get 2 and cannot simply
  // inherit place 0 from the old row.
  scenario(t, "anderer");
  question(t, "q1", {{"scenario_id", s}});
  const auto archived_q = question(t, "q2", {{"scenario_id", s}});
  // The old timestamp is a marker: any later write that stamps the question replaces it, which is
  // checked once the references have moved.
  exec("UPDATE questions SET archived = 1, updated_at = '2000-01-01 00:00:00' WHERE id = " +
       std::to_string(archived_q));
  playlist_node(s);

  const auto v2 = ok("scenario_new_version",
                     {{"id", s}, {"title", "V2"}, {"bodyMd", "neu"}, {"i18nJson", "{}"}, {"moveRefs", false}})
                      .get<std::int64_t>();
  // With moveRefs false the old row is archived but keeps its title, both questions and the
  // playlist node, and the new row starts with no questions. The archived question is included in
  // the count of 2.
  json old = get(s);
  json neu = get(v2);
  EXPECT_EQ(old["archived"], true);
  EXPECT_EQ(old["title"], "V1");
  EXPECT_EQ(old["question_count"], 2);
  EXPECT_EQ(old["playlist_count"], 1);
  EXPECT_EQ(neu["archived"], false);
  EXPECT_EQ(neu["question_count"], 0);
  EXPECT_EQ(neu["sort_order"], 2);
  EXPECT_EQ(neu["topic_id"], t);
  // A version is a row of its own with its own uid, not a renamed copy of the old identity.
  EXPECT_NE(one<std::string>("SELECT uid FROM scenarios WHERE id = ?1", s),
            one<std::string>("SELECT uid FROM scenarios WHERE id = ?1", v2));

  // Made from the same row again, which is archived by now, so an archived scenario can still be
  // the source of a version.
  const auto v3 =
      ok("scenario_new_version", {{"id", s}, {"title", "V3"}, {"bodyMd", ""}, {"i18nJson", "{}"}, {"moveRefs", true}})
          .get<std::int64_t>();
  EXPECT_EQ(usage(s), json::parse(R"({"questions":0,"playlists":0})"));
  EXPECT_EQ(usage(v3), json::parse(R"({"questions":2,"playlists":1})"));
  // The archived question moved too and was stamped as changed.
  EXPECT_NE(one<std::string>("SELECT updated_at FROM questions WHERE id = ?1", archived_q), "2000-01-01 00:00:00");
  // Deleting works only because the references have moved away. With the two questions or the node
  // still attached it would be refused.
  EXPECT_TRUE(ok("scenario_delete", {{"id", s}}).is_null());
  EXPECT_FALSE(in_transaction());
}

TEST_F(Scenarios, AFailedNewVersionChangesNothing) {
  const auto t = topic("T");
  const auto s = scenario(t, "V1");
  const auto q = question(t, "q", {{"scenario_id", s}});
  const auto node = playlist_node(s);
  const std::int64_t before = count();

  // These three calls fail on their input: an unknown id, a blank title and broken variants JSON.
  EXPECT_EQ(code_of("scenario_new_version",
                    {{"id", 999}, {"title", "X"}, {"bodyMd", ""}, {"i18nJson", "{}"}, {"moveRefs", true}}),
            "not_found");
  EXPECT_EQ(code_of("scenario_new_version",
                    {{"id", s}, {"title", " "}, {"bodyMd", ""}, {"i18nJson", "{}"}, {"moveRefs", true}}),
            "invalid");
  EXPECT_EQ(code_of("scenario_new_version",
                    {{"id", s}, {"title", "X"}, {"bodyMd", ""}, {"i18nJson", "{"}, {"moveRefs", true}}),
            "invalid");

  // A failure in the last step, after the new row exists and the questions have moved.
  exec(
      "CREATE TRIGGER playlists_refuse BEFORE UPDATE OF scenario_id ON playlists BEGIN SELECT RAISE(ABORT, 'kaputt'); "
      "END");
  // The trigger aborts the update of the playlist rows. The earlier writes of the same command
  // must then be rolled back together, which the checks below go through one by one.
  const json e = fails("scenario_new_version",
                       {{"id", s}, {"title", "V2"}, {"bodyMd", ""}, {"i18nJson", "{}"}, {"moveRefs", true}});
  EXPECT_EQ(e["code"], "db");
  EXPECT_FALSE(in_transaction());
  EXPECT_EQ(count(), before);
  EXPECT_EQ(get(s)["archived"], false);
  // The question points to the old scenario again although it had already been moved when the
  // abort came.
  EXPECT_EQ(one<std::int64_t>("SELECT scenario_id FROM questions WHERE id = ?1", q), s);
  EXPECT_EQ(one<std::int64_t>("SELECT scenario_id FROM playlists WHERE id = ?1", node), s);

  // The connection is usable afterwards, and the next version succeeds.
  exec("DROP TRIGGER playlists_refuse");
  ok("scenario_new_version", {{"id", s}, {"title", "V2"}, {"bodyMd", ""}, {"i18nJson", "{}"}, {"moveRefs", true}});
  // One row more than at the start: the failed attempts left none behind.
  EXPECT_EQ(count(), before + 1);
}

// S and O start at places 0 and 1 in T, and U already holds places 0 and 1.
TEST_F(Scenarios, MovePlacesLastAndKeepsTheQuestionsTopics) {
  const auto t = topic("T");
  const auto u = topic("U");
  const auto s = scenario(t, "S");
  const auto other = scenario(t, "O");
  scenario(u, "u0");
  scenario(u, "u1");
  const auto q = question(t, "q", {{"scenario_id", s}});

  // Moving a scenario to the topic it is already in sends it to the end: the highest place is 1,
  // so S gets 2 and O now comes first.
  ok("scenario_move", {{"id", s}, {"topicId", t}});
  EXPECT_EQ(get(s)["sort_order"], 2);
  EXPECT_EQ(list(t), (Titles{"O", "S"}));
  ok("scenario_move", {{"id", s}, {"topicId", u}});
  EXPECT_EQ(get(s)["topic_id"], u);
  EXPECT_EQ(get(s)["sort_order"], 2);
  // O keeps place 1 although S has left, so the remaining rows are not renumbered.
  EXPECT_EQ(get(other)["sort_order"], 1);
  // The question refers to the scenario but keeps its own topic. Moving the scenario does not pull
  // it along.
  EXPECT_EQ(one<std::int64_t>("SELECT topic_id FROM questions WHERE id = ?1", q), t);

  EXPECT_EQ(code_of("scenario_move", {{"id", s}, {"topicId", 999}}), "not_found");
  EXPECT_EQ(code_of("scenario_move", {{"id", 999}, {"topicId", t}}), "not_found");
  EXPECT_EQ(get(s)["topic_id"], u);
}

TEST_F(Scenarios, DeleteOnlyWhatNothingUsesArchiveOtherwise) {
  const auto t = topic("T");
  const auto by_archived_question = scenario(t, "A");
  const auto by_playlist = scenario(t, "B");
  const auto unused = scenario(t, "C");
  const auto q = question(t, "q", {{"scenario_id", by_archived_question}});
  exec("UPDATE questions SET archived = 1 WHERE id = " + std::to_string(q));
  playlist_node(by_playlist);

  // Either kind of reference blocks the deletion, and a question counts even when it is archived.
  for (auto id : {by_archived_question, by_playlist}) {
    const json e = fails("scenario_delete", {{"id", id}});
    EXPECT_EQ(e["code"], "invalid");
    EXPECT_EQ(e["message"], "The scenario is used by questions or playlists and can only be archived");
  }
  EXPECT_EQ(usage(by_archived_question), json::parse(R"({"questions":1,"playlists":0})"));
  // Usage of an unknown id is a pair of zeros, not not_found. The comparison is on the raw text,
  // so it also fixes the order of the two keys.
  EXPECT_EQ(bench_answer("scenario_usage", {{"id", 999}}), R"({"questions":0,"playlists":0})");
  ok("scenario_delete", {{"id", unused}});
  EXPECT_EQ(code_of("scenario_get", {{"id", unused}}), "not_found");
  EXPECT_EQ(code_of("scenario_delete", {{"id", unused}}), "not_found");

  ok("scenario_archive", {{"id", by_playlist}, {"archived", true}});
  EXPECT_EQ(get(by_playlist)["archived"], true);
  EXPECT_EQ(usage(by_playlist)["playlists"], 1);  // references stay on an archived scenario
  // Archiving works in both directions through the same flag, and neither direction needs the
  // scenario to be unused.
  ok("scenario_archive", {{"id", by_playlist}, {"archived", false}});
  EXPECT_EQ(get(by_playlist)["archived"], false);
  EXPECT_EQ(code_of("scenario_archive", {{"id", 999}, {"archived", true}}), "not_found");
}

}  // namespace
}  // namespace zv::bank::testing
