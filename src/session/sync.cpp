// The one "state" message that brings a device up to date: built from the session state for one
// client id at one moment. Reads only.
#include <algorithm>
#include <string>

#include "session/broadcast.hpp"
#include "session/state.hpp"

namespace zv::session::state {
namespace {

// A reveal keeps an item in the set, so a question goes on standing after its answer is shown;
// pending and open items stay outside.
bool played(const PlaylistItem& item) { return item.state == ItemState::Closed || item.state == ItemState::Revealed; }

// Looks at the whole session, not at one client: a question the client may not see counts too.
bool any_open(const SessionState& s) {
  return std::any_of(s.items.begin(), s.items.end(), [](const PlaylistItem& i) { return i.state == ItemState::Open; });
}

// The item standing on the screens after its close or reveal: the one `standing` names while it is
// played, else the last played item in plan order.
const PlaylistItem* standing_candidate(const SessionState& s) {
  // The named item can be gone or opened again, so its state is checked before the name is trusted
  // over the plan order.
  if (s.standing)
    if (const auto* named = s.item(*s.standing); named && played(*named)) return named;
  // Walks backwards: with items revealed, closed, pending, the closed second one is found.
  for (auto it = s.items.rbegin(); it != s.items.rend(); ++it)
    if (played(*it)) return &*it;
  return nullptr;
}

// Like `standing_candidate`, but a closed item never matches. With items revealed, closed, pending
// it gives the first, while the standing one is the second.
const PlaylistItem* revealed_candidate(const SessionState& s) {
  if (s.last_revealed)
    if (const auto* named = s.item(*s.last_revealed); named && named->state == ItemState::Revealed) return named;
  for (auto it = s.items.rbegin(); it != s.items.rend(); ++it)
    if (it->state == ItemState::Revealed) return &*it;
  return nullptr;
}

// The question in the same device form as an open one, with the closed flag set on the copy; the
// item itself stays as it is.
protocol::QuestionOpen closed_view(const SessionState& s, const PlaylistItem& item, std::uint64_t now_ms) {
  auto q = item.to_open(now_ms, Form::Device, s.question_lang);
  q.closed = true;
  return q;
}

// The closed block still standing, with the reveals of its revealed questions.
void fill_standing_unit(const SessionState& s, const std::string& client_id, std::uint64_t now_ms,
                        protocol::StateSync& out) {
  // An item outside a block leaves `out` untouched, and the caller then falls through to
  // `active_question`.
  const auto* candidate = standing_candidate(s);
  if (!candidate || !candidate->complex_id) return;
  const std::int64_t block = *candidate->complex_id;
  protocol::UnitOpen unit;
  unit.complex_id = block;
  // A block without an entry in `complexes` still goes out, with title, preamble and translations
  // left at their defaults.
  if (const auto it = s.complexes.find(block); it != s.complexes.end()) {
    unit.title = it->second.title;
    unit.preamble_md = it->second.preamble;
    unit.i18n = it->second.i18n;
  }
  std::vector<protocol::Reveal> reveals;
  for (const auto& item : s.items) {
    // Leaves out questions of the block that have not been played or that this client may not see,
    // so the unit can hold fewer questions than the block.
    if (item.complex_id != block || !played(item) || !s.question_visible_for(client_id, item.sq_id)) continue;
    unit.questions.push_back(closed_view(s, item, now_ms));
    if (item.state == ItemState::Revealed) reveals.push_back(s.reveal_sync(item));
  }
  // Without a visible question neither the unit nor the reveals are set. Both are assigned
  // together at the end, so they belong to the same block.
  if (unit.questions.empty()) return;
  unit.server_now_ms = now_ms;
  unit.closed = true;
  out.active_unit = std::move(unit);
  out.reveals = std::move(reveals);
}

// The single question for this client: the open one, else the one still standing, else none.
std::optional<protocol::QuestionOpen> active_question(const SessionState& s, const std::string& client_id,
                                                      std::uint64_t now_ms) {
  for (const auto& item : s.items)
    if (item.state == ItemState::Open) {
      // The first open item decides alone. A client who may not see it gets nothing, rather than
      // the older standing question while others are answering.
      if (!s.question_visible_for(client_id, item.sq_id)) return std::nullopt;
      return item.to_open(now_ms, Form::Device, s.question_lang);
    }
  // Reached only when nothing is open, so a dismissal hides the standing question but never a
  // newly opened one.
  if (s.dismissed) return std::nullopt;
  const auto* candidate = standing_candidate(s);
  if (!candidate || !s.question_visible_for(client_id, candidate->sq_id)) return std::nullopt;
  return closed_view(s, *candidate, now_ms);
}

// Between the two rounds of a peer-instruction question the devices show the discussion screen.
bool discussion(const SessionState& s) {
  // Both ids must be set and equal: the question closed last must also be the one on the screens.
  if (!s.last_closed || !s.standing || *s.last_closed != *s.standing) return false;
  for (std::size_t i = 0; i < s.items.size(); ++i) {
    const auto& x = s.items[i];
    if (x.sq_id != *s.standing) continue;
    // A revealed first round or a question inside a block ends the search with no discussion.
    if (x.state != ItemState::Closed || x.round != 1 || x.complex_id) return false;
    if (i + 1 >= s.items.size()) return false;
    const auto& next = s.items[i + 1];
    // The second round must directly follow the first in the plan and still be pending. Question 7
    // closed in round 1 with question 8 pending in round 2 gives true; as soon as 8 opens, the
    // result is false.
    return next.round == 2 && next.state == ItemState::Pending;
  }
  return false;
}

// The client's result over the items that `zaehlt` accepts, or null while there are none, so that
// "nothing graded yet" differs from "0 right".
nlohmann::json score(const SessionState& s, const std::string& client_id) {
  std::uint64_t right = 0;
  std::uint64_t graded = 0;
  auto verdicts = nlohmann::json::object();
  for (const auto& item : s.items) {
    if (!s.zaehlt(item)) continue;
    ++graded;
    const auto verdict = s.urteil_gezaehlt(client_id, item);
    if (verdict == 1) ++right;
    // A verdict above 1 raises `graded` but gets no entry here. Verdicts 1, 0 and 2 give right 1,
    // graded 3 and two entries, true and false. The ids become text because JSON object keys must
    // be strings.
    if (verdict <= 1) verdicts[std::to_string(item.sq_id)] = verdict == 1;
  }
  if (graded == 0) return nullptr;
  return {{"right", right}, {"graded", graded}, {"verdicts", std::move(verdicts)}};
}

}  // namespace

// The order of the steps matters: the unit is settled before the single question, and the
// session-wide `open` decides whether older standing content may appear at all. A client id
// without a participant entry still gets a message, just without label and code.
protocol::StateSync SessionState::state_sync_for(const std::string& client_id, std::uint64_t now_ms) const {
  protocol::StateSync out;
  const auto own = participants.find(client_id);
  if (own != participants.end()) {
    out.label = own->second.label;
    out.my_code = own->second.short_code;
  }
  const Group* group = group_of(client_id);
  // A group's answers are stored under its slot, so a member sees what the group has answered and
  // not what stands under the member's own id.
  const std::string& identity = group ? group->slot : client_id;
  if (const auto it = participants.find(identity); it != participants.end())
    for (const auto& [sq_id, answer] : it->second.answers) out.answered.push_back(sq_id);

