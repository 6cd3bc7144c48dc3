#include "transfer/raw_export.hpp"

#include <SQLiteCpp/Exception.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <optional>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/csv.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "transfer/csv_datei.hpp"
#include "transfer/export_tabelle.hpp"
#include "transfer/raw_rows.hpp"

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

// The cell's CSV text; a view into the cell, into buf, or into guarded (a formula-safe copy).
std::string_view cell_text(const Cell& cell, char separator, std::string& guarded, NumberBuffer& buf) {
  if (const auto* t = cell.as_text()) {
    if (!common::csv::may_run_as_formula(*t)) return *t;
    guarded = common::csv::formula_safe(*t);
    return guarded;
  }
  if (const auto* n = cell.as_integer()) return integer_text(*n, buf);
  if (const auto* x = cell.as_real()) return float_text(*x, separator, buf);
  return {};
}

// Byte position of the first ill-formed sequence. Nearly every piece has none, and the whole check
// goes eight ASCII bytes at a time; only a piece that fails it is walked code point by code point.
std::size_t first_ill_formed(std::string_view s) {
  if (common::text::is_valid_utf8(s)) return s.size();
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

// Records as they come, handed on to `put` in pieces of whole records (so a piece never splits a
// character), each checked to be UTF-8 before it goes.
class CsvSchreiber final : public raw_data::RowSink {
 public:
  explicit CsvSchreiber(std::function<void(std::string_view)> put)
      : put_(std::move(put)), separator_(common::i18n::decimal_separator().front()), writer_(options(true)) {}

  void begin(const std::string&, const std::vector<std::string>& header) override { writer_.write_record(header); }
  void row(raw_data::Row&& row) override { write(row); }
  void end() override { drain(); }

  // Per column: texts are written from the cells themselves, numbers from their own buffer.
  void write(const raw_data::Row& row) {
    if (bufs_.size() < row.size()) {
      bufs_.resize(row.size());
      guarded_.resize(row.size());
    }
    fields_.resize(row.size());
    for (std::size_t c = 0; c < row.size(); ++c) fields_[c] = cell_text(row[c], separator_, guarded_[c], bufs_[c]);
    writer_.write_record(std::span<const std::string_view>(fields_));
    if (writer_.text().size() >= kPiece) drain();
  }

 private:
  static constexpr std::size_t kPiece = std::size_t{1} << 20;

  static common::csv::WriteOptions options(bool first) {
    return {.delimiter = ';', .quote = '"', .terminator = "\r\n", .preamble = first ? "\xEF\xBB\xBF" : ""};
  }

  void drain() {
    const std::string& piece = writer_.text();
    if (const auto bad = first_ill_formed(piece); bad < piece.size())
      throw encoding_err("invalid UTF-8 at byte " + std::to_string(written_ + bad));
    put_(piece);
    written_ += piece.size();
    writer_ = common::csv::Writer(options(false));
  }

  std::function<void(std::string_view)> put_;
  char separator_;
  common::csv::Writer writer_;
  std::size_t written_ = 0;
  std::vector<std::string_view> fields_;
  std::vector<std::string> guarded_;
  std::vector<NumberBuffer> bufs_;
};

// --- workbook ------------------------------------------------------------------------------------

[[noreturn]] void refuse(lxw_error error) { throw export_tabelle::xlsx_err(static_cast<int>(error)); }

void check(lxw_error error) {
  if (error != LXW_NO_ERROR) refuse(error);
}

std::string too_large(std::string_view table, std::size_t count, bool rows) {
  const auto lang = common::i18n::locale();
  return std::string(common::i18n::tr_in(lang, "die Tabelle „", "the table \"")) + std::string(table) +
         std::string(common::i18n::tr_in(lang, "“ hat ", "\" has ")) + std::to_string(count) +
         std::string(rows ? common::i18n::tr_in(
                                lang, " Zeilen, ein Arbeitsblatt fasst höchstens 1048575 – bitte als CSV exportieren",
                                " rows, a worksheet holds at most 1048575 – please export as CSV")
                          : common::i18n::tr_in(
                                lang, " Spalten, ein Arbeitsblatt fasst höchstens 16384 – bitte als CSV exportieren",
                                " columns, a worksheet holds at most 16384 – please export as CSV"));
}

void check_columns(const std::string& name, const std::vector<std::string>& header) {
  if (header.size() > kMaxSheetColumns) throw export_tabelle::xlsx_err(too_large(name, header.size(), false));
}

// A table a sheet cannot take is refused before anything is written.
void check_fits(const Table& table) {
  if (table.rows.size() > kMaxSheetRows) throw export_tabelle::xlsx_err(too_large(table.name, table.rows.size(), true));
  check_columns(table.name, table.header);
}

void check_path(const std::string& path) {
  // The library takes a C string: a NUL inside would silently name another file.
  if (path.find('\0') != std::string::npos)
    throw export_tabelle::xlsx_err(
        common::i18n::tr("Der Pfad enthält ein NUL-Zeichen", "The path contains a NUL character"));
}

constexpr std::size_t kMaxWidth = 80;

// Characters up to the widest a column gets; a longer text needs no exact count.
std::size_t shown_chars(std::string_view s) {
  constexpr std::size_t enough_bytes = (kMaxWidth + 1) * 4;
  if (s.size() > enough_bytes) return kMaxWidth;
  return std::min(kMaxWidth, common::text::code_points(s));
}

// The column's width after the cell. A text has at most as many characters as bytes, so one no
// longer than the width in bytes is not counted: most cells of a long sheet are such.
void widen(std::size_t& width, const Cell& cell, NumberBuffer& buf) {
  if (width >= kMaxWidth) return;
  if (const auto* t = cell.as_text()) {
    if (t->size() > width) width = std::max(width, shown_chars(*t));
  } else if (const auto* n = cell.as_integer()) {
    width = std::max(width, integer_text(*n, buf).size());
  } else if (const auto* x = cell.as_real()) {
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), *x);
    width = std::max(width, std::min(kMaxWidth, static_cast<std::size_t>(r.ptr - buf.data())));
  }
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
  const std::string shown =
      sketch_column ? std::string(kSketchTooLong) : std::string(common::text::first_code_points(text, kMaxCellChars));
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

