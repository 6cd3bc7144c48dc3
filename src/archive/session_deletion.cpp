// Deleting a session: all of it or nothing, a test run with the content it created, leftover test
// runs, and the teacher's deletion into the trash.
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "archive/archive.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/json/strict.hpp"
#include "store/papierkorb.hpp"
#include "store/sql.hpp"

namespace zv::archive {

namespace {

// The highest ids at a test run's start; nothing when the stored text is unusable.
struct Basis {
  // Each bound is compared with a strict `>`: with `items` at 40, playlist item 40 was there
  // before the run and stays, while item 41 counts as created by it. `nodes` bounds the ids in
  // `playlists` in the same way.
  std::int64_t items = 0, nodes = 0, questions = 0;
};

std::optional<std::int64_t> signed_member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return it->get<std::int64_t>();
}

// The outer optional is empty when the session has no row, the inner one when the column is NULL;
// both mean no basis. All three numbers must be usable, because a missing bound taken as 0 would
// make older content look new.
std::optional<Basis> read_basis(SQLite::Database& db, std::int64_t session_id) {
  const auto text = store::sql::maybe_one<std::optional<std::string>>(
      db, "SELECT probe_basis FROM sessions WHERE id = ?1", session_id);
  if (!text || !*text) return std::nullopt;
  const auto value = common::json::parse_or_null(**text);
  if (!value.is_object()) return std::nullopt;
  const auto items = signed_member(value, "items"), nodes = signed_member(value, "nodes"),
             questions = signed_member(value, "questions");
  if (!items || !nodes || !questions) return std::nullopt;
  return Basis{*items, *nodes, *questions};
}

// Collected before anything is deleted: the node has to be known after the item's own row is gone,
// since the walk up the tree starts there.
struct ShownItem {
  std::int64_t id = 0;
  std::optional<std::int64_t> node;
};

// Deletes the node and its emptied ancestors created after the basis; roots and nodes that still
// hold something stay and end the walk.
void delete_empty_nodes(SQLite::Database& db, std::optional<std::int64_t> node, std::int64_t basis_nodes) {
  // With a basis of 10 and the chain 12, 11, 4, the walk can remove 12 and then 11 but ends at 4,
  // which is older than the run. The parent is read before the delete, as the row that names it
  // disappears.
  while (node && *node > basis_nodes) {
    const auto parent =
        store::sql::maybe_one<std::optional<std::int64_t>>(db, "SELECT parent_id FROM playlists WHERE id = ?1", *node);
    if (!parent) return;
    const int removed = store::sql::execute(db,
                                            "DELETE FROM playlists WHERE id = ?1 AND kind <> 'root'\n"
                                            "   AND NOT EXISTS (SELECT 1 FROM playlist_items WHERE playlist_id = ?1)\n"
                                            "   AND NOT EXISTS (SELECT 1 FROM playlists WHERE parent_id = ?1)",
                                            *node);
    // Nothing removed means a root or a node still in use. Its ancestors then hold at least this
    // node, so going further up could remove nothing.
    if (removed == 0) return;
    node = *parent;
  }
}

// The content a test run created: the items it showed and its instant questions after the basis.
void delete_probe_content(SQLite::Database& db, const Basis& basis, const std::vector<ShownItem>& items,
                          const std::vector<std::int64_t>& questions) {
  // The item goes before its node is tried, otherwise it would itself keep the node filled. When
  // two items share a node, the first pass leaves the node and the second removes it.
  for (const auto& item : items) {
    store::sql::execute(db, "DELETE FROM playlist_items WHERE id = ?1", item.id);
    delete_empty_nodes(db, item.node, basis.nodes);
  }
  // Questions come after the items because a remaining playlist item keeps its question. One that
  // another session has asked stays as well.
  for (const auto q : questions)
    store::sql::execute(db,
                        "DELETE FROM questions WHERE id = ?1\n"
                        "   AND NOT EXISTS (SELECT 1 FROM playlist_items WHERE question_id = ?1)\n"
                        "   AND NOT EXISTS (SELECT 1 FROM session_questions WHERE question_id = ?1)",
                        q);
}

}  // namespace

