#pragma once
// Bearer tokens: only their SHA-256 is kept, and compared in constant time.
#include <string>
#include <string_view>

namespace zv::relay::tokens {

// SHA-256 of the token text, as 64 lower-case hex digits.
std::string digest(std::string_view token);

// Constant-time comparison of two digests of equal length; false when the lengths differ.
bool same_digest(std::string_view a, std::string_view b);

// HMAC-SHA256 of the text under the key, its first 16 bytes as 32 lower-case hex digits.
std::string keyed_digest(std::string_view key, std::string_view text);

// A fresh token: 32 random bytes as 64 lower-case hex digits.
std::string fresh();

std::string hex(std::string_view bytes);

}  // namespace zv::relay::tokens
