// The teacher's judgements on stored answers (exclusion, grade, cluster) and the counting rules
// that charts, state sync and the podium read.
#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "common/json/lookup.hpp"
#include "session/state.hpp"
#include "answers/analysis.hpp"

namespace zv::session::state {
namespace {

using Code = SessionError::Code;
namespace text = common::text;
namespace analysis = answers::analysis;

// A limit in code points, checked after white space is collapsed, as for the names of idea groups.
constexpr std::size_t kMaxClusterChars = 60;
// Highest grade that can be given, and at the same time the least that counts as right in
// verdict_of.
constexpr std::uint64_t kFullGrade = 100;

// Excluded answers count too, so the teacher can still grade or cluster an answer after taking it
// out.
bool has_any_answer(const Participant& r, std::int64_t sq_id) {
  return r.answers.contains(sq_id) || r.excluded_answers.contains(sq_id);
}

// Tells whether the question can be judged without a grade from the teacher. A hotspot can only
// when its options hold at least one region, as there is nothing to compare a click with
// otherwise.
bool gradable_by_rule(const PlaylistItem& item) {
  static constexpr std::array<std::string_view, 7> kTypes = {"mc_single", "mc_multi", "order",  "matching",
                                                             "cloze",     "numeric",  "formula"};
  if (std::ranges::find(kTypes, item.qtype) != kTypes.end()) return true;
  if (item.qtype != "hotspot") return false;
  const auto* regions = common::json::lookup::array_at(item.options, "regions");
  return regions && !regions->empty();
}

// The teacher's grade decides where there is one; otherwise the grading rule.
std::uint8_t verdict_of(const Participant& r, const PlaylistItem& item, const nlohmann::json& payload) {
  // An entry that holds only a comment has no grade and falls through to the rule. Partial grades
  // are not right: 100 gives Right, 99 and 0 give Wrong.
  if (const auto g = r.grades.find(item.sq_id); g != r.grades.end() && g->second.grade)
    return *g->second.grade >= static_cast<std::int64_t>(kFullGrade) ? analysis::Right : analysis::Wrong;
  return analysis::is_correct(item.qtype, item.options, item.body_md, payload);
}

}  // namespace

// Lists the keys under which an answer of this client may be stored, the likeliest first: the slot
// of the current group, slots of former groups, then the client's own id. The setters stop at the
// first that fits, so this order decides which answer is judged.
std::vector<std::string> SessionState::antwort_plaetze(const std::string& client_id) const {
  std::vector<std::string> places;
  if (const auto* g = group_of(client_id)) places.push_back(g->slot);
  std::vector<std::string> former;
  for (const auto& [slot, members] : former_groups)
    if (std::ranges::find(members, client_id) != members.end()) former.push_back(slot);
  // Sorted so that the order, and with it the chosen answer, does not depend on how the map of
  // former groups iterates.
  std::ranges::sort(former);
  places.insert(places.end(), former.begin(), former.end());
  places.push_back(client_id);
  return places;
}

// Moves the answer between the counted and the excluded map of its record and returns the key of
// that record. Grade and cluster stay, so taking the answer back in restores it with its
// judgement.
std::expected<std::string, SessionError> SessionState::set_answer_excluded(const std::string& client_id,
                                                                           std::int64_t sq_id, bool excluded) {
  for (const auto& place : antwort_plaetze(client_id)) {
    const auto rec = participants.find(place);
    if (rec == participants.end()) continue;
    auto& from = excluded ? rec->second.answers : rec->second.excluded_answers;
    auto& to = excluded ? rec->second.excluded_answers : rec->second.answers;
    const auto it = from.find(sq_id);
    // A record whose answer is already on the wanted side is passed over like one without an
    // answer. Excluding twice therefore ends in UnknownQuestion unless a later place still has an
    // answer to move.
    if (it == from.end()) continue;
    // The payload is moved out before the erase, which ends the life of the entry the iterator
    // points to.
    to[sq_id] = std::move(it->second);
    from.erase(it);
    return place;
  }
  return std::unexpected(SessionError(Code::UnknownQuestion));
}

// Sets grade and comment together, replacing what was there; a call with a grade and no comment
// drops the old comment. Without both, the entry is removed and the grading rule decides again.
std::expected<std::string, SessionError> SessionState::set_answer_grade(const std::string& client_id,
                                                                        std::int64_t sq_id,
                                                                        std::optional<std::uint64_t> grade,
                                                                        std::string_view comment) {
  // Checked while the number is still unsigned, so the conversion to a signed value below cannot
  // overflow.
  if (grade && *grade > kFullGrade) return std::unexpected(SessionError(Code::InvalidAnswer));
  for (const auto& place : antwort_plaetze(client_id)) {
    const auto rec = participants.find(place);
    if (rec == participants.end() || !has_any_answer(rec->second, sq_id)) continue;
    const auto trimmed = text::trim(comment);
    if (grade || !trimmed.empty())
      rec->second.grades[sq_id] = Grade{
          grade ? std::optional<std::int64_t>(static_cast<std::int64_t>(*grade)) : std::nullopt, std::string(trimmed)};
    else
      rec->second.grades.erase(sq_id);
    return place;
  }
  return std::unexpected(SessionError(Code::UnknownQuestion));
}

// Stores the name as plain text, one for the whole answer, in the same map where idea walls keep a
// JSON list. An empty name takes the answer out of its cluster.
std::expected<std::string, SessionError> SessionState::set_answer_cluster(const std::string& client_id,
                                                                          std::int64_t sq_id, std::string_view name) {
  const auto normalised = text::collapse_white_space(name);
  if (text::code_points(normalised) > kMaxClusterChars) return std::unexpected(SessionError(Code::InvalidAnswer));
  for (const auto& place : antwort_plaetze(client_id)) {
    const auto rec = participants.find(place);
    if (rec == participants.end() || !has_any_answer(rec->second, sq_id)) continue;
    if (normalised.empty())
      rec->second.idea_groups.erase(sq_id);
    else
      rec->second.idea_groups[sq_id] = normalised;
    return place;
  }
  return std::unexpected(SessionError(Code::UnknownQuestion));
}

// Renames by comparing the whole stored text, so a list of idea groups that merely contains the
// name is not touched. The old name must match exactly as stored. Renaming to an existing cluster
// merges the two.
std::expected<std::vector<std::string>, SessionError> SessionState::rename_cluster(std::int64_t sq_id,
                                                                                   std::string_view old_name,
                                                                                   std::string_view new_name) {
  const auto normalised = text::collapse_white_space(new_name);
  if (normalised.empty() || text::code_points(normalised) > kMaxClusterChars)
    return std::unexpected(SessionError(Code::InvalidAnswer));
  std::vector<std::string> renamed;
  for (auto& [key, record] : participants) {
    const auto it = record.idea_groups.find(sq_id);
    if (it == record.idea_groups.end() || it->second != old_name) continue;
    it->second = normalised;
    renamed.push_back(key);
  }
  if (renamed.empty()) return std::unexpected(SessionError(Code::UnknownQuestion));
  return renamed;
}

// Says whether a question counts. Exclusion or not being revealed rules it out first, then a group
// answer, then a later round; only after that does it matter whether it can be judged.
bool SessionState::zaehlt(const PlaylistItem& item) const {
  if (excluded_questions.contains(item.sq_id) || item.state != ItemState::Revealed) return false;
  // A single answer stored under a group key, excluded or not, takes the question out for
  // everybody.
  for (const auto& key : group_keys())
    if (const auto group = participants.find(key);
        group != participants.end() && has_any_answer(group->second, item.sq_id))
      return false;
  // When a question was asked again, only the second round counts. The first drops out as soon as
  // an item with the same question_id and round 2 exists, whatever state that item is in.
  if (item.round == 1 && std::ranges::any_of(items, [&](const PlaylistItem& other) {
        return other.question_id == item.question_id && other.round == 2;
      }))
    return false;
  if (gradable_by_rule(item)) return true;
  // A question no rule can judge counts once the teacher has given at least one grade outside the
  // group records. An entry with only a comment is not enough.
  return std::ranges::any_of(participants, [&](const auto& entry) {
    if (is_group_key(entry.first)) return false;
    const auto g = entry.second.grades.find(item.sq_id);
    return g != entry.second.grades.end() && g->second.grade.has_value();
  });
}

// Looks only at the counted answers, so an excluded answer gives NotGradable, the same as no
// answer or no record, even when a grade is stored for it.
std::uint8_t SessionState::urteil_gezaehlt(const std::string& key, const PlaylistItem& item) const {
  const auto rec = participants.find(key);
  if (rec == participants.end()) return analysis::NotGradable;
  const auto answer = rec->second.answers.find(item.sq_id);
  if (answer == rec->second.answers.end()) return analysis::NotGradable;
  return verdict_of(rec->second, item, answer->second);
}

// Groups the counted answers by stated confidence and gives for each level the number and the
// share judged right. The result is empty when the question is unknown, nobody stated a level, or
// no answer could be judged. The joint "plenum" record is left out.
std::vector<ConfidenceStat> SessionState::confidence_for(std::int64_t sq_id) const {
  const auto* it = item(sq_id);
  if (!it) return {};
  struct Entry {
    std::string level;
    std::uint8_t verdict;
  };
  std::vector<Entry> entries;
  for (const auto& [key, record] : participants) {
    if (key == "plenum") continue;
    const auto answer = record.answers.find(sq_id);
    if (answer == record.answers.end()) continue;
    const auto* level = common::json::lookup::text_at(answer->second, "confidence");
    // An answer without a stated level is filed under "none", so it still shows up in its own row.
    entries.push_back({level ? *level : std::string("none"), verdict_of(record, *it, answer->second)});
  }
  const bool any_level = std::ranges::any_of(entries, [](const Entry& e) { return e.level != "none"; });
  const bool any_verdict =
      std::ranges::any_of(entries, [](const Entry& e) { return e.verdict != analysis::NotGradable; });
  if (!any_level || !any_verdict) return {};
  std::vector<ConfidenceStat> stats;
  for (const std::string_view level : {"sure", "unsure", "guess", "none"}) {
    ConfidenceStat stat{std::string(level), 0, std::nullopt};
    std::uint64_t right = 0;
    for (const auto& e : entries) {
      if (e.level != level) continue;
      ++stat.n;
      if (e.verdict == analysis::Right) ++right;
    }
    // The share is taken over all answers of the level: 3 right of 4 give 0.75. A level without
    // answers keeps no share at all, which avoids a division by zero and differs from a share of
    // 0.
    if (stat.n > 0) stat.p = static_cast<double>(right) / static_cast<double>(stat.n);
    // The rows "sure", "unsure" and "guess" stay even when empty, so the rows keep a fixed order;
    // "none" appears only when it is needed.
    if (level == "none" && stat.n == 0) continue;
    stats.push_back(std::move(stat));
  }
  return stats;
}

}  // namespace zv::session::state
