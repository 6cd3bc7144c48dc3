#include "question/cloze.hpp"

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"

#include <SQLiteCpp/Exception.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <new>
#include <system_error>
#include <utility>

namespace zv::question::cloze {

namespace {

constexpr std::string_view kOpen = "{{";
constexpr std::string_view kClose = "}}";
constexpr unsigned kMinWidth = 3;
constexpr unsigned kMaxWidth = 16;

std::vector<std::string> trimmed_non_empty(const std::vector<std::string>& pieces) {
  std::vector<std::string> out;
  for (const auto& piece : pieces) {
    const auto t = common::text::trim(piece);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

// Parts separated by "~"; "\~" is a literal tilde, any other backslash stays as written.
std::vector<std::string> split_parts(std::string_view content) {
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < content.size(); ++i) {
    const char c = content[i];
    if (c == '\\' && i + 1 < content.size() && content[i + 1] == '~') {
      parts.back() += '~';
      ++i;
    } else if (c == '~') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

std::vector<std::string> split_on(std::string_view s, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const auto at = s.find(separator, start);
    pieces.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return pieces;
}

std::vector<std::string> choice_options(const std::vector<std::string>& solutions,
                                        const std::vector<std::string>& distractors) {
  if (solutions.empty() || distractors.empty()) return {};
  std::vector<std::pair<std::string, std::string>> keyed;  // (lower-case key, entry)
  keyed.emplace_back(common::text::to_lower(solutions.front()), solutions.front());
  for (const auto& d : distractors) keyed.emplace_back(common::text::to_lower(d), d);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> options;
  std::string last_folded;
  for (auto& [key, entry] : keyed) {
    auto folded = normalize(entry);
    if (!options.empty() && folded == last_folded) continue;
    last_folded = std::move(folded);
    options.push_back(std::move(entry));
  }
  return options;
}

unsigned gap_width(const std::vector<std::string>& solutions) {
  std::size_t longest = 0;
  for (const auto& s : solutions) longest = std::max(longest, common::text::code_points(s));
  return static_cast<unsigned>(std::clamp<std::size_t>(longest, kMinWidth, kMaxWidth));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// Whether a whole part is written in groups of three (split by `mark` or a blank) after a first
// group of one to three digits that does not start with 0.
bool grouped(std::string_view whole, char mark) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= whole.size(); ++i) {
    if (i < whole.size() && whole[i] != mark && whole[i] != ' ') continue;
    parts.push_back(whole.substr(start, i - start));
    start = i + 1;
  }
  if (parts.size() < 2) return false;
  const auto first = parts.front();
  if (first.empty() || first.size() > 3 || first.front() == '0' || !all_digits(first)) return false;
  return std::all_of(parts.begin() + 1, parts.end(), [](std::string_view p) { return p.size() == 3 && all_digits(p); });
}

// Decimal order of magnitude of a checked number text, to tell underflow from overflow.
long long magnitude(std::string_view s) {
  std::size_t i = (s.front() == '+' || s.front() == '-') ? 1 : 0;
  long long int_digits = 0;
  long long leading_fraction_zeros = 0;
  bool seen_nonzero = false;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    if (s[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++int_digits;
  }
  if (i < s.size() && s[i] == '.') {
    for (++i; i < s.size() && is_digit(s[i]); ++i) {
      if (s[i] != '0') seen_nonzero = true;
      if (!seen_nonzero) ++leading_fraction_zeros;
    }
  }
  long long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    const bool negative = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    for (; i < s.size(); ++i) exponent = std::min(exponent * 10 + (s[i] - '0'), 1'000'000LL);
    if (negative) exponent = -exponent;
  }
  return (int_digits > 0 ? int_digits : -leading_fraction_zeros) + exponent;
}

bool is_decimal_text(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  for (; i < s.size() && is_digit(s[i]); ++i) ++digits;
  if (i < s.size() && s[i] == '.')
    for (++i; i < s.size() && is_digit(s[i]); ++i) ++digits;
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    for (; i < s.size() && is_digit(s[i]); ++i) ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == s.size();
}

std::string escape_tildes(std::string_view solution) {
  std::string out;
  for (const char c : solution) {
    if (c == '~') out += '\\';
    out += c;
  }
  return out;
}

std::string merged_gap(const std::vector<std::string>& solutions) {
  std::string out(kOpen);
  for (std::size_t i = 0; i < solutions.size(); ++i) {
    if (i > 0) out += '|';
    out += escape_tildes(solutions[i]);
  }
  // A solution ending in "}" would run into the closing braces and end the gap early; a blank
  // keeps it whole and is trimmed again when the body is read.
  if (!out.empty() && out.back() == '}') out += ' ';
  out += kClose;
  return out;
}

void append_new(std::vector<std::string>& merged, const std::vector<std::string>& more) {
  for (const auto& s : more)
    if (std::find(merged.begin(), merged.end(), s) == merged.end()) merged.push_back(s);
}

// ---- SQL ----

std::string_view value_text(sqlite3_value* v) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  const auto n = sqlite3_value_bytes(v);
  return p ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}

void sql_cloze_body(sqlite3_context* ctx, int /*argc*/, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const int i18n_type = sqlite3_value_type(argv[1]);
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT || (i18n_type != SQLITE_NULL && i18n_type != SQLITE_TEXT)) {
    sqlite3_result_error(ctx, "zv_cloze_body: arguments must be text or NULL", -1);
    return;
  }
  try {
    const auto body = value_text(argv[0]);
    nlohmann::json i18n;  // null: no language variants
    if (i18n_type == SQLITE_TEXT) {
      i18n = nlohmann::json::parse(value_text(argv[1]), nullptr, /*allow_exceptions=*/false);
      if (i18n.is_discarded()) i18n = nullptr;
    }
    const auto result = grading_body(body, i18n);
    sqlite3_result_text(ctx, result.data(), static_cast<int>(result.size()), SQLITE_TRANSIENT);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  }
}

}  // namespace

std::vector<Segment> segments(std::string_view body) {
  std::vector<Segment> out;
  std::size_t pos = 0;
  while (pos < body.size()) {
    const auto open = body.find(kOpen, pos);
    const auto close = open == std::string_view::npos ? open : body.find(kClose, open + kOpen.size());
    if (close == std::string_view::npos) {
      out.push_back({Segment::Kind::Text, std::string(body.substr(pos))});
      break;
    }
    if (open > pos) out.push_back({Segment::Kind::Text, std::string(body.substr(pos, open - pos))});
    const auto start = open + kOpen.size();
    out.push_back({Segment::Kind::Gap, std::string(body.substr(start, close - start))});
    pos = close + kClose.size();
  }
  return out;
}

Gap gap_from(std::string_view content) {
  const auto parts = split_parts(content);
  Gap gap;
  gap.solutions = trimmed_non_empty(split_on(parts.front(), '|'));
  gap.distractors = trimmed_non_empty({parts.begin() + 1, parts.end()});
  gap.options = choice_options(gap.solutions, gap.distractors);
  gap.width = gap_width(gap.solutions);
  return gap;
}

std::vector<Gap> parse_gaps(std::string_view body) {
  std::vector<Gap> gaps;
  for (const auto& seg : segments(body))
    if (seg.kind == Segment::Kind::Gap) gaps.push_back(gap_from(seg.text));
  return gaps;
}

std::string kodiert(std::string_view option) {
  std::string out;
  for (const char c : option) {
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    if (plain)
      out += c;
    else
      out += fmt::format("%{:02X}", b);
  }
  return out;
}

std::string mask_body(std::string_view body) {
  std::string out;
  unsigned n = 0;
  for (const auto& seg : segments(body)) {
    if (seg.kind == Segment::Kind::Text) {
      out += seg.text;
      continue;
    }
    const auto gap = gap_from(seg.text);
    out += fmt::format("⟦g{}:{}", ++n, gap.width);
    if (!gap.options.empty()) {
      out += ":c:";
      for (std::size_t i = 0; i < gap.options.size(); ++i) {
        if (i > 0) out += ',';
        out += kodiert(gap.options[i]);
      }
    }
    out += "⟧";
  }
  return out;
}

void validate_body(std::string_view body) {
  const auto gaps = parse_gaps(body);
  if (gaps.empty())
    throw AppError::invalid(std::string(tr("Mindestens eine Lücke {{…}} in den Fragetext schreiben",
                                           "Write at least one gap {{…}} into the question text")));
  for (const auto& gap : gaps)
    for (const auto& wrong : gap.distractors)
      if (gap_correct(wrong, gap.solutions))
        throw AppError::invalid(std::string(tr("Eine falsche Auswahl einer Lücke gleicht ihrer Lösung",
                                               "A wrong option of a gap equals its solution")));
  for (const auto& gap : gaps)
    if (gap.solutions.empty())
      throw AppError::invalid(
          std::string(tr("Jede Lücke braucht mindestens eine Lösung (eine Tilde in der Lösung als \\~ schreiben)",
                         "Every gap needs at least one solution (write a tilde in the solution as \\~)")));
}

std::string normalize(std::string_view s) { return common::text::to_lower(common::text::collapse_white_space(s)); }

std::optional<double> as_number(std::string_view text) {
  std::string s(text);
  std::replace(s.begin(), s.end(), ',', '.');
  if (!is_decimal_text(s)) return std::nullopt;
  const char* first = s.data() + (s.front() == '+' ? 1 : 0);
  const char* last = s.data() + s.size();
  double value = 0;
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec == std::errc::result_out_of_range) {
    if (magnitude(s) >= 0) return std::nullopt;  // overflow: infinite
    return s.front() == '-' ? -0.0 : 0.0;        // underflow
  }
  if (ec != std::errc() || end != last || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> solution_number(std::string_view text, char decimal_mark) {
  const char group_mark = decimal_mark == ',' ? '.' : ',';
  std::string_view s = text;
  std::string sign;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    sign = s.front();
    s.remove_prefix(1);
  }
  std::string_view exponent;
  if (const auto e = s.find_first_of("eE"); e != std::string_view::npos) {
    exponent = s.substr(e);
    s = s.substr(0, e);
  }
  if (s.empty() || s.find_first_not_of("0123456789., ") != std::string_view::npos) return std::nullopt;
  const auto count = [&](char c) { return std::count(s.begin(), s.end(), c); };
  const auto last = s.find_last_of(",.");
  std::string_view whole = s;
  std::string_view fraction;
  const auto decimal_at = [&](std::size_t at) {
    whole = s.substr(0, at);
    fraction = s.substr(at + 1);
  };
  if (count(',') > 0 && count('.') > 0) {
    // Both marks: the last one is the decimal mark, the other one only groups ("1,234.5" anywhere).
    const char mark = s[last];
    if (count(mark) > 1 || !grouped(s.substr(0, last), mark == ',' ? '.' : ',')) return std::nullopt;
    decimal_at(last);
  } else if (count(group_mark) > 0 || count(decimal_mark) > 1) {
    // One kind of mark: groups of three when it reads so, else a single mark is the decimal mark.
    const char mark = count(group_mark) > 0 ? group_mark : decimal_mark;
    if (!grouped(s, mark)) {
      if (count(mark) > 1) return std::nullopt;
      decimal_at(last);
    }
  } else if (last != std::string_view::npos) {
    decimal_at(last);
  }
  if (whole.find(' ') != std::string_view::npos && whole.find_first_of(",.") == std::string_view::npos &&
      !grouped(whole, ' '))
    return std::nullopt;
  if (fraction.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::string plain = sign;
  for (const char c : whole)
    if (is_digit(c)) plain += c;
  if (!fraction.empty()) plain.append(".").append(fraction);
  plain += exponent;
  return as_number(plain);
}

bool gap_correct(std::string_view answer, const std::vector<std::string>& solutions) {
  const auto folded_answer = normalize(answer);
  const auto answer_number = as_number(folded_answer);
  const char decimal_mark = common::i18n::decimal_separator().front();
  for (const auto& solution : solutions) {
    const auto folded = normalize(solution);
    if (answer_number) {
      if (const auto n = solution_number(folded, decimal_mark)) {
        if (*n == *answer_number) return true;
        continue;
      }
    }
    if (folded == folded_answer) return true;
  }
  return false;
}

std::string grading_body(std::string_view body, const nlohmann::json& i18n) {
  const auto base = parse_gaps(body);
  std::vector<std::vector<Gap>> variants;
  if (i18n.is_object()) {
    for (const auto& [lang, fields] : i18n.items()) {  // sorted by language code
      if (!fields.is_object()) continue;
      const auto it = fields.find("body_md");
      if (it == fields.end() || !it->is_string()) continue;
      auto gaps = parse_gaps(it->get_ref<const std::string&>());
      if (gaps.size() == base.size()) variants.push_back(std::move(gaps));
    }
  }
  if (variants.empty()) return std::string(body);

  std::string out;
  std::size_t i = 0;
  for (const auto& seg : segments(body)) {
    if (seg.kind == Segment::Kind::Text) {
      out += seg.text;
      continue;
    }
    auto merged = base[i].solutions;
    for (const auto& variant : variants) append_new(merged, variant[i].solutions);
    out += merged_gap(merged);
    ++i;
  }
  return out;
}

void register_sql(sqlite3* db) {
  const int rc = sqlite3_create_function_v2(db, "zv_cloze_body", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                            &sql_cloze_body, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw SQLite::Exception(db, rc);
}

}  // namespace zv::question::cloze
