/*
 * Builds the JSON snapshot of a whole session for the cockpit. The entry point reads the clock,
 * picks the question on show, lets room_parts() build what grows with the number of participants,
 * and then puts these parts and the small fields into one object. Large rooms are cut into slices
 * that threads fill separately and that are merged afterwards in order. Many helpers keep views
 * and pointers into the state instead of copies, so the state must not change until the snapshot
 * is done.
 */
#include "session/cockpit.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rt/runtime.hpp"
#include "session/relay_state.hpp"
#include "session/engine.hpp"
#include "session/question_view.hpp"
#include "session/state.hpp"
#include "store/namen.hpp"

namespace zv::session {
namespace {

using nlohmann::json;
using state::ItemState;
using state::PlaylistItem;
using state::SessionState;

// An empty value becomes an explicit null, so the key is present in the snapshot either way.
template <class T>
json or_null(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

// The enum's numbers index the words, so a change to the order of ItemState changes what the
// cockpit reads. A number past the end gives the last word.
std::string_view status_word(ItemState state) {
  static constexpr std::array<std::string_view, 4> words{"queued", "open", "closed", "revealed"};
  const auto n = static_cast<std::size_t>(state);
  return n < words.size() ? words[n] : words.back();
}

// Ids used as keys of a JSON object must be strings.
std::string decimal(std::int64_t n) { return std::to_string(n); }

// --- question flow ---------------------------------------------------------------------------

bool live_switch(const PlaylistItem& item) {
  // Options come as free JSON: anything but an object with a boolean true under "live_result"
  // counts as off, and no wrong type throws.
  if (!item.options.is_object()) return false;
  const auto it = item.options.find("live_result");
  return it != item.options.end() && it->is_boolean() && it->get<bool>();
}

// Null unless the question type has a chart while it runs. A "poll" without the live switch gives
// null; a "scale" without it gives its chart with wall false; "ideas" has wall true in either
// case.
json live_chart(const SessionState& s, const PlaylistItem* item) {
  if (!item) return nullptr;
  const bool live = live_switch(*item);
  static constexpr std::array<std::string_view, 6> always{"scale",   "ideas",   "budget",
                                                          "hotspot", "ranking", "wordcloud"};
  static constexpr std::array<std::string_view, 3> when_live{"poll", "poll_multi", "grid"};
  const bool shown_always = std::find(always.begin(), always.end(), item->qtype) != always.end();
  const bool shown_live = live && std::find(when_live.begin(), when_live.end(), item->qtype) != when_live.end();
  if (!shown_always && !shown_live) return nullptr;
  return {{"sq_id", item->sq_id}, {"chart", s.chart_for(item->sq_id)}, {"wall", live || item->qtype == "ideas"}};
}

// The id of a question whose second round can follow: it is the one standing and the last closed,
// is in round 1, belongs to no complex, and the very next playlist item is a pending round 2.
// Anything else gives null.
json discussion_sq(const SessionState& s) {
  if (!s.standing || !s.last_closed || *s.standing != *s.last_closed) return nullptr;
  const auto id = *s.standing;
  const auto it = std::find_if(s.items.begin(), s.items.end(), [&](const PlaylistItem& i) { return i.sq_id == id; });
  if (it == s.items.end() || it->state != ItemState::Closed || it->round != 1 || it->complex_id) return nullptr;
  const auto next = std::next(it);
  if (next == s.items.end() || next->round != 2 || next->state != ItemState::Pending) return nullptr;
  return id;
}

// Looks at the first open item only; null when nothing is open or no deadline is parked for it.
json paused_remaining_ms(const SessionState& s) {
  const auto open =
      std::find_if(s.items.begin(), s.items.end(), [](const PlaylistItem& i) { return i.state == ItemState::Open; });
  if (open == s.items.end()) return nullptr;
  const auto parked = s.parked_deadlines.find(open->sq_id);
  return parked == s.parked_deadlines.end() ? json(nullptr) : json(parked->second);
}

json revealed(const SessionState& s) {
  if (s.dismissed) return nullptr;
  const PlaylistItem* shown = s.last_revealed ? s.item(*s.last_revealed) : nullptr;
  // The remembered question may be gone or no longer revealed. The search then runs through to the
  // end without stopping, so the revealed item furthest down the playlist wins.
  if (!shown || shown->state != ItemState::Revealed) {
    shown = nullptr;
    for (const auto& i : s.items)
      if (i.state == ItemState::Revealed) shown = &i;
  }
  return shown ? question_view::played_question_json(s, *shown) : json(nullptr);
}

json podium(const SessionState& s) {
  if (!s.podium) return nullptr;
  return {{"view", s.podium->view}, {"names", s.podium->names}};
}

// --- participants, groups and answers ----------------------------------------------------------

// Rows sorted stably by label in the name collation of every list of names (case and accents
// folded, "özlem" beside "Otto"), ties in byte order; each label's key is made once.
template <class Row>
void sort_by_label(std::vector<Row>& rows) {
  // Sorting pairs of key and index keeps the costly key to one per row and leaves the rows in
  // place, which the comparison needs because it reads their labels on a tie. They are moved only
  // after the sort.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) keys.emplace_back(store::namen::schluessel(rows[i].label), i);
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return rows[a.second].label < rows[b.second].label;
  });
  std::vector<Row> sorted;
  sorted.reserve(rows.size());
  for (const auto& k : keys) sorted.push_back(std::move(rows[k.second]));
  rows = std::move(sorted);
}

// Label, slots and pointers refer to the session state; a row is valid only as long as that does
// not change.
struct ParticipantRow {
  std::string_view label;
  const state::Participant* p;
  const state::Group* group;
  // The slots of the groups the person answered in during rounds that have ended.
  std::vector<std::string_view> former_slots;
};

// The people of the session in the order the cockpit lists them.
std::vector<ParticipantRow> participant_rows(const SessionState& s) {
  using Row = ParticipantRow;
  // Each member's first group in group order, found once rather than by a search per person.
  std::unordered_map<std::string_view, const state::Group*> first_group;
  if (s.group_phase)
    for (const auto& g : s.group_phase->groups)
      for (const auto& member : g.member_ids) first_group.try_emplace(member, &g);
  std::unordered_map<std::string_view, std::vector<std::string_view>> former;
  for (const auto& [slot, members] : s.former_groups)
    for (const auto& member : members) former[member].push_back(slot);
  // Sorted so that the listed order does not depend on the order in which former_groups is walked.
  for (auto& [member, slots] : former) std::ranges::sort(slots);
  std::vector<Row> rows;
  rows.reserve(s.participants.size());
  for (const auto& [id, p] : s.participants) {
    // Group slots have participant entries of their own, which hold the group's answers; they are
    // no people and get no row.
    if (!state::is_person(id)) continue;
    const auto g = first_group.find(id);
    const auto f = former.find(id);
    // The slots can be moved out because each participant id comes up once in this loop.
    rows.push_back({p.label, &p, g == first_group.end() ? nullptr : g->second,
                    f == former.end() ? std::vector<std::string_view>() : std::move(f->second)});
  }
  sort_by_label(rows);
  return rows;
}

// The rows are built member by member: a braced list would first build every pair as an array.
void build_participants(std::span<const ParticipantRow> rows, json::array_t& out) {
  out.reserve(rows.size());
  for (const auto& r : rows) {
    auto& row = out.emplace_back(json::value_t::object).get_ref<json::object_t&>();
    row.emplace("client_id", r.p->client_id);
    row.emplace("label", r.p->label);
    row.emplace("code", r.p->short_code);
    row.emplace("connected", r.p->connected);
    row.emplace("guest", r.p->guest);
    row.emplace("group", r.group ? json(r.group->name) : json(nullptr));
    row.emplace("group_slot", r.group ? json(r.group->slot) : json(nullptr));
    // The key is left out, not set to an empty list, for a person without former groups.
    if (!r.former_slots.empty()) {
      auto slots = json::array();
      for (const auto slot : r.former_slots) slots.push_back(slot);
      row.emplace("former_slots", std::move(slots));
    }
  }
}

// One row per answering party with the unit's questions it has answered. In a group phase the
// parties are the groups' own participant entries, otherwise the persons; without an open unit the
// result is null.
json unit_matrix(const SessionState& s, const std::optional<protocol::UnitOpen>& unit) {
  if (!unit) return nullptr;
  std::vector<std::int64_t> ids;
  ids.reserve(unit->questions.size());
  for (const auto& q : unit->questions) ids.push_back(q.sq_id);

  struct Row {
    std::string_view label;
    const state::Participant* p;
  };
  std::vector<Row> rows;
  if (s.group_phase) {
    for (const auto& g : s.group_phase->groups)
      if (const auto it = s.participants.find(g.slot); it != s.participants.end())
        rows.push_back({it->second.label, &it->second});
    // A slot shared by two groups is still one row.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.p < b.p; });
    // unique() drops only neighbours, hence the sort by address before it. That order has no
    // meaning and is replaced by the sort by label.
    rows.erase(std::unique(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.p == b.p; }),
               rows.end());
  } else {
    for (const auto& [id, p] : s.participants)
      if (state::is_person(id)) rows.push_back({p.label, &p});
  }
  sort_by_label(rows);
  json list = json::array();
  for (const auto& r : rows) {
    json answered = json::array();
    // Goes through the unit's questions, not the stored answers, so the ids come in question order
    // and answers to other questions stay out.
    for (const auto id : ids)
      if (r.p->answers.contains(id)) answered.push_back(id);
    list.push_back({{"label", r.p->label},
                    {"connected", s.group_phase ? true : r.p->connected},
                    {"answered", std::move(answered)}});
  }
  return list;
}

