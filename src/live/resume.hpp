#pragma once
// Continuing a suspended session: the session state rebuilt from its rows and its suspend snapshot,
// the group plan rebuilt from the archive when the snapshot lost it, the relay address of the
// continuation, and the command that clears the suspend fields, launches, and puts them back when
// the launch fails.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "live/launch.hpp"
#include "live/session_manager.hpp"
#include "session/state.hpp"

namespace SQLite {
class Database;
}
namespace zv::app {
class App;
}
namespace zv::store {
class Store;
}

namespace zv::live::resume {

// The address a relayed session continues on when neither the teacher nor the environment names one.
inline constexpr std::string_view default_relay_url = "https://relay.zentavio.de";

struct Restored {
  std::optional<std::int64_t> course_id;
  std::optional<std::int64_t> playlist_id;
  session::state::SessionState state{"", {}};
  std::optional<std::int64_t> group_set_id;
  std::string code;
  std::string join_mode;
  std::string question_lang;
  std::optional<StoredGroupPlan> groups_plan;
  std::optional<std::string> relay_key;
  std::optional<std::string> relay_host_token;
  std::map<std::int64_t, std::int64_t> sq_rows;          // sq_id -> session_questions row
  std::map<std::string, std::int64_t> participant_rows;  // client id -> session_participants row
  std::int64_t next_sq_id = 1;
  bool beamer_only = false;
  bool allow_guests = true;
  std::set<std::string> removed_clients;
};

// Reads everything back without writing; not_found for no row, invalid "Diese Session ist nicht
// unterbrochen" for one that ended or was never suspended. A plan question that cannot be read
// fails the whole restore.
Restored restore(SQLite::Database& db, std::int64_t session_id);

// The installed rounds from the group tables; none without group rows. Labels come from `state`.
std::optional<StoredGroupPlan> plan_aus_archiv(SQLite::Database& db, std::int64_t session_id,
                                               const std::map<std::int64_t, std::string>& client_of_row,
                                               const session::state::SessionState& state);

// None for a session that ran on the local network; else the requested address, else
// ZENTAVIO_RELAY_URL, else the default (white space and trailing "/" removed).
std::optional<std::string> relay_url_fuer_fortsetzen(bool relayed, const std::optional<std::string>& requested);

// The command: the session runs again under its id, or stays suspended with its snapshot intact.
// Throws AppError.
JoinInfo session_resume(const std::shared_ptr<store::Store>& store, SessionManager& mgr, app::App& app,
                        std::string_view window, std::int64_t session_id, const std::optional<std::string>& relay_url,
                        bool saal, server::ServerOptions server_options = {});

}  // namespace zv::live::resume
