#pragma once
// The one entry point of the question import: a format name ("auto", "gift", "aiken", "xml",
// "csv") and a whole text in, the candidate questions in source order out.
#include <cstddef>
#include <string_view>
#include <vector>

#include "transfer/import_record.hpp"

namespace zv::transfer::import_parse {

inline constexpr std::size_t max_text_bytes = std::size_t{128} << 20;

// Throws AppError "invalid" for a failure of the whole text: an unknown format, a text over
// 128 MiB or not UTF-8, malformed XML, a spreadsheet without question or title column, a CSV
// read error. Single bad questions stay in the list with `valid` false. `lang` is the content
// language, whose words a true/false question's choices are written in.
std::vector<import_record::ParsedQuestion> parse(std::string_view format, std::string_view text,
                                                 std::string_view lang = "de");

// The format "auto" settles on for the text (line ends normalised, byte-order marks removed).
std::string_view detect(std::string_view text);

// The question spreadsheet as CSV text.
std::vector<import_record::ParsedQuestion> parse_csv(std::string_view text);

}  // namespace zv::transfer::import_parse
