/*
 * Expands a 64-bit seed into a key once, then encrypts a running block counter under it to produce
 * 32-bit words, sixteen per block. Bounded draws consume one or more of those words. Output
 * depends on the seed and the order of calls alone, so one extra draw shifts everything after it.
 */
#include "session/seeded.hpp"

#include <bit>
#include <cassert>

namespace zv::session::seeded {
namespace {

constexpr std::uint64_t pcg_multiplier = 6364136223846793005ULL;
constexpr std::uint64_t pcg_increment = 11634580027462260723ULL;

void quarter_round(std::array<std::uint32_t, 16>& x, int a, int b, int c, int d) {
  x[a] += x[b];
  x[d] = std::rotl(x[d] ^ x[a], 16);
  x[c] += x[d];
  x[b] = std::rotl(x[b] ^ x[c], 12);
  x[a] += x[b];
  x[d] = std::rotl(x[d] ^ x[a], 8);
  x[c] += x[d];
  x[b] = std::rotl(x[b] ^ x[c], 7);
}

}  // namespace

std::array<std::uint32_t, 8> key_words(std::uint64_t seed) {
  std::array<std::uint32_t, 8> key{};
  std::uint64_t state = seed;
  for (auto& word : key) {
    // The output is taken from the advanced state.
    state = state * pcg_multiplier + pcg_increment;
    const auto mixed = static_cast<std::uint32_t>((state >> 45) ^ (state >> 27));
    // The top five state bits pick a rotation of 0 to 31.
    word = std::rotr(mixed, static_cast<int>(state >> 59));
  }
  return key;
}

std::array<std::uint32_t, 16> chacha12_block(const std::array<std::uint32_t, 8>& key, std::uint64_t counter,
                                             std::uint64_t nonce) {
  std::array<std::uint32_t, 16> input{0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (std::size_t i = 0; i < 8; ++i) input[4 + i] = key[i];
  input[12] = static_cast<std::uint32_t>(counter);
  input[13] = static_cast<std::uint32_t>(counter >> 32);
  input[14] = static_cast<std::uint32_t>(nonce);
  input[15] = static_cast<std::uint32_t>(nonce >> 32);
  auto x = input;
  for (int double_round = 0; double_round < 6; ++double_round) {
    // Each pass mixes the four columns, then the four diagonals; six passes make the 12 rounds.
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  // Without adding the input back, the rounds could be run backwards from the output to the key.
  for (std::size_t i = 0; i < 16; ++i) x[i] += input[i];
  return x;
}

Generator::Generator(std::uint64_t seed) : key_(key_words(seed)) {}

std::uint32_t Generator::next_u32() {
  // used_ starts at 16, so the first call already builds a block, with counter 0.
  if (used_ == block_.size()) {
    block_ = chacha12_block(key_, counter_++);
    used_ = 0;
  }
  return block_[used_++];
}

std::uint32_t Generator::uniform(std::uint64_t m) {
  assert(m >= 1 && m <= (std::uint64_t{1} << 32));
  // For m = 6 the shift is 29 and zone is 0xBFFFFFFF: low words above it are redrawn, leaving
  // exactly 2^29 accepted draws for each result 0 to 5. For m = 2^32 nothing is rejected.
  const std::uint32_t zone =
      m > 0xFFFFFFFFULL ? 0xFFFFFFFFU
                        : (static_cast<std::uint32_t>(m) << std::countl_zero(static_cast<std::uint32_t>(m))) - 1;
  while (true) {
    const std::uint64_t product = static_cast<std::uint64_t>(next_u32()) * m;
    if (static_cast<std::uint32_t>(product) <= zone) return static_cast<std::uint32_t>(product >> 32);
  }
}

}  // namespace zv::session::seeded
