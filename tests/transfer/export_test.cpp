/*
 * Fills an in-memory store with small topic trees and checks the Bundle that export_topic,
 * export_all_topics and export_questions build from them. The fixture's helpers create the rows,
 * the export runs inside with(), and the test then looks at the source path, the nested topics and
 * the keys that tie questions to scenarios. Refusals are checked by the message or the code of the
 * AppError. The last test drives KeyMap directly, without a store.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "transfer/export.hpp"

namespace zv::transfer {
namespace {

// Runs the export inside with(), so a test handles only ids and the returned Bundle. An AppError
// thrown by export_topic reaches the test unchanged.
class TopicExport : public testing::StoreFixture {
 protected:
  Bundle export_topic_of(std::int64_t id) {
    return with([&](SQLite::Database& db) { return export_topic(db, id); });
  }
};

TEST_F(TopicExport, ThirdLevelTopicCarriesItsPathAndOnlyItsSubtree) {
  const auto root = topic(std::nullopt, "Physik");
  const auto mid = topic(root, "Mechanik");
  const auto leaf = topic(mid, "Hebel");
  // A branch beside the exported one. It would turn up in the bundle if the walk began at the root
  // instead of at the leaf.
  topic(root, "Optik");
  const auto b = export_topic_of(leaf);
  EXPECT_EQ(b.source_path, (std::vector<std::string>{"Physik", "Mechanik", "Hebel"}));
  ASSERT_EQ(b.topics.size(), 1u);
  EXPECT_EQ(b.topics[0].name, "Hebel");
  EXPECT_TRUE(b.topics[0].children.empty());
  // topic() passes no uid, so one must have been filled in by the time the topic is exported.
  EXPECT_TRUE(b.topics[0].uid);
  EXPECT_TRUE(b.scenarios.empty());
  EXPECT_TRUE(b.questions.empty());
}

TEST_F(TopicExport, ScenarioKeysFollowTheWalk) {
  const auto outside = topic(std::nullopt, "Draußen");
  // O1 is created before O2 but met after it, so key order and id order differ in this test.
  const auto o1 = scenario(outside, "O1");
  const auto o2 = scenario(outside, "O2");
  const auto r = topic(std::nullopt, "R");
  // topic_last keeps A ahead of B. With topic() B would land first, and the keys would be handed
  // out in another order.
  const auto a = topic_last(r, "A");
  const auto b_topic = topic_last(r, "B");
  scenario(r, "SR");
  const auto sb = scenario(b_topic, "SB");
  question(a, "qa1", o2);
  question(a, "qa2", sb);
  question(a, "qa3", o1);
  question(a, "qa4", o2);
  const auto b = export_topic_of(r);
  const TopicX& root = b.topics[0];
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(root.children[0].name, "A");
  const auto& qs = root.children[0].questions;
  ASSERT_EQ(qs.size(), 4u);
  // A scenario gets its key when the walk first meets it. SR of the root takes s1, then A's
  // questions meet O2 (s2), SB (s3) and O1 (s4). qa4 meets O2 again and reuses s2.
  EXPECT_EQ(qs[0].scenario, "s2");
  EXPECT_EQ(qs[1].scenario, "s3");
  EXPECT_EQ(qs[2].scenario, "s4");
  EXPECT_EQ(qs[3].scenario, "s2");
  // SB lies inside the exported tree, so it is listed under its own topic B, with the key that a
  // question in A already gave it, and not again at the root.
  ASSERT_EQ(root.children[1].scenarios.size(), 1u);
  EXPECT_EQ(root.children[1].scenarios[0].key, "s3");
  // Own scenario first, then the outside ones in key order (O2 was met before O1).
  ASSERT_EQ(root.scenarios.size(), 3u);
  EXPECT_EQ(root.scenarios[0].title, "SR");
  EXPECT_EQ(root.scenarios[0].key, "s1");
  EXPECT_EQ(root.scenarios[1].title, "O2");
  EXPECT_EQ(root.scenarios[1].key, "s2");
  EXPECT_EQ(root.scenarios[2].title, "O1");
  EXPECT_EQ(root.scenarios[2].key, "s4");
}

TEST_F(TopicExport, FirstScenarioMetThroughAQuestionIsS1) {
  const auto r = topic(std::nullopt, "R");
  const auto a = topic_last(r, "A");
  const auto b_topic = topic_last(r, "B");
  const auto sb = scenario(b_topic, "SB");
  // R has no scenario of its own here, so this question is the first to ask for a key. SB becomes
  // s1 before the walk reaches B.
  question(a, "q", sb);
  const auto b = export_topic_of(r);
  EXPECT_EQ(b.topics[0].children[0].questions[0].scenario, "s1");
  EXPECT_EQ(b.topics[0].children[1].scenarios[0].key, "s1");
  EXPECT_TRUE(b.topics[0].scenarios.empty());
}

TEST_F(TopicExport, ColumnsAndFlags) {
  const auto t = topic(std::nullopt, "T");
  const auto q = question(t, "Q");
  exec("UPDATE topics SET archived = 1, note = 'n', i18n_json = '{}'");
  // Any archived value other than 0 has to read as true, hence the 7. The spaces around the note
  // survive the export.
  exec("UPDATE questions SET archived = 7, difficulty = 2, tags = 'a b', time_budget_s = 30, note = ' m '");
  const auto b = export_topic_of(t);
  EXPECT_TRUE(b.topics[0].archived);
  EXPECT_EQ(b.topics[0].note, "n");
  // An empty translation object in the column is exported as null, not as an empty object.
  EXPECT_TRUE(b.topics[0].i18n.is_null());
  const QuestionX& x = b.topics[0].questions[0];
  EXPECT_TRUE(x.archived);
  EXPECT_EQ(x.difficulty, 2);
  EXPECT_EQ(x.time_budget_s, 30);
  EXPECT_EQ(x.note, " m ");
  EXPECT_EQ(x.options_json, nlohmann::json::object());
  EXPECT_FALSE(x.key);

  // Broken JSON must fail the export. The message names the question's id and the position in the
  // text, so the row can be found.
  exec("UPDATE questions SET options_json = '{' WHERE id = " + std::to_string(q));
  const auto message = testing::error_of([&] { export_topic_of(t); });
  EXPECT_TRUE(message.starts_with("Antwortoptionen der Frage sind kein gültiges JSON (id " + std::to_string(q) + "): "))
      << message;
  EXPECT_NE(message.find("line 1 column"), std::string::npos);
  exec("UPDATE questions SET options_json = ''");
  EXPECT_FALSE(testing::error_of([&] { export_topic_of(t); }).empty());
  // The options are made valid again, so the next failure can only come from the note.
  exec("UPDATE questions SET options_json = '{}'");
  exec("UPDATE topics SET note = x'41'");  // a blob where text belongs
  try {
    export_topic_of(t);
    ADD_FAILURE();
  } catch (const AppError& e) {
    // A value of the wrong storage type surfaces as an AppError with code db. Any other exception
    // type would escape the catch and fail the test.
    EXPECT_EQ(e.code(), "db");
  }
}

TEST_F(TopicExport, MissingRowsAndCyclesFail) {
  const auto a = topic(std::nullopt, "A");
  const auto b = topic(a, "B");
  try {
    // Only two topics exist, so no row has this id.
    export_topic_of(999);
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "not_found");
  }
  // A damaged database: a parent cycle.
  exec("PRAGMA foreign_keys = OFF");
  // A becomes a child of its own child B. Following the parents from either one would never reach
  // a root, so both starting points must fail.
  exec("UPDATE topics SET parent_id = " + std::to_string(b) + " WHERE id = " + std::to_string(a));
  for (const auto id : {a, b}) {
    try {
      export_topic_of(id);
      ADD_FAILURE();
    } catch (const AppError& e) {
      EXPECT_EQ(e.code(), "db");
    }
  }
}

TEST_F(TopicExport, DeepTreeIsRefusedInsteadOfWrittenUnreadable) {
  std::optional<std::int64_t> parent;
  std::int64_t first = 0;
  // Builds a chain T0 to T63, which is 64 levels. Afterwards first holds the top and parent the
  // deepest topic.
  for (int i = 0; i < 64; ++i) {
    parent = topic(parent, "T" + std::to_string(i));
    if (i == 0) first = *parent;
  }
  EXPECT_EQ(testing::error_of([&] { export_topic_of(first); }), "Der Baum ist zu tief für eine Exportdatei");
  // Without T63 the chain has 63 levels and passes, so the limit lies exactly between 63 and 64.
  exec("DELETE FROM topics WHERE id = " + std::to_string(*parent));
  EXPECT_NO_THROW(export_topic_of(first));
}

TEST_F(TopicExport, AllTopicsAndChosenQuestions) {
  common::i18n::set_locale("en");
  EXPECT_EQ(testing::error_of([&] { with([](SQLite::Database& db) { export_all_topics(db); }); }),
            "There are no topics");
  EXPECT_EQ(testing::error_of([&] { with([](SQLite::Database& db) { export_questions(db, {}); }); }),
            "No questions selected");
  common::i18n::set_locale("de");
  const auto second = topic(std::nullopt, "Zweite");
  // Created later but exported first, because topic() puts a new topic in front of its siblings.
  const auto first = topic(std::nullopt, "Erste");
  const auto s2 = scenario(second, "S2");
  const auto s1 = scenario(first, "S1");
  const auto q2 = question(second, "Q2", s2);
  const auto q1 = question(first, "Q1", s1);
  const auto loose = question(std::nullopt, "Lose");

  const auto all = with([](SQLite::Database& db) { return export_all_topics(db); });
  ASSERT_EQ(all.topics.size(), 2u);
  EXPECT_EQ(all.topics[0].name, "Erste");
  EXPECT_TRUE(all.source_path.empty());
  EXPECT_EQ(all.topics[0].questions[0].scenario, all.topics[0].scenarios[0].key);

  // The order asked for is kept and a repeated id is exported again, so q2, q1, q2 gives three
  // questions.
  const auto chosen = with([&](SQLite::Database& db) { return export_questions(db, {q2, q1, q2}); });
  ASSERT_EQ(chosen.questions.size(), 3u);
  EXPECT_EQ(chosen.questions[0].title, "Q2");
  EXPECT_EQ(chosen.questions[2].title, "Q2");
  // The path follows the first question. q1 lies under Erste, yet the path is Zweite. Below, a
  // first question without a topic leaves the path empty.
  EXPECT_EQ(chosen.source_path, std::vector<std::string>{"Zweite"});
  ASSERT_EQ(chosen.scenarios.size(), 2u);
  EXPECT_EQ(chosen.scenarios[0].title, "S2");
  EXPECT_EQ(chosen.scenarios[0].key, "s1");
  EXPECT_EQ(chosen.scenarios[1].key, "s2");
  EXPECT_TRUE(chosen.topics.empty());

  const auto without = with([&](SQLite::Database& db) { return export_questions(db, {loose, q1}); });
  EXPECT_TRUE(without.source_path.empty());
  try {
    // One unknown id fails the whole export, even though q1 exists.
    with([&](SQLite::Database& db) { return export_questions(db, {q1, 999}); });
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "not_found");
  }
  // Questions outside every topic never travel with a topic export.
  for (const auto& t : all.topics)
    for (const auto& q : t.questions) EXPECT_NE(q.title, "Lose");
}

TEST(KeyMapOrder, NumbersThenTheRest) {
  KeyMap keys;
  EXPECT_EQ(keys.key_for(10), "s1");
  EXPECT_EQ(keys.key_for(5), "s2");
  EXPECT_EQ(keys.key_for(10), "s1");
  // The order follows the key numbers, not the ids: 10 got s1 and comes before 5 with s2. Asking
  // for 10 again added no entry.
  const auto order = keys.in_key_order();
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0].first, 10);
  EXPECT_EQ(order[1].first, 5);
}

}  // namespace
}  // namespace zv::transfer
