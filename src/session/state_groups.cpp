// Group phases, free groups by letter, the teacher's moves, whole question blocks and stations.
#include <algorithm>

#include "common/text.hpp"
#include "session/state.hpp"

namespace zv::session::state {
namespace {

// Equal labels, or anonymous labels with the same number in either language.
bool labels_match(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const auto n = anon_no(a);
  // The test of n matters: two ordinary labels both give no number, and two empty optionals would
  // compare equal.
  return n && n == anon_no(b);
}

// A phase whose groups are all empty counts as having no members, which lets the callers drop it.
bool has_members(const GroupPhase& phase) {
  return std::any_of(phase.groups.begin(), phase.groups.end(), [](const Group& g) { return !g.member_ids.empty(); });
}

// Spreadsheet column names: 0 "A", 25 "Z", 26 "AA", 52 "BA".
std::string letter_of(std::size_t n) {
  std::string letter;
  while (true) {
    letter.insert(letter.begin(), static_cast<char>('A' + n % 26));
    if (n < 26) break;
    // There is no zero digit in this scheme, hence the minus 1. For 52 the first pass writes "A"
    // and leaves 52 / 26 - 1 = 1, and the second puts "B" in front, giving "BA".
    n = n / 26 - 1;
  }
  return letter;
}

// member_ids and member_labels run in parallel, so both lose the same position; otherwise later
// members would carry a neighbour's label. The label list may be shorter, while i must be a valid
// index into the ids.
void remove_member_at(Group& group, std::size_t i) {
  group.member_ids.erase(group.member_ids.begin() + static_cast<std::ptrdiff_t>(i));
  if (i < group.member_labels.size())
    group.member_labels.erase(group.member_labels.begin() + static_cast<std::ptrdiff_t>(i));
}

}  // namespace

// The pointer leads into group_phase and goes stale once the groups are changed or the phase is
// replaced. It is null without a phase or a membership.
const Group* SessionState::group_of(std::string_view client_id) const {
  if (!group_phase) return nullptr;
  for (const auto& group : group_phase->groups)
    if (std::find(group.member_ids.begin(), group.member_ids.end(), client_id) != group.member_ids.end()) return &group;
  return nullptr;
}

namespace {

// Gives a group a participant record under its slot, so that answers can be stored for the group
// as for a person; station_view reads them there. An existing record is left alone, with its label
// and answers.
void ensure_pseudo_participant(common::KeyedMap<Participant>& map, const std::string& slot, const std::string& label) {
  if (map.contains(slot)) return;
  Participant record;
  record.client_id = slot;
  record.label = label;
  record.connected = false;
  map.emplace(slot, std::move(record));
}

}  // namespace

// Replaces the whole phase, or ends it when given no value. The incoming groups are first tied to
// known participants and given their own records, then the members of the outgoing phase are
// noted, and only then is the phase swapped.
void SessionState::set_group_phase(std::optional<GroupPhase> next) {
  if (next) {
    for (auto& group : next->groups)
      for (std::size_t i = 0; i < group.member_ids.size(); ++i) {
        // Only ids that no participant has are looked up by label. The first matching person in
        // map order supplies both the id and the current label.
        if (participants.contains(group.member_ids[i]) || i >= group.member_labels.size()) continue;
        for (const auto& [key, record] : participants) {
          if (!state::is_person(key) || !labels_match(record.label, group.member_labels[i])) continue;
          group.member_ids[i] = key;
          group.member_labels[i] = record.label;
          break;
        }
      }
    for (const auto& group : next->groups) ensure_pseudo_participant(participants, group.slot, group.name);
  }
  if (group_phase)
    for (const auto& group : group_phase->groups) {
      // Memberships pile up per slot over successive phases, without duplicates, and remain known
      // after the phase is gone. This must happen before the assignment below overwrites the old
      // groups.
      auto& former = former_groups[group.slot];
      for (const auto& id : group.member_ids)
        if (std::find(former.begin(), former.end(), id) == former.end()) former.push_back(id);
    }
  group_phase = std::move(next);
}

// Switching on needs a phase to put groups into, so an empty one is created if there is none.
// Switching off removes the phase only when nobody is in a group; filled groups outlast the free
// choice.
void SessionState::set_free_grouping(bool on) {
  free_grouping = on;
  if (on) {
    if (!group_phase) set_group_phase(GroupPhase{});
  } else if (group_phase && !has_members(*group_phase)) {
    set_group_phase(std::nullopt);
  }
}

std::optional<std::string> SessionState::free_group_create(const std::string& client_id) {
  if (!free_grouping) return std::nullopt;
  // Leaving comes before the letters are collected. It keeps the client in one group at most, and
  // a group dissolved by it frees its letter: the only member of "A" who creates a group gets "A"
  // again.
  free_group_leave(client_id);
  std::unordered_set<std::string> in_use;
  if (group_phase)
    for (const auto& group : group_phase->groups)
      if (group.letter) in_use.insert(*group.letter);
  std::string letter;
  // Takes the lowest unused letter, so gaps are filled: with A and C in use, the new group is B.
  // The loop ends because in_use is finite.
  for (std::size_t n = 0;; ++n) {
    letter = letter_of(n);
    if (!in_use.contains(letter)) break;
  }
  const std::string slot = "group-free-" + letter;
  ensure_pseudo_participant(participants, slot, letter);
  if (!group_phase) return std::nullopt;
  group_phase->groups.push_back(Group{slot, letter, {client_id}, {label_of(client_id)}, letter});
  return letter;
}

// The letter is trimmed and upper-cased, so " a " finds group "A". Force only lifts the need for
// free grouping to be on; the group must exist all the same.
bool SessionState::free_group_join(const std::string& client_id, std::string_view letter, bool force) {
  if (!force && !free_grouping) return false;
  const std::string wanted = common::text::to_upper(common::text::trim(letter));
  const auto find_group = [&]() -> Group* {
    if (!group_phase) return nullptr;
    for (auto& group : group_phase->groups)
      if (group.letter == wanted) return &group;
    return nullptr;
  };
  // Tested before leaving, so a mistyped letter doesn't cost the client the present group.
  if (!find_group()) return false;
  free_group_leave(client_id);
  const std::string label = label_of(client_id);
  // Leaving may have dissolved groups, so the group is looked up anew.
  Group* group = find_group();
  if (!group) return false;
  group->member_ids.push_back(client_id);
  group->member_labels.push_back(label);
  return true;
}

// Goes through all groups and reports whether the client was in one. Pointers to groups held by a
// caller may be stale afterwards.
bool SessionState::free_group_leave(const std::string& client_id) {
  if (!group_phase) return false;
  bool removed = false;
  for (auto& group : group_phase->groups) {
    const auto at = std::find(group.member_ids.begin(), group.member_ids.end(), client_id);
    if (at == group.member_ids.end()) continue;
    remove_member_at(group, static_cast<std::size_t>(at - group.member_ids.begin()));
    removed = true;
  }
  // Empty groups vanish only during free grouping; in other phases they stay and can be filled
  // again. The erase waits until the loop is over because it would invalidate the iteration.
  if (free_grouping) std::erase_if(group_phase->groups, [](const Group& g) { return g.member_ids.empty(); });
  return removed;
}

std::optional<MemberMove> SessionState::move_member_to_slot(const std::optional<std::string>& client_id,
                                                            const std::string& label,
                                                            const std::optional<std::string>& slot) {
  if (!group_phase) return std::nullopt;
  auto& groups = group_phase->groups;
  // Dereferences slot, so it may be called only when a slot was given.
  const auto slot_index = [&]() -> std::optional<std::size_t> {
    for (std::size_t k = 0; k < groups.size(); ++k)
      if (groups[k].slot == *slot) return k;
    return std::nullopt;
  };
  // An unknown target is refused before anyone is removed, so a failed move changes nothing.
  if (slot && !slot_index()) return std::nullopt;

  std::optional<std::string> removed;
  for (auto& group : groups)
    for (std::size_t i = 0; i < group.member_ids.size(); ++i) {
      const bool by_label = i < group.member_labels.size() && group.member_labels[i] == label;
      // A member matches by label or by id, and at most one is taken from each group. The break is
      // needed because the removal shifts the positions behind i.
      if (!(by_label || (client_id && group.member_ids[i] == *client_id))) continue;
      if (!removed) removed = group.member_ids[i];
      remove_member_at(group, i);
      break;
    }
  MemberMove move;
  move.round = group_phase->round;
  // The id found in a group wins over the one passed in. With neither, the label "Kim" becomes
  // "course-name:Kim", a placeholder whose prefix lets rebind_group_member put the real client in
  // later.
  move.member_id = removed ? *removed : client_id ? *client_id : "course-name:" + label;
  if (slot) {
    // Groups emptied above are kept, so the index stays valid for the caller. Without a slot the
    // call is a plain removal.
    move.target = slot_index();
    groups[*move.target].member_ids.push_back(move.member_id);
    groups[*move.target].member_labels.push_back(label);
  }
  return move;
}

// Puts a client in the place held for its label. Only ids starting with "course-" are replaced, so
// a member with another id isn't displaced by someone with the same label. The first match wins.
std::optional<protocol::GroupHint> SessionState::rebind_group_member(const std::string& client_id,
                                                                     const std::string& label) {
  if (!group_phase) return std::nullopt;
  for (auto& group : group_phase->groups)
    for (std::size_t i = 0; i < group.member_labels.size(); ++i) {
      if (!labels_match(group.member_labels[i], label) || i >= group.member_ids.size() ||
          !group.member_ids[i].starts_with("course-"))
        continue;
      group.member_ids[i] = client_id;
      // The stored label can differ from the new one when both are anonymous labels with the same
      // number, so it is brought in line before the hint copies the list.
      group.member_labels[i] = label;
      return protocol::GroupHint{static_cast<std::int64_t>(group_phase->round),
                                 static_cast<std::int64_t>(group_phase->rounds_total), group.name, group.member_labels,
                                 group.slot};
    }
  return std::nullopt;
}

std::expected<void, SessionError> SessionState::open_unit(std::int64_t complex_id,
                                                          std::optional<std::int64_t> deadline_ms) {
  using Code = SessionError::Code;
  if (phase == Phase::Ended) return std::unexpected(SessionError(Code::SessionEnded));
  if (items.empty()) return std::unexpected(SessionError(Code::UnknownQuestion));
  // Open questions of the same block are no obstacle, so a running block can be opened again with
  // a new deadline. An open item without a block does count as another question.
  for (const auto& i : items)
    if (i.state == ItemState::Open && i.complex_id != complex_id)
      return std::unexpected(SessionError(Code::OtherQuestionOpen));
  bool any = false;
  for (auto& i : items) {
    if (i.complex_id != complex_id) continue;
    i.state = ItemState::Open;
    i.deadline_ms = deadline_ms;
    i.deadline_lock = deadline_lock;
    any = true;
  }
  // No item matched in this case, so nothing has been changed yet.
  if (!any) return std::unexpected(SessionError(Code::UnknownQuestion));
  phase = Phase::Active;
  dismissed = false;
  qa.shown.reset();
  standing_station_ids.clear();
  // Opening a block ends the free choice of groups. Groups with members stay in force for the
  // questions.
  if (free_grouping) {
    free_grouping = false;
    if (group_phase && !has_members(*group_phase)) set_group_phase(std::nullopt);
  }
  return {};
}

std::expected<void, SessionError> SessionState::open_stations(const std::vector<StationAssignment>& assignments,
                                                              std::optional<std::int64_t> deadline_ms) {
  using Code = SessionError::Code;
  if (phase == Phase::Ended) return std::unexpected(SessionError(Code::SessionEnded));
  if (assignments.empty()) return std::unexpected(SessionError(Code::UnknownQuestion));
  for (const auto& i : items)
    if (i.state == ItemState::Open && !i.complex_id) return std::unexpected(SessionError(Code::OtherQuestionOpen));
  if (!group_phase) return std::unexpected(SessionError(Code::StationsNeedGroupPhase));

  // The first pass only collects and checks. Any bad assignment returns before the phase or the
  // items are touched.
  std::vector<std::pair<std::int64_t, std::string>> tasks;  // (question, slot)
  std::vector<std::int64_t> opened;
  for (const auto& a : assignments) {
    if (a.group >= group_phase->groups.size()) return std::unexpected(SessionError(Code::StationsNeedGroupPhase));
    const std::string& slot = group_phase->groups[a.group].slot;
    bool any = false;
    for (const auto& i : items)
      if (i.complex_id == a.complex_id) {
        tasks.emplace_back(i.sq_id, slot);
        any = true;
      }
    if (!any) return std::unexpected(SessionError(Code::UnknownQuestion));
    // Several groups may share a block, and it is listed once, in order of first mention.
    if (std::find(opened.begin(), opened.end(), a.complex_id) == opened.end()) opened.push_back(a.complex_id);
  }

  auto& task_of = group_phase->task_of;
  // Old slots are cleared in a loop of their own, since a question appears once per assigned
  // group. Clearing and adding in one loop would drop slots just added: tasks (1, s0) and (1, s1)
  // must end as [s0, s1], not [s1]. Questions outside these tasks keep their entries.
  for (const auto& [sq_id, slot] : tasks) task_of.erase(sq_id);
  for (const auto& [sq_id, slot] : tasks) {
    auto& slots = task_of[sq_id];
    if (std::find(slots.begin(), slots.end(), slot) == slots.end()) slots.push_back(slot);
  }
  for (auto& i : items)
    if (i.complex_id && std::find(opened.begin(), opened.end(), *i.complex_id) != opened.end()) {
      i.state = ItemState::Open;
      i.deadline_ms = deadline_ms;
      i.deadline_lock = deadline_lock;
    }
  station_ids = std::move(opened);
  phase = Phase::Active;
  standing_station_ids.clear();
  dismissed = false;
  qa.shown.reset();
  // Comes after the work on task_of, because this call can end the group phase that the reference
  // points into.
  if (free_grouping) set_free_grouping(false);
  return {};
}

std::expected<std::vector<ClosedStation>, SessionError> SessionState::close_stations() {
  const std::vector<std::int64_t> blocks = std::move(station_ids);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly. The list is used
  // up even when the call ends in an error.
  station_ids.clear();
  std::vector<ClosedStation> closed;
  for (const auto block : blocks) {
    ClosedStation record{block, {}};
    for (auto& i : items)
      if (i.complex_id == block && i.state == ItemState::Open) {
        i.state = ItemState::Closed;
        i.deadline_ms.reset();
        record.sq_ids.push_back(i.sq_id);
      }
    // Blocks with no open question are left out, so each record in closed has at least one
    // question. The back() calls below rely on that.
    if (!record.sq_ids.empty()) closed.push_back(std::move(record));
  }
  if (closed.empty()) return std::unexpected(SessionError(SessionError::Code::TransitionNotAllowed));
  dismissed = false;
  qa.shown.reset();
  last_closed.reset();
  // With block 7 holding questions 1 and 2 and block 9 holding question 3, standing becomes 3 and
  // the standing stations are 7 and 9.
  standing = closed.back().sq_ids.back();
  standing_station_ids.clear();
  for (const auto& record : closed) standing_station_ids.push_back(record.complex_id);
  return closed;
}

// Closed stations are shown only while no station runs and no question is open. The views follow
// the order of closing, and blocks for which station_view has no result are skipped.
std::vector<StationView> SessionState::standing_station_views() const {
  std::vector<StationView> views;
  if (!station_ids.empty() || !group_phase) return views;
  if (std::any_of(items.begin(), items.end(), [](const PlaylistItem& i) { return i.state == ItemState::Open; }))
    return views;
  for (const auto block : standing_station_ids)
    if (auto view = station_view(block)) views.push_back(std::move(*view));
  return views;
}

std::optional<StationView> SessionState::station_view(std::int64_t complex_id) const {
  if (!group_phase || group_phase->task_of.empty()) return std::nullopt;
  std::vector<const PlaylistItem*> questions;
  for (const auto& i : items)
    if (i.complex_id == complex_id) questions.push_back(&i);
  if (questions.empty()) return std::nullopt;
  // The first question speaks for the block, as open_stations gives all questions of a block the
  // same slots.
  const auto task = group_phase->task_of.find(questions.front()->sq_id);
  if (task == group_phase->task_of.end() || task->second.empty()) return std::nullopt;

  StationView view;
  view.complex_id = complex_id;
  if (const auto info = complexes.find(complex_id); info != complexes.end()) {
    view.title = info->second.title;
    view.i18n = info->second.i18n;
  }
  view.slots = task->second;
  // A slot without a group in the phase adds no name, so group_names can be shorter than slots.
  for (const auto& slot : view.slots)
    for (const auto& group : group_phase->groups)
      if (group.slot == slot) {
        view.group_names.push_back(group.name);
        break;
      }
  bool deadline_taken = false;
  for (const PlaylistItem* q : questions) {
    view.questions.push_back({q->sq_id, q->title});
    // A question counts as answered only when each assigned group has an answer on record: with
    // slots s0 and s1, an answer from s0 alone isn't enough. The slots can't be empty here, which
    // would make all_of true.
    const bool all_answered = std::all_of(view.slots.begin(), view.slots.end(), [&](const std::string& slot) {
      const auto it = participants.find(slot);
      return it != participants.end() && it->second.answers.contains(q->sq_id);
    });
    if (all_answered) view.answered.push_back(q->sq_id);
    // The deadline of the first open question stands for the station. A flag ends the search
    // because that question may have no deadline, and a later one must not fill the gap.
    if (!deadline_taken && q->state == ItemState::Open) {
      view.deadline_ms = q->deadline_ms;
      deadline_taken = true;
    }
  }
  return view;
}

nlohmann::json to_json(const StationView& view) {
  std::string group_name;
  for (const auto& name : view.group_names) {
    if (!group_name.empty()) group_name += ", ";
    group_name += name;
  }
  nlohmann::json questions = nlohmann::json::array();
  for (const auto& q : view.questions) questions.push_back({{"sq_id", q.sq_id}, {"title", q.title}});
  // Shared stations appear in two forms: "slot" holds the first slot and "group_name" the joined
  // names, such as "A, B", beside the full lists. No deadline is sent as null, which keeps it
  // distinct from 0.
  return {{"complex_id", view.complex_id},
          {"title", view.title},
          {"i18n", view.i18n},
          {"slot", view.slots.empty() ? std::string() : view.slots.front()},
          {"slots", view.slots},
          {"group_name", group_name},
          {"group_names", view.group_names},
          {"questions", std::move(questions)},
          {"answered", view.answered},
          {"deadline_ms", view.deadline_ms ? nlohmann::json(*view.deadline_ms) : nlohmann::json(nullptr)}};
}

}  // namespace zv::session::state
