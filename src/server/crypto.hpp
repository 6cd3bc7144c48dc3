#pragma once
// The key of one relayed session and the sealed form shared with the participant client:
// nonce (12 bytes) || AES-256-GCM ciphertext || tag (16 bytes), no associated data.
// A participant's page stamps the nonce: bytes 0-5 its estimate of the host's clock (milliseconds
// since the epoch, big-endian), bytes 6-11 random; the host judges a payload's age by it.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zv::server::crypto {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kSealOverhead = kNonceSize + kTagSize;
inline constexpr std::size_t kStampTimeSize = 6;
// Base64url characters of a sealed text that are exactly its nonce.
inline constexpr std::size_t kNonceTextSize = 16;

// The stamp of a participant's nonce: the host time it was sealed at, as the sender believed it,
// and the 48 random bits that tell two payloads of one millisecond apart.
struct NonceStamp {
  std::uint64_t ms = 0;
  std::uint64_t random = 0;
  friend bool operator==(const NonceStamp&, const NonceStamp&) = default;
};

// Bytes from the operating system's random source; throws when the source fails.
std::string random_bytes(std::size_t count);

// The nonce of a stamp in text form: the first sixteen characters of the sealed text it came from.
std::string nonce_text(const NonceStamp& stamp);

class SessionKey {
 public:
  using Bytes = std::array<unsigned char, kKeySize>;

  explicit SessionKey(const Bytes& bytes) : bytes_(bytes) {}

  // A fresh key from the operating system's random source.
  static SessionKey random();

  // The key text: base64url without padding (43 characters), surrounding white space ignored.
  // Nothing unless it decodes strictly to exactly 32 bytes.
  static std::optional<SessionKey> from_b64(std::string_view text);
  std::string to_b64() const;

  // Sealing throws std::runtime_error when the cipher fails: an unsealed text is never returned.
  std::string seal(std::string_view text) const;
  std::string seal_bytes(std::string_view bytes) const;
  // Seals as a participant's page does: the nonce carries `host_ms` (the low 48 bits) and 48 random bits.
  std::string seal_stamped(std::string_view text, std::uint64_t host_ms) const;

  // Nothing when the text or bytes are malformed or fail authentication.
  std::optional<std::string> open(std::string_view sealed_text) const;
  std::optional<std::string> open_bytes(std::string_view sealed) const;

  const Bytes& bytes() const { return bytes_; }

  // The stamp of a sealed text's nonce (surrounding white space ignored), as `open` reads it;
  // nothing for a text too short or not base64url.
  static std::optional<NonceStamp> stamp_of(std::string_view sealed_text);

 private:
  Bytes bytes_;
};

namespace detail {
// Sealing under a given nonce, for known-answer tests only; production code draws fresh nonces.
std::string seal_with_nonce(const SessionKey& key, std::span<const unsigned char, kNonceSize> nonce,
                            std::string_view plain);
}  // namespace detail

}  // namespace zv::server::crypto