// The position of the first group with this slot, or nothing when no group has it. The positions
// match the "groups" list of the snapshot, which is built in the same order.
std::optional<std::size_t> group_index(const state::GroupPhase& phase, const std::string& slot) {
  for (std::size_t i = 0; i < phase.groups.size(); ++i)
    if (phase.groups[i].slot == slot) return i;
  return std::nullopt;
}

json group_phase(const SessionState& s) {
  if (!s.group_phase) return nullptr;
  const auto& phase = *s.group_phase;
  json groups = json::array();
  for (const auto& g : phase.groups)
    groups.push_back({{"slot", g.slot},
                      {"name", g.name},
                      {"letter", or_null(g.letter)},
                      {"members", g.member_labels},
                      {"member_ids", g.member_ids}});
  json task_of = json::object();
  json task_groups = json::object();
  // Slots become positions in "groups". With groups g1 and g2 and a task for the slots g2, g1,
  // task_of is 1 and task_groups is [1, 0]. A slot without a group is skipped; if it is the first
  // one, the question has no task_of entry.
  for (const auto& [sq_id, slots] : phase.task_of) {
    const auto key = decimal(sq_id);
    if (!slots.empty())
      if (const auto first = group_index(phase, slots.front())) task_of[key] = *first;
    json indices = json::array();
    for (const auto& slot : slots)
      if (const auto i = group_index(phase, slot)) indices.push_back(*i);
    task_groups[key] = std::move(indices);
  }
  return {{"round", phase.round},
          {"rounds_total", phase.rounds_total},
          {"groups", std::move(groups)},
          {"task_of", std::move(task_of)},
          {"task_groups", std::move(task_groups)}};
}