  const bool open = any_open(*this);
  out.active_unit = active_unit_open_for(client_id, now_ms);
  // The standing block is a fallback: it needs no open unit for this client, no open question
  // anywhere and no dismissal.
  if (!out.active_unit && !open && !dismissed) fill_standing_unit(*this, client_id, now_ms, out);
  out.phase = std::string(protocol::phase_word(static_cast<std::uint8_t>(phase)));
  // Unit and single question exclude each other: once a unit is set, `active` stays empty.
  if (!out.active_unit) out.active = active_question(*this, client_id, now_ms);
  out.discussion = discussion(*this);
  // An open question or a dismissal holds back the last reveal, even for a client who may not see
  // the open question.
  if (!open && !dismissed)
    if (const auto* revealed = revealed_candidate(*this)) out.reveal = reveal_sync(*revealed);
  if (free_grouping) out.free_groups = broadcast::free_groups_for(*this, client_id);
  // Round numbers come from the phase and the rest from the group, so both must exist.
  if (group && group_phase)
    out.group = protocol::GroupHint{static_cast<std::int64_t>(group_phase->round),
                                    static_cast<std::int64_t>(group_phase->rounds_total), group->name,
                                    group->member_labels, group->slot};
  out.group_answers = group_answers_for(client_id);
  for (const auto& handout : handouts)
    if (handout_fuer(handout, client_id)) out.files.push_back(handout.msg);
  out.qa = qa_for(client_id);
  out.tempo = tempo.for_device(client_id, now_ms);
  out.review = review;
  out.paused = paused;
  out.score = score(*this, client_id);
  if (podium) {
    out.podium = podium->view;
    out.podium_mine = podium_mine(client_id);
  }
  out.lang = question_lang;
  out.run = run_id;
  out.server_now_ms = now_ms;
  return out;
}

// The answers given for the client's group, with their content; empty without a group or while the
// slot has no participant entry.
std::vector<protocol::GroupAnswer> SessionState::group_answers_for(const std::string& client_id) const {
  const Group* group = group_of(client_id);
  if (!group) return {};
  const auto it = participants.find(group->slot);
  if (it == participants.end()) return {};
  std::vector<protocol::GroupAnswer> out;
  for (const auto& [sq_id, payload] : it->second.answers) {
    // An answer whose giver is not recorded goes out with an empty string as its giver.
    const auto by = group_answer_by.find({group->slot, sq_id});
    out.push_back({sq_id, payload, by == group_answer_by.end() ? std::string() : by->second});
  }
  // Sorting by question id keeps the list independent of the order in which the answers are
  // stored.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.sq_id < b.sq_id; });
  return out;
}

nlohmann::json SessionState::qa_public_for(const std::string& client_id) const {
  const Group* group = group_of(client_id);
  return qa.public_for(client_id, group ? std::optional<std::string>(group->slot) : std::nullopt);
}

// Updates an existing entry only. A device that joined without taking changes has none in
// `qa_held`, and a whole view sent to it must not create one.
void SessionState::qa_whole_sent(const std::string& client_id, const nlohmann::json& view) {
  if (const auto it = qa_held.find(client_id); it != qa_held.end()) it->second = qa_changes::held_of(view);
}

// Settles at joining whether the device has an entry in `qa_held`. A device that returns without
// taking changes loses its old entry, so `qa_whole_sent` passes it by from then on.
void SessionState::qa_joined(const std::string& client_id, bool takes_changes, const nlohmann::json& view) {
  if (takes_changes)
    qa_held.insert_or_assign(client_id, qa_changes::held_of(view));
  else
    qa_held.erase(client_id);
}

// Null only when questions are switched off and none exist; existing ones still go out after
// switching off. "own" and "voted" are set in every view, as null when `mine` lacks them.
nlohmann::json SessionState::qa_for(const std::string& client_id) const {
  if (!qa.enabled && qa.items.empty()) return nullptr;
  auto view = qa_public_for(client_id);
  auto mine = qa.mine(client_id);
  view["own"] = mine.contains("own") ? mine["own"] : nlohmann::json();
  view["voted"] = mine.contains("voted") ? mine["voted"] : nlohmann::json();
  return view;
}

}  // namespace zv::session::state
