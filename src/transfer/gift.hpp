#pragma once
// The GIFT reader of the question import: one question per paragraph, answers in braces.
// A subset of GIFT is read; what it cannot keep (categories, weights, feedback) is warned about.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "transfer/import_record.hpp"

namespace zv::transfer::gift {

using import_record::ParsedQuestion;

struct Answer {
  char marker = '=';  // '=' right, '~' wrong
  std::string text;   // raw: weight, feedback and escapes still in it
};

// All candidates of a GIFT text, in text order; never fails as a whole. A true/false question gets
// its two choices in the content language `lang`.
std::vector<ParsedQuestion> parse_gift(std::string_view text, std::string_view lang = "de");

// One question block; nothing for a block of comment and category lines only.
std::optional<ParsedQuestion> parse_gift_entry(std::string_view block, std::string_view lang = "de");

// GIFT's escapes resolved; "\n" is a line break.
std::string gift_unescape(std::string_view s);
std::vector<Answer> split_gift_answers(std::string_view inside);
// (text, feedback) split at the first unescaped "#", both trimmed.
std::pair<std::string, std::string> split_gift_feedback(std::string_view answer);
// The weight in front of an answer ("%50%…"), when it has one that reads.
std::optional<double> gift_weight(std::string_view answer);
// The answer without a leading "%weight%", trimmed.
std::string strip_gift_weight(std::string_view answer);

}  // namespace zv::transfer::gift
