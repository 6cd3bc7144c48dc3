/*
 * Encodes and decodes Base64 in two alphabets that differ only in their last two symbols. Both
 * encoders share encode_with and both decoders share decode_symbols; the public functions choose
 * the alphabet and settle padding and length. Decoding looks symbols up in tables built at compile
 * time and reports faults as text in the unexpected value, without throwing.
 */
#include "common/base64.hpp"

#include <array>
#include <cstdint>
#include <fmt/format.h>

namespace zv::common::base64 {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using Table = std::array<std::int8_t, 256>;

// Inverts an alphabet into a table from byte to 6-bit value. The fill with -1 marks foreign bytes,
// since 0 is the value of "A".
constexpr Table make_table(std::string_view alphabet) {
  Table t{};
  for (auto& v : t) v = -1;
  // The cast keeps the index between 0 and 255 where char is signed.
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kTable = make_table(kAlphabet);
constexpr auto kUrlTable = make_table(kUrlAlphabet);

// Names the byte by its number, so unprintable input stays readable: "!" at the start gives
// "Invalid symbol 33, offset 0."
std::string invalid_symbol(std::string_view text, std::size_t at) {
  return fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned>(static_cast<unsigned char>(text[at])), at);
}

// Takes three bytes as one 24-bit number and cuts it into four 6-bit symbols: "Man" is 0x4D616E,
// which splits into 19, 22, 5, 46 and gives "TWFu".
std::string encode_with(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  // Room for the padded length, rounded up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8
  // symbols.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int s = 18; s >= 0; s -= 6) out += alphabet[(n >> s) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One byte fills two symbols, the second with four zero bits at its end: "M" gives "TQ==", or
  // "TQ" without padding.
  if (rest == 1) {
    const std::uint32_t n = byte(i) << 16;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    // Two bytes fill three symbols, the last with two zero bits at its end: "Ma" gives "TWE=".
    const std::uint32_t n = byte(i) << 16 | byte(i + 1) << 8;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

// Decodes the symbols of `body` (no padding); the caller has checked lengths and padding.
std::expected<std::string, std::string> decode_symbols(std::string_view body, const Table& table) {
  for (std::size_t i = 0; i < body.size(); ++i)
    if (table[static_cast<unsigned char>(body[i])] < 0) return std::unexpected(invalid_symbol(body, i));
  std::string out;
  out.reserve(body.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : body) {
    // Old bits fall off the top of the unsigned accumulator, which does no harm: at most 12 bits
    // are still waiting after a symbol is added.
    acc = (acc << 6) | static_cast<std::uint32_t>(table[static_cast<unsigned char>(c)]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // The bits left over in the last symbol must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
    return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.",
                                       static_cast<unsigned>(static_cast<unsigned char>(body.back())),
                                       body.size() - 1));
  return out;
}

}  // namespace

std::string encode(std::string_view bytes) { return encode_with(bytes, kAlphabet, true); }

std::string encode_url(std::string_view bytes) { return encode_with(bytes, kUrlAlphabet, false); }

std::expected<std::string, std::string> decode(std::string_view text) {
  // Symbols before the padding, and where padding starts.
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  const std::size_t body = text.size() - pad;
  // Symbols are tested before the length, so "A!" reports the symbol 33 at offset 1 and not the
  // length. A third "=" belongs to the body and fails here too.
  for (std::size_t i = 0; i < body; ++i)
    if (kTable[static_cast<unsigned char>(text[i])] < 0) return std::unexpected(invalid_symbol(text, i));
  if (text.size() % 4 != 0) return std::unexpected(std::string("Invalid input length."));
  if (pad > 0 && body % 4 < 2) return std::unexpected(std::string("Invalid padding"));
  return decode_symbols(text.substr(0, body), kTable);
}

std::expected<std::string, std::string> decode_url(std::string_view text) {
  // A single symbol left over holds 6 bits, too few for a byte. Remainders of 2 and 3 give one and
  // two bytes. An "=" is not in this table and is refused as a symbol.
  if (text.size() % 4 == 1) return std::unexpected(std::string("Invalid input length."));
  return decode_symbols(text, kUrlTable);
}

}  // namespace zv::common::base64
