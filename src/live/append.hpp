#pragma once
// Questions added to a running session: numbers drawn from the session's counter under the
// manager's lock, `session_questions` rows written (and entered in `sq_rows`) before the engine
// hears of the items, then one insertion into the plan. Steps are written one by one: a later
// failure leaves the earlier ones, and a drawn number is never handed out again.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "live/current.hpp"
#include "live/session_manager.hpp"
#include "session/state.hpp"

namespace zv::store {
class Store;
}

namespace zv::live::append {

// What an addition takes from the record in the one short hold of the manager's lock.
struct Reservation {
  rt::mpsc::Sender<session::EngineCmd> cmd;
  std::int64_t session_id = 0;
  std::optional<std::int64_t> playlist_id;
  SqRows sq_rows;
  std::int64_t first = 0;  // the first of the drawn numbers
};

// Draws `count` numbers of the running session; "Keine laufende Session" / "No running session".
Reservation reserve(SessionManager& mgr, std::int64_t count);

// Hands the items and their blocks to the engine (after the current position with `next`, else
// at the end); the engine's refusal and a gone engine as AppError "invalid".
boost::asio::awaitable<void> insert_items(rt::mpsc::Sender<session::EngineCmd> cmd,
                                          std::vector<session::state::PlaylistItem> items,
                                          std::map<std::int64_t, session::state::ComplexInfo> blocks, bool next);

struct Args {
  std::vector<std::int64_t> question_ids;
  std::vector<std::int64_t> playlist_item_ids;  // one per question; 0 or below: no playlist item
  std::vector<std::int64_t> peer_instruction_ids;
  std::optional<std::uint32_t> repeat_run;
};

// A repeated run of the only block of `blocks`, which every item must lie in: the block gets the
// id −`first` and the titles "… · Durchlauf n" (per overlay language; "en" always present).
// "Wiederholen geht nur für genau einen Fragenblock" / "Repeating works for exactly one question block".
void mark_repeated_run(std::vector<session::state::PlaylistItem>& items,
                       std::map<std::int64_t, session::state::ComplexInfo>& blocks, std::uint32_t run,
                       std::int64_t first);

// The command: the new items in plan order. Throws AppError (store failures keep their code).
boost::asio::awaitable<std::vector<AppendedItem>> session_append_playlist_items(std::shared_ptr<store::Store> store,
                                                                                SessionManager& mgr, Args args);

// [{"sq_id", "complex_id"}] in plan order.
nlohmann::ordered_json to_json(const std::vector<AppendedItem>& items);

}  // namespace zv::live::append
