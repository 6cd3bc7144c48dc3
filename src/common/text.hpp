#pragma once
// Unicode text handling over ICU: the one place for case mapping, white space and code points.
#include <cstddef>
#include <string>
#include <string_view>

namespace zv::common::text {

// The bytes read as UTF-8, every ill-formed sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Full Unicode case mappings (language-neutral), e.g. "İ" -> "i̇", "ß" -> "SS".
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

// Unicode White_Space property.
bool is_white_space(char32_t cp);
// Removes Unicode white space at both ends.
std::string_view trim(std::string_view s);
bool is_blank(std::string_view s);
// Runs of Unicode white space become one blank (U+0020); white space at both ends goes.
std::string collapse_white_space(std::string_view s);

// Without control (Cc) and format (Cf) characters: zero-width, byte-order and direction marks.
std::string without_invisible(std::string_view s);
// In Unicode normalisation form C: "u" and a combining diaeresis become "ü", so that a name typed or
// stored decomposed compares equal to the same name composed.
std::string nfc(std::string_view s);

bool is_alphabetic(char32_t cp);
bool is_numeric(char32_t cp);  // Unicode numeric types (decimal, digit, numeric)

// Number of Unicode code points (ill-formed bytes count one each).
std::size_t code_points(std::string_view s);
// The first n code points.
std::string_view first_code_points(std::string_view s, std::size_t n);

// Decodes the code point at byte position i and advances i; ill-formed bytes give U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i);
void append_utf8(std::string& out, char32_t cp);

}  // namespace zv::common::text
