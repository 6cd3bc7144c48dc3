/*
 * Turns a list of question ids into items of the running session's plan. A plan numbered from 1 is
 * built and checked first, so a request refused there uses up no session numbers; its items are
 * then shifted onto the drawn range, stored as rows and sent to the engine. The reservation
 * carries what the later steps need from the session, so the manager is asked only once. A
 * repeated run takes the same path, with its single block renamed and renumbered before sending.
 */
#include "live/append.hpp"

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <utility>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "live/prepare.hpp"
#include "live/request.hpp"
#include "question/mischen.hpp"
#include "archive/archive.hpp"
#include "store/store.hpp"

namespace zv::live::append {

namespace {

namespace state = session::state;
using Blocks = std::map<std::int64_t, state::ComplexInfo>;

AppError bilingual(std::string_view de, std::string_view en) {
  return AppError::invalid(std::string(common::i18n::tr_in(common::i18n::locale(), de, en)));
}

AppError repeat_refused() {
  return bilingual("Wiederholen geht nur für genau einen Fragenblock",
                   "Repeating works for exactly one question block");
}

// Needs exactly one block, with every item naming it. No blocks at all is false, while one block
// with no items is true.
bool all_in_one_block(const std::vector<state::PlaylistItem>& items, const Blocks& blocks) {
  if (blocks.size() != 1) return false;
  const auto id = blocks.begin()->first;
  for (const auto& item : items)
    if (item.complex_id != id) return false;
  return true;
}

// "Optik" with the word "run" and run 2 gives "Optik · run 2".
std::string run_title(const std::string& title, std::string_view word, std::uint32_t run) {
  return title + " · " + std::string(word) + " " + std::to_string(run);
}

std::vector<archive::SessionQuestionRow> rows_of(const std::vector<state::PlaylistItem>& items) {
  std::vector<archive::SessionQuestionRow> rows;
  rows.reserve(items.size());
  for (const auto& it : items)
    rows.push_back({it.sq_id, it.question_id, static_cast<std::int64_t>(it.round), it.playlist_item_id});
  return rows;
}

}  // namespace

// The counter moves in the same hold of the lock that reads it, so concurrent additions get
// separate ranges: at 12, a count of 3 yields `first` 12 and leaves 15. The outer optional is
// empty without an active session, the inner one without an engine sender; both end in the same
// error.
Reservation reserve(SessionManager& mgr, std::int64_t count) {
  auto drawn = mgr.with_active([count](ActiveSession& s) -> std::optional<Reservation> {
    if (!s.cmd) return std::nullopt;
    Reservation r{s.cmd, s.session_id, s.playlist_id, s.sq_rows, s.next_sq_id};
    s.next_sq_id += count;
    return r;
  });
  if (!drawn || !*drawn) throw bilingual("Keine laufende Session", "No running session");
  return std::move(**drawn);
}

boost::asio::awaitable<void> insert_items(rt::mpsc::Sender<session::EngineCmd> cmd,
                                          std::vector<state::PlaylistItem> items, Blocks blocks, bool next) {
  // The lambda moves out of this coroutine's own parameters, which stay alive in its frame while
  // the reply is awaited. It can therefore build the command only once.
  auto asking = ask_engine<session::Result>(std::move(cmd), [&](session::ResultReply reply) {
    return session::EngineCmd(
        session::cmd::InsertItemsNext{std::move(items), std::move(blocks), next, std::move(reply)});
  });
  const session::Result outcome = co_await std::move(asking);
  if (!outcome) throw refused(outcome.error());
}

void mark_repeated_run(std::vector<state::PlaylistItem>& items, Blocks& blocks, std::uint32_t run, std::int64_t first) {
  // Checked before anything is moved out, so a refusal leaves both containers as they were.
  if (!all_in_one_block(items, blocks)) throw repeat_refused();
  state::ComplexInfo info = std::move(blocks.begin()->second);
  // Kept without the suffix, because languages lacking a title of their own start from it. With
  // "Optik" and run 2, an empty "en" entry becomes "Optik · run 2"; starting from `info.title`
  // would add the suffix twice.
  const std::string base = info.title;
  info.title = run_title(base, common::i18n::tr("Durchlauf", "run"), run);
  nlohmann::json overlay = info.i18n.is_object() ? std::move(info.i18n) : nlohmann::json::object();
  if (!overlay.contains("en")) overlay["en"] = nlohmann::json::object();
  for (auto& [lang, entry] : overlay.items()) {
    if (!entry.is_object()) continue;
    const auto own = entry.find("title");
    const std::string title = own != entry.end() && own->is_string() ? own->get<std::string>() : base;
    entry["title"] = run_title(title, common::i18n::tr_in(lang, "Durchlauf", "run"), run);
  }
  info.i18n = std::move(overlay);
  // A unit of its own beside the block it repeats.
  const std::int64_t id = -first;
  // Map key and items have to change together, since an item finds its block by this id. With
  // `first` 12 both become -12.
  blocks.clear();
  blocks.emplace(id, std::move(info));
  for (auto& item : items) item.complex_id = id;
}

boost::asio::awaitable<std::vector<AppendedItem>> session_append_playlist_items(std::shared_ptr<store::Store> store,
                                                                                SessionManager& mgr, Args args) {
  // Questions and playlist items are paired by position, so the two lists must have equal length.
  if (args.question_ids.empty() || args.question_ids.size() != args.playlist_item_ids.size())
    throw bilingual("Keine Fragen zum Nachlegen", "No questions to append");

  PrepareArgs wanted;
  wanted.question_ids = std::move(args.question_ids);
  wanted.playlist_item_ids = std::move(args.playlist_item_ids);
  wanted.peer_instruction_ids = std::move(args.peer_instruction_ids);
  // Numbered from 1 here; renumbered once the session's numbers are drawn.
  Plan plan = store->with([&](SQLite::Database& db) { return build_plan(db, wanted); });
  Blocks blocks(plan.complexes.begin(), plan.complexes.end());
  // Refused before anything is written: rows of a run that never enters the plan would be junk.
  if (args.repeat_run && !all_in_one_block(plan.items, blocks)) throw repeat_refused();

  // Counted from the plan, not from the request, because each plan item takes one number.
  const auto count = static_cast<std::int64_t>(plan.items.size());
  Reservation r = reserve(mgr, count);
  const auto seed = store->with([&](SQLite::Database& db) { return question::mischen::saat_aus_db(db, r.session_id); });
  // With `first` 12, the plan's 1, 2, 3 become 12, 13, 14. This has to precede `rows_of` and the
  // result list, which both copy `sq_id`.
  for (auto& item : plan.items) item.sq_id += r.first - 1;
  order_choices(plan, seed);

  const auto rows = rows_of(plan.items);
  store->with([&](SQLite::Database& db) {
    // Taken while the store is held. Code that needs both must keep this order, or two threads
    // could block each other.
    std::lock_guard lock(r.sq_rows->mutex);
    archive::insert_session_questions(db, r.sq_rows->rows, rows, r.session_id);
  });

  // The stored rows carry no block id, so relabelling can wait until they are written. It must
  // still come before `added` is filled, which reports the new block id.
  if (args.repeat_run) mark_repeated_run(plan.items, blocks, *args.repeat_run, r.first);

  // Collected now because `plan.items` is moved away with the insertion.
  std::vector<AppendedItem> added;
  added.reserve(plan.items.size());
  for (const auto& item : plan.items) added.push_back({item.sq_id, item.complex_id});
  auto inserting = insert_items(std::move(r.cmd), std::move(plan.items), std::move(blocks), false);
  co_await std::move(inserting);
  co_return added;
}

nlohmann::ordered_json to_json(const std::vector<AppendedItem>& items) {
  // Created as an array explicitly, so no items give [] and not null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& item : items) list.push_back(live::to_json(item));
  return list;
}

}  // namespace zv::live::append
