#pragma once
// The teacher cockpit snapshot of a running session, broadcast by the engine after its commands.
#include <nlohmann/json_fwd.hpp>

namespace zv::session::state {
class SessionState;
}

namespace zv::session {

// {"join_closed", "join_code", "max_devices", "phase", "rejected_devices"}; reads only.
nlohmann::json cockpit_snapshot(const state::SessionState& s);

}  // namespace zv::session
