#pragma once
// Interrupting and finishing the running session: the pause with its playlist time log, the
// suspension into a snapshot for a later lesson, the end; and the small services around suspended
// sessions (the list, giving one up) and the answer the teacher records for the whole room.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "live/session_manager.hpp"
#include "archive/archive.hpp"

namespace zv::app {
class App;
}
namespace zv::store {
class Store;
}

namespace zv::live {

// How long suspend and end wait for the engine's last broadcasts before the server stops.
inline constexpr std::chrono::milliseconds suspend_grace{250};
inline constexpr std::chrono::milliseconds end_grace{1000};
// How long they wait for the store writer (beside the relay stop).
inline constexpr std::chrono::milliseconds final_write_limit{2000};
// The longest a suspension or end waits for the writer to store it while the session runs on.
inline constexpr std::chrono::milliseconds stored_ahead_limit{10000};

// The client id and label under which the teacher answers for the whole room.
inline constexpr const char* plenum_client = "plenum";
inline constexpr const char* plenum_label = "Plenum";

// What the record adds to the engine's snapshot: "groups_plan", "group_set_id", "relay_key",
// "relay_host_token", "allow_guests" and "removed_clients".
nlohmann::json suspend_extras(const ActiveSession& s);

// Pauses or continues; emits "session://pause". Throws AppError.
boost::asio::awaitable<void> session_pause(SessionManager& mgr, store::Store& store, app::App& app, bool paused,
                                           bool talk);
// Tears the session down after the engine stored its snapshot; a test run is refused. Without a
// session nothing happens. Throws AppError when the engine was gone or the snapshot was not stored
// (the teardown is done all the same).
boost::asio::awaitable<void> session_suspend(SessionManager& mgr, store::Store& store, app::App& app);
// Ends the session for good, then removes uploads nothing refers to. Throws like the suspension.
boost::asio::awaitable<void> session_end(SessionManager& mgr, store::Store& store, app::App& app);

std::vector<archive::SuspendedSession> session_suspended_list(store::Store& store);
// The session counts as ended when it was suspended (a test run is deleted); not_found when no
// suspended session has the id.
void session_discard_suspended(store::Store& store, std::int64_t session_id);
// Straight into the database under the "plenum" participant; the engine does not learn of it.
void session_record_plenum_answer(store::Store& store, SessionManager& mgr, std::int64_t sq_id,
                                  const nlohmann::json& payload);

}  // namespace zv::live
