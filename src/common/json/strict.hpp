#pragma once
// The one strict reader for JSON that comes from outside (option texts, command arguments, client
// messages, bundles, stored texts that are read back).
//
// What "strict" means here:
//   - the text holds exactly one JSON value; only space, tab, line feed and carriage return may stand
//     around it (no byte order mark, no comments, no second value);
//   - a key that occurs twice in one object is refused, even with equal values;
//   - numbers keep their kind: a non-negative integer is unsigned, a negative one signed, anything with
//     a fraction or an exponent (or beyond 64 bits) is floating point;
//   - nesting deeper than `Limits::max_depth` is refused;
//   - a failure is an `Error` with its kind, the line and column where reading stopped and, where there
//     is one, the key concerned.
//
// Two levels of use:
//   - `parse` reads any value into an `nlohmann::json` (its objects are key-sorted);
//   - `Record<T>` reads a C++ struct with declared keys: unknown keys, missing required keys, values of
//     the wrong kind and arrays of the wrong length are refused while the text is read, so the first
//     fault from left to right is the one reported. A JSON array is read positionally (its elements are
//     the fields in declaration order). Missing non-required keys keep the value that `T{}` gives them,
//     so the struct's default member initialisers are the defaults.
//
// This header needs only <nlohmann/json_fwd.hpp>; include <nlohmann/json.hpp> where the values are used.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zv::common::json {

// 1-based line; column = characters (code points) of that line read so far, 0 before the first.
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

enum class ErrorKind {
  Syntax,              // the text is not JSON at this point
  NumberOutOfRange,    // a number too large for a 64-bit float (e.g. 1e400)
  EndOfText,           // the text ends inside a value (an empty text too)
  TrailingCharacters,  // something other than white space follows the value
  RepeatedKey,         // a key occurs twice in one object
  TooDeep,             // nesting beyond the depth limit
  TooManyValues,       // more values than `Limits::max_values`
  WrongKind,           // a value of another JSON kind, or an integer out of the expected range
  UnknownKey,          // a key that the record does not declare
  MissingKey,          // a required key is absent
  WrongLength,         // a positionally read record with too few or too many elements
};

struct Error {
  ErrorKind kind = ErrorKind::Syntax;
  // WrongKind: the value had the right JSON kind but lay outside the expected range.
  bool out_of_range = false;
  // WrongLength: the positional record ended early (else it had too many elements), with the
  // number of elements read and the number of fields the record declares.
  bool too_short = false;
  std::size_t elements_read = 0;
  std::size_t record_fields = 0;
  Position position;
  // The key concerned (the field name), empty when the fault concerns no key.
  std::string key;
  // Where in the value: keys joined by "." and array indexes as "[i]", e.g. "choices[1].id".
  std::string path;
  // Complete English description that names the fault, the key and ends with " at line L column C".
  std::string description;
};

struct Limits {
  std::size_t max_depth = 128;
  // Record keys that the record does not declare are passed over with their value (never built and
  // outside the depth limit) instead of being refused.
  bool skip_unknown_keys = false;
  // Inside values of any shape (embedded values), a repeated member keeps its last value; the
  // declared keys of a record still refuse a repeat.
  bool last_repeat_wins = false;
  // Columns count bytes instead of code points.
  bool byte_columns = false;
  // Only the first value is read; whatever follows it stays unread.
  bool first_value_only = false;
  // The most values the text may hold, counted as they are read: every object, array, string,
  // number, boolean and null, kept or passed over. Refused at the first one past it, before it is
  // built, so a text of tiny values cannot cost many times its size. 0: no bound.
  std::size_t max_values = 0;
};

// --- shapes: what a value must look like ---------------------------------------------------------

struct RecordShape;

struct Shape {
  enum class Kind {
    Any,       // every JSON value
    Text,      // a string
    Flag,      // true or false
    Count32,   // an integer 0 .. 2^32-1 written without fraction or exponent
    Count64,   // an integer 0 .. 2^64-1
    Signed64,  // an integer -2^63 .. 2^63-1
    Number,    // every JSON number
    List,      // an array of `element`
    Record,    // an object (or a positional array) of `record`
    Ignored,   // every JSON value, checked for syntax and depth only: repeated keys inside are allowed
               // and only its kind is kept (a scalar as it is, an object or array empty)
  };
  Kind kind = Kind::Any;
  bool nullable = false;  // null is accepted as well
  const Shape* element = nullptr;
  const RecordShape* record = nullptr;
};