// Malformed options give an empty list, and choices without a string id are passed over, so the
// result can be shorter than the list of choices.
json choice_ids(const PlaylistItem& item) {
  json ids = json::array();
  if (!item.options.is_object()) return ids;
  const auto choices = item.options.find("choices");
  if (choices == item.options.end() || !choices->is_array()) return ids;
  for (const auto& c : *choices)
    if (c.is_object())
      if (const auto id = c.find("id"); id != c.end() && id->is_string()) ids.push_back(*id);
  return ids;
}

json group_answers(const SessionState& s) {
  if (!s.group_phase) return nullptr;
  std::vector<const state::Participant*> pseudo;
  pseudo.reserve(s.group_phase->groups.size());
  for (const auto& g : s.group_phase->groups) {
    const auto it = s.participants.find(g.slot);
    // A group without an entry gets a null pointer instead of being skipped, so that index g means
    // the same group here and in the phase's list.
    pseudo.push_back(it == s.participants.end() ? nullptr : &it->second);
  }
  json out = json::object();
  for (const auto& item : s.items) {
    json list = json::array();
    // Filled at the first answer found and reused for the other groups; an item nobody answered
    // costs no look at its options.
    std::optional<json> ids;
    for (std::size_t g = 0; g < pseudo.size(); ++g) {
      if (!pseudo[g]) continue;
      const auto answer = pseudo[g]->answers.find(item.sq_id);
      if (answer == pseudo[g]->answers.end()) continue;
      if (!ids) ids = choice_ids(item);
      list.push_back({{"name", s.group_phase->groups[g].name}, {"payload", answer->second}, {"choice_ids", *ids}});
    }
    // Questions without an answer from a group get no key at all.
    if (!list.empty()) out[decimal(item.sq_id)] = std::move(list);
  }
  return out;
}

