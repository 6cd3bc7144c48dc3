// What participants do from their devices: answer, ask and vote on the wall, vote on the pace and
// form groups. Each device has a bucket of commands that refills steadily; past it an answer is
// refused and any other action ignored.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/i18n.hpp"
#include "session/broadcast.hpp"
#include "session/engine.hpp"
#include "session/engine_handlers.hpp"
#include "answers/wordcloud.hpp"

namespace zv::session::handlers {
namespace {

using state::SessionError;

void reject_answer(EngineContext& ctx, const cmd::Answer& c, std::string message) {
  ctx.to_device(c.client_id, protocol::msg::Error{"answer_rejected", std::move(message), c.sq_id, c.submit_id});
}

std::string error_text(SessionError::Code code) { return SessionError(code).what(); }

// The device's own measure of its answering time: one beyond a day (or not a number) says nothing
// about the question and would carry the time statistics away, so it is kept as unknown.
constexpr double longest_answer_time_s = 86400;
std::optional<double> plausible_time(std::optional<double> seconds) {
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0 || *seconds > longest_answer_time_s) return std::nullopt;
  return seconds;
}

std::string not_saved_text() {
  return std::string(tr("Die Antwort konnte nicht gespeichert werden", "The answer could not be saved"));
}

// The acknowledgement goes out once the store writer has the answer in the database; without one
// at once. A write that fails is told to the device and taken back in the session, so the cockpit
// and the charts show what the database holds. Neither completion ever waits for the engine.
void acknowledge(EngineContext& ctx, persist::RecordAnswer& op, const cmd::Answer& c, const std::string& identity) {
  if (!ctx.has_writer()) {
    ctx.to_device(c.client_id, protocol::msg::AnswerAck{c.submit_id});
    return;
  }
  const auto serial = ++ctx.answer_serial;
  ctx.latest_answer[{identity, c.sq_id}] = serial;
  op.after_commit = [events = ctx.events(), reports = ctx.reports, id = c.client_id, submit = c.submit_id]() mutable {
    if (reports) reports->answer_stored();
    events.send(to_client(id, protocol::msg::AnswerAck{submit}));
  };
  op.after_failure = [events = ctx.events(), reports = ctx.reports, id = c.client_id, submit = c.submit_id,
                      sq = c.sq_id, identity, serial](std::optional<persist::StoredAnswer> stored) mutable {
    if (reports) reports->answer_lost(cmd::AnswerNotStored{identity, sq, serial, std::move(stored)});
    events.send(to_client(id, protocol::msg::Error{"answer_rejected", not_saved_text(), sq, submit}));
  };
}

// Whether the answer is older than the one the device gave last to this question: it was sealed
// first and delivered late (a relay may reorder what it carries, an upload may be slow). The same
// submission again (a resend after a lost acknowledgement) carries the same order and is taken.
bool overtaken(const EngineContext& ctx, const cmd::Answer& c) {
  if (!c.order) return false;
  const auto held = ctx.answer_order.find({c.client_id, c.sq_id});
  return held != ctx.answer_order.end() && *c.order < held->second;
}

void note_order(EngineContext& ctx, const cmd::Answer& c) {
  if (c.order) ctx.answer_order[{c.client_id, c.sq_id}] = *c.order;
}

std::optional<std::string> group_slot(const state::SessionState& s, const std::string& client_id) {
  if (const auto* g = s.group_of(client_id)) return g->slot;
  return std::nullopt;
}

}  // namespace

