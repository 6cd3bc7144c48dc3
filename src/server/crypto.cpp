/*
 * Seals and opens session payloads with AES-256-GCM, reusing OpenSSL contexts so that a run of
 * messages under one key pays for the key setup once. The sealing methods draw a nonce and end in
 * detail::seal_with_nonce; open decodes its text and ends in open_bytes. Both fetch the calling
 * thread's context through ctxs and have start prepare it for each message. The contexts are not
 * shared between threads, so they need no lock, but after a failed cipher step forget must run
 * before the next message.
 */
#include "server/crypto.hpp"

#include <algorithm>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pthread.h>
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

// Fetched once: naming the cipher on every message makes OpenSSL look it up under a lock that
// threads opening side by side wait for.
const EVP_CIPHER* aes_256_gcm() {
  // A failed fetch is remembered as null and not tried again, so each later call throws as well.
  static const std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(
      EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr), &EVP_CIPHER_free);
  if (!cipher) throw std::runtime_error("AES-256-GCM unavailable");
  return cipher.get();
}

// A context that keeps its key schedule between messages of one key: a message then sets only
// its nonce. One per thread and direction; a new key (another session) keys it afresh.
class KeyedCtx {
 public:
  explicit KeyedCtx(bool encrypt) : encrypt_(encrypt) {}
  // key_ is a second copy of the session key, so it is wiped before its memory is released.
  ~KeyedCtx() { OPENSSL_cleanse(key_.data(), key_.size()); }

  // The context, ready for one message under `key` and `nonce`; nullptr when the cipher fails.
  EVP_CIPHER_CTX* start(const SessionKey::Bytes& key, const unsigned char* nonce) {
    // The comparison takes the same time wherever the keys differ, so its duration tells nothing
    // about the key.
    if (!keyed_ || CRYPTO_memcmp(key_.data(), key.data(), key.size()) != 0) {
      // Cleared first, so that a failure or exception halfway leaves the context marked as
      // unkeyed. The cipher must be set before the nonce length and the key, which apply to it;
      // key_ is updated only once all three calls succeeded.
      keyed_ = false;
      if (EVP_CipherInit_ex(ctx_.get(), aes_256_gcm(), nullptr, nullptr, nullptr, encrypt_) != 1 ||
          EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
          EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, key.data(), nullptr, encrypt_) != 1)
        return nullptr;
      key_ = key;
      keyed_ = true;
    }
    // Null for cipher and key keeps both and starts a new message with just the nonce.
    if (EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, nullptr, nonce, encrypt_) != 1) {
      keyed_ = false;
      return nullptr;
    }
    return ctx_.get();
  }
  // After a failed step the context's state is unknown: the next message keys it afresh.
  void forget() { keyed_ = false; }

 private:
  bool encrypt_;
  CipherCtx ctx_ = new_ctx();
  SessionKey::Bytes key_{};
  bool keyed_ = false;
};

// A thread's two contexts, freed when it ends through a key of the thread library: a thread_local
// with a destructor registers it with the C library on first use, which allocates, and a failed
// registration ends the process where memory is short. The key's slot allocates nothing.
struct ThreadCtxs {
  KeyedCtx opener{false};
  KeyedCtx sealer{true};
};

// A plain pointer for quick access; the slot of the pthread key is what gets the contexts freed.
thread_local constinit ThreadCtxs* thread_ctxs = nullptr;

pthread_key_t ctxs_key() {
  // Created once for the process by whichever thread comes first. If creation throws, the static
  // stays uninitialised and the next call tries again.
  static const pthread_key_t key = [] {
    pthread_key_t k{};
    const auto free_ctxs = [](void* p) {
      // Reset before the delete, so that code running later on the ending thread makes new
      // contexts instead of using freed ones.
      thread_ctxs = nullptr;
      delete static_cast<ThreadCtxs*>(p);
    };
    if (pthread_key_create(&k, free_ctxs) != 0) throw std::runtime_error("cipher contexts unavailable");
    return k;
  }();
  return key;
}