// One sheet after the other, rows as they come. Column widths follow the longest text seen, at
// most kMaxWidth (the library has no autofit); they are set when the sheet ends, which the
// constant-memory mode allows since the columns are written when the file is saved. The export
// counts its rows before it starts; should a sheet still get more than its limit, those rows are
// only counted and the sheet's end refuses the table, and as the save alone creates the file,
// nothing is written then.
class XlsxSchreiber final : public raw_data::RowSink {
 public:
  explicit XlsxSchreiber(Book& book) : book_(book) {}

  void begin(const std::string& name, const std::vector<std::string>& header) override {
    check_columns(name, header);
    name_ = name;
    sheet_ = book_.sheet(name);
    worksheet_freeze_panes(sheet_, 1, 0);
    widths_.assign(header.size(), 1);
    for (std::size_t c = 0; c < header.size(); ++c) {
      check(worksheet_write_string(sheet_, 0, static_cast<lxw_col_t>(c), header[c].c_str(), book_.bold()));
      widths_[c] = std::max(widths_[c], shown_chars(header[c]));
    }
    const auto it = std::ranges::find(header, "skizze_svg");
    sketch_ = it == header.end() ? std::nullopt : std::optional<std::size_t>(it - header.begin());
    rows_ = 0;
  }
  void row(raw_data::Row&& row) override { write(row); }
  void end() override {
    if (rows_ > kMaxSheetRows) throw export_tabelle::xlsx_err(too_large(name_, rows_, true));
    for (std::size_t c = 0; c < widths_.size(); ++c) {
      const auto col = static_cast<lxw_col_t>(c);
      check(worksheet_set_column(sheet_, col, col, static_cast<double>(widths_[c]), nullptr));
    }
  }

