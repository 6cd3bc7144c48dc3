/*
 * Connects the scenario commands to the question bank's scenario functions. Each command takes the
 * store and its decoded arguments, enters store.with and passes the database handle on, so the
 * rules about scenarios themselves stay in the bank. Creating, updating and versioning are named
 * functions that other C++ code can call as well; the remaining commands are lambdas inside bind.
 * Only the usage command shapes its own JSON answer.
 */
#include "commands/scenarios.hpp"

#include "commands/bind.hpp"
#include "bank/scenarios.hpp"
#include "store/store.hpp"

namespace zv::commands::scenarios {

namespace sc = zv::bank::scenarios;

// The lambda captures by reference, which holds because store.with runs it and hands back its
// result before this function returns.
std::int64_t scenario_create(store::Store& store, std::int64_t topic_id, const std::string& title,
                             const std::string& body_md, const std::string& i18n_json) {
  return store.with([&](SQLite::Database& db) { return sc::scenario_create(db, topic_id, title, body_md, i18n_json); });
}

void scenario_update(store::Store& store, std::int64_t id, const std::string& title, const std::string& body_md,
                     const std::string& i18n_json) {
  store.with([&](SQLite::Database& db) { sc::scenario_update(db, id, title, body_md, i18n_json); });
}

std::int64_t scenario_new_version(store::Store& store, std::int64_t id, const std::string& title,
                                  const std::string& body_md, const std::string& i18n_json, bool move_refs) {
  return store.with(
      [&](SQLite::Database& db) { return sc::scenario_new_version(db, id, title, body_md, i18n_json, move_refs); });
}

void bind(Registry& registry) {
  commands::bind(registry, "scenario_list", [](store::Store& store, std::int64_t topic_id, bool include_archived) {
    return store.with([&](SQLite::Database& db) { return sc::scenario_list(db, topic_id, include_archived); });
  });
  commands::bind(registry, "scenario_get", [](store::Store& store, std::int64_t id) {
    return store.with([&](SQLite::Database& db) { return sc::scenario_get(db, id); });
  });
  // C++ parameter names are invisible to the binding, so arguments pair with the entry's keys by
  // position. Swapping title and body_md in the signature would still compile but mix up the two
  // texts.
  commands::bind(registry, "scenario_create", &scenario_create);
  commands::bind(registry, "scenario_update", &scenario_update);
  commands::bind(registry, "scenario_new_version", &scenario_new_version);
  commands::bind(registry, "scenario_move", [](store::Store& store, std::int64_t id, std::int64_t topic_id) {
    store.with([&](SQLite::Database& db) { sc::scenario_move(db, id, topic_id); });
  });
  commands::bind(registry, "scenario_usage", [](store::Store& store, std::int64_t id) {
    // Both queries share one store.with call, and the pair carries their results out together.
    // counts is itself a pair: questions first, playlists second.
    const auto [counts, trash] = store.with([&](SQLite::Database& db) {
      return std::pair{sc::scenario_usage(db, id), sc::scenario_trash_refs(db, id)};
    });
    // ordered_json keeps insertion order. Three questions, one playlist and no trash entry give
    // {"questions":3,"playlists":1}.
    nlohmann::ordered_json usage;
    usage["questions"] = counts.first;
    usage["playlists"] = counts.second;
    // Only named when a trash entry needs the scenario, so the common answer keeps its two keys.
    if (!trash.empty()) usage["trash"] = trash;
    return usage;
  });
  commands::bind(registry, "scenario_delete", [](store::Store& store, std::int64_t id) {
    store.with([&](SQLite::Database& db) { sc::scenario_delete(db, id); });
  });
  // One command covers both directions: archived = false takes the scenario out of the archive
  // again.
  commands::bind(registry, "scenario_archive", [](store::Store& store, std::int64_t id, bool archived) {
    store.with([&](SQLite::Database& db) { sc::scenario_set_archived(db, id, archived); });
  });
}

}  // namespace zv::commands::scenarios
