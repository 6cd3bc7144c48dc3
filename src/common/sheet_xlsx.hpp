#pragma once
// Office Open XML workbooks (xlsx).
#include <memory>
#include <string>
#include <string_view>

#include "common/sheet_cells.hpp"

namespace zv::common::sheet_reader {

std::unique_ptr<Workbook::Impl> open_xlsx(std::string content, Limits limits);

}  // namespace zv::common::sheet_reader
