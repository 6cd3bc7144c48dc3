/*
 * Turns a question's stored JSON into single table cells and resolves topic ids to readable paths.
 * options_text and solution_text choose a helper by the type string; the helpers read members
 * through common::json::lookup, collect the pieces in a vector and join them, in the options with
 * " | " between elements and " || " between groups. A type without a branch gives an empty cell.
 * Themen holds the only state: add has to fill it before kette walks the parents, and pfad and
 * pfad_lang both build on that walk. Fixed words and the decimal separator follow the interface
 * language.
 */
#include "transfer/raw_texts.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "common/i18n.hpp"
#include "common/text.hpp"
#include "question/cloze.hpp"
#include "question/formel.hpp"
#include "answers/charts.hpp"
#include "answers/ideas_chart.hpp"
#include "common/json/lookup.hpp"

namespace zv::transfer::raw_texts {
namespace {

using nlohmann::json;
namespace lookup = common::json::lookup;
using common::text::is_blank;
using common::text::trim;

// An empty list gives an empty string, while an empty part keeps its separators: "a", "" and "b"
// with "/" become "a//b".
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

std::string integer_text(std::int64_t n) { return std::to_string(n); }

// "id: text" per element with a string id; a picture without text shows its alt text or reference.
std::vector<std::string> labels(const json& options, std::string_view key) {
  std::vector<std::string> out;
  const auto* list = lookup::array_at(options, key);
  if (!list) return out;
  for (const auto& element : *list) {
    const auto* id = lookup::text_at(element, "id");
    if (!id) continue;
    const auto* text_md = lookup::text_at(element, "text_md");
    std::string shown = text_md ? *text_md : std::string();
    const auto* image = lookup::text_at(element, "image");
    if (image && is_blank(shown)) {
      const auto* alt = lookup::text_at(element, "alt");
      shown = alt && !is_blank(*alt) ? std::string(trim(*alt)) : *image;
    }
    // An element with neither text nor image still yields its label, such as "c: ", so its id
    // stays visible beside a solution that names it.
    out.push_back(*id + ": " + shown);
  }
  return out;
}

// A string member trimmed; any other value counts as empty.
std::string trimmed_text(const json& options, std::string_view key) {
  const auto* s = lookup::text_at(options, key);
  return s ? std::string(trim(*s)) : std::string();
}

std::string scale_text(const json& options) {
  const auto [min, max] = answers::charts::scale_range(options);
  std::string range = integer_text(min) + "–" + integer_text(max);
  const auto label_min = trimmed_text(options, "label_min");
  const auto label_max = trimmed_text(options, "label_max");
  // One label is enough for the parentheses, and the missing side stays empty: the range 1 to 5
  // with only label_max "sehr" gives "1–5 ( … sehr)".
  if (!label_min.empty() || !label_max.empty()) range += " (" + label_min + " … " + label_max + ")";
  const auto statements = labels(options, "statements");
  if (statements.empty()) return range;
  return range + " || " + join(statements, " | ");
}

std::string grid_text(const json& options) {
  std::vector<std::string> parts;
  // Items are added only when there are some, so the cell never begins with " || "; both axes
  // follow even when their end labels are empty.
  if (const auto items = labels(options, "items"); !items.empty()) parts.push_back(join(items, " | "));
  parts.push_back("x: " + trimmed_text(options, "x_min") + " … " + trimmed_text(options, "x_max"));
  parts.push_back("y: " + trimmed_text(options, "y_min") + " … " + trimmed_text(options, "y_max"));
  return join(parts, " || ");
}

// Adding 0.0 turns a negative zero into a plain one: -0.3 rounds to -0.0, which would print as
// "-0". In the default rounding mode a half goes to the even neighbour, so 12.5 gives "12".
std::string whole_text(double value) { return number_text(std::nearbyint(value) + 0.0); }

std::string hotspot_solution(const json& options) {
  std::vector<std::string> parts;
  // Position and size are fractions scaled to whole percent: x 0.1, y 0.2, w 0.3 and h 0.25 give
  // "10/20 30×25 %".
  for (const auto& r : answers::charts::hotspot_regions(options))
    parts.push_back(whole_text(r.x * 100) + "/" + whole_text(r.y * 100) + " " + whole_text(r.w * 100) + "×" +
                    whole_text(r.h * 100) + " %");
  return join(parts, " | ");
}

std::string matching_solution(const json& options) {
  std::vector<std::string> parts;
  const auto* items = lookup::array_at(options, "items");
  if (!items) return {};
  for (const auto& item : *items) {
    const auto* id = lookup::text_at(item, "id");
    const auto* category = lookup::text_at(item, "category");
    // An item lacking either string is left out, so this list can be shorter than the items in the
    // options cell.
    if (id && category) parts.push_back(*id + " → " + *category);
  }
  return join(parts, " | ");
}

std::string cloze_solution(std::string_view body) {
  std::vector<std::string> parts;
  // Alternatives of one gap are joined with "/", the gaps with " | ": a gap accepting "rot" or
  // "red" and one accepting "4" give "rot/red | 4".
  for (const auto& gap : question::cloze::parse_gaps(body)) parts.push_back(join(gap.solutions, "/"));
  return join(parts, " | ");
}

// A number a teacher reads beside the texts of the interface language: "9,81" in German.
std::string shown_number(double value) {
  std::string out = number_text(value);
  const std::string_view separator = common::i18n::decimal_separator();
  // Replacing a single point is enough, since fixed notation writes at most one and no grouping
  // marks.
  if (const auto point = out.find('.'); point != std::string::npos) out.replace(point, 1, separator);
  return out;
}

std::string numeric_solution(const json& options) {
  const auto answer = lookup::number_at(options, "answer");
  if (!answer) return {};
  std::string out = shown_number(*answer);
  // A tolerance of zero or below adds nothing. With answer 9.81 and tolerance 0.05 a German
  // interface shows "9,81 ± 0,05"; without an answer the tolerance is not shown either.
  if (const auto tolerance = lookup::number_at(options, "tolerance"); tolerance && *tolerance > 0)
    out += " ± " + shown_number(*tolerance);
  return out;
}

}  // namespace

std::string number_text(double value) {
  // Room for any double without an exponent: the largest has 309 digits before the point, and the
  // smallest, 5e-324, takes 326 characters. A smaller buffer would make to_chars fail and the
  // number come out empty.
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc{}) return {};
  return std::string(buffer, end);
}

