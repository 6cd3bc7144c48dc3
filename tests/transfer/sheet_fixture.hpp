#pragma once
// Reading written workbooks back in tests: through the project's sheet reader, headless LibreOffice
// and openpyxl (run by Debian's own python3), and a scratch folder per test.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/csv.hpp"
#include "common/sheet_reader.hpp"

namespace zv::transfer::testing {

namespace fs = std::filesystem;
using Grid = std::vector<std::vector<std::string>>;

struct ScratchDir {
  fs::path path;
  ScratchDir() {
    char pattern[] = "/tmp/zv-sheet-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
};

inline std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void put_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Drops empty cells at the end of each row, so expected rows need not spell out the blanks.
inline Grid trimmed(Grid grid) {
  for (auto& row : grid)
    while (!row.empty() && row.back().empty()) row.pop_back();
  return grid;
}

// A row of the question sheet from its columns A … U.
inline std::vector<std::string> sheet_row(std::vector<std::string> cells) {
  while (!cells.empty() && cells.back().empty()) cells.pop_back();
  return cells;
}

// Sheet `index` as display texts from A1.
inline Grid read_grid(const fs::path& path, std::size_t index) {
  const auto book = common::sheet_reader::Workbook::open(file_bytes(path));
  const auto range = book.range(index);
  Grid grid(range.first_row() + range.rows());
  for (std::uint32_t r = 0; r < range.rows(); ++r) {
    auto& row = grid[range.first_row() + r];
    row.assign(range.first_col() + range.cols(), "");
    for (std::uint32_t c = 0; c < range.cols(); ++c) row[range.first_col() + c] = range.at(r, c).to_text();
  }
  return trimmed(std::move(grid));
}

inline std::vector<std::string> read_sheet_names(const fs::path& path) {
  return common::sheet_reader::Workbook::open(file_bytes(path)).sheet_names();
}

// Runs a shell command; its exit status.
inline int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The first sheet as LibreOffice reads it, converted to UTF-8 CSV with its own profile folder, so
// parallel runs never share one. Empty when LibreOffice refused the file. The CSV is written in
// the C locale: under a German one LibreOffice writes "9,81" (the workbook's reading is the same).
inline Grid libreoffice_grid(const fs::path& xlsx, const fs::path& scratch) {
  const fs::path profile = scratch / "lo-profile";
  const fs::path out = scratch / "lo-out";
  fs::create_directories(out);
  const std::string command = "HOME=" + quoted(scratch) + " LC_ALL=C.UTF-8 soffice -env:UserInstallation=file://" +
                              profile.string() +
                              " --headless --norestore --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1' "
                              "--outdir " +
                              quoted(out) + " " + quoted(xlsx) + " >/dev/null 2>&1";
  EXPECT_EQ(run(command), 0) << command;
  const fs::path csv = out / (xlsx.stem().string() + ".csv");
  if (!fs::exists(csv)) return {};
  return trimmed(common::csv::read_all(file_bytes(csv)));
}

// What openpyxl sees of the workbook's layout, as JSON.
inline nlohmann::json openpyxl_layout(const fs::path& xlsx, const fs::path& scratch) {
  const fs::path script = scratch / "layout.py";
  const fs::path out = scratch / "layout.json";
  put_file(script, R"PY(
import json, sys
from openpyxl import load_workbook
from openpyxl.utils import get_column_letter
wb = load_workbook(sys.argv[1])
result = {"sheets": wb.sheetnames, "layout": {}}
for ws in wb.worksheets:
    widths, wrap = {}, {}
    for key, dim in ws.column_dimensions.items():
        if dim.width is None or dim.min is None:
            continue
        for col in range(dim.min, dim.max + 1):
            widths[get_column_letter(col)] = dim.width
            wrap[get_column_letter(col)] = bool(dim.alignment is not None and dim.alignment.wrap_text)
    header = []
    for cell in ws[1]:
        header.append({"value": cell.value, "bold": bool(cell.font.b),
                       "fill": cell.fill.fgColor.rgb if cell.fill.fill_type == "solid" else None})
    second = [{"bold": bool(c.font.b), "fill": c.fill.fill_type} for c in ws[2]] if ws.max_row > 1 else []
    result["layout"][ws.title] = {"freeze": ws.freeze_panes, "widths": widths, "wrap": wrap,
                                  "header": header, "second": second}
json.dump(result, open(sys.argv[2], "w"))
)PY");
  const std::string command = "/usr/bin/python3 " + quoted(script) + " " + quoted(xlsx) + " " + quoted(out);
  EXPECT_EQ(run(command), 0) << command;
  if (!fs::exists(out)) return nlohmann::json::object();
  return nlohmann::json::parse(file_bytes(out));
}

}  // namespace zv::transfer::testing
