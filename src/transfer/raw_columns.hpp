#pragma once
// The columns of the raw data's three sheets (answers, questions, sessions) in their order, by the
// German names the files carry: what a teacher's own analysis reads them by. The columns of the
// further header languages follow from these.
#include <string>
#include <vector>

namespace zv::transfer::raw_columns {

const std::vector<std::string>& antworten();
const std::vector<std::string>& fragen();
const std::vector<std::string>& sessions();

}  // namespace zv::transfer::raw_columns
