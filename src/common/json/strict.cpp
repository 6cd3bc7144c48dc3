/*
 * Parses JSON text in one pass and checks it against an expected Shape while the tokens arrive.
 * parse_as runs nlohmann's SAX parser with a Reader as handler: each value event finds its slot
 * from the innermost open Frame, is checked against that slot's shape and is then stored in the
 * tree or dropped. The first fault is recorded with line, column, key and path, and ends the
 * parse. CountingIterator publishes how far the lexer has read, from which the Reader derives
 * those positions.
 */
#include "common/json/strict.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

#include "common/text.hpp"

namespace zv::common::json {

namespace detail {
// Other shapes and the reader refer to shapes by address, so these need static lifetime.
const Shape text_shape{Shape::Kind::Text};
const Shape flag_shape{Shape::Kind::Flag};
const Shape count32_shape{Shape::Kind::Count32};
const Shape count64_shape{Shape::Kind::Count64};
const Shape signed64_shape{Shape::Kind::Signed64};
const Shape number_shape{Shape::Kind::Number};
const Shape any_shape{Shape::Kind::Any};

bool is_null(const nlohmann::json& v) { return v.is_null(); }
bool is_array(const nlohmann::json& v) { return v.is_array(); }
// The library's size() gives 1 for a scalar and the member count for an object; the test keeps
// both from passing as an array length.
std::size_t array_size(const nlohmann::json& v) { return v.is_array() ? v.size() : 0; }
// Unchecked: i must be below array_size(v).
const nlohmann::json& array_at(const nlohmann::json& v, std::size_t i) { return v[i]; }
const nlohmann::json* member(const nlohmann::json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// These conversions expect a value that already passed the matching shape. Another kind throws,
// and a number too large for 32 bits would be narrowed without notice; fits holds Count32 to its
// range beforehand.
void assign(std::string& out, const nlohmann::json& v) { out = v.get<std::string>(); }
void assign(bool& out, const nlohmann::json& v) { out = v.get<bool>(); }
void assign(std::uint32_t& out, const nlohmann::json& v) { out = v.get<std::uint32_t>(); }
void assign(std::uint64_t& out, const nlohmann::json& v) { out = v.get<std::uint64_t>(); }
void assign(std::int64_t& out, const nlohmann::json& v) { out = v.get<std::int64_t>(); }
void assign(double& out, const nlohmann::json& v) { out = v.get<double>(); }
void assign(nlohmann::json& out, const nlohmann::json& v) { out = v; }
}  // namespace detail

namespace {

using detail::any_shape;
// Accepts a value of any kind, which is then read but not kept.
const Shape ignored_shape{Shape::Kind::Ignored};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Length of the JSON number at the start of s (the lexer reads the longest such prefix).
std::size_t number_length(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  // A leading zero ends the integer part, so "012" has length 1.
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else {
    digits();
  }
  // The point counts only with a digit after it: "1.x" has length 1.
  if (i + 1 < s.size() && s[i] == '.' && s[i + 1] >= '0' && s[i + 1] <= '9') {
    ++i;
    digits();
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    // The exponent is tried with a second index, so an incomplete one leaves i before the 'e':
    // "1e+" has length 1, while "-12.5e3" has 7.
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && s[j] >= '0' && s[j] <= '9') {
      i = j;
      digits();
    }
  }
  return i;
}

Position position_at(std::string_view text, std::size_t offset, bool byte_columns) {
  offset = std::min(offset, text.size());
  const auto head = text.substr(0, offset);
  Position p;
  p.line = 1 + static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
  const auto line_start = head.rfind('\n');
  const auto line = line_start == std::string_view::npos ? head : head.substr(line_start + 1);
  p.column = byte_columns ? line.size() : common::text::code_points(line);
  return p;
}

std::string quoted_keys(const RecordShape& record) {
  std::string out;
  for (const auto& f : record.fields) {
    if (!out.empty()) out += ", ";
    out += '`' + f.key + '`';
  }
  return out;
}

// Lists recurse into their element, so a nullable list of strings reads "an array of a string or
// null".
std::string expected_name(const Shape& shape) {
  std::string name;
  switch (shape.kind) {
    case Shape::Kind::Any: name = "a value"; break;
    case Shape::Kind::Text: name = "a string"; break;
    case Shape::Kind::Flag: name = "a boolean"; break;
    case Shape::Kind::Count32: name = "an integer from 0 to 4294967295"; break;
    case Shape::Kind::Count64: name = "an integer from 0 to 18446744073709551615"; break;
    case Shape::Kind::Signed64: name = "an integer from -9223372036854775808 to 9223372036854775807"; break;
    case Shape::Kind::Number: name = "a number"; break;
    case Shape::Kind::List: name = "an array of " + expected_name(*shape.element); break;
    case Shape::Kind::Record: name = shape.record->name; break;
    case Shape::Kind::Ignored: name = "a value"; break;
  }
  if (shape.nullable) name += " or null";
  return name;
}

// Short form of a text for descriptions.
std::string excerpt(std::string_view s) {
  constexpr std::size_t max_points = 40;
  // Cutting by code points keeps a multi-byte character whole. dump supplies the quotes and
  // escapes, and the ellipsis goes outside the quotes.
  if (common::text::code_points(s) <= max_points) return dump(nlohmann::json(std::string(s)));
  return dump(nlohmann::json(std::string(common::text::first_code_points(s, max_points)))) + "…";
}

// The lexer's fault in this reader's words. Invalid escapes say "escape" (callers look for the word
// to repair stray backslashes); a raw control character must not.
std::string syntax_fault(std::string_view lexer_text) {
  std::string what = common::text::valid_utf8(lexer_text);
  const auto colon = what.find(": ");
  // Drops the library's prefix up to its first ": ", which contains a position of its own; fail
  // appends the reader's position instead.
  if (what.starts_with("[json.exception.") && colon != std::string::npos) what.erase(0, colon + 2);
  const auto last_read = what.find("; last read: ");
  const std::string read = last_read == std::string::npos ? "" : what.substr(last_read);
  // These tests rely on the wording of the library's messages. A message that matches none of them
  // is passed on without its prefix.
  if (what.find("forbidden character after backslash") != std::string::npos)
    return "invalid escape sequence after a backslash" + read;
  if (what.find("must be followed by 4 hex digits") != std::string::npos)
    return "invalid Unicode escape: \\u needs four hexadecimal digits" + read;
  if (what.find("surrogate U+") != std::string::npos) return "invalid Unicode escape: a lone surrogate" + read;
  if (what.find("must be escaped") != std::string::npos) return "control character inside a string" + read;
  return what;
}

// Input iterator that lets the reader see how far the lexer has read.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // All copies write to the same cursor, so it follows whichever copy the lexer advances. The end
  // iterator takes nullptr because it is never meant to report progress.
  CountingIterator(const char* p, const char** cursor) : p_(p), cursor_(cursor) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    if (cursor_) *cursor_ = p_;
    return *this;
  }
  CountingIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  // Compares positions only; the begin and end iterators differ in their cursor.
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.p_ == b.p_; }

 private:
  const char* p_;
  const char** cursor_;
};

