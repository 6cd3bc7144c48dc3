/*
 * Hashes byte strings with SipHash-2-4: the key seeds four 64-bit words, the input is absorbed
 * eight bytes at a time, and four closing rounds fold the words into one result. A default-built
 * hasher draws its two key halves from the kernel, and its construction throws when that fails.
 */
#include "common/keyed_hash.hpp"

#include <bit>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <sys/random.h>

namespace zv::common {
namespace {

struct Sip {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
};

// Put together byte by byte, so the result does not depend on the machine's byte order and p needs
// no alignment. n is at most 8; 0 gives 0.
std::uint64_t little_endian(const unsigned char* p, std::size_t n) {
  std::uint64_t out = 0;
  for (std::size_t i = 0; i < n; ++i) out |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return out;
}

// Straight from the kernel: a per-thread random source would register its destructor with the C
// library, which allocates, and a failed registration ends the process where memory is short.
std::uint64_t random_word() {
  std::uint64_t word = 0;
  ssize_t got = 0;
  do got = ::getrandom(&word, sizeof word, 0);
  while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof word)) throw std::runtime_error("random source failed");
  return word;
}

}  // namespace

std::uint64_t siphash24(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  Sip s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const std::size_t whole = n - n % 8;
  for (std::size_t i = 0; i < whole; i += 8) s.absorb(little_endian(p + i, 8));
  // This word is absorbed even when no bytes are left over, because it carries the length: 11
  // bytes leave 3 in its low end and put 11 in its top byte.
  s.absorb(little_endian(p + whole, n - whole) | (static_cast<std::uint64_t>(n & 0xFF) << 56));
  s.v2 ^= 0xFF;
  for (int i = 0; i < 4; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

KeyedHash::KeyedHash() : k0_(random_word()), k1_(random_word()) {}

}  // namespace zv::common
