#include "transfer/gift_numbers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "common/i18n.hpp"
#include "common/text.hpp"
#include "transfer/gift.hpp"

namespace zv::transfer::gift_numbers {

namespace text = common::text;
using namespace import_record;

namespace {

// Digits after the point as written ("3.141" has three).
int decimals_of(std::string_view written) {
  written = text::trim(written);
  const std::size_t point = written.find('.');
  if (point == std::string_view::npos) return 0;
  std::size_t end = point + 1;
  while (end < written.size() && written[end] >= '0' && written[end] <= '9') ++end;
  return static_cast<int>(end - point - 1);
}

// Rounded to `digits` places, so binary noise of the arithmetic does not show.
double rounded(double v, int digits) {
  if (digits > 15 || !std::isfinite(v)) return v;
  const double scale = std::pow(10.0, digits);
  const double r = std::round(v * scale) / scale;
  return std::isfinite(r) ? r : v;
}

// A numeric answer's value and tolerance: "v", "v:t" or the range "min..max".
std::optional<std::pair<double, double>> number_spec(std::string_view spec) {
  spec = text::trim(spec);
  if (const std::size_t dots = spec.find(".."); dots != std::string_view::npos) {
    const auto lo = parse_decimal(text::trim(spec.substr(0, dots)));
    const auto hi = parse_decimal(text::trim(spec.substr(dots + 2)));
    if (!lo || !hi) return std::nullopt;
    // Half of a range needs one place more than its ends: 3.141..3.142 is 3.1415 ± 0.0005.
    const int digits = std::max(decimals_of(spec.substr(0, dots)), decimals_of(spec.substr(dots + 2))) + 1;
    return std::pair{rounded((*lo + *hi) / 2, digits), rounded(std::abs(*hi - *lo) / 2, digits)};
  }
  const std::size_t colon = spec.find(':');
  const auto value = parse_decimal(text::trim(spec.substr(0, colon)));
  if (!value) return std::nullopt;
  double tolerance = 0;
  if (colon != std::string_view::npos) tolerance = parse_decimal(text::trim(spec.substr(colon + 1))).value_or(0.0);
  return std::pair{*value, tolerance};
}

// A number as the teacher reads it: the interface language's decimal separator.
std::string decimal_text(double v) {
  std::string s = fmt::format("{}", v);
  std::replace(s.begin(), s.end(), '.', common::i18n::decimal_separator().front());
  return s;
}

// An answer that is not taken over, for the warning: "9,81 ± 0,5", or as written when it does not read.
std::string number_text(std::string_view written) {
  const auto read = number_spec(written);
  if (!read) return gift::gift_unescape(written);
  return decimal_text(read->first) + (read->second != 0 ? " ± " + decimal_text(read->second) : std::string());
}

}  // namespace

ParsedQuestion numeric(std::string title, std::string body, std::string_view answer) {
  std::string spec(text::trim(answer.substr(1)));
  // "#9.81:0.5 …" is the first answer of the several-answer form "# =9.81:0.5 …".
  if (!spec.empty() && spec.front() != '=' && spec.front() != '~') spec.insert(0, "=");
  const std::vector<gift::Answer> answers = gift::split_gift_answers(spec);
  const gift::Answer* right = nullptr;
  std::vector<std::string> others;
  bool feedback = false;
  for (const auto& a : answers) {
    const auto [number, fb] = gift::split_gift_feedback(gift::strip_gift_weight(a.text));
    feedback = feedback || !fb.empty();
    if (!right && a.marker == '=') {
      right = &a;
    } else {
      const auto weight = gift::gift_weight(a.text);
      others.push_back(number_text(number) + (weight ? " (" + decimal_text(*weight) + " %)" : std::string()));
    }
  }
  std::optional<std::pair<double, double>> read;
  std::string written;
  if (right) {
    written = gift::split_gift_feedback(gift::strip_gift_weight(right->text)).first;
    read = number_spec(written);
  }
  const nlohmann::json options = {{"answer", read ? finite_or_null(read->first) : nlohmann::json(nullptr)},
                                  {"tolerance", read ? finite_or_null(read->second) : nlohmann::json(0.0)},
                                  {"unit", ""}};
  ParsedQuestion q = ParsedQuestion::build("numeric", std::move(title), std::move(body), options, {});
  if (!right) {
    q.refuse(no_right_number());
  } else if (!read || !std::isfinite(read->first) || !std::isfinite(read->second)) {
    q.refuse(unreadable_number(gift::gift_unescape(written)));
  }
  if (!others.empty()) q.warn(warning::answers, {{"answers", joined(others)}});
  if (feedback) q.warn(warning::feedback);
  return q;
}

}  // namespace zv::transfer::gift_numbers