struct FieldShape {
  std::string key;
  const Shape* shape = nullptr;
  bool required = false;
};

struct RecordShape {
  std::string name;  // how descriptions name it, e.g. "struct Choice"
  std::vector<FieldShape> fields;
  // Keys the record does not declare are skipped (repeated ones too) instead of refused; a
  // declared key is still refused when repeated. For peers that may send newer fields.
  bool skip_unknown = false;
};

// --- reading -------------------------------------------------------------------------------------

// Reads exactly one value of any shape.
std::expected<nlohmann::json, Error> parse(std::string_view text, Limits limits = {});
// Reads exactly one value and checks it against `shape` while reading.
std::expected<nlohmann::json, Error> parse_as(std::string_view text, const Shape& shape, Limits limits = {});
// For texts that "count as null" when they do not read (stored texts read back for display).
nlohmann::json parse_or_null(std::string_view text);

// Compact text of a value, keys in the value's own order, invalid UTF-8 replaced (never throws).
std::string dump(const nlohmann::json& value);

// The value's JSON kind as descriptions name it: "null", "a boolean", "an integer", "a number",
// "a string", "an array", "an object".
std::string_view kind_name(const nlohmann::json& value);

// --- typed records -------------------------------------------------------------------------------

template <class T>
class Record;

// Nested records are found through `record_of(Tag<S>)`, declared next to the struct S:
//   const zv::common::json::Record<S>& record_of(zv::common::json::Tag<S>);
template <class T>
struct Tag {};

namespace detail {
// Access to checked values, kept out of line so that this header needs no full nlohmann header.
bool is_null(const nlohmann::json& v);
bool is_array(const nlohmann::json& v);
std::size_t array_size(const nlohmann::json& v);
const nlohmann::json& array_at(const nlohmann::json& v, std::size_t i);
const nlohmann::json* member(const nlohmann::json& v, std::string_view key);

void assign(std::string& out, const nlohmann::json& v);
void assign(bool& out, const nlohmann::json& v);
void assign(std::uint32_t& out, const nlohmann::json& v);
void assign(std::uint64_t& out, const nlohmann::json& v);
void assign(std::int64_t& out, const nlohmann::json& v);
void assign(double& out, const nlohmann::json& v);
void assign(nlohmann::json& out, const nlohmann::json& v);

extern const Shape any_shape;
extern const Shape text_shape, flag_shape, count32_shape, count64_shape, signed64_shape, number_shape;

template <class M>
struct is_vector : std::false_type {};
template <class E>
struct is_vector<std::vector<E>> : std::true_type {};
template <class M>
struct is_optional : std::false_type {};
template <class E>
struct is_optional<std::optional<E>> : std::true_type {};

template <class M>
const Shape& shape_of();

template <class M>
void assign_any(M& out, const nlohmann::json& v) {
  if constexpr (is_vector<M>::value) {
    out.clear();
    const std::size_t n = array_size(v);
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) assign_any(out.emplace_back(), array_at(v, i));
  } else if constexpr (is_optional<M>::value) {
    if (is_null(v)) {
      out.reset();
    } else {
      typename M::value_type inner{};
      assign_any(inner, v);
      out = std::move(inner);
    }
  } else if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, bool> || std::is_same_v<M, std::uint32_t> ||
                       std::is_same_v<M, std::uint64_t> || std::is_same_v<M, std::int64_t> ||
                       std::is_same_v<M, double> || std::is_same_v<M, nlohmann::json>) {
    assign(out, v);
  } else {
    out = record_of(Tag<M>{}).from_checked(v);
  }
}

