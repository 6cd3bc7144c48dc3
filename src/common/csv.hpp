#pragma once
// The one CSV codec: a reader and a writer with a configurable separator and double-quote quoting,
// plus the text helper every CSV consumer needs (byte-order marks); files are decoded by
// common/encoding.
#include <cstddef>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zv::common::csv {

// A reading failure; what() names the problem and the line on which its record began.
class Error : public std::runtime_error {
 public:
  Error(std::string message, std::size_t line);
  std::size_t line() const noexcept { return line_; }

 private:
  std::size_t line_;
};

struct ReadOptions {
  char delimiter = ',';
  char quote = '"';
  // A line with nothing on it yields no record (it still counts for line numbers).
  bool skip_empty_lines = true;
};

// Reads records one at a time, so callers can stop early or keep only a few.
// Records end at CR, LF or CR LF; records may differ in length; fields are not trimmed.
// A quoted field may hold separators, line breaks and doubled quotes; a quote inside an
// unquoted field is an ordinary character. A quoted field left open at the end of the text
// is an error.
class Reader {
 public:
  explicit Reader(std::string_view text, ReadOptions options = {});

  // The next record; false (and `fields` empty) when the text is used up.
  bool next(std::vector<std::string>& fields);
  // 1-based line on which the record last returned began.
  std::size_t line() const noexcept { return record_line_; }

 private:
  bool at_line_end() const;
  void skip_line_end();
  void read_quoted(std::string& field);
  void read_plain(std::string& field);

  std::string_view text_;
  ReadOptions options_;
  std::size_t pos_ = 0;
  std::size_t current_line_ = 1;
  std::size_t record_line_ = 0;
};

std::vector<std::vector<std::string>> read_all(std::string_view text, ReadOptions options = {});

struct WriteOptions {
  char delimiter = ',';
  char quote = '"';
  std::string_view terminator = "\n";
  std::string_view preamble = {};  // written once before the first record, e.g. a byte-order mark
};

// Quotes a field only when it holds the separator, the quote, CR or LF; doubles the quote inside.
// A record of one empty field is written as two quotes, so that it reads back as a record.
class Writer {
 public:
  explicit Writer(WriteOptions options = {});

  void write_record(std::span<const std::string> fields);
  void write_record(std::span<const std::string_view> fields);
  void write_record(std::initializer_list<std::string_view> fields);

  const std::string& text() const noexcept { return out_; }
  std::string take() { return std::move(out_); }

 private:
  bool needs_quotes(std::string_view field) const;
  void write_field(std::string_view field);
  void end_record(std::size_t field_count, bool only_field_empty);
  template <class Fields>
  void write_fields(const Fields& fields);

  WriteOptions options_;
  std::string out_;
};

// A field that spreadsheet programs would run as a formula (one starting with "=", "+", "-", "@",
// a tab or a carriage return) with an apostrophe put before it; a plain number ("-3", "+1.5",
// "-0,25", "1e-3") stays as it is, since spreadsheet users expect numbers there.
std::string formula_safe(std::string_view field);
// True when the field starts with a character that makes formula_safe look at it.
bool may_run_as_formula(std::string_view field);

// The text without any number of leading byte-order marks (U+FEFF).
std::string_view strip_bom(std::string_view text);

}  // namespace zv::common::csv
