/*
 * Reads members and numbers from JSON values of uncertain shape, reporting absence as nullptr,
 * nullopt or false. The keyed readers all go through member and then test the kind; the number
 * readers share the as_ conversions. Returned pointers borrow from the value and last only while
 * it is left unchanged.
 */
#include "common/json/lookup.hpp"

#include <limits>
#include <nlohmann/json.hpp>

namespace zv::common::json::lookup {

using nlohmann::json;

const json* member(const json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  // find is used because the const operator[] requires the key to exist.
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

const json* array_at(const json& value, std::string_view key) {
  const json* m = member(value, key);
  return m && m->is_array() ? m : nullptr;
}

const json* object_at(const json& value, std::string_view key) {
  const json* m = member(value, key);
  return m && m->is_object() ? m : nullptr;
}

const std::string* text_at(const json& value, std::string_view key) {
  const json* m = member(value, key);
  return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

// The number 1 and the string "true" both read as false.
bool is_true(const json& value, std::string_view key) {
  const json* m = member(value, key);
  return m && m->is_boolean() && m->get<bool>();
}

std::optional<std::int64_t> as_signed(const json& value) {
  // Must come first, because is_number_integer also holds for unsigned values. 9223372036854775808
  // is one above the signed maximum and gives nullopt instead of wrapping to a negative number.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> as_unsigned(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // Values built in code from a signed integer are stored as signed even when they are not
  // negative.
  if (value.is_number_integer()) {
    const auto i = value.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

std::optional<double> as_number(const json& value) {
  if (!value.is_number()) return std::nullopt;
  // Integers beyond 2^53 may lose precision in the double.
  return value.get<double>();
}

std::optional<std::int64_t> signed_at(const json& value, std::string_view key) {
  const json* m = member(value, key);
  return m ? as_signed(*m) : std::nullopt;
}

std::optional<std::uint64_t> unsigned_at(const json& value, std::string_view key) {
  const json* m = member(value, key);
  return m ? as_unsigned(*m) : std::nullopt;
}

std::optional<double> number_at(const json& value, std::string_view key) {
  const json* m = member(value, key);
  return m ? as_number(*m) : std::nullopt;
}

// Accepts nullptr, so the result of array_at can be passed directly. ["a", 1, "b"] gives "a" and
// "b".
std::vector<std::string> texts_of(const json* array) {
  std::vector<std::string> out;
  if (!array || !array->is_array()) return out;
  for (const auto& e : *array)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

json copy_or(const json& value, std::string_view key, const json& fallback) {
  const json* m = member(value, key);
  // A member that is present but null is returned as null, not replaced by the fallback.
  return m ? *m : fallback;
}

}  // namespace zv::common::json::lookup
