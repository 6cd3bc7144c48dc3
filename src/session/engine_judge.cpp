// The teacher's judgements of single answers, the idea wall's groups, hidden word-cloud terms and
// the results shown to the room: confidence figures, the podium and the random pick. A judgement
// is persisted under the key that holds the answer (a group's slot when the group answered).
#include <random>
#include <string>
#include <vector>

#include "session/broadcast.hpp"
#include "session/engine.hpp"
#include "session/engine_handlers.hpp"

namespace zv::session::handlers {
namespace {

using state::ItemState;
using state::SessionError;
using Code = SessionError::Code;

// Both overloads build a failed Result: this one from a bare code chosen by a handler, the next
// from the error a state call returned.
Result refused(Code code) { return std::unexpected(SessionError(code)); }
Result refused(const SessionError& e) { return std::unexpected(e); }

// The stored cluster text of the answer under `key`: a cluster name or an idea group list.
std::string cluster_text(const state::SessionState& s, const std::string& key, std::int64_t sq_id) {
  // A missing record and a missing text both give an empty string, so callers need no check of
  // their own.
  const auto p = s.participants.find(key);
  if (p == s.participants.end()) return {};
  const auto text = p->second.idea_groups.find(sq_id);
  return text == p->second.idea_groups.end() ? std::string() : text->second;
}

// Reads the text back from the state instead of taking it from the command, so it must run after
// the state change; called earlier, it would persist the old text.
void persist_cluster(EngineContext& ctx, const std::string& key, std::int64_t sq_id) {
  ctx.persist(persist::ClusterAnswer{key, cluster_text(ctx.state, key, sq_id), sq_id});
}

// A changed chart reaches the devices that already show the question's result.
void reveal_refresh(EngineContext& ctx, std::int64_t sq_id) {
  // An unknown question, or one that is not revealed yet, sends nothing.
  const auto* item = ctx.state.item(sq_id);
  if (!item || item->state != ItemState::Revealed) return;
  if (ctx.state.reveal_on_devices(sq_id)) ctx.to_all(ctx.state.reveal_sync(*item));
}

// For changes that can move scores: exclusion and grading call it, while clustering, idea groups
// and hidden terms do not.
void results_changed(EngineContext& ctx, std::int64_t sq_id) {
  const auto sink = ctx.sink();
  broadcast::sende_bilanz(ctx.state, sq_id, sink);
  broadcast::podium_neu(ctx.state, sink);
}

// Ends a successful change that does not tie its reply to a persisted record. Exclusion and
// grading use persist_then_reply instead.
void done(EngineContext& ctx, ResultReply& reply) {
  ctx.cockpit();
  ctx.reply(reply, Result());
}

// Persists the cluster text of every key a group or cluster change answered.
void clusters_changed(EngineContext& ctx, const std::vector<std::string>& keys, std::int64_t sq_id,
                      ResultReply& reply) {
  // An empty key list persists nothing and still ends in a successful reply.
  for (const auto& key : keys) persist_cluster(ctx, key, sq_id);
  done(ctx, reply);
}

}  // namespace

void on(EngineContext& ctx, cmd::ExcludeAnswer& c) {
  // The returned key can differ from the client id in the command, so the record below is written
  // under the key.
  const auto key = ctx.state.set_answer_excluded(c.client_id, c.sq_id, c.excluded);
  if (!key) return ctx.reply(c.reply, refused(key.error()));
  reveal_refresh(ctx, c.sq_id);
  results_changed(ctx, c.sq_id);
  ctx.cockpit();
  // The reply is handed over together with the record instead of being sent here, so nothing may
  // answer c.reply before this line.
  ctx.persist_then_reply(persist::ExcludeAnswer{*key, c.sq_id, c.excluded}, c.reply);
}

void on(EngineContext& ctx, cmd::GradeAnswer& c) {
  // A percentage below zero is as invalid as one above a hundred.
  if (c.grade && *c.grade < 0) return ctx.reply(c.reply, refused(Code::InvalidAnswer));
  // The sign check above has to come first: cast to unsigned, -1 would become
  // 18446744073709551615. No grade stays no grade.
  const auto grade = c.grade ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*c.grade)) : std::nullopt;
  const auto key = ctx.state.set_answer_grade(c.client_id, c.sq_id, grade, c.comment);
  if (!key) return ctx.reply(c.reply, refused(key.error()));
  results_changed(ctx, c.sq_id);
  ctx.cockpit();
  // Persists the signed grade as it was sent; the unsigned copy is only for the state call.
  ctx.persist_then_reply(persist::GradeAnswer{c.grade, *key, c.comment, c.sq_id}, c.reply);
}

void on(EngineContext& ctx, cmd::ClusterAnswer& c) {
  const auto key = ctx.state.set_answer_cluster(c.client_id, c.sq_id, c.name);
  if (!key) return ctx.reply(c.reply, refused(key.error()));
  // What gets persisted is the text now stored under the key, not c.name directly.
  persist_cluster(ctx, *key, c.sq_id);
  done(ctx, c.reply);
}

