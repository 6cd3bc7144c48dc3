#pragma once
// The one bound on a single text of a question (title, body, solution, each text of the options), held by
// every path that stores a question: the editor's commands, the question import and the exchange
// files. 1 MiB is far above anything a question needs and far below what would swamp memory when
// a file carries thousands of them.
#include <cstddef>
#include <string>
#include <string_view>

namespace zv::question::text_limit {

inline constexpr std::size_t max_text_bytes = std::size_t{1} << 20;

// The message for a text over the bound, naming the field ("Titel"/"Title" …) already worded.
std::string too_long_message(std::string_view field);

// Throws AppError invalid with that message when `text` holds more than max_text_bytes.
void check(std::string_view field, std::string_view text);

// The bytes of the longest string of a JSON text, counted as written (escapes included).
std::size_t longest_string(std::string_view json);

// The texts of a question checked in this order, each under its own worded name; of the options
// every string is one text.
void check_question(std::string_view title, std::string_view body_md, std::string_view options_json,
                    std::string_view solution_md);

}  // namespace zv::question::text_limit
