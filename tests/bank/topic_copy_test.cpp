// Duplicating, the usage and the deep deletion of topic subtrees.
#include "usage_fixture.hpp"

namespace zv::bank::usage_testing {
namespace {

class TopicCopy : public BankUsageTest {
 protected:
  // Names of the topics under one parent, in their order. The comparison uses IS because the top
  // level has a NULL parent, which an equals sign would not match.
  std::vector<std::string> level(std::optional<std::int64_t> parent) {
    std::vector<std::string> out;
    db([&](SQLite::Database& d) {
      store::sql::for_each_row(
          d, "SELECT name FROM topics WHERE parent_id IS ?1 ORDER BY sort_order",
          [&](const SQLite::Statement& r) { out.push_back(r.getColumn(0).getString()); }, parent);
    });
    return out;
  }
};

TEST_F(TopicCopy, GeneratedNameGoesFirstWithCopySuffixInEveryLanguage) {
  const auto other = topic("Geometrie");
  const auto t = topic("Algebra");  // first now, Geometrie second
  (void)other;
  // Gives the topic a German, an Austrian and an English name, and a French variant without a
  // name, to see how each is treated.
  exec(
      R"(UPDATE topics SET i18n_json = '{"de":{"name":"Algebra"},"de-AT":{"name":"Algebra"},"en":{"name":"Algebra"},"fr":{"x":1}}' WHERE name = 'Algebra')");
  common::i18n::set_locale("de");
  const auto copy = ok("topic_duplicate", {{"id", t}}).get<std::int64_t>();
  // The copy goes in front of all the topics on its level, the original included. Its suffix
  // follows the current locale.
  EXPECT_EQ(level(std::nullopt), (std::vector<std::string>{"Algebra (Kopie)", "Algebra", "Geometrie"}));
  // In the variants the suffix follows the language key, not the locale: de gets the German one,
  // de-AT and en the English one, and fr has no name to extend. The raw string needs the extra x
  // because the text itself contains a closing parenthesis followed by a quote.
  EXPECT_EQ(
      one<std::string>("SELECT i18n_json FROM topics WHERE id = ?1", copy),
      R"x({"de":{"name":"Algebra (Kopie)"},"de-AT":{"name":"Algebra (copy)"},"en":{"name":"Algebra (copy)"},"fr":{"x":1}})x");
  common::i18n::set_locale("en");
  // A new name of blanks only counts as none, so the name is generated again, now with the English
  // suffix.
  const auto copy2 = ok("topic_duplicate", {{"id", t}, {"newName", " \t "}}).get<std::int64_t>();
  EXPECT_EQ(one<std::string>("SELECT name FROM topics WHERE id = ?1", copy2), "Algebra (copy)");
  EXPECT_EQ(level(std::nullopt).front(), "Algebra (copy)");

  // A usable new name: trimmed, variants untouched.
  const auto named = ok("topic_duplicate", {{"id", t}, {"newName", "  Zahlen "}}).get<std::int64_t>();
  EXPECT_EQ(one<std::string>("SELECT name FROM topics WHERE id = ?1", named), "Zahlen");
  EXPECT_EQ(one<std::string>("SELECT i18n_json FROM topics WHERE id = ?1", named),
            one<std::string>("SELECT i18n_json FROM topics WHERE id = ?1", t));

  // Variants that are not an object stay as they are.
  exec("UPDATE topics SET i18n_json = '[1, 2]' WHERE id = " + std::to_string(t));
  const auto odd = ok("topic_duplicate", {{"id", t}}).get<std::int64_t>();
  // The space after the comma survives, so the text is carried over as it is and not parsed and
  // written again.
  EXPECT_EQ(one<std::string>("SELECT i18n_json FROM topics WHERE id = ?1", odd), "[1, 2]");
  EXPECT_EQ(code_of("topic_duplicate", {{"id", 999}}), "not_found");
}

TEST_F(TopicCopy, CopiesTheSubtreeWithQuestionsKeepingOrderFlagsAndScenarios) {
  const auto t = topic("Physik");
  const auto second = topic("Optik", t);
  const auto first = topic("Mechanik", t);  // first among the children
  // Places with gaps, 3 and 7, to show that the copies keep the order but are numbered afresh from
  // 0.
  exec("UPDATE topics SET sort_order = 3 WHERE id = " + std::to_string(first));
  exec("UPDATE topics SET sort_order = 7, archived = 1, note = 'Notiz' WHERE id = " + std::to_string(second));
  const auto sc = scenario(t, "Fall");
  const auto q = question(first, "Kraft");
  ok("questions_set_scenario", {{"ids", {q}}, {"scenarioId", sc}});
  ok("question_archive", {{"id", q}, {"archived", true}});
  question(second, "Licht");

  const auto copy = ok("topic_duplicate", {{"id", t}}).get<std::int64_t>();
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::string>> children;
  db([&](SQLite::Database& d) {
    store::sql::for_each_row(
        d, "SELECT name, sort_order, archived, note FROM topics WHERE parent_id = ?1 ORDER BY sort_order",
        [&](const SQLite::Statement& r) {
          children.emplace_back(r.getColumn(0).getString(), r.getColumn(1).getInt64(), r.getColumn(2).getInt64(),
                                r.getColumn(3).getString());
        },
        copy);
  });
  // Mechanik goes from place 3 to 0 and Optik from 7 to 1. The archived flag and the note of Optik
  // come along.
  EXPECT_EQ(children, (std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::string>>{
                          {"Mechanik", 0, 0, ""}, {"Optik", 1, 1, "Notiz"}}));
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM questions WHERE title = 'Kraft' AND archived = 1"), 2);
  // Original and copy share the one scenario: the questions double, the scenarios do not. Each
  // copied question gets a uid of its own, so two questions make four.
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM questions WHERE scenario_id = ?1", sc), 2);
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM scenarios"), 1);
  EXPECT_EQ(one<std::int64_t>("SELECT count(DISTINCT uid) FROM questions"), 4);
  // The copies are found by the search.
  EXPECT_EQ(ok("question_search", {{"filter", {{"query", "Licht"}}}}).size(), 2u);
}

TEST_F(TopicCopy, UsageCountsReferencesOfTheWholeSubtree) {
  const auto t = topic("Physik");
  // The topic itself is not counted as a subtopic. Comparing the raw text also fixes the field
  // order and the empty lists.
  EXPECT_EQ(raw("topic_usage", {{"id", t}}),
            R"({"subtopics":0,"questions":0,"scenarios":0,"playlist_refs":0,"session_refs":0,"external_refs":0,)"
            R"("playlist_names":[],"session_list":[]})");
  const auto sub = topic("Mechanik", t);
  topic("Tief", sub);
  const auto sc = scenario(sub, "Fall");
  const auto q = question(sub, "Kraft");
  item(playlist("Zweite"), q);
  const auto first = playlist("Erste");
  item(first, q);
  const auto section = playlist("Teil", first, "section");
  // Ties the section to the subtopic itself, a third playlist reference beside the two items that
  // hold the question.
  exec("UPDATE playlists SET topic_id = " + std::to_string(sub) + " WHERE id = " + std::to_string(section));
  const auto s = session("2025-05-05 10:00:00");
  // Asked twice in the same session: this makes two references but a single entry in the session
  // list.
  asked(s, q, 1);
  asked(s, q, 2);
  // A question outside the subtree that uses a scenario inside it is what external_refs counts.
  const auto outside = question(topic("Chemie"), "Außen");
  ok("questions_set_scenario", {{"ids", {outside}}, {"scenarioId", sc}});

  const json u = ok("topic_usage", {{"id", t}});
  EXPECT_EQ(u["subtopics"], 2);
  EXPECT_EQ(u["questions"], 1);
  EXPECT_EQ(u["scenarios"], 1);
  EXPECT_EQ(u["playlist_refs"], 3);
  EXPECT_EQ(u["session_refs"], 2);
  EXPECT_EQ(u["external_refs"], 1);
  // Zweite was created first, so the names do not follow creation order. The section Teil is not
  // listed by name, although it counts as a reference.
  EXPECT_EQ(u["playlist_names"], json::array({"Erste", "Zweite"}));
  ASSERT_EQ(u["session_list"].size(), 1u);
  EXPECT_EQ(u["session_list"][0]["id"], s);
  EXPECT_EQ(code_of("topic_usage", {{"id", 999}}), "not_found");
}

TEST_F(TopicCopy, DeepDeletionIsRefusedOnAnyOutsideReference) {
  struct Case {
    const char* what;
    // Adds the one reference under test to a fresh topic whose subtopic holds the question. Each
    // case uses only the ids it needs.
    std::function<void(std::int64_t topic, std::int64_t question, std::int64_t scenario)> setup;
  };
  const std::vector<Case> cases{
      {"archived question in a playlist",
       [&](auto, auto q, auto) {
         item(playlist("P"), q);
         ok("question_archive", {{"id", q}, {"archived", true}});
       }},
      {"asked in a session", [&](auto, auto q, auto) { asked(session("2025-01-01 00:00:00"), q); }},
      {"scenario used outside",
       [&](auto, auto, auto sc) {
         ok("questions_set_scenario", {{"ids", {question(std::nullopt, "Außen")}}, {"scenarioId", sc}});
       }},
      {"playlist node on the topic",
       [&](auto t, auto, auto) { exec("UPDATE playlists SET topic_id = " + std::to_string(t)); }},
  };
  for (const auto& c : cases) {
    // Clears the references of the previous case, rows that point to others before the rows they
    // point to. The topics of earlier cases stay, so the checks below go by id and by the trash
    // count taken just before.
    exec("DELETE FROM session_questions; DELETE FROM sessions; DELETE FROM playlist_items; DELETE FROM playlists;");
    const auto t = topic("Weg");
    const auto q = question(topic("Unter", t), "Frage");
    const auto sc = scenario(t, "Fall");
    // The setup of this case only updates existing playlists, so one has to exist first. As the
    // table was just cleared, its UPDATE without a condition reaches this row alone.
    if (std::string(c.what) == "playlist node on the topic") playlist("Knoten");
    c.setup(t, q, sc);
    const auto trash = trash_count();
    const json e = fails("topic_delete_deep", {{"id", t}});
    EXPECT_EQ(e["message"], "The topic is still in use (playlists or results) — archive it instead") << c.what;
    // A refused deletion must leave the topic in place and put nothing into the trash.
    EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM topics WHERE id = ?1", t), 1) << c.what;
    EXPECT_EQ(trash_count(), trash) << c.what;
  }
  EXPECT_EQ(code_of("topic_delete_deep", {{"id", 999}}), "not_found");
}

TEST_F(TopicCopy, DeepDeletionRemovesTheSubtreeIntoOneTrashEntryAndRestores) {
  const auto keep = topic("Bleibt");
  const auto t = topic("Weg");
  const auto sub = topic("Unter", t);
  const auto sc = scenario(sub, "Fall");
  const auto q = question(sub, "Frage");
  // Question and scenario refer to each other within the subtree, so this link does not block the
  // deletion.
  ok("questions_set_scenario", {{"ids", {q}}, {"scenarioId", sc}});
  question(t, "Archiviert");
  exec("UPDATE questions SET archived = 1 WHERE title = 'Archiviert'");
  // Marks the subtopic as belonging to a sample set. The row has to go with the topic and come
  // back with it.
  exec("INSERT INTO sample_sets (entity, entity_id, set_name) VALUES ('topic', " + std::to_string(sub) + ", 'demo')");

  // The answer carries the counts of what was removed: one subtopic, one scenario and two
  // questions, the archived one included.
  const json u = ok("topic_delete_deep", {{"id", t}});
  EXPECT_EQ(u["subtopics"], 1);
  EXPECT_EQ(u["questions"], 2);
  EXPECT_EQ(u["scenarios"], 1);
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM topics"), 1);
  EXPECT_EQ(one<std::int64_t>("SELECT id FROM topics"), keep);
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM questions"), 0);
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM scenarios"), 0);
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM sample_sets"), 0);
  // The whole subtree is a single trash entry under the name of its top topic, so one restore
  // brings everything back.
  ASSERT_EQ(trash_count(), 1);
  EXPECT_EQ(one<std::string>("SELECT art || '/' || titel FROM papierkorb"), "topic/Weg");

  ok("papierkorb_restore", {{"id", one<std::int64_t>("SELECT id FROM papierkorb")}});
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM topics"), 3);
  // The rows return with their old ids, otherwise the question could not point to the same
  // scenario id as before.
  EXPECT_EQ(one<std::int64_t>("SELECT scenario_id FROM questions WHERE title = 'Frage'"), sc);
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM sample_sets"), 1);
}

TEST_F(TopicCopy, LoopingParentLinksEndWithInvalidInsteadOfRunningOn) {
  const auto a = topic("A");
  const auto b = topic("B", a);
  question(b, "Frage");
  // Closes the loop with plain SQL: A lies under B and B under A. A walk down the subtree would
  // never run out of children.
  exec("UPDATE topics SET parent_id = " + std::to_string(b) + " WHERE id = " + std::to_string(a));
  for (const char* command : {"topic_usage", "topic_delete_deep", "topic_duplicate"})
    EXPECT_EQ(code_of(command, {{"id", a}}), "invalid") << command;
  // Still two topics and an empty trash: the commands stopped before they copied or removed
  // anything.
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM topics"), 2);
  EXPECT_EQ(trash_count(), 0);
}

}  // namespace
}  // namespace zv::bank::usage_testing