  void write(const raw_data::Row& row) {
    if (++rows_ > kMaxSheetRows) return;
    const auto r = static_cast<lxw_row_t>(rows_);
    for (std::size_t c = 0; c < row.size(); ++c) {
      write_cell(sheet_, r, static_cast<lxw_col_t>(c), row[c], sketch_ && *sketch_ == c);
      if (c < widths_.size()) widen(widths_[c], row[c], buf_);
    }
  }

 private:
  Book& book_;
  std::string name_;
  lxw_worksheet* sheet_ = nullptr;
  std::vector<std::size_t> widths_;
  std::optional<std::size_t> sketch_;
  std::size_t rows_ = 0;
  NumberBuffer buf_;
};

}  // namespace

AppError csv_err(std::string_view cause) {
  const auto lang = common::i18n::locale();
  return AppError::invalid(
      std::string(common::i18n::tr_in(lang, "CSV konnte nicht geschrieben werden", "Could not write CSV")) + ": " +
      std::string(cause));
}

std::string table_csv(const Table& table) {
  std::string out;
  try {
    CsvSchreiber csv([&](std::string_view piece) { out += piece; });
    csv.begin(table.name, table.header);
    for (const auto& row : table.rows) csv.write(row);
    csv.end();
  } catch (const std::length_error& e) {
    throw csv_err(e.what());
  } catch (const std::bad_alloc&) {
    throw csv_err(AppError::from_current_exception().message());
  }
  return out;
}

void write_xlsx(const raw_data::RawData& data, const std::string& path) {
  check_path(path);
  const std::array<const Table*, 3> tables{&data.antworten, &data.fragen, &data.sessions};
  for (const auto* table : tables) check_fits(*table);
  export_tabelle::mappe_ersetzen(path, [&](const std::string& temp) {
    Book book(temp);
    XlsxSchreiber sheets(book);
    for (const auto* table : tables) {
      sheets.begin(table->name, table->header);
      for (const auto& row : table->rows) sheets.write(row);
      sheets.end();
    }
    book.save();
  });
}

namespace {

std::size_t answer_rows(SQLite::Database& db, const raw_data::Scope& scope, const raw_schutz::Schutz& schutz) {
  try {
    return raw_data::answer_rows(db, scope, schutz.mindestgroesse);
  } catch (const SQLite::Exception& e) {
    throw AppError::db(e.what());
  }
}

}  // namespace

std::size_t export_file(SQLite::Database& db, const raw_data::Scope& scope, bool anonymize,
                        const raw_data::Exporter& exporter, const raw_schutz::Schutz& schutz, const std::string& path) {
  if (is_xlsx_path(path)) {
    check_path(path);
    // Counted before anything else is read, so that an answer sheet too long for a workbook is
    // refused at once. Should rows come in before the builder's snapshot, the sheet's end still
    // refuses them.
    if (const auto rows = answer_rows(db, scope, schutz); rows > kMaxSheetRows)
      throw export_tabelle::xlsx_err(too_large("Antworten", rows, true));
  }
  raw_data::Builder builder(db, scope, anonymize, exporter);
  if (is_xlsx_path(path)) {
    check_columns("Antworten", builder.antworten_header());
    for (Table* table : {&builder.fragen(), &builder.sessions()}) check_fits(*table);
    std::size_t answers = 0;
    export_tabelle::mappe_ersetzen(path, [&](const std::string& temp) {
      Book book(temp);
      XlsxSchreiber sheets(book);
      raw_schutz::Schutzfilter protect(schutz, sheets);
      builder.answers(protect);
      raw_data::feed(protect, builder.fragen());
      raw_data::feed(protect, builder.sessions());
      book.save();
      answers = protect.answers();
    });
    return answers;
  }
  std::size_t answers = 0;
  csv_datei::schreibe_csv(path, [&](const csv_datei::Ablage& put) {
    try {
      CsvSchreiber csv(put);
      raw_schutz::Schutzfilter protect(schutz, csv);
      builder.answers(protect);
      answers = protect.answers();
    } catch (const std::length_error& e) {
      throw csv_err(e.what());
    } catch (const std::bad_alloc&) {
      throw csv_err(AppError::from_current_exception().message());
    }
  });
  return answers;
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
