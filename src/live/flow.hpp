#pragma once
// Opening a question of the running session.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>

#include "live/session_manager.hpp"

namespace zv::live {

// Opens the plan item, with a deadline `timer_s` seconds from now when given; throws AppError.
boost::asio::awaitable<void> session_open_question(SessionManager& mgr, std::int64_t sq_id,
                                                   std::optional<std::uint64_t> timer_s);

}  // namespace zv::live
