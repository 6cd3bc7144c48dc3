#pragma once
// A keyed string hash for maps whose keys come from outside (client ids a device invents): SipHash
// with a random key per hasher, so nobody can pick keys that land in one bucket. A copied hasher
// keeps its key, as a copied map must.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace zv::common {

// SipHash-2-4 of the bytes under the 128-bit key (k0 the first eight key bytes, little-endian).
std::uint64_t siphash24(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

class KeyedHash {
 public:
  using is_transparent = void;
  KeyedHash();  // a fresh random key
  KeyedHash(std::uint64_t k0, std::uint64_t k1) : k0_(k0), k1_(k1) {}
  std::size_t operator()(std::string_view s) const { return static_cast<std::size_t>(siphash24(k0_, k1_, s)); }

 private:
  std::uint64_t k0_;
  std::uint64_t k1_;
};

template <class V>
using KeyedMap = std::unordered_map<std::string, V, KeyedHash, std::equal_to<>>;
using KeyedSet = std::unordered_set<std::string, KeyedHash, std::equal_to<>>;

}  // namespace zv::common
