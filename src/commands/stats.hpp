#pragma once
// The statistics commands.
#include "commands/registry.hpp"

namespace zv::commands::stats {
void bind(Registry& registry);
}
