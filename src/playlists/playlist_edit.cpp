/*
 * Edits the playlist tree in the database: nodes are rows of playlists linked by parent_id,
 * questions hang on them through playlist_items, and within a node both kinds of child share one
 * sort_order sequence. Moving, ungrouping and copying next to the source treat that sequence as a
 * list of slots and hand the new arrangement to the slot functions. Node copies go through
 * duplicate_rec, and the callers then place or adjust the new row. Target checks run before the
 * first write, because a copy into its own source would not terminate. Functions that open no
 * savepoint work in whatever transaction the caller holds.
 */
#include "playlists/playlist_edit.hpp"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "playlists/playlists.hpp"
#include "store/sql.hpp"
#include "common/text.hpp"

namespace zv::playlists::playlist_edit {

namespace pl = playlists;
using pl::Slot;
using pl::SlotKind;

namespace {

// Returns the error instead of throwing it, so that the call sites read as a throw. The text is
// picked by tr at the moment of the call.
AppError refusal(std::string_view de, std::string_view en) { return AppError::invalid(std::string(tr(de, en))); }

AppError own_subtree_err() {
  return refusal("Ein Knoten kann nicht in seinen eigenen Teilbaum verschoben werden",
                 "A node cannot be moved into its own subtree");
}
AppError block_target_err() {
  return refusal("Ein Fragenblock enthält nur Fragen, keine Abschnitte",
                 "A question block holds only questions, not sections");
}

// Expects the node to exist; the callers here run ensure_exists first.
std::string kind_of(SQLite::Database& db, Id node) {
  return store::sql::one<std::string>(db, "SELECT kind FROM playlists WHERE id = ?1", node);
}

// Whether `other` is `node` or lies below it.
bool in_subtree(SQLite::Database& db, Id node, Id other) {
  // The shared CTE takes the top node as ?1, so a query appended to it numbers its own parameters
  // from ?2.
  return store::sql::one<bool>(db, pl::kSubtreeCte + "SELECT EXISTS(SELECT 1 FROM sub WHERE id = ?2)", node, other);
}

// The new parent must not lie in the node's subtree, and blocks must not nest.
void check_new_parent(SQLite::Database& db, Id node, Id parent) {
  // The node counts as part of its own subtree, so parent == node is refused as well. A node hung
  // below itself would form a ring that no main playlist reaches any more.
  if (in_subtree(db, node, parent)) throw own_subtree_err();
  // Both halves are needed: a section containing a block may go under plain sections, and only a
  // block somewhere in the node's subtree together with a block at or above the parent makes a
  // nesting.
  if (pl::subtree_has_complex(db, node) && pl::chain_has_complex(db, parent)) throw pl::nested_complex_err();
}

// The given name trimmed; nothing when absent or blank.
std::optional<std::string> given_name(const std::optional<std::string>& name) {
  // A blank name is treated like a missing one, so the callers' default applies to "   " too.
  if (!name) return std::nullopt;
  std::string t(common::text::trim(*name));
  if (t.empty()) return std::nullopt;
  return t;
}

struct ParentAndName {
  std::optional<Id> parent;
  std::string name;
};
// An empty parent is how the callers recognise a main playlist.
ParentAndName parent_and_name(SQLite::Database& db, Id node) {
  auto st = store::sql::prepare(db, "SELECT parent_id, name FROM playlists WHERE id = ?1", node);
  if (!st.executeStep()) throw store::sql::NoRow();
  return {store::sql::get<std::optional<Id>>(st.getColumn(0)), store::sql::get<std::string>(st.getColumn(1))};
}

struct ItemPlace {
  Id node = 0;
  std::int64_t sort = 0;
};
// Doubles as the existence check for copying and swapping items: an unknown id ends in not_found
// before anything is written.
ItemPlace item_place(SQLite::Database& db, Id item) {
  auto st = store::sql::prepare(db, "SELECT playlist_id, sort_order FROM playlist_items WHERE id = ?1", item);
  if (!st.executeStep()) throw AppError::not_found();
  return {st.getColumn(0).getInt64(), st.getColumn(1).getInt64()};
}

}  // namespace

// ---- Moving, ungrouping, deleting -----------------------------------------------------------

void playlist_move(SQLite::Database& db, Id node, std::optional<Id> parent, std::int64_t position) {
  pl::in_reihenfolge(db, [&] {
    pl::ensure_exists(db, node);
    const bool is_root = kind_of(db, node) == "root";
    // This check and the next keep kind and position in step: a node of kind root has no parent,
    // and every other kind has one.
    if (is_root && parent)
      throw refusal("Eine Haupt-Playlist kann nicht untergeordnet werden", "A main playlist cannot be nested");
    if (!parent && !is_root)
      throw refusal("Nur Haupt-Playlists liegen auf oberster Ebene", "Only main playlists live at the top level");
    if (parent) {
      pl::ensure_exists(db, *parent);
      check_new_parent(db, node, *parent);
    }
    store::sql::execute(db, "UPDATE playlists SET updated_at = datetime('now') WHERE id = ?1", node);
    if (parent) {
      pl::place(db, {SlotKind::Node, node}, *parent, position);
      return;
    }
    // Only nodes lie at the top level, no items, so plain renumbering of the rows does the job.
    // The moved node is left out of the query, so position counts among the others.
    std::vector<Id> roots;
    store::sql::for_each_row(
        db, "SELECT id FROM playlists WHERE parent_id IS NULL AND id != ?1 ORDER BY sort_order",
        [&](const SQLite::Statement& st) { roots.push_back(st.getColumn(0).getInt64()); }, node);
    const auto n = static_cast<std::int64_t>(roots.size());
    // The position is clamped to 0..n. With three others A, B, C, position 1 gives A, node, B, C;
    // position 9 becomes 3 and puts the node last; -2 becomes 0 and puts it first.
    roots.insert(roots.begin() + std::min(n, std::max(position, std::int64_t{0})), node);
    SQLite::Statement update(db, "UPDATE playlists SET sort_order = ?2 WHERE id = ?1");
    // Rewrites the whole level as 0, 1, 2 and so on, which also closes gaps and removes negative
    // values.
    for (std::size_t i = 0; i < roots.size(); ++i) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      update.reset();
      store::sql::bind_all(update, roots[i], static_cast<std::int64_t>(i));
      update.exec();
    }
  });
}

