/*
 * Turns the rows of a question spreadsheet into candidate questions and decides whether a text is
 * such a spreadsheet at all. `ist_kopfzeile` splits a possible header line at the separator
 * `trenner` picks and looks up each piece with `spalte_von`. For a data row, `zeile_zu_frage`
 * collects the answers, marks the correct ones, settles the type tag, and lets `options_for` build
 * that type's options before `ParsedQuestion::build` checks the result. A row that cannot be read
 * becomes an invalid candidate through `refuse`, whereas exceeding the part limit raises an error
 * for the whole text. Nothing here keeps state between calls, but within a row the answers must be
 * marked before the type is chosen.
 */
#include "transfer/import_tabelle.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <variant>

#include "common/i18n.hpp"
#include "common/text.hpp"

namespace zv::transfer::import_tabelle {

namespace text = common::text;
namespace i18n = common::i18n;
using import_record::ParsedQuestion;

namespace {

struct Name {
  std::string_view name;
  Art art;
};

// Names are compared exactly with the result of `normalize_header`, so an entry must be lower
// case, with "oe" for "ö" and single blanks in place of "_" and "-"; one written otherwise could
// not match. The array size must equal the number of entries: a larger one would add entries with
// an empty name and the first kind, `Typ`, which an empty header cell would then match.
constexpr std::array<Name, 31> column_names = {{
    {"typ", Art::Typ},
    {"type", Art::Typ},
    {"fragetyp", Art::Typ},
    {"question type", Art::Typ},
    {"titel", Art::Titel},
    {"title", Art::Titel},
    {"frage", Art::Frage},
    {"text", Art::Frage},
    {"question", Art::Frage},
    {"fragetext", Art::Frage},
    {"question text", Art::Frage},
    {"loesung", Art::Loesung},
    {"solution", Art::Loesung},
    {"correct answer", Art::Loesung},
    {"richtige antwort", Art::Loesung},
    {"toleranz", Art::Toleranz},
    {"tolerance", Art::Toleranz},
    {"einheit", Art::Einheit},
    {"unit", Art::Einheit},
    {"musterloesung", Art::Musterloesung},
    {"model answer", Art::Musterloesung},
    {"erklaerung", Art::Musterloesung},
    {"explanation", Art::Musterloesung},
    {"feedback", Art::Musterloesung},
    {"zeit", Art::Zeit},
    {"time", Art::Zeit},
    {"sekunden", Art::Zeit},
    {"seconds", Art::Zeit},
    {"zeit (s)", Art::Zeit},
    {"time (s)", Art::Zeit},
    {"schlagwoerter", Art::Schlagwoerter},
}};
// Further spellings of the `Schlagwoerter` column, searched by `spalte_von` after `column_names`.
constexpr std::array<std::string_view, 3> more_tag_names = {"schlagworte", "stichwoerter", "tags"};

struct TypeName {
  std::string_view name;
  std::string_view tag;
};

// `typ_von` only trims and lower-cases a cell before comparing, so unlike column names these keep
// "_" and umlauts, and variants such as "schätzung" and "schaetzung" need an entry each. A new tag
// also needs its own branch in `options_for`, where a tag without one is handled as an estimate.
constexpr TypeName type_names[] = {
    {"mc", "mc_single"},
    {"single", "mc_single"},
    {"mc_single", "mc_single"},
    {"einzelauswahl", "mc_single"},
    {"einfachauswahl", "mc_single"},
    {"single choice", "mc_single"},
    {"multiple choice", "mc_single"},
    {"mcq", "mc_single"},
    {"multiple choice question", "mc_single"},
    {"multiple choice (one correct)", "mc_single"},
    {"multiple choice (eine richtig)", "mc_single"},
    {"multi", "mc_multi"},
    {"mc_multi", "mc_multi"},
    {"multiple", "mc_multi"},
    {"mehrfachauswahl", "mc_multi"},
    {"multiple select", "mc_multi"},
    {"multiple response", "mc_multi"},
    {"multiple choice (mehrere richtig)", "mc_multi"},
    {"multiple choice (several correct)", "mc_multi"},
    {"poll", "poll"},
    {"abstimmung", "poll"},
    {"umfrage", "poll"},
    {"poll_multi", "poll_multi"},
    {"poll+", "poll_multi"},
    {"abstimmung+", "poll_multi"},
    {"abstimmung mehrfach", "poll_multi"},
    {"open", "open"},
    {"offen", "open"},
    {"offene frage", "open"},
    {"open question", "open"},
    {"freitext", "open"},
    {"free text", "open"},
    {"numeric", "numeric"},
    {"numerical", "numeric"},
    {"number", "numeric"},
    {"zahl", "numeric"},
    {"zahlenantwort", "numeric"},
    {"estimate", "estimate"},
    {"estimation", "estimate"},
    {"schätzung", "estimate"},
    {"schaetzung", "estimate"},
    {"schätzfrage", "estimate"},
    {"order", "order"},
    {"ordering", "order"},
    {"sequence", "order"},
    {"reihenfolge", "order"},
    {"sortieren", "order"},
    {"ranking", "ranking"},
    {"rangfolge", "ranking"},
    {"budget", "budget"},
    {"punktebudget", "budget"},
    {"point budget", "budget"},
    {"punkte verteilen", "budget"},
    {"scale", "scale"},
    {"skala", "scale"},
    {"bewertung", "scale"},
    {"rating", "scale"},
    {"wordcloud", "wordcloud"},
    {"word cloud", "wordcloud"},
    {"wortwolke", "wordcloud"},
    {"ideas", "ideas"},
    {"ideen", "ideas"},
    {"ideenwand", "ideas"},
    {"idea wall", "ideas"},
    {"brainstorming", "ideas"},
    {"formula", "formula"},
    {"formel", "formula"},
    {"formeleingabe", "formula"},
    {"term", "formula"},
};

// The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty: an empty text is found at every position and the loop would not
// end.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
  return s;
}

// Trimmed, lower-cased, "ö" as "oe", "_" and "-" as blanks, white-space runs as one blank.
std::string normalize_header(std::string_view cell) {
  // Lower-casing comes before the replacement, which looks only for the small "ö".
  std::string s = replace_all(text::to_lower(text::trim(cell)), "ö", "oe");
  std::replace(s.begin(), s.end(), '_', ' ');
  std::replace(s.begin(), s.end(), '-', ' ');
  std::string out;
  std::size_t i = 0;
  bool pending_blank = false;
  while (i < s.size()) {
    const std::size_t start = i;
    const char32_t cp = text::next_code_point(s, i);
    if (text::is_white_space(cp)) {
      // A blank is only remembered here and written once another character follows, so runs shrink
      // to one and none is left at either end: "_Antwort - 1 " becomes "antwort 1".
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out += ' ';
    pending_blank = false;
    // Copies the bytes of the code point just read, so characters of several bytes stay whole.
    out.append(s, start, i - start);
  }
  return out;
}

// Digits with one optional leading "+"; leading zeros allowed; a value too large for 64 bits reads
// as the largest one. Nothing for other texts.
std::optional<std::uint64_t> unsigned_digits(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  // Checked after the sign is removed, so "+" alone and "++5" give nothing.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // With only digits left, overflow is the one way the conversion can fail. The largest value
  // still counts as a number, and the callers then turn it down by their own upper bounds.
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  return v;
}

// Accepts 0 to 4294967295 with an optional "+"; "-1", "2.5" and larger numbers give nothing.
std::optional<std::uint32_t> whole(std::string_view s) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
  const auto v = unsigned_digits(s);
  if (!v || *v > max) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::int64_t> signed_whole(std::string_view s) {
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    // `from_chars` reads a "-" but no "+", so the plus is removed by hand; without this check
    // "+-5" would then read as -5.
    if (s.starts_with('-')) return std::nullopt;
  }
  if (s.empty() || s == "-") return std::nullopt;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end must be reached, or "5x" would pass as 5. A number too large for 64 bits gives nothing
  // here, unlike in `unsigned_digits`.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Folds only A to Z, byte by byte, so "Ä" and "ä" count as different.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// One non-empty answer of a row. `column` keeps its 0-based place in the sheet, because blank
// answers are left out and the position in the list can therefore be smaller.
struct Entry {
  std::size_t column;
  std::string text;
  bool correct;
};

// A row refusal: its German and English text.
struct Refusal {
  std::string de, en;
};

std::string row_prefix(std::uint64_t row) {
  return std::string(i18n::tr_in(i18n::locale(), "Zeile", "Row")) + " " + std::to_string(row);
}

// A row without a title is listed under its row label, and the message starts with that label too,
// as in "Zeile 7: Lösung: Zahl fehlt". Any locale that does not start with "en" gets the German
// text.
ParsedQuestion refuse(const std::string& title, std::uint64_t row, const Refusal& r) {
  const std::string message = i18n::locale().starts_with("en") ? r.en : r.de;
  auto q = ParsedQuestion::invalid(title.empty() ? row_prefix(row) : title, row_prefix(row) + ": " + message);
  q.row = row;
  return q;
}

// Splits at "," and ";", trims the pieces and drops empty ones: "A; C,,3" gives "A", "C" and "3".
std::vector<std::string> tokens_of(std::string_view solution) {
  std::vector<std::string> tokens;
  std::size_t pos = 0;
  while (pos <= solution.size()) {
    std::size_t end = solution.find_first_of(",;", pos);
    if (end == std::string_view::npos) end = solution.size();
    const std::string_view t = text::trim(solution.substr(pos, end - pos));
    if (!t.empty()) {
      import_record::ensure_part_room(tokens.size());
      tokens.emplace_back(t);
    }
    // For the last piece `end` is the size of the text, so this steps past it and ends the loop.
    pos = end + 1;
  }
  return tokens;
}

// The position (from 0) a token names as a letter or a number, when within the answers.
std::optional<std::size_t> reference(std::string_view token, std::size_t count) {
  // "B" gives 2 and so position 1. A single digit leaves `pos` at 0 and is read as a number below.
  // Positions count the non-empty answers: with only columns 1 and 3 filled, "B" and "2" both name
  // column 3.
  if (token.size() == 1) {
    const char c = token[0];
    std::size_t pos = 0;
    if (c >= 'a' && c <= 'z') pos = static_cast<std::size_t>(c - 'a') + 1;
    if (c >= 'A' && c <= 'Z') pos = static_cast<std::size_t>(c - 'A') + 1;
    if (pos >= 1 && pos <= count) return pos - 1;
  }
  const auto n = unsigned_digits(token);
  if (n && *n >= 1 && *n <= count) return *n - 1;
  return std::nullopt;
}

// Works in two passes, because how one token is read depends on the others. If some token equals
// no answer text but does name a position, the whole solution is read as positions. With the
// answers "2", "3", "4", the solution "3" marks the answer "3" by its text, but "1, 2" marks the
// first two answers, since "1" can only be a position.
void mark_from_solution(std::vector<Entry>& entries, std::string_view solution) {
  const std::vector<std::string> tokens = tokens_of(solution);
  std::vector<std::vector<std::size_t>> matches(tokens.size());
  bool reference_mode = false;
  for (std::size_t t = 0; t < tokens.size(); ++t) {
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (ascii_equal_ignoring_case(entries[i].text, tokens[t])) matches[t].push_back(i);
    if (matches[t].empty() && reference(tokens[t], entries.size())) reference_mode = true;
  }
  for (std::size_t t = 0; t < tokens.size(); ++t) {
    const auto ref = reference(tokens[t], entries.size());
    // Outside reference mode a text that fits exactly one answer wins. If several answers share
    // the text, a position is preferred and otherwise the first of them is marked. A token that is
    // neither a text nor a position marks nothing.
    if (matches[t].size() == 1 && !reference_mode)
      entries[matches[t][0]].correct = true;
    else if (ref)
      entries[*ref].correct = true;
    else if (!matches[t].empty())
      entries[matches[t][0]].correct = true;
  }
}

// Ids follow the position in `entries`. `options_for` derives the ids for "correct" and
// "correct_order" from the same positions, so the list must not be reordered or filtered in
// between.
nlohmann::json choice_list(const std::vector<Entry>& entries) {
  nlohmann::json list = nlohmann::json::array();
  for (std::size_t i = 0; i < entries.size(); ++i)
    list.push_back({{"id", import_record::letter_id(i)}, {"text_md", entries[i].text}});
  return list;
}

// Splits at "|" only, so an accepted answer or a term may itself contain commas and semicolons.
// Empty pieces are dropped.
std::vector<std::string> pieces_at_bar(std::string_view s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= s.size()) {
    std::size_t end = s.find('|', pos);
    if (end == std::string_view::npos) end = s.size();
    const std::string_view p = text::trim(s.substr(pos, end - pos));
    if (!p.empty()) {
      import_record::ensure_part_room(out.size());
      out.emplace_back(p);
    }
    pos = end + 1;
  }
  return out;
}

std::optional<std::pair<std::int64_t, std::int64_t>> range_of(std::string solution) {
  solution = replace_all(replace_all(std::move(solution), "\u2013", "-"), "\u2014", "-");
  // Searching from index 1 leaves a leading minus to the first number: "-5-5" gives -5 and 5, and
  // "-3--1" gives -3 and -1. The two ends are not compared here, so "5-1" comes back as 5 and 1.
  const std::size_t dash = solution.find('-', 1);
  if (solution.empty() || dash == std::string::npos) return std::nullopt;
  const auto min = signed_whole(text::trim(std::string_view(solution).substr(0, dash)));
  const auto max = signed_whole(text::trim(std::string_view(solution).substr(dash + 1)));
  if (!min || !max) return std::nullopt;
  return std::pair{*min, *max};
}

// The label of answer column `column` (0-based), whatever the other columns hold.
std::string label_of(const std::vector<Entry>& entries, std::size_t column) {
  // Looks for the column rather than the list position, so that with a blank first answer the
  // second one stays the label of the upper end. A blank answer gives an empty label.
  for (const auto& e : entries)
    if (e.column == column) return e.text;
  return {};
}

// The options of the type, or the refusal.
std::variant<nlohmann::json, Refusal> options_for(std::string_view tag, const Zeile& z,
                                                  const std::vector<Entry>& entries) {
  // The solution column means something different for each type: a total, a range, a count,
  // accepted texts or a number. For the choice types it has already been turned into marks on
  // `entries`.
  const std::string_view solution = text::trim(z.loesung);
  if (tag == "mc_single" || tag == "mc_multi") {
    std::vector<std::string> correct;
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].correct) correct.push_back(import_record::letter_id(i));
    return nlohmann::json{{"choices", choice_list(entries)}, {"correct", correct}};
  }
  if (tag == "poll" || tag == "poll_multi") return nlohmann::json{{"choices", choice_list(entries)}};
  if (tag == "order") {
    std::vector<std::string> ids;
    // The order of the answers in the sheet is the correct order.
    for (std::size_t i = 0; i < entries.size(); ++i) ids.push_back(import_record::letter_id(i));
    return nlohmann::json{{"correct_order", ids}, {"items", choice_list(entries)}};
  }
  if (tag == "ranking") return nlohmann::json{{"items", choice_list(entries)}};
  if (tag == "budget") {
    // An empty solution takes the default of 100 points, but one that is filled and unreadable is
    // refused instead of falling back to it. Scale (1 to 5) and word cloud (3 terms) work the same
    // way.
    const auto total = solution.empty() ? std::optional<std::uint32_t>(100) : whole(solution);
    if (!total)
      return Refusal{"Lösung: Punktzahl als ganze Zahl angeben", "Solution: give the points as a whole number"};
    return nlohmann::json{{"items", choice_list(entries)}, {"total", *total}};
  }
  if (tag == "scale") {
    auto range =
        solution.empty() ? std::optional(std::pair<std::int64_t, std::int64_t>{1, 5}) : range_of(std::string(solution));
    if (!range) return Refusal{"Lösung: Spannweite wie „1-5“ angeben", "Solution: give the range like “1-5”"};
    return nlohmann::json{{"label_max", label_of(entries, 1)},
                          {"label_min", label_of(entries, 0)},
                          {"max", range->second},
                          {"min", range->first}};
  }
  if (tag == "wordcloud") {
    const auto words = solution.empty() ? std::optional<std::uint32_t>(3) : whole(solution);
    if (!words)
      return Refusal{"Lösung: Zahl der Begriffe je Person angeben", "Solution: give the number of terms per person"};
    return nlohmann::json{{"max_len", 30}, {"max_words", *words}};
  }
  if (tag == "ideas") {
    // Without a number the key is left out altogether, not set to a default.
    if (solution.empty()) return nlohmann::json::object();
    const auto ideas = whole(solution);
    if (!ideas)
      return Refusal{"Lösung: Zahl der Ideen je Person angeben", "Solution: give the number of ideas per person"};
    return nlohmann::json{{"max_ideas", *ideas}};
  }
  if (tag == "open") {
    nlohmann::json o{{"max_len", 500}};
    const auto accept = pieces_at_bar(z.loesung);
    // Without accepted answers the key "accept" is absent, not an empty list.
    if (!accept.empty()) o["accept"] = accept;
    return o;
  }
  if (tag == "formula") {
    const auto answers = pieces_at_bar(z.loesung);
    if (answers.empty()) return Refusal{"Lösung: Term fehlt", "Solution: term missing"};
    return nlohmann::json{{"answers", answers}};
  }
  if (tag == "numeric") {
    const auto answer = zahl(z.loesung);
    if (!answer) return Refusal{"Lösung: Zahl fehlt", "Solution: number missing"};
    // A blank tolerance means 0, so it has to be told apart from an unreadable one, for which
    // `zahl` also returns nothing.
    const auto tolerance = text::is_blank(z.toleranz) ? std::optional(0.0) : zahl(z.toleranz);
    if (!tolerance || *tolerance < 0) return Refusal{"Toleranz: Zahl ab 0 angeben", "Tolerance: give a number from 0"};
    return nlohmann::json{{"answer", *answer}, {"tolerance", *tolerance}, {"unit", z.einheit}};
  }
  // estimate: the only tag left
  if (solution.empty()) return nlohmann::json{{"reference", nullptr}, {"unit", z.einheit}};
  // An estimate may do without a reference value, which is null above, but text that is no number
  // is refused so that a typing error is not taken for a missing value.
  const auto reference_value = zahl(solution);
  if (!reference_value)
    return Refusal{"Lösung: Referenzwert als Zahl angeben", "Solution: give the reference value as a number"};
  return nlohmann::json{{"reference", *reference_value}, {"unit", z.einheit}};
}

}  // namespace

