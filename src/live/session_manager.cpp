#include "live/session_manager.hpp"

namespace zv::live {

std::optional<std::int64_t> SessionManager::active_session_id() const {
  std::lock_guard lock(mutex_);
  return active_;
}

}  // namespace zv::live