// SAX handler: builds the value and checks it against the expected shape as the events arrive.
class Reader {
 public:
  using json = nlohmann::json;

  Reader(std::string_view text, const Shape& root, Limits limits)
      : text_(text), root_shape_(root), limits_(limits), cursor_(text.data()) {}

  // Points into this object, so the Reader must stay in place while iterators use it.
  const char** cursor() { return &cursor_; }
  json& result() { return root_; }
  bool root_done() const { return root_done_; }
  std::size_t root_end() const { return root_end_; }
  std::optional<Error>& error() { return error_; }
  // Tells the error just reported apart: an out-of-range value, or a positional record that ended early.
  void mark_range() {
    if (error_) error_->out_of_range = true;
  }
  void mark_length(bool too_short, std::size_t read, std::size_t fields) {
    if (!error_) return;
    error_->too_short = too_short;
    error_->elements_read = read;
    error_->record_fields = fields;
  }

  void fail(ErrorKind kind, std::size_t offset, std::string key, std::string path, std::string fault) {
    // The first error wins; later calls leave it untouched.
    if (error_) return;
    Error e;
    e.kind = kind;
    e.position = position_at(text_, offset, limits_.byte_columns);
    e.key = std::move(key);
    e.path = std::move(path);
    e.description = fmt::format("{} at line {} column {}", fault, e.position.line, e.position.column);
    error_ = std::move(e);
  }

