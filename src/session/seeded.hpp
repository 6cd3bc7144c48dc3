#pragma once
// A reproducible random stream from a 64-bit seed: a PCG32 generator expands the seed into a
// ChaCha12 key, whose keystream (block counter from 0, nonce 0) gives the 32-bit outputs. Used
// wherever an order must depend on the seed alone, such as group plans.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace zv::session::seeded {

// The 8 key words of the seed: the outputs of PCG32 started at state = seed.
std::array<std::uint32_t, 8> key_words(std::uint64_t seed);

// One ChaCha block with 12 rounds: words 12-13 hold the 64-bit block counter, 14-15 the nonce.
std::array<std::uint32_t, 16> chacha12_block(const std::array<std::uint32_t, 8>& key, std::uint64_t counter,
                                             std::uint64_t nonce = 0);

class Generator {
 public:
  explicit Generator(std::uint64_t seed);

  std::uint32_t next_u32();
  // Uniform in 0 .. m-1 for 1 <= m <= 2^32, by multiplication with rejection of the biased zone.
  std::uint32_t uniform(std::uint64_t m);

  // Fisher-Yates from the last position down: entry i swaps with one drawn from 0 .. i.
  template <class T>
  void shuffle(std::span<T> values) {
    for (std::size_t i = values.size(); i-- > 1;) {
      const std::size_t j = uniform(static_cast<std::uint64_t>(i) + 1);
      std::swap(values[i], values[j]);
    }
  }

 private:
  std::array<std::uint32_t, 8> key_;
  std::array<std::uint32_t, 16> block_{};
  std::uint64_t counter_ = 0;
  std::size_t used_ = 16;  // words of block_ already handed out
};

}  // namespace zv::session::seeded
