#include "transfer/raw_export.hpp"

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/csv.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "transfer/export_tabelle.hpp"

namespace zv::transfer::raw_export {

namespace {

using raw_data::Cell;
using raw_data::Table;

// Room for any double in fixed notation: 309 integer digits, or 324 places after the point.
using NumberBuffer = std::array<char, 400>;

std::string_view integer_text(std::int64_t n, NumberBuffer& buf) {
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), n);
  return {buf.data(), static_cast<std::size_t>(r.ptr - buf.data())};
}

// The shortest digits that read back as the same value, never with an exponent.
std::string_view float_text(double x, char separator, NumberBuffer& buf) {
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed);
  const auto size = static_cast<std::size_t>(r.ptr - buf.data());
  if (separator != '.') std::replace(buf.data(), buf.data() + size, '.', separator);
  return {buf.data(), size};
}

bool may_run_as_formula(std::string_view text) {
  if (text.empty()) return false;
  const char c = text.front();
  return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

// The cell's CSV text; a view into the cell, into buf, or into guarded (a formula-safe copy).
std::string_view cell_text(const Cell& cell, char separator, std::string& guarded, NumberBuffer& buf) {
  if (const auto* t = cell.as_text()) {
    if (!may_run_as_formula(*t)) return *t;
    guarded = common::csv::formula_safe(*t);
    return guarded;
  }
  if (const auto* n = cell.as_integer()) return integer_text(*n, buf);
  if (const auto* x = cell.as_real()) return float_text(*x, separator, buf);
  return {};
}

// Byte position of the first ill-formed sequence.
std::size_t first_ill_formed(std::string_view s) {
  constexpr std::string_view replacement = "\xEF\xBF\xBD";
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    if (common::text::next_code_point(s, i) == 0xFFFD && s.substr(start, replacement.size()) != replacement)
      return start;
  }
  return s.size();
}

AppError encoding_err(std::string_view cause) {
  const auto lang = common::i18n::locale();
  return AppError::invalid(
      std::string(common::i18n::tr_in(lang, "CSV-Kodierung fehlgeschlagen", "CSV encoding failed")) + ": " +
      std::string(cause));
}

// --- workbook ------------------------------------------------------------------------------------

[[noreturn]] void refuse(lxw_error error) { throw export_tabelle::xlsx_err(lxw_strerror(error)); }

void check(lxw_error error) {
  if (error != LXW_NO_ERROR) refuse(error);
}

// A table a sheet cannot take is refused before anything is written.
void check_fits(const Table& table) {
  const auto lang = common::i18n::locale();
  if (table.rows.size() > kMaxSheetRows)
    throw export_tabelle::xlsx_err(
        std::string(common::i18n::tr_in(lang, "die Tabelle „", "the table \"")) + table.name +
        std::string(common::i18n::tr_in(lang, "“ hat ", "\" has ")) + std::to_string(table.rows.size()) +
        std::string(common::i18n::tr_in(
            lang, " Zeilen, ein Arbeitsblatt fasst höchstens 1048575 – bitte als CSV exportieren",
            " rows, a worksheet holds at most 1048575 – please export as CSV")));
  if (table.header.size() > kMaxSheetColumns)
    throw export_tabelle::xlsx_err(
        std::string(common::i18n::tr_in(lang, "die Tabelle „", "the table \"")) + table.name +
        std::string(common::i18n::tr_in(lang, "“ hat ", "\" has ")) + std::to_string(table.header.size()) +
        std::string(common::i18n::tr_in(
            lang, " Spalten, ein Arbeitsblatt fasst höchstens 16384 – bitte als CSV exportieren",
            " columns, a worksheet holds at most 16384 – please export as CSV")));
}

constexpr std::size_t kMaxWidth = 80;

// Characters up to the widest a column gets; a longer text needs no exact count.
std::size_t shown_chars(std::string_view s) {
  constexpr std::size_t enough_bytes = (kMaxWidth + 1) * 4;
  if (s.size() > enough_bytes) return kMaxWidth;
  return std::min(kMaxWidth, common::text::code_points(s));
}

std::size_t shown_chars(const Cell& cell, NumberBuffer& buf) {
  if (const auto* t = cell.as_text()) return shown_chars(*t);
  if (const auto* n = cell.as_integer()) return integer_text(*n, buf).size();
  if (const auto* x = cell.as_real()) {
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), *x);
    return std::min(kMaxWidth, static_cast<std::size_t>(r.ptr - buf.data()));
  }
  return 0;
}

// Longest text per column over header and rows, at most kMaxWidth. The library has no autofit.
std::vector<std::size_t> column_widths(const Table& table) {
  std::vector<std::size_t> widths(table.header.size(), 1);
  NumberBuffer buf;
  for (std::size_t c = 0; c < table.header.size(); ++c) widths[c] = std::max(widths[c], shown_chars(table.header[c]));
  for (const auto& row : table.rows)
    for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c)
      if (widths[c] < kMaxWidth) widths[c] = std::max(widths[c], shown_chars(row[c], buf));
  return widths;
}

// Owns the workbook until it is saved; an unsaved workbook is freed without creating the file.
class Book {
 public:
  explicit Book(const std::string& path) {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    book_ = workbook_new_opt(path.c_str(), &options);
    if (!book_) refuse(LXW_ERROR_MEMORY_MALLOC_FAILED);
    bold_ = workbook_add_format(book_);
    if (!bold_) refuse(LXW_ERROR_MEMORY_MALLOC_FAILED);
    format_set_bold(bold_);
  }
  Book(const Book&) = delete;
  Book& operator=(const Book&) = delete;
  ~Book() {
    if (book_) lxw_workbook_free(book_);
  }

