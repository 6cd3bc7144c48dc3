#pragma once
// The commands that ask the live session manager whether a session runs (the second window, the
// overlay's activation) and the archive's exclusion of an answer or a question.
#include "commands/registry.hpp"

namespace zv::commands::session_core {

// Binds second_window_open, overlay_aktivieren, archive_exclude_answer, archive_exclude_question.
void bind(Registry& registry);

}  // namespace zv::commands::session_core
