// Adding content to a playlist node: single questions, a scenario's question block, and a topic's
// questions, with or without its subtopics as sections.
#include <SQLiteCpp/Statement.h>

#include <string>
#include <vector>

#include "playlists/playlists.hpp"
#include "store/sql.hpp"

namespace zv::playlists {

// Adds the question even if the node already has it, unlike playlist_add_questions.
Id playlist_append_question(SQLite::Database& db, Id node, Id question) {
  ensure_exists(db, node);
  const auto slot = next_slot(db, node);
  store::sql::execute(db, "INSERT INTO playlist_items (playlist_id, question_id, sort_order) VALUES (?1, ?2, ?3)", node,
                      question, slot);
  return db.getLastInsertRowid();
}

void playlist_add_questions(SQLite::Database& db, Id node, const std::vector<Id>& questions) {
  ensure_exists(db, node);
  for (const Id question : questions) {
    // Asked anew for each question, because a skipped duplicate must not use up a slot. With 3
    // free and questions 7, 7, 9, question 7 goes to 3, its repetition is skipped and 9 goes to 4.
    const auto slot = next_slot(db, node);
    store::sql::execute(db,
                        "INSERT INTO playlist_items (playlist_id, question_id, sort_order) SELECT ?1, ?2, ?3 "
                        "WHERE NOT EXISTS (SELECT 1 FROM playlist_items WHERE playlist_id = ?1 AND question_id = ?2)",
                        node, question, slot);
  }
}

// Creates a block at the end of the parent and fills it with the scenario's unarchived questions.
// The topic only filters the questions, and without one all of them are taken; the block's own
// topic_id comes from the scenario.
Id scenario_complex_node(SQLite::Database& db, Id parent, Id scenario, std::optional<Id> topic) {
  auto st = store::sql::prepare(db, "SELECT title, topic_id FROM scenarios WHERE id = ?1", scenario);
  if (!st.executeStep()) throw AppError::not_found();
  const std::string title = st.getColumn(0).getString();
  const auto scenario_topic = store::sql::get<std::optional<Id>>(st.getColumn(1));
  const auto slot = next_slot(db, parent);
  store::sql::execute(
      db,
      "INSERT INTO playlists (parent_id, kind, name, topic_id, scenario_id, sort_order, created_at, updated_at) "
      "VALUES (?1, 'complex', ?2, ?3, ?4, ?5, datetime('now'), datetime('now'))",
      parent, title, scenario_topic, scenario, slot);
  const Id block = db.getLastInsertRowid();
  // ROW_NUMBER starts at 1, hence the - 1. Sort values 10, 20, 20 become 0, 1, 2, with the id
  // deciding between equals.
  store::sql::execute(db,
                      "INSERT INTO playlist_items (playlist_id, question_id, sort_order) "
                      "SELECT ?1, q.id, ROW_NUMBER() OVER (ORDER BY q.sort_order, q.id) - 1 FROM questions q "
                      "WHERE q.scenario_id = ?2 AND q.archived = 0 AND (?3 IS NULL OR q.topic_id = ?3)",
                      block, scenario, topic);
  return block;
}

// Builds a section for the topic in a fixed order: direct questions, then scenario blocks, then
// subtopics. The questions go in first with slots from 0, and everything after them is appended
// through next_slot.
Id include_topic_rec(SQLite::Database& db, Id parent, Id topic, bool bundle) {
  const auto name = store::sql::maybe_one<std::string>(db, "SELECT name FROM topics WHERE id = ?1", topic);
  if (!name) throw AppError::not_found();
  const auto slot = next_slot(db, parent);
  store::sql::execute(db,
                      "INSERT INTO playlists (parent_id, kind, name, topic_id, sort_order, created_at, updated_at) "
                      "VALUES (?1, 'section', ?2, ?3, ?4, datetime('now'), datetime('now'))",
                      parent, *name, topic, slot);
  const Id section = db.getLastInsertRowid();
  // When bundling, questions with a scenario are left out here because they arrive in the blocks
  // below; otherwise they would appear twice.
  store::sql::execute(db,
                      "INSERT INTO playlist_items (playlist_id, question_id, sort_order) "
                      "SELECT ?1, q.id, ROW_NUMBER() OVER (ORDER BY q.sort_order, q.id) - 1 FROM questions q "
                      "WHERE q.topic_id = ?2 AND q.archived = 0 AND (?3 = 0 OR q.scenario_id IS NULL)",
                      section, topic, bundle);
  if (bundle) {
    std::vector<Id> scenarios;
    // A scenario qualifies through its questions in this topic, not through its own topic. One
    // that spans two topics gets a block in each section, holding only that topic's questions.
    store::sql::for_each_row(
        db,
        "SELECT s.id FROM scenarios s WHERE EXISTS (SELECT 1 FROM questions q WHERE q.scenario_id = s.id "
        "AND q.topic_id = ?1 AND q.archived = 0) ORDER BY s.sort_order, s.id",
        [&](const SQLite::Statement& st) { scenarios.push_back(st.getColumn(0).getInt64()); }, topic);
    for (const Id s : scenarios) scenario_complex_node(db, section, s, topic);
  }
  std::vector<Id> subtopics;
  // An archived subtopic is left out together with everything below it.
  store::sql::for_each_row(
      db, "SELECT id FROM topics WHERE parent_id = ?1 AND archived = 0 ORDER BY sort_order",
      [&](const SQLite::Statement& st) { subtopics.push_back(st.getColumn(0).getInt64()); }, topic);
  for (const Id sub : subtopics) include_topic_rec(db, section, sub, bundle);
  return section;
}

// Walks the same topics as include_topic_rec: the given one, then unarchived subtopics. UNION
// drops ids already seen, so the recursion ends even if the topics form a ring.
bool topic_has_scenario_questions(SQLite::Database& db, Id topic) {
  return store::sql::one<bool>(db,
                               "WITH RECURSIVE t(id) AS (SELECT ?1 UNION "
                               "SELECT c.id FROM topics c JOIN t ON c.parent_id = t.id WHERE c.archived = 0) "
                               "SELECT EXISTS(SELECT 1 FROM questions q JOIN t ON q.topic_id = t.id "
                               "WHERE q.scenario_id IS NOT NULL AND q.archived = 0)",
                               topic);
}

}  // namespace zv::playlists