  // --- SAX interface ---
  // While a value of an undeclared record key is passed over, events only track its nesting.
  bool skipping() const { return skip_ > 0; }
  bool skip_scalar() {
    if (!count_value()) return false;
    // The passed-over value was itself a scalar, so skipping ends with it. Inside a passed-over
    // container skip_ is at least 2 and stays as it is.
    if (skip_ == 1) {
      skip_ = 0;
      last_end_ = token_end();
    }
    return true;
  }
  // The description of what was found is only built when it is needed for an error.
  bool null() {
    if (skipping()) return skip_scalar();
    return scalar(
        json(nullptr), [](const json&) { return std::string("null"); }, token_end());
  }
  bool boolean(bool b) {
    if (skipping()) return skip_scalar();
    return scalar(
        json(b), [b](const json&) { return std::string(b ? "boolean `true`" : "boolean `false`"); }, token_end());
  }
  // The lexer delivers negative integers here and the others through number_unsigned.
  bool number_integer(json::number_integer_t v) {
    if (skipping()) return skip_scalar();
    return scalar(
        json(v), [v](const json&) { return fmt::format("integer `{}`", v); }, number_end());
  }
  bool number_unsigned(json::number_unsigned_t v) {
    if (skipping()) return skip_scalar();
    return scalar(
        json(v), [v](const json&) { return fmt::format("integer `{}`", v); }, number_end());
  }
  // The raw spelling is quoted in errors, so 1.50 is not shown as 1.5.
  bool number_float(json::number_float_t v, const std::string& raw) {
    if (skipping()) return skip_scalar();
    return scalar(
        json(v), [&raw](const json&) { return fmt::format("floating point `{}`", raw); }, number_end());
  }
  bool string(std::string& s) {
    if (skipping()) return skip_scalar();
    // The text has already been moved into the json value, so the description reads it back from
    // v, not from s.
    return scalar(
        json(std::move(s)), [](const json& v) { return "string " + excerpt(v.get_ref<const std::string&>()); },
        token_end());
  }
  bool binary(json::binary_t&) { return false; }  // never produced by the text lexer

  bool start_object(std::size_t) {
    if (skipping()) return skip_open();
    return open(true);
  }
  bool start_array(std::size_t) {
    if (skipping()) return skip_open();
    return open(false);
  }

  // Only prepares the frame for the value that follows: it chooses that value's shape and whether
  // it is kept. Nothing is stored until the value itself arrives.
  bool key(std::string& k) {
    if (skipping()) return true;
    const std::size_t at = token_end();
    // number_end starts its search here, past the key.
    last_end_ = at;
    Frame& f = stack_.back();
    f.key = k;
    // Reset for each key; otherwise one ignored member would cause the members after it to be
    // dropped too.
    f.next_kept = !f.discard;
    if (f.discard) {
      f.next = &ignored_shape;
      return true;
    }
    const std::string here = join(f.path, k);
    if (f.shape->kind == Shape::Kind::Record) {
      const auto& fields = f.shape->record->fields;
      const auto it = std::find_if(fields.begin(), fields.end(), [&](const FieldShape& fs) { return fs.key == k; });
      // The record's own skip_unknown reads the value through ordinary frames with the ignored
      // shape. The limit's skip_unknown_keys instead sets skip_, after which events move counters
      // and push no frames.
      if (it == fields.end() && f.shape->record->skip_unknown) {
        f.next = &ignored_shape;
        f.next_kept = false;
        return true;
      }
      if (it == fields.end() && limits_.skip_unknown_keys) {
        skip_ = 1;
        return true;
      }
      if (it == fields.end()) {
        fail(ErrorKind::UnknownKey, at, k, here,
             fmt::format("unknown field `{}`{}, expected one of {}", k, in(f.path), quoted_keys(*f.shape->record)));
        return false;
      }
      const auto index = static_cast<std::size_t>(it - fields.begin());
      // A declared field may not repeat, even when last_repeat_wins is set; that limit applies to
      // free-form objects below.
      if (f.seen[index]) {
        fail(ErrorKind::RepeatedKey, at, k, here, fmt::format("repeated key `{}`{}", k, in(f.path)));
        return false;
      }
      f.seen[index] = true;
      f.next = it->shape;
    } else {
      if (f.value->contains(k) && !limits_.last_repeat_wins) {
        fail(ErrorKind::RepeatedKey, at, k, here, fmt::format("repeated key `{}`{}", k, in(f.path)));
        return false;
      }
      f.next = &any_shape;
    }
    return true;
  }