// The members start as arrays, so a session without any judgements sends empty lists and not null.
struct Judgements {
  json excluded_answers = json::array();
  json grades = json::array();
  json clusters = json::array();
};

// One walk over every entry, pseudo participants included.
Judgements judgements(const SessionState& s) {
  // Excluded answers, grades and clusters are gathered together, which saves two more passes over
  // all participants.
  Judgements j;
  for (const auto& [id, p] : s.participants) {
    for (const auto& [sq_id, payload] : p.excluded_answers)
      j.excluded_answers.push_back({{"sq_id", sq_id}, {"client_id", id}});
    for (const auto& [sq_id, g] : p.grades)
      j.grades.push_back({{"sq_id", sq_id}, {"client_id", id}, {"grade", or_null(g.grade)}, {"comment", g.comment}});
    for (const auto& [sq_id, name] : p.idea_groups)
      j.clusters.push_back({{"sq_id", sq_id}, {"client_id", id}, {"name", name}});
  }
  return j;
}

json excluded_questions(const SessionState& s) {
  json list = json::array();
  for (const auto id : s.excluded_questions) list.push_back(id);
  return list;
}

json idea_groups(const SessionState& s) {
  json list = json::array();
  for (const auto& [sq_id, names] : s.idea_group_names)
    for (const auto& name : names) list.push_back({{"sq_id", sq_id}, {"name", name}});
  return list;
}

// --- playlist, blocks and stations -------------------------------------------------------------

json titles(const PlaylistItem& item) {
  // Null when there are no translations at all; a language whose texts have no title is left out.
  if (!item.i18n.is_object()) return nullptr;
  json out = json::object();
  for (const auto& [lang, texts] : item.i18n.items())
    if (texts.is_object())
      if (const auto t = texts.find("title"); t != texts.end()) out[lang] = *t;
  return out;
}

// Answers to each item, and those of persons who have left, by the item's place among the
// items' distinct ids in order.
struct AnswerCounts {
  // Both lists have one zeroed place per distinct item id.
  explicit AnswerCounts(std::size_t items) : answers(items), gone_answered(items) {}
  std::vector<std::uint64_t> answers;
  std::vector<std::uint64_t> gone_answered;

  // Other must have been made for the same ids; the sizes are not compared.
  void add(const AnswerCounts& other) {
    for (std::size_t k = 0; k < answers.size(); ++k) {
      answers[k] += other.answers[k];
      gone_answered[k] += other.gone_answered[k];
    }
  }
};

