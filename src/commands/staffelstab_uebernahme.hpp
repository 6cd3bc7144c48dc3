#pragma once
// Previewing and taking over a colleague's newer package of a shared topic or playlist tree.
#include "commands/registry.hpp"

namespace zv::commands::staffelstab_uebernahme {

void bind(Registry& registry);

}  // namespace zv::commands::staffelstab_uebernahme
