#pragma once
// Storing files to hand out, sending them to the running session and opening the phone remote
// control.
#include "commands/registry.hpp"

namespace zv::commands::handouts {

// Binds handout_add_bytes, handout_add_path, session_send_files and fern_code_neu.
void bind(Registry& registry);

}  // namespace zv::commands::handouts
