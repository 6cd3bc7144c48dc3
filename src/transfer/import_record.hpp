#pragma once
// The candidate record every question import reader yields, and the helpers the readers share to
// build candidates: checks, titles from question texts, choice options and per-choice explanations.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::transfer::import_record {

// Something of the source the reader could not keep: a code the interface words in its language,
// with the names and numbers the wording needs.
struct ImportWarning {
  std::string code;
  std::vector<std::pair<std::string, std::string>> params;

  bool operator==(const ImportWarning&) const = default;
};

// The codes of the readers' warnings and the parameters each one names.
namespace warning {
inline constexpr std::string_view category = "category_ignored";    // name: the file's category
inline constexpr std::string_view weights = "weights_ignored";      // right: the answers counted right
inline constexpr std::string_view weights_wrong = "weights_wrong";  // wrong: weighted answers counted wrong
inline constexpr std::string_view no_answers = "no_answers";        // a text without answers, kept as open question
inline constexpr std::string_view feedback = "feedback_dropped";
inline constexpr std::string_view feedback_cut = "feedback_shortened";  // limit: characters kept
inline constexpr std::string_view answers = "answers_ignored";          // answers: those not taken over
inline constexpr std::string_view image = "image_dropped";              // name: the image's file or address
inline constexpr std::string_view file = "file_dropped";                // name: the file
inline constexpr std::string_view cloze_gap = "cloze_gap_unsupported";  // kind: the gap's kind
inline constexpr std::string_view cloze_tolerance = "cloze_tolerance_dropped";
inline constexpr std::string_view image_too_large = "image_too_large";  // name, limit_mb
inline constexpr std::string_view table = "table_simplified";           // lost: what its tables lose, in words
inline constexpr std::string_view units = "units_ignored";              // units: those besides the one kept
inline constexpr std::string_view columns = "columns_ignored";          // columns: header names the sheet does not know
inline constexpr std::string_view choices = "choices_ignored";          // choices, key: a row's cells in those columns
inline constexpr std::string_view cells_not_read = "cells_not_read";    // cells: a row's other cells in those columns
inline constexpr std::string_view rows_skipped = "rows_skipped";        // rows: the numbers of a sheet's note rows
// reading: the encodings the text was read in as far as they fit ("UTF-8/Windows-1252")
inline constexpr std::string_view encoding = "encoding_unknown";
inline constexpr std::string_view sheets = "sheets_not_read";  // sheets: a workbook's sheets besides the one read
// cells: the names of the first cells read as empty for a formula without its result; count: how many
inline constexpr std::string_view formulas = "formulas_without_value";
}  // namespace warning

// An image the source carries itself, stored through the media folder when the candidate is
// committed; the body refers to it as "media/<name>".
struct ImportMedia {
  std::string name;  // the content-addressed file name
  std::string data;
  std::string mime;
};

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
  std::vector<ImportWarning> warnings;
  std::vector<ImportMedia> media;

  void warn(std::string_view code, std::vector<std::pair<std::string, std::string>> params = {});
  // The reader's own reason for refusing the candidate; it replaces the checks' message.
  void refuse(std::string message);

  // Writes the options as compact text and runs the options, cloze and title checks in this order;
  // the first failure gives `error`.
  static ParsedQuestion build(std::string qtype, std::string title, std::string body_md, const nlohmann::json& options,
                              std::string solution_md);
  // An unusable candidate: an "open" question with options "{}" and the message.
  static ParsedQuestion invalid(std::string title, std::string error);
};

// The most questions one import may produce: far more than a course's bank holds, and few enough
// that a file of tiny questions stays a small multiple of its size in memory.
inline constexpr std::size_t max_questions = 10'000;

// Called by a reader before it builds the next candidate: refuses the whole text (AppError
// invalid, naming the bound) once `so_far` holds max_questions.
void ensure_room(const std::vector<ParsedQuestion>& so_far);

// The most parts one question may have: choices, matching pairs, gaps, a gap's answers, the
// answers a solution names. Far more than a poll shows on one screen; the readers refuse a text
// whose question has more before they build them.
inline constexpr std::size_t max_parts = 100;

// Called by a reader before it adds the next part to a question that holds `so_far` of them:
// refuses the whole text (AppError invalid, naming the bound) once `so_far` is max_parts.
void ensure_part_room(std::size_t so_far);

// The record in its field order; "options_json" as a string, absent values as null; then
// "warnings" ([{"code", "params": {…}}]) and "media" ({"media/<name>": data URL}) for the preview.
nlohmann::ordered_json to_json(const ParsedQuestion& q);
nlohmann::ordered_json to_json(const std::vector<ParsedQuestion>& list);
// [{"code", "params": {…}}], as the preview shows them.
nlohmann::ordered_json to_json(const std::vector<ImportWarning>& warnings);

// Whether `with_explains` shortens one of the explanations (adds the warning then).
void warn_shortened_explains(ParsedQuestion& q, const std::vector<std::string>& explains);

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

// Texts for a warning's parameter: "a, b, c".
std::string joined(const std::vector<std::string>& texts);

// The readers' refusals of a numeric question, in the interface language: no right number at all,
// or a number (as written) that does not read.
std::string no_right_number();
std::string unreadable_number(std::string_view written);

// A JSON number for the options: null when it is not finite.
nlohmann::json finite_or_null(double value);

// The id of the choice at `position`: "a", "b", … (the character of code point 97 + position);
// distinct for every position below max_parts.
std::string letter_id(std::size_t position);

}  // namespace zv::transfer::import_record

namespace zv::transfer::import_record {
// Every CR LF and then every remaining CR replaced by LF.
std::string normalize_line_ends(std::string_view text);
}  // namespace zv::transfer::import_record