// The existence checks come first because kind_of needs its row. The subtree rule matters for
// copies as much as for moves: duplicate_rec reads the children after inserting the copy, so a
// copy placed inside its source would be found and copied again without end.
void ensure_node_target(SQLite::Database& db, Id node, Id target) {
  pl::ensure_exists(db, node);
  pl::ensure_exists(db, target);
  if (kind_of(db, node) == "root")
    throw refusal("Eine Haupt-Playlist lässt sich nicht in eine andere einordnen",
                  "A main playlist cannot be placed inside another one");
  // Stricter than check_new_parent, which would let a section without blocks pass: a block as
  // target is refused whatever the node contains.
  if (kind_of(db, target) == "complex") throw block_target_err();
  check_new_parent(db, node, target);
}

// Replaces the node's slot in the parent by the node's own slots. With a parent of q1, N, q2 and N
// holding a, b, the result is q1, a, b, q2.
void playlist_ungroup(SQLite::Database& db, Id node) {
  pl::in_reihenfolge(db, [&] {
    pl::ensure_exists(db, node);
    const auto parent = store::sql::one<std::optional<Id>>(db, "SELECT parent_id FROM playlists WHERE id = ?1", node);
    if (!parent) throw refusal("Eine Haupt-Playlist lässt sich nicht auflösen", "A main playlist cannot be dissolved");
    auto slots = pl::slots_of(db, *parent);
    const auto at = std::find(slots.begin(), slots.end(), Slot{SlotKind::Node, node});
    if (at == slots.end()) throw AppError::not_found();
    const auto contents = pl::slots_of(db, node);
    // Taken as a number before the erase, which invalidates the iterator.
    const auto index = at - slots.begin();
    slots.erase(at);
    slots.insert(slots.begin() + index, contents.begin(), contents.end());
    // The contents must belong to the parent before the delete. playlist_delete acts on the whole
    // subtree, so anything still below the node would be unlinked from its sessions and go with
    // it.
    pl::write_slots(db, *parent, slots);
    playlist_delete(db, node);
  });
}

