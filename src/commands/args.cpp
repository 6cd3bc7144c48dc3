/*
 * Words the failures of argument decoding and throws them as DecodeError. The strict decoders call
 * these helpers when a JSON value has the wrong kind or is out of range, and the container and
 * field decoders append the index or key as the error passes through them.
 */
#include "commands/args.hpp"

#include <fmt/format.h>

namespace zv::commands {
namespace {

// At most max bytes of s, not cutting a UTF-8 sequence.
std::string_view clip(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  // Steps back over continuation bytes: if a two-byte character starts at byte 63 and max is 64,
  // end drops to 63 and the whole character is left out.
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

}  // namespace

std::string describe_value(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null: return "null";
    case T::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case T::number_integer:
    case T::number_unsigned:
    case T::number_float: {
      const std::string num = v.dump();
      return fmt::format("{} `{}`", v.is_number_float() ? "floating point" : "integer", num);
    }
    case T::string: {
      const auto& s = v.get_ref<const std::string&>();
      const std::string_view shown = clip(s, 64);
      nlohmann::json quoted = std::string(shown);
      // Dumping adds quotes and escapes; the replace handler keeps invalid UTF-8 from throwing
      // here.
      std::string text = quoted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      // Inserted before the closing quote, so the mark stands inside the quoted text.
      if (shown.size() < s.size()) text.insert(text.size() - 1, "…");
      return "string " + text;
    }
    case T::array: return "sequence";
    case T::object: return "map";
    case T::binary: return "byte array";
    case T::discarded: break;
  }
  return "value";
}

void invalid_type(const nlohmann::json& v, std::string_view expected) {
  throw DecodeError(fmt::format("invalid type: {}, expected {}", describe_value(v), expected));
}

void invalid_value(const nlohmann::json& v, std::string_view expected) {
  throw DecodeError(fmt::format("invalid value: {}, expected {}", describe_value(v), expected));
}

// For an 8-bit unsigned type this gives "an integer from 0 to 255"; the 64-bit flags bypass lo and
// hi.
std::string integer_range_text(long double lo, long double hi, bool is_64_signed, bool is_64_unsigned) {
  if (is_64_signed) return "a 64-bit integer";
  if (is_64_unsigned) return "a non-negative 64-bit integer";
  return fmt::format("an integer from {} to {}", static_cast<long long>(lo), static_cast<long long>(hi));
}

void expect_object(const nlohmann::json& v) {
  if (!v.is_object()) invalid_type(v, "a map");
}

}  // namespace zv::commands
