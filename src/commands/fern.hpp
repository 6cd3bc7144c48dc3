#pragma once
// The phone remote control's status, the state it shows and its end.
#include "commands/registry.hpp"

namespace zv::commands::fern {

// Binds fern_status, fern_stand and fern_beenden.
void bind(Registry& registry);

}  // namespace zv::commands::fern
