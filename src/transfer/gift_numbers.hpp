#pragma once
// The numeric question of a GIFT block ("{#9.81:0.5}", "{#3.141..3.142}", "{# =9.81:0.5 =%50%9.8}"):
// the first right answer is taken over, the others are named in a warning.
#include <string>
#include <string_view>

#include "transfer/import_record.hpp"

namespace zv::transfer::gift_numbers {

// The question of the answer block `answer` ("#…"); refused when no right answer reads as a number.
import_record::ParsedQuestion numeric(std::string title, std::string body, std::string_view answer);

}  // namespace zv::transfer::gift_numbers
