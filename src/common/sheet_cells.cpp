/*
 * Turns the raw values of a sheet into cells, places the cells found into the smallest rectangle
 * that holds them, and writes cells, dates and cell names as text. A format's reader makes cells
 * with the small constructors here and collects them in a FoundCells under their position in the
 * sheet. make_range then moves them into a Range, whose indices count from its own first row and
 * column. It empties what it is given, so it is called once, after the reading is done.
 */
#include "common/sheet_cells.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "common/text.hpp"
#include "common/i18n.hpp"

namespace zv::common::sheet_reader {

namespace {

std::string number_text(double value) {
  if (!std::isfinite(value)) return value != value ? "NaN" : (value > 0 ? "inf" : "-inf");
  std::array<char, 400> buf{};
  // Whole numbers go through an integer, which also turns -0.0 into "0". The bound keeps the cast
  // in range: 1e17 is well below the largest long long.
  if (value == std::trunc(value) && std::fabs(value) < 1e17) {
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), static_cast<long long>(value));
    return std::string(buf.data(), end);
  }
  // Fixed notation keeps exponents out of the text. The largest double has 309 digits before the
  // point, so the buffer has room to spare.
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  if (ec != std::errc{}) return "0";
  return std::string(buf.data(), end);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(long long z, long long& y, unsigned& m, unsigned& d) {
  // Moves day 0 to 1 March of year 0, so that a leap day is the last day of its counted year. Day
  // 0 of 1970 becomes 719468: era 4, year 369 of that era, day 306 of the year, which is 1 January
  // 1970.
  z += 719468;
  // Division truncates towards zero; the shift for negative z makes it round down, so that doe
  // stays within 0 to 146096.
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are counted from March here (0 to 11), where any five in a row from March or August
  // span 153 days.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the counted year that began the March before.
  if (m <= 2) ++y;
}

}  // namespace

// A spreadsheet serial date (days since the epoch of the workbook) as text.
std::string serial_date_text(double serial, bool date1904) {
  // Must come before the rounding, whose result is unspecified for NaN or a value too large for
  // long long. Such serials are shown as plain numbers.
  if (!std::isfinite(serial) || serial < 0 || serial > 2958466) return number_text(serial);
  // Rounded to seconds before it is split, so that a time just short of midnight carries into the
  // next day: 1.999999 gives 172800 seconds, day 2 at 00:00:00, and not "24:00:00" on day 1.
  auto seconds = static_cast<long long>(std::llround(serial * 86400.0));
  long long days = seconds / 86400;
  const long long secs = seconds % 86400;
  std::string time = fmt::format("{:02}:{:02}:{:02}", secs / 3600, (secs / 60) % 60, secs % 60);
  // In the 1900 system a serial below 1 is a time without a date: 0.5 gives "12:00:00". In the
  // 1904 system day 0 is a real date and keeps it.
  if (days == 0 && !date1904 && secs != 0) return time;
  // 1900 system: day 1 is 1900-01-01, and the non-existent 1900-02-29 is day 60.
  long long unix_days;
  if (date1904) {
    unix_days = days - 24107;  // 1904-01-01
  } else {
    unix_days = days - 25569;  // 1899-12-30
    // Serial 59 becomes 1900-02-28, and 60 shares 1900-03-01 with 61.
    if (days < 61) ++unix_days;
  }
  long long y;
  unsigned m, d;
  civil_from_days(unix_days, y, m, d);
  std::string out = fmt::format("{:04}-{:02}-{:02}", y, m, d);
  if (secs != 0) out += " " + time;
  return out;
}

std::string Cell::to_text() const {
  switch (kind) {
    case Kind::Empty: return {};
    case Kind::Number: return number_text(number);
    case Kind::Bool: return boolean ? "true" : "false";
    case Kind::Text:
    case Kind::Date:
    case Kind::Error: return text;
  }
  return {};
}

// Moves the text out instead of copying it: the cell keeps its kind but its text is empty
// afterwards. Numbers and booleans are written out and stay unchanged.
std::string Cell::take_text() {
  if (kind == Kind::Text || kind == Kind::Date || kind == Kind::Error) return std::exchange(text, {});
  return to_text();
}

Range::Range(std::uint32_t first_row, std::uint32_t first_col, std::uint32_t rows, std::uint32_t cols)
    : first_row_(first_row),
      first_col_(first_col),
      rows_(rows),
      cols_(cols),
      cells_(static_cast<std::size_t>(rows) * cols) {}

