#pragma once
// Restructuring playlists: moving, ungrouping and deleting nodes, copying and duplicating nodes, and
// the operations on single items (priority, peer instruction, replacing the question, removing,
// moving, copying, swapping).
//
// Built on the slot functions of playlists/playlists.hpp. Failures are thrown like there: AppError
// (not_found, invalid) or SQLite::Exception.
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bank/questions.hpp"

namespace zv::playlists::playlist_edit {

using Id = std::int64_t;

// ---- Moving, ungrouping, deleting -----------------------------------------------------------

// Moves a node under `parent` at `position`, or without parent reorders the main playlists.
// Atomic (savepoint).
void playlist_move(SQLite::Database& db, Id node, std::optional<Id> parent, std::int64_t position);
// Refuses when `node` may not be put under `target` by the targeted moves and copies.
void ensure_node_target(SQLite::Database& db, Id node, Id target);
// Puts the node's contents at its place in its parent and deletes it. Atomic (savepoint).
void playlist_ungroup(SQLite::Database& db, Id node);
// Deletes the node and its subtree; sessions keep its name, session questions lose their item.
// Atomic (savepoint): a failure leaves every link as it was.
void playlist_delete(SQLite::Database& db, Id node);

// ---- Copying --------------------------------------------------------------------------------

// Deep copy of `source` under `parent` (none: a main playlist). Absent name: the source's name;
// absent sort: the end of the parent (before all main playlists without one).
Id duplicate_rec(SQLite::Database& db, Id source, std::optional<Id> parent, const std::optional<std::string>& name,
                 std::optional<std::int64_t> sort);
// Adjusts the translated names of a copy named `name`: automatic copy names get the suffix of each
// language, any other new name drops the translated names.
void kopie_name_i18n(SQLite::Database& db, Id source, Id copy, const std::string& name);
// "<name> (Kopie)" / "<name> (copy)" in the interface language.
std::string kopie_name(std::string_view name);

// Copy of a section or block right after its source. Atomic (savepoint).
Id playlist_node_copy(SQLite::Database& db, Id node, const std::optional<std::string>& new_name);
// Copy at the end of `target`.
Id playlist_node_copy_to(SQLite::Database& db, Id node, Id target, const std::optional<std::string>& new_name);
// A main playlist copied as a section at the end of `target` in another main playlist.
Id playlist_root_copy_into(SQLite::Database& db, Id root, Id target);
// A copy in the same parent (a main playlist: first of all, with the given course and semester).
Id playlist_duplicate(SQLite::Database& db, Id node, const std::optional<std::string>& new_name,
                      std::optional<Id> new_course, const std::optional<std::string>& new_semester);

// ---- Items ----------------------------------------------------------------------------------

void playlist_items_set_priority(SQLite::Database& db, const std::vector<Id>& items, std::int64_t priority);
void playlist_item_set_pi(SQLite::Database& db, Id item, bool on);
// A new question from `input` in place of the item's question; all or nothing (savepoint).
Id playlist_item_replace_with_new(SQLite::Database& db, Id item, const bank::questions::QuestionInput& input);
void playlist_item_remove(SQLite::Database& db, Id item);
void playlist_items_move(SQLite::Database& db, const std::vector<Id>& items, Id target);
std::vector<Id> playlist_items_copy_to(SQLite::Database& db, const std::vector<Id>& items, Id target);
// A copy right behind the item; the node's later slots move one up.
Id playlist_item_copy(SQLite::Database& db, Id item);
void playlist_item_swap(SQLite::Database& db, Id a, Id b);

}  // namespace zv::playlists::playlist_edit
