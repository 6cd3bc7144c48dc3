#pragma once
// The people a group plan is made for: who is in the session (or the course) right now, in the
// order the engine and the course list give, each as (client id, label). The plenum and the
// groups' own entries are never people.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "live/session_manager.hpp"
#include "rt/mpsc.hpp"
#include "session/engine_cmd.hpp"

namespace zv::store {
class Store;
}

namespace zv::live {

using People = std::vector<PlanMember>;

// Scope "course": the course's active participants (present ones under their device's client id,
// absent ones as "course-p<id>") and then the session's other participants; in an anonymous
// session (`seats`) the session's participants and then free seats "course-seat-<n>". Any other
// scope: the connected participants. Throws AppError.
boost::asio::awaitable<People> gather_people(std::optional<std::int64_t> course_id, store::Store& store,
                                             rt::mpsc::Sender<session::EngineCmd> engine,
                                             std::optional<std::string> scope, bool seats);

}  // namespace zv::live