ThreadCtxs& ctxs() {
  if (!thread_ctxs) {
    auto made = std::make_unique<ThreadCtxs>();
    if (pthread_setspecific(ctxs_key(), made.get()) != 0) throw std::runtime_error("cipher contexts unavailable");
    // Ownership passes on only after the slot holds the pointer; if setting it fails, made frees
    // the contexts and the next call starts over.
    thread_ctxs = made.release();
  }
  return *thread_ctxs;
}

KeyedCtx& opener() { return ctxs().opener; }
KeyedCtx& sealer() { return ctxs().sealer; }

const unsigned char* as_uchar(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* as_uchar(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// OpenSSL takes lengths as int, so a size above INT32_MAX is refused here rather than cut off by
// the cast.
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
  if (count > 0 && RAND_bytes(as_uchar(out), checked_len(count)) != 1) throw std::runtime_error("random source failed");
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
  // A fresh nonce for each message is essential: repeating one under the same key breaks both the
  // secrecy and the authentication of GCM.
  const auto nonce = random_bytes(kNonceSize);
  std::array<unsigned char, kNonceSize> n{};
  std::copy(nonce.begin(), nonce.end(), n.begin());
  return detail::seal_with_nonce(*this, n, bytes);
}

namespace {

// Writes the low 48 bits of ms with the highest byte first: 0x010203040506 gives the bytes 01 02
// 03 04 05 06. Higher bits are dropped, and a random part shorter than six bytes leaves zeros at
// the end.
std::array<unsigned char, kNonceSize> nonce_of(std::uint64_t ms, std::string_view random) {
  std::array<unsigned char, kNonceSize> n{};
  for (std::size_t i = 0; i < kStampTimeSize; ++i)
    n[i] = static_cast<unsigned char>(ms >> (8 * (kStampTimeSize - 1 - i)));
  for (std::size_t i = 0; i < kNonceSize - kStampTimeSize && i < random.size(); ++i)
    n[kStampTimeSize + i] = static_cast<unsigned char>(random[i]);
  return n;
}

}  // namespace

std::string SessionKey::seal_stamped(std::string_view text, std::uint64_t host_ms) const {
  return common::base64::encode_url(
      detail::seal_with_nonce(*this, nonce_of(host_ms, random_bytes(kNonceSize - kStampTimeSize)), text));
}

// Needs no key and checks no tag, so the stamp is proven only once open accepts the same text. The
// prefix can be decoded alone because 12 bytes fill exactly 16 base64 characters, with no bits
// shared with the ciphertext.
std::optional<NonceStamp> SessionKey::stamp_of(std::string_view sealed_text) {
  const auto text = trim(sealed_text);
  if (text.size() < kNonceTextSize) return std::nullopt;
  const auto nonce = common::base64::decode_url(text.substr(0, kNonceTextSize));
  if (!nonce || nonce->size() != kNonceSize) return std::nullopt;
  const auto big_endian = [&](std::size_t from, std::size_t to) {
    std::uint64_t v = 0;
    for (std::size_t i = from; i < to; ++i) v = (v << 8) | static_cast<unsigned char>((*nonce)[i]);
    return v;
  };
  return NonceStamp{big_endian(0, kStampTimeSize), big_endian(kStampTimeSize, kNonceSize)};
}

// The inverse of stamp_of: the random part is spread over six bytes again, highest first, so a
// stamp read from a sealed text gives back that text's first 16 characters.
std::string nonce_text(const NonceStamp& stamp) {
  std::string random(kNonceSize - kStampTimeSize, '\0');
  for (std::size_t i = 0; i < random.size(); ++i)
    random[i] = static_cast<char>(stamp.random >> (8 * (random.size() - 1 - i)));
  const auto n = nonce_of(stamp.ms, random);
  return common::base64::encode_url(std::string_view(reinterpret_cast<const char*>(n.data()), n.size()));
}

std::optional<std::string> SessionKey::open(std::string_view sealed_text) const {
  const auto raw = common::base64::decode_url(trim(sealed_text));
  if (!raw) return std::nullopt;
  return open_bytes(*raw);
}

std::optional<std::string> SessionKey::open_bytes(std::string_view sealed) const {
  // Exactly 28 bytes is valid: nonce and tag around an empty text, which opens as an empty string,
  // not as nothing. With 33 bytes the nonce is 0-11, the ciphertext 12-16 and the tag 17-32.
  if (sealed.size() < kSealOverhead) return std::nullopt;
  const auto nonce = sealed.substr(0, kNonceSize);
  const auto cipher = sealed.substr(kNonceSize, sealed.size() - kSealOverhead);
  const auto tag = sealed.substr(sealed.size() - kTagSize);
  if (cipher.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;

  auto& keyed = opener();
  EVP_CIPHER_CTX* ctx = keyed.start(bytes_, as_uchar(nonce));
  if (!ctx) return std::nullopt;
  std::string plain(cipher.size(), '\0');
  int len = 0;
  int total = 0;
  if (!cipher.empty()) {
    // Plain text appears here before it is authenticated, so it must not leave this method until
    // the final step has succeeded.
    if (EVP_DecryptUpdate(ctx, as_uchar(plain), &len, as_uchar(cipher), static_cast<int>(cipher.size())) != 1) {
      keyed.forget();
      return std::nullopt;
    }
    total = len;
  }
  // The control call takes a non-const pointer, hence the copy. The expected tag must be set
  // before the final step, which compares it.
  std::array<unsigned char, kTagSize> tag_copy{};
  std::copy(tag.begin(), tag.end(), tag_copy.begin());
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag_copy.data()) != 1) {
    keyed.forget();
    return std::nullopt;
  }
  // Fails for a wrong key, a changed nonce, ciphertext or tag; the decrypted bytes are then
  // discarded.
  if (EVP_DecryptFinal_ex(ctx, as_uchar(plain) + total, &len) != 1) {
    keyed.forget();
    return std::nullopt;
  }
  plain.resize(static_cast<std::size_t>(total) + static_cast<std::size_t>(len));
  return plain;
}

