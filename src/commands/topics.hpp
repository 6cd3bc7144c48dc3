#pragma once
// The teacher commands of the topic tree.
#include <cstdint>
#include <optional>
#include <string>

#include "commands/registry.hpp"

namespace zv::store {
class Store;
}

namespace zv::commands::topics {

// Creates the topic and stores its name variants; the variants are checked before anything is
// written, so a refused request leaves no topic behind.
std::int64_t topic_create(store::Store& store, std::optional<std::int64_t> parent_id, const std::string& name,
                          const std::optional<std::string>& i18n_json);
// Renames the topic and, when given, replaces its name variants; checked before anything is written.
void topic_rename(store::Store& store, std::int64_t id, const std::string& name,
                  const std::optional<std::string>& i18n_json);

void bind(Registry& registry);

}  // namespace zv::commands::topics
