#pragma once
// The reply to a teacher's change that the store writer writes behind the engine: success once it
// is stored, else that it is held back (it stands and is written again once the store works) or
// not stored. A writer that takes longer than `held_back_after` (a locked database, a long queue)
// gets the command answered as held back meanwhile, so that the teacher is never kept waiting.
#include <chrono>

#include "session/engine_cmd.hpp"
#include "session/events.hpp"

namespace zv::session {

inline constexpr std::chrono::milliseconds held_back_after{1500};

// The completion for the store operation; it answers `reply` once, whichever comes first.
persist::StoredDone stored_reply(ResultReply reply, std::chrono::milliseconds wait = held_back_after);

}  // namespace zv::session
