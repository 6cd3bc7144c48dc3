// Answer recording: which item takes an answer, the checks of a payload per question type, and
// what a repeated submit replaces. Payloads of any JSON shape are refused, never thrown on.
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "media/upload.hpp"
#include "question/options.hpp"
#include "question/sketch.hpp"
#include "answers/charts.hpp"
#include "answers/ideas_chart.hpp"
#include "common/json/lookup.hpp"
#include "session/state.hpp"

namespace zv::session::state {
namespace {

using nlohmann::json;
namespace text = common::text;
namespace upload = media::upload;

// Applies to the compact serialisation built in payload_ok, in bytes. A dump of exactly 32768
// bytes still passes.
constexpr std::size_t kMaxPayloadBytes = 32768;
constexpr std::size_t kMaxFormulaChars = 200;
// Also stands in for a configured max_len of 0, see open_text_ok.
constexpr std::uint64_t kDefaultOpenLen = 500;
// This and the word length below replace a missing option only. A configured 0 stays 0 and makes
// wordcloud_ok refuse every list or word.
constexpr std::uint64_t kDefaultMaxWords = 3;
constexpr std::uint64_t kDefaultWordLen = 30;
constexpr std::uint64_t kDefaultUploadBytes = 20ull * 1048576;

// Keeps the order of the options and skips entries without a text id. Without a choices array the
// list is empty, so is_choice then refuses every value.
std::vector<std::string> choice_ids(const json& options) {
  std::vector<std::string> ids;
  const json* choices = common::json::lookup::array_at(options, "choices");
  if (!choices) return ids;
  for (const auto& c : *choices)
    if (const auto* id = common::json::lookup::text_at(c, "id")) ids.push_back(*id);
  return ids;
}

// The type test has to come first: get_ref to a string throws on any other JSON type.
bool is_choice(const std::vector<std::string>& ids, const json& value) {
  return value.is_string() && std::ranges::find(ids, value.get_ref<const std::string&>()) != ids.end();
}

bool single_choice_ok(const json& options, const json& payload) {
  const json* choice = common::json::lookup::member(payload, "choice");
  return choice && is_choice(choice_ids(options), *choice) && answers::charts::freitext_ok(options, payload);
}

// An empty array counts as a valid selection here, since all_of holds over no elements. The free
// text is checked in either case.
bool multi_choice_ok(const json& options, const json& payload) {
  const json* chosen = common::json::lookup::array_at(payload, "choices");
  if (!chosen) return false;
  const auto ids = choice_ids(options);
  return std::ranges::all_of(*chosen, [&](const json& c) { return is_choice(ids, c); }) &&
         answers::charts::freitext_ok(options, payload);
}

// The order must be a permutation of the item ids. Both lists are sorted and compared, so for
// items a, b, c the order [c, a, b] passes, while [a, b] and [a, a, b] fail. A question without
// items takes no ranking.
bool ranking_ok(const json& options, const json& payload) {
  const json* order = common::json::lookup::array_at(payload, "order");
  auto ids = answers::charts::item_ids(options);
  if (!order || ids.empty()) return false;
  if (!std::ranges::all_of(*order, [](const json& e) { return e.is_string(); })) return false;
  auto given = common::json::lookup::texts_of(order);
  std::ranges::sort(given);
  std::ranges::sort(ids);
  return given == ids;
}

// Each item needs its own key, even one that gets no points. With distinct ids, equal size plus
// every id present also rules out foreign keys. For items a and b and a total of 100, {a: 60, b:
// 40} passes, {a: 100} fails on size and {a: 60, b: 30} fails on the sum of 90.
bool budget_ok(const json& options, const json& payload) {
  const json* points = common::json::lookup::object_at(payload, "points");
  const auto ids = answers::charts::item_ids(options);
  if (!points || points->size() != ids.size()) return false;
  if (!std::ranges::all_of(ids, [&](const std::string& id) { return points->contains(id); })) return false;
  std::uint64_t sum = 0;
  for (const auto& [key, value] : points->items()) {
    const auto v = common::json::lookup::as_unsigned(value);
    // A sum that wraps could otherwise come out equal to the total.
    if (!v || __builtin_add_overflow(sum, *v, &sum)) return false;
  }
  return sum == answers::charts::budget_total(options);
}

// Accepts 0 and 1 themselves, so points on the edge of the grid count.
bool unit_coordinate(const json& value) {
  const auto v = common::json::lookup::as_number(value);
  return v && std::isfinite(*v) && *v >= 0.0 && *v <= 1.0;
}

// Expects one [x, y] pair for each grid key and, through the size comparison, no further keys.
bool grid_ok(const json& options, const json& payload) {
  const json* points = common::json::lookup::object_at(payload, "points");
  const auto keys = answers::charts::grid_keys(options);
  if (!points || points->size() != keys.size()) return false;
  return std::ranges::all_of(keys, [&](const std::string& key) {
    const json* p = common::json::lookup::array_at(*points, key);
    return p && p->size() == 2 && unit_coordinate((*p)[0]) && unit_coordinate((*p)[1]);
  });
}

// A null pointer stands for a missing member and is refused, so callers can pass a lookup result
// straight in. Both ends of the range are allowed.
bool scale_value_ok(const json* value, std::pair<std::int64_t, std::int64_t> range) {
  if (!value) return false;
  const auto v = common::json::lookup::as_signed(*value);
  return v && *v >= range.first && *v <= range.second;
}

// The options decide the payload's shape: without statements a single "value" is read, otherwise a
// "values" object with one entry per statement. Partly filled scales are refused by the size
// comparison.
bool scale_ok(const json& options, const json& payload) {
  const auto range = answers::charts::scale_range(options);
  const auto statements = answers::charts::scale_statements(options);
  if (statements.empty()) return scale_value_ok(common::json::lookup::member(payload, "value"), range);
  const json* values = common::json::lookup::object_at(payload, "values");
  if (!values || values->size() != statements.size()) return false;
  return std::ranges::all_of(statements, [&](const std::string& id) {
    return scale_value_ok(common::json::lookup::member(*values, id), range);
  });
}

// Non-empty arrays of at most max_count texts, each checked by `text_ok`.
template <typename TextOk>
bool text_list_ok(const json* list, std::uint64_t max_count, TextOk text_ok) {
  if (!list || list->empty() || list->size() > max_count) return false;
  return std::ranges::all_of(*list,
                             [&](const json& e) { return e.is_string() && text_ok(e.get_ref<const std::string&>()); });
}

// The length is counted on the idea as sent, including surrounding blanks, unlike the words of a
// word cloud.
bool ideas_ok(const json& options, const json& payload) {
  const auto limits = answers::charts::ideas_limits(options);
  return text_list_ok(common::json::lookup::array_at(payload, "ideas"), limits.max_ideas, [&](const std::string& idea) {
    return !text::is_blank(idea) && text::code_points(idea) <= limits.max_len;
  });
}

bool wordcloud_ok(const json& options, const json& payload) {
  const auto max_words = common::json::lookup::unsigned_at(options, "max_words").value_or(kDefaultMaxWords);
  const auto max_len = common::json::lookup::unsigned_at(options, "max_len").value_or(kDefaultWordLen);
  // Words are measured after trimming, so padding doesn't use up the limit, and a word of blanks
  // comes out at 0 code points and fails.
  return text_list_ok(common::json::lookup::array_at(payload, "words"), max_words, [&](const std::string& word) {
    const auto n = text::code_points(text::trim(word));
    return n >= 1 && n <= max_len;
  });
}

bool formula_ok(const json& payload) {
  const auto* t = common::json::lookup::text_at(payload, "text");
  return t && !text::is_blank(*t) && text::code_points(*t) <= kMaxFormulaChars;
}

// Picks the check by question type. The fields that can accompany an answer (confidence, sketch,
// files) are left to the other checks in payload_ok.
bool type_ok(const PlaylistItem& item, const json& payload) {
  const auto& q = item.qtype;
  const auto& options = item.options;
  if (q == "mc_single" || q == "poll") return single_choice_ok(options, payload);
  if (q == "mc_multi" || q == "poll_multi") return multi_choice_ok(options, payload);
  if (q == "ranking") return ranking_ok(options, payload);
  if (q == "budget") return budget_ok(options, payload);
  if (q == "grid") return grid_ok(options, payload);
  if (q == "scale") return scale_ok(options, payload);
  if (q == "ideas") return ideas_ok(options, payload);
  if (q == "wordcloud") return wordcloud_ok(options, payload);
  if (q == "formula") return formula_ok(payload);
  if (q == "hotspot") return answers::charts::hotspot_point(payload).has_value();
  // Types not named above pass, among them "open", whose text is checked by open_text_ok.
  return true;
}

// The field is optional, but sending it to a question that hasn't switched confidence on makes the
// whole answer invalid instead of being ignored.
bool confidence_ok(const PlaylistItem& item, const json& payload) {
  const json* level = common::json::lookup::member(payload, "confidence");
  if (!level) return true;
  if (!common::json::lookup::is_true(item.options, "confidence") || !level->is_string()) return false;
  const auto& l = level->get_ref<const std::string&>();
  return l == "sure" || l == "guess" || l == "unsure";
}

bool open_text_ok(const PlaylistItem& item, const json& payload) {
  if (item.qtype != "open") return true;
  // A missing limit and a limit of 0 are folded together, and both lead to the default of 500 code
  // points.
  const auto configured = common::json::lookup::unsigned_at(item.options, "max_len").value_or(0);
  const auto max_len = configured > 0 ? configured : kDefaultOpenLen;
  const auto* t = common::json::lookup::text_at(payload, "text");
  // No text is required, which lets a sketch or a file stand as the answer on its own.
  if (!t) return true;
  if (text::code_points(*t) > max_len) return false;
  // Blank text is let through even where only numbers are wanted, so a learner can submit an
  // emptied field.
  if (common::json::lookup::is_true(item.options, "number_only") && !text::is_blank(*t))
    return question::options::ist_zahl(*t);
  return true;
}

// As with confidence, a sketch the question doesn't allow refuses the answer. Only "open"
// questions can allow one.
bool sketch_ok(const PlaylistItem& item, const json& payload) {
  const json* sketch = common::json::lookup::member(payload, "sketch");
  if (!sketch) return true;
  return item.qtype == "open" && common::json::lookup::is_true(item.options, "sketch") &&
         question::sketch::gueltig(*sketch);
}

// Only the four listed sizes count. Any other number isn't rounded or clamped: 15 gives the
// default of 20 MiB, while 5 gives 5242880 bytes.
std::uint64_t upload_limit_bytes(const json& options) {
  const auto mb = common::json::lookup::unsigned_at(options, "upload_max_mb");
  if (mb && (*mb == 5 || *mb == 10 || *mb == 20 || *mb == 50)) return *mb * 1048576;
  return kDefaultUploadBytes;
}

// The result views the string inside the entry and must not outlive it. The cut is at the first
// dot, so "a.tar.gz" yields "tar.gz". Without a ref or a dot the view is empty.
std::string_view extension_of(const json& entry) {
  const auto* ref = common::json::lookup::text_at(entry, "ref");
  if (!ref) return {};
  const auto dot = ref->find('.');
  return dot == std::string::npos ? std::string_view{} : std::string_view(*ref).substr(dot + 1);
}

bool file_ok(const json& options, const json& entry) {
  if (!upload::gueltig(entry)) return false;
  const auto allowed = upload::erlaubte(options);
  if (std::ranges::find(allowed, extension_of(entry)) == allowed.end()) return false;
  const auto size = common::json::lookup::unsigned_at(entry, "size");
  // A file without a readable size is refused; one exactly at the limit is accepted.
  if (!size || *size > upload_limit_bytes(options)) return false;
  return upload::bekannt(entry);
}

// "file" holds the first upload and "more_files" the further ones. The list can't come without a
// first file, nor be empty: a client with one file has to leave it out.
bool uploads_ok(const PlaylistItem& item, const json& payload) {
  const json* file = common::json::lookup::member(payload, "file");
  const json* more = common::json::lookup::member(payload, "more_files");
  if (!file && !more) return true;
  if (item.qtype != "open" || !common::json::lookup::is_true(item.options, "upload")) return false;
  if (file && !file_ok(item.options, *file)) return false;
  if (!more) return true;
  if (!more->is_array() || more->empty() || !file) return false;
  // The first file counts towards the maximum, hence >= here: with a maximum of 3, more_files may
  // hold 2 entries.
  if (more->size() >= static_cast<std::size_t>(upload::max_dateien(item.options))) return false;
  return std::ranges::all_of(*more, [&](const json& e) { return file_ok(item.options, e); });
}

bool payload_ok(const PlaylistItem& item, const json& payload) {
  if (!payload.is_object()) return false;
  // The replace handler swaps invalid UTF-8 for a replacement character. The default handler would
  // throw on it, and a bad payload has to end as a refusal.
  if (payload.dump(-1, ' ', false, json::error_handler_t::replace).size() > kMaxPayloadBytes) return false;
  // The checks run for every question type, which is how a confidence, sketch or file field gets
  // refused on a question that doesn't offer it.
  return type_ok(item, payload) && confidence_ok(item, payload) && open_text_ok(item, payload) &&
         sketch_ok(item, payload) && uploads_ok(item, payload);
}

// The groups of the old ideas, moved to the new ideas of the same text.
void carry_idea_groups(Participant& record, std::int64_t sq_id, const json& payload) {
  const auto stored = record.idea_groups.find(sq_id);
  if (stored == record.idea_groups.end()) return;
  std::vector<std::string> old_ideas;
  // Reads the ideas still on record, so this function must run before the new payload replaces
  // them.
  if (const auto old = record.answers.find(sq_id); old != record.answers.end())
    old_ideas = common::json::lookup::texts_of(common::json::lookup::array_at(old->second, "ideas"));
  const auto old_groups = answers::charts::idea_groups_of(stored->second, old_ideas.size());
  json new_groups = json::array();
  bool any = false;
  // ideas_ok has already made sure that each idea is a string, so new_groups lines up with the new
  // ideas by position.
  for (const auto& idea : common::json::lookup::texts_of(common::json::lookup::array_at(payload, "ideas"))) {
    // Matching is by exact text, and a repeated idea takes the group of its first occurrence. Old
    // ideas [x, y] with groups [A, B] and new ideas [y, z] give [B, ""].
    const auto at = std::ranges::find(old_ideas, idea);
    std::string group =
        at == old_ideas.end() ? std::string() : old_groups[static_cast<std::size_t>(at - old_ideas.begin())];
    any = any || !group.empty();
    new_groups.push_back(std::move(group));
  }
  // When no idea kept a group, the entry is removed instead of storing a list of empty names.
  if (any)
    stored->second = new_groups.dump();
  else
    record.idea_groups.erase(stored);
}

}  // namespace

// All checks come before the first change, so a refused submit leaves the earlier answer, its
// grade and its idea groups as they were.
std::expected<void, SessionError> SessionState::record_answer(const std::string& key, std::int64_t sq_id,
                                                              nlohmann::json payload) {
  using Code = SessionError::Code;
  const auto open = std::ranges::find_if(
      items, [&](const PlaylistItem& i) { return i.sq_id == sq_id && i.state == ItemState::Open; });
  if (open == items.end()) return std::unexpected(SessionError(Code::QuestionNotOpen));
  if (!payload_ok(*open, payload)) return std::unexpected(SessionError(Code::InvalidAnswer));
  const auto record = participants.find(key);
  if (record == participants.end()) return std::unexpected(SessionError(Code::UnknownQuestion));
  auto& r = record->second;
  // An exclusion or a grade belongs to the answer being replaced and must not stick to the new
  // one.
  r.excluded_answers.erase(sq_id);
  r.grades.erase(sq_id);
  if (open->qtype == "ideas") carry_idea_groups(r, sq_id, payload);
  // Inserts or replaces. The move empties payload, so nothing may read it after this line.
  r.answers[sq_id] = std::move(payload);
  return {};
}

}  // namespace zv::session::state
