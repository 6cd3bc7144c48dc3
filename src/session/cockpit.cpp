#include "session/cockpit.hpp"

#include <nlohmann/json.hpp>

#include "session/state.hpp"

namespace zv::session {

nlohmann::json cockpit_snapshot(const state::SessionState& s) {
  return {{"phase", protocol::phase_word(static_cast<std::uint8_t>(s.phase))},
          {"join_code", s.join_code},
          {"join_closed", s.join_closed},
          {"max_devices", s.max_devices},
          {"rejected_devices", s.rejected_devices}};
}

}  // namespace zv::session
