/*
 * Implements the basic playlist commands as free functions and registers them by address. Each
 * opens one store.with call, and most just pass their arguments to the function of the same name
 * in zv::playlists. Renaming, adding questions and including topics or scenarios do more: they
 * choose defaults or check the target first, within the same call as the change. Results that are
 * not plain ids leave as JSON.
 */
#include "commands/playlists.hpp"

#include <nlohmann/json.hpp>

#include "commands/bind.hpp"
#include "playlists/playlists.hpp"
#include "store/store.hpp"

namespace zv::commands::playlists {
namespace pl = zv::playlists;
using SQLite::Database;

void playlist_item_place(store::Store& store, Id id, Id parent_id, std::int64_t position) {
  store.with([&](Database& db) { pl::playlist_item_place(db, id, parent_id, position); });
}

// With no roots the reply is an empty array, not null, because out is created as an array.
nlohmann::ordered_json playlist_roots(store::Store& store) {
  return store.with([&](Database& db) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& r : pl::playlist_roots(db)) out.push_back(pl::to_json(r));
    return out;
  });
}

nlohmann::ordered_json playlist_tree(store::Store& store, Id root_id) {
  return store.with([&](Database& db) { return pl::to_json(pl::playlist_tree(db, root_id)); });
}

// Without parent_id the node is created with no parent. The returned id is the one playlist_create
// reports.
Id playlist_create(store::Store& store, std::optional<Id> parent_id, const std::string& name) {
  return store.with([&](Database& db) { return pl::playlist_create(db, parent_id, name); });
}

void playlist_rename(store::Store& store, Id id, const std::string& name, const std::optional<std::string>& i18n_json) {
  store.with([&](Database& db) {
    // Must come before the rename, since the fallback is read from the node's current state. What
    // counts is whether i18n_json is present, not what it holds: "{}" is used as given, and only
    // an absent value leads to kept_english_name.
    const std::string translations = i18n_json ? *i18n_json : pl::kept_english_name(db, id);
    pl::playlist_rename(db, id, name, translations);
  });
}

// The optional values are handed on as they are, so an absent course, topic or semester arrives as
// absent; no earlier value is looked up here.
void playlist_set_meta(store::Store& store, Id id, std::optional<Id> course_id, std::optional<Id> topic_id,
                       const std::optional<std::string>& semester) {
  store.with([&](Database& db) { pl::playlist_set_meta(db, id, course_id, topic_id, semester); });
}

void playlist_set_pool(store::Store& store, Id id, std::int64_t n) {
  store.with([&](Database& db) { pl::playlist_set_pool(db, id, n); });
}

void playlist_set_skipped(store::Store& store, Id id, bool skipped) {
  store.with([&](Database& db) { pl::playlist_set_skipped(db, id, skipped); });
}

void playlist_set_archived(store::Store& store, Id id, bool archived) {
  store.with([&](Database& db) { pl::playlist_set_archived(db, id, archived); });
}

// Here i18n_json is required, unlike in playlist_rename, so there is no fallback to translations
// already stored.
void playlist_set_complex(store::Store& store, Id id, bool complex, const std::optional<std::string>& preamble_md,
                          std::optional<Id> scenario_id, const std::string& i18n_json) {
  store.with([&](Database& db) { pl::playlist_set_complex(db, id, complex, preamble_md, scenario_id, i18n_json); });
}

void playlist_add_questions(store::Store& store, Id playlist_id, const std::vector<Id>& question_ids,
                            std::optional<bool> erneut) {
  store.with([&](Database& db) {
    // With erneut set, each id is appended by a call of its own, in list order: [4, 4] leads to
    // two appends of question 4. If it is absent or false, the whole list goes to
    // playlist_add_questions in one call. An empty list makes the loop do nothing.
    if (erneut.value_or(false)) {
      for (const Id q : question_ids) pl::playlist_append_question(db, playlist_id, q);
    } else {
      pl::playlist_add_questions(db, playlist_id, question_ids);
    }
  });
}

Id playlist_include_topic(store::Store& store, Id target, Id topic_id, std::optional<bool> bundle_scenarios) {
  return store.with([&](Database& db) {
    // Comes first so that an unknown target is reported as such, before its chain of nodes is
    // examined.
    pl::ensure_exists(db, target);
    const bool bundle = bundle_scenarios.value_or(true);
    // All three conditions must hold for a refusal. With bundling off, or with a topic that has no
    // scenario questions, no block would arise, so a target inside a block is accepted. The topic
    // is looked up last, only if the first two conditions hold.
    if (bundle && pl::chain_has_complex(db, target) && pl::topic_has_scenario_questions(db, topic_id))
      throw pl::nested_complex_err();
    return pl::include_topic_rec(db, target, topic_id, bundle);
  });
}

Id playlist_include_scenario(store::Store& store, Id target, Id scenario_id) {
  return store.with([&](Database& db) {
    pl::ensure_exists(db, target);
    // Needs no further condition, unlike the topic case, because including a scenario goes
    // straight to scenario_complex_node.
    if (pl::chain_has_complex(db, target)) throw pl::nested_complex_err();
    return pl::scenario_complex_node(db, target, scenario_id, std::nullopt);
  });
}

std::vector<Id> playlist_used_items(store::Store& store, Id root_id) {
  return store.with([&](Database& db) { return pl::used_item_ids(db, root_id); });
}

// Both ids are optional and are passed on unchecked, even if both or neither are given;
// playlist_set_next decides what each combination means.
void playlist_set_next(store::Store& store, Id root_id, std::optional<Id> node_id, std::optional<Id> item_id) {
  store.with([&](Database& db) { pl::playlist_set_next(db, root_id, node_id, item_id); });
}

// Registers the functions themselves, so a command's arguments follow the function's signature.
// Changing a parameter type or its order above therefore also changes the command.
void bind(Registry& registry) {
  commands::bind(registry, "playlist_item_place", &playlist_item_place);
  commands::bind(registry, "playlist_roots", &playlist_roots);
  commands::bind(registry, "playlist_tree", &playlist_tree);
  commands::bind(registry, "playlist_create", &playlist_create);
  commands::bind(registry, "playlist_rename", &playlist_rename);
  commands::bind(registry, "playlist_set_meta", &playlist_set_meta);
  commands::bind(registry, "playlist_set_pool", &playlist_set_pool);
  commands::bind(registry, "playlist_set_skipped", &playlist_set_skipped);
  commands::bind(registry, "playlist_set_archived", &playlist_set_archived);
  commands::bind(registry, "playlist_set_complex", &playlist_set_complex);
  commands::bind(registry, "playlist_add_questions", &playlist_add_questions);
  commands::bind(registry, "playlist_include_topic", &playlist_include_topic);
  commands::bind(registry, "playlist_include_scenario", &playlist_include_scenario);
  commands::bind(registry, "playlist_used_items", &playlist_used_items);
  commands::bind(registry, "playlist_set_next", &playlist_set_next);
}

}  // namespace zv::commands::playlists