std::string options_text(std::string_view qtype, const json& options) {
  if (qtype == "mc_single" || qtype == "mc_multi" || qtype == "poll" || qtype == "poll_multi")
    return join(labels(options, "choices"), " | ");
  if (qtype == "order" || qtype == "ranking") return join(labels(options, "items"), " | ");
  // The " || " stays even when one list is empty, so what follows it is always the categories.
  if (qtype == "matching")
    return join(labels(options, "items"), " | ") + " || " + join(labels(options, "categories"), " | ");
  if (qtype == "budget")
    return join(labels(options, "items"), " | ") + " || " + std::string(tr("Punkte", "Points")) + ": " +
           std::to_string(answers::charts::budget_total(options));
  if (qtype == "numeric" || qtype == "estimate") {
    const auto* unit = lookup::text_at(options, "unit");
    if (!unit || unit->empty()) return {};
    return std::string(tr("Einheit", "Unit")) + ": " + *unit;
  }
  if (qtype == "formula") {
    // The names are copied into a vector because join accepts nothing else.
    const auto names = question::formel::variablen_der_frage(options);
    return std::string(tr("Variablen", "Variables")) + ": " +
           join(std::vector<std::string>(names.begin(), names.end()), ", ");
  }
  if (qtype == "ideas")
    return std::string(tr("Ideen je Person", "Ideas per person")) + ": " +
           std::to_string(answers::charts::ideas_limits(options).max_ideas);
  if (qtype == "scale") return scale_text(options);
  if (qtype == "grid") return grid_text(options);
  return {};
}

