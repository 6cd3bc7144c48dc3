#pragma once
// The teacher commands of a question's note, planned time, acknowledged hint kinds and note view.
#include <cstdint>
#include <string>
#include <vector>

#include "commands/registry.hpp"

namespace zv::store {
class Store;
}

namespace zv::commands::question_notes {

void question_hinweise_ok_set(store::Store& store, std::int64_t id, const std::vector<std::string>& arten);

void bind(Registry& registry);

}  // namespace zv::commands::question_notes
