#pragma once
// The playlist commands that restructure trees and items, and the node views: moving, ungrouping
// and deleting (through the trash), copying and duplicating, item operations, notes, node info,
// print data and the node list. Each runs its whole work inside one Store::with call.
#include "commands/registry.hpp"

namespace zv::commands::playlist_edit {

void bind(Registry& registry);

}  // namespace zv::commands::playlist_edit
