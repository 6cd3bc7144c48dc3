/*
 * Reads CSV text into records and writes records back as CSV text. Reader keeps one position in
 * the text: each call of next() resumes there, collects fields up to a line end and leaves the
 * position behind it, so records come strictly in order. Writer appends to a single string,
 * quoting a field only after a scan finds a character that would break the record apart. The free
 * functions at the end check single fields for spreadsheet formulas and strip byte-order marks.
 */
#include "common/csv.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

namespace zv::common::csv {

Error::Error(std::string message, std::size_t line)
    : std::runtime_error(fmt::format("{} (line {})", message, line)), line_(line) {}

Reader::Reader(std::string_view text, ReadOptions options) : text_(text), options_(options) {}

// Reads text_[pos_] unchecked, so callers must first make sure that pos_ is inside the text.
bool Reader::at_line_end() const { return text_[pos_] == '\n' || text_[pos_] == '\r'; }

void Reader::skip_line_end() {
  // CR LF is stepped over as one break; taken as two, it would count two lines and leave an empty
  // one behind.
  if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
  ++pos_;
  ++current_line_;
}

void Reader::read_quoted(std::string& field) {
  // Kept because current_line_ moves on with every break inside the field; the error should point
  // to where the quote was opened.
  const std::size_t opened_on = current_line_;
  ++pos_;  // the opening quote
  while (true) {
    if (pos_ >= text_.size()) throw Error("quoted field is not closed", opened_on);
    const char c = text_[pos_];
    if (c == options_.quote) {
      if (pos_ + 1 < text_.size() && text_[pos_ + 1] == options_.quote) {
        field += c;
        pos_ += 2;
        continue;
      }
      ++pos_;
      return;
    }
    // A CR directly before an LF is not counted, since the LF that follows is: "a\r\nb" in quotes
    // adds one line, as do "a\nb" and "a\rb".
    if (c == '\n' || (c == '\r' && !(pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n'))) ++current_line_;
    field += c;
    ++pos_;
  }
}

void Reader::read_plain(std::string& field) {
  while (pos_ < text_.size() && text_[pos_] != options_.delimiter && !at_line_end()) field += text_[pos_++];
}

bool Reader::next(std::vector<std::string>& fields) {
  fields.clear();
  if (options_.skip_empty_lines) {
    while (pos_ < text_.size() && at_line_end()) skip_line_end();
  }
  if (pos_ >= text_.size()) return false;
  record_line_ = current_line_;
  while (true) {
    std::string& field = fields.emplace_back();
    if (pos_ < text_.size() && text_[pos_] == options_.quote) {
      read_quoted(field);
      // Text after the closing quote belongs to the field, as most office programs read it.
      read_plain(field);
    } else {
      read_plain(field);
    }
    // The end of the text is tested only after a field was added, so "a," gives two fields, "a"
    // and an empty one.
    if (pos_ >= text_.size()) return true;
    if (text_[pos_] == options_.delimiter) {
      ++pos_;
      continue;
    }
    skip_line_end();
    return true;
  }
}

std::vector<std::vector<std::string>> read_all(std::string_view text, ReadOptions options) {
  Reader reader(text, options);
  std::vector<std::vector<std::string>> records;
  // next() clears the vector before filling it, so it can be reused after its contents were moved
  // away.
  std::vector<std::string> fields;
  while (reader.next(fields)) records.push_back(std::move(fields));
  return records;
}

// The preamble is copied here, but the terminator stays a view that is read for every record, so
// its characters must outlive the writer.
Writer::Writer(WriteOptions options) : options_(options), out_(options.preamble) {}

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;

// Whether any of the eight bytes of `word` is `byte`.
bool has_byte(std::uint64_t word, char byte) {
  // Bytes equal to `byte` become zero in x. Subtracting one from a zero byte sets its top bit,
  // while ~x rules out bytes that had that bit already. A borrow can mark a wrong byte only above
  // a real zero, so the yes or no is exact.
  const std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(byte));
  return ((x - kOnes) & ~x & (kOnes << 7)) != 0;
}

}  // namespace

bool Writer::needs_quotes(std::string_view field) const {
  // Eight bytes at a time, then the rest one by one: find_first_of would look every byte up in
  // the set through memchr, and a long export writes tens of millions of fields.
  const char delimiter = options_.delimiter;
  const char quote = options_.quote;
  std::size_t i = 0;
  for (; i + 8 <= field.size(); i += 8) {
    std::uint64_t word;
    // memcpy because the field's data may start at any address, where reading it through a 64-bit
    // pointer would be undefined.
    std::memcpy(&word, field.data() + i, 8);
    if (has_byte(word, delimiter) || has_byte(word, quote) || has_byte(word, '\r') || has_byte(word, '\n')) return true;
  }
  for (const char c : field.substr(i))
    if (c == delimiter || c == quote || c == '\r' || c == '\n') return true;
  return false;
}

void Writer::write_field(std::string_view field) {
  if (!needs_quotes(field)) {
    out_ += field;
    return;
  }
  out_ += options_.quote;
  for (const char c : field) {
    // Doubling the quote lets the reader tell it from the closing one: a"b is written as "a""b".
    if (c == options_.quote) out_ += options_.quote;
    out_ += c;
  }
  out_ += options_.quote;
}

void Writer::end_record(std::size_t field_count, bool only_field_empty) {
  // Without the two quotes the line would be blank, and a reader that skips empty lines would lose
  // the record.
  if (field_count == 1 && only_field_empty) {
    out_ += options_.quote;
    out_ += options_.quote;
  }
  out_ += options_.terminator;
}

template <class Fields>
void Writer::write_fields(const Fields& fields) {
  std::size_t i = 0;
  for (const std::string_view field : fields) {
    if (i++ > 0) out_ += options_.delimiter;
    write_field(field);
  }
  // The size is tested first because begin() of an empty record must not be dereferenced.
  end_record(fields.size(), fields.size() > 0 && std::string_view(*fields.begin()).empty());
}

void Writer::write_record(std::span<const std::string> fields) { write_fields(fields); }
void Writer::write_record(std::span<const std::string_view> fields) { write_fields(fields); }
void Writer::write_record(std::initializer_list<std::string_view> fields) { write_fields(fields); }

std::string_view strip_bom(std::string_view text) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  while (text.starts_with(bom)) text.remove_prefix(bom.size());
  return text;
}

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Sign, digits with at most one "." or ",", an optional exponent; at least one digit before it.
bool plain_number(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  bool separator = false;
  for (; i < s.size(); ++i) {
    if (digit(s[i])) {
      ++digits;
    } else if ((s[i] == '.' || s[i] == ',') && !separator) {
      separator = true;
    } else {
      break;
    }
  }
  // Refuses a lone sign or separator, such as "-" or ",".
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < s.size() && digit(s[i])) ++i;
    if (i == start) return false;
  }
  // Anything left over means no number: "1.2.3" stops at the second point, "-3+4" at the plus.
  return i == s.size();
}

}  // namespace

bool may_run_as_formula(std::string_view field) {
  if (field.empty()) return false;
  const char first = field.front();
  return first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r';
}

// "-3" passes as a number, while "-3+4" becomes "'-3+4".
std::string formula_safe(std::string_view field) {
  if (!may_run_as_formula(field) || plain_number(field)) return std::string(field);
  return "'" + std::string(field);
}

}  // namespace zv::common::csv
