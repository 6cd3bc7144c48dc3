#pragma once
// The key of one relayed session and the sealed form shared with the participant client:
// nonce (12 bytes) || AES-256-GCM ciphertext || tag (16 bytes), no associated data.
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

// Bytes from the operating system's random source; throws when the source fails.
std::string random_bytes(std::size_t count);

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

  // Nothing when the text or bytes are malformed or fail authentication.
  std::optional<std::string> open(std::string_view sealed_text) const;
  std::optional<std::string> open_bytes(std::string_view sealed) const;

  const Bytes& bytes() const { return bytes_; }

  // The first eight bytes of a sealed text's nonce (surrounding white space ignored), as `open`
  // reads it; nothing for a text too short or not base64url.
  static std::optional<std::uint64_t> nonce_mark(std::string_view sealed_text);

 private:
  Bytes bytes_;
};

namespace detail {
// Sealing under a given nonce, for known-answer tests only; production code draws fresh nonces.
std::string seal_with_nonce(const SessionKey& key, std::span<const unsigned char, kNonceSize> nonce,
                            std::string_view plain);
}  // namespace detail

}  // namespace zv::server::crypto