  bool end_object() {
    if (skipping()) return skip_close();
    const std::size_t at = token_end();
    Frame& f = stack_.back();
    if (f.shape->kind == Shape::Kind::Record) {
      const auto& fields = f.shape->record->fields;
      // Fields are checked in declaration order, so the first missing one is named.
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && !f.seen[i]) {
          fail(ErrorKind::MissingKey, at, fields[i].key, f.path,
               fmt::format("missing field `{}`{}", fields[i].key, in(f.path)));
          return false;
        }
      }
    }
    return close(at);
  }

  // A record may also be written as an array with its fields in declaration order. It then stays
  // an array in the result, and optional fields at its end may be left off.
  bool end_array() {
    if (skipping()) return skip_close();
    const std::size_t at = token_end();
    Frame& f = stack_.back();
    if (f.shape->kind == Shape::Kind::Record) {
      const auto& fields = f.shape->record->fields;
      std::size_t needed = 0;
      for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].required) needed = i + 1;
      if (f.count < needed) {
        // In that example [1] leaves count at 1; the search passes b and names c. It ends inside
        // the fields because count below needed means a required field lies at or after count.
        std::size_t missing = f.count;
        while (!fields[missing].required) ++missing;
        fail(ErrorKind::WrongLength, at, fields[missing].key, f.path,
             fmt::format("invalid length {}{}, expected {} with at least {} elements (missing field `{}`)", f.count,
                         for_path(f.path), f.shape->record->name, needed, fields[missing].key));
        mark_length(true, f.count, fields.size());
        return false;
      }
    }
    return close(at);
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    // The lexer counts the end of the text as one more character read.
    if (root_done_) {
      // Once the root value is complete, whatever follows it is reported as trailing text, not as
      // a syntax fault.
      trailing();
    } else if (position > text_.size()) {
      fail(ErrorKind::EndOfText, text_.size(), "", "",
           text_.find_first_not_of(" \t\n\r") == std::string_view::npos ? "empty text, expected a value"
                                                                        : "end of text inside a value");
    } else if (dynamic_cast<const nlohmann::detail::out_of_range*>(&ex) != nullptr) {
      // A number such as 1e999 overflows in the lexer before any number event, so slot has not run
      // for it and the key and path are rebuilt from the open frame.
      std::string key, path;
      if (!stack_.empty()) {
        const Frame& f = stack_.back();
        key = f.is_object ? f.key : f.field;
        path = f.is_object ? join(f.path, f.key) : fmt::format("{}[{}]", f.path, f.count);
      }
      fail(ErrorKind::NumberOutOfRange, position, key, path, "number out of range" + for_path(path));
    } else {
      fail(ErrorKind::Syntax, position, "", "", syntax_fault(ex.what()));
    }
    return false;
  }

  // Reports the first character after the value that is not white space.
  void trailing() {
    std::size_t i = root_end_;
    while (i < text_.size() && is_json_space(text_[i])) ++i;
    // fail expects a count of bytes read, hence i + 1: in "1 x" the value ends at 1, i is 2 and
    // the column is 3.
    fail(ErrorKind::TrailingCharacters, i + 1, "", "", "trailing characters after the value");
  }

 private:
  // One open container. The stack holds them from the root inwards, and the last one receives the
  // next event.
  struct Frame {
    bool is_object = false;
    const Shape* shape = nullptr;  // Any, List or Record
    // Points into the parent container, or at root_. It stays valid because a parent gets no new
    // element or member until this frame has been popped. Null exactly when the container is not
    // kept.
    json* value = nullptr;
    std::string path;
    std::string field;            // the nearest key above, for `Error::key`
    std::size_t count = 0;        // elements read so far (arrays)
    std::vector<bool> seen;       // record fields read so far (objects)
    const Shape* next = nullptr;  // shape of the value after the current key (objects)
    std::string key;              // the current key (objects)
    bool discard = false;         // an ignored value: its members are read, not kept
    bool next_kept = true;        // the value after the current key is kept (objects)
  };

  // Builds paths such as items[2].name; the index part is added in slot.
  static std::string join(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
  }
  static std::string in(const std::string& path) { return path.empty() ? "" : " in `" + path + "`"; }
  static std::string for_path(const std::string& path) { return path.empty() ? "" : " for `" + path + "`"; }

  // The exact end of strings, literals and brackets, since the lexer stops right after them.
  std::size_t token_end() const { return static_cast<std::size_t>(cursor_ - text_.data()); }

  // The lexer reads one character past a number; find the number's own end.
  std::size_t number_end() const {
    // Starts at the end of the previous token and steps over separators. In "[1, 23]" the value 1
    // ends at 2, so 23 starts at 4 and ends at 6, although the cursor already stands at 7.
    std::size_t start = last_end_;
    while (start < text_.size() && (is_json_space(text_[start]) || text_[start] == ',' || text_[start] == ':')) ++start;
    return start + number_length(text_.substr(start));
  }

  // Where the next value goes, what it must look like, and how errors name its place.
  struct Slot {
    const Shape* shape;
    std::string path;
    std::string key;
    bool kept = true;
  };

  // Must be called before the value is placed or its frame pushed, because an array's index is the
  // current count. An empty result means the error has already been recorded.
  std::optional<Slot> slot(std::size_t at) {
    if (stack_.empty()) return Slot{&root_shape_, "", ""};
    Frame& f = stack_.back();
    // Everything below an ignored value is ignored too, and errors name the ignored container's
    // path.
    if (f.discard) return Slot{&ignored_shape, f.path, f.field, false};
    if (f.is_object) return Slot{f.next, join(f.path, f.key), f.key, f.next_kept};
    const std::string path = fmt::format("{}[{}]", f.path, f.count);
    switch (f.shape->kind) {
      case Shape::Kind::List: return Slot{f.shape->element, path, f.field};
      case Shape::Kind::Record: {
        const auto& fields = f.shape->record->fields;
        // Positional form: element n is field n. With two fields a third element arrives at count
        // 2 and is refused.
        if (f.count >= fields.size()) {
          fail(ErrorKind::WrongLength, at, "", f.path,
               fmt::format("invalid length: more than {} elements{}, expected {} with at most {} elements",
                           fields.size(), for_path(f.path), f.shape->record->name, fields.size()));
          mark_length(false, f.count, fields.size());
          return std::nullopt;
        }
        return Slot{fields[f.count].shape, path, fields[f.count].key};
      }
      default: return Slot{&any_shape, path, f.field};
    }
  }

  // Both cases report WrongKind. For Count32, -1 is an invalid value and sets out_of_range, while
  // "x" is an invalid type.
  void wrong(const Slot& s, std::size_t at, const std::string& found, bool range) {
    const std::string where = s.path.empty() ? "" : " for `" + s.path + "`";
    fail(ErrorKind::WrongKind, at, s.key, s.path,
         fmt::format("invalid {}{}: {}, expected {}", range ? "value" : "type", where, found, expected_name(*s.shape)));
    if (range) mark_range();
  }

  bool skip_open() {
    if (!count_value()) return false;
    ++skip_;
    return true;
  }

  // Counts one more value against the budget; false (and the error) past it.
  bool count_value() {
    // A limit of 0 means no limit, and nothing is counted then. Containers count as well as
    // scalars, so [1,2] uses three; keys do not count.
    if (limits_.max_values == 0 || ++values_ <= limits_.max_values) return true;
    std::string key, path;
    if (!stack_.empty()) {
      const Frame& f = stack_.back();
      key = f.is_object ? f.key : f.field;
      path = f.path;
    }
    fail(ErrorKind::TooManyValues, token_end(), std::move(key), std::move(path),
         fmt::format("more than {} values", limits_.max_values));
    return false;
  }
  bool skip_close() {
    // For an unknown key with the value [1,[2]], skip_ goes 1, 2, 3, 2 and then 1, at which point
    // the outer array has closed and normal reading resumes.
    if (--skip_ == 1) {
      skip_ = 0;
      last_end_ = token_end();
    }
    return true;
  }

  // Whether a scalar fits the shape; `range` tells an integer of the right kind but out of range.
  static bool fits(const Shape& shape, const json& v, bool& range) {
    range = false;
    // Tested ahead of the kinds so that null passes for a nullable list or record too.
    if (v.is_null() && shape.nullable) return true;
    switch (shape.kind) {
      case Shape::Kind::Any:
      case Shape::Kind::Ignored: return true;
      case Shape::Kind::Text: return v.is_string();
      case Shape::Kind::Flag: return v.is_boolean();
      case Shape::Kind::Number: return v.is_number();
      case Shape::Kind::Count32:
        if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) return true;
        // True for -1 and 4294967296, which have the right kind but do not fit; 1.0 is stored as
        // floating point and counts as the wrong kind.
        range = v.is_number_integer();
        return false;
      case Shape::Kind::Count64:
        if (v.is_number_unsigned()) return true;
        range = v.is_number_integer();
        return false;
      case Shape::Kind::Signed64:
        // Only values stored as unsigned can exceed the signed maximum; negative ones already fit.
        if (v.is_number_unsigned()) {
          if (v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return true;
          range = true;
          return false;
        }
        return v.is_number_integer();
      case Shape::Kind::List:
      // A scalar cannot be a container; arrays and objects are checked in open.
      case Shape::Kind::Record: return false;
    }
    return false;
  }

  // Moves the value into the innermost container, or into root_ when none is open, and returns its
  // address for use as a frame's value.
  json* place(json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& f = stack_.back();
    if (f.is_object) {
      // Inserts or overwrites, which is how the last repeat wins where repeats are allowed.
      json& target = (*f.value)[f.key];
      target = std::move(v);
      return &target;
    }
    ++f.count;
    f.value->push_back(std::move(v));
    return &f.value->back();
  }

  // Call after the value's own frame has been popped: an empty stack is taken to mean that the
  // root is complete.
  void value_done(std::size_t end) {
    last_end_ = end;
    if (stack_.empty()) {
      root_done_ = true;
      root_end_ = end;
    }
  }

  // The shared path of all scalars: count, find the slot, check, store, advance. found is called
  // only on a mismatch, while v still holds its content.
  template <class Found>
  bool scalar(json&& v, Found&& found, std::size_t end) {
    if (!count_value()) return false;
    const auto s = slot(end);
    if (!s) return false;
    bool range = false;
    if (!fits(*s->shape, v, range)) {
      wrong(*s, end, found(v), range);
      return false;
    }
    if (s->kept) place(std::move(v));
    value_done(end);
    return true;
  }

  bool open(bool object) {
    if (!count_value()) return false;
    const std::size_t at = token_end();
    const auto s = slot(at);
    if (!s) return false;
    const Shape* shape = s->shape;
    // An array also satisfies a record shape, in positional form; an object never satisfies a
    // list.
    const bool ok = shape->kind == Shape::Kind::Any || shape->kind == Shape::Kind::Record ||
                    shape->kind == Shape::Kind::Ignored || (!object && shape->kind == Shape::Kind::List);
    if (!ok) {
      wrong(*s, at, object ? "an object" : "an array", false);
      return false;
    }
    // Checked before pushing, so max_depth containers may be open at once: with 2, the third
    // bracket of [[[ fails. Ignored containers count as well.
    if (stack_.size() >= limits_.max_depth) {
      fail(ErrorKind::TooDeep, at, s->key, s->path, fmt::format("nesting deeper than {} levels", limits_.max_depth));
      return false;
    }
    Frame f;
    f.is_object = object;
    f.shape = shape;
    f.path = s->path;
    f.field = s->key;
    f.discard = shape->kind == Shape::Kind::Ignored;
    // Placed in the parent while that is still the top of the stack; the new frame is pushed
    // afterwards.
    f.value = s->kept ? place(object ? json::object() : json::array()) : nullptr;
    // The positional form tracks its fields through count instead.
    if (object && shape->kind == Shape::Kind::Record) f.seen.assign(shape->record->fields.size(), false);
    stack_.push_back(std::move(f));
    last_end_ = at;
    return true;
  }

  bool close(std::size_t at) {
    // The pop comes first because value_done recognises the root by the empty stack.
    stack_.pop_back();
    value_done(at);
    return true;
  }

  std::string_view text_;
  const Shape& root_shape_;
  Limits limits_;
  const char* cursor_;
  json root_;
  std::vector<Frame> stack_;
  std::optional<Error> error_;
  // End of the last token handled, the starting point for number_end.
  std::size_t last_end_ = 0;
  std::size_t values_ = 0;
  // 0: not skipping; 1: the next value is passed over; above 1: that many - 1 containers open in it.
  std::size_t skip_ = 0;
  bool root_done_ = false;
  std::size_t root_end_ = 0;
};

}  // namespace