void playlist_delete(SQLite::Database& db, Id node) {
  // The unlinking and the delete stand or fall together: a refused delete must not leave sessions
  // without their playlist.
  store::sql::in_savepoint(db, "zv_playlist_delete", [&] {
    // Each session takes the name and translations of the node it points to, which may be a
    // descendant of the deleted one. SQLite evaluates the right-hand sides against the old row, so
    // the subqueries still see playlist_id although the same statement clears it.
    store::sql::execute(
        db,
        pl::kSubtreeCte +
            "UPDATE sessions SET "
            "playlist_name = (SELECT p.name FROM playlists p WHERE p.id = sessions.playlist_id), "
            "playlist_i18n_json = (SELECT p.i18n_json FROM playlists p WHERE p.id = sessions.playlist_id), "
            "playlist_id = NULL WHERE playlist_id IN (SELECT id FROM sub)",
        node);
    // Joined through the subtree, so items of nodes further down are released too.
    store::sql::execute(db,
                        pl::kSubtreeCte +
                            "UPDATE session_questions SET playlist_item_id = NULL WHERE playlist_item_id IN "
                            "(SELECT i.id FROM playlist_items i JOIN sub ON sub.id = i.playlist_id)",
                        node);
    // Has to follow the session update, which reads the names from the rows deleted here. Zero
    // deleted rows means an unknown node, and the throw leaves the savepoint without effect.
    if (store::sql::execute(db, "DELETE FROM playlists WHERE id = ?1", node) == 0) throw AppError::not_found();
    // The entity condition matters because entity_id alone could equally match an entry of another
    // entity with the same number.
    store::sql::execute(db, "DELETE FROM sample_sets WHERE entity = 'playlist' AND entity_id = ?1", node);
  });
}

// ---- Copying --------------------------------------------------------------------------------

std::string kopie_name(std::string_view name) { return std::string(name) + " " + std::string(tr("(Kopie)", "(copy)")); }

// Copies the node's row, then its items, then each child recursively with the new row as parent.
// Only the top node can get a new name or place; children are called without a name and with their
// old sort value. The parent must not lie inside the source, which the callers ensure beforehand.
Id duplicate_rec(SQLite::Database& db, Id source, std::optional<Id> parent, const std::optional<std::string>& name,
                 std::optional<std::int64_t> sort) {
  const std::int64_t at = sort ? *sort : pl::next_sort(db, parent);
  // A missing name binds NULL, and COALESCE then keeps the source's name. The copy starts
  // unskipped with fresh timestamps, and archived is not carried over, so it takes the column's
  // default.
  store::sql::execute(
      db,
      "INSERT INTO playlists (parent_id, kind, name, course_id, topic_id, semester, preamble_md, skipped, "
      "sort_order, created_at, updated_at, scenario_id, i18n_json, note, pool_n) "
      "SELECT ?2, kind, COALESCE(?3, name), course_id, topic_id, semester, preamble_md, 0, ?4, "
      "datetime('now'), datetime('now'), scenario_id, i18n_json, note, pool_n FROM playlists WHERE id = ?1",
      source, parent, name, at);
  // Read right away, since the item inserts and the recursion below change the last rowid.
  const Id copy = db.getLastInsertRowid();
  if (name) kopie_name_i18n(db, source, copy, *name);
  // The sort values are copied unchanged, as are those of the children, so the mix of items and
  // child nodes survives: items at 0 and 2 around a child at 1 stay that way.
  store::sql::execute(db,
                      "INSERT INTO playlist_items (playlist_id, question_id, sort_order, peer_instruction, priority) "
                      "SELECT ?2, question_id, sort_order, peer_instruction, priority FROM playlist_items "
                      "WHERE playlist_id = ?1 ORDER BY sort_order, id",
                      source, copy);
  // Collected before the recursion, which inserts into the same table; rows added during a running
  // SELECT could turn up in it.
  std::vector<std::pair<Id, std::int64_t>> children;
  store::sql::for_each_row(
      db, "SELECT id, sort_order FROM playlists WHERE parent_id = ?1 ORDER BY sort_order",
      [&](const SQLite::Statement& st) {
        children.emplace_back(st.getColumn(0).getInt64(), st.getColumn(1).getInt64());
      },
      source);
  for (const auto& [child, child_sort] : children) duplicate_rec(db, child, copy, std::nullopt, child_sort);
  return copy;
}

