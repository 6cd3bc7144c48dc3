#pragma once
// Reads workbooks (xlsx, ods, xls) from memory. The format is taken from the content, never from
// a file name. Archives are read with size limits, XML without DTDs or entities.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zv::common::sheet_reader {

// Any failure to open or read a workbook; what() is a readable English text.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Format { Xlsx, Xlsb, Ods, Xls };

struct Limits {
  // Uncompressed size of one archive member that is read.
  std::uint64_t max_member_bytes = 64u << 20;
  // Uncompressed size of all members read for one workbook.
  std::uint64_t max_total_bytes = 256u << 20;
  // Cells of one sheet's range (rows times columns).
  std::uint64_t max_range_cells = 1'000'000;
  // Bytes of cell text one sheet's range may hold, counted while it is read: a repeated cell or
  // a shared string used many times counts every time it lands in the range.
  std::uint64_t max_text_bytes = 32u << 20;
  // Within that, the text of one sheet may be this many bytes for each byte of the parts it is read
  // from (the sheet's XML and the shared strings unpacked, the whole xls file), plus the constant
  // below: a small file cannot unfold into far more text than it holds.
  std::uint64_t max_text_per_part_byte = 8;
  std::uint64_t text_bytes_beyond_parts = 4u << 20;
  // XML elements of one part, counted before the part is parsed: each costs the parsed tree some
  // sixty bytes, so a part of millions of tiny elements is refused while it is still text. A sheet
  // at the cell bound needs some three per cell.
  std::uint64_t max_xml_elements = 4'000'000;
  // Sheets of one workbook.
  std::uint64_t max_sheets = 1000;
};

struct Cell {
  enum class Kind { Empty, Text, Number, Bool, Date, Error };
  Kind kind = Kind::Empty;
  // Text of a text cell; for the other kinds the display form of to_text().
  std::string text;
  double number = 0;     // Number cells
  bool boolean = false;  // Bool cells

  bool empty() const noexcept { return kind == Kind::Empty; }
  // The cell as text: a text unchanged, a whole number without decimal point, other numbers in
  // plain decimal notation, true/false, dates as YYYY-MM-DD[ HH:MM:SS], errors as shown (#DIV/0!).
  std::string to_text() const;
  // to_text(), the text moved out of the cell.
  std::string take_text();
};

// The used rectangle of a sheet: from the first to the last row and column that hold a cell.
class Range {
 public:
  Range() = default;
  Range(std::uint32_t first_row, std::uint32_t first_col, std::uint32_t rows, std::uint32_t cols);

  bool empty() const noexcept { return rows_ == 0 || cols_ == 0; }
  std::uint32_t rows() const noexcept { return rows_; }
  std::uint32_t cols() const noexcept { return cols_; }
  // 0-based position of the range's top-left cell within the sheet.
  std::uint32_t first_row() const noexcept { return first_row_; }
  std::uint32_t first_col() const noexcept { return first_col_; }
  // Relative to the range's top-left cell.
  const Cell& at(std::uint32_t row, std::uint32_t col) const;
  Cell& at(std::uint32_t row, std::uint32_t col);

  // Cells of the sheet holding a formula without its result, as a program that computes no
  // formulas writes them: they read as empty. How many, and the names ("B7") of the first few.
  struct Uncomputed {
    std::uint64_t count = 0;
    std::vector<std::string> first;
  };
  const Uncomputed& uncomputed() const noexcept { return uncomputed_; }
  Uncomputed& uncomputed() noexcept { return uncomputed_; }

 private:
  std::uint32_t first_row_ = 0, first_col_ = 0, rows_ = 0, cols_ = 0;
  std::vector<Cell> cells_;
  Uncomputed uncomputed_;
};

class Workbook {
 public:
  // Recognises and opens the workbook; throws Error when the content is none of the formats.
  static Workbook open(std::string_view content, Limits limits = {});

  Workbook(Workbook&&) noexcept;
  Workbook& operator=(Workbook&&) noexcept;
  ~Workbook();

  Format format() const noexcept;
  // Sheet names in workbook order.
  const std::vector<std::string>& sheet_names() const noexcept;
  // The used range of the sheet at `index`; throws Error when the sheet cannot be read.
  Range range(std::size_t index) const;
  // Whether the sheet at `index` holds a cell, read only as far as its first one, the range not
  // built; throws Error when the sheet cannot be read that far.
  bool holds_cells(std::size_t index) const;

  struct Impl;

 private:
  explicit Workbook(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The format the content is in, or an Error naming why none was recognised.
Format detect(std::string_view content, const Limits& limits = {});
std::string_view format_name(Format format);

}  // namespace zv::common::sheet_reader
