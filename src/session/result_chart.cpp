/*
 * Turns the stored answers to a playlist item into the JSON chart of its question type. chart_for
 * collects the answers, those of the first-round twin, the hidden terms and the idea group names
 * into one input, and result_chart picks the builder by type. chart_public passes the result
 * through public_chart, which strips hidden words, and can keep it for later calls. The input
 * points into the session's own maps, so the session must not change while a chart is built.
 */
#include "session/result_chart.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <vector>

#include "common/text.hpp"
#include "question/cloze.hpp"
#include "answers/charts.hpp"
#include "answers/ideas_chart.hpp"
#include "answers/means.hpp"
#include "common/json/lookup.hpp"
#include "answers/wordcloud.hpp"
#include "answers/analysis.hpp"

namespace zv::session::state {
namespace {

using nlohmann::json;
using Answers = std::span<const CountedAnswer>;

// The participant key whose answer counts in the tallies but is left out of the choices score and
// of the ideas chart.
constexpr std::string_view kPlenum = "plenum";

// The pointers are borrowed from the answers and keep their order; they are valid only as long as
// the stored payloads.
std::vector<const json*> payloads_of(Answers answers) {
  std::vector<const json*> out;
  out.reserve(answers.size());
  for (const auto& a : answers) out.push_back(a.payload);
  return out;
}

// ---- choices -------------------------------------------------------------------------------------

std::vector<std::string> choice_ids(const json& options) {
  // Entries without a text id are skipped here, so the choices and counts arrays of the chart stay
  // aligned by position.
  std::vector<std::string> ids;
  if (const json* list = common::json::lookup::array_at(options, "choices"))
    for (const auto& c : *list)
      if (const std::string* id = common::json::lookup::text_at(c, "id")) ids.push_back(*id);
  return ids;
}

// The picked ids of an answer, each once.
std::vector<std::string_view> picked(const json& payload) { return answers::analysis::picked_choices(payload); }

// Counts come back in the order of ids, with zeros for unpicked choices; picks that name no listed
// choice are ignored. For ids a, b, c and answers {a, c}, {a}, {x} the result is [2, 0, 1]. The
// map keys are views into ids, which must outlive the map.
json choice_counts(const std::vector<std::string>& ids, Answers answers) {
  std::unordered_map<std::string_view, std::uint64_t> tally;
  for (const auto& id : ids) tally.emplace(id, 0);
  for (const auto& a : answers)
    for (const auto id : picked(*a.payload))
      if (const auto it = tally.find(id); it != tally.end()) ++it->second;
  json counts = json::array();
  for (const auto& id : ids) counts.push_back(tally[id]);
  return counts;
}

// The average score in whole percent, or null when no choice is marked correct or no answer can be
// scored. With a and b correct, the picks {a, b}, {a} and {a, c} score 1, 0.5 and 0, which gives
// 50.
json choices_score(const PlaylistItem& item, const std::vector<std::string>& correct, Answers answers) {
  if (correct.empty()) return nullptr;
  const bool all_or_nothing = item.qtype == "mc_multi" && common::json::lookup::is_true(item.options, "all_or_nothing");
  double sum = 0;
  std::uint64_t scored = 0;
  for (const auto& a : answers) {
    if (a.key == kPlenum) continue;
    auto ids = picked(*a.payload);
    // An answer without picks is left out of the divisor too, so it does not lower the average.
    if (ids.empty()) continue;
    // A choice sent twice is one pick, as in the grading rule; otherwise one right id repeated
    // would score like every right id.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    ++scored;
    // Here the grading rule decides and an answer adds either 1 or 0, with no part credit.
    if (all_or_nothing) {
      sum +=
          answers::analysis::is_correct(item.qtype, item.options, item.body_md, *a.payload) == answers::analysis::Right;
      continue;
    }
    const auto right = static_cast<double>(std::count_if(ids.begin(), ids.end(), [&](std::string_view id) {
      return std::find(correct.begin(), correct.end(), id) != correct.end();
    }));
    const auto wrong = static_cast<double>(ids.size()) - right;
    // Each wrong pick cancels a right one, but an answer does not fall below zero, so it cannot
    // eat into the points of others.
    sum += std::max(0.0, right - wrong) / static_cast<double>(correct.size());
  }
  if (scored == 0) return nullptr;
  const double percent = std::round(sum / static_cast<double>(scored) * 100.0);
  // Clamped before the cast, because converting a double outside the target's range is undefined
  // behaviour.
  return static_cast<std::uint64_t>(std::clamp(percent, 0.0, 4294967295.0));
}

json choices_chart(const PlaylistItem& item, const ChartInput& in) {
  const auto ids = choice_ids(item.options);
  const json* correct_value = common::json::lookup::member(item.options, "correct");
  const auto correct = common::json::lookup::texts_of(correct_value);
  json chart = {{"kind", "choices"},
                {"choices", ids},
                {"counts", choice_counts(ids, in.answers)},
                {"respondents", in.answers.size()},
                {"grouped", std::any_of(in.answers.begin(), in.answers.end(),
                                        [](const CountedAnswer& a) { return a.key.starts_with("group-"); })},
                {"score", choices_score(item, correct, in.answers)},
                {"correct", correct_value ? *correct_value : json::array()},
                {"round", item.round}};
  // The earlier answers are counted against this item's ids, so both arrays can be compared
  // position by position.
  if (item.round == 2 && in.twin_answers) chart["prev_counts"] = choice_counts(ids, *in.twin_answers);
  return chart;
}

// ---- numeric, order, matching ----------------------------------------------------------------------

json numeric_chart(const PlaylistItem& item, Answers answers) {
  // Answers without a numeric value are skipped, so the count can be lower than the number of
  // answers given.
  json values = json::array();
  std::vector<double> numbers;
  for (const auto& a : answers)
    if (const auto v = common::json::lookup::number_at(*a.payload, "value")) {
      values.push_back(*v);
      numbers.push_back(*v);
    }
  const auto mean = zv::answers::means::mean_of(numbers);
  // A braced list is evaluated from left to right, so the count is read before the next entry
  // moves the values away.
  return {{"kind", item.qtype},
          {"count", values.size()},
          {"values", std::move(values)},
          {"mean", mean ? json(*mean) : json(nullptr)},
          {"answer", common::json::lookup::copy_or(item.options, "answer", nullptr)},
          {"tolerance", common::json::lookup::copy_or(item.options, "tolerance", nullptr)},
          {"reference", common::json::lookup::copy_or(item.options, "reference", nullptr)},
          {"unit", common::json::lookup::copy_or(item.options, "unit", "")}};
}

// An answer is correct only if its whole sequence equals the authored one: a, c, b against a, b, c
// earns nothing. Payloads without an order are not counted at all.
json order_chart(const PlaylistItem& item, Answers answers) {
  const auto right = common::json::lookup::texts_of(common::json::lookup::array_at(item.options, "correct_order"));
  std::uint64_t count = 0;
  std::uint64_t correct = 0;
  for (const auto& a : answers) {
    const json* order = common::json::lookup::member(*a.payload, "order");
    if (!order) continue;
    ++count;
    if (common::json::lookup::texts_of(order) == right) ++correct;
  }
  return {{"kind", "order"},
          {"count", count},
          {"correct_count", correct},
          {"correct_order", right},
          {"items", common::json::lookup::copy_or(item.options, "items", json::array())}};
}

// Builds a matrix of item id to given category to number of answers, and counts the answers that
// place every listed item correctly. If two answers put i1 into A and one puts it into B, the
// matrix holds {"i1": {"A": 2, "B": 1}}.
json matching_chart(const PlaylistItem& item, Answers answers) {
  struct Listed {
    const std::string* id;
    const std::string* category;
  };
  // Holds pointers into the item's options, so nothing is copied. Items without an id or a
  // category cannot be graded and are left out.
  std::vector<Listed> listed;
  if (const json* items = common::json::lookup::array_at(item.options, "items"))
    for (const auto& e : *items) {
      const std::string* id = common::json::lookup::text_at(e, "id");
      const std::string* category = common::json::lookup::text_at(e, "category");
      if (id && category) listed.push_back({id, category});
    }
  json matrix = json::object();
  std::uint64_t count = 0;
  std::uint64_t correct = 0;
  for (const auto& a : answers) {
    const json* assign = common::json::lookup::object_at(*a.payload, "assign");
    if (!assign) continue;
    ++count;
    // With nothing to grade the answer still counts as given, but not as correct.
    if (listed.empty()) continue;
    bool right = true;
    for (const auto& l : listed) {
      const std::string* given = common::json::lookup::text_at(*assign, *l.id);
      // A missing assignment spoils the answer, yet the loop goes on so that the remaining items
      // still reach the matrix.
      if (!given) {
        right = false;
        continue;
      }
      // A cell touched for the first time is null and is read as 0.
      auto& cell = matrix[*l.id][*given];
      cell = (cell.is_null() ? 0 : cell.get<std::uint64_t>()) + 1;
      if (*given != *l.category) right = false;
    }
    if (right) ++correct;
  }
  return {{"kind", "matching"},
          {"count", count},
          {"correct_count", correct},
          {"matrix", std::move(matrix)},
          {"categories", common::json::lookup::copy_or(item.options, "categories", json::array())},
          {"items", common::json::lookup::copy_or(item.options, "items", json::array())},
          {"image", common::json::lookup::copy_or(item.options, "image", "")},
          {"alt", common::json::lookup::copy_or(item.options, "alt", "")}};
}

// ---- cloze, info -------------------------------------------------------------------------------------

json solutions_of(const std::vector<question::cloze::Gap>& gaps) {
  json lists = json::array();
  for (const auto& g : gaps) lists.push_back(g.solutions);
  return lists;
}

// Grades each gap by position and counts the answers with all gaps right. Grading uses the gaps of
// the body that grading_body selects, while the solutions shown come from the item's own body, so
// the two lists may differ in length.
json cloze_chart(const PlaylistItem& item, Answers answers) {
  namespace cloze = question::cloze;
  const auto grading = cloze::parse_gaps(cloze::grading_body(item.body_md, item.i18n));
  const auto display = cloze::parse_gaps(item.body_md);
  std::vector<std::uint64_t> tally(grading.size());
  std::uint64_t count = 0;
  std::uint64_t all_right = 0;
  for (const auto& a : answers) {
    const json* filled = common::json::lookup::array_at(*a.payload, "gaps");
    if (!filled) continue;
    ++count;
    // A text without gaps starts as false, so it cannot yield a fully correct answer.
    bool every = !grading.empty();
    for (std::size_t i = 0; i < grading.size(); ++i) {
      // A missing or non-text entry is checked as empty text, and entries beyond the last gap are
      // ignored.
      const json* given = i < filled->size() ? &(*filled)[i] : nullptr;
      const std::string text = given && given->is_string() ? given->get<std::string>() : std::string();
      if (cloze::gap_correct(text, grading[i].solutions))
        ++tally[i];
      else
        every = false;
    }
    if (every) ++all_right;
  }
  json gaps = json::array();
  // The grading list sets the number of gaps; its own solutions fill in where the displayed text
  // has fewer.
  for (std::size_t i = 0; i < grading.size(); ++i)
    gaps.push_back(
        {{"solutions", i < display.size() ? display[i].solutions : grading[i].solutions}, {"correct_count", tally[i]}});
  json by_language = json::object();
  if (item.i18n.is_object())
    for (const auto& [lang, variant] : item.i18n.items()) {
      const std::string* body = common::json::lookup::text_at(variant, "body_md");
      if (!body) continue;
      const auto own = cloze::parse_gaps(*body);
      // A translation is listed only if it has as many gaps as the displayed body, since its
      // solutions are matched to the gaps by index.
      if (own.size() == display.size()) by_language[lang] = solutions_of(own);
    }
  return {{"kind", "cloze"},
          {"count", count},
          {"correct_count", all_right},
          {"gaps", std::move(gaps)},
          {"gaps_i18n", std::move(by_language)}};
}

// Counts acknowledgements against all participant records, not just those that answered. With 10
// records, 7 acknowledged and 4 of them yes, the chart shows count 7, total 10, yes 4 and no 3.
json info_chart(const PlaylistItem& item, const ChartInput& in) {
  const std::string* ack = common::json::lookup::text_at(item.options, "ack");
  const std::string mode = ack ? *ack : "ok";
  std::uint64_t acknowledged = 0;
  std::uint64_t yes = 0;
  for (const auto& a : in.answers) {
    // A yes without an acknowledgement is not counted, which keeps the subtraction for the no
    // count from going below zero.
    if (!common::json::lookup::is_true(*a.payload, "ack")) continue;
    ++acknowledged;
    if (common::json::lookup::is_true(*a.payload, "yes")) ++yes;
  }
  json chart = {{"kind", "info"}, {"mode", mode}, {"count", acknowledged}, {"total", in.records}};
  // Labels are trimmed, and a blank one is left out instead of being sent as an empty text.
  for (const auto& [option, key] : {std::pair{"ack_yes", "yes_label"}, std::pair{"ack_no", "no_label"}})
    if (const std::string* label = common::json::lookup::text_at(item.options, option);
        label && !common::text::is_blank(*label))
      chart[key] = std::string(common::text::trim(*label));
  if (mode == "yesno") {
    chart["yes"] = yes;
    chart["no"] = acknowledged - yes;
  }
  return chart;
}

// ---- additions to scale and word cloud -------------------------------------------------------------

json scale_with_round(const PlaylistItem& item, const ChartInput& in) {
  const auto payloads = payloads_of(in.answers);
  json chart = answers::charts::scale_chart(item.options, payloads);
  chart["round"] = item.round;
  // The first round is charted with the same options as the second, so the previous counts refer
  // to the same scale.
  if (item.round == 2 && in.twin_answers) {
    const auto before = payloads_of(*in.twin_answers);
    chart["prev_counts"] =
        common::json::lookup::copy_or(answers::charts::scale_chart(item.options, before), "counts", nullptr);
  }
  return chart;
}

// Hidden words stay in this chart and are only flagged; public_chart acts on the flag.
json wordcloud_with_hidden(const PlaylistItem& item, const ChartInput& in) {
  const auto payloads = payloads_of(in.answers);
  json chart = answers::charts::wordcloud_chart(payloads);
  for (auto& term : chart["terms"]) {
    const std::string* key = common::json::lookup::text_at(term, "key");
    term["hidden"] = in.hidden_terms && in.hidden_terms->contains(key ? *key : std::string());
  }
  // The limit is only noted here. Cutting now would let hidden words use up places that visible
  // ones should get.
  if (const auto m = common::json::lookup::unsigned_at(item.options, "max_terms")) chart["max_terms"] = *m;
  return chart;
}

json ideas_of_item(const PlaylistItem& item, const ChartInput& in) {
  std::vector<answers::charts::IdeaAnswer> answers;
  answers.reserve(in.answers.size());
  for (const auto& a : in.answers)
    if (a.key != kPlenum) answers.push_back({a.key, a.payload, a.groups});
  return answers::charts::ideas_chart(item.sq_id, answers, in.idea_group_names);
}

// ---- the live answers --------------------------------------------------------------------------------

// One walk of the participant map: the counted answers to the item, payloads by reference.
std::vector<CountedAnswer> counted_answers(const SessionState& s, std::int64_t sq_id) {
  // Participants without an answer to this item are skipped. A missing idea group entry becomes
  // nullopt, which stays distinct from a stored but empty text.
  std::vector<CountedAnswer> out;
  for (const auto& [key, p] : s.participants) {
    const auto answer = p.answers.find(sq_id);
    if (answer == p.answers.end()) continue;
    const auto groups = p.idea_groups.find(sq_id);
    out.push_back({key, &answer->second,
                   groups == p.idea_groups.end() ? std::nullopt : std::optional<std::string_view>(groups->second)});
  }
  return out;
}

// Finds the first-round item of the same question for a second-round item, and null for other
// rounds or when there is none. The pointer refers into the session's item list.
const PlaylistItem* twin_of(const SessionState& s, const PlaylistItem& item) {
  if (item.round != 2) return nullptr;
  for (const auto& i : s.items)
    if (i.round == 1 && i.question_id == item.question_id) return &i;
  return nullptr;
}

}  // namespace

// Dispatches on the question type. The first builders need the participant keys, the round or
// other inputs; those after the payload list work from options and payloads alone.
json result_chart(const PlaylistItem& item, const ChartInput& in) {
  const auto& t = item.qtype;
  if (t == "mc_single" || t == "mc_multi" || t == "poll" || t == "poll_multi") return choices_chart(item, in);
  if (t == "numeric" || t == "estimate") return numeric_chart(item, in.answers);
  if (t == "order") return order_chart(item, in.answers);
  if (t == "matching") return matching_chart(item, in.answers);
  if (t == "cloze") return cloze_chart(item, in.answers);
  if (t == "info") return info_chart(item, in);
  // Only the number of answers goes into the chart, not their texts.
  if (t == "open") return {{"kind", "open"}, {"count", in.answers.size()}};
  if (t == "scale") return scale_with_round(item, in);
  if (t == "wordcloud") return wordcloud_with_hidden(item, in);
  if (t == "ideas") return ideas_of_item(item, in);
  const auto payloads = payloads_of(in.answers);
  if (t == "hotspot") return answers::charts::hotspot_chart(item.options, payloads);
  if (t == "ranking") return answers::charts::ranking_chart(item.options, payloads);
  if (t == "budget") return answers::charts::budget_chart(item.options, payloads);
  if (t == "grid") return answers::charts::grid_chart(item.options, payloads);
  if (t == "formula") return answers::charts::formula_chart(item.options, payloads);
  // An unknown type yields a chart with nothing but its kind, so the caller gets an object in any
  // case.
  return {{"kind", t}};
}

// Charts other than word clouds pass through unchanged. For a word cloud, hidden terms are removed
// first and the limit is applied afterwards: of five terms with the second hidden and a limit of
// 3, the first, third and fourth remain.
json public_chart(json chart) {
  const std::string* kind = common::json::lookup::text_at(chart, "kind");
  if (!kind || *kind != "wordcloud") return chart;
  auto& terms = chart["terms"];
  if (!terms.is_array()) return chart;
  json shown = json::array();
  for (auto& term : terms)
    if (!common::json::lookup::is_true(term, "hidden")) shown.push_back(std::move(term));
  // Comparing the size first keeps the iterator within the array; a limit of 0 removes every term.
  if (const auto m = common::json::lookup::unsigned_at(chart, "max_terms"); m && shown.size() >= *m)
    shown.erase(shown.begin() + static_cast<std::ptrdiff_t>(*m), shown.end());
  terms = std::move(shown);
  return chart;
}

json SessionState::chart_for(std::int64_t sq_id) const {
  const PlaylistItem* it = item(sq_id);
  if (!it) return {{"kind", "none"}};
  // The input only views this vector, so it has to live until result_chart returns.
  const auto answers = counted_answers(*this, sq_id);
  ChartInput in;
  in.answers = answers;
  in.records = participants.size();
  // Declared outside the if for the same reason: the twin's answers are still read after that
  // block ends.
  std::vector<CountedAnswer> before;
  if (const PlaylistItem* twin = twin_of(*this, *it)) {
    before = counted_answers(*this, twin->sq_id);
    in.twin_answers = before;
  }
  // find is used instead of the subscript operator, which would insert an entry and is not
  // available in a const method.
  if (const auto h = hidden_terms.find(sq_id); h != hidden_terms.end()) in.hidden_terms = &h->second;
  if (const auto g = idea_group_names.find(sq_id); g != idea_group_names.end()) in.idea_group_names = g->second;
  return result_chart(*it, in);
}

json SessionState::chart_public(std::int64_t sq_id) const {
  // With keeping switched off, the chart is built anew on each call.
  if (!kept_charts_.on) return public_chart(chart_for(sq_id));
  // The info chart counts every record, so each join changes it.
  const PlaylistItem* it = item(sq_id);
  // An unknown id is answered without being kept, so it leaves no entry in the map.
  if (!it || it->qtype == "info") return public_chart(chart_for(sq_id));
  // One lookup both finds and reserves the entry, and only a fresh one is computed. A kept chart
  // is returned as stored, whatever has changed in the answers since.
  auto [kept, fresh] = kept_charts_.charts.try_emplace(sq_id);
  if (fresh) kept->second = public_chart(chart_for(sq_id));
  return kept->second;
}

// Hides or shows a word of a word cloud. Repeating a call changes nothing, and the word need not
// occur in any answer yet, so it can be hidden in advance.
std::expected<void, SessionError> SessionState::set_term_hidden(std::int64_t sq_id, std::string_view term,
                                                                bool hidden) {
  const PlaylistItem* it = item(sq_id);
  if (!it) return std::unexpected(SessionError(SessionError::Code::UnknownQuestion));
  if (it->qtype != "wordcloud") return std::unexpected(SessionError(SessionError::Code::TransitionNotAllowed));
  auto& keys = hidden_terms[sq_id];
  // The word is reduced to its key because wordcloud_with_hidden looks up the key of a term, not
  // its spelling.
  auto key = answers::charts::term_key(term);
  if (hidden)
    keys.insert(std::move(key));
  else
    keys.erase(key);
  return {};
}

// Counts every stored answer to the item, usable or not. The count in a chart can be lower, since
// several builders skip payloads that lack the expected field.
std::uint64_t SessionState::answer_count(std::int64_t sq_id) const {
  return static_cast<std::uint64_t>(std::count_if(participants.begin(), participants.end(), [&](const auto& entry) {
    return entry.second.answers.contains(sq_id);
  }));
}

}  // namespace zv::session::state