// Expects the copy to hold the source's i18n_json already, as duplicate_rec leaves it. Each early
// return therefore means that the copied translations stay as they are.
void kopie_name_i18n(SQLite::Database& db, Id source, Id copy, const std::string& name) {
  auto st = store::sql::prepare(db, "SELECT name, i18n_json FROM playlists WHERE id = ?1", source);
  if (!st.executeStep()) throw store::sql::NoRow();
  const std::string source_name = st.getColumn(0).getString();
  // Without exceptions, unparsable text gives a discarded value, which is not an object and ends
  // in the return below.
  auto i18n = nlohmann::json::parse(st.getColumn(1).getString(), nullptr, /*allow_exceptions=*/false);
  if (name == source_name) return;
  // Recognised by comparing the text, so a name typed by hand that equals the automatic one is
  // handled the same way.
  const bool automatic = name == kopie_name(source_name);
  if (!i18n.is_object()) return;
  // With source "Optik" and English "Optics", the automatic name turns the English one into
  // "Optics (copy)", while a free name such as "Wellen" removes "Optics", as it no longer
  // translates the name.
  for (auto& [lang, fields] : i18n.items()) {
    if (!fields.is_object() || fields.empty()) continue;
    const auto n = fields.find("name");
    if (n == fields.end() || !n->is_string()) continue;
    if (automatic)
      *n = n->get<std::string>() + " " + std::string(common::i18n::tr_in(lang, "(Kopie)", "(copy)"));
    else
      fields.erase("name");
  }
  // Drops languages left without any field. The iterator advances either through erase or through
  // the increment, never both. {"en":{"name":"Optics"}} becomes {}, whereas an entry that also has
  // preamble_md stays.
  for (auto it = i18n.begin(); it != i18n.end();) {
    if (it->is_object() && it->empty())
      it = i18n.erase(it);
    else
      ++it;
  }
  // The replace handler substitutes invalid UTF-8, where the default handler would throw.
  store::sql::execute(db, "UPDATE playlists SET i18n_json = ?2 WHERE id = ?1", copy,
                      i18n.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Id playlist_node_copy(SQLite::Database& db, Id node, const std::optional<std::string>& new_name) {
  Id copy = 0;
  pl::in_reihenfolge(db, [&] {
    pl::ensure_exists(db, node);
    const auto source = parent_and_name(db, node);
    if (!source.parent)
      throw refusal("Eine Haupt-Playlist wird über Duplizieren kopiert", "A main playlist is copied via Duplicate");
    const std::string name = given_name(new_name).value_or(kopie_name(source.name));
    // Without a sort value the copy first lands at the end of the parent; the steps below bring it
    // next to its source.
    copy = duplicate_rec(db, node, source.parent, name, std::nullopt);
    auto slots = pl::slots_of(db, *source.parent);
    // The copy is taken out so that the source's index is counted without it. For q1, N, q2 plus
    // the copy, N has index 1 and the copy goes to position 2, giving q1, N, copy, q2.
    std::erase(slots, Slot{SlotKind::Node, copy});
    const auto at = std::find(slots.begin(), slots.end(), Slot{SlotKind::Node, node});
    if (at == slots.end()) throw AppError::not_found();
    pl::place(db, {SlotKind::Node, copy}, *source.parent, (at - slots.begin()) + 1);
  });
  return copy;
}

Id playlist_node_copy_to(SQLite::Database& db, Id node, Id target, const std::optional<std::string>& new_name) {
  ensure_node_target(db, node, target);
  const auto source = parent_and_name(db, node);
  std::optional<std::string> name = given_name(new_name);
  // The suffix is only needed where source and copy become siblings. Elsewhere the source's name
  // is passed on, and kopie_name_i18n then leaves the translations alone.
  if (!name) name = source.parent == target ? kopie_name(source.name) : source.name;
  return duplicate_rec(db, node, target, name, std::nullopt);
}

Id playlist_root_copy_into(SQLite::Database& db, Id root, Id target) {
  pl::ensure_exists(db, root);
  pl::ensure_exists(db, target);
  if (kind_of(db, root) != "root") throw refusal("Nur Haupt-Playlists", "Main playlists only");
  if (kind_of(db, target) == "complex") throw block_target_err();
  // Covers a target at any depth of the same main playlist. duplicate_rec would otherwise meet its
  // own new rows while descending.
  if (pl::root_of(db, target) == root)
    throw refusal("Eine Playlist lässt sich nicht in sich selbst einfügen",
                  "A playlist cannot be inserted into itself");
  if (pl::subtree_has_complex(db, root) && pl::chain_has_complex(db, target)) throw pl::nested_complex_err();
  const Id copy = duplicate_rec(db, root, target, std::nullopt, std::nullopt);
  // duplicate_rec copies the kind, so the new row is still a root although it has a parent. Course
  // and semester are cleared because they are set on main playlists only; the topic stays.
  store::sql::execute(db, "UPDATE playlists SET kind = 'section', course_id = NULL, semester = NULL WHERE id = ?1",
                      copy);
  return copy;
}

// The copy keeps the source's parent, so no nesting check is needed. Course and semester are
// ignored for a node below the top level.
Id playlist_duplicate(SQLite::Database& db, Id node, const std::optional<std::string>& new_name,
                      std::optional<Id> new_course, const std::optional<std::string>& new_semester) {
  pl::ensure_exists(db, node);
  const auto source = parent_and_name(db, node);
  const std::string name = given_name(new_name).value_or(kopie_name(source.name));
  const Id copy = duplicate_rec(db, node, source.parent, name, std::nullopt);
  // An absent course or semester is written as NULL and does not fall back to the source's value.
  if (!source.parent)
    store::sql::execute(db, "UPDATE playlists SET course_id = ?2, semester = ?3 WHERE id = ?1", copy, new_course,
                        new_semester);
  return copy;
}

// ---- Items ----------------------------------------------------------------------------------

void playlist_items_set_priority(SQLite::Database& db, const std::vector<Id>& items, std::int64_t priority) {
  // Checked before the loop, so a bad value changes no item.
  if (priority < 1 || priority > 3) throw refusal("Priorität muss 1, 2 oder 3 sein", "Priority must be 1, 2 or 3");
  SQLite::Statement update(db, "UPDATE playlist_items SET priority = ?2 WHERE id = ?1");
  for (const Id item : items) {
    update.reset();
    store::sql::bind_all(update, item, priority);
    update.exec();
  }
}

// The conditions apply only to switching on. Switching off needs nothing but an existing item,
// whatever its question type or node.
void playlist_item_set_pi(SQLite::Database& db, Id item, bool on) {
  if (on) {
    auto st =
        store::sql::prepare(db,
                            "SELECT q.qtype, p.kind FROM playlist_items i JOIN questions q ON q.id = i.question_id "
                            "JOIN playlists p ON p.id = i.playlist_id WHERE i.id = ?1",
                            item);
    if (!st.executeStep()) throw AppError::not_found();
    const std::string qtype = st.getColumn(0).getString();
    if (qtype != "mc_single" && qtype != "mc_multi")
      throw refusal("Peer Instruction gibt es nur für Multiple-Choice-Fragen",
                    "Peer instruction is only available for multiple-choice questions");
    if (st.getColumn(1).getString() == "complex")
      throw refusal("Peer Instruction gibt es nicht für Fragen in einem Fragenblock",
                    "Peer instruction is not available for questions in a question block");
  }
  // Also the existence check for switching off, which skips the query above.
  if (store::sql::execute(db, "UPDATE playlist_items SET peer_instruction = ?2 WHERE id = ?1", item, on) == 0)
    throw AppError::not_found();
}

// The question is created first because the item needs its id. If the item turns out not to exist,
// the savepoint takes the new question back as well. Only question_id changes, so the item keeps
// its id and place.
Id playlist_item_replace_with_new(SQLite::Database& db, Id item, const bank::questions::QuestionInput& input) {
  return store::sql::in_savepoint(db, "zv_frage_ersetzen", [&] {
    const Id question = bank::questions::question_create(db, input);
    if (store::sql::execute(db, "UPDATE playlist_items SET question_id = ?2 WHERE id = ?1", item, question) == 0)
      throw AppError::not_found();
    return question;
  });
}

// Session questions let go of the item before it is deleted, as in playlist_delete. The remaining
// slots are not renumbered, so a gap in sort_order may stay.
void playlist_item_remove(SQLite::Database& db, Id item) {
  store::sql::execute(db, "UPDATE session_questions SET playlist_item_id = NULL WHERE playlist_item_id = ?1", item);
  if (store::sql::execute(db, "DELETE FROM playlist_items WHERE id = ?1", item) == 0) throw AppError::not_found();
}

// Appends the items in the order given. The first free slot is read once and counted up: from 4,
// three items get 4, 5 and 6. An item already in the target moves to its end.
void playlist_items_move(SQLite::Database& db, const std::vector<Id>& items, Id target) {
  pl::ensure_exists(db, target);
  std::int64_t slot = pl::next_slot(db, target);
  SQLite::Statement update(db, "UPDATE playlist_items SET playlist_id = ?2, sort_order = ?3 WHERE id = ?1");
  for (const Id item : items) {
    update.reset();
    store::sql::bind_all(update, item, target, slot++);
    if (update.exec() == 0) throw AppError::not_found();
  }
}

std::vector<Id> playlist_items_copy_to(SQLite::Database& db, const std::vector<Id>& items, Id target) {
  pl::ensure_exists(db, target);
  std::int64_t slot = pl::next_slot(db, target);
  // For an unknown item the SELECT yields no row, so nothing is inserted and the count of 0 below
  // leads to not_found.
  SQLite::Statement insert(
      db,
      "INSERT INTO playlist_items (playlist_id, question_id, sort_order, peer_instruction, priority) "
      "SELECT ?2, question_id, ?3, peer_instruction, priority FROM playlist_items WHERE id = ?1");
  std::vector<Id> copies;
  for (const Id item : items) {
    insert.reset();
    store::sql::bind_all(insert, item, target, slot++);
    if (insert.exec() == 0) throw AppError::not_found();
    // The returned ids follow the order of items.
    copies.push_back(db.getLastInsertRowid());
  }
  return copies;
}

// Opens a gap behind the item and fills it. With items at 0 and 1 and a child node at 2, copying
// the item at 1 moves the node to 3 and puts the copy at 2.
Id playlist_item_copy(SQLite::Database& db, Id item) {
  const auto at = item_place(db, item);
  store::sql::execute(
      db, "UPDATE playlist_items SET sort_order = sort_order + 1 WHERE playlist_id = ?1 AND sort_order > ?2", at.node,
      at.sort);
  // Child nodes share the numbering with the items, so they have to shift too, or the copy would
  // get the same sort value as the next node.
  store::sql::execute(db, "UPDATE playlists SET sort_order = sort_order + 1 WHERE parent_id = ?1 AND sort_order > ?2",
                      at.node, at.sort);
  // The item itself was not shifted, since the updates take only greater values, so its sort_order
  // + 1 is the gap.
  store::sql::execute(db,
                      "INSERT INTO playlist_items (playlist_id, question_id, sort_order, peer_instruction, priority) "
                      "SELECT playlist_id, question_id, sort_order + 1, peer_instruction, priority FROM playlist_items "
                      "WHERE id = ?1",
                      item);
  return db.getLastInsertRowid();
}

// Both places are read before the first update, so the second one still has the old value of the
// first item. Sort values mean something only within one node, hence the check on equal nodes.
void playlist_item_swap(SQLite::Database& db, Id a, Id b) {
  const auto pa = item_place(db, a);
  const auto pb = item_place(db, b);
  if (pa.node != pb.node)
    throw refusal("Nur Einträge desselben Knotens tauschen", "Only items of the same node can be swapped");
  store::sql::execute(db, "UPDATE playlist_items SET sort_order = ?2 WHERE id = ?1", a, pb.sort);
  store::sql::execute(db, "UPDATE playlist_items SET sort_order = ?2 WHERE id = ?1", b, pa.sort);
}

}  // namespace zv::playlists::playlist_edit
