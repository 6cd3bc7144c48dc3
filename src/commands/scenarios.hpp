/*
 * Declares creating, updating and re-versioning a scenario as plain functions on the store, so
 * that they can be called without the command registry that bind works on.
 */
#pragma once
// The teacher commands of scenarios.
#include <cstdint>
#include <string>

#include "commands/registry.hpp"

namespace zv::store {
// Used below only by reference, so the full definition is not needed here.
class Store;
}

namespace zv::commands::scenarios {

std::int64_t scenario_create(store::Store& store, std::int64_t topic_id, const std::string& title,
                             const std::string& body_md, const std::string& i18n_json);
void scenario_update(store::Store& store, std::int64_t id, const std::string& title, const std::string& body_md,
                     const std::string& i18n_json);
std::int64_t scenario_new_version(store::Store& store, std::int64_t id, const std::string& title,
                                  const std::string& body_md, const std::string& i18n_json, bool move_refs);

void bind(Registry& registry);

}  // namespace zv::commands::scenarios
