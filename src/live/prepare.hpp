#pragma once
// A new live session from a list of questions: the checks, the plan (peer-instruction rounds,
// question blocks, the seeded choice order), the session's rows and its state, then the launch.
#include <cstdint>
#include <optional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "live/launch.hpp"
#include "session/state.hpp"

namespace SQLite {
class Database;
}
namespace zv::app {
class App;
}

namespace zv::live {

struct PrepareArgs {
  std::optional<std::int64_t> course_id;
  std::string join_mode;
  std::vector<std::int64_t> question_ids;
  std::vector<std::int64_t> peer_instruction_ids;
  std::optional<std::string> relay_url;
  bool saal = false;
  bool beamer_only = false;
  std::optional<std::int64_t> playlist_id;
  std::optional<std::vector<std::int64_t>> playlist_item_ids;
  bool allow_empty = false;
  std::optional<bool> allow_guests;
  std::optional<std::string> question_lang;
  bool probe = false;
  bool allow_review = false;
  std::optional<std::uint32_t> followup_days;
  // A top-level playlist of this name is made for the session (in place of `playlist_id`); a start
  // that fails removes it again, so that it leaves nothing behind, not even in the trash.
  std::optional<std::string> new_playlist_name;
};

// The plan of a session: its items numbered from 1 and the blocks they lie in.
struct Plan {
  std::vector<session::state::PlaylistItem> items;
  std::unordered_map<std::int64_t, session::state::ComplexInfo> complexes;
};
// Reads the questions and block texts; throws for a question that cannot be read.
Plan build_plan(SQLite::Database& db, const PrepareArgs& args);

// Puts the choices of every item into the session's order (salt: the question id), so both
// rounds of a peer-instruction question show the same order.
void order_choices(Plan& plan, std::uint64_t seed);

// Six decimal digits, leading zeros kept.
std::string six_digits(std::uint32_t n);
std::string draw_join_code();

// The command: checks, rows, state and launch; throws AppError. A failure after the session row
// was written ends that row again (a test run is deleted).
JoinInfo session_prepare(const std::shared_ptr<store::Store>& store, SessionManager& mgr, app::App& app,
                         std::string_view window, PrepareArgs args, server::ServerOptions server_options = {});

}  // namespace zv::live
