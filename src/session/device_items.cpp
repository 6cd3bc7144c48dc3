// The read-only views of the session state that decide what of an item a device or a teacher
// screen may see, and when: stripped options, masked translations, open questions and blocks,
// group-task visibility, the standing question, reveals and the follow-up list.
#include "session/device_items.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "question/cloze.hpp"
#include "session/question_view.hpp"
#include "session/seeded.hpp"
#include "playlists/playlists.hpp"

namespace zv::session {
namespace device_items {

using nlohmann::json;

// Maps choice id to explanation. Malformed entries are skipped one by one, so one bad choice does
// not lose the others; if an id occurs twice, the later explanation wins. The result is an object
// even when there is nothing to report, so callers test `empty()` rather than null.
json explanation_map(const json& options) {
  json map = json::object();
  if (!options.is_object()) return map;
  const auto choices = options.find("choices");
  if (choices == options.end() || !choices->is_array()) return map;
  for (const auto& choice : *choices) {
    if (!choice.is_object()) continue;
    const auto id = choice.find("id");
    const auto explain = choice.find("explain");
    if (id == choice.end() || !id->is_string() || explain == choice.end() || !explain->is_string()) continue;
    if (common::text::is_blank(explain->get_ref<const std::string&>())) continue;
    map[id->get<std::string>()] = *explain;
  }
  return map;
}

namespace {

// Whether the ids of the items (of those that have one) read exactly as the correct order.
bool reads_as(const json& items, const json& correct_order) {
  // Without this, an item list with no ids would match an empty correct order, and `teacher_order`
  // would reshuffle for nothing.
  if (correct_order.empty()) return false;
  std::size_t at = 0;
  for (const auto& entry : items) {
    if (!entry.is_object()) continue;
    const auto id = entry.find("id");
    // Entries without an id do not advance `at`: b, (no id), a still reads as the order b, a.
    if (id == entry.end()) continue;
    if (at >= correct_order.size() || *id != correct_order[at]) return false;
    ++at;
  }
  // A mere prefix is no match: a, b against a, b, c ends with `at` at 2, not 3.
  return at == correct_order.size();
}

// Gives a new order on each call, so two calls for the same item can differ. The generator is per
// thread and seeded once, which needs no lock. `items` must be an array, since `get_ref` throws
// otherwise; `public_options` checks that first.
void shuffle_for_device(json& items) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  auto& values = items.get_ref<json::array_t&>();
  std::shuffle(values.begin(), values.end(), random);
}

bool shuffled_on_devices(std::string_view qtype) {
  return qtype == "order" || qtype == "ranking" || qtype == "matching";
}

// Edits in place and accepts the item's own options as well as the `options_json` of a
// translation, as both keep explanations under `choices`.
void drop_choice_explanations(json& options) {
  if (!options.is_object()) return;
  if (auto c = options.find("choices"); c != options.end() && c->is_array())
    for (auto& e : *c)
      if (e.is_object()) e.erase("explain");
}

}  // namespace

// Shuffles in place and repeatably: the same items, correct order and seed give the same result.
// If the outcome happens to be the correct order, it is shuffled again with the next seed, for
// example 7, then 8, then 9, each time starting from the order the previous round left.
void teacher_order(json& items, const json& correct_order, std::uint64_t seed) {
  if (!items.is_array()) return;
  auto& values = items.get_ref<json::array_t&>();
  const json expected = correct_order.is_array() ? correct_order : json::array();
  for (int reshuffles = 0;; ++reshuffles, ++seed) {
    seeded::Generator generator(seed);
    generator.shuffle(std::span<json>(values));
    // A list of one item can have no other order, so it leaves at once. The cap ends the loop for
    // lists that keep reading as correct, such as items with equal ids; the last shuffle then
    // stands, whatever it shows.
    if (values.size() < 2 || !reads_as(items, expected) || reshuffles == max_reshuffles) return;
  }
}

state::ComplexInfo complex_info(const playlists::ItemComplex& block) {
  state::ComplexInfo info;
  info.title = block.title;
  info.preamble = block.preamble_md;
  const bool has_overlay = block.i18n.is_object() && !block.i18n.empty();
  // An empty overlay and one that is not an object both become null, so readers have a single form
  // of "no translation".
  info.i18n = has_overlay ? block.i18n : json(nullptr);
  return info;
}

}  // namespace device_items

