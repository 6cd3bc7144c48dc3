/*
 * Grades a stored JSON answer against its question's options or body. It gives a verdict (Right,
 * Wrong or NotGradable) through is_correct and a share from 0 to 1 through score_of. Both pick a
 * helper by the question type. Matching, mc_multi, order and cloze have a partial score of their
 * own, while the other types turn their verdict into 1 or 0. The small accessors at the top return
 * null or nothing for a missing key or a wrong JSON type, so malformed input ends as NotGradable
 * or as no score instead of throwing.
 */
#include "store/analysis.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "question/cloze.hpp"
#include "question/formel.hpp"
#include "session/state.hpp"

namespace zv::store::analysis {
namespace {

using nlohmann::json;

// The member, or nullptr when the value is no object or lacks the key.
const json* member(const json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// The pointer refers into the value passed in, so it holds only as long as that JSON lives
// unchanged; the same goes for text_at.
const json* array_at(const json& value, const char* key) {
  const json* m = member(value, key);
  return m && m->is_array() ? m : nullptr;
}

// The string entries of an array, in order; other entries are skipped.
std::vector<std::string> text_list(const json& array) {
  std::vector<std::string> out;
  for (const auto& e : array)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// Sorting comes first because std::unique drops only neighbouring duplicates. Two lists then
// compare equal whenever they hold the same entries, whatever their order or repeats.
std::vector<std::string> sorted_set(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// Integers are converted to double; a number sent as text does not count and gives nothing.
std::optional<double> number_at(const json& value, const char* key) {
  const json* m = member(value, key);
  if (!m || !m->is_number()) return std::nullopt;
  return m->get<double>();
}

const std::string* text_at(const json& value, const char* key) {
  const json* m = member(value, key);
  return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

// Number of gaps of the body filled correctly by the answer's "gaps" (a missing or non-text
// entry fills its gap with the empty text).
std::size_t cloze_hits(const std::vector<question::cloze::Gap>& gaps, const json& filled) {
  std::size_t hits = 0;
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    std::string text;
    // Gaps and entries are paired by position. A shorter answer leaves its last gaps empty, and
    // entries beyond the last gap are ignored.
    if (i < filled.size() && filled[i].is_string()) text = filled[i].get<std::string>();
    if (question::cloze::gap_correct(text, gaps[i].solutions)) ++hits;
  }
  return hits;
}

std::uint8_t verdict(bool right) { return right ? Right : Wrong; }

std::uint8_t mc_single(const json& options, const json& answer) {
  const std::string* choice = text_at(answer, "choice");
  const json* correct = array_at(options, "correct");
  if (!choice || !correct) return NotGradable;
  // The chosen option may match any of the listed correct ones; a single hit is enough.
  for (const auto& c : *correct)
    if (c.is_string() && c.get_ref<const std::string&>() == *choice) return Right;
  return Wrong;
}

std::uint8_t mc_multi(const json& options, const json& answer) {
  const json* choices = array_at(answer, "choices");
  const json* correct = array_at(options, "correct");
  if (!choices || !correct) return NotGradable;
  // Compared as sets: choices b, a, a against correct a, b are Right, while one missing or one
  // extra choice makes the answer Wrong.
  return verdict(sorted_set(text_list(*choices)) == sorted_set(text_list(*correct)));
}

std::uint8_t order(const json& options, const json& answer) {
  const json* given = array_at(answer, "order");
  const json* correct = array_at(options, "correct_order");
  if (!given || !correct) return NotGradable;
  // Here order and length both count, so the lists are compared as they stand, without sorted_set.
  return verdict(text_list(*given) == text_list(*correct));
}

std::uint8_t matching(const json& options, const json& answer) {
  const json* assign = member(answer, "assign");
  const json* items = array_at(options, "items");
  if (!assign || !assign->is_object() || !items) return NotGradable;
  if (items->empty()) return Wrong;
  // A mismatch is only noted and does not end the loop: a later item without a text id or category
  // must still make the whole question NotGradable.
  bool all = true;
  for (const auto& item : *items) {
    const std::string* id = text_at(item, "id");
    const std::string* category = text_at(item, "category");
    if (!id || !category) return NotGradable;
    const std::string* given = text_at(*assign, id->c_str());
    if (!given || *given != *category) all = false;
  }
  return verdict(all);
}

std::uint8_t cloze_verdict(std::string_view body, const json& answer) {
  const auto gaps = question::cloze::parse_gaps(body);
  const json* filled = array_at(answer, "gaps");
  if (!filled) return NotGradable;
  // A body without gaps is Wrong here, whereas cloze_score gives no score for it.
  if (gaps.empty()) return Wrong;
  return verdict(cloze_hits(gaps, *filled) == gaps.size());
}

std::uint8_t numeric(const json& options, const json& answer) {
  const auto value = number_at(answer, "value");
  const auto expected = number_at(options, "answer");
  if (!value || !expected) return NotGradable;
  // Without a tolerance the value must equal the expected one exactly. The limit itself still
  // counts: 9.5 for an expected 10 with tolerance 0.5 is Right.
  const double tolerance = number_at(options, "tolerance").value_or(0.0);
  return verdict(tolerance >= std::fabs(*value - *expected));
}

std::uint8_t hotspot(const json& options, const json& answer) {
  const auto regions = session::state::hotspot_regions(options);
  const auto point = session::state::hotspot_point(answer);
  // Without a region there is nothing to hit, and without a point nothing to test; neither counts
  // as Wrong.
  if (regions.empty() || !point) return NotGradable;
  return verdict(std::any_of(regions.begin(), regions.end(), [&](const auto& r) { return r.contains(*point); }));
}

std::uint8_t formula(const json& options, const json& answer) {
  const std::string* text = text_at(answer, "text");
  if (!text) return NotGradable;
  // Only the result Richtig counts as Right; every other outcome of the check becomes Wrong, not
  // NotGradable.
  return verdict(question::formel::richtig(options, *text) == question::formel::Richtig);
}

std::uint8_t info(const json& answer) {
  const json* yes = member(answer, "yes");
  if (!yes || !yes->is_boolean()) return NotGradable;
  return verdict(yes->get<bool>());
}

// Share of items put in their category, 3 of 4 giving 0.75. Unlike the verdict, an item without a
// text id or category does not void the result: it is skipped but still counts in the divisor.
std::optional<double> matching_score(const json& options, const json& answer) {
  const json* assign = member(answer, "assign");
  const json* items = array_at(options, "items");
  if (!assign || !assign->is_object() || !items || items->empty()) return std::nullopt;
  std::size_t matched = 0;
  for (const auto& item : *items) {
    const std::string* id = text_at(item, "id");
    const std::string* category = text_at(item, "category");
    if (!id || !category) continue;
    const std::string* given = text_at(*assign, id->c_str());
    if (given && *given == *category) ++matched;
  }
  return static_cast<double>(matched) / static_cast<double>(items->size());
}

std::optional<double> mc_multi_score(const json& options, const json& answer) {
  const json* choices = array_at(answer, "choices");
  const json* correct_array = array_at(options, "correct");
  if (!choices || !correct_array) return std::nullopt;
  const auto correct = text_list(*correct_array);
  // Guards the division below. The verdict has no such case: with nothing correct and nothing
  // chosen, mc_multi says Right.
  if (correct.empty()) return std::nullopt;
  const json* all_or_nothing = member(options, "all_or_nothing");
  // Only a JSON true switches partial credit off. Both arrays were checked above, so mc_multi
  // cannot answer NotGradable here and 0.0 really means Wrong.
  if (all_or_nothing && all_or_nothing->is_boolean() && all_or_nothing->get<bool>())
    return mc_multi(options, answer) == Right ? 1.0 : 0.0;
  // Signed counters, because the difference below may fall under zero before it is clamped. Each
  // wrong choice cancels a right one: with a, b, c correct, choosing a, b, x gives (2 - 1) / 3,
  // about 0.33.
  long right = 0;
  long wrong = 0;
  // A choice sent twice counts once: the score stays a share of at most 1.
  for (const auto& choice : sorted_set(text_list(*choices))) {
    if (std::find(correct.begin(), correct.end(), choice) != correct.end())
      ++right;
    else
      ++wrong;
  }
  return static_cast<double>(std::max(0L, right - wrong)) / static_cast<double>(correct.size());
}

std::optional<double> order_score(const json& options, const json& answer) {
  const json* given_array = array_at(answer, "order");
  const json* correct_array = array_at(options, "correct_order");
  if (!given_array || !correct_array) return std::nullopt;
  const auto correct = text_list(*correct_array);
  if (correct.empty()) return std::nullopt;
  const auto given = text_list(*given_array);
  std::size_t matched = 0;
  // Position by position: a, c, b, d against a, b, c, d scores 0.5. An entry left out at the front
  // shifts the rest, so b, c, d scores 0.
  for (std::size_t i = 0; i < correct.size(); ++i)
    if (i < given.size() && given[i] == correct[i]) ++matched;
  return static_cast<double>(matched) / static_cast<double>(correct.size());
}

std::optional<double> cloze_score(std::string_view body, const json& answer) {
  const auto gaps = question::cloze::parse_gaps(body);
  const json* filled = array_at(answer, "gaps");
  if (!filled || gaps.empty()) return std::nullopt;
  return static_cast<double>(cloze_hits(gaps, *filled)) / static_cast<double>(gaps.size());
}

}  // namespace

// The type decides which of options, body and answer is read; only cloze uses the body. An unknown
// type is NotGradable.
std::uint8_t is_correct(std::string_view qtype, const nlohmann::json& options, std::string_view body,
                        const nlohmann::json& answer) {
  if (qtype == "mc_single") return mc_single(options, answer);
  if (qtype == "mc_multi") return mc_multi(options, answer);
  if (qtype == "order") return order(options, answer);
  if (qtype == "matching") return matching(options, answer);
  if (qtype == "cloze") return cloze_verdict(body, answer);
  if (qtype == "numeric") return numeric(options, answer);
  if (qtype == "hotspot") return hotspot(options, answer);
  if (qtype == "formula") return formula(options, answer);
  if (qtype == "info") return info(answer);
  return NotGradable;
}

std::optional<double> score_of(std::string_view qtype, const nlohmann::json& options, std::string_view body,
                               const nlohmann::json& answer) {
  // These four types must be handled before the switch, which knows only full or no credit.
  if (qtype == "matching") return matching_score(options, answer);
  if (qtype == "mc_multi") return mc_multi_score(options, answer);
  if (qtype == "order") return order_score(options, answer);
  if (qtype == "cloze") return cloze_score(body, answer);
  switch (is_correct(qtype, options, body, answer)) {
    case Right:
      return 1.0;
    case Wrong:
      return 0.0;
    // NotGradable, unknown types included, gives no score rather than 0.
    default:
      return std::nullopt;
  }
}

}  // namespace zv::store::analysis
