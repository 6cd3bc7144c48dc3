#pragma once
// Binds every command function of this build to its registry entry.
#include "commands/registry.hpp"

namespace zv::commands {

// Each area has its own bind(Registry&); this calls them all. Add your area's call in all.cpp.
void bind_all(Registry& registry);

}  // namespace zv::commands