namespace state {

using nlohmann::json;
namespace text = common::text;

// --- the item ------------------------------------------------------------------------------------

json PlaylistItem::public_options(Form form) const {
  json out = question_view::device_options(qtype, options);
  if (!out.is_object()) return out;
  const auto items_at = out.find("items");
  if (items_at == out.end() || !items_at->is_array()) return out;
  // Devices get a random order for three question types. The teacher form reorders only "order"
  // items and leaves ranking and matching as `device_options` returned them.
  if (form == Form::Device) {
    if (device_items::shuffled_on_devices(qtype)) device_items::shuffle_for_device(*items_at);
  } else if (qtype == "order") {
    // The correct order comes from the stored options, not from the reduced copy in `out`. If it
    // is missing, the empty array matches nothing and the first shuffle stands.
    const auto correct = options.find("correct_order");
    // With the item id as seed, the teacher's order stays put when the view is rebuilt.
    device_items::teacher_order(*items_at, correct == options.end() ? json::array() : *correct,
                                static_cast<std::uint64_t>(sq_id));
  }
  return out;
}

// Without solutions, each language entry also loses its solution text and its choice explanations,
// the translated counterparts of what must not reach a device before the reveal.
json PlaylistItem::i18n_masked(bool with_solutions) const {
  json out = question_view::i18n_masked(qtype, i18n);
  if (with_solutions || !out.is_object()) return out;
  for (auto& [lang, entry] : out.items()) {
    if (!entry.is_object()) continue;
    entry.erase("solution_md");
    if (auto o = entry.find("options_json"); o != entry.end()) device_items::drop_choice_explanations(*o);
  }
  return out;
}

// The item's own solution text or one non-blank choice explanation is enough. Translations are
// consulted last and count through their choice explanations.
bool PlaylistItem::has_solution() const {
  if (!solution_md.empty() || !device_items::explanation_map(options).empty()) return true;
  if (!i18n.is_object()) return false;
  return std::ranges::any_of(i18n.items(), [](const auto& entry) {
    const json& v = entry.value();
    const auto o = v.is_object() ? v.find("options_json") : v.end();
    return v.is_object() && o != v.end() && !device_items::explanation_map(*o).empty();
  });
}

protocol::QuestionOpen PlaylistItem::to_open(std::uint64_t now_ms, Form form, std::string_view lang) const {
  protocol::QuestionOpen q;
  q.sq_id = sq_id;
  q.qtype = qtype;
  q.title = title;
  q.body_md = qtype == "cloze" ? question::cloze::mask_body(body_md) : body_md;
  q.options = public_options(form);
  q.round = static_cast<std::int64_t>(round);
  // A negative deadline becomes 0; cast directly, -5 would wrap to a time in the far future.
  // Without a deadline the field stays unset.
  if (deadline_ms) q.deadline_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(*deadline_ms, 0));
  q.deadline_lock = deadline_lock;
  q.server_now_ms = now_ms;
  // Anything but Open counts as closed here, revealed items included, which is why the standing
  // question and the follow-up list can use this same builder.
  q.closed = state != ItemState::Open;
  q.lang = std::string(lang);
  q.i18n = i18n_masked(false);
  return q;
}

// --- the session ---------------------------------------------------------------------------------

namespace {

bool contains(const std::vector<std::string>& slots, std::string_view slot) {
  return std::ranges::find(slots, slot) != slots.end();
}

bool is_shown(const PlaylistItem& item) { return item.state == ItemState::Closed || item.state == ItemState::Revealed; }

}  // namespace

// Visible is the default: a question is restricted only when it has a task entry and at least one
// existing group holds one of its slots.
bool SessionState::question_visible_for(std::string_view client_id, std::int64_t sq_id) const {
  if (!group_phase || group_phase->task_of.empty()) return true;
  const auto task = group_phase->task_of.find(sq_id);
  if (task == group_phase->task_of.end()) return true;
  const bool some_group_has_it =
      std::ranges::any_of(group_phase->groups, [&](const Group& g) { return contains(task->second, g.slot); });
  // A task for slot C while only groups A and B exist would otherwise be hidden from everybody, so
  // it is shown to all.
  if (!some_group_has_it) return true;
  const Group* group = group_of(client_id);
  // Once a task is restricted, a client without a group does not see it.
  return group != nullptr && contains(task->second, group->slot);
}

// Answers only when exactly one item is open and it stands outside a block. Open items of a block
// are the business of `active_unit_open_with`.
std::optional<protocol::QuestionOpen> SessionState::active_open_with(std::uint64_t now_ms, Form form) const {
  const PlaylistItem* open = nullptr;
  for (const auto& item : items) {
    if (item.state != ItemState::Open) continue;
    if (open != nullptr) return std::nullopt;
    open = &item;
  }
  if (open == nullptr || open->complex_id) return std::nullopt;
  return open->to_open(now_ms, form, question_lang);
}