void on(EngineContext& ctx, cmd::Answer& c) {
  auto& s = ctx.state;
  if (!ctx.limiter.take_command(c.client_id, ctx.now()))
    return reject_answer(ctx, c,
                         std::string(tr("Zu viele Antworten in kurzer Zeit", "Too many answers in a short time")));
  if (c.order_malformed)
    return reject_answer(
        ctx, c, std::string(tr("Die Antwort trägt eine ungültige Reihenfolge", "The answer carries an invalid order")));
  // Only a joined person answers: no device speaks for the plenum or for a group it never joined.
  if (!s.is_person(c.client_id)) return reject_answer(ctx, c, error_text(SessionError::Code::UnknownQuestion));
  if (!s.question_visible_for(c.client_id, c.sq_id))
    return reject_answer(ctx, c, error_text(SessionError::Code::QuestionNotOpen));
  // Dropped without a reply: the device holds the newer answer as its own, and a refusal of the
  // older one would make it believe its answer was lost.
  if (overtaken(ctx, c)) return;
  // The writer is too far behind to take more: the answer is refused before it counts anywhere.
  if (ctx.writer_congested) {
    ++s.answers_not_saved;
    return reject_answer(ctx, c, not_saved_text());
  }
  const state::Group* group = s.group_of(c.client_id);
  const std::string identity = group ? group->slot : c.client_id;
  if (const auto recorded = s.record_answer(identity, c.sq_id, c.payload); !recorded)
    return reject_answer(ctx, c, recorded.error().what());
  note_order(ctx, c);

  std::optional<std::string> by;
  if (group) by = c.client_id;
  c.time_taken_s = plausible_time(c.time_taken_s);
  persist::RecordAnswer record{c.time_taken_s, identity, by, c.payload, c.sq_id, {}, {}};
  acknowledge(ctx, record, c, identity);
  ctx.persist(std::move(record));
  const auto* item = s.item(c.sq_id);
  if (item && item->qtype == "ideas") {
    std::string cluster;
    if (const auto it = s.participants.find(identity); it != s.participants.end())
      if (const auto g = it->second.idea_groups.find(c.sq_id); g != it->second.idea_groups.end()) cluster = g->second;
    ctx.persist(persist::ClusterAnswer{identity, std::move(cluster), c.sq_id});
  }
  if (group) {
    const auto own = s.participants.find(c.client_id);
    const std::string by_label = own == s.participants.end() ? std::string() : own->second.label;
    s.group_answer_by[{identity, c.sq_id}] = by_label;
    for (const auto& member : group->member_ids)
      if (member != c.client_id) ctx.to_device(member, protocol::GroupAnswer{c.sq_id, c.payload, by_label});
  }
  const auto holder = s.participants.find(identity);
  const bool variant = item && item->qtype == "open" && answers::charts::open_variant(item->options, c.payload);
  ctx.emit(event::AnswerIn{c.time_taken_s, c.client_id,
                           holder == s.participants.end() ? std::string() : holder->second.label, std::move(c.payload),
                           c.sq_id, variant, identity});
  ctx.cockpit();
}

void on(EngineContext& ctx, cmd::AnswerNotStored& c) {
  const auto latest = ctx.latest_answer.find({c.identity, c.sq_id});
  if (latest == ctx.latest_answer.end() || latest->second != c.serial) return;  // a later answer stands
  ctx.latest_answer.erase(latest);
  const auto holder = ctx.state.participants.find(c.identity);
  if (holder == ctx.state.participants.end()) return;
  auto& p = holder->second;
  p.answers.erase(c.sq_id);
  p.excluded_answers.erase(c.sq_id);
  p.grades.erase(c.sq_id);
  if (c.stored) {
    (c.stored->excluded ? p.excluded_answers : p.answers)[c.sq_id] = std::move(c.stored->payload);
    if (c.stored->grade || !c.stored->comment.empty())
      p.grades[c.sq_id] = state::Grade{c.stored->grade, std::move(c.stored->comment)};
  }
  ctx.cockpit();
}

void on(EngineContext& ctx, cmd::StandingAnswers& c) {
  const auto& s = ctx.state;
  const auto* item = s.item(c.sq_id);
  std::vector<const state::Participant*> holders;
  // The plenum's answer is the teacher's own, never one of the feed's.
  for (const auto& [id, p] : s.participants)
    if (id != "plenum" && p.answers.contains(c.sq_id)) holders.push_back(&p);
  // The participant map keeps no order: by label, then id, so that two calls list alike.
  std::sort(holders.begin(), holders.end(), [](const auto* a, const auto* b) {
    return std::tie(a->label, a->client_id) < std::tie(b->label, b->client_id);
  });
  auto out = nlohmann::json::array();
  for (const auto* p : holders) {
    const auto& payload = p->answers.at(c.sq_id);
    const bool variant = item && item->qtype == "open" && answers::charts::open_variant(item->options, payload);
    out.push_back({{"client_id", p->client_id},
                   {"label", p->label},
                   {"sq_id", c.sq_id},
                   {"time_taken_s", nullptr},
                   {"payload", payload},
                   {"variant", variant}});
  }
  ctx.reply(c.reply, std::move(out));
}

void on(EngineContext& ctx, cmd::QaAsk& c) {
  auto& s = ctx.state;
  const auto now = ctx.now();
  // A refused ask is always answered: the phone waits for its reply.
  if (!ctx.limiter.take_command(c.client_id, now)) {
    ctx.to_device(c.client_id,
                  protocol::msg::QaReply{false, std::nullopt, false, std::string(qa::code(qa::QaRefusal::TooFast))});
    return;
  }
  if (!s.is_person(c.client_id)) {
    ctx.to_device(c.client_id,
                  protocol::msg::QaReply{false, std::nullopt, false, std::string(qa::code(qa::QaRefusal::NotPerson))});
    return;
  }
  const std::string label = s.label_of(c.client_id);
  const qa::QaReach reach = c.reach ? *c.reach : (s.qa.all_allowed ? qa::QaReach::All : qa::QaReach::Teacher);
  std::optional<qa::GroupRef> group;
  if (const auto* g = s.group_of(c.client_id)) group = qa::GroupRef{g->slot, g->name};
  const auto counter = s.qa.next_id;
  const auto asked = s.qa.ask_impl(c.client_id, label, c.text, reach, group, c.file, now);
  if (!asked) {
    ctx.to_device(c.client_id,
                  protocol::msg::QaReply{false, std::nullopt, false, std::string(qa::code(asked.error()))});
    return;
  }
  const bool fresh = s.qa.next_id != counter;
  const auto* item = s.qa.find(*asked);
  const bool pending = item && item->status == qa::QaStatus::Pending;
  const bool teacher_only = item && item->reach == qa::QaReach::Teacher;
  if (fresh && item) ctx.persist(persist::UpsertQa{*item});
  if (fresh && !pending && !teacher_only) ctx.wall_changed();
  if (fresh && teacher_only) {
    auto view = s.qa_public_for(c.client_id);
    s.qa_whole_sent(c.client_id, view);
    ctx.to_device(c.client_id, protocol::msg::Qa{std::move(view)});
  }
  ctx.to_device(c.client_id, protocol::msg::QaMine{s.qa.mine(c.client_id)});
  if (fresh) ctx.cockpit();
  ctx.to_device(c.client_id, protocol::msg::QaReply{true, *asked, pending, {}});
}

