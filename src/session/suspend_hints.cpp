/*
 * Turns parts of a SessionState into one JSON object for a snapshot and reads a group phase back
 * from such JSON. SessionState::suspend_hints gathers the fields, leaving the nested ones to the
 * helpers above it; block ids and sets are sorted, so their order does not depend on the
 * containers. Reading is tolerant: group_phase_from checks the type of what it takes and skips or
 * defaults what does not fit. merge_extras lays further keys over a finished snapshot.
 */
#include "session/suspend_hints.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zv::session::suspend_hints {
namespace {

using nlohmann::json;
using state::SessionState;

// An absent value becomes null, so the key is there either way.
template <class T>
json or_null(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

// A JSON number without fraction that fits a signed 64-bit value.
std::optional<std::int64_t> integer_of(const json& v) {
  // is_number_integer is also true for unsigned numbers, so these are excluded here and get their
  // range check below: 2^63 stored as unsigned gives nullopt.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned() &&
      v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  return std::nullopt;
}

// A round counter: an integer that is not negative.
std::optional<std::uint64_t> counter_of(const json& v) {
  const auto n = integer_of(v);
  if (!n || *n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*n);
}

// A whole decimal number, nothing around it.
std::optional<std::int64_t> decimal_key(const std::string& key) {
  std::int64_t n = 0;
  const auto* end = key.data() + key.size();
  const auto [ptr, ec] = std::from_chars(key.data(), end, n);
  // from_chars stops at the first character that does not fit, so "12a" is caught by ptr and " 12"
  // or "+12" by ec. "-5" is accepted, and "07" reads as 7.
  if (key.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return n;
}

// A missing key or a value that is no array gives an empty list; elements that are not strings are
// dropped and the others keep their order.
std::vector<std::string> texts_in(const json& object, const char* key) {
  std::vector<std::string> out;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// The pointer leads into the JSON value itself and holds only while that is alive and unchanged.
const std::string* text_at(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

template <class Set>
json sorted_array(const Set& set) {
  std::vector<typename Set::value_type> values(set.begin(), set.end());
  std::sort(values.begin(), values.end());
  return json(values);
}

// The sq_ids keep the order of items, not numeric order.
json block_json(std::int64_t id, const state::ComplexInfo& block, const std::vector<state::PlaylistItem>& items) {
  json sq_ids = json::array();
  for (const auto& item : items)
    if (item.complex_id == id) sq_ids.push_back(item.sq_id);
  return {{"complex_id", id},
          {"title", block.title},
          {"preamble_md", block.preamble},
          {"i18n", block.i18n},
          {"sq_ids", std::move(sq_ids)}};
}

// "blocks" takes the positive ids, "repeat_blocks" the negative ones; block 0 goes nowhere.
std::pair<json, json> blocks_json(const SessionState& s) {
  // Sorted once before the split, so both arrays come out ascending: ids 2, -1, 0, -3 give blocks
  // 2 and repeat_blocks -3, -1.
  std::vector<std::int64_t> ids;
  ids.reserve(s.complexes.size());
  for (const auto& [id, block] : s.complexes) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  json positive = json::array();
  json negative = json::array();
  for (const auto id : ids) {
    if (id == 0) continue;
    (id > 0 ? positive : negative).push_back(block_json(id, s.complexes.at(id), s.items));
  }
  return {std::move(positive), std::move(negative)};
}

// JSON object keys are text, so the sq_id is written in decimal. Questions with an empty set are
// left out.
json hidden_terms_json(const SessionState& s) {
  json out = json::object();
  for (const auto& [sq_id, terms] : s.hidden_terms)
    if (!terms.empty()) out[std::to_string(sq_id)] = sorted_array(terms);
  return out;
}

// Participants never picked are left out, so a missing id stands for a count of 0.
json picked_json(const SessionState& s) {
  json out = json::object();
  for (const auto& [id, p] : s.participants)
    if (p.picked_count != 0) out[id] = p.picked_count;
  return out;
}

json qa_json(const SessionState& s) {
  try {
    return json(qa::to_suspend_json(s.qa));
  } catch (const std::exception&) {
    return nullptr;  // the rest of the snapshot is written all the same
  }
}

json group_answer_by_json(const SessionState& s) {
  json out = json::array();
  for (const auto& [key, label] : s.group_answer_by) out.push_back(json::array({key.first, key.second, label}));
  return out;  // the map's order is slot, then id; each pair has one label
}

json former_groups_json(const SessionState& s) {
  json out = json::object();
  for (const auto& [slot, members] : s.former_groups) out[slot] = members;
  return out;
}

json handouts_json(const SessionState& s) {
  json out = json::array();
  for (const auto& h : s.handouts) out.push_back(state::to_json(h));
  return out;
}

}  // namespace

// The counterpart of group_phase_from: a key or type changed here has to be changed there too, or
// the value is silently skipped or defaulted on reading.
json group_phase_json(const state::GroupPhase& phase) {
  json groups = json::array();
  for (const auto& g : phase.groups)
    groups.push_back({{"slot", g.slot},
                      {"name", g.name},
                      {"letter", or_null(g.letter)},
                      {"member_ids", g.member_ids},
                      {"member_labels", g.member_labels}});
  json task_of = json::object();
  for (const auto& [sq_id, slots] : phase.task_of) task_of[std::to_string(sq_id)] = slots;
  return {{"round", phase.round},
          {"rounds_total", phase.rounds_total},
          {"groups", std::move(groups)},
          {"task_of", std::move(task_of)}};
}

std::optional<state::GroupPhase> group_phase_from(const json& value) {
  if (!value.is_object()) return std::nullopt;
  state::GroupPhase phase;
  if (const auto groups = value.find("groups"); groups != value.end() && groups->is_array())
    for (const auto& g : *groups) {
      if (!g.is_object()) continue;
      const auto* slot = text_at(g, "slot");
      const auto* name = text_at(g, "name");
      // Slot and name are required, and a group lacking either is dropped whole. A missing letter
      // only stays unset, and missing member lists stay empty.
      if (!slot || !name) continue;
      state::Group group;
      group.slot = *slot;
      group.name = *name;
      if (const auto* letter = text_at(g, "letter")) group.letter = *letter;
      group.member_ids = texts_in(g, "member_ids");
      group.member_labels = texts_in(g, "member_labels");
      phase.groups.push_back(std::move(group));
    }
  // Without one usable group there is no phase at all, whatever the other keys hold.
  if (phase.groups.empty()) return std::nullopt;
  if (const auto task_of = value.find("task_of"); task_of != value.end() && task_of->is_object())
    for (const auto& [key, slots] : task_of->items()) {
      const auto sq_id = decimal_key(key);
      if (!sq_id || !slots.is_array()) continue;
      // The entry is created even when no slot follows, so a question with an empty list keeps its
      // key. Keys such as "7" and "07" end up in the same list.
      auto& list = phase.task_of[*sq_id];
      for (const auto& slot : slots)
        if (slot.is_string()) list.push_back(slot.get<std::string>());
    }
  // Absent, negative, fractional and non-numeric values all give nullopt here, which leads to the
  // defaults below.
  const auto at = [&](const char* key) { return value.contains(key) ? counter_of(value.at(key)) : std::nullopt; };
  phase.round = at("round").value_or(1);
  // Falls back to the round just read, so that {"round": 3} alone gives round 3 of 3.
  phase.rounds_total = at("rounds_total").value_or(phase.round);
  return phase;
}

// Extras win over keys already in the snapshot, even with null. The merge is shallow: a nested
// object is replaced whole, not combined. Nothing happens unless both values are objects.
void merge_extras(json& snapshot, const json& extras) {
  if (!snapshot.is_object() || !extras.is_object()) return;
  for (const auto& [key, value] : extras.items()) snapshot[key] = value;
}

}  // namespace zv::session::suspend_hints

namespace zv::session::state {

nlohmann::json SessionState::suspend_hints() const {
  using nlohmann::json;
  // Null without a group phase; group_round, rounds_total and group_phase then all become null
  // together.
  const auto* phase = group_phase ? &*group_phase : nullptr;
  auto [blocks, repeat_blocks] = suspend_hints::blocks_json(*this);
  json out = json::object();
  out["group_round"] = phase ? json(phase->round) : json(nullptr);
  out["rounds_total"] = phase ? json(phase->rounds_total) : json(nullptr);
  out["beamer_only"] = beamer_only;
  out["review"] = review;
  out["followup_days"] = followup_days;
  out["join_closed"] = join_closed;
  out["handouts"] = suspend_hints::handouts_json(*this);
  out["group_phase"] = phase ? suspend_hints::group_phase_json(*phase) : json(nullptr);
  out["free_grouping"] = free_grouping;
  out["station_ids"] = station_ids;
  out["standing_station_ids"] = standing_station_ids;
  out["repeat_blocks"] = std::move(repeat_blocks);
  out["blocks"] = std::move(blocks);
  out["solution_sent"] = suspend_hints::sorted_array(solution_sent);
  out["hidden_terms"] = suspend_hints::hidden_terms_json(*this);
  out["picked"] = suspend_hints::picked_json(*this);
  out["qa"] = suspend_hints::qa_json(*this);
  out["podium"] = podium ? json({{"names", podium->names}}) : json(nullptr);
  out["group_answer_by"] = suspend_hints::group_answer_by_json(*this);
  out["former_groups"] = suspend_hints::former_groups_json(*this);
  return out;
}

}  // namespace zv::session::state