// Sorted because place_of() searches by halving, and without duplicates so that each id has a
// single place.
std::vector<std::int64_t> distinct_item_ids(const SessionState& s) {
  std::vector<std::int64_t> ids;
  ids.reserve(s.items.size());
  for (const auto& i : s.items) ids.push_back(i.sq_id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// For the ids 3, 7, 9 the id 7 gives place 1, while 8 gives nothing: lower_bound stops at 9, which
// is not equal.
std::optional<std::size_t> place_of(const std::vector<std::int64_t>& ids, std::int64_t sq_id) {
  const auto at = std::lower_bound(ids.begin(), ids.end(), sq_id);
  if (at == ids.end() || *at != sq_id) return std::nullopt;
  return static_cast<std::size_t>(at - ids.begin());
}

using ParticipantEntry = std::pair<const std::string, state::Participant>;

// One walk over the stored answers of these participants; a big room's walk is split among
// threads. Each answer is a node of its own in memory: the maps of several participants are
// walked in step, so that the loads of their next nodes overlap instead of waiting in turn.
void count_answers(std::span<const ParticipantEntry* const> entries, const std::vector<std::int64_t>& ids,
                   AnswerCounts& out) {
  using Answers = decltype(state::Participant::answers);
  // One participant's answers, from the next one to count up to the end. Gone marks a person who
  // is not connected; a group's entry is never marked.
  struct Walk {
    Answers::const_iterator at, end;
    bool gone = false;
  };
  constexpr std::size_t kInStep = 8;
  std::array<Walk, kInStep> walks;
  std::size_t next = 0;
  std::size_t open = 0;
  // Puts the next participant with at least one answer into the lane. Those without are skipped,
  // so after true at can be read at once; false means that the list is used up.
  const auto start = [&](Walk& w) {
    while (next < entries.size()) {
      const auto* entry = entries[next++];
      if (entry->second.answers.empty()) continue;
      w = {entry->second.answers.begin(), entry->second.answers.end(),
           !entry->second.connected && state::is_person(entry->first)};
      return true;
    }
    return false;
  };
  for (auto& w : walks)
    if (start(w)) ++open;
  // start() fails only when no participant is left, so the filled lanes are the first ones without
  // a gap. Lanes past this number stay untouched and must not be looked at.
  const std::size_t lanes = open;
  while (open > 0) {
    for (std::size_t n = 0; n < lanes; ++n) {
      auto& w = walks[n];
      // This lane ran out and found nobody to take over, while others are still busy.
      if (w.at == w.end) continue;
      // A stored answer may belong to a question that is not in the playlist; it is not counted.
      if (const auto k = place_of(ids, w.at->first)) {
        ++out.answers[*k];
        if (w.gone) ++out.gone_answered[*k];
      }
      // A finished lane takes the next participant, and open falls only when there is none. With
      // ten participants who answered, eight start, the first two lanes to finish take the ninth
      // and tenth, and the loop ends once all eight are empty.
      if (++w.at == w.end && !start(w)) --open;
    }
  }
}

json playlist(const SessionState& s, const std::vector<std::int64_t>& ids, const AnswerCounts& counts) {
  json list = json::array();
  for (const auto& i : s.items) {
    // Present for each item, since ids was made from these same items. Two items with the same id
    // read the same place and show the same counts.
    const auto k = *place_of(ids, i.sq_id);
    list.push_back({{"sq_id", i.sq_id},
                    {"question_id", i.question_id},
                    {"title", i.title},
                    {"qtype", i.qtype},
                    {"round", i.round},
                    {"complex_id", or_null(i.complex_id)},
                    {"playlist_item_id", or_null(i.playlist_item_id)},
                    {"status", status_word(i.state)},
                    {"answers", counts.answers[k]},
                    {"gone_answered", counts.gone_answered[k]},
                    {"has_solution", i.has_solution()},
                    {"solution_sent", s.solution_sent.contains(i.sq_id)},
                    {"titles", titles(i)}});
  }
  return list;
}

json complexes(const SessionState& s) {
  json out = json::object();
  for (const auto& [id, info] : s.complexes)
    out[decimal(id)] = {{"title", info.title}, {"preamble_md", info.preamble}, {"i18n", info.i18n}};
  return out;
}

json station_list(const std::vector<state::StationView>& views) {
  json list = json::array();
  for (const auto& v : views) list.push_back(state::to_json(v));
  return list;
}

json stations(const SessionState& s) {
  // Outside a group phase the list stays empty, and station ids that yield no view are left out.
  std::vector<state::StationView> views;
  if (s.group_phase)
    for (const auto id : s.station_ids)
      if (auto v = s.station_view(id)) views.push_back(std::move(*v));
  return station_list(views);
}

// --- relay lists ----------------------------------------------------------------------------------

std::vector<std::string_view> client_ids(const SessionState& s) {
  // Holds group slots as well as persons, connected or not.
  std::vector<std::string_view> ids;
  ids.reserve(s.participants.size());
  for (const auto& [id, p] : s.participants) ids.push_back(id);
  return ids;
}

// --- building side by side ------------------------------------------------------------------------

// A big room's snapshot would hold the engine, and every device's answer behind it, for tens of
// milliseconds: the parts that grow with the room are built side by side on the blocking pool's
// threads while the engine waits. They only read the state, which nothing changes meanwhile.
constexpr std::size_t kRowsPerSlice = 512;
constexpr unsigned kHelpers = 3;

// Each task writes to its own member or its own slice, so the threads need no lock. The playlist
// and the participants are put together after the tasks are done.
struct RoomParts {
  Judgements judged;
  json participants;
  json playlist;
  json revealed;
  json live_chart;
  json qa;
  json group_phase;
  json group_answers;
};

// Prepares the shared inputs, runs one task per part and per slice, then merges. The tasks hold
// references to the local variables here, so all of them must have finished before the merge reads
// their results and before the function returns.
RoomParts room_parts(const SessionState& s, const PlaylistItem* shown) {
  RoomParts parts;
  const auto rows = participant_rows(s);
  const std::span<const ParticipantRow> all(rows);
  // The division rounds up: 1,000 rows give (1,000 + 511) / 512 = 2 slices, 1,024 also give 2, and
  // 1,025 give 3. The vector has its full size before any task starts, so its elements do not move
  // while threads fill them.
  std::vector<json::array_t> slices((rows.size() + kRowsPerSlice - 1) / kRowsPerSlice);
  // Every participant's answers count, those of groups too.
  std::vector<const ParticipantEntry*> entries;
  entries.reserve(s.participants.size());
  for (const auto& entry : s.participants) entries.push_back(&entry);
  const std::span<const ParticipantEntry* const> every(entries);
  const auto ids = distinct_item_ids(s);
  // Sized by all entries, not by rows, because group slots have answers but no row. Each slice
  // counts into lists of its own, which avoids threads adding to the same number.
  std::vector<AnswerCounts> counted((entries.size() + kRowsPerSlice - 1) / kRowsPerSlice, AnswerCounts(ids.size()));
  std::vector<std::function<void()>> tasks = {
      [&] { parts.judged = judgements(s); },
      [&] { parts.revealed = revealed(s); },
      [&] { parts.live_chart = live_chart(s, shown); },
      [&] { parts.qa = s.qa.cockpit(); },
      [&] { parts.group_phase = group_phase(s); },
      [&] { parts.group_answers = group_answers(s); },
  };
  // The start is captured by value because the loop variable moves on before the task runs. For
  // 1,000 rows the second task starts at 512, takes min(512, 488) = 488 rows and fills slice 1.
  for (std::size_t from = 0; from < rows.size(); from += kRowsPerSlice)
    tasks.push_back([&, from] {
      build_participants(all.subspan(from, std::min(kRowsPerSlice, rows.size() - from)), slices[from / kRowsPerSlice]);
    });
  for (std::size_t from = 0; from < entries.size(); from += kRowsPerSlice)
    tasks.push_back([&, from] {
      count_answers(every.subspan(from, std::min(kRowsPerSlice, entries.size() - from)), ids,
                    counted[from / kRowsPerSlice]);
    });
  // A small room is quicker built here than handed round.
  if (rows.size() < kRowsPerSlice)
    for (const auto& t : tasks) t();
  else
    rt::side_by_side(tasks, kHelpers);
  // The playlist needs the totals of the whole room, so it cannot be one of the tasks above.
  AnswerCounts counts(ids.size());
  for (const auto& c : counted) counts.add(c);
  parts.playlist = playlist(s, ids, counts);
  parts.participants = json::array();
  auto& out = parts.participants.get_ref<json::array_t&>();
  out.reserve(rows.size());
  // Appending the slices in their order keeps the sorting by label.
  for (auto& slice : slices) std::move(slice.begin(), slice.end(), std::back_inserter(out));
  return parts;
}

}  // namespace

// The three open views and server_now_ms share one reading of the clock, so their times fit
// together. The tempo reads it again at the end, so a clock passed in is called twice.
nlohmann::json cockpit_snapshot(const state::SessionState& s, const std::function<std::uint64_t()>& clock) {
  const std::uint64_t now = clock();
  const auto active = s.active_open_with(now, state::Form::Teacher);
  const auto standing = s.closed_standing_teacher(now);
  const auto unit = s.active_unit_open_with(now, state::Form::Teacher);
  // A pointer that is always set: through an optional id, g++ 12 at -O2 warned of an uninitialised read.
  const PlaylistItem* shown = active ? s.item(active->sq_id) : standing ? s.item(standing->sq_id) : nullptr;
  auto parts = room_parts(s, shown);
  const auto ids = client_ids(s);

  json snap = json::object();
  snap["phase"] = protocol::phase_word(static_cast<std::uint8_t>(s.phase));
  snap["join_code"] = s.join_code;
  snap["beamer_only"] = s.beamer_only;
  snap["question_lang"] = s.question_lang;
  snap["connected"] = std::count_if(s.participants.begin(), s.participants.end(),
                                    [](const auto& entry) { return entry.second.connected; });
  snap["active"] = active ? protocol::to_json(*active) : json(nullptr);
  snap["closed_standing"] = standing ? protocol::to_json(*standing) : json(nullptr);
  snap["discussion_sq"] = discussion_sq(s);
  // The large parts are moved, not copied, so each member of parts can be used only once.
  snap["live_chart"] = std::move(parts.live_chart);
  snap["qa"] = std::move(parts.qa);
  snap["active_unit"] = unit ? protocol::to_json(*unit) : json(nullptr);
  snap["unit_matrix"] = unit_matrix(s, unit);
  // These are the stations of a running group phase; "standing_stations" below is filled whether
  // or not there is one.
  snap["stations"] = stations(s);
  snap["standing_stations"] = station_list(s.standing_station_views());
  snap["server_now_ms"] = now;
  snap["paused_remaining_ms"] = paused_remaining_ms(s);
  snap["group_phase"] = std::move(parts.group_phase);
  snap["free_grouping"] = s.free_grouping;
  snap["group_answers"] = std::move(parts.group_answers);
  snap["participants"] = std::move(parts.participants);
  snap["complexes"] = complexes(s);
  snap["revealed"] = std::move(parts.revealed);
  snap["excluded_questions"] = excluded_questions(s);
  snap["excluded_answers"] = std::move(parts.judged.excluded_answers);
  snap["grades"] = std::move(parts.judged.grades);
  snap["clusters"] = std::move(parts.judged.clusters);
  snap["idea_groups"] = idea_groups(s);
  snap["playlist"] = std::move(parts.playlist);
  snap["review"] = s.review;
  snap["handouts"] = s.handouts_cockpit();
  // Both lookups take the ids of all participant entries, collected once above.
  snap["files_stale"] = session::relay_state::ohne_dateien_unter(ids);
  snap["app_stale"] = session::relay_state::ALTE_APP.present(ids);
  snap["podium"] = podium(s);
  snap["join_closed"] = s.join_closed;
  snap["tempo"] = s.tempo.cockpit(clock());
  snap["max_devices"] = s.max_devices;
  snap["rejected_devices"] = s.rejected_devices;
  snap["rejected_new_devices"] = s.rejected_new_devices;
  // One flag for two conditions: the cockpit cannot tell from it whether the store fails or the
  // writer is congested.
  snap["store_failing"] = s.store_failing || s.writer_congested;
  snap["answers_not_saved"] = s.answers_not_saved;
  snap["changes_not_saved"] = s.changes_not_saved;
  return snap;
}

// The form for normal use, with the engine's clock; the other one lets the caller decide what time
// it is.
nlohmann::json cockpit_snapshot(const state::SessionState& s) { return cockpit_snapshot(s, now_ms); }

}  // namespace zv::session