namespace detail {

// The caller must not pass a nonce already used with this key. The result is laid out as
// open_bytes expects it: 5 bytes of text become 12 + 5 + 16 = 33.
std::string seal_with_nonce(const SessionKey& key, std::span<const unsigned char, kNonceSize> nonce,
                            std::string_view plain) {
  const int plain_len = checked_len(plain.size());
  auto& keyed = sealer();
  EVP_CIPHER_CTX* ctx = keyed.start(key.bytes(), nonce.data());
  if (!ctx) throw std::runtime_error("seal: cipher setup failed");
  std::string out(plain.size() + kSealOverhead, '\0');
  std::copy(nonce.begin(), nonce.end(), out.begin());
  unsigned char* body = as_uchar(out) + kNonceSize;
  int len = 0;
  int total = 0;
  // Drops the keyed state before the exception is thrown, so the thread's next message sets the
  // context up anew.
  const auto failed = [&](const char* what) {
    keyed.forget();
    return std::runtime_error(what);
  };
  if (plain_len > 0) {
    if (EVP_EncryptUpdate(ctx, body, &len, as_uchar(plain), plain_len) != 1) throw failed("seal: encryption failed");
    total = len;
  }
  if (EVP_EncryptFinal_ex(ctx, body + total, &len) != 1) throw failed("seal: encryption failed");
  total += len;
  // GCM output is as long as its input; this also ensures that the tag written at body + total
  // fills exactly the last 16 bytes.
  if (static_cast<std::size_t>(total) != plain.size()) throw failed("seal: unexpected cipher length");
  // The tag exists only after the final step, so this call cannot move up.
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), body + total) != 1)
    throw failed("seal: tag unavailable");
  return out;
}

}  // namespace detail
}  // namespace zv::server::crypto
