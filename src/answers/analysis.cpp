/*
 * Grades parsed JSON answers against a question's options and turns them into one line of readable
 * text. The question's type tag picks a helper: the verdict path gives Right, Wrong or
 * NotGradable, while the score path works out partial credit for four types and maps the verdict
 * to 1, 0 or nothing for the rest. The text path replaces option ids by their labels and falls
 * back to the id itself. Helpers check the shape of a field before reading it, so a field of the
 * wrong kind ends as NotGradable, an empty result or a skipped part. No state is kept between
 * calls.
 */
#include "answers/analysis.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "answers/border.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "question/cloze.hpp"
#include "question/formel.hpp"
#include "question/sketch.hpp"
#include "answers/charts.hpp"
#include "answers/wordcloud.hpp"
#include "common/json/lookup.hpp"

namespace zv::answers::analysis {
namespace {

using common::json::lookup::array_at;
using common::json::lookup::member;
using common::json::lookup::number_at;
using common::json::lookup::text_at;
using nlohmann::json;

// The string entries of an array, in order; other entries are skipped.
std::vector<std::string> text_list(const json& array) {
  std::vector<std::string> out;
  for (const auto& e : array)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// Sorting brings equal texts next to each other, which std::unique needs. The result can then be
// compared as a set: ["b","a","b"] becomes ["a","b"].
std::vector<std::string> sorted_set(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// Number of gaps of the body filled correctly by the answer's "gaps" (a missing or non-text
// entry fills its gap with the empty text).
std::size_t cloze_hits(const std::vector<question::cloze::Gap>& gaps, const json& filled) {
  std::size_t hits = 0;
  // The loop runs over the gaps of the body, not over the entries sent, so surplus entries are
  // ignored. With three gaps and two entries, the third gap is tested with the empty text.
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    std::string text;
    if (i < filled.size() && filled[i].is_string()) text = filled[i].get<std::string>();
    if (question::cloze::gap_correct(text, gaps[i].solutions)) ++hits;
  }
  return hits;
}

std::uint8_t verdict(bool right) { return right ? Right : Wrong; }

// The choice is right when it equals one of the listed ids, so several ids may be accepted. An
// empty "correct" list gives Wrong; only a missing choice or a missing list gives NotGradable.
std::uint8_t mc_single(const json& options, const json& answer) {
  const std::string* choice = text_at(answer, "choice");
  const json* correct = array_at(options, "correct");
  if (!choice || !correct) return NotGradable;
  for (const auto& c : *correct)
    if (c.is_string() && c.get_ref<const std::string&>() == *choice) return Right;
  return Wrong;
}

// Both sides are compared as sets, so the order of picks and repeated ids have no effect:
// ["b","a","a"] matches ["a","b"]. One id too few or too many is Wrong; the partial share comes
// from mc_multi_score.
std::uint8_t mc_multi(const json& options, const json& answer) {
  const json* choices = array_at(answer, "choices");
  const json* correct = array_at(options, "correct");
  if (!choices || !correct) return NotGradable;
  return verdict(sorted_set(text_list(*choices)) == sorted_set(text_list(*correct)));
}

// The two sequences must agree in length and in each position. Unlike in mc_multi, a repeated id
// is kept and makes the answer Wrong.
std::uint8_t order(const json& options, const json& answer) {
  const json* given = array_at(answer, "order");
  const json* correct = array_at(options, "correct_order");
  if (!given || !correct) return NotGradable;
  return verdict(text_list(*given) == text_list(*correct));
}

// Looks up each item's id in the "assign" object and compares the category found there with the
// item's own. Ids in "assign" that belong to no item are not looked at.
std::uint8_t matching(const json& options, const json& answer) {
  const json* assign = member(answer, "assign");
  const json* items = array_at(options, "items");
  if (!assign || !assign->is_object() || !items) return NotGradable;
  // Without this line an empty item list would leave `all` true and grade the answer as Right.
  if (items->empty()) return Wrong;
  bool all = true;
  for (const auto& item : *items) {
    const std::string* id = text_at(item, "id");
    const std::string* category = text_at(item, "category");
    // An item of the question without a text id or category makes the result NotGradable even
    // after an earlier mismatch. The loop therefore keeps going after a mismatch instead of
    // returning Wrong at once.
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
  // With no gaps the comparison below would be 0 == 0 and call the answer Right.
  if (gaps.empty()) return Wrong;
  return verdict(cloze_hits(gaps, *filled) == gaps.size());
}

std::uint8_t numeric(const json& options, const json& answer) {
  const auto value = number_at(answer, "value");
  const auto expected = number_at(options, "answer");
  if (!value || !expected) return NotGradable;
  // A question without a tolerance is graded with 0, which still leaves the rounding margin that
  // within_tolerance adds for finite values.
  const double tolerance = number_at(options, "tolerance").value_or(0.0);
  return verdict(border::within_tolerance(*value, *expected, tolerance));
}

// A point inside at least one region is Right. hotspot_regions gives an empty list as soon as one
// region is malformed, so a single broken region makes the question NotGradable rather than
// grading against the remaining ones.
std::uint8_t hotspot(const json& options, const json& answer) {
  const auto regions = answers::charts::hotspot_regions(options);
  const auto point = answers::charts::hotspot_point(answer);
  if (regions.empty() || !point) return NotGradable;
  return verdict(std::any_of(regions.begin(), regions.end(), [&](const auto& r) { return r.contains(*point); }));
}

// Every result of richtig other than Richtig counts as Wrong, including a text that could not be
// read as a formula. NotGradable is kept for an answer without a text.
std::uint8_t formula(const json& options, const json& answer) {
  const std::string* text = text_at(answer, "text");
  if (!text) return NotGradable;
  return verdict(question::formel::richtig(options, *text) == question::formel::Richtig);
}

// Needs a boolean "yes". An answer that carries just an "ack" is NotGradable here, although
// info_text can still display it.
std::uint8_t info(const json& answer) {
  const json* yes = member(answer, "yes");
  if (!yes || !yes->is_boolean()) return NotGradable;
  return verdict(yes->get<bool>());
}

// Share of items assigned to their own category: three of four gives 0.75. An item without a text
// id or category cannot be matched but stays in the divisor, whereas the verdict in matching()
// turns NotGradable for it.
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

// Each right pick adds one, each wrong pick takes one away, and the balance is divided by the
// number of correct options. With three correct options, two right picks and one wrong pick give
// (2 - 1) / 3, about 0.33.
std::optional<double> mc_multi_score(const json& options, const json& answer) {
  const json* choices = array_at(answer, "choices");
  const json* correct_array = array_at(options, "correct");
  if (!choices || !correct_array) return std::nullopt;
  const auto correct = text_list(*correct_array);
  if (correct.empty()) return std::nullopt;
  // With this option set, the strict set comparison of mc_multi decides. Both arrays were checked
  // above, so its result can only be Right or Wrong here and NotGradable never turns into 0.
  const json* all_or_nothing = member(options, "all_or_nothing");
  if (all_or_nothing && all_or_nothing->is_boolean() && all_or_nothing->get<bool>())
    return mc_multi(options, answer) == Right ? 1.0 : 0.0;
  long right = 0;
  long wrong = 0;
  // A choice sent twice counts once: the score stays a share of at most 1.
  for (const auto& choice : sorted_set(text_list(*choices))) {
    if (std::find(correct.begin(), correct.end(), choice) != correct.end())
      ++right;
    else
      ++wrong;
  }
  // The balance is signed and cut off at 0, since more wrong than right picks would otherwise give
  // a negative score.
  return static_cast<double>(std::max(0L, right - wrong)) / static_cast<double>(correct.size());
}

// Counts the positions that hold the expected id. For the correct order a, b, c the answer a, c, b
// scores 1/3: an id one place off earns nothing.
std::optional<double> order_score(const json& options, const json& answer) {
  const json* given_array = array_at(answer, "order");
  const json* correct_array = array_at(options, "correct_order");
  if (!given_array || !correct_array) return std::nullopt;
  const auto correct = text_list(*correct_array);
  if (correct.empty()) return std::nullopt;
  const auto given = text_list(*given_array);
  std::size_t matched = 0;
  // The bound on the given list lets a short answer keep its credit for the positions it fills;
  // entries beyond the correct length are ignored.
  for (std::size_t i = 0; i < correct.size(); ++i)
    if (i < given.size() && given[i] == correct[i]) ++matched;
  return static_cast<double>(matched) / static_cast<double>(correct.size());
}

// Uses the same hit count as cloze_verdict, so a score of 1 and the verdict Right go together. A
// body without gaps gives no score, which also avoids dividing by zero.
std::optional<double> cloze_score(std::string_view body, const json& answer) {
  const auto gaps = question::cloze::parse_gaps(body);
  const json* filled = array_at(answer, "gaps");
  if (!filled || gaps.empty()) return std::nullopt;
  return static_cast<double>(cloze_hits(gaps, *filled)) / static_cast<double>(gaps.size());
}

}  // namespace

// This list has to match the types is_correct dispatches on. A type added in one place alone would
// be announced as gradable and never graded, or the reverse.
bool gradable_type(std::string_view qtype) {
  for (const std::string_view t :
       {"mc_single", "mc_multi", "order", "matching", "cloze", "numeric", "hotspot", "formula", "info"})
    if (qtype == t) return true;
  return false;
}

// Only "cloze" reads the body and only "info" ignores both options and body. A type without a
// branch falls through to NotGradable.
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
  if (qtype == "matching") return matching_score(options, answer);
  if (qtype == "mc_multi") return mc_multi_score(options, answer);
  if (qtype == "order") return order_score(options, answer);
  if (qtype == "cloze") return cloze_score(body, answer);
  // The types with partial credit have returned above, so what arrives here is graded as all or
  // nothing, and NotGradable becomes an empty result instead of a 0 that would lower an average.
  switch (is_correct(qtype, options, body, answer)) {
    case Right: return 1.0;
    case Wrong: return 0.0;
    default: return std::nullopt;
  }
}

}  // namespace zv::answers::analysis

namespace zv::answers::analysis {
namespace {

using nlohmann::json;

// Separates the parts of answers that list several labelled values, where a label may itself
// contain a comma.
constexpr std::string_view zwei_blanks = "  ";

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// Gives nullptr for a value that is not an object as well as for an absent key, so lookups can be
// chained without checks. The pointer refers into `value` and is valid only as long as that stays
// unchanged.
const json* entry(const json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// Accepts the nullptr that entry() returns for an absent key and treats it like a value that is
// not text.
std::string text_of(const json* v) { return v && v->is_string() ? v->get<std::string>() : std::string(); }

// The option of this id in the options' list under `list`, or nullptr.
const json* option_of(const json& options, std::string_view list, std::string_view id) {
  const json* a = entry(options, list);
  if (!a || !a->is_array()) return nullptr;
  for (const auto& o : *a) {
    const json* oid = entry(o, "id");
    if (oid && oid->is_string() && oid->get_ref<const std::string&>() == id) return &o;
  }
  return nullptr;
}

// A missing option or a blank "text_md" leaves the id itself as the label, so an answer to an
// option that no longer exists still shows something.
std::string label(const json& options, std::string_view list, std::string_view id) {
  if (const json* o = option_of(options, list, id)) {
    const json* t = entry(*o, "text_md");
    if (t && t->is_string() && !common::text::is_blank(t->get_ref<const std::string&>())) return t->get<std::string>();
  }
  return std::string(id);
}

// The label of a chosen choice, with the participant's own text after a free choice.
std::string choice_label(const json& options, const json& payload, std::string_view id) {
  std::string out = label(options, "choices", id);
  const json* o = option_of(options, "choices", id);
  const json* free = o ? entry(*o, "free_text") : nullptr;
  // The participant's text is added only when the picked option itself is marked "free_text". An
  // answer with several picks may carry one "other_text", and it must not appear behind the
  // ordinary options.
  if (free && free->is_boolean() && free->get<bool>()) {
    const std::string other = text_of(entry(payload, "other_text"));
    const auto trimmed = common::text::trim(other);
    if (!trimmed.empty()) {
      out += ": ";
      out += trimmed;
    }
  }
  return out;
}

// Decimal text without exponent; integral values without a fraction part.
std::string zahl(double v) {
  // The fixed form of a double can run to more than 300 characters at both ends of its range,
  // hence the large buffer. A failed conversion gives an empty text.
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return ec == std::errc{} ? std::string(buf, end) : std::string();
}

std::string ganz(std::int64_t v) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

std::string prozent(double fraction) {
  char buf[400];
  const auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, std::round(fraction * 100.0), std::chars_format::fixed, 0);
  std::string out = ec == std::errc{} ? std::string(buf, end) : std::string();
  // Rounding a small negative share leaves a negative zero, as with -0.001, which would print as
  // "-0".
  return out == "-0" ? std::string("0") : out;
}

// Coordinates are shares of the width and height: 0.126 and 0.5 read "13 % / 50 %".
std::string position(double x, double y) { return prozent(x) + " % / " + prozent(y) + " %"; }

std::optional<std::int64_t> integer(const json* v) {
  if (!v) return std::nullopt;
  // The unsigned case comes first because is_number_integer is also true for unsigned values, and
  // reading one above the signed maximum as signed would change its value. Such a number gives
  // nothing, and so does a floating-point number like 3.0.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

// Several picks are shown in the order they were sent, including repeats; picked_choices is the
// function that removes those for counting.
std::string choices_text(const json& options, const json& payload, bool multi) {
  if (!multi) {
    const json* c = entry(payload, "choice");
    return c && c->is_string() ? choice_label(options, payload, c->get_ref<const std::string&>()) : std::string();
  }
  const json* cs = entry(payload, "choices");
  if (!cs || !cs->is_array()) return {};
  std::vector<std::string> parts;
  for (const auto& c : *cs)
    if (c.is_string()) parts.push_back(choice_label(options, payload, c.get_ref<const std::string&>()));
  return join(parts, ", ");
}

std::string numeric_text(const json& options, const json& payload) {
  const json* v = entry(payload, "value");
  if (!v || !v->is_number()) return {};
  // Integers are printed from their own type, because going through double would alter large ones
  // beyond 2^53.
  std::string out = v->is_number_float()      ? zahl(v->get<double>())
                    : v->is_number_unsigned() ? std::to_string(v->get<std::uint64_t>())
                                              : ganz(v->get<std::int64_t>());
  // A person reads the number in the interface language ("2,5 m/s" in German), as the value column beside it.
  if (const auto point = out.find('.'); point != std::string::npos)
    out.replace(point, 1, common::i18n::decimal_separator());
  const std::string unit = text_of(entry(options, "unit"));
  if (!unit.empty()) out += " " + unit;
  return out;
}

// A question with statements stores an object under "values", a plain one a single integer under
// "value". Statements appear in the order of the options, and those without an integer rating are
// left out.
std::string scale_text(const json& options, const json& payload) {
  const json* values = entry(payload, "values");
  if (!values || !values->is_object()) {
    const auto v = integer(entry(payload, "value"));
    return v ? ganz(*v) : std::string();
  }
  std::vector<std::string> parts;
  for (const auto& id : answers::charts::scale_statements(options))
    if (const auto v = integer(entry(*values, id))) parts.push_back(label(options, "statements", id) + ": " + ganz(*v));
  return join(parts, zwei_blanks);
}

// Items follow the order of the options, not the order of the payload. An item given 0 points is
// shown, while a negative or non-integer entry is left out.
std::string budget_text(const json& options, const json& payload) {
  const json* points = entry(payload, "points");
  if (!points || !points->is_object()) return {};
  std::vector<std::string> parts;
  for (const auto& id : answers::charts::item_ids(options))
    if (const auto v = integer(entry(*points, id)); v && *v >= 0)
      parts.push_back(label(options, "items", id) + ": " + ganz(*v));
  return join(parts, zwei_blanks);
}

std::string grid_text(const json& options, const json& payload) {
  const json* points = entry(payload, "points");
  if (!points || !points->is_object()) return {};
  std::vector<std::string> parts;
  for (const auto& key : answers::charts::grid_keys(options)) {
    const json* p = entry(*points, key);
    if (!p || !p->is_array() || p->size() < 2 || !(*p)[0].is_number() || !(*p)[1].is_number()) continue;
    // grid_keys gives the single key "p" when the question has no items; its point then stands
    // without a label.
    std::string part = key == "p" ? std::string() : label(options, "items", key) + ": ";
    part += position((*p)[0].get<double>(), (*p)[1].get<double>());
    parts.push_back(std::move(part));
  }
  return join(parts, zwei_blanks);
}

std::string order_text(const json& options, const json& payload) {
  const json* order = entry(payload, "order");
  if (!order || !order->is_array()) return {};
  std::vector<std::string> parts;
  for (const auto& id : *order)
    if (id.is_string())
      parts.push_back(ganz(static_cast<std::int64_t>(parts.size() + 1)) + ". " +
                      label(options, "items", id.get_ref<const std::string&>()));
  return join(parts, zwei_blanks);
}

// Goes through the question's items, so the line keeps their order and drops assignments for
// unknown ids. A category that is not among the options is shown by its id.
std::string matching_text(const json& options, const json& payload) {
  const json* assign = entry(payload, "assign");
  const json* items = entry(options, "items");
  if (!assign || !assign->is_object() || !items || !items->is_array()) return {};
  std::vector<std::string> parts;
  for (const auto& item : *items) {
    const json* id = entry(item, "id");
    if (!id || !id->is_string()) continue;
    const json* category = entry(*assign, id->get_ref<const std::string&>());
    if (!category || !category->is_string()) continue;
    parts.push_back(label(options, "items", id->get_ref<const std::string&>()) + " → " +
                    label(options, "categories", category->get_ref<const std::string&>()));
  }
  return join(parts, zwei_blanks);
}

std::string cloze_text(const json& payload) {
  const json* gaps = entry(payload, "gaps");
  if (!gaps || !gaps->is_array()) return {};
  std::vector<std::string> parts;
  for (const auto& g : *gaps) {
    const auto t = g.is_string() ? common::text::trim(g.get_ref<const std::string&>()) : std::string_view();
    // An unfilled gap still gets a dash, so the second text in the line always belongs to the
    // second gap: "", "b" reads as a dash, then b.
    parts.emplace_back(t.empty() ? std::string_view("—") : t);
  }
  return join(parts, "  ·  ");
}

std::string ideas_text(const json& payload) {
  const json* ideas = entry(payload, "ideas");
  if (!ideas || !ideas->is_array()) return {};
  std::vector<std::string> parts;
  for (const auto& i : *ideas)
    if (i.is_string()) parts.push_back(i.get<std::string>());
  return join(parts, " | ");
}

std::string wordcloud_text(const json& payload) {
  std::vector<std::string> parts;
  for (auto& w : answers::charts::wordcloud_words(payload)) parts.push_back(std::move(w.text));
  return join(parts, ", ");
}

// A non-blank text of the options, trimmed, or the fallback.
std::string ack(const json& options, const char* key, std::string_view fallback) {
  const std::string t = text_of(entry(options, key));
  return common::text::is_blank(t) ? std::string(fallback) : std::string(common::text::trim(t));
}

// The label sent with the answer wins over the wording in the options. Next comes the "yes" value,
// then an "ack" that is true; an "ack" of false gives an empty text.
std::string info_text(const json& options, const json& payload) {
  const std::string given = text_of(entry(payload, "label"));
  if (!common::text::is_blank(given)) return std::string(common::text::trim(given));
  const json* yes = entry(payload, "yes");
  if (yes && yes->is_boolean())
    return yes->get<bool>() ? ack(options, "ack_yes", tr("Ja", "Yes")) : ack(options, "ack_no", tr("Nein", "No"));
  const json* acked = entry(payload, "ack");
  if (acked && acked->is_boolean() && acked->get<bool>()) return ack(options, "ack_yes", tr("bestätigt", "confirmed"));
  return {};
}

// Written text comes first, then a marker for a sketch, then one for a file, so an answer without
// words is not shown as blank. Types that answer_text has no branch for, such as "formula", also
// end here.
std::string free_text(const json& payload) {
  std::string text = text_of(entry(payload, "text"));
  if (!common::text::is_blank(text)) return text;
  if (question::sketch::von(payload)) return std::string(tr("(Skizze)", "(sketch)"));
  const json* file = entry(payload, "file");
  if (file && file->is_object()) return std::string(tr("(Datei)", "(file)"));
  return text;
}

// Backslashes first, then the brackets that would end the image label early.
std::string bild_label(const json& option) {
  const std::string alt = text_of(entry(option, "alt"));
  if (common::text::is_blank(alt)) return "Bild";
  std::string out;
  // White space is collapsed first so that a line break in the description cannot split the image
  // label. Escaping happens in one pass, so added backslashes are not escaped again: a]b becomes
  // a\]b.
  for (const char c : common::text::collapse_white_space(common::text::trim(alt))) {
    if (c == '\\' || c == '[' || c == ']') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// Takes its own copy because nth_element reorders the list. The values must have a proper order,
// so NaN may not be among them.
std::optional<double> median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  const std::size_t mid = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
  const double upper = values[mid];
  if (values.size() % 2 == 1) return upper;
  // After nth_element everything before `mid` is no larger than `upper`, so the lower middle value
  // is the maximum of that part. For 4, 1, 3, 2 the upper one is 3, the lower one 2 and the median
  // 2.5.
  const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
  return (lower + upper) / 2.0;
}

// Dispatches on the type tag alone; types with the same payload shape share a helper. The last
// line catches every other tag, so an unknown type still shows its "text", if it has one.
std::string answer_text(std::string_view qtype, const nlohmann::json& options, const nlohmann::json& payload) {
  if (qtype == "mc_single" || qtype == "poll") return choices_text(options, payload, false);
  if (qtype == "mc_multi" || qtype == "poll_multi") return choices_text(options, payload, true);
  if (qtype == "numeric" || qtype == "estimate") return numeric_text(options, payload);
  if (qtype == "scale") return scale_text(options, payload);
  if (qtype == "budget") return budget_text(options, payload);
  if (qtype == "grid") return grid_text(options, payload);
  if (qtype == "hotspot") {
    const auto p = answers::charts::hotspot_point(payload);
    return p ? position(p->x, p->y) : std::string();
  }
  if (qtype == "ranking" || qtype == "order") return order_text(options, payload);
  if (qtype == "matching") return matching_text(options, payload);
  if (qtype == "cloze") return cloze_text(payload);
  if (qtype == "ideas") return ideas_text(payload);
  if (qtype == "wordcloud") return wordcloud_text(payload);
  if (qtype == "info") return info_text(options, payload);
  return free_text(payload);
}

std::string option_text_md(const nlohmann::json& option) {
  std::string text = text_of(entry(option, "text_md"));
  const std::string image = text_of(entry(option, "image"));
  if (image.empty()) return text;
  // The quoted part is the Markdown image title, a fixed mark on option pictures. An option
  // without text would leave the blank after the image, which the loop below strips along with
  // other trailing white space.
  std::string out = "![" + bild_label(option) + "](" + image + " \"zv-option\") " + text;
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t' || out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

// The views point into the strings of `payload`, so the payload must outlive the result and stay
// unchanged.
std::vector<std::string_view> picked_choices(const json& payload) {
  std::vector<std::string_view> out;
  const auto add = [&](const json& e) {
    if (!e.is_string()) return;
    const std::string_view id = e.get_ref<const std::string&>();
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  };
  if (const json* choice = common::json::lookup::member(payload, "choice")) add(*choice);
  if (const json* choices = array_at(payload, "choices"))
    for (const auto& e : *choices) add(e);
  return out;
}

}  // namespace zv::answers::analysis
