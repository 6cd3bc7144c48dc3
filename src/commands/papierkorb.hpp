#pragma once
// The trash commands: list, restore, delete one, empty, and the retention period.
#include "commands/registry.hpp"

namespace zv::commands::papierkorb {

void bind(Registry& registry);

}  // namespace zv::commands::papierkorb
