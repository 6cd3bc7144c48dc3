// The cells of an answer row that depend on the question and the stored payload alone: the answer
// in words and as a number, confidence, files, sketch, answer group and the order the choices showed.
#include "transfer/raw_cells.hpp"

#include <algorithm>

#include "common/json/lookup.hpp"
#include "common/text.hpp"
#include "media/upload.hpp"
#include "question/mischen.hpp"
#include "question/sketch.hpp"
#include "answers/analysis.hpp"
#include "common/json/strict.hpp"
#include "transfer/raw_texts.hpp"

namespace zv::transfer::raw_data {

using nlohmann::json;
namespace lookup = common::json::lookup;

namespace {

// Turns an empty result into an empty cell, so that callers can join or look up first and leave
// that choice to this helper.
Cell text_cell_unless_empty(std::string s) { return s.empty() ? Cell::empty() : Cell::text(std::move(s)); }

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

// Matches exactly and by case. Both the shown choice order and the question sheet's "mischen" cell
// hang on it, so a type added here gets both.
bool is_choice_type(std::string_view qtype) {
  return qtype == "mc_single" || qtype == "mc_multi" || qtype == "poll" || qtype == "poll_multi";
}

// The variant's "name" when it is a non-blank string.
Cell translated_name(const json& i18n, std::string_view lang) {
  const auto* variant = lookup::member(i18n, lang);
  const auto* name = variant ? lookup::text_at(*variant, "name") : nullptr;
  if (!name || common::text::is_blank(*name)) return Cell::empty();
  return Cell::text(*name);
}

Cell konfidenz(const json& payload) {
  const auto* c = lookup::text_at(payload, "confidence");
  // A missing confidence and an unknown word both end as an empty cell; a new level needs its own
  // line here to show up.
  if (!c) return Cell::empty();
  if (*c == "unsure") return Cell::text("unsicher");
  if (*c == "guess") return Cell::text("geraten");
  if (*c == "sure") return Cell::text("sicher");
  return Cell::empty();
}

// Entries without an upload name are skipped, so two named files around an unnamed one still give
// "a.png | b.png".
Cell dateien(const json& payload) {
  std::vector<std::string> names;
  for (const auto* entry : media::upload::alle(payload))
    if (auto name = raw_texts::upload_name(*entry)) names.push_back(std::move(*name));
  return text_cell_unless_empty(join(names, " | "));
}

Cell antwortgruppe(std::string_view qtype, const std::optional<std::string>& cluster) {
  if (!cluster || cluster->empty()) return Cell::empty();
  // For "ideas" the stored cluster may be a JSON list: ["Cost","Time"] becomes "Cost | Time". Text
  // that is no list of strings falls through and is shown as stored.
  if (qtype == "ideas") {
    const auto value = common::json::parse_or_null(*cluster);
    if (value.is_array() && std::ranges::all_of(value, [](const json& e) { return e.is_string(); }))
      return Cell::text(join(lookup::texts_of(&value), " | "));
  }
  return Cell::text(*cluster);
}

Cell skizze(const json& payload) {
  const auto* sketch = question::sketch::von(payload);
  if (!sketch) return Cell::empty();
  return Cell::text_or_empty(question::sketch::svg(*sketch));
}

Cell antwort_zahl(std::string_view qtype, const json& payload) {
  // Other types may carry a "value" too; the type test keeps it out of the number column.
  if (qtype != "scale" && qtype != "estimate" && qtype != "numeric") return Cell::empty();
  return Cell::real_or_empty(lookup::number_at(payload, "value"));
}

// The ids of the choices in the order the participants of the session saw them; empty unshuffled.
Cell reihenfolge(const Frage& frage, std::optional<std::int64_t> sq_shuffle, std::uint64_t saat) {
  if (!is_choice_type(frage.qtype)) return Cell::empty();
  // A value on the session question beats the question's own option: 0 means unshuffled even where
  // the options say "shuffle", and no value leaves the decision to the options.
  const bool shuffled = sq_shuffle ? *sq_shuffle != 0 : lookup::is_true(frage.options, "shuffle");
  if (!shuffled) return Cell::empty();
  // The shuffle works in place, so it gets a copy. The flag is set on it to agree with the
  // decision above, which may have come from the session question.
  json copy = frage.options;
  if (copy.is_object()) copy["shuffle"] = true;
  // Session seed and question id together repeat the order that was shown; a change to either
  // argument gives ids that no longer match it.
  question::mischen::anwenden(copy, frage.qtype, saat, static_cast<std::uint64_t>(frage.id));
  const auto* choices = lookup::array_at(copy, "choices");
  if (!choices) return Cell::empty();
  std::vector<std::string> ids;
  for (const auto& c : *choices)
    if (const auto* id = lookup::text_at(c, "id")) ids.push_back(*id);
  return Cell::text(join(ids, ","));
}

// The payload without its sender members, and whether any went.
bool drop_sender_members(json& payload) {
  if (!payload.is_object()) return false;
  bool dropped = false;
  // Looks at top-level members alone. Since erase already returns the next position, the iterator
  // advances by hand just in the other branch.
  for (auto it = payload.begin(); it != payload.end();) {
    if (names_sender(it.key())) {
      it = payload.erase(it);
      dropped = true;
    } else {
      ++it;
    }
  }
  return dropped;
}

// The answer in one language, for the types whose text depends on the language.
Cell antwort_in(std::string_view qtype, const json& options, const json& payload) {
  static constexpr std::array<std::string_view, 9> by_label = {
      "poll", "grid", "order", "ranking", "budget", "mc_single", "mc_multi", "poll_multi", "matching"};
  if (qtype == "info") {
    std::string_view key;
    // A boolean "yes" is looked at before "ack": {"yes": false, "ack": true} gives the text under
    // "ack_no".
    const auto* yes = lookup::member(payload, "yes");
    if (yes && yes->is_boolean())
      key = yes->get<bool>() ? "ack_yes" : "ack_no";
    else if (lookup::is_true(payload, "ack"))
      key = "ack_yes";
    if (key.empty()) return Cell::empty();
    return text_cell_unless_empty(raw_texts::feld(options, key));
  }
  const bool labelled = std::ranges::find(by_label, qtype) != by_label.end();
  const bool scale_values = qtype == "scale" && lookup::member(payload, "values");
  const bool with_unit = (qtype == "numeric" || qtype == "estimate") && !raw_texts::feld(options, "unit").empty();
  // Numbers need a second wording just for their unit, and scales just when they hold several
  // values; whatever fails all three tests gets an empty cell.
  if (!labelled && !scale_values && !with_unit) return Cell::empty();
  return text_cell_unless_empty(answers::analysis::answer_text(qtype, options, payload));
}

}  // namespace zv::transfer::raw_data
