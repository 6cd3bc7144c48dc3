#pragma once
// Ending the running session when the program quits or the data folder changes, and the orderly
// stop of a session's relay task.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>

#include "live/session_manager.hpp"

namespace zv::store {
class Store;
}

namespace zv::live {

// How long the exit waits for the store writers still draining.
inline constexpr std::chrono::milliseconds writer_drain_limit{2000};

// Empties the manager, ends the remote control, stops the session's server and relay task,
// offers the engine its end, waits for the writers still draining (at most two seconds) and then
// writes the end itself. Never throws; false when something was not stored (a writer still
// draining at the deadline or giving up what it held back, the end not written), as said on
// standard error.
bool end_session_on_exit(SessionManager& mgr, store::Store& store) noexcept;

// Gives the relay task up to two seconds to end on its own, then aborts it.
boost::asio::awaitable<void> relay_beenden(std::optional<TaskHandle> task);

}  // namespace zv::live
