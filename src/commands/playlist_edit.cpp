/*
 * Binds the commands that restructure playlists, change their items and show their nodes. Each
 * handler opens one store.with call and works on the database it receives, through playlist_edit
 * for changes and playlist_views for notes and views. The inner lambdas capture the arguments by
 * reference, so with must finish the work before it returns. Deletion is the one path that goes
 * through the trash.
 */
#include "commands/playlist_edit.hpp"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/bind.hpp"
#include "commands/questions.hpp"
#include "store/papierkorb.hpp"
#include "playlists/playlist_edit.hpp"
#include "playlists/playlist_views.hpp"
#include "playlists/playlists.hpp"
#include "store/store.hpp"

namespace zv::commands::playlist_edit {
namespace ed = zv::playlists::playlist_edit;
namespace vw = zv::playlists::playlist_views;
using SQLite::Database;
using Id = std::int64_t;
using OptText = std::optional<std::string>;

namespace {

// Handlers that move, dissolve or delete a node. None of them returns a value.
void bind_nodes(Registry& reg) {
  // parent_id may be absent, which playlist_move receives as no parent. playlist_node_move_to
  // below requires a target instead.
  commands::bind(reg, "playlist_move",
                 [](store::Store& store, Id id, std::optional<Id> parent_id, std::int64_t position) {
                   store.with([&](Database& db) { ed::playlist_move(db, id, parent_id, position); });
                 });
  commands::bind(reg, "playlist_node_move_to", [](store::Store& store, Id id, Id target) {
    store.with([&](Database& db) {
      // Checks the target before anything moves. It shares one with call with the move, so both
      // work on the same database handle.
      ed::ensure_node_target(db, id, target);
      // The largest possible position: no sibling can have a higher one, so the caller need not
      // know how many there are.
      ed::playlist_move(db, id, target, std::numeric_limits<std::int64_t>::max());
    });
  });
  commands::bind(reg, "playlist_ungroup",
                 [](store::Store& store, Id id) { store.with([&](Database& db) { ed::playlist_ungroup(db, id); }); });
  commands::bind(reg, "playlist_delete", [](store::Store& store, Id id) {
    store.with([&](Database& db) {
      // Title and kind are looked up by id, so both must be read while the node still exists,
      // before playlist_delete runs.
      const std::string titel = zv::playlists::playlist_trash_title(db, id);
      const std::string art = store::papierkorb::playlist_art(db, id);
      // The deletion is handed over as a callback, which leaves it to mit_papierkorb when to run
      // it. It works on the database passed to it, d, not on the captured db.
      store::papierkorb::mit_papierkorb(db, art, titel, [&](Database& d) { ed::playlist_delete(d, id); });
    });
  });
}

// Handlers that copy nodes. Unlike the moves, each returns the result of its copy function to the
// caller. An absent new_name is passed on as absent, so choosing a name is left to that function.
void bind_copies(Registry& reg) {
  commands::bind(reg, "playlist_node_copy", [](store::Store& store, Id id, OptText new_name) {
    return store.with([&](Database& db) { return ed::playlist_node_copy(db, id, new_name); });
  });
  commands::bind(reg, "playlist_node_copy_to", [](store::Store& store, Id id, Id target, OptText new_name) {
    return store.with([&](Database& db) { return ed::playlist_node_copy_to(db, id, target, new_name); });
  });
  commands::bind(reg, "playlist_root_copy_into", [](store::Store& store, Id id, Id target) {
    return store.with([&](Database& db) { return ed::playlist_root_copy_into(db, id, target); });
  });
  // Name, course and semester are independent of each other: any of them can be left out, and
  // playlist_duplicate sees which ones were given.
  commands::bind(
      reg, "playlist_duplicate",
      [](store::Store& store, Id id, OptText new_name, std::optional<Id> course, OptText semester) {
        return store.with([&](Database& db) { return ed::playlist_duplicate(db, id, new_name, course, semester); });
      });
}

// Handlers for single items and lists of items. Those that create something, by copying or by
// replacing with a new question, return a result; setting, removing, moving and swapping return
// none.
void bind_items(Registry& reg) {
  commands::bind(reg, "playlist_items_set_priority",
                 [](store::Store& store, std::vector<Id> ids, std::int64_t priority) {
                   store.with([&](Database& db) { ed::playlist_items_set_priority(db, ids, priority); });
                 });
  commands::bind(reg, "playlist_item_set_pi", [](store::Store& store, Id id, bool pi) {
    store.with([&](Database& db) { ed::playlist_item_set_pi(db, id, pi); });
  });
  commands::bind(reg, "playlist_item_replace_with_new",
                 [](store::Store& store, Id item, zv::bank::questions::QuestionInput input) {
                   return store.with([&](Database& db) { return ed::playlist_item_replace_with_new(db, item, input); });
                 });
  commands::bind(reg, "playlist_item_remove", [](store::Store& store, Id id) {
    store.with([&](Database& db) { ed::playlist_item_remove(db, id); });
  });
  // The ids go on in the order the caller gave, without sorting or removing duplicates here. The
  // same holds for the copy below.
  commands::bind(reg, "playlist_items_move", [](store::Store& store, std::vector<Id> ids, Id target) {
    store.with([&](Database& db) { ed::playlist_items_move(db, ids, target); });
  });
  commands::bind(reg, "playlist_items_copy_to", [](store::Store& store, std::vector<Id> ids, Id target) {
    return store.with([&](Database& db) { return ed::playlist_items_copy_to(db, ids, target); });
  });
  commands::bind(reg, "playlist_item_copy", [](store::Store& store, Id id) {
    return store.with([&](Database& db) { return ed::playlist_item_copy(db, id); });
  });
  commands::bind(reg, "playlist_item_swap", [](store::Store& store, Id a, Id b) {
    store.with([&](Database& db) { ed::playlist_item_swap(db, a, b); });
  });
}

// Handlers for notes and read-only views. Results are turned into JSON inside the with call, so
// plain JSON is what leaves it.
void bind_views(Registry& reg) {
  commands::bind(reg, "playlist_note_set", [](store::Store& store, Id id, std::string note) {
    store.with([&](Database& db) { vw::note_set(db, id, note); });
  });
  commands::bind(reg, "playlist_note_targets", [](store::Store& store, Id id) {
    return store.with([&](Database& db) {
      // Begins as an array, so a node without targets gives an empty list. The entries are pushed
      // directly, without the to_json call that the node list below needs.
      auto out = nlohmann::ordered_json::array();
      for (const auto& z : vw::note_targets(db, id)) out.push_back(z);
      return out;
    });
  });
  // lang is optional and goes on unchanged; no default language is chosen here.
  commands::bind(reg, "playlist_node_info", [](store::Store& store, Id id, OptText lang) {
    return store.with([&](Database& db) { return vw::to_json(vw::node_info(db, id, lang)); });
  });
  commands::bind(reg, "playlist_print_data", [](store::Store& store, Id id, OptText lang) {
    return store.with([&](Database& db) { return vw::to_json(vw::print_data(db, id, lang)); });
  });
  commands::bind(reg, "playlist_nodes_all", [](store::Store& store) {
    return store.with([&](Database& db) {
      auto out = nlohmann::ordered_json::array();
      for (const auto& n : vw::playlist_nodes_all(db)) out.push_back(vw::to_json(n));
      return out;
    });
  });
}

}  // namespace

// The four groups register different names, so none of them relies on another having run first.
void bind(Registry& registry) {
  bind_nodes(registry);
  bind_copies(registry);
  bind_items(registry);
  bind_views(registry);
}

}  // namespace zv::commands::playlist_edit
