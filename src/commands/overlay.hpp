#pragma once
// The overlay's commands: its state, setting and stepping its mode.
#include "commands/registry.hpp"

namespace zv::commands::overlay {

// Binds overlay_stand, overlay_setzen and overlay_weiter (overlay_aktivieren: commands/session_core).
void bind(Registry& registry);

}  // namespace zv::commands::overlay
