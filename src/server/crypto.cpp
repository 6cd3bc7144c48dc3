#include "server/crypto.hpp"

#include <algorithm>
#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdexcept>

#include "common/base64.hpp"

namespace zv::server::crypto {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx new_ctx() {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) throw std::runtime_error("cipher context unavailable");
  return ctx;
}

const unsigned char* as_uchar(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* as_uchar(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

int checked_len(std::size_t n) {
  if (n > static_cast<std::size_t>(INT32_MAX)) throw std::runtime_error("payload too large to seal");
  return static_cast<int>(n);
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (count > 0 && RAND_bytes(as_uchar(out), checked_len(count)) != 1)
    throw std::runtime_error("random source failed");
  return out;
}

SessionKey SessionKey::random() {
  const auto raw = random_bytes(kKeySize);
  Bytes b{};
  std::copy(raw.begin(), raw.end(), b.begin());
  return SessionKey(b);
}

std::optional<SessionKey> SessionKey::from_b64(std::string_view text) {
  const auto raw = common::base64::decode_url(trim(text));
  if (!raw || raw->size() != kKeySize) return std::nullopt;
  Bytes b{};
  std::copy(raw->begin(), raw->end(), b.begin());
  return SessionKey(b);
}

std::string SessionKey::to_b64() const {
  return common::base64::encode_url(std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
}

std::string SessionKey::seal(std::string_view text) const { return common::base64::encode_url(seal_bytes(text)); }

std::string SessionKey::seal_bytes(std::string_view bytes) const {
  const auto nonce = random_bytes(kNonceSize);
  std::array<unsigned char, kNonceSize> n{};
  std::copy(nonce.begin(), nonce.end(), n.begin());
  return detail::seal_with_nonce(*this, n, bytes);
}

std::optional<std::string> SessionKey::open(std::string_view sealed_text) const {
  const auto raw = common::base64::decode_url(trim(sealed_text));
  if (!raw) return std::nullopt;
  return open_bytes(*raw);
}

std::optional<std::string> SessionKey::open_bytes(std::string_view sealed) const {
  if (sealed.size() < kSealOverhead) return std::nullopt;
  const auto nonce = sealed.substr(0, kNonceSize);
  const auto cipher = sealed.substr(kNonceSize, sealed.size() - kSealOverhead);
  const auto tag = sealed.substr(sealed.size() - kTagSize);
  if (cipher.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;

  auto ctx = new_ctx();
  std::string plain(cipher.size(), '\0');
  int len = 0;
  int total = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes_.data(), as_uchar(nonce)) != 1)
    return std::nullopt;
  if (!cipher.empty()) {
    if (EVP_DecryptUpdate(ctx.get(), as_uchar(plain), &len, as_uchar(cipher), static_cast<int>(cipher.size())) != 1)
      return std::nullopt;
    total = len;
  }
  std::array<unsigned char, kTagSize> tag_copy{};
  std::copy(tag.begin(), tag.end(), tag_copy.begin());
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag_copy.data()) != 1)
    return std::nullopt;
  if (EVP_DecryptFinal_ex(ctx.get(), as_uchar(plain) + total, &len) != 1) return std::nullopt;
  plain.resize(static_cast<std::size_t>(total + len));
  return plain;
}

namespace detail {

std::string seal_with_nonce(const SessionKey& key, std::span<const unsigned char, kNonceSize> nonce,
                            std::string_view plain) {
  const int plain_len = checked_len(plain.size());
  auto ctx = new_ctx();
  std::string out(plain.size() + kSealOverhead, '\0');
  std::copy(nonce.begin(), nonce.end(), out.begin());
  unsigned char* body = as_uchar(out) + kNonceSize;
  int len = 0;
  int total = 0;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes().data(), nonce.data()) != 1)
    throw std::runtime_error("seal: cipher setup failed");
  if (plain_len > 0) {
    if (EVP_EncryptUpdate(ctx.get(), body, &len, as_uchar(plain), plain_len) != 1)
      throw std::runtime_error("seal: encryption failed");
    total = len;
  }
  if (EVP_EncryptFinal_ex(ctx.get(), body + total, &len) != 1) throw std::runtime_error("seal: encryption failed");
  total += len;
  if (static_cast<std::size_t>(total) != plain.size()) throw std::runtime_error("seal: unexpected cipher length");
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), body + total) != 1)
    throw std::runtime_error("seal: tag unavailable");
  return out;
}

}  // namespace detail
}  // namespace zv::server::crypto
