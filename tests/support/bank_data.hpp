/*
 * Reads topics, playlists and courses into JSON trees that a test can compare with a plain ==. The
 * public functions collect the roots in a fixed order; for topics and playlists, recursive helpers
 * then read each row and descend into its children, while courses nest a second query for their
 * participants. Row ids only steer the queries and never enter the result, so two databases that
 * number the same content differently compare equal. Lists are JSON arrays, so a changed order
 * shows up as a difference. Everything here only reads, through the connection passed in.
 */
#pragma once
// The content of a database as comparable data, for tests that move content between databases:
// rows keyed by uid, every column a bundle carries, links by uid, orders as stored.
#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "store/sql.hpp"

namespace zv::testing::bank_data {

namespace detail {
// Keeps NULL apart from an empty text; `getString` alone would return "" for both, and a lost NULL
// would go unnoticed.
inline nlohmann::json optional_text(const SQLite::Column& c) {
  return c.isNull() ? nlohmann::json(nullptr) : nlohmann::json(c.getString());
}
// The same for numbers: `getInt64` turns NULL into 0, so a missing difficulty would look like a
// difficulty of 0.
inline nlohmann::json optional_int(const SQLite::Column& c) {
  return c.isNull() ? nlohmann::json(nullptr) : nlohmann::json(c.getInt64());
}
// Compares stored JSON by value, not by spelling: {"a":1,"b":2} equals the same object with spaces
// or with its keys swapped. The `false` makes the parser return a discarded value instead of
// throwing; such text is then kept as a plain string, so unreadable content is still compared.
inline nlohmann::json json_text(const std::string& text) {
  auto v = nlohmann::json::parse(text, nullptr, false);
  return v.is_discarded() ? nlohmann::json(text) : v;
}

// One topic with its scenarios, questions and, by recursion, its subtopics. The id must exist: for
// an unknown one the callback does not run and the name, uid and other columns are simply absent.
inline nlohmann::json topic(SQLite::Database& db, std::int64_t id, bool reverse_siblings) {
  nlohmann::json t;
  // The argument after the callback is the value for ?1; the queries below pass the id in the same
  // way.
  store::sql::for_each_row(
      db, "SELECT name, uid, i18n_json, archived, note FROM topics WHERE id = ?1",
      [&](const SQLite::Statement& r) {
        t["name"] = r.getColumn(0).getString();
        t["uid"] = r.getColumn(1).getString();
        t["i18n"] = json_text(r.getColumn(2).getString());
        t["archived"] = r.getColumn(3).getInt64();
        t["note"] = r.getColumn(4).getString();
      },
      id);
  // Set before the query so that a topic without scenarios has an empty array and not a missing
  // key. Questions, children and slots do the same.
  t["scenarios"] = nlohmann::json::array();
  store::sql::for_each_row(
      db, "SELECT uid, title, body_md, i18n_json, archived FROM scenarios WHERE topic_id = ?1 ORDER BY sort_order, id",
      [&](const SQLite::Statement& r) {
        t["scenarios"].push_back({{"uid", r.getColumn(0).getString()},
                                  {"title", r.getColumn(1).getString()},
                                  {"body_md", r.getColumn(2).getString()},
                                  {"i18n", json_text(r.getColumn(3).getString())},
                                  {"archived", r.getColumn(4).getInt64()}});
      },
      id);
  t["questions"] = nlohmann::json::array();
  // The LEFT JOIN keeps questions without a scenario, whose link then reads as null; an inner join
  // would drop them from the comparison. The link is given as the scenario's uid because its id
  // may differ between databases. Equal sort_order values are settled by id, so the order is the
  // same on every run.
  store::sql::for_each_row(
      db,
      "SELECT q.uid, q.qtype, q.title, q.body_md, q.options_json, q.solution_md, q.difficulty, q.tags, "
      "q.time_budget_s, s.uid, q.archived, q.i18n_json, q.note FROM questions q "
      "LEFT JOIN scenarios s ON s.id = q.scenario_id WHERE q.topic_id = ?1 ORDER BY q.sort_order, q.id",
      [&](const SQLite::Statement& r) {
        t["questions"].push_back({{"uid", r.getColumn(0).getString()},
                                  {"qtype", r.getColumn(1).getString()},
                                  {"title", r.getColumn(2).getString()},
                                  {"body_md", r.getColumn(3).getString()},
                                  {"options", json_text(r.getColumn(4).getString())},
                                  {"solution_md", r.getColumn(5).getString()},
                                  {"difficulty", optional_int(r.getColumn(6))},
                                  {"tags", r.getColumn(7).getString()},
                                  {"time_budget_s", optional_int(r.getColumn(8))},
                                  {"scenario", optional_text(r.getColumn(9))},
                                  {"archived", r.getColumn(10).getInt64()},
                                  {"i18n", json_text(r.getColumn(11).getString())},
                                  {"note", r.getColumn(12).getString()}});
      },
      id);
  t["children"] = nlohmann::json::array();
  // The ids are collected first and the recursion starts only after the query has ended, so no
  // statement stays open per level of the tree.
  std::vector<std::int64_t> children;
  store::sql::for_each_row(
      db, "SELECT id FROM topics WHERE parent_id = ?1 ORDER BY sort_order, id",
      [&](const SQLite::Statement& r) { children.push_back(r.getColumn(0).getInt64()); }, id);
  // Reverses this level only; the flag is passed down, so every level is turned round once.
  // Children stored as A, B, C come out as C, B, A, while scenarios and questions keep their
  // order.
  if (reverse_siblings) std::reverse(children.begin(), children.end());
  for (const auto c : children) t["children"].push_back(topic(db, c, reverse_siblings));
  return t;
}

// One playlist node with its columns and its slots. It calls itself for child nodes, so the main
// playlist and its nested parts have the same shape.
inline nlohmann::json node(SQLite::Database& db, std::int64_t id) {
  nlohmann::json n;
  store::sql::for_each_row(
      db,
      "SELECT p.name, p.uid, p.kind, p.preamble_md, p.i18n_json, s.uid, p.skipped, p.pool_n, p.archived, p.note "
      "FROM playlists p LEFT JOIN scenarios s ON s.id = p.scenario_id WHERE p.id = ?1",
      [&](const SQLite::Statement& r) {
        n["name"] = r.getColumn(0).getString();
        n["uid"] = r.getColumn(1).getString();
        n["kind"] = r.getColumn(2).getString();
        n["preamble_md"] = optional_text(r.getColumn(3));
        n["i18n"] = json_text(r.getColumn(4).getString());
        n["scenario"] = optional_text(r.getColumn(5));
        n["skipped"] = r.getColumn(6).getInt64();
        n["pool_n"] = r.getColumn(7).getInt64();
        n["archived"] = r.getColumn(8).getInt64();
        n["note"] = r.getColumn(9).getString();
      },
      id);
  // The merged order of items and child nodes, as the playlist store reads it.
  n["slots"] = nlohmann::json::array();
  // Each pair holds 0 for an item or 1 for a child node, then the id in the table concerned. The
  // id alone would not do, as both tables may use the same number.
  std::vector<std::pair<int, std::int64_t>> slots;
  // Sorted by sort_order, then items before nodes, then id. With item 9 at position 0 and both
  // item 7 and node 3 at position 1, the result is 9, 7, 3.
  store::sql::for_each_row(
      db,
      "SELECT 0, id, sort_order FROM playlist_items WHERE playlist_id = ?1\n         UNION ALL\n         "
      "SELECT 1, id, sort_order FROM playlists WHERE parent_id = ?1\n         ORDER BY 3, 1, 2",
      [&](const SQLite::Statement& r) { slots.emplace_back(r.getColumn(0).getInt(), r.getColumn(1).getInt64()); }, id);
  for (const auto& [is_node, sid] : slots) {
    if (is_node) {
      // A child node is stored whole in its slot. It can be told from an item by its keys, since
      // only items carry "question".
      n["slots"].push_back(node(db, sid));
      continue;
    }
    // An item is named by the uid of its question. Two items with the same question remain two
    // slots, each with its own settings.
    store::sql::for_each_row(
        db,
        "SELECT q.uid, i.peer_instruction, i.priority FROM playlist_items i JOIN questions q ON q.id = i.question_id "
        "WHERE i.id = ?1",
        [&](const SQLite::Statement& r) {
          n["slots"].push_back({{"question", r.getColumn(0).getString()},
                                {"peer_instruction", r.getColumn(1).getInt64()},
                                {"priority", r.getColumn(2).getInt64()}});
        },
        sid);
  }
  return n;
}
}  // namespace detail

// The topic forest, roots in their order (reversed with `reverse_siblings`, as an import stores them).
inline nlohmann::json topics(SQLite::Database& db, bool reverse_siblings = false) {
  std::vector<std::int64_t> roots;
  store::sql::for_each_row(db, "SELECT id FROM topics WHERE parent_id IS NULL ORDER BY sort_order, id",
                           [&](const SQLite::Statement& r) { roots.push_back(r.getColumn(0).getInt64()); });
  // Applies to the roots here; `detail::topic` does the same for the levels below.
  if (reverse_siblings) std::reverse(roots.begin(), roots.end());
  nlohmann::json out = nlohmann::json::array();
  // Starting at the topics without a parent reaches each subtopic once, through its own parent.
  for (const auto r : roots) out.push_back(detail::topic(db, r, reverse_siblings));
  return out;
}

// Main playlists in their order, each with the merged order of items and nodes at every level.
inline nlohmann::json playlists(SQLite::Database& db) {
  nlohmann::json out = nlohmann::json::array();
  std::vector<std::int64_t> roots;
  // Nodes with a parent are left out here because they appear inside the slots of their main
  // playlist.
  store::sql::for_each_row(db, "SELECT id FROM playlists WHERE parent_id IS NULL ORDER BY sort_order, id",
                           [&](const SQLite::Statement& r) { roots.push_back(r.getColumn(0).getInt64()); });
  for (const auto r : roots) out.push_back(detail::node(db, r));
  return out;
}

// Courses by name with their participants by name and id.
inline nlohmann::json courses(SQLite::Database& db) {
  nlohmann::json out = nlohmann::json::array();
  // Sorted by name and not by id, so courses that were created in another order still line up. The
  // id settles only equal names, and such courses may come out in a different order if their ids
  // do.
  store::sql::for_each_row(
      db, "SELECT id, name, semester, description, purge_after, archived, i18n_json FROM courses ORDER BY name, id",
      [&](const SQLite::Statement& r) {
        nlohmann::json c{
            {"name", r.getColumn(1).getString()},        {"semester", r.getColumn(2).getString()},
            {"description", r.getColumn(3).getString()}, {"purge_after", detail::optional_text(r.getColumn(4))},
            {"archived", r.getColumn(5).getInt64()},     {"i18n", detail::json_text(r.getColumn(6).getString())},
            {"participants", nlohmann::json::array()}};
        // Runs while the outer query still stands on its course row, whose id is passed as ?1.
        // SQLite allows both statements on one connection at the same time.
        store::sql::for_each_row(
            db,
            "SELECT display_name, import_ref, email, note, active, short_code FROM participants WHERE course_id = ?1 "
            "ORDER BY display_name, id",
            [&](const SQLite::Statement& p) {
              // Import reference, email, note and short code may be NULL and stay so; name and the
              // active flag are read directly.
              c["participants"].push_back({{"display_name", p.getColumn(0).getString()},
                                           {"import_ref", detail::optional_text(p.getColumn(1))},
                                           {"email", detail::optional_text(p.getColumn(2))},
                                           {"note", detail::optional_text(p.getColumn(3))},
                                           {"active", p.getColumn(4).getInt64()},
                                           {"short_code", detail::optional_text(p.getColumn(5))}});
            },
            r.getColumn(0).getInt64());
        // Moved only after the inner query has added all participants; `c` is not used after this.
        out.push_back(std::move(c));
      });
  return out;
}

}  // namespace zv::testing::bank_data
