#pragma once
// Starting a prepared or restored session: store writer, engine, interface event forwarder and
// participant server on the runtime, the join link with its QR code, and the new record in the
// session manager.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "live/session_manager.hpp"
#include "server/participant_server.hpp"
#include "session/state.hpp"

namespace zv::app {
class App;
}
namespace zv::server::relay_host {
struct Options;
}
namespace zv::store {
class Store;
}

namespace zv::live {

// What a start answers the interface (keys in this order).
struct JoinInfo {
  std::string code;
  std::string join_url;
  std::uint16_t port = 0;
  std::string qr_svg;
  std::optional<std::string> saal_url;
  std::optional<std::string> saal_qr_svg;
  std::optional<std::string> warning;       // what the teacher should know about the way in
  std::optional<std::int64_t> playlist_id;  // the playlist made for the session
};
nlohmann::ordered_json to_json(const JoinInfo& j);

struct LaunchArgs {
  std::optional<std::int64_t> course_id;
  std::optional<std::int64_t> playlist_id;
  std::optional<std::int64_t> group_set_id;
  std::string code;
  std::string join_mode;
  std::string question_lang = "de";
  std::optional<std::string> relay_url;
  std::optional<StoredGroupPlan> groups_plan;
  std::optional<std::string> relay_key;
  std::optional<std::string> relay_host_token;
  std::map<std::int64_t, std::int64_t> sq_rows;
  std::map<std::string, std::int64_t> participant_rows;
  std::int64_t session_id = 0;
  std::int64_t next_sq_id = 1;
  bool saal = false;  // the hall link beside the relay link
  bool beamer_only = false;
  bool probe = false;
  std::optional<bool> allow_guests;  // absent counts as true
  server::ServerOptions server_options;
  // The relay connection's times and limits; tests shorten them.
  std::shared_ptr<const server::relay_host::Options> relay_options;
};

// Starts the session and stores its record; throws AppError. Needs the runtime; never waits on it.
JoinInfo launch(const std::shared_ptr<store::Store>& store, SessionManager& mgr, app::App& app,
                session::state::SessionState state, LaunchArgs args);

// The active participants of the course for the join mode "verified", each with a student id;
// "„Name + Matrikelnummer“ braucht einen Kurs, ..." without a course or when one has none.
std::vector<session::state::RosterEntry> verified_liste(store::Store& store, std::optional<std::int64_t> course_id);

}  // namespace zv::live
