/*
 * Holds the texts of a question to one byte limit and reports a breach with a worded message.
 * Plain texts are measured directly, while the options are scanned as raw JSON without being
 * parsed, and their longest string decides.
 */
#include "question/text_limit.hpp"

#include <algorithm>
#include <string>

#include "common/error.hpp"
#include "common/i18n.hpp"

namespace zv::question::text_limit {

std::string too_long_message(std::string_view field) {
  return std::string(field) + ": " + std::string(common::i18n::tr("Text länger als 1 MiB", "text longer than 1 MiB"));
}

void check(std::string_view field, std::string_view text) {
  // A text of exactly the limit passes.
  if (text.size() > max_text_bytes) throw AppError::invalid(too_long_message(field));
}

// Keys count as strings too, and so does a string left open at the end. For {"a":"x\"y"} the
// result is 4, since the backslash and the escaped quote are both counted.
std::size_t longest_string(std::string_view json) {
  std::size_t longest = 0, length = 0;
  bool in_string = false, escaped = false;
  for (const char c : json) {
    if (!in_string) {
      in_string = c == '"';
      length = 0;
    } else if (escaped) {
      escaped = false;
      ++length;
    } else if (c == '\\') {
      escaped = true;
      ++length;
    } else if (c == '"') {
      in_string = false;
      longest = std::max(longest, length);
    } else {
      ++length;
    }
  }
  return std::max(longest, in_string ? length : 0);
}

void check_question(std::string_view title, std::string_view body_md, std::string_view options_json,
                    std::string_view solution_md) {
  using common::i18n::tr;
  check(tr("Titel", "Title"), title);
  check(tr("Fragetext", "Question text"), body_md);
  // The options hold many texts; each is one text, however many there are.
  if (longest_string(options_json) > max_text_bytes)
    throw AppError::invalid(too_long_message(tr("Antwortoptionen", "Answer options")));
  check(tr("Lösung", "Solution"), solution_md);
}

}  // namespace zv::question::text_limit
