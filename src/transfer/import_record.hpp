#pragma once
// The candidate record every question import reader yields, and the helpers the readers share to
// build candidates: checks, titles from question texts, choice options and per-choice explanations.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::transfer::import_record {

// One candidate question with its check result.
struct ParsedQuestion {
  std::string qtype;
  std::string title;
  std::string body_md;
  std::string options_json;  // compact JSON, keys sorted
  std::string solution_md;
  bool valid = false;
  std::optional<std::string> error;
  std::optional<std::int64_t> time_budget_s;
  std::string tags;
  std::optional<std::uint64_t> row;

  // Writes the options as compact text and runs the options, cloze and title checks in this order;
  // the first failure gives `error`.
  static ParsedQuestion build(std::string qtype, std::string title, std::string body_md,
                              const nlohmann::json& options, std::string solution_md);
  // An unusable candidate: an "open" question with options "{}" and the message.
  static ParsedQuestion invalid(std::string title, std::string error);
};

// The record in its field order; "options_json" as a string, absent values as null.
nlohmann::ordered_json to_json(const ParsedQuestion& q);
nlohmann::ordered_json to_json(const std::vector<ParsedQuestion>& list);

// The first line of the text, trimmed, cut to 70 characters with "…".
std::string title_from(std::string_view text);

// {"choices":[{"id","text_md"}…],"correct":[ids…]}, both in the order given.
nlohmann::json choices_json(const std::vector<std::pair<std::string, std::string>>& choices,
                            const std::vector<std::string>& correct);

// Adds "explain" to the choices whose explanation is not blank, cut to 300 characters.
nlohmann::json with_explains(nlohmann::json options, const std::vector<std::string>& explains);

// A decimal number with "." as point, optional sign and exponent, the whole text and nothing else;
// infinity and not-a-number come back as such (the callers decide what they mean).
std::optional<double> parse_decimal(std::string_view text);

// A JSON number for the options: null when it is not finite.
nlohmann::json finite_or_null(double value);

// The id of the choice at `position`: "a", "b", … (the character of code point 97 + position).
std::string letter_id(std::size_t position);

}  // namespace zv::transfer::import_record

namespace zv::transfer::import_record {
// Every CR LF and then every remaining CR replaced by LF.
std::string normalize_line_ends(std::string_view text);
}  // namespace zv::transfer::import_record
