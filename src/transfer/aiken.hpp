#pragma once
// The Aiken reader of the question import: a stem, options "A." or "A)", and "ANSWER: X".
#include <string_view>
#include <vector>

#include "transfer/import_record.hpp"

namespace zv::transfer::aiken {

// Candidates in block order; the text has LF line ends. Never fails as a whole.
std::vector<import_record::ParsedQuestion> parse_aiken(std::string_view text);

}  // namespace zv::transfer::aiken
