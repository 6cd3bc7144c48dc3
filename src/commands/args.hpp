#pragma once
// Strict decoding of command arguments from JSON: no integers from texts, no texts from numbers,
// no integers from fractions or booleans, ranges checked. A failure is a DecodeError whose text
// describes the mismatch ("invalid type: string \"5\", expected an integer").
//
// Supported out of the box: bool, every integer type, float/double, std::string, std::vector<T>,
// std::map<std::string, T>, std::optional<T> (null = absent), nlohmann::json (any value).
// A subsystem's own structure gets a decoder by specialising Decode:
//
//   template <> struct zv::commands::Decode<my::Filter> {
//     static my::Filter from(const nlohmann::json& v) {
//       expect_object(v);
//       return {field<std::int64_t>(v, "courseId"), optional_field<std::string>(v, "lang")};
//     }
//   };
//
// A struct with a strict-reader record (json/strict.hpp: `record_of(zv::common::json::Tag<S>)` declared next
// to S) is decoded by that record: unknown keys, missing required keys and wrong kinds are refused
// with the reader's description. Prefer this for structures shared with other readers.
//
// A type with neither falls back to nlohmann's from_json (lenient about number types; avoid it for
// anything read from the interface).
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/json/strict.hpp"

namespace zv::commands {

class DecodeError : public std::exception {
 public:
  explicit DecodeError(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
};

// "string \"abc\"", "integer `5`", "floating point `5.5`", "boolean `true`", "null", "sequence", "map".
std::string describe_value(const nlohmann::json& v);
[[noreturn]] void invalid_type(const nlohmann::json& v, std::string_view expected);
[[noreturn]] void invalid_value(const nlohmann::json& v, std::string_view expected);

template <class T>
struct Decode {
  static T from(const nlohmann::json& v) {
    static_assert(
        requires { v.template get<T>(); }, "no decoder for this argument type: specialise zv::commands::Decode<T>");
    try {
      return v.template get<T>();
    } catch (const nlohmann::json::exception& e) {
      std::string_view text = e.what();
      if (auto end = text.find("] "); text.starts_with("[json.exception") && end != text.npos)
        text.remove_prefix(end + 2);
      throw DecodeError(std::string(text));
    }
  }
};

template <class T>
concept HasRecord = requires {
  record_of(zv::common::json::Tag<T>{});
};

template <HasRecord T>
struct Decode<T> {
  static T from(const nlohmann::json& v) {
    auto read = record_of(zv::common::json::Tag<T>{}).read_value(v);
    if (!read) throw DecodeError(read.error().description);
    return std::move(*read);
  }
};

template <class T>
T decode(const nlohmann::json& v) {
  return Decode<T>::from(v);
}

template <>
struct Decode<bool> {
  static bool from(const nlohmann::json& v) {
    if (!v.is_boolean()) invalid_type(v, "a boolean");
    return v.get<bool>();
  }
};

std::string integer_range_text(long double lo, long double hi, bool is_64_signed, bool is_64_unsigned);

template <std::integral T>
requires(!std::same_as<T, bool>) struct Decode<T> {
  static T from(const nlohmann::json& v) {
    const std::string expected =
        integer_range_text(static_cast<long double>(std::numeric_limits<T>::min()),
                           static_cast<long double>(std::numeric_limits<T>::max()),
                           std::is_signed_v<T> && sizeof(T) == 8, std::is_unsigned_v<T> && sizeof(T) == 8);
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) invalid_value(v, expected);
      return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
      const auto i = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (i < 0 || static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
          invalid_value(v, expected);
      } else {
        if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
          invalid_value(v, expected);
      }
      return static_cast<T>(i);
    }
    invalid_type(v, expected);
  }
};

template <std::floating_point T>
struct Decode<T> {
  static T from(const nlohmann::json& v) {
    if (!v.is_number()) invalid_type(v, "a number");
    return v.get<T>();
  }
};

template <>
struct Decode<std::string> {
  static std::string from(const nlohmann::json& v) {
    if (!v.is_string()) invalid_type(v, "a string");
    return v.get<std::string>();
  }
};

template <>
struct Decode<nlohmann::json> {
  static nlohmann::json from(const nlohmann::json& v) { return v; }
};

template <class T>
struct Decode<std::optional<T>> {
  static std::optional<T> from(const nlohmann::json& v) {
    if (v.is_null()) return std::nullopt;
    return Decode<T>::from(v);
  }
};

template <class T>
struct Decode<std::vector<T>> {
  static std::vector<T> from(const nlohmann::json& v) {
    if (!v.is_array()) invalid_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      try {
        out.push_back(Decode<T>::from(v[i]));
      } catch (const DecodeError& e) {
        throw DecodeError(e.text() + " at index " + std::to_string(i));
      }
    }
    return out;
  }
};

template <class T>
struct Decode<std::map<std::string, T>> {
  static std::map<std::string, T> from(const nlohmann::json& v) {
    if (!v.is_object()) invalid_type(v, "a map");
    std::map<std::string, T> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
      try {
        out.emplace(it.key(), Decode<T>::from(it.value()));
      } catch (const DecodeError& e) {
        throw DecodeError(e.text() + " at key `" + it.key() + "`");
      }
    }
    return out;
  }
};

// Helpers for decoders of structures.
void expect_object(const nlohmann::json& v);

// A required member: missing or null is refused ("missing field `key`").
template <class T>
T field(const nlohmann::json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end()) throw DecodeError("missing field `" + std::string(key) + "`");
  if constexpr (!std::is_same_v<T, nlohmann::json>) {
    if (it->is_null()) invalid_type(*it, "a value for field `" + std::string(key) + "`");
  }
  try {
    return Decode<T>::from(*it);
  } catch (const DecodeError& e) {
    throw DecodeError(e.text() + " at field `" + std::string(key) + "`");
  }
}

// An optional member: missing or null gives nullopt.
template <class T>
std::optional<T> optional_field(const nlohmann::json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  try {
    return Decode<T>::from(*it);
  } catch (const DecodeError& e) {
    throw DecodeError(e.text() + " at field `" + std::string(key) + "`");
  }
}

}  // namespace zv::commands
