/*
 * Overlays a question's primary texts with a language variant and checks variants against the
 * primary options. A variant set is a JSON object from language code to an object holding title,
 * body_md, solution_md and options_json. The overlay functions are lenient: a text that is absent,
 * blank or of the wrong type leaves the primary one in place, and options are rewritten in the
 * caller's JSON. The validate functions are strict and throw at the first fault, with the language
 * and field in most messages. text_fields goes the other way and extracts from primary options the
 * texts that a variant can replace.
 */
#include "question/qlang.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <set>

#include "question/cloze.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/json/strict.hpp"
#include "common/text.hpp"

namespace zv::question::qlang {

namespace {

using Json = nlohmann::json;

// Lists whose entries are matched by "id". The position of a key here is also its index in
// PrimaryIds, so both must be read through this array.
constexpr std::array<std::string_view, 4> kListKeys{"choices", "items", "categories", "statements"};
// Options that are one plain string each. "quadrants" is missing because it is an array matched by
// position and has its own code in the check, the overlay and the extraction.
constexpr std::array<std::string_view, 10> kLabels{"unit",      "ack_yes", "ack_no", "url_label", "label_min",
                                                   "label_max", "x_min",   "x_max",  "y_min",     "y_max"};

bool lower_ascii_letters(std::string_view part, std::size_t min, std::size_t max) {
  return part.size() >= min && part.size() <= max &&
         std::all_of(part.begin(), part.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The type test has to come first: get_ref throws on a value that is not a string.
bool non_blank_string(const Json& v) {
  return v.is_string() && !common::text::is_blank(v.get_ref<const std::string&>());
}

// The member of an object, or null.
const Json& member(const Json& v, std::string_view key) {
  // Static, so that the reference handed out for a missing key stays valid after the return.
  // Callers can chain lookups on it, since a null value is not an object and yields null again.
  static const Json null;
  if (!v.is_object()) return null;
  const auto it = v.find(key);
  return it == v.end() ? null : *it;
}

// Looks the code up exactly as given, without normalising it. Returns nullptr when i18n is not an
// object or lacks the language; the pointer refers into i18n and must not outlive it.
const Json* variant_of(const Json& i18n, std::string_view lang) {
  if (!i18n.is_object()) return nullptr;
  const auto it = i18n.find(lang);
  return it == i18n.end() ? nullptr : &*it;
}

// The fallback rule for a single text: the variant wins if it has a non-blank string, otherwise
// the primary text is kept. A variant that is not an object falls back too, because member gives
// null for it.
std::string shown(const Json* variant, std::string_view field, std::string_view primary) {
  if (variant) {
    const Json& v = member(*variant, field);
    if (non_blank_string(v)) return v.get<std::string>();
  }
  return std::string(primary);
}

[[noreturn]] void fail(std::string message) { throw AppError::invalid(std::move(message)); }

std::string in_quotes(std::string_view s) { return fmt::format("„{}“", s); }

// Steps shared by both validations: readable JSON, an object, valid language codes with objects.
Json read_variants(std::string_view i18n_json) {
  auto value = zv::common::json::parse(i18n_json);
  if (!value)
    fail(fmt::format("{}: {}", tr("Sprachfassungen sind kein gültiges JSON", "Language variants are not valid JSON"),
                     value.error().description));
  if (!value->is_object())
    fail(std::string(tr("Sprachfassungen müssen ein Objekt sein", "Language variants must be an object")));
  // The explicit move is needed because the JSON sits inside the parse result; returning *value
  // alone would copy it.
  return std::move(*value);
}

void check_language(const std::string& lang, const Json& variant) {
  if (!is_lang_code(lang))
    fail(fmt::format("{}: {}", tr("Unbekannte Sprache in i18n", "Unknown language in i18n"), in_quotes(lang)));
  if (!variant.is_object()) fail(fmt::format("i18n.{}: {}", lang, tr("muss ein Objekt sein", "must be an object")));
}

std::string must_be_string() { return std::string(tr("muss eine Zeichenkette sein", "must be a string")); }
std::string unknown_field(std::string_view prefix, std::string_view field) {
  return fmt::format("{}: {} {}", prefix, tr("unbekanntes Feld", "unknown field"), in_quotes(field));
}

// A translated label: a string of at most `max` trimmed characters (no limit when 0).
void check_label(const std::string& lang, const std::string& key, const Json& value) {
  const std::string prefix = fmt::format("i18n.{}.options_json.{}", lang, key);
  if (!value.is_string()) fail(fmt::format("{}: {}", prefix, must_be_string()));
  // Stays 0 for "unit", which therefore has no length limit. The last branch catches whatever is
  // not named before it, so a key newly added to kLabels gets the limit of 80 unless it has its
  // own branch.
  std::size_t max = 0;
  std::string_view de, en;
  if (key == "ack_yes" || key == "ack_no") {
    max = 40;
    de = "Eine Knopf-Beschriftung darf höchstens 40 Zeichen lang sein";
    en = "A button label may be at most 40 characters long";
  } else if (key == "url_label") {
    max = 60;
    de = "Die Beschriftung des Links darf höchstens 60 Zeichen lang sein";
    en = "The link label may be at most 60 characters long";
  } else if (key == "label_min" || key == "label_max") {
    max = 40;
    de = "Eine Beschriftung der Skala darf höchstens 40 Zeichen lang sein";
    en = "A scale label may be at most 40 characters long";
  } else if (key != "unit") {
    max = 80;
    de = "Beschriftungen höchstens 80 Zeichen";
    en = "Labels at most 80 characters";
  }
  // Counts code points, not bytes: 40 times "ä" is 80 bytes in UTF-8 but still fits a limit of 40.
  if (max != 0 && common::text::code_points(common::text::trim(value.get_ref<const std::string&>())) > max)
    fail(fmt::format("{}: {}", prefix, tr(de, en)));
}

// Needs exactly four strings. Blank ones pass, and the overlay then keeps the primary label at
// that position. The length is taken without trimming.
void check_quadrants(const std::string& lang, const Json& value) {
  const bool ok = value.is_array() && value.size() == 4 && std::all_of(value.begin(), value.end(), [](const Json& q) {
                    return q.is_string() && common::text::code_points(q.get_ref<const std::string&>()) <= 80;
                  });
  if (!ok)
    fail(fmt::format("i18n.{}.options_json.quadrants: {}", lang,
                     tr("vier Beschriftungen mit höchstens 80 Zeichen", "four labels of at most 80 characters")));
}

using PrimaryIds = std::array<std::set<std::string>, kListKeys.size()>;

// Collects the ids of each list, indexed like kListKeys. A list that is absent or not an array
// leaves its set empty, so a variant that supplies entries for it fails the id check.
PrimaryIds primary_ids(const Json& options) {
  PrimaryIds ids;
  for (std::size_t k = 0; k < kListKeys.size(); ++k) {
    const Json& list = member(options, kListKeys[k]);
    if (!list.is_array()) continue;
    for (const auto& entry : list) {
      const Json& id = member(entry, "id");
      if (id.is_string()) ids[k].insert(id.get<std::string>());
    }
  }
  return ids;
}

void check_list(std::string_view qtype, const std::string& lang, const std::string& key, const Json& value,
                const std::set<std::string>& ids) {
  const std::string prefix = fmt::format("i18n.{}.options_json.{}", lang, key);
  if (!value.is_array()) fail(fmt::format("{}: {}", prefix, tr("muss eine Liste sein", "must be a list")));
  const bool explain_allowed = key == "choices" && (qtype == "mc_single" || qtype == "mc_multi");
  for (const auto& entry : value) {
    const Json& id_value = member(entry, "id");
    // A missing or non-string id, and an entry that is not an object, become "" here and go
    // through the same lookup as the others.
    const std::string id = id_value.is_string() ? id_value.get<std::string>() : "";
    if (!ids.contains(id))
      fail(fmt::format("{}: {} {}", prefix,
                       tr("Kennung kommt in der Hauptsprache nicht vor", "Id does not exist in the primary language"),
                       in_quotes(id)));
    const bool has_explain = entry.is_object() && entry.contains("explain");
    if (has_explain) {
      const Json& explain = entry["explain"];
      const std::string at = fmt::format("{}[{}].explain", prefix, id);
      // The string test also guards the get_ref below, which would throw a JSON error instead of
      // the message for the user.
      if (!explain.is_string() || !explain_allowed)
        fail(fmt::format("{}: {}", at,
                         tr("Erklärungen zu den Antwortoptionen gibt es nur bei Einzel- und Mehrfachauswahl",
                            "Explanations of choices are only available for single and multiple choice")));
      if (common::text::code_points(common::text::trim(explain.get_ref<const std::string&>())) > 300)
        fail(fmt::format("{}: {}", at,
                         tr("Eine Erklärung zur Antwortoption darf höchstens 300 Zeichen lang sein",
                            "An explanation of a choice may be at most 300 characters long")));
    }
    // An entry may leave out text_md if it brings an explanation: for "mc_single",
    // {"id":"a","explain":"x"} passes and {"id":"a"} fails. A text_md that is present must be a
    // string either way.
    const bool has_text = entry.is_object() && entry.contains("text_md");
    const bool text_ok = has_text ? entry["text_md"].is_string() : has_explain;
    if (!text_ok) fail(fmt::format("{}[{}]: {}", prefix, id, tr("text_md fehlt", "text_md is missing")));
  }
}

void check_option_texts(std::string_view qtype, const std::string& lang, const Json& value, const PrimaryIds& ids) {
  if (!value.is_object())
    fail(fmt::format("i18n.{}.options_json: {}", lang, tr("muss ein Objekt sein", "must be an object")));
  for (const auto& [key, v] : value.items()) {
    if (std::find(kLabels.begin(), kLabels.end(), key) != kLabels.end()) {
      check_label(lang, key, v);
    } else if (key == "quadrants") {
      check_quadrants(lang, v);
    } else if (const auto list = std::find(kListKeys.begin(), kListKeys.end(), key); list != kListKeys.end()) {
      // The offset of the key in kListKeys selects the id set of the same list, so an id from
      // "items" does not count for "categories".
      check_list(qtype, lang, key, v, ids[static_cast<std::size_t>(list - kListKeys.begin())]);
    } else {
      fail(unknown_field(fmt::format("i18n.{}.options_json", lang), key));
    }
  }
}

}  // namespace

// Accepts a first part of 2 to 3 lower-case letters, then any number of parts of 2 to 4 letters
// joined by "-". "zh-hant" passes; "DE", "es-419" and "english" do not. For "de-" the last round
// starts at the end of the text, where substr yields an empty part, which is too short.
bool is_lang_code(std::string_view code) {
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const auto dash = code.find('-', start);
    const auto part = code.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    if (!(first ? lower_ascii_letters(part, 2, 3) : lower_ascii_letters(part, 2, 4))) return false;
    if (dash == std::string_view::npos) return true;
    start = dash + 1;
    first = false;
  }
}

// Lower-cases and trims before the check, so " EN-us " gives "en-us". Whatever is still no
// language code, the empty text included, becomes "de".
std::string normalize(std::string_view requested) {
  std::string code = common::text::to_lower(common::text::trim(requested));
  return is_lang_code(code) ? code : "de";
}

// A language counts as present once its variant has a non-blank title; other translated fields
// alone are not enough. The code is compared as given, so it must already be in normalised form.
bool has_lang(const nlohmann::json& i18n, std::string_view lang) {
  const Json* variant = variant_of(i18n, lang);
  return variant && non_blank_string(member(*variant, "title"));
}

// An empty lang asks for the primary text and must be caught before normalize, which would turn it
// into "de" and pick a "de" variant if there is one.
std::string overlay_field(std::string_view lang, std::string_view primary, const nlohmann::json& i18n,
                          std::string_view field) {
  if (lang.empty()) return std::string(primary);
  return shown(variant_of(i18n, normalize(lang)), field, primary);
}

Texts overlay(std::string_view lang, std::string_view title, std::string_view body_md, std::string_view solution_md,
              nlohmann::json& options, const nlohmann::json& i18n) {
  // There is no shortcut for an empty lang here: it is looked up as "de". overlay_stored handles
  // that case before calling.
  const Json* variant = variant_of(i18n, normalize(lang));
  if (!variant) return Texts{std::string(title), std::string(body_md), std::string(solution_md)};
  // Changes the caller's options in place, while the three other texts are returned. The contains
  // test is required because operator[] on a const object needs an existing key.
  if (variant->is_object() && variant->contains("options_json")) overlay_options(options, (*variant)["options_json"]);
  return Texts{shown(variant, "title", title), shown(variant, "body_md", body_md),
               shown(variant, "solution_md", solution_md)};
}

// Replaces texts inside the existing structure. List entries are neither added, removed nor
// reordered, and ids and keys such as "correct" stay as they are, so a variant cannot change which
// answer is right.
void overlay_options(nlohmann::json& options, const nlohmann::json& texts) {
  if (!options.is_object() || !texts.is_object()) return;
  for (const auto key : kListKeys) {
    const auto target = options.find(key);
    const Json& source = member(texts, key);
    if (target == options.end() || !target->is_array() || !source.is_array()) continue;
    for (auto& entry : *target) {
      const Json& id = member(entry, "id");
      if (!id.is_string()) continue;
      // Matching goes by id, so the variant may list its entries in another order. If an id occurs
      // twice there, the first entry wins.
      const auto match = std::find_if(source.begin(), source.end(), [&](const Json& t) {
        const Json& tid = member(t, "id");
        return tid.is_string() && tid == id;
      });
      if (match == source.end()) continue;
      if (const Json& t = member(*match, "text_md"); non_blank_string(t)) entry["text_md"] = t;
      if (const Json& e = member(*match, "explain"); non_blank_string(e)) entry["explain"] = e;
    }
  }
  for (const auto key : kLabels) {
    const Json& label = member(texts, key);
    if (!non_blank_string(label)) continue;
    // A label replaces one that the options already have. "url_label" may also be added when there
    // is a "url", so that a link without a primary label can still get a translated one.
    if (options.contains(key) || (key == "url_label" && options.contains("url"))) options[std::string(key)] = label;
  }
  const auto target = options.find("quadrants");
  const Json& source = member(texts, "quadrants");
  if (target != options.end() && target->is_array() && source.is_array()) {
    // Quadrants have no ids and are paired by index up to the shorter length. With a variant of
    // ["A", "", "C"] over four labels, positions 0 and 2 change and 1 and 3 stay primary.
    const std::size_t n = std::min(target->size(), source.size());
    for (std::size_t i = 0; i < n; ++i)
      if (non_blank_string(source[i])) (*target)[i] = source[i];
  }
}

StoredTexts overlay_stored(std::string_view lang, std::string_view title, std::string_view body_md,
                           std::string_view solution_md, std::string_view options_json, std::string_view i18n_json) {
  // Returns the stored texts untouched, without parsing or rewriting the options.
  if (lang.empty())
    return StoredTexts{std::string(title), std::string(body_md), std::string(solution_md), std::string(options_json)};
  Json options = zv::common::json::parse_or_null(options_json);
  const Json i18n = zv::common::json::parse_or_null(i18n_json);
  Texts texts = overlay(lang, title, body_md, solution_md, options, i18n);
  return StoredTexts{std::move(texts.title), std::move(texts.body_md), std::move(texts.solution_md),
                     options.is_null() ? std::string(options_json) : zv::common::json::dump(options)};
}

// Builds an object in the shape of a variant's options_json. Lists and labels without any
// non-blank text are left out, so options with nothing to translate give an empty object.
nlohmann::json text_fields(const nlohmann::json& options) {
  Json out = Json::object();
  for (const auto key : kListKeys) {
    const Json& list = member(options, key);
    if (!list.is_array()) continue;
    Json entries = Json::array();
    for (const auto& entry : list) {
      const Json& id = member(entry, "id");
      const Json& t = member(entry, "text_md");
      const Json& e = member(entry, "explain");
      // Without a string id the overlay could not match the entry again, and without a text there
      // is nothing to translate.
      if (!id.is_string() || !(non_blank_string(t) || non_blank_string(e))) continue;
      Json field{{"id", id}};
      if (non_blank_string(t)) field["text_md"] = t;
      if (non_blank_string(e)) field["explain"] = e;
      entries.push_back(std::move(field));
    }
    if (!entries.empty()) out[std::string(key)] = std::move(entries);
  }
  for (const auto key : kLabels)
    if (const Json& label = member(options, key); non_blank_string(label)) out[std::string(key)] = label;
  const Json& quadrants = member(options, "quadrants");
  // Copied whole as soon as one label has text. Dropping the blank ones would shift the rest, and
  // overlay_options pairs them by index.
  if (quadrants.is_array() && std::any_of(quadrants.begin(), quadrants.end(), non_blank_string))
    out["quadrants"] = quadrants;
  return out;
}

// The check for variants made up of plain strings: each field must be in `allowed` and be a
// string. An empty object passes, as does a language with no fields.
void validate_fields(std::string_view i18n_json, const std::vector<std::string>& allowed) {
  const Json variants = read_variants(i18n_json);
  for (const auto& [lang, variant] : variants.items()) {
    check_language(lang, variant);
    for (const auto& [field, value] : variant.items()) {
      if (std::find(allowed.begin(), allowed.end(), field) == allowed.end())
        fail(unknown_field(fmt::format("i18n.{}", lang), field));
      if (!value.is_string()) fail(fmt::format("i18n.{}.{}: {}", lang, field, must_be_string()));
    }
  }
}

void validate(std::string_view qtype, std::string_view body_md, std::string_view options_json,
              std::string_view i18n_json) {
  const Json variants = read_variants(i18n_json);
  // Built once for all languages. Options that cannot be read give empty sets, so list entries in
  // a variant are then reported as unknown ids.
  const PrimaryIds ids = primary_ids(zv::common::json::parse_or_null(options_json));
  for (const auto& [lang, variant] : variants.items()) {
    check_language(lang, variant);
    for (const auto& [field, value] : variant.items()) {
      if (field == "title" || field == "body_md" || field == "solution_md") {
        if (!value.is_string()) fail(fmt::format("i18n.{}.{}: {}", lang, field, must_be_string()));
      } else if (field == "options_json") {
        check_option_texts(qtype, lang, value, ids);
      } else {
        fail(unknown_field(fmt::format("i18n.{}", lang), field));
      }
    }
    // What follows in this loop applies to cloze questions alone; a check for other types has to
    // go above this line.
    if (qtype != "cloze") continue;
    const Json& body = member(variant, "body_md");
    // A missing or blank body falls back to the primary one when shown, so there are no gaps to
    // compare.
    if (!non_blank_string(body)) continue;
    const auto& variant_body = body.get_ref<const std::string&>();
    // Runs before the count, so a malformed body is reported as such and not as a wrong number of
    // gaps. With 2 gaps against 3 in the primary body, the message ends in "(2 ≠ 3)".
    question::cloze::validate_body(variant_body);
    const std::size_t here = question::cloze::parse_gaps(variant_body).size();
    const std::size_t primary = question::cloze::parse_gaps(body_md).size();
    if (here != primary)
      fail(fmt::format("i18n.{}.body_md: {} ({} ≠ {})", lang,
                       tr("Der Lückentext muss in jeder Sprache gleich viele Lücken haben",
                          "The cloze text must have the same number of gaps in every language"),
                       here, primary));
  }
}

}  // namespace zv::question::qlang
