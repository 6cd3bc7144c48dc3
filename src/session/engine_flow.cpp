// The teacher's question flow: opening, closing and revealing items, deadlines and pausing,
// solutions, blocks, and the switches the devices follow.
#include <algorithm>
#include <limits>
#include <string>

#include "question/qlang.hpp"
#include "session/broadcast.hpp"
#include "session/engine.hpp"
#include "session/engine_handlers.hpp"
#include "session/question_view.hpp"

namespace zv::session::handlers {
namespace {

using state::ItemState;
using state::SessionError;
using Code = SessionError::Code;

Result refused(Code code) { return std::unexpected(SessionError(code)); }

// Queues the item's new state for the store without tying a reply to it. The handlers that use it
// queue their success behind the write, but that success does not say the write went through;
// CloseQuestion needs that and goes through persist_then_reply instead.
void mark(EngineContext& ctx, std::int64_t sq_id, const char* kind) { ctx.persist(persist::MarkQuestion{kind, sq_id}); }

// Does nothing when no podium is up, so callers may run it unconditionally without sending the
// devices a needless message. The null payload is what takes the podium down.
void remove_podium(EngineContext& ctx) {
  if (!ctx.state.podium) return;
  ctx.state.podium.reset();
  ctx.to_all(protocol::msg::Podium{nullptr});
}

void groups_changed(EngineContext& ctx) {
  const auto sink = ctx.sink();
  broadcast::broadcast_free_groups(ctx.state, sink);
  broadcast::broadcast_group_info(ctx.state, sink);
}

void results_changed(EngineContext& ctx, std::int64_t sq_id) {
  const auto sink = ctx.sink();
  broadcast::sende_bilanz(ctx.state, sq_id, sink);
  broadcast::podium_neu(ctx.state, sink);
}

// First open item in playlist order, or null. Several can be open at once when a unit runs, and
// the deadline message has room for one time, so this item's countdown stands for them. The
// pointer leads into s.items and dies when that vector grows.
const state::PlaylistItem* first_open(const state::SessionState& s) {
  for (const auto& i : s.items)
    if (i.state == ItemState::Open) return &i;
  return nullptr;
}

std::optional<std::uint64_t> deadline_of(const state::PlaylistItem* item) {
  if (!item || !item->deadline_ms) return std::nullopt;
  return static_cast<std::uint64_t>(*item->deadline_ms);
}

void send_deadline(EngineContext& ctx, std::optional<std::uint64_t> deadline, bool lock, std::uint64_t now) {
  ctx.to_all(protocol::msg::Deadline{deadline, lock, now});
}

// Deadlines arrive unsigned and are kept signed. The cap keeps a huge value from turning negative:
// 2^63 is stored as 2^63 - 1. None stays none, meaning no countdown.
std::optional<std::int64_t> as_deadline(std::optional<std::uint64_t> ms) {
  if (!ms) return std::nullopt;
  return static_cast<std::int64_t>(std::min<std::uint64_t>(*ms, std::numeric_limits<std::int64_t>::max()));
}

// Closing an item ends its countdown for good: no parked time may come back with a resume.
void stop_countdown(state::SessionState& s, state::PlaylistItem& item) {
  item.deadline_ms.reset();
  s.parked_deadlines.erase(item.sq_id);
}

// True when the item just closed is a first round whose second round comes directly after it and
// is still pending. With items 7 (round 1, closed) and 8 (round 2, pending), closing 7 gives true;
// once 8 has been opened, or 7 is the last item, it is false. Items of a block never count. Both
// last_closed and standing must name the item, so callers set them first.
bool discussion_follows(const state::SessionState& s) {
  if (!s.last_closed || !s.standing || *s.last_closed != *s.standing) return false;
  for (std::size_t i = 0; i < s.items.size(); ++i) {
    const auto& x = s.items[i];
    if (x.sq_id != *s.standing) continue;
    if (x.state != ItemState::Closed || x.round != 1 || x.complex_id || i + 1 == s.items.size()) return false;
    return s.items[i + 1].round == 2 && s.items[i + 1].state == ItemState::Pending;
  }
  return false;
}

// Only a list of "items" is drawn anew for every device; any other question reads the same on all.
bool same_for_every_device(const protocol::QuestionOpen& q) {
  // For options that are no object, the iterator is only a placeholder: the first test below
  // returns before it is compared or followed. A list with fewer than two entries has just one
  // order, so it can be shared too.
  const auto items = q.options.is_object() ? q.options.find("items") : q.options.end();
  return !q.options.is_object() || items == q.options.end() || !items->is_array() || items->size() < 2;
}

// "question_open" to every connected person who may see the question.
void send_question_open(EngineContext& ctx, std::int64_t sq_id, std::uint64_t now) {
  const auto& s = ctx.state;
  auto first = s.active_open_with(now, state::Form::Device);
  if (!first) return;
  // The question is encoded once and shared when it reads the same everywhere; null means a
  // separate one is built per person in the loop. The move may empty `first`, so it must not be
  // used after this line.
  const auto shared = same_for_every_device(*first) ? encoded(std::move(*first)) : nullptr;
  // Visibility is checked only when this question is itself handed out as a group task. During a
  // group phase, a question missing from task_of still goes to everybody connected.
  const bool group_tasks = s.group_phase && !s.group_phase->task_of.empty() && s.group_phase->task_of.contains(sq_id);
  for (const auto& [id, p] : s.participants) {
    if (!p.connected || !state::is_person(id)) continue;
    if (group_tasks && !s.question_visible_for(id, sq_id)) continue;
    if (shared)
      ctx.emit(to_client_encoded(id, shared));
    else if (auto q = s.active_open_with(now, state::Form::Device))
      ctx.to_device(id, std::move(*q));
  }
}

}  // namespace

// Opening an item that is already open is allowed: its deadline and lock stay as they are, but the
// question is sent to the devices again. The refusals come before the first change, so a refused
// command leaves the session untouched.
void on(EngineContext& ctx, cmd::OpenQuestion& c) {
  auto& s = ctx.state;
  if (s.phase == state::Phase::Ended) return ctx.reply(c.reply, refused(Code::SessionEnded));
  for (const auto& i : s.items)
    if (i.state == ItemState::Open && i.sq_id != c.sq_id) return ctx.reply(c.reply, refused(Code::OtherQuestionOpen));
  auto* item = s.item(c.sq_id);
  if (!item) return ctx.reply(c.reply, refused(Code::UnknownQuestion));
  const auto now = ctx.now();
  if (item->state != ItemState::Open) {
    item->state = ItemState::Open;
    item->deadline_ms = as_deadline(c.deadline_ms);
    item->deadline_lock = s.deadline_lock;
    s.parked_deadlines.erase(c.sq_id);  // a time parked before it closed belongs to its last run
  }
  s.phase = state::Phase::Active;
  s.standing_station_ids.clear();
  // Remembered before the switch is turned off, because the groups are announced further down only
  // if free grouping really ended here.
  const bool was_free = s.free_grouping;
  if (was_free) s.set_free_grouping(false);
  s.dismissed = false;
  s.qa.shown.reset();
  remove_podium(ctx);
  if (was_free) groups_changed(ctx);
  mark(ctx, c.sq_id, "open");
  send_question_open(ctx, c.sq_id, now);
  ctx.cockpit();
  ctx.reply(c.reply, Result());
}

// Only an open item can be closed, so a second close is refused. The devices are told without
// waiting for the store, while the teacher's success waits for the write.
void on(EngineContext& ctx, cmd::CloseQuestion& c) {
  auto& s = ctx.state;
  auto* item = s.item(c.sq_id);
  if (!item) return ctx.reply(c.reply, refused(Code::UnknownQuestion));
  if (item->state != ItemState::Open) return ctx.reply(c.reply, refused(Code::TransitionNotAllowed));
  item->state = ItemState::Closed;
  stop_countdown(s, *item);
  s.dismissed = false;
  s.qa.shown.reset();
  // Both fields have to be set before the close message is built, since discussion_follows
  // compares them.
  s.last_closed = c.sq_id;
  s.standing = c.sq_id;
  ctx.to_all(protocol::msg::QuestionClose{c.sq_id, discussion_follows(s)});
  ctx.cockpit();
  ctx.persist_then_reply(persist::MarkQuestion{"closed", c.sq_id}, c.reply);
}

// Accepts a closed item and also one already revealed, which is then sent out again. An item still
// pending or open is refused, so a question has to be closed first.
void on(EngineContext& ctx, cmd::Reveal& c) {
  auto& s = ctx.state;
  auto* item = s.item(c.sq_id);
  if (!item) return ctx.reply(c.reply, refused(Code::UnknownQuestion));
  if (item->state == ItemState::Pending || item->state == ItemState::Open)
    return ctx.reply(c.reply, refused(Code::TransitionNotAllowed));
  item->state = ItemState::Revealed;
  s.dismissed = false;
  s.qa.shown.reset();
  s.standing_station_ids.clear();
  s.last_revealed = c.sq_id;
  s.standing = c.sq_id;
  mark(ctx, c.sq_id, "revealed");
  ctx.to_all(protocol::Reveal{c.sq_id, "", s.chart_public(c.sq_id), nullptr, nullptr});
  results_changed(ctx, c.sq_id);
  ctx.cockpit();
  ctx.reply(c.reply, Result());
}

// Requires a revealed item, so Reveal has to come first. Sending twice is harmless to the state,
// as solution_sent is a set, and the devices simply get the message again. Nothing is queued for
// the store here.
void on(EngineContext& ctx, cmd::SendSolution& c) {
  auto& s = ctx.state;
  const auto* item = s.item(c.sq_id);
  if (!item) return ctx.reply(c.reply, refused(Code::UnknownQuestion));
  if (item->state != ItemState::Revealed) return ctx.reply(c.reply, refused(Code::TransitionNotAllowed));
  s.solution_sent.insert(c.sq_id);
  ctx.to_all(protocol::Reveal{c.sq_id, item->solution_md, s.chart_public(c.sq_id), s.solution_i18n(c.sq_id),
                              s.explain_of(c.sq_id)});
  ctx.cockpit();
  ctx.reply(c.reply, Result());
}

void on(EngineContext& ctx, cmd::SetDeadline& c) {
  auto& s = ctx.state;
  const auto now = ctx.now();
  // Time left, needed only while paused. A deadline of 25000 at now = 10000 leaves 15000; one
  // already past gives 0, where the plain unsigned subtraction would wrap to a huge number.
  const std::uint64_t remaining = c.deadline_ms && *c.deadline_ms >= now ? *c.deadline_ms - now : 0;
  bool any = false;
  for (auto& item : s.items) {
    if (item.state != ItemState::Open) continue;
    any = true;
    // A paused item must not carry a running deadline, so the new time is parked as a remainder
    // and Pause turns it back into a deadline on resume. Setting none drops the parked time, so no
    // countdown returns.
    if (s.paused) {
      item.deadline_ms.reset();
      if (c.deadline_ms)
        s.parked_deadlines[item.sq_id] = remaining;
      else
        s.parked_deadlines.erase(item.sq_id);
    } else {
      item.deadline_ms = as_deadline(c.deadline_ms);
    }
  }
  if (!any) return ctx.reply(c.reply, Ack{});
  if (!s.paused) send_deadline(ctx, c.deadline_ms, s.deadline_lock, now);
  ctx.cockpit();
  ctx.reply(c.reply, Ack{});
}

void on(EngineContext& ctx, cmd::SetDeadlineLock& c) {
  auto& s = ctx.state;
  if (c.lock == s.deadline_lock) return ctx.reply(c.reply, Ack{});
  s.deadline_lock = c.lock;
  for (auto& item : s.items)
    if (item.state == ItemState::Open) item.deadline_lock = c.lock;
  // Nothing is sent while paused; if a countdown is parked, the deadline message on resume carries
  // the new lock. Items opened later take the lock from the session state.
  if (!s.paused) send_deadline(ctx, deadline_of(first_open(s)), c.lock, ctx.now());
  ctx.reply(c.reply, Ack{});
}

// Swaps absolute deadlines for remaining time and back. A deadline of 60000 paused at 45000 parks
// 15000; resumed at 100000 it becomes 115000. Repeating a pause or a resume changes no countdown:
// after a pause no deadline is left to park, and after a resume nothing is parked.
void on(EngineContext& ctx, cmd::Pause& c) {
  auto& s = ctx.state;
  const auto now = ctx.now();
  const bool switched = s.paused != c.paused;
  s.paused = c.paused;
  if (switched) ctx.to_all(protocol::msg::Pause{c.paused});
  bool changed = false;
  for (auto& item : s.items) {
    if (item.state != ItemState::Open) continue;
    if (c.paused) {
      if (!item.deadline_ms) continue;
      // A negative stored deadline becomes 0 before the cast, so it counts as expired and not as
      // far in the future.
      const auto deadline = static_cast<std::uint64_t>(std::max<std::int64_t>(*item.deadline_ms, 0));
      s.parked_deadlines[item.sq_id] = deadline > now ? deadline - now : 0;
      item.deadline_ms.reset();
      changed = true;
    } else if (const auto parked = s.parked_deadlines.find(item.sq_id); parked != s.parked_deadlines.end()) {
      item.deadline_ms = as_deadline(now + parked->second);
      s.parked_deadlines.erase(parked);
      changed = true;
    }
  }
  // Drops times left over from items that are no longer open, so they cannot return with a later
  // resume.
  if (!c.paused) s.parked_deadlines.clear();
  if (changed) {
    send_deadline(ctx, c.paused ? std::nullopt : deadline_of(first_open(s)), s.deadline_lock, now);
    ctx.cockpit();
  }
  ctx.reply(c.reply, Ack{});
}

void on(EngineContext& ctx, cmd::ExcludeQuestion& c) {
  auto& s = ctx.state;
  if (!s.item(c.sq_id)) return ctx.reply(c.reply, refused(Code::UnknownQuestion));
  if (c.excluded)
    s.excluded_questions.insert(c.sq_id);
  else
    s.excluded_questions.erase(c.sq_id);
  results_changed(ctx, c.sq_id);
  ctx.cockpit();
  ctx.persist_then_reply(persist::ExcludeQuestion{c.sq_id, c.excluded}, c.reply);
}

void on(EngineContext& ctx, cmd::InsertItemsNext& c) {
  auto& s = ctx.state;
  if (s.phase == state::Phase::Ended) return ctx.reply(c.reply, refused(Code::SessionEnded));
  // Either call can move the playlist in memory, so no pointer or reference to an item may be held
  // across it. Blocks with an id already known are replaced.
  if (c.next)
    s.insert_items_next(std::move(c.items));
  else
    s.items.insert(s.items.end(), std::make_move_iterator(c.items.begin()), std::make_move_iterator(c.items.end()));
  for (auto& [id, block] : c.blocks) s.complexes.insert_or_assign(id, std::move(block));
  ctx.cockpit();
  ctx.reply(c.reply, Result());
}

void on(EngineContext& ctx, cmd::DismissDiscussion& c) {
  ctx.state.dismissed = true;
  ctx.state.standing_station_ids.clear();
  ctx.to_all(protocol::msg::Dismiss{});
  ctx.cockpit();
  ctx.reply(c.reply, Ack{});
}

void on(EngineContext& ctx, cmd::OpenUnit& c) {
  auto& s = ctx.state;
  // Read before open_unit, which may end free grouping; the groups are announced only if it did.
  const bool was_free = s.free_grouping;
  if (const auto opened = s.open_unit(c.block_id, as_deadline(c.deadline_ms)); !opened)
    return ctx.reply(c.reply, Result(std::unexpected(opened.error())));
  remove_podium(ctx);
  if (was_free && !s.free_grouping) groups_changed(ctx);
  for (const auto& item : s.items)
    if (item.complex_id == c.block_id && item.state == ItemState::Open) mark(ctx, item.sq_id, "open");
  const auto now = ctx.now();
  // The unit is built per person, and whoever has none to work on gets no message.
  for (const auto& [id, p] : s.participants) {
    if (!p.connected || !state::is_person(id)) continue;
    if (auto unit = s.active_unit_open_for(id, now)) ctx.to_device(id, std::move(*unit));
  }
  ctx.cockpit();
  ctx.reply(c.reply, Result());
}

void on(EngineContext& ctx, cmd::CloseUnit& c) {
  auto& s = ctx.state;
  std::vector<std::int64_t> closed;
  for (auto& item : s.items) {
    if (item.complex_id != c.block_id || item.state != ItemState::Open) continue;
    item.state = ItemState::Closed;
    stop_countdown(s, item);
    closed.push_back(item.sq_id);
  }
  // An unknown block and one with nothing open get the same refusal. The loop has changed nothing
  // in that case.
  if (closed.empty()) return ctx.reply(c.reply, refused(Code::TransitionNotAllowed));
  s.standing = closed.back();
  s.dismissed = false;
  s.qa.shown.reset();
  // A unit has no second round to announce, and clearing this keeps discussion_follows false after
  // it.
  s.last_closed.reset();
  for (const auto id : closed) mark(ctx, id, "closed");
  ctx.to_all(protocol::msg::UnitClose{c.block_id});
  ctx.cockpit();
  ctx.reply(c.reply, Result());
}

void on(EngineContext& ctx, cmd::SetQuestionLang& c) {
  ctx.state.question_lang = question::qlang::normalize(c.lang);
  ctx.to_all(protocol::msg::QuestionLang{ctx.state.question_lang});
  ctx.cockpit();
  ctx.reply(c.reply, Ack{});
}

void on(EngineContext& ctx, cmd::SetBeamerOnly& c) {
  ctx.state.beamer_only = c.on;
  ctx.cockpit();
  ctx.reply(c.reply, Ack{});
}

void on(EngineContext& ctx, cmd::SetReview& c) {
  ctx.state.review = c.on;
  ctx.to_all(protocol::msg::Review{c.on});
  ctx.cockpit();
  ctx.reply(c.reply, Ack{});
}

// Answers with nothing for an unknown item and for one still pending or open, so a question can be
// read back only after it has been closed.
void on(EngineContext& ctx, cmd::ReviewData& c) {
  for (const auto& item : ctx.state.items)
    if (item.sq_id == c.sq_id && (item.state == ItemState::Closed || item.state == ItemState::Revealed))
      return ctx.reply(c.reply, std::optional<nlohmann::json>(question_view::played_question_json(ctx.state, item)));
  ctx.reply(c.reply, std::optional<nlohmann::json>());
}

}  // namespace zv::session::handlers