void on(EngineContext& ctx, cmd::IdeaGroup& c) {
  const auto key = ctx.state.set_idea_group(c.client_id, c.sq_id, static_cast<std::size_t>(c.idea_index), c.name);
  if (!key) return ctx.reply(c.reply, refused(key.error()));
  persist_cluster(ctx, *key, c.sq_id);
  done(ctx, c.reply);
}

void on(EngineContext& ctx, cmd::IdeaGroupByKeys& c) {
  // One command can touch several answers, so this returns a list of keys, and each key's text is
  // persisted. The two renames below work the same way.
  const auto keys = ctx.state.set_idea_group_by_keys(c.sq_id, c.idea_keys, c.name);
  if (!keys) return ctx.reply(c.reply, refused(keys.error()));
  clusters_changed(ctx, *keys, c.sq_id, c.reply);
}

void on(EngineContext& ctx, cmd::IdeaGroupRename& c) {
  const auto keys = ctx.state.rename_idea_group(c.sq_id, c.old_name, c.new_name);
  if (!keys) return ctx.reply(c.reply, refused(keys.error()));
  clusters_changed(ctx, *keys, c.sq_id, c.reply);
}

void on(EngineContext& ctx, cmd::ClusterRename& c) {
  const auto keys = ctx.state.rename_cluster(c.sq_id, c.old_name, c.new_name);
  if (!keys) return ctx.reply(c.reply, refused(keys.error()));
  clusters_changed(ctx, *keys, c.sq_id, c.reply);
}

void on(EngineContext& ctx, cmd::IdeaGroupAdd& c) {
  // Adding a group touches no answer's text, so no cluster record is persisted here.
  if (const auto added = ctx.state.add_idea_group(c.sq_id, c.name); !added)
    return ctx.reply(c.reply, refused(added.error()));
  done(ctx, c.reply);
}

// The assignments of ideas to the removed group stay; only the declaration goes.
void on(EngineContext& ctx, cmd::IdeaGroupRemove& c) {
  const auto names = ctx.state.idea_group_names.find(c.sq_id);
  if (names == ctx.state.idea_group_names.end()) return ctx.reply(c.reply, refused(Code::UnknownQuestion));
  // std::erase returns how many entries it removed. With the names A and B, removing C gives 0 and
  // is refused with the same code as a question that has no list. Removing the last name leaves an
  // empty list behind, so a repeat is refused here, not one line up.
  if (std::erase(names->second, c.name) == 0) return ctx.reply(c.reply, refused(Code::UnknownQuestion));
  done(ctx, c.reply);
}

void on(EngineContext& ctx, cmd::WordcloudHide& c) {
  if (const auto hidden = ctx.state.set_term_hidden(c.sq_id, c.term_key, c.hidden); !hidden)
    return ctx.reply(c.reply, refused(hidden.error()));
  // Hiding a term changes the chart but no score, so a revealed result is sent again and the
  // podium is left alone.
  reveal_refresh(ctx, c.sq_id);
  done(ctx, c.reply);
}

void on(EngineContext& ctx, cmd::Confidence& c) { ctx.reply(c.reply, ctx.state.confidence_for(c.sq_id)); }

void on(EngineContext& ctx, cmd::Podium& c) {
  auto& s = ctx.state;
  nlohmann::json shown = nullptr;
  // Filled only when the podium is shown; further down it also decides whether devices get their
  // personal line.
  std::optional<state::Rangliste> ranking;
  if (c.show) {
    // The ranking is computed once and used for both the public podium and each person's own line,
    // so the two cannot disagree.
    ranking = s.rangliste();
    shown = s.podium_public_aus(*ranking, c.names);
    s.podium = state::Podium{shown, c.names};
  } else {
    s.podium.reset();
  }
  // When hiding, shown is still null, and that null tells the devices to drop the podium.
  ctx.to_all(protocol::msg::Podium{shown});
  if (ranking)
    for (const auto& [id, p] : s.participants)
      if (broadcast::connected_person(id, p.connected)) ctx.to_device(id, protocol::msg::PodiumMine{ranking->mine(id)});
  ctx.cockpit();
  // Moved only here, in the last use; the stored podium and the broadcast needed the value before.
  ctx.reply(c.reply, std::move(shown));
}

void on(EngineContext& ctx, cmd::Pick& c) {
  std::random_device device;
  // The generator is seeded afresh from the random device for each pick, so no random state is
  // carried between commands.
  std::seed_seq seed{device(), device(), device(), device()};
  std::mt19937_64 random(seed);
  const auto picked = ctx.state.pick(c.only_answered, [&random] { return random(); });
  // With nobody to pick the reply is empty, and neither a device nor the cockpit is told.
  if (!picked) return ctx.reply(c.reply, std::optional<std::string>());
  auto label = ctx.state.label_of(*picked);
  ctx.to_device(*picked, protocol::msg::Picked{});
  ctx.cockpit();
  ctx.reply(c.reply, std::optional<std::string>(std::move(label)));
}

}  // namespace zv::session::handlers
