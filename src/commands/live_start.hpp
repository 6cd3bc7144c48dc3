#pragma once
// Starting a live session, opening its questions and asking what runs.
#include "commands/registry.hpp"

namespace zv::commands::live_start {

// Binds session_prepare, session_open_question and session_current.
void bind(Registry& registry);

}  // namespace zv::commands::live_start
