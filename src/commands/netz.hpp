#pragma once
// The network commands of the teacher interface: the interface list, the teacher's choice of
// address for links, and QR codes of links.
#include "commands/registry.hpp"

namespace zv::commands::netz {

void bind(Registry& registry);

}  // namespace zv::commands::netz
