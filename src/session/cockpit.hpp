#pragma once
// The teacher cockpit snapshot of a running session, broadcast by the engine after its commands:
// one complete object (37 members, keys in byte order) rebuilt from the state on every call.
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>

namespace zv::session::state {
class SessionState;
}

namespace zv::session {

// Reads only; `clock` is read once for the whole build and once more for the pace votes.
nlohmann::json cockpit_snapshot(const state::SessionState& s, const std::function<std::uint64_t()>& clock);
// The same with the session clock.
nlohmann::json cockpit_snapshot(const state::SessionState& s);

}  // namespace zv::session
