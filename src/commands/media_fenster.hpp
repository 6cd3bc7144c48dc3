#pragma once
// The window commands of commands::media: second cockpit window and projector window.
#include "commands/registry.hpp"

namespace zv::commands::media {

// Binds second_window_busy and beamer_set_visible.
void bind_fenster(Registry& registry);

}  // namespace zv::commands::media
