/*
 * Finds Moodle's embedded answers in a text and rewrites each as a gap of the system, copying
 * everything else unchanged. convert_cloze scans for "{" and finds the closing brace;
 * embedded_answer checks weight and kind in front of the colons, and cloze_gap then sorts the
 * options into right and wrong. Escapes survive the splitting and are resolved last, in gap_text,
 * so an escaped separator never splits an option. Losses are collected as flags in EmbeddedGap and
 * become warnings in convert_cloze.
 */
#include "transfer/moodle_cloze.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "common/text.hpp"

namespace zv::transfer::moodle_cloze {

namespace text = common::text;
using namespace import_record;

namespace {

// The kind of an embedded answer.
enum class GapKind { Unknown, Text, Choice, Numeric, MultiResponse };

// ASCII letters are compared without regard to case, so "sa" is Text as "SA" is. Nothing is
// trimmed: " SA" stays Unknown, and the caller then leaves the braces as ordinary text.
GapKind cloze_kind(std::string_view kind) {
  static constexpr std::array<std::string_view, 4> text_kinds = {"SA", "SAC", "SHORTANSWER", "SHORTANSWER_C"};
  static constexpr std::array<std::string_view, 13> choice_kinds = {
      "MC",          "MCV",           "MCH",           "MCS",           "MCVS",           "MCHS",
      "MULTICHOICE", "MULTICHOICE_V", "MULTICHOICE_H", "MULTICHOICE_S", "MULTICHOICE_VS", "MULTICHOICE_HS",
      "MW"};
  static constexpr std::array<std::string_view, 8> multi_kinds = {
      "MR", "MRH", "MRS", "MRHS", "MULTIRESPONSE", "MULTIRESPONSE_H", "MULTIRESPONSE_S", "MULTIRESPONSE_HS"};
  std::string upper(kind);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const auto in = [&](const auto& list) { return std::find(list.begin(), list.end(), upper) != list.end(); };
  if (upper == "NM" || upper == "NUMERICAL") return GapKind::Numeric;
  if (in(text_kinds)) return GapKind::Text;
  if (in(choice_kinds)) return GapKind::Choice;
  if (in(multi_kinds)) return GapKind::MultiResponse;
  return GapKind::Unknown;
}

// Drops a backslash only in front of one of the seven listed characters: "a\}b" becomes "a}b",
// while "\n" and a backslash at the end stay as written.
std::string cloze_unescape(std::string_view s) {
  static constexpr std::string_view escapable = "\"#=\\{}~";
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && escapable.find(s[i + 1]) != std::string_view::npos)
      out += s[++i];
    else
      out += s[i];
  }
  return out;
}

// One embedded answer as the system's gap holds it, and what it could not hold.
struct EmbeddedGap {
  std::vector<std::string> solutions;
  std::vector<std::string> wrong;  // a choice gap's other options
  bool partial = false;
  bool feedback = false;
  bool tolerance = false;
};

// The option text as a gap holds it: "|" and "~" separate a gap's entries.
std::string gap_text(std::string_view raw) {
  // Unescaping must come before the replacements, otherwise the "~" of "a\~b" would survive into
  // the gap and split it; this way it becomes "a-b".
  std::string t = cloze_unescape(text::trim(raw));
  std::replace(t.begin(), t.end(), '|', '/');
  std::replace(t.begin(), t.end(), '~', '-');
  return t;
}

// For a choice, "=Paris~%50%Lyon#near~Rome" gives the solution Paris, the wrong options Lyon and
// Rome, and sets both partial and feedback.
EmbeddedGap cloze_gap(std::string_view answers, GapKind kind) {
  EmbeddedGap gap;
  std::vector<double> partial_credit;  // of each of `gap.wrong`
  for (const std::string& raw : split_unescaped(answers, '~')) {
    std::string_view piece = text::trim(raw);
    bool right = false;
    double credit = 0;
    if (piece.starts_with('=')) {
      piece.remove_prefix(1);
      right = true;
    }
    // A weight of 100 makes an answer right, one of 0 or less leaves it wrong: only one between
    // them is partial credit that the gap cannot keep.
    if (piece.starts_with('%')) {
      const std::size_t second = piece.find('%', 1);
      if (second != std::string_view::npos) {
        // An unreadable weight is cut off all the same and leaves the option without credit.
        // Without a second "%" the sign belongs to the answer's text.
        const auto weight = parse_decimal(text::trim(piece.substr(1, second - 1)));
        piece.remove_prefix(second + 1);
        if (weight && *weight >= 100)
          right = true;
        else if (weight && *weight > 0)
          credit = *weight;
      }
    }
    const auto parts = split_unescaped(piece, '#');
    if (parts.size() > 1 && !text::is_blank(parts[1])) gap.feedback = true;
    std::string first = parts.front();
    if (kind == GapKind::Numeric) {
      const std::size_t colon = first.find(':');
      if (colon != std::string::npos) {
        // "3.14:0.01" sets the flag and "5:0" does not; an unreadable tolerance counts as 1 and so
        // is reported too.
        const auto tolerance = parse_decimal(text::trim(std::string_view(first).substr(colon + 1)));
        if (tolerance.value_or(1.0) != 0.0) gap.tolerance = true;
        first = first.substr(0, colon);
      }
    }
    std::string option = gap_text(first);
    if (option.empty()) continue;
    if (credit > 0) gap.partial = true;
    auto& list = right ? gap.solutions : gap.wrong;
    // Duplicates are merged within one list only. A repeated wrong option keeps its highest
    // credit, at the same index in partial_credit as in gap.wrong.
    const auto known = std::find(list.begin(), list.end(), option);
    if (known == list.end()) {
      ensure_part_room(gap.solutions.size() + gap.wrong.size());
      list.push_back(std::move(option));
      if (!right) partial_credit.push_back(credit);
    } else if (!right) {
      double& kept = partial_credit[static_cast<std::size_t>(known - list.begin())];
      kept = std::max(kept, credit);
    }
  }
  // A gap whose answers all give partial credit counts those of the most as right, the way its
  // best answer scores most there (the warning names them).
  if (gap.solutions.empty() && gap.partial) {
    const double best = *std::max_element(partial_credit.begin(), partial_credit.end());
    // Going backwards, an erase shifts only entries already visited, so partial_credit[k] still
    // matches gap.wrong[k]; inserting at the front restores the order. Options a, b, c with
    // credits 50, 0, 50 give the solutions a, c and the wrong option b.
    for (std::size_t k = gap.wrong.size(); k-- > 0;) {
      if (partial_credit[k] != best) continue;
      gap.solutions.insert(gap.solutions.begin(), std::move(gap.wrong[k]));
      gap.wrong.erase(gap.wrong.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }
  if (kind != GapKind::Choice) gap.wrong.clear();
  return gap;
}

// The first unescaped "}" after `from`, or npos.
std::size_t closing_brace(std::string_view s, std::size_t from) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (s[i] == '\\')
      ++i;
    else if (s[i] == '}')
      return i;
  }
  return std::string_view::npos;
}

