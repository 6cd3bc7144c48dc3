/*
 * Makes random tokens, hashes text with SHA-256 or HMAC-SHA-256 and compares digests; both hashes
 * and new tokens leave as lowercase hex through one helper, and a failed hash throws instead of
 * returning a digest.
 */
#include "tokens.hpp"

#include <algorithm>
#include <array>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stdexcept>

#include "server/crypto.hpp"

namespace zv::relay::tokens {

std::string hex(std::string_view bytes) {
  constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, since a byte such as 0xe9 held in a signed char would be negative and index outside
  // digits; here it gives "e9".
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string digest(std::string_view token) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  if (EVP_Digest(token.data(), token.size(), md.data(), &len, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("sha256 failed");
  return hex(std::string_view(reinterpret_cast<const char*>(md.data()), len));
}

std::string keyed_digest(std::string_view key, std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
            text.size(), md.data(), &len))
    throw std::runtime_error("hmac failed");
  // Keeps the first 16 of the 32 HMAC bytes, so the result has 32 hex digits where digest gives
  // 64.
  return hex(std::string_view(reinterpret_cast<const char*>(md.data()), std::min<unsigned int>(len, 16)));
}

bool same_digest(std::string_view a, std::string_view b) {
  // Sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both; two empty
  // digests never match.
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string fresh() { return hex(server::crypto::random_bytes(32)); }

}  // namespace zv::relay::tokens