  lxw_worksheet* sheet(const std::string& name) {
    lxw_worksheet* sheet = workbook_add_worksheet(book_, name.c_str());
    if (!sheet) refuse(LXW_ERROR_PARAMETER_VALIDATION);
    return sheet;
  }
  lxw_format* bold() const { return bold_; }

  // The only step that writes the file; the library frees the workbook whatever the outcome.
  void save() { check(workbook_close(std::exchange(book_, nullptr))); }

 private:
  lxw_workbook* book_ = nullptr;
  lxw_format* bold_ = nullptr;
};

// A text over the cell limit: the drawing column shows a note, any other column its beginning.
void write_text(lxw_worksheet* sheet, lxw_row_t r, lxw_col_t c, const std::string& text, bool sketch_column) {
  if (text.size() <= kMaxCellChars || common::text::code_points(text) <= kMaxCellChars) {
    check(worksheet_write_string(sheet, r, c, text.c_str(), nullptr));
    return;
  }
  const std::string shown = sketch_column ? std::string(kSketchTooLong)
                                          : std::string(common::text::first_code_points(text, kMaxCellChars));
  check(worksheet_write_string(sheet, r, c, shown.c_str(), nullptr));
}

void write_cell(lxw_worksheet* sheet, lxw_row_t r, lxw_col_t c, const Cell& cell, bool sketch_column) {
  if (const auto* t = cell.as_text()) {
    write_text(sheet, r, c, *t, sketch_column);
  } else if (const auto* n = cell.as_integer()) {
    check(worksheet_write_number(sheet, r, c, static_cast<double>(*n), nullptr));
  } else if (const auto* x = cell.as_real()) {
    if (std::isfinite(*x)) {
      check(worksheet_write_number(sheet, r, c, *x, nullptr));
    } else {
      // The XML has no number form for these.
      NumberBuffer buf;
      const std::string shown(float_text(*x, '.', buf));
      check(worksheet_write_string(sheet, r, c, shown.c_str(), nullptr));
    }
  }
}

void write_sheet(Book& book, const Table& table) {
  lxw_worksheet* sheet = book.sheet(table.name);
  // Widths go in before the first row: in constant-memory mode rows leave memory as they are written.
  const auto widths = column_widths(table);
  for (std::size_t c = 0; c < widths.size(); ++c) {
    const auto col = static_cast<lxw_col_t>(c);
    check(worksheet_set_column(sheet, col, col, static_cast<double>(widths[c]), nullptr));
  }
  worksheet_freeze_panes(sheet, 1, 0);
  for (std::size_t c = 0; c < table.header.size(); ++c)
    check(worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), table.header[c].c_str(), book.bold()));
  const auto sketch = table.column("skizze_svg");
  for (std::size_t i = 0; i < table.rows.size(); ++i) {
    const auto& row = table.rows[i];
    const auto r = static_cast<lxw_row_t>(i + 1);
    for (std::size_t c = 0; c < row.size(); ++c)
      write_cell(sheet, r, static_cast<lxw_col_t>(c), row[c], sketch && *sketch == c);
  }
}

}  // namespace

AppError csv_err(std::string_view cause) {
  const auto lang = common::i18n::locale();
  return AppError::invalid(
      std::string(common::i18n::tr_in(lang, "CSV konnte nicht geschrieben werden", "Could not write CSV")) + ": " +
      std::string(cause));
}

std::string table_csv(const Table& table) {
  const char separator = common::i18n::decimal_separator().front();
  std::string out;
  try {
    common::csv::Writer writer({.delimiter = ';', .quote = '"', .terminator = "\r\n", .preamble = "\xEF\xBB\xBF"});
    writer.write_record(table.header);
    // Per column: texts are written from the cells themselves, numbers from their own buffer.
    std::vector<std::string_view> fields;
    std::vector<std::string> guarded;
    std::vector<NumberBuffer> bufs;
    for (const auto& row : table.rows) {
      if (bufs.size() < row.size()) {
        bufs.resize(row.size());
        guarded.resize(row.size());
      }
      fields.resize(row.size());
      for (std::size_t c = 0; c < row.size(); ++c) fields[c] = cell_text(row[c], separator, guarded[c], bufs[c]);
      writer.write_record(std::span<const std::string_view>(fields));
    }
    out = writer.take();
  } catch (const std::length_error& e) {
    throw csv_err(e.what());
  } catch (const std::bad_alloc& e) {
    throw csv_err(e.what());
  }
  if (!common::text::is_valid_utf8(out))
    throw encoding_err("invalid UTF-8 at byte " + std::to_string(first_ill_formed(out)));
  return out;
}

void write_xlsx(const raw_data::RawData& data, const std::string& path) {
  // The library takes a C string: a NUL inside would silently name another file.
  if (path.find('\0') != std::string::npos)
    throw export_tabelle::xlsx_err(common::i18n::tr("Der Pfad enthält ein NUL-Zeichen", "The path contains a NUL character"));
  const std::array<const Table*, 3> tables{&data.antworten, &data.fragen, &data.sessions};
  for (const auto* table : tables) check_fits(*table);
  Book book(path);
  for (const auto* table : tables) write_sheet(book, *table);
  book.save();
}

bool is_xlsx_path(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  constexpr std::string_view xlsx = "xlsx";
  return ext.size() == xlsx.size() && std::equal(ext.begin(), ext.end(), xlsx.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

}  // namespace zv::transfer::raw_export
