#pragma once
// The session manager: which live session is running. Only its query exists so far; the engine
// that starts and ends sessions sets the active session once it is part of the build.
#include <cstdint>
#include <mutex>
#include <optional>

namespace zv::live {

class SessionManager {
 public:
  // The `sessions` row of the one active live session, or none.
  std::optional<std::int64_t> active_session_id() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::int64_t> active_;
};

}  // namespace zv::live