std::string solution_text(std::string_view qtype, const json& options, std::string_view body) {
  if (qtype == "open") {
    const auto* accept = lookup::array_at(options, "accept");
    return accept ? join(lookup::texts_of(accept), " | ") : std::string();
  }
  // Solutions name ids, not texts; they are read against the "id: text" labels of options_text.
  // Correct ids a and c give "a, c".
  if (qtype == "mc_single" || qtype == "mc_multi")
    return join(lookup::texts_of(lookup::array_at(options, "correct")), ", ");
  if (qtype == "order") return join(lookup::texts_of(lookup::array_at(options, "correct_order")), ", ");
  if (qtype == "numeric") return numeric_solution(options);
  if (qtype == "estimate") {
    const auto reference = lookup::number_at(options, "reference");
    return reference ? shown_number(*reference) : std::string();
  }
  if (qtype == "formula") return join(question::formel::loesungen(options), " | ");
  if (qtype == "matching") return matching_solution(options);
  if (qtype == "hotspot") return hotspot_solution(options);
  if (qtype == "cloze") return cloze_solution(body);
  return {};
}

void Themen::add(std::int64_t id, std::optional<std::int64_t> parent, std::string name, json i18n) {
  // A second add with the same id replaces the entry. The pointer set here is never null, even for
  // a JSON null, and pfad_lang relies on that when it dereferences it.
  eintraege_[id] = Eintrag{parent, std::move(name), std::make_shared<const json>(std::move(i18n))};
}

// Collects from the topic upwards and reverses at the end: with 3 under 2 under 1, kette(3)
// gathers 3, 2, 1 and returns 1, 2, 3. An unknown parent simply ends the chain. The result points
// into the stored entries, so it must not outlive this object or a new add of one of its ids.
Themen::Kette Themen::kette(std::int64_t id) const {
  Kette chain;
  std::optional<std::int64_t> next = id;
  while (next) {
    const auto it = eintraege_.find(*next);
    if (it == eintraege_.end()) break;
    chain.emplace_back(&it->second.name, it->second.i18n.get());
    // Without this limit a parent cycle such as 1 → 2 → 1 would never end.
    if (chain.size() == max_kette) break;
    next = it->second.parent;
  }
  std::ranges::reverse(chain);
  return chain;
}

std::optional<std::string> Themen::pfad(std::int64_t id) const {
  const auto chain = kette(id);
  // The chain is empty only when the id itself is unknown; an unknown parent still leaves the
  // topic's own name.
  if (chain.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (i > 0) out += " › ";
    out += *chain[i].first;
  }
  return out;
}

// A topic without a usable name in the language keeps its base name, so a path can mix both. One
// translated name is enough for a result; an unknown topic has an empty chain and therefore gives
// none.
std::optional<std::string> Themen::pfad_lang(std::int64_t id, std::string_view lang) const {
  const auto chain = kette(id);
  bool translated = false;
  std::string out;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (i > 0) out += " › ";
    const auto* variant = lookup::member(*chain[i].second, lang);
    const auto* name = variant ? lookup::text_at(*variant, "name") : nullptr;
    if (name && !is_blank(*name)) {
      translated = true;
      out += *name;
    } else {
      out += *chain[i].first;
    }
  }
  if (!translated) return std::nullopt;
  return out;
}

// The list is meant to be passed through several calls and grows by first appearance: a call
// finding "fr" and then one finding "de" and "fr" leave "fr", "de". Key order holds only within
// one call.
void sprachen_sammeln(std::vector<std::string>& sprachen, const json& i18n, std::string_view base_name) {
  if (!i18n.is_object()) return;
  for (const auto& [key, value] : i18n.items()) {  // sorted keys: byte order
    if (key == "en" || std::ranges::find(sprachen, key) != sprachen.end()) continue;
    const auto* name = lookup::text_at(value, "name");
    // Skips the language for this item alone; another item with a real translation can still add
    // it.
    if (!name || is_blank(*name) || *name == base_name) continue;
    sprachen.push_back(key);
  }
}

std::string feld(const json& answer, std::string_view key) { return trimmed_text(answer, key); }

std::optional<std::string> upload_name(const json& entry) {
  // Checked before the name, so a deleted entry that still carries its name shows as deleted.
  if (lookup::is_true(entry, "deleted")) return std::string(tr("gelöscht", "deleted"));
  if (const auto* name = lookup::text_at(entry, "name")) return *name;
  return std::nullopt;
}

}  // namespace zv::transfer::raw_texts