void session_delete(SQLite::Database& db, std::int64_t session_id, bool probe) {
  // All or nothing: half a deletion would leave a session without answers and no trash entry.
  store::sql::in_savepoint(db, "sitzung_loeschen", [&] {
    store::sql::execute(db, "DELETE FROM playlist_time_log WHERE session_id = ?1", session_id);
    std::optional<Basis> basis;
    std::vector<ShownItem> items;
    std::vector<std::int64_t> questions;
    // Everything about the run is read before the session row goes: the basis is a column of that
    // row, and both lists are found through `session_questions`, which the cascade empties.
    // Without a usable basis the session is still deleted, but the content it created stays.
    if (probe) {
      store::sql::execute(db, "DELETE FROM course_group_sets WHERE session_id = ?1", session_id);
      basis = read_basis(db, session_id);
      if (basis) {
        store::sql::for_each_row(
            db,
            "SELECT DISTINCT i.id, i.playlist_id FROM session_questions sq\n"
            "  JOIN playlist_items i ON i.id = sq.playlist_item_id\n"
            " WHERE sq.session_id = ?1 AND i.id > ?2",
            [&](const SQLite::Statement& r) {
              items.push_back({store::sql::get<std::int64_t>(r.getColumn(0)),
                               store::sql::get<std::optional<std::int64_t>>(r.getColumn(1))});
            },
            session_id, basis->items);
        // Being newer than the basis is not enough: a question that has since been given a topic,
        // or whose tags are no longer exactly 'sofort', is left alone.
        store::sql::for_each_row(
            db,
            "SELECT DISTINCT q.id FROM session_questions sq\n"
            "  JOIN questions q ON q.id = sq.question_id\n"
            " WHERE sq.session_id = ?1 AND q.id > ?2 AND q.topic_id IS NULL AND q.tags = 'sofort'",
            [&](const SQLite::Statement& r) { questions.push_back(store::sql::get<std::int64_t>(r.getColumn(0))); },
            session_id, basis->questions);
      }
    }
    // The cascades take the session's participants, questions, answers, groups and wall.
    store::sql::execute(db, "DELETE FROM sessions WHERE id = ?1", session_id);
    // Has to follow the session's deletion, since until then the session's own `session_questions`
    // rows would protect each of these questions.
    if (basis) delete_probe_content(db, *basis, items, questions);
  });
}

// The ids are collected first so that no rows are deleted while the SELECT is still stepping over
// them. Each run has its own savepoint: if the third one throws, the first two are not undone
// here.
std::int64_t probe_aufraeumen(SQLite::Database& db) {
  std::vector<std::int64_t> ids;
  store::sql::for_each_row(db, "SELECT id FROM sessions WHERE probe = 1", [&](const SQLite::Statement& r) {
    ids.push_back(store::sql::get<std::int64_t>(r.getColumn(0)));
  });
  for (const auto id : ids) session_delete(db, id, true);
  return static_cast<std::int64_t>(ids.size());
}

void delete_into_trash(SQLite::Database& db, std::int64_t session_id) {
  std::optional<bool> unfinished;
  // A failed query leaves `unfinished` empty, so it is reported as not found, just like an unknown
  // id.
  try {
    unfinished = store::sql::maybe_one<bool>(db, "SELECT ended_at IS NULL FROM sessions WHERE id = ?1", session_id);
  } catch (const SQLite::Exception&) {
  }
  if (!unfinished) throw AppError::not_found();
  if (*unfinished)
    throw AppError::invalid(std::string(tr("Eine laufende oder unterbrochene Session lässt sich nicht löschen",
                                           "A running or paused session cannot be deleted")));
  // Read before the deletion, while the session's row still exists.
  const auto title = store::papierkorb::session_titel(db, session_id);
  // Passing false keeps playlist items, nodes and questions created during the session, as well as
  // its `course_group_sets` rows; only a test run takes those with it.
  store::papierkorb::mit_papierkorb(db, "session", title,
                                    [&](SQLite::Database& d) { session_delete(d, session_id, false); });
}

}  // namespace zv::archive