template <class M>
const Shape& shape_of() {
  if constexpr (std::is_same_v<M, nlohmann::json>) {
    return any_shape;
  } else if constexpr (std::is_same_v<M, std::string>) {
    return text_shape;
  } else if constexpr (std::is_same_v<M, bool>) {
    return flag_shape;
  } else if constexpr (std::is_same_v<M, std::uint32_t>) {
    return count32_shape;
  } else if constexpr (std::is_same_v<M, std::uint64_t>) {
    return count64_shape;
  } else if constexpr (std::is_same_v<M, std::int64_t>) {
    return signed64_shape;
  } else if constexpr (std::is_same_v<M, double>) {
    return number_shape;
  } else if constexpr (is_vector<M>::value) {
    static const Shape list{Shape::Kind::List, false, &shape_of<typename M::value_type>(), nullptr};
    return list;
  } else if constexpr (is_optional<M>::value) {
    static const Shape nullable = [] {
      Shape s = shape_of<typename M::value_type>();
      s.nullable = true;
      return s;
    }();
    return nullable;
  } else {
    return record_of(Tag<M>{}).shape();
  }
}
}  // namespace detail

// A struct read from JSON by declared keys. Build it once (a function-local static) with
//   Record<Choice>("struct Choice").required("id", &Choice::id).field("image", &Choice::image)...
// Member types: std::string, bool, std::uint32_t, std::uint64_t, std::int64_t, double,
// nlohmann::json (any value, null included), std::vector<X>, std::optional<X> (null or absent = no
// value) and nested records; `tree` declares a list of records of the same kind.
template <class T>
class Record {
 public:
  explicit Record(std::string name) { record_.name = std::move(name); }

  // A key that must be present.
  template <class M>
  Record&& required(std::string key, M T::*member) && {
    add(std::move(key), member, true);
    return std::move(*this);
  }
  // A key that may be missing; then the member keeps the value of `T{}`.
  template <class M>
  Record&& field(std::string key, M T::*member) && {
    add(std::move(key), member, false);
    return std::move(*this);
  }
  // Skip undeclared keys instead of refusing them (see `RecordShape::skip_unknown`).
  Record&& skip_unknown() && {
    record_.skip_unknown = true;
    return std::move(*this);
  }

  // A list of records of this same kind (a tree of records); its shape points back at this record.
  Record&& tree(std::string key, std::vector<T> T::*member) && {
    record_.fields.push_back(FieldShape{std::move(key), &self_list_, false});
    setters_.push_back([member](T& out, const nlohmann::json& v) { detail::assign_any(out.*member, v); });
    return std::move(*this);
  }

  std::expected<T, Error> read(std::string_view text, Limits limits = {}) const {
    auto value = parse_as(text, shape(), limits);
    if (!value) return std::unexpected(std::move(value.error()));
    return from_checked(*value);
  }
  // Reads an already parsed value by the same rules (positions then refer to its compact text).
  std::expected<T, Error> read_value(const nlohmann::json& value) const { return read(dump(value)); }

  const Shape& shape() const { return shape_; }
  const RecordShape& record_shape() const { return record_; }

  // Fills the struct from a value that has passed `shape()`.
  T from_checked(const nlohmann::json& value) const {
    T out{};
    if (detail::is_array(value)) {
      const std::size_t n = detail::array_size(value);
      for (std::size_t i = 0; i < n && i < setters_.size(); ++i) setters_[i](out, detail::array_at(value, i));
    } else {
      for (std::size_t i = 0; i < setters_.size(); ++i)
        if (const auto* m = detail::member(value, record_.fields[i].key)) setters_[i](out, *m);
    }
    return out;
  }

  // The shape points into the record, so a move re-points it.
  Record(Record&& other) noexcept : record_(std::move(other.record_)), setters_(std::move(other.setters_)) {
    for (auto& f : record_.fields)
      if (f.shape == &other.self_list_) f.shape = &self_list_;
  }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  Record& operator=(Record&&) = delete;

 private:
  template <class M>
  void add(std::string key, M T::*member, bool required) {
    record_.fields.push_back(FieldShape{std::move(key), &detail::shape_of<M>(), required});
    setters_.push_back([member](T& out, const nlohmann::json& v) { detail::assign_any(out.*member, v); });
  }

  RecordShape record_;
  Shape shape_{Shape::Kind::Record, false, nullptr, &record_};
  Shape self_list_{Shape::Kind::List, false, &shape_, nullptr};
  std::vector<std::function<void(T&, const nlohmann::json&)>> setters_;
};

}  // namespace zv::common::json
