#pragma once
// Adding questions to the running session: an instant question and appended plan items.
#include "commands/registry.hpp"

namespace zv::commands::live_add {

// Binds session_add_instant_question and session_append_playlist_items.
void bind(Registry& registry);

}  // namespace zv::commands::live_add