char trenner(std::string_view line) {
  const auto s = std::count(line.begin(), line.end(), ';');
  const auto c = std::count(line.begin(), line.end(), ',');
  const auto t = std::count(line.begin(), line.end(), '\t');
  // A tab must outnumber both others. A line with none of the three still yields ";", so the
  // result does not prove that the line contains a separator.
  if (t > c && t > s) return '\t';
  return c > s ? ',' : ';';
}

std::optional<Spalte> spalte_von(std::string_view header_cell) {
  const std::string n = normalize_header(header_cell);
  for (const std::string_view word : {"antwort ", "answer ", "option "}) {
    if (!n.starts_with(word)) continue;
    // "Antwort_3" is normalized to "antwort 3" and gives answer index 2. If no number follows the
    // word, the header is still looked up among the names below.
    if (const auto number = unsigned_digits(text::trim(std::string_view(n).substr(word.size())))) {
      // A number outside 1 to 12 ends the search at once: "answer 13" is an unknown column.
      if (*number < 1 || *number > answer_columns) return std::nullopt;
      return Spalte{Art::Antwort, static_cast<std::size_t>(*number - 1)};
    }
  }
  for (const auto& c : column_names)
    if (c.name == n) return Spalte{c.art, 0};
  if (std::find(more_tag_names.begin(), more_tag_names.end(), n) != more_tag_names.end())
    return Spalte{Art::Schlagwoerter, 0};
  return std::nullopt;
}

