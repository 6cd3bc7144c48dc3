#pragma once
// The data folder's status for the teacher interface.
#include "commands/registry.hpp"

namespace zv::commands::datenordner {

void bind(Registry& registry);

}  // namespace zv::commands::datenordner
