#pragma once
// The handover commands: shared roots and their history, handing a package over (into the exchange
// folder, the download folder for mail, or a chosen file), the mail message, the files handed to
// the running program, and the exchange folder.
#include "commands/registry.hpp"

namespace zv::commands::handover {

void bind(Registry& registry);
// The exchange folder's four commands (handover_austausch.cpp).
void bind_austausch(Registry& registry);

}  // namespace zv::commands::handover
