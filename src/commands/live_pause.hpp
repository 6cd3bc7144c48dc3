#pragma once
// Pausing, suspending, ending and resuming the live session, the suspended sessions and the
// answer recorded for the whole room.
#include "commands/registry.hpp"

namespace zv::commands::live_pause {

// Binds session_pause, session_suspend, session_end, session_suspended_list,
// session_discard_suspended, session_record_plenum_answer and session_resume.
void bind(Registry& registry);

}  // namespace zv::commands::live_pause
