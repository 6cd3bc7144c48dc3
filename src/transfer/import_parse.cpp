#include "transfer/import_parse.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "common/csv.hpp"
#include "common/encoding.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "transfer/aiken.hpp"
#include "transfer/gift.hpp"
#include "transfer/import_tabelle.hpp"
#include "transfer/moodle_xml.hpp"

namespace zv::transfer::import_parse {

namespace text = common::text;
namespace tabelle = import_tabelle;
using common::i18n::tr;
using import_record::ParsedQuestion;

namespace {

[[noreturn]] void refuse(std::string message) { throw AppError::invalid(std::move(message)); }

std::optional<std::string_view> first_non_blank_line(std::string_view s) {
  std::size_t pos = 0;
  while (pos <= s.size()) {
    std::size_t end = s.find('\n', pos);
    if (end == std::string_view::npos) end = s.size();
    const std::string_view line = s.substr(pos, end - pos);
    if (!text::is_blank(line)) return line;
    pos = end + 1;
  }
  return std::nullopt;
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t next = i;
    if (!text::is_white_space(text::next_code_point(s, next))) break;
    i = next;
  }
  return s.substr(i);
}

bool looks_like_xml(std::string_view s) {
  return trim_start(s).starts_with("<?xml") || s.find("<quiz") != std::string_view::npos;
}

bool looks_like_aiken(std::string_view s) {
  std::size_t pos = 0;
  while (pos <= s.size()) {
    std::size_t end = s.find('\n', pos);
    if (end == std::string_view::npos) end = s.size();
    const std::string_view line = trim_start(s.substr(pos, end - pos));
    // Upper-casing can map a letter to more than one, so a few code points more than the keyword suffice.
    if (text::to_upper(text::first_code_points(line, 7)).starts_with("ANSWER:")) return true;
    pos = end + 1;
  }
  return false;
}

bool blank_record(const std::vector<std::string>& fields) {
  return std::all_of(fields.begin(), fields.end(), [](const std::string& f) { return text::is_blank(f); });
}

tabelle::Zeile zeile_of(const std::vector<std::string>& fields,
                        const std::vector<std::optional<tabelle::Spalte>>& header) {
  tabelle::Zeile z;
  const std::size_t n = std::min(fields.size(), header.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!header[i]) continue;
    std::string cell(text::trim(fields[i]));
    std::string* target = nullptr;
    switch (header[i]->art) {
      case tabelle::Art::Antwort:
        if (!cell.empty()) z.antworten.emplace_back(header[i]->antwort, std::move(cell));
        continue;
      case tabelle::Art::Typ: target = &z.typ; break;
      case tabelle::Art::Titel: target = &z.titel; break;
      case tabelle::Art::Frage: target = &z.frage; break;
      case tabelle::Art::Loesung: target = &z.loesung; break;
      case tabelle::Art::Toleranz: target = &z.toleranz; break;
      case tabelle::Art::Einheit: target = &z.einheit; break;
      case tabelle::Art::Musterloesung: target = &z.musterloesung; break;
      case tabelle::Art::Zeit: target = &z.zeit; break;
      case tabelle::Art::Schlagwoerter: target = &z.schlagwoerter; break;
    }
    *target = std::move(cell);
  }
  std::stable_sort(z.antworten.begin(), z.antworten.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return z;
}

bool has_key_column(const std::vector<std::optional<tabelle::Spalte>>& header) {
  return std::any_of(header.begin(), header.end(), [](const auto& k) {
    return k && (k->art == tabelle::Art::Frage || k->art == tabelle::Art::Titel);
  });
}

// Lines one below the other with no answer block anywhere: rows of a table (perhaps of a single
// column, or with names this reader does not know), not GIFT, whose questions need braces or an
// empty line between them.
bool looks_like_table(std::string_view s) {
  if (s.find('{') != std::string_view::npos) return false;
  const auto first = first_non_blank_line(s);
  if (!first) return false;
  const std::size_t next = static_cast<std::size_t>(first->data() - s.data()) + first->size() + 1;
  if (next >= s.size()) return false;
  const std::size_t end = s.find('\n', next);
  return !text::is_blank(s.substr(next, end == std::string_view::npos ? std::string_view::npos : end - next));
}

// "“a”, “b”" of the first header cells, for the refusal that names what was found.
std::string found_names(const std::vector<std::string>& cells) {
  std::string out;
  for (std::size_t i = 0; i < cells.size() && i < 6; ++i) {
    if (i) out += ", ";
    out += std::string(tr("„", "“")) + std::string(text::first_code_points(text::trim(cells[i]), 40)) +
           std::string(tr("“", "”"));
  }
  if (cells.size() > 6) out += ", …";
  return out;
}

// The header cells that name no column: their cells are not read.
std::vector<std::size_t> ignored_columns(const std::vector<std::string>& cells,
                                         const std::vector<std::optional<tabelle::Spalte>>& header) {
  std::vector<std::size_t> ignored;
  for (std::size_t i = 0; i < cells.size(); ++i)
    if (!header[i] && !text::is_blank(cells[i])) ignored.push_back(i);
  return ignored;
}

// A header the sheet does not know that still names a choice: "option_a", "Choice 2", "B)".
bool choice_header(std::string_view name) {
  std::string n = text::to_lower(text::trim(name));
  while (!n.empty() && (n.back() == ')' || n.back() == '.' || n.back() == ':')) n.pop_back();
  if (n.size() == 1) return n[0] >= 'a' && n[0] <= 'z';
  static constexpr std::string_view words[] = {"option",  "opt",         "choice",     "answer",     "ans",   "antwort",
                                               "auswahl", "alternative", "distractor", "distraktor", "wrong", "falsch"};
  for (const std::string_view w : words) {
    if (!n.starts_with(w)) continue;
    std::string_view suffix = std::string_view(n).substr(w.size());
    while (!suffix.empty() &&
           (suffix.front() == ' ' || suffix.front() == '_' || suffix.front() == '-' || suffix.front() == '.'))
      suffix.remove_prefix(1);
    const bool letter = suffix.size() == 1 && suffix[0] >= 'a' && suffix[0] <= 'z';
    const bool number = !suffix.empty() && suffix.size() <= 2 &&
                        std::all_of(suffix.begin(), suffix.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (letter || number) return true;
  }
  return false;
}

// A header the sheet does not know that names the right choice: "answer", "Key", "Correct".
bool key_header(std::string_view name) {
  std::string n = text::to_lower(text::trim(name));
  while (!n.empty() && (n.back() == ')' || n.back() == '.' || n.back() == ':')) n.pop_back();
  static constexpr std::string_view words[] = {"answer",         "answer key",   "key",     "correct", "correct option",
                                               "correct choice", "right answer", "antwort", "richtig", "schlüssel"};
  return std::find(std::begin(words), std::end(words), n) != std::end(words);
}

// Whether `key` names one of `choices`: a letter or a number of its place, or its text
// (`lowered`: the choices' texts lower-cased).
bool names_a_choice(std::string_view key, std::size_t choices, const std::unordered_set<std::string>& lowered) {
  if (key.size() == 1 && std::isalpha(static_cast<unsigned char>(key[0])))
    return static_cast<std::size_t>(std::tolower(static_cast<unsigned char>(key[0])) - 'a') < choices;
  if (!key.empty() && key.size() <= 2 &&
      std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const std::size_t n = static_cast<std::size_t>(std::stoi(std::string(key)));
    return n >= 1 && n <= choices;
  }
  return lowered.contains(text::to_lower(key));
}

// Cells of ignored columns that read as choices and a key ("9.15 m", "11 m", "B"): the row meant
// a choice question, which the warning says, since the columns' names are not the sheet's own.
// Where headers name choices, only their cells are called choices and the rest "not read";
// elsewhere every cell but the key may be one.
void warn_ignored_choices(ParsedQuestion& q, const std::vector<std::string>& fields,
                          const std::vector<std::size_t>& ignored, const std::vector<bool>& choice_like,
                          const std::vector<bool>& key_like) {
  const bool by_header = std::find(choice_like.begin(), choice_like.end(), true) != choice_like.end();
  std::vector<std::string> choices, others;
  std::vector<bool> others_keyed;  // of each cell in `others`: whether its column is named as the key
  for (std::size_t c = 0; c < ignored.size(); ++c) {
    const std::size_t i = ignored[c];
    if (i >= fields.size() || text::is_blank(fields[i])) continue;
    if (!by_header || choice_like[c]) {
      choices.emplace_back(text::trim(fields[i]));
    } else {
      others.emplace_back(text::trim(fields[i]));
      others_keyed.push_back(key_like[c]);
    }
  }
  std::unordered_set<std::string> lowered;
  const auto key_at = [&](std::vector<std::string>& from, std::size_t choice_count) -> std::optional<std::size_t> {
    for (std::size_t k = from.size(); k-- > 0;)
      if (names_a_choice(from[k], choice_count, lowered)) return k;
    return std::nullopt;
  };
  std::optional<std::string> key;
  if (by_header) {
    if (choices.size() < 2) return;
    for (const auto& c : choices) lowered.insert(text::to_lower(c));
    // A cell of a column named as the key comes before a number of another column (a law's, a page's).
    std::optional<std::size_t> named;
    for (std::size_t k = others.size(); k-- > 0 && !named;)
      if (others_keyed[k] && names_a_choice(others[k], choices.size(), lowered)) named = k;
    if (const auto k = named ? named : key_at(others, choices.size())) {
      key = std::move(others[*k]);
      others.erase(others.begin() + static_cast<std::ptrdiff_t>(*k));
    }
  } else {
    if (choices.size() < 3) return;
    // A text key names another cell: one whose text occurs twice.
    std::unordered_map<std::string, std::size_t> counts;
    for (const auto& c : choices) ++counts[text::to_lower(c)];
    for (const auto& [lower, count] : counts)
      if (count > 1) lowered.insert(lower);
    if (const auto k = key_at(choices, choices.size() - 1)) {
      key = std::move(choices[*k]);
      choices.erase(choices.begin() + static_cast<std::ptrdiff_t>(*k));
    }
  }
  if (!key) return;
  q.warn(import_record::warning::choices, {{"choices", import_record::joined(choices)}, {"key", *key}});
  if (!others.empty()) q.warn(import_record::warning::cells_not_read, {{"cells", import_record::joined(others)}});
}

// In a sheet whose rows name their type, a row with neither a type nor choices is a note beside
// the questions ("Note 1: …"), not an open question: it is left out, and the first question says
// which rows were.
void skip_notes(std::vector<ParsedQuestion>& out, const std::vector<std::size_t>& untyped) {
  if (untyped.empty()) return;
  std::vector<std::string> rows;
  std::vector<ParsedQuestion> kept;
  kept.reserve(out.size() - untyped.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (next < untyped.size() && untyped[next] == i) {
      ++next;
      rows.push_back(std::to_string(out[i].row.value_or(0)));
    } else {
      kept.push_back(std::move(out[i]));
    }
  }
  out = std::move(kept);
  if (out.empty()) return;
  auto& warnings = out.front().warnings;
  warnings.insert(warnings.begin(), import_record::ImportWarning{std::string(import_record::warning::rows_skipped),
                                                                 {{"rows", import_record::joined(rows)}}});
}

}  // namespace

std::string_view detect(std::string_view s) {
  if (const auto line = first_non_blank_line(common::csv::strip_bom(s)); line && tabelle::ist_kopfzeile(*line))
    return "csv";
  if (looks_like_xml(s)) return "xml";
  if (looks_like_aiken(s)) return "aiken";
  if (looks_like_table(common::csv::strip_bom(s))) return "csv";
  return "gift";
}

std::vector<ParsedQuestion> parse_csv(std::string_view s) {
  s = common::csv::strip_bom(s);
  const auto first_line = first_non_blank_line(s);
  if (!first_line) return {};
  common::csv::ReadOptions options;
  options.delimiter = tabelle::trenner(*first_line);
  options.skip_empty_lines = false;
  common::csv::Reader reader(s, options);
  std::vector<ParsedQuestion> out;
  std::optional<std::vector<std::optional<tabelle::Spalte>>> header;
  std::vector<std::size_t> ignored;
  std::vector<std::string> ignored_names;
  std::vector<bool> choice_like;  // of each ignored column: whether its name names a choice
  std::vector<bool> key_like;     // of each ignored column: whether its name names the key
  std::uint64_t row = 1;
  std::vector<std::string> fields;
  // Rows with neither a type nor choices, by their place in `out`; whether any row names a type.
  std::vector<std::size_t> untyped;
  bool any_typed = false;
  try {
    while (reader.next(fields)) {
      if (!header) {
        if (blank_record(fields)) continue;
        header.emplace();
        for (const auto& cell : fields) header->push_back(tabelle::spalte_von(cell));
        if (!has_key_column(*header))
          refuse(std::string(tr("Die erste Zeile braucht die Spaltennamen — mindestens „Frage“ (oder „Titel“). "
                                "Die Vorlage zeigt den Aufbau. Gefunden: ",
                                "The first row needs the column names — at least “Question” (or “Title”). "
                                "The template shows the layout. Found: ")) +
                 found_names(fields));
        ignored = ignored_columns(fields, *header);
        for (const std::size_t i : ignored) {
          ignored_names.emplace_back(text::trim(fields[i]));
          choice_like.push_back(choice_header(fields[i]));
          key_like.push_back(key_header(fields[i]));
        }
        continue;
      }
      ++row;
      if (blank_record(fields)) continue;
      import_record::ensure_room(out);
      tabelle::Zeile zeile = zeile_of(fields, *header);
      if (zeile.typ.empty() && zeile.antworten.empty()) untyped.push_back(out.size());
      any_typed = any_typed || !zeile.typ.empty();
      out.push_back(tabelle::zeile_zu_frage(std::move(zeile), row));
      warn_ignored_choices(out.back(), fields, ignored, choice_like, key_like);
    }
  } catch (const common::csv::Error& e) {
    refuse(std::string("CSV: ") + e.what());
  }
  if (any_typed) skip_notes(out, untyped);
  // Once for the file, on its first question: the preview shows it above the rest.
  if (!ignored_names.empty() && !out.empty()) {
    auto& warnings = out.front().warnings;
    warnings.insert(warnings.begin(),
                    import_record::ImportWarning{std::string(import_record::warning::columns),
                                                 {{"columns", import_record::joined(ignored_names)}}});
  }
  return out;
}

std::vector<ParsedQuestion> parse(std::string_view format, std::string_view input, std::string_view lang) {
  static constexpr std::string_view formats[] = {"auto", "gift", "aiken", "xml", "csv"};
  if (std::find(std::begin(formats), std::end(formats), format) == std::end(formats))
    refuse(std::string(tr("Unbekanntes Importformat", "Unknown import format")) + ": " + std::string(format));
  if (input.size() > max_text_bytes)
    refuse(std::string(tr("Der Text ist größer als 128 MiB", "The text is larger than 128 MiB")));
  // Decoding also drops byte-order marks, which would otherwise hide the first question's title.
  const common::encoding::Decoded decoded = common::encoding::decode(input);
  const std::string normalized = import_record::normalize_line_ends(decoded.text);
  const std::string_view s = normalized;
  const std::string_view chosen = format == "auto" ? detect(s) : format;
  std::vector<ParsedQuestion> out = chosen == "gift"    ? gift::parse_gift(s, lang)
                                    : chosen == "aiken" ? aiken::parse_aiken(s)
                                    : chosen == "xml"   ? moodle_xml::parse_xml(s, lang)
                                                        : parse_csv(s);
  if (!decoded.fits && !out.empty()) {
    auto& warnings = out.front().warnings;
    warnings.insert(warnings.begin(),
                    import_record::ImportWarning{std::string(import_record::warning::encoding),
                                                 {{"reading", std::string(common::encoding::name(decoded.encoding))}}});
  }
  return out;
}

}  // namespace zv::transfer::import_parse
