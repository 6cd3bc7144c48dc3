#pragma once
// What the interface shows of the running session: code, links and QR codes, relay, pause,
// language, playlist, course, join mode and the test-run flag.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "live/session_manager.hpp"

namespace zv::live {

// The local link: "http://", the address for links ("127.0.0.1" without one), the port, "/j/", the code.
std::string local_link(const std::optional<std::string>& address, std::uint16_t port, const std::string& code);

// Null without a session; keys in alphabetical order. Reads the record only, never the store.
nlohmann::json session_current(SessionManager& mgr);

// One plan item added to a running session (keys in this order).
struct AppendedItem {
  std::int64_t sq_id = 0;
  std::optional<std::int64_t> complex_id;
};
nlohmann::ordered_json to_json(const AppendedItem& a);

}  // namespace zv::live
