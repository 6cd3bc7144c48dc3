#pragma once
// Cloze texts: gaps written as {{solution|solution~wrong~wrong}} inside Markdown. Reading, masking
// for devices, checking before storage, grading one answer, and the grading body that merges the
// solutions of every language variant (also offered to SQL as "zv_cloze_body").
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace zv::question::cloze {

struct Segment {
  enum class Kind { Text, Gap };
  Kind kind;
  // A slice of the body for text, the raw content between "{{" and "}}" for a gap.
  std::string text;

  bool operator==(const Segment&) const = default;
};

struct Gap {
  std::vector<std::string> solutions;
  // First solution and the wrong options, sorted, near-duplicates dropped; empty for a free-text gap.
  std::vector<std::string> options;
  std::vector<std::string> distractors;
  unsigned width = 3;

  bool operator==(const Gap&) const = default;
};

std::vector<Segment> segments(std::string_view body);
Gap gap_from(std::string_view content);
std::vector<Gap> parse_gaps(std::string_view body);

// The body with every gap replaced by ⟦gN:W⟧ or ⟦gN:W:c:option,option⟧.
std::string mask_body(std::string_view body);
// Every byte outside [0-9A-Za-z] as %XX.
std::string kodiert(std::string_view option);

// Throws AppError "invalid" with the first failing rule's message.
void validate_body(std::string_view body);

// White-space runs to one blank, ends dropped, full lower case.
std::string normalize(std::string_view text);
// Decimal number with "," or "." as separator; none for anything else, infinities and NaN.
std::optional<double> as_number(std::string_view text);
// A solution as the teacher's language writes it: `decimal_mark` is the decimal mark and the other
// one groups thousands ("1.000" a thousand with ","); a lone other mark without a group of three is
// still a decimal ("2.5"), and blanks group thousands ("1 000").
std::optional<double> solution_number(std::string_view text, char decimal_mark);
// The answer is read as devices send numbers (`as_number`), a solution in the interface language.
bool gap_correct(std::string_view answer, const std::vector<std::string>& solutions);

// The body whose gaps list the solutions of the base text and of every language variant of
// `i18n` (the question's i18n_json value; null for none) that has as many gaps.
std::string grading_body(std::string_view body, const nlohmann::json& i18n);

// Registers zv_cloze_body(body_md, i18n_json); throws SQLite::Exception when SQLite refuses.
void register_sql(sqlite3* db);

}  // namespace zv::question::cloze
