#pragma once
// Excel 97-2003 workbooks (xls): BIFF in a compound file, read through FreeXL.
#include <memory>
#include <string>
#include <string_view>

#include "common/sheet_cells.hpp"

namespace zv::common::sheet_reader {

std::unique_ptr<Workbook::Impl> open_xls(std::string_view content, Limits limits);

}  // namespace zv::common::sheet_reader
