#pragma once
// The playlist commands of the teacher interface: slot order, list and tree views, creating and
// editing nodes, adding content, the resume marker and the used items. Each runs its whole work
// inside one Store::with call.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/registry.hpp"

namespace zv::store {
class Store;
}

namespace zv::commands::playlists {

using Id = std::int64_t;

void playlist_item_place(store::Store& store, Id id, Id parent_id, std::int64_t position);
nlohmann::ordered_json playlist_roots(store::Store& store);
nlohmann::ordered_json playlist_tree(store::Store& store, Id root_id);

Id playlist_create(store::Store& store, std::optional<Id> parent_id, const std::string& name);
// Without translations the English name translation is kept and every other one dropped.
void playlist_rename(store::Store& store, Id id, const std::string& name, const std::optional<std::string>& i18n_json);
void playlist_set_meta(store::Store& store, Id id, std::optional<Id> course_id, std::optional<Id> topic_id,
                       const std::optional<std::string>& semester);
void playlist_set_pool(store::Store& store, Id id, std::int64_t n);
void playlist_set_skipped(store::Store& store, Id id, bool skipped);
void playlist_set_archived(store::Store& store, Id id, bool archived);
void playlist_set_complex(store::Store& store, Id id, bool complex, const std::optional<std::string>& preamble_md,
                          std::optional<Id> scenario_id, const std::string& i18n_json);

void playlist_add_questions(store::Store& store, Id playlist_id, const std::vector<Id>& question_ids,
                            std::optional<bool> erneut);
// Refuses to bundle scenarios into blocks below a question block.
Id playlist_include_topic(store::Store& store, Id target, Id topic_id, std::optional<bool> bundle_scenarios);
// Refuses a target inside a question block: blocks do not nest.
Id playlist_include_scenario(store::Store& store, Id target, Id scenario_id);

std::vector<Id> playlist_used_items(store::Store& store, Id root_id);
void playlist_set_next(store::Store& store, Id root_id, std::optional<Id> node_id, std::optional<Id> item_id);

void bind(Registry& registry);

}  // namespace zv::commands::playlists
