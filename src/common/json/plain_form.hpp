#pragma once
// Texts of one fixed form, read and written without a JSON parser: fixed pieces with plain strings
// between them. A plain string holds only ASCII letters, digits, '-' and '_', which JSON writes as
// they are; the relay's frames carry base64url payloads and numeric connection ids of that kind,
// thousands a second, and a parser would build and copy each of them.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace zv::common::json::plain_form {

constexpr bool is_plain_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

constexpr bool is_plain(std::string_view s) {
  for (const char c : s)
    if (!is_plain_char(c)) return false;
  return true;
}

// The strings between the pieces when `text` is exactly pieces[0] s1 pieces[1] ... sN pieces[N]
// with every s plain (empty ones too). Nothing for any other text: the caller reads that one with
// the parser. Each piece after the first must begin with a character that is not plain.
template <std::size_t N>
constexpr std::optional<std::array<std::string_view, N - 1>> match(std::string_view text,
                                                                   const std::array<std::string_view, N>& pieces) {
  static_assert(N >= 2);
  std::array<std::string_view, N - 1> holes{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < N; ++i) {
    if (text.substr(at, pieces[i].size()) != pieces[i]) return std::nullopt;
    at += pieces[i].size();
    if (i + 1 == N) break;
    const std::size_t from = at;
    while (at < text.size() && is_plain_char(text[at])) ++at;
    holes[i] = text.substr(from, at - from);
  }
  if (at != text.size()) return std::nullopt;
  return holes;
}

}  // namespace zv::common::json::plain_form