// Row and column count from the range's top left corner, not the sheet's. The bounds check is on
// the flat index, so col must be below the number of columns to stay in its row.
const Cell& Range::at(std::uint32_t row, std::uint32_t col) const {
  return cells_.at(static_cast<std::size_t>(row) * cols_ + col);
}
Cell& Range::at(std::uint32_t row, std::uint32_t col) { return cells_.at(static_cast<std::size_t>(row) * cols_ + col); }

[[noreturn]] void too_much_text(std::uint64_t limit) {
  // A limit that is not a whole number of MiB is given in bytes, since the shift would round it
  // down: 1572864 would read as 1 MiB.
  throw Error(limit % (1u << 20) == 0 ? fmt::format(fmt::runtime(i18n::tr("das Blatt enthält mehr als {} MiB Text",
                                                                          "sheet holds more than {} MiB of text")),
                                                    limit >> 20)
                                      : fmt::format(fmt::runtime(i18n::tr("das Blatt enthält mehr als {} Bytes Text",
                                                                          "sheet holds more than {} bytes of text")),
                                                    limit));
}

// A cell's name as a spreadsheet shows it ("B7") from its 0-based row and column.
std::string cell_name(std::uint64_t row, std::uint64_t col) {
  std::string letters;
  // Letters have no zero digit, hence the c - 1 in each step. Column 27 starts with c = 28, gives
  // "B", goes on with c = 1 and gives "A": "AB".
  for (std::uint64_t c = col + 1; c > 0; c = (c - 1) / 26)
    letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
  return letters + std::to_string(row + 1);
}

namespace {

// The used range of the cells found; refuses ranges beyond the limit.
Range place_cells(FoundCells& found_cells, const Limits& limits) {
  auto& found = found_cells.cells();
  if (found.empty()) return {};
  std::uint64_t r0 = UINT64_MAX, c0 = UINT64_MAX, r1 = 0, c1 = 0;
  for (const auto& p : found) {
    r0 = std::min(r0, p.row);
    c0 = std::min(c0, p.col);
    r1 = std::max(r1, p.row);
    c1 = std::max(c1, p.col);
  }
  const std::uint64_t rows = r1 - r0 + 1, cols = c1 - c0 + 1;
  // The two side checks come first so that the product cannot overflow 64 bits. The limit is on
  // the area, not on the cells found: two cells in opposite corners of 1000 by 1000 need 1000000.
  if (rows > UINT32_MAX || cols > UINT32_MAX || rows * cols > limits.max_range_cells) {
    throw Error(fmt::format(fmt::runtime(i18n::tr("das Blatt ist zu groß ({} Zeilen × {} Spalten)",
                                                  "sheet is too large ({} rows x {} columns)")),
                            rows, cols));
  }
  Range range(static_cast<std::uint32_t>(r0), static_cast<std::uint32_t>(c0), static_cast<std::uint32_t>(rows),
              static_cast<std::uint32_t>(cols));
  // Where two cells share a position, the later one stays.
  for (auto& p : found) {
    range.at(static_cast<std::uint32_t>(p.row - r0), static_cast<std::uint32_t>(p.col - c0)) = std::move(p.cell);
  }
  return range;
}

}  // namespace

// The used range, and what of the sheet it could not show.
Range make_range(FoundCells& found_cells, const Limits& limits) {
  Range range = place_cells(found_cells, limits);
  // Handed over even when no cell was found, so a sheet of nothing but uncomputed formulas gives
  // an empty range that still reports them.
  range.uncomputed() = std::move(found_cells.uncomputed());
  return range;
}

Cell text_cell(std::string text) {
  Cell cell;
  text = zv::common::text::valid_utf8(text);
  // Tested after the UTF-8 pass, so a text that comes out of it empty gives an empty cell as well.
  if (text.empty()) return cell;
  cell.kind = Cell::Kind::Text;
  cell.text = std::move(text);
  return cell;
}

Cell number_cell(double value) {
  Cell cell;
  cell.kind = Cell::Kind::Number;
  cell.number = value;
  return cell;
}

Cell bool_cell(bool value) {
  Cell cell;
  cell.kind = Cell::Kind::Bool;
  cell.boolean = value;
  return cell;
}

Cell kind_cell(Cell::Kind kind, std::string text) {
  Cell cell;
  if (text.empty()) return cell;
  cell.kind = kind;
  cell.text = zv::common::text::valid_utf8(text);
  return cell;
}

// from_chars takes no leading "+" and ignores the locale. The whole trimmed text must be one
// number: "12a" gives nothing, as does a value out of range.
std::optional<double> parse_double(std::string_view s) {
  s = zv::common::text::trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Stricter than parse_double: spaces, signs and values above 64 bits give nothing.
std::optional<std::uint64_t> parse_uint(std::string_view s) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

}  // namespace zv::common::sheet_reader