namespace {

// The block B with the given open items of it, in plan order.
protocol::UnitOpen unit_of(const SessionState& s, std::int64_t block, const std::vector<const PlaylistItem*>& open,
                           std::uint64_t now_ms, Form form) {
  protocol::UnitOpen unit;
  unit.complex_id = block;
  if (const auto c = s.complexes.find(block); c != s.complexes.end()) {
    unit.title = c->second.title;
    unit.preamble_md = c->second.preamble;
    unit.i18n = c->second.i18n;
  }
  for (const PlaylistItem* item : open) unit.questions.push_back(item->to_open(now_ms, form, s.question_lang));
  if (!unit.questions.empty()) {
    // The unit takes its deadline and lock from its first open question in plan order.
    unit.deadline_ms = unit.questions.front().deadline_ms;
    unit.deadline_lock = unit.questions.front().deadline_lock;
  }
  unit.server_now_ms = now_ms;
  unit.closed = false;
  return unit;
}

// The pointers refer into `s.items` and hold only until that container changes.
std::vector<const PlaylistItem*> open_items_of(const SessionState& s, std::int64_t block) {
  std::vector<const PlaylistItem*> open;
  for (const auto& item : s.items)
    if (item.state == ItemState::Open && item.complex_id == block) open.push_back(&item);
  return open;
}

}  // namespace

std::optional<protocol::UnitOpen> SessionState::active_unit_open_with(std::uint64_t now_ms, Form form) const {
  // With stations, what is open depends on the client's group, so there is no single unit for
  // everyone; `active_unit_open_for` picks one per client.
  if (!station_ids.empty()) return std::nullopt;
  std::vector<const PlaylistItem*> open;
  for (const auto& item : items)
    if (item.state == ItemState::Open) open.push_back(&item);
  if (open.empty() || !open.front()->complex_id) return std::nullopt;
  const std::int64_t block = *open.front()->complex_id;
  // One open item from another block, or from none, means there is no common unit: an empty
  // `complex_id` never equals `block`.
  if (!std::ranges::all_of(open, [&](const PlaylistItem* i) { return i->complex_id == block; })) return std::nullopt;
  return unit_of(*this, block, open, now_ms, form);
}

// Without stations the common unit is filtered question by question for the client. With stations
// the client's group selects one station, whose open questions are then sent together.
std::optional<protocol::UnitOpen> SessionState::active_unit_open_for(std::string_view client_id,
                                                                     std::uint64_t now_ms) const {
  if (station_ids.empty()) {
    auto unit = active_unit_open_with(now_ms, Form::Device);
    if (!unit) return std::nullopt;
    std::erase_if(unit->questions,
                  [&](const protocol::QuestionOpen& q) { return !question_visible_for(client_id, q.sq_id); });
    if (unit->questions.empty()) return std::nullopt;
    return unit;
  }
  if (!group_phase || group_phase->groups.empty() || items.empty() || group_phase->task_of.empty()) return std::nullopt;
  const Group* group = group_of(client_id);
  if (group == nullptr) return std::nullopt;
  // The order of `station_ids` decides: the first station with an open item assigned to the
  // client's slot wins. Unlike in `question_visible_for`, an item without a task entry does not
  // qualify here.
  for (const std::int64_t station : station_ids) {
    for (const auto& item : items) {
      if (item.complex_id != station || item.state != ItemState::Open) continue;
      const auto task = group_phase->task_of.find(item.sq_id);
      if (task != group_phase->task_of.end() && contains(task->second, group->slot))
        return unit_of(*this, station, open_items_of(*this, station), now_ms, Form::Device);
    }
  }
  return std::nullopt;
}

// Yields a question only while nothing is open and the display has not been dismissed.
std::optional<protocol::QuestionOpen> SessionState::closed_standing_teacher(std::uint64_t now_ms) const {
  if (dismissed || std::ranges::any_of(items, [](const PlaylistItem& i) { return i.state == ItemState::Open; }))
    return std::nullopt;
  const PlaylistItem* candidate = standing ? item(*standing) : nullptr;
  if (candidate != nullptr && !is_shown(*candidate)) candidate = nullptr;
  // When the standing id is unset, unknown or names an item not yet closed, the last closed or
  // revealed item in plan order takes its place.
  if (candidate == nullptr) {
    const auto last = std::ranges::find_if(items.rbegin(), items.rend(), is_shown);
    if (last == items.rend()) return std::nullopt;
    candidate = &*last;
  }
  // The check follows the choice on purpose: if item 1 is closed and the later item 2 revealed,
  // the fallback picks 2 and the answer is nothing, not item 1.
  if (candidate->state != ItemState::Closed || candidate->complex_id) return std::nullopt;
  return candidate->to_open(now_ms, Form::Teacher, question_lang);
}

