#pragma once
// Moodle's embedded answers ("Cloze"): a text's {1:SA:=x~…} turned into the system's gaps, for the
// Moodle XML and GIFT readers alike.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "transfer/import_record.hpp"

namespace zv::transfer::moodle_cloze {

// The pieces between unescaped separators; escapes stay in the pieces. At least one piece.
std::vector<std::string> split_unescaped(std::string_view s, char separator);

// Moodle's embedded answers ({1:SA:=x~…}) turned into the system's gaps ({{x|…}}, a choice gap
// keeping its wrong options as {{x~y}}); the number of gaps converted is returned beside the text.
// What the gaps lose (tolerances, partial credit, feedback, kinds without a counterpart) is warned
// about on `notes` when given.
std::pair<std::string, std::size_t> convert_cloze(std::string_view s, import_record::ParsedQuestion* notes = nullptr);

}  // namespace zv::transfer::moodle_cloze
