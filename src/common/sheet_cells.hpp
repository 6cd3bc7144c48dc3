#pragma once
// The cell model the sheet formats share: cells as they are found, counted against the limits,
// and the used range built from them.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/sheet_reader.hpp"

namespace zv::common::sheet_reader {

class FoundCells;

struct Workbook::Impl {
  virtual ~Impl() = default;
  virtual Format format() const = 0;
  virtual const std::vector<std::string>& sheet_names() const = 0;
  virtual const Limits& limits() const = 0;
  // Hands the cells of the sheet at `index` to `found` as they are read.
  virtual void read(std::size_t index, FoundCells& found) const = 0;
};

struct PlacedCell {
  std::uint64_t row;
  std::uint64_t col;
  Cell cell;
};

// Refuses a sheet whose text passes `limit` bytes.
[[noreturn]] void too_much_text(std::uint64_t limit);

// A cell's name as a spreadsheet shows it ("B7") from its 0-based row and column.
std::string cell_name(std::uint64_t row, std::uint64_t col);

// The non-empty cells of a sheet as they are read, counted against the limits before each is
// stored, so that a sheet past them is refused without being built.
class FoundCells {
 public:
  // `first`: the reading stops at the first cell (thrown as Enough), keeping none: whether a
  // sheet holds any is learnt without building it.
  enum class Mode { all, first };
  struct Enough {};
  explicit FoundCells(const Limits& limits, Mode mode = Mode::all)
      : limits_(limits), mode_(mode), text_limit_(limits.max_text_bytes) {}

  // The sheet is read from parts of `bytes` bytes: its text may hold no more than they allow.
  void read_from(std::uint64_t bytes) {
    const std::uint64_t per_byte = std::max<std::uint64_t>(limits_.max_text_per_part_byte, 1);
    if (bytes <= (UINT64_MAX - limits_.text_bytes_beyond_parts) / per_byte)
      limit_text(per_byte * bytes + limits_.text_bytes_beyond_parts);
  }
  void limit_text(std::uint64_t bytes) { text_limit_ = std::min(text_limit_, bytes_ + bytes); }
  // Bytes of text the sheet may still take: what one element may unfold to while its cell is read.
  std::uint64_t text_room() const { return text_limit_ - bytes_; }
  std::uint64_t text_limit() const { return text_limit_; }

  // Counts `copies` copies of cells holding `text_bytes` bytes of text each time.
  void charge(std::uint64_t copies, std::uint64_t cells, std::uint64_t text_bytes) {
    if (mode_ == Mode::first && copies != 0 && cells != 0) throw Enough{};
    if (cells != 0 && copies > (limits_.max_range_cells - count_) / cells) {
      throw Error(fmt::format("sheet is too large (more than {} cells)", limits_.max_range_cells));
    }
    if (text_bytes != 0 && copies > (text_limit_ - bytes_) / text_bytes) too_much_text(text_limit_);
    count_ += copies * cells;
    bytes_ += copies * text_bytes;
  }

  void add(std::uint64_t row, std::uint64_t col, Cell cell) {
    if (cell.empty()) return;
    charge(1, 1, cell.text.size());
    cells_.push_back({row, col, std::move(cell)});
  }
  // A copy already counted by charge().
  void add_counted(std::uint64_t row, std::uint64_t col, const Cell& cell) { cells_.push_back({row, col, cell}); }

  // A cell whose formula has no result written; it stays empty, and is named among the first few.
  void add_uncomputed(std::uint64_t row, std::uint64_t col) {
    name_uncomputed(row, col);
    count_uncomputed(1);
  }
  void name_uncomputed(std::uint64_t row, std::uint64_t col) {
    if (uncomputed_.first.size() < kUncomputedNamed) uncomputed_.first.push_back(cell_name(row, col));
  }
  void count_uncomputed(std::uint64_t cells) { uncomputed_.count += cells; }

  std::vector<PlacedCell>& cells() { return cells_; }
  Range::Uncomputed& uncomputed() { return uncomputed_; }

 private:
  static constexpr std::size_t kUncomputedNamed = 10;

  const Limits& limits_;
  Mode mode_;
  std::uint64_t text_limit_;
  std::vector<PlacedCell> cells_;
  Range::Uncomputed uncomputed_;
  std::uint64_t count_ = 0;
  std::uint64_t bytes_ = 0;
};

// The used range, and what of the sheet it could not show.
Range make_range(FoundCells& found_cells, const Limits& limits);

Cell text_cell(std::string text);
Cell number_cell(double value);
Cell bool_cell(bool value);
Cell kind_cell(Cell::Kind kind, std::string text);

// A spreadsheet serial date (days since the epoch of the workbook) as text.
std::string serial_date_text(double serial, bool date1904);

std::optional<double> parse_double(std::string_view s);
std::optional<std::uint64_t> parse_uint(std::string_view s);

}  // namespace zv::common::sheet_reader