std::expected<nlohmann::json, Error> parse_as(std::string_view text, const Shape& shape, Limits limits) {
  Reader reader(text, shape, limits);
  // The library's lexer would skip a byte order mark without a word, so it is refused before
  // parsing starts.
  if (text.starts_with("\xEF\xBB\xBF")) {
    reader.fail(ErrorKind::Syntax, 1, "", "", "byte order mark before the value");
    return std::unexpected(std::move(*reader.error()));
  }
  const CountingIterator first(text.data(), reader.cursor());
  const CountingIterator last(text.data() + text.size(), nullptr);
  // Not strict in nlohmann's sense: the reader checks what follows the value itself.
  const bool ok = nlohmann::json::sax_parse(first, last, &reader, nlohmann::json::input_format_t::json, false);
  if (!ok || reader.error()) {
    // Guarantees that a failed parse carries an error, since the next line dereferences it.
    if (!reader.error()) reader.fail(ErrorKind::Syntax, reader.root_end(), "", "", "not a JSON value");
    return std::unexpected(std::move(*reader.error()));
  }
  const std::size_t end = reader.root_end();
  // For a number at the root root_end is the number's own end, so the character directly after it
  // is examined too. With first_value_only the rest of the text is left to the caller.
  if (!limits.first_value_only && text.substr(end).find_first_not_of(" \t\n\r") != std::string_view::npos) {
    reader.trailing();
    return std::unexpected(std::move(*reader.error()));
  }
  return std::move(reader.result());
}

std::expected<nlohmann::json, Error> parse(std::string_view text, Limits limits) {
  return parse_as(text, any_shape, limits);
}

// The text null and a text that fails to parse give the same result; use parse where the
// difference matters.
nlohmann::json parse_or_null(std::string_view text) {
  auto value = parse(text);
  return value ? std::move(*value) : nlohmann::json();
}

std::string dump(const nlohmann::json& value) {
  // Writes compact text with non-ASCII characters as they are; ill-formed UTF-8 is replaced where
  // the default handler would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string_view kind_name(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::number_integer:
    // Signed and unsigned storage is a library detail, so both get one name.
    case nlohmann::json::value_t::number_unsigned: return "an integer";
    case nlohmann::json::value_t::number_float: return "a number";
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::object: return "an object";
    // Covers the library's remaining types, binary and discarded.
    default: return "a value";
  }
}

}  // namespace zv::common::json