// The returned view points into the static table, so it stays valid after `name` is gone.
std::optional<std::string_view> typ_von(std::string_view name) {
  const std::string n = text::to_lower(text::trim(name));
  for (const auto& t : type_names)
    if (t.name == n) return t.tag;
  return std::nullopt;
}

std::optional<double> zahl(std::string_view cell) {
  std::string s(text::trim(cell));
  if (s.empty()) return std::nullopt;
  // Each comma becomes a point, so "1,5" reads as 1.5 and "1,234" as 1.234, not as a thousand.
  // "1.234,5" ends up with two points and gives nothing.
  std::replace(s.begin(), s.end(), ',', '.');
  const auto v = import_record::parse_decimal(s);
  // `parse_decimal` passes infinity and not-a-number through, so they are sorted out here.
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

bool ist_kopfzeile(std::string_view line) {
  const char sep = trenner(line);
  // Needed because `trenner` names ";" even for a line without any separator.
  if (line.find(sep) == std::string_view::npos) return false;
  std::vector<Spalte> kinds;
  std::size_t pos = 0;
  while (pos <= line.size()) {
    std::size_t end = line.find(sep, pos);
    if (end == std::string_view::npos) end = line.size();
    std::string_view piece = line.substr(pos, end - pos);
    while (piece.starts_with('"')) piece.remove_prefix(1);
    while (piece.ends_with('"')) piece.remove_suffix(1);
    // Counts each kind once: "Frage;Text" names the question column twice and is no header, while
    // "Frage;Antwort 1" is one. Answer columns with different numbers are different kinds.
    if (const auto k = spalte_von(piece); k && std::find(kinds.begin(), kinds.end(), *k) == kinds.end())
      kinds.push_back(*k);
    pos = end + 1;
  }
  const bool key =
      std::any_of(kinds.begin(), kinds.end(), [](const Spalte& k) { return k.art == Art::Typ || k.art == Art::Frage; });
  return kinds.size() >= 2 && key;
}

ParsedQuestion zeile_zu_frage(Zeile z, std::uint64_t row) {
  // Taken before the question text is moved into the candidate at the end.
  const std::string title = !z.titel.empty() ? z.titel : import_record::title_from(z.frage);

  std::vector<Entry> entries;
  for (auto& [column, cell] : z.antworten) {
    Entry e{column, std::move(cell), false};
    // A leading "*" marks a correct answer and is not part of its text: "*Paris" becomes "Paris".
    if (e.text.starts_with('*')) {
      e.text = std::string(text::trim(std::string_view(e.text).substr(1)));
      e.correct = true;
    }
    // Tested after the star is removed, so a cell holding just "*" is dropped as well and takes up
    // no letter.
    if (e.text.empty()) continue;
    import_record::ensure_part_room(entries.size());
    entries.push_back(std::move(e));
  }

  const auto named = typ_von(z.typ);
  const bool choice_type = z.typ.empty() || (named && (*named == "mc_single" || *named == "mc_multi"));
  const bool any_marked = std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.correct; });
  // Stars take precedence: the solution is consulted only when no answer has one. It is left alone
  // for the other named types, where it may hold a total or a range that would be misread as
  // positions. A row without a type is included because the marks decide its type below.
  if (choice_type && !entries.empty() && !any_marked) mark_from_solution(entries, z.loesung);

  std::string_view tag;
  if (!z.typ.empty()) {
    if (!named)
      return refuse(
          title, row,
          {fmt::format("Unbekannter Fragetyp „{}“", z.typ), fmt::format("Unknown question type “{}”", z.typ)});
    tag = *named;
  } else {
    const auto correct = std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.correct; });
    // Without a type the marks choose: no answers give an open question, answers without a mark a
    // poll, one mark "mc_single" and more "mc_multi". A solution "B" has already set its mark by
    // now; otherwise such a row would become a poll.
    tag = entries.empty() ? "open" : correct == 0 ? "poll" : correct == 1 ? "mc_single" : "mc_multi";
  }

  std::optional<std::int64_t> time;
  if (!z.zeit.empty()) {
    std::string_view t = z.zeit;
    while (t.ends_with('s')) t.remove_suffix(1);
    // Trimming again after the "s" is removed lets "90 s" read as 90 just like "90s". "90 min" is
    // refused, and an empty cell leaves the question without a time.
    time = signed_whole(text::trim(t));
    if (!time || *time < 1 || *time > 7200)
      return refuse(title, row, {"Zeit in Sekunden von 1 bis 7200 angeben", "Give the time in seconds from 1 to 7200"});
  }

  // Reads several fields of `z`, so it must run before any of them is moved out below.
  auto options = options_for(tag, z, entries);
  if (const auto* r = std::get_if<Refusal>(&options)) return refuse(title, row, *r);

  auto q = ParsedQuestion::build(std::string(tag), title, std::move(z.frage), std::get<nlohmann::json>(options),
                                 std::move(z.musterloesung));
  // Messages from the checks in `build` do not know the row, so they get the same prefix that
  // `refuse` writes. Such a candidate keeps its question text, unlike a row turned down earlier.
  if (q.error) q.error = row_prefix(row) + ": " + *q.error;
  q.time_budget_s = time;
  q.tags = std::move(z.schlagwoerter);
  q.row = row;
  return q;
}

}  // namespace zv::transfer::import_tabelle
