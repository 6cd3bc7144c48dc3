#pragma once
// Tolerant reads of JSON values whose shape nobody promised (options and answer payloads as stored):
// a missing key and a value of another kind both read as absent, so no read ever throws.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::common::json::lookup {

// The member, or nullptr when the value is no object or lacks the key.
const nlohmann::json* member(const nlohmann::json& value, std::string_view key);
const nlohmann::json* array_at(const nlohmann::json& value, std::string_view key);
const nlohmann::json* object_at(const nlohmann::json& value, std::string_view key);
const std::string* text_at(const nlohmann::json& value, std::string_view key);
// True only for the boolean true.
bool is_true(const nlohmann::json& value, std::string_view key);

// An integer that fits a signed 64-bit value; a number with a fraction part never does.
std::optional<std::int64_t> as_signed(const nlohmann::json& value);
// A non-negative integer.
std::optional<std::uint64_t> as_unsigned(const nlohmann::json& value);
// Any JSON number as a double.
std::optional<double> as_number(const nlohmann::json& value);

std::optional<std::int64_t> signed_at(const nlohmann::json& value, std::string_view key);
std::optional<std::uint64_t> unsigned_at(const nlohmann::json& value, std::string_view key);
std::optional<double> number_at(const nlohmann::json& value, std::string_view key);

// The string elements of an array, in order; nothing for a value that is no array.
std::vector<std::string> texts_of(const nlohmann::json* array);
// A copy of the member, or `fallback` when the key is absent.
nlohmann::json copy_or(const nlohmann::json& value, std::string_view key, const nlohmann::json& fallback);

}  // namespace zv::common::json::lookup
