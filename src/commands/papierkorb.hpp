#pragma once
// The six trash commands: list, restore, delete, empty and the retention period.
#include "commands/registry.hpp"

namespace zv::commands::papierkorb {

void bind(Registry& registry);

}  // namespace zv::commands::papierkorb
