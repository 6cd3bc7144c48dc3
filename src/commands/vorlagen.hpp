#pragma once
// The teacher command of the exit-ticket template.
#include "commands/registry.hpp"

namespace zv::commands::vorlagen {
void bind(Registry& registry);
}