struct Embedded {
  GapKind kind = GapKind::Unknown;
  std::string kind_name;
  EmbeddedGap gap;
};

// One candidate "{…}" at `open`, or nothing when it is no embedded answer. Weight and kind are
// checked before the whole content is looked at, so many stray braces stay cheap.
std::optional<Embedded> embedded_answer(std::string_view s, std::size_t open, std::size_t close) {
  const std::string_view content = s.substr(open + 1, close - open - 1);
  const std::size_t weight_end = content.find_first_not_of("0123456789");
  if (weight_end == std::string_view::npos || content[weight_end] != ':') return std::nullopt;
  // The longest known name, MULTIRESPONSE_HS, has 16 characters; one more is searched so that the
  // colon behind it is found.
  constexpr std::size_t longest_kind = 16;
  const std::string_view after_weight = content.substr(weight_end + 1);
  const std::size_t kind_end = after_weight.substr(0, longest_kind + 1).find(':');
  if (kind_end == std::string_view::npos) return std::nullopt;
  Embedded e;
  e.kind_name = std::string(after_weight.substr(0, kind_end));
  e.kind = cloze_kind(e.kind_name);
  if (e.kind == GapKind::Unknown) return std::nullopt;
  // The weight's digits are not used and may be missing: "{:SA:=x}" is accepted as well.
  e.gap = cloze_gap(after_weight.substr(kind_end + 1), e.kind);
  return e;
}

}  // namespace

// Keeping the escapes lets a piece be split again at another separator: cloze_gap cuts at "~"
// first and then at "#". "a\~b~c" gives "a\~b" and "c".
std::vector<std::string> split_unescaped(std::string_view s, char separator) {
  std::vector<std::string> pieces(1);
  bool escaped = false;
  for (const char c : s) {
    if (escaped) {
      pieces.back() += '\\';
      pieces.back() += c;
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == separator) {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  if (escaped) pieces.back() += '\\';
  return pieces;
}

std::pair<std::string, std::size_t> convert_cloze(std::string_view s, ParsedQuestion* notes) {
  std::string out;
  std::size_t gaps = 0;
  // Every candidate between one brace and the next unescaped "}" ends at that same "}".
  std::size_t known_close = 0;
  // Once no closing brace follows, none follows a later "{" either, so the rest is copied without
  // searching again.
  bool none_left = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '{' || i + 1 == s.size() || none_left) {
      out += s[i];
      continue;
    }
    if (known_close <= i) {
      known_close = closing_brace(s, i + 1);
      if (known_close == std::string_view::npos) {
        none_left = true;
        out += s[i];
        continue;
      }
    }
    const auto embedded = embedded_answer(s, i, known_close);
    if (embedded && notes) {
      const EmbeddedGap& g = embedded->gap;
      if (embedded->kind == GapKind::MultiResponse) {
        notes->warn(warning::cloze_gap, {{"kind", embedded->kind_name}});
      } else {
        if (g.partial) notes->warn(warning::weights, {{"right", joined(g.solutions)}});
        if (g.feedback) notes->warn(warning::feedback);
        if (g.tolerance) notes->warn(warning::cloze_tolerance);
      }
    }
    if (!embedded || embedded->kind == GapKind::MultiResponse || embedded->gap.solutions.empty()) {
      // Only the brace is copied and the scan goes on behind it, so an embedded answer nested in
      // stray braces is still found.
      out += '{';
      continue;
    }
    ensure_part_room(gaps);
    out += "{{";
    for (std::size_t k = 0; k < embedded->gap.solutions.size(); ++k) {
      if (k) out += '|';
      out += embedded->gap.solutions[k];
    }
    for (const auto& w : embedded->gap.wrong) out += "~" + w;
    out += "}}";
    ++gaps;
    // The loop's increment then steps past the "}", and the next "{" starts a new search for its
    // end.
    i = known_close;
  }
  return {std::move(out), gaps};
}

}  // namespace zv::transfer::moodle_cloze