// Null stands both for an unknown item and for one without explanations.
json SessionState::explain_of(std::int64_t sq_id) const {
  const PlaylistItem* it = item(sq_id);
  if (it == nullptr) return nullptr;
  json map = device_items::explanation_map(it->options);
  return map.empty() ? json(nullptr) : map;
}

// Collects solution text and explanations per language. Languages with neither are left out, and
// if none remains the result is null, not an empty object.
json SessionState::solution_i18n(std::int64_t sq_id) const {
  const PlaylistItem* it = item(sq_id);
  if (it == nullptr || !it->i18n.is_object()) return nullptr;
  json out = json::object();
  for (const auto& [lang, entry] : it->i18n.items()) {
    if (!entry.is_object()) continue;
    json texts = json::object();
    if (const auto s = entry.find("solution_md");
        s != entry.end() && s->is_string() && !text::is_blank(s->get_ref<const std::string&>()))
      texts["solution_md"] = *s;
    if (const auto o = entry.find("options_json"); o != entry.end())
      if (json map = device_items::explanation_map(*o); !map.empty()) texts["explain"] = std::move(map);
    if (!texts.empty()) out[lang] = std::move(texts);
  }
  return out.empty() ? json(nullptr) : out;
}

protocol::Reveal SessionState::reveal_sync(const PlaylistItem& it) const {
  protocol::Reveal reveal;
  reveal.sq_id = it.sq_id;
  reveal.chart = chart_public(it.sq_id);
  // The chart always goes along, but the solution fields are filled only once the solution of this
  // item has been sent; otherwise a resync would disclose it early.
  if (solution_sent.contains(it.sq_id)) {
    reveal.solution_md = it.solution_md;
    reveal.i18n = solution_i18n(it.sq_id);
    reveal.explain = explain_of(it.sq_id);
  }
  return reveal;
}

bool SessionState::reveal_on_devices(std::int64_t sq_id) const {
  if (std::ranges::any_of(items, [](const PlaylistItem& i) { return i.state == ItemState::Open; })) return false;
  // A different standing question that is closed but not revealed takes precedence over any
  // reveal.
  if (standing && *standing != sq_id)
    if (const PlaylistItem* s = item(*standing); s != nullptr && s->state == ItemState::Closed) return false;
  if (dismissed) return false;
  const PlaylistItem* revealed = last_revealed ? item(*last_revealed) : nullptr;
  // If the remembered reveal is missing or no longer in the revealed state, the last revealed item
  // in plan order is used.
  if (revealed == nullptr || revealed->state != ItemState::Revealed) {
    const auto last = std::ranges::find_if(items.rbegin(), items.rend(),
                                           [](const auto& i) { return i.state == ItemState::Revealed; });
    if (last == items.rend()) return false;
    revealed = &*last;
  }
  if (sq_id == revealed->sq_id) return true;
  // Revealed questions of one block show together: with 4 and 5 both revealed in block 9 and 5 the
  // latest, asking for 4 also gives true. Outside a block only the latest itself qualifies.
  if (!revealed->complex_id) return false;
  const PlaylistItem* asked = item(sq_id);
  return asked != nullptr && asked->state == ItemState::Revealed && asked->complex_id == revealed->complex_id;
}

// Lists the revealed items in plan order, without "info" items. Solutions are included regardless
// of `solution_sent`, unlike in `reveal_sync`, and the teacher form keeps the order of the options
// the same from call to call.
std::vector<protocol::FollowupItem> SessionState::followup_items(std::uint64_t now_ms) const {
  std::vector<protocol::FollowupItem> list;
  for (const auto& it : items) {
    if (it.state != ItemState::Revealed || it.qtype == "info") continue;
    protocol::FollowupItem entry;
    entry.q = it.to_open(now_ms, Form::Teacher, question_lang);
    entry.r.sq_id = it.sq_id;
    entry.r.solution_md = it.solution_md;
    entry.r.chart = chart_public(it.sq_id);
    entry.r.i18n = solution_i18n(it.sq_id);
    entry.r.explain = explain_of(it.sq_id);
    list.push_back(std::move(entry));
  }
  return list;
}

}  // namespace state
}  // namespace zv::session