namespace {

template <class Cast>
void qa_cast(EngineContext& ctx, const std::string& client_id, std::uint32_t item_id, Cast cast) {
  auto& s = ctx.state;
  const auto now = ctx.now();
  if (!ctx.limiter.take_command(client_id, now)) return;
  bool changed = false;
  if (s.is_person(client_id)) {
    const auto r = cast(now, group_slot(s, client_id));
    if (r && *r) {
      changed = true;
      if (const auto* item = s.qa.find(item_id)) ctx.persist(persist::UpsertQa{*item});
      ctx.wall_changed();
    }
  }
  ctx.to_device(client_id, protocol::msg::QaMine{s.qa.mine(client_id)});
  if (changed) ctx.cockpit();
}

}  // namespace

void on(EngineContext& ctx, cmd::QaVote& c) {
  qa_cast(ctx, c.client_id, c.item_id, [&](std::uint64_t now, const std::optional<std::string>& slot) {
    return ctx.state.qa.vote(c.client_id, c.item_id, c.up, now, slot);
  });
}

void on(EngineContext& ctx, cmd::QaDown& c) {
  qa_cast(ctx, c.client_id, c.item_id, [&](std::uint64_t now, const std::optional<std::string>& slot) {
    return ctx.state.qa.downvote(c.client_id, c.item_id, c.down, now, slot);
  });
}

void on(EngineContext& ctx, cmd::QaWhole& c) {
  auto& s = ctx.state;
  // Pages that take whole views heal with the next one anyway.
  if (!s.qa_held.contains(c.client_id)) return;
  const auto p = s.participants.find(c.client_id);
  if (p == s.participants.end() || !p->second.connected || !s.is_person(c.client_id)) return;
  auto view = s.qa_public_for(c.client_id);
  s.qa_whole_sent(c.client_id, view);
  ctx.to_device(c.client_id, protocol::msg::Qa{std::move(view)});
  ctx.to_device(c.client_id, protocol::msg::QaMine{s.qa.mine(c.client_id)});
}

void on(EngineContext& ctx, cmd::Tempo& c) {
  auto& s = ctx.state;
  const auto now = ctx.now();
  if (!ctx.limiter.take_command(c.client_id, now)) return;
  if (!s.is_person(c.client_id) || !s.tempo.vote(c.client_id, c.value, now)) return;
  ctx.to_device(c.client_id, protocol::msg::Tempo{s.tempo.for_device(c.client_id, now)});
  ctx.cockpit();
}

void on(EngineContext& ctx, cmd::FreeGroup& c) {
  auto& s = ctx.state;
  // A refused request still shows the groups as they are, so the phone stops waiting.
  if (!ctx.limiter.take_command(c.client_id, ctx.now())) {
    ctx.to_device(c.client_id, broadcast::free_groups_for(s, c.client_id));
    return;
  }
  bool ok = false;
  // Only a joined person forms groups; anyone else sees the groups unchanged.
  if (s.is_person(c.client_id)) {
    if (std::holds_alternative<cmd::free_group::Create>(c.action)) {
      if (const auto letter = s.free_group_create(c.client_id)) {
        ctx.persist(persist::UpsertParticipant{std::nullopt, "group-free-" + *letter, *letter, std::nullopt});
        ok = true;
      }
    } else if (const auto* join = std::get_if<cmd::free_group::JoinLetter>(&c.action)) {
      ok = s.free_group_join(c.client_id, join->letter, false);
    } else {
      ok = s.free_group_leave(c.client_id);
    }
  }
  if (!ok) {
    ctx.to_device(c.client_id, broadcast::free_groups_for(s, c.client_id));
    return;
  }
  broadcast::broadcast_free_groups(s, ctx.sink());
  ctx.cockpit();
}

}  // namespace zv::session::handlers
