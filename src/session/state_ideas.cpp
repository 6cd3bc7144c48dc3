// The teacher's groups on the idea wall: one stored group list per answer (one name per idea) and
// the declared group names of each question.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json/strict.hpp"
#include "common/text.hpp"
#include "answers/ideas_chart.hpp"
#include "common/json/lookup.hpp"
#include "session/state.hpp"

namespace zv::session::state {
namespace {

using nlohmann::json;
using Code = SessionError::Code;
namespace text = common::text;

// Counted in code points after white space is collapsed, not in bytes: 60 umlauts fit although
// they take 120 bytes in UTF-8.
constexpr std::size_t kMaxGroupChars = 60;

std::unexpected<SessionError> refused() { return std::unexpected(SessionError(Code::InvalidAnswer)); }
std::unexpected<SessionError> unknown() { return std::unexpected(SessionError(Code::UnknownQuestion)); }

// The normalised name, or none when it is too long.
std::optional<std::string> group_name(std::string_view raw) {
  std::string name = text::collapse_white_space(raw);
  if (text::code_points(name) > kMaxGroupChars) return std::nullopt;
  return name;
}

// The "ideas" array of the record's answer to the question.
const json* ideas_in(const Participant& record, std::int64_t sq_id) {
  const auto answer = record.answers.find(sq_id);
  return answer == record.answers.end() ? nullptr : common::json::lookup::array_at(answer->second, "ideas");
}

// A stored list read strictly as an array of strings; none when it does not read so.
std::optional<std::vector<std::string>> strict_list(const std::string& stored) {
  const json list = common::json::parse_or_null(stored);
  if (!list.is_array() || !std::ranges::all_of(list, [](const json& e) { return e.is_string(); })) return std::nullopt;
  return list.get<std::vector<std::string>>();
}

// Keeps the rule that a list without a single name is not stored: ["", ""] removes the entry,
// while ["", "Energy"] is kept with its gap, because the position says which idea a name belongs
// to.
void store_list(Participant& record, std::int64_t sq_id, const std::vector<std::string>& names) {
  if (std::ranges::all_of(names, &std::string::empty))
    record.idea_groups.erase(sq_id);
  else
    record.idea_groups[sq_id] = common::json::dump(json(names));
}

}  // namespace

// Places one idea in the record under exactly this key. NotHere tells the caller to try another
// place; Refused means the ideas are here but the index is past their end. The name is taken as it
// comes, so callers normalise it first.
SessionState::Placing SessionState::idee_zuordnen_am_platz(const std::string& key, std::int64_t sq_id,
                                                           std::size_t index, const std::string& name) {
  const auto record = participants.find(key);
  if (record == participants.end()) return Placing::NotHere;
  const json* ideas = ideas_in(record->second, sq_id);
  if (ideas == nullptr) return Placing::NotHere;
  if (index >= ideas->size()) return Placing::Refused;
  auto& idea_groups = record->second.idea_groups;
  const auto stored = idea_groups.find(sq_id);
  // The stored list is read against the present number of ideas, since the write below needs one
  // entry for each idea, also when nothing was stored yet.
  auto names = answers::charts::idea_groups_of(
      stored == idea_groups.end() ? std::nullopt : std::optional<std::string_view>(stored->second), ideas->size());
  names[index] = name;
  store_list(record->second, sq_id, names);
  return Placing::Set;
}

// Tries the places antwort_plaetze gives, in its order, and returns the key of the record that was
// changed, which may be a group slot instead of the client id. An empty name takes the idea out of
// its group.
std::expected<std::string, SessionError> SessionState::set_idea_group(const std::string& client_id, std::int64_t sq_id,
                                                                      std::size_t index, std::string_view raw_name) {
  const auto name = group_name(raw_name);
  if (!name) return refused();
  for (const auto& place : antwort_plaetze(client_id)) {
    switch (idee_zuordnen_am_platz(place, sq_id, index, *name)) {
      case Placing::Set: return place;
      // The first place that has ideas for the question decides. A bad index there ends the
      // search, so the idea of the same number in a later place is not changed by mistake.
      case Placing::Refused: return refused();
      // This break leaves only the switch; the loop goes on with the next place.
      case Placing::NotHere: break;
    }
  }
  return unknown();
}

// Places many ideas at once, found by their idea keys, and returns the records whose stored list
// really changed. Keys that match no idea are passed over as long as at least one matches.
std::expected<std::vector<std::string>, SessionError> SessionState::set_idea_group_by_keys(
    std::int64_t sq_id, const std::vector<std::string>& keys, std::string_view raw_name) {
  if (participants.empty()) return unknown();
  // Matches are collected first as record and index, so an unknown selection or a name that is too
  // long is answered before anything is written.
  std::vector<std::pair<std::string, std::size_t>> hits;
  for (const auto& [key, record] : participants) {
    if (key == "plenum") continue;
    const json* ideas = ideas_in(record, sq_id);
    if (ideas == nullptr) continue;
    for (std::size_t i = 0; i < ideas->size(); ++i)
      if (std::ranges::find(keys, answers::charts::idea_key(key, sq_id, i)) != keys.end()) hits.emplace_back(key, i);
  }
  if (hits.empty()) return unknown();
  const auto name = group_name(raw_name);
  if (!name) return refused();
  // Only lists whose stored text changes are answered: ideas already in the group change nothing.
  std::unordered_map<std::string, std::optional<std::string>> before;
  for (const auto& [key, index] : hits) {
    const auto& stored = participants.at(key).idea_groups;
    const auto it = stored.find(sq_id);
    // All old texts are taken before the first write. A record with several hits has one entry,
    // and a missing list is kept as nullopt so that it differs from a stored one.
    before.try_emplace(key, it == stored.end() ? std::nullopt : std::optional<std::string>(it->second));
  }
  std::vector<std::string> placed_keys;
  for (const auto& [key, index] : hits) {
    const Placing placed = idee_zuordnen_am_platz(key, sq_id, index, *name);
    if (placed == Placing::Refused) return refused();
    // A record with three placed ideas is listed once, in the order of its first hit.
    if (placed == Placing::Set && std::ranges::find(placed_keys, key) == placed_keys.end()) placed_keys.push_back(key);
  }
  std::vector<std::string> changed;
  for (const auto& key : placed_keys) {
    const auto& stored = participants.at(key).idea_groups;
    const auto it = stored.find(sq_id);
    const auto now = it == stored.end() ? std::nullopt : std::optional<std::string>(it->second);
    // With ["A", ""] stored, placing idea 0 in "A" writes the same text again and is not reported;
    // placing idea 1 there gives ["A", "A"] and is.
    if (now != before.at(key)) changed.push_back(key);
  }
  return changed;
}

// Declares a group that may still have no ideas. Declaring a name twice succeeds and leaves the
// list as it was.
std::expected<void, SessionError> SessionState::add_idea_group(std::int64_t sq_id, std::string_view raw_name) {
  const auto name = group_name(raw_name);
  if (!name || name->empty()) return refused();
  // Checked before the lookup below, which creates an entry for any number it is given.
  if (item(sq_id) == nullptr) return unknown();
  auto& declared = idea_group_names[sq_id];
  if (std::ranges::find(declared, *name) == declared.end()) declared.push_back(*name);
  return {};
}

// Renames in the records' lists and in the declared names. Renaming to a name already in use
// merges the two groups. The old name is compared as given, while the new one is normalised. It
// fails as unknown only when neither place has the old name.
std::expected<std::vector<std::string>, SessionError> SessionState::rename_idea_group(std::int64_t sq_id,
                                                                                      std::string_view old_name,
                                                                                      std::string_view new_raw) {
  const auto new_name = group_name(new_raw);
  if (!new_name || new_name->empty()) return refused();
  std::vector<std::string> changed;
  for (auto& [key, record] : participants) {
    const auto stored = record.idea_groups.find(sq_id);
    if (stored == record.idea_groups.end()) continue;
    auto list = strict_list(stored->second);
    if (!list || std::ranges::find(*list, old_name) == list->end()) continue;
    // Replaces every occurrence and keeps positions: renaming "A" to "B" turns ["A", "B", "A"]
    // into ["B", "B", "B"].
    std::ranges::replace(*list, old_name, *new_name);
    stored->second = common::json::dump(json(*list));
    changed.push_back(key);
  }
  if (const auto declared = idea_group_names.find(sq_id);
      declared != idea_group_names.end() && std::ranges::find(declared->second, old_name) != declared->second.end()) {
    // Both names are removed and the new one is added once at the end, so a merge leaves no
    // duplicate: with A, C, B declared, renaming A to C gives B, C.
    std::erase_if(declared->second, [&](const std::string& n) { return n == old_name || n == *new_name; });
    declared->second.push_back(*new_name);
    // The result may be empty here: renaming a declared group without ideas is a success that
    // changed no record.
    return changed;
  }
  if (changed.empty()) return unknown();
  return changed;
}

}  // namespace zv::session::state
