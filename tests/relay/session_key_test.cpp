#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>
#include <optional>
#include <string>

#include "common/base64.hpp"
#include "server/crypto.hpp"

// The C library's registration of a thread's destructor, as a thread_local with one calls it on
// first use. A check makes it fail as it fails where memory is short: glibc then ends the process.
namespace {
std::atomic<bool> thread_destructors_fail{false};
}  // namespace

extern "C" int __cxa_thread_atexit_impl(void (*destructor)(void*), void* object, void* dso) {
  if (thread_destructors_fail.load()) {
    static constexpr char text[] = "failed to register TLS destructor: out of memory\n";
    (void)!::write(2, text, sizeof text - 1);
    ::_exit(134);
  }
  using Register = int (*)(void (*)(void*), void*, void*);
  static const auto next = reinterpret_cast<Register>(::dlsym(RTLD_NEXT, "__cxa_thread_atexit_impl"));
  return next(destructor, object, dso);
}

namespace {

using zv::server::crypto::SessionKey;
namespace b64 = zv::common::base64;
namespace crypto = zv::server::crypto;

std::string hex(std::string_view bytes) {
  static constexpr char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

SessionKey zero_key() { return SessionKey(SessionKey::Bytes{}); }

TEST(SessionKeySeal, KnownAnswersUnderZeroKeyAndNonce) {
  constexpr std::array<unsigned char, crypto::kNonceSize> nonce{};
  struct Case {
    std::string plain;
    std::string cipher_hex;
    std::string tag_hex;
  };
  const Case cases[] = {
      {"", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {std::string(16, '\0'), "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
  };
  for (const auto& c : cases) {
    const auto sealed = crypto::detail::seal_with_nonce(zero_key(), nonce, c.plain);
    ASSERT_EQ(sealed.size(), c.plain.size() + 28);
    EXPECT_EQ(hex(sealed.substr(0, 12)), std::string(24, '0'));
    EXPECT_EQ(hex(sealed.substr(12, c.plain.size())), c.cipher_hex);
    EXPECT_EQ(hex(sealed.substr(12 + c.plain.size())), c.tag_hex);
    EXPECT_EQ(zero_key().open_bytes(sealed), c.plain);
  }
}

TEST(SessionKeySeal, FreshNonceEveryTimeAndBothOpen) {
  const auto key = SessionKey::random();
  const auto a = key.seal("{\"v\":2,\"t\":\"pong\"}");
  const auto b = key.seal("{\"v\":2,\"t\":\"pong\"}");
  EXPECT_NE(a, b);
  EXPECT_EQ(key.open(a), "{\"v\":2,\"t\":\"pong\"}");
  EXPECT_EQ(key.open(b), "{\"v\":2,\"t\":\"pong\"}");
  EXPECT_EQ(key.seal("").size(), 38u);
  EXPECT_EQ(key.seal_bytes("").size(), 28u);
  EXPECT_EQ(key.open(" \n" + a + "\r\n"), "{\"v\":2,\"t\":\"pong\"}");
}

TEST(SessionKeySeal, TamperedOrShortInputFailsToOpen) {
  const auto key = SessionKey::random();
  const auto sealed = key.seal_bytes("answer 42");
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    auto bad = sealed;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    EXPECT_FALSE(key.open_bytes(bad)) << "byte " << i;
  }
  const std::string shapes[] = {"", std::string(11, 'x'), std::string(12, 'x'), std::string(27, 'x'),
                                sealed.substr(0, sealed.size() - 1)};
  for (const auto& s : shapes) EXPECT_FALSE(key.open_bytes(s)) << s.size();
  // Not unpadded URL-safe base64, or padded, or under 12 bytes decoded.
  const std::string texts[] = {b64::encode_url(sealed) + "=", b64::encode(sealed), "AAAA", "!!",
                               b64::encode_url(sealed) + "A"};
  for (const auto& t : texts) EXPECT_FALSE(key.open(t)) << t;
  EXPECT_FALSE(SessionKey::random().open_bytes(sealed));
}

// Each thread keeps a keyed cipher between messages: sessions that alternate, a message that
// fails in between, and threads side by side must each still open and seal under their own key.
TEST(SessionKeySeal, KeysAlternateAndFailuresDoNotCarryOver) {
  const SessionKey keys[] = {SessionKey::random(), SessionKey::random(), zero_key()};
  std::vector<std::string> sealed;
  for (int round = 0; round < 3; ++round)
    for (const auto& key : keys) sealed.push_back(key.seal_bytes("round " + std::to_string(round)));
  auto check_all = [&] {
    for (std::size_t i = 0; i < sealed.size(); ++i) {
      const auto& key = keys[i % 3];
      auto bad = sealed[i];
      bad.back() = static_cast<char>(bad.back() ^ 0x01);
      if (!key.open_bytes(bad) && key.open_bytes(sealed[i]) == "round " + std::to_string(i / 3) &&
          !keys[(i + 1) % 3].open_bytes(sealed[i]))
        continue;
      return false;
    }
    return true;
  };
  EXPECT_TRUE(check_all());
  std::vector<std::thread> threads;
  std::atomic<int> good = 0;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int n = 0; n < 50; ++n)
        if (check_all() && keys[n % 3].open_bytes(keys[n % 3].seal_bytes("x")) == "x") ++good;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 200);
  // Sealing under a known nonce still gives the known answer after other keys were used.
  constexpr std::array<unsigned char, crypto::kNonceSize> nonce{};
  EXPECT_EQ(hex(crypto::detail::seal_with_nonce(zero_key(), nonce, "")),
            std::string(24, '0') + "530f8afbc74536b9a963b4f1c4cb738b");
}

// The stamped nonce a participant's page writes (seal.ts, the same text in its unit test): the
// host reads the page's time from it, and seals the same bytes under the same nonce.
TEST(SessionKeySeal, StampedNonceReadsAsThePageWroteIt) {
  constexpr std::uint64_t page_ms = 1'767'225'600'123;
  const std::string page_text = "AZt22qh7AQIDBAUG_9fyaD7is3Jg6mBJgLpL3X6mtq-wFtbpVReaIJWcHiULYg";
  const std::string plain = R"({"v":2,"t":"join"})";
  EXPECT_EQ(SessionKey::stamp_of(page_text), (crypto::NonceStamp{page_ms, 0x010203040506}));
  EXPECT_EQ(zero_key().open(page_text), plain);
  constexpr std::array<unsigned char, crypto::kNonceSize> nonce{0x01, 0x9b, 0x76, 0xda, 0xa8, 0x7b, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(b64::encode_url(crypto::detail::seal_with_nonce(zero_key(), nonce, plain)), page_text);
  EXPECT_EQ(crypto::nonce_text({page_ms, 0x010203040506}), page_text.substr(0, crypto::kNonceTextSize));

  // Sealing as a page: the time in the first six bytes, fresh random bits behind it.
  const auto a = zero_key().seal_stamped(plain, page_ms);
  const auto b = zero_key().seal_stamped(plain, page_ms);
  ASSERT_TRUE(SessionKey::stamp_of(a) && SessionKey::stamp_of(b));
  EXPECT_EQ(SessionKey::stamp_of(a)->ms, page_ms);
  EXPECT_NE(SessionKey::stamp_of(a)->random, SessionKey::stamp_of(b)->random);
  EXPECT_EQ(zero_key().open(a), plain);
  EXPECT_EQ(SessionKey::stamp_of(zero_key().seal_stamped("", 0xFFFFFFFFFFFF))->ms, 0xFFFFFFFFFFFFu);
  EXPECT_FALSE(SessionKey::stamp_of("AZt22qh7AQIDBAU"));
  EXPECT_FALSE(SessionKey::stamp_of("AZt22qh7AQIDBAU!xxxx"));
}

TEST(SessionKeyText, StrictKeyTexts) {
  const auto key = SessionKey::random();
  const auto text = key.to_b64();
  ASSERT_EQ(text.size(), 43u);
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {text, true},
      {"  " + text + "\n", true},
      {"\t" + text + "\r\n", true},
      {text + "=", false},
      {b64::encode_url(std::string(31, 'k')), false},
      {b64::encode_url(std::string(33, 'k')), false},
      {text.substr(0, 42) + "B", false},  // non-zero unused bits in the last symbol
      {text.substr(0, 10) + "+" + text.substr(11), false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto parsed = SessionKey::from_b64(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
    if (parsed && c.ok) {
      EXPECT_EQ(parsed->bytes(), key.bytes());
    }
  }
}

// A relay connection's first message on a thread of its own, where registering a thread's
// destructor fails as it does when memory is short: it is sealed and opened, and the process goes
// on. The neighbour: a thread that sealed before, while registering still worked.
TEST(SessionKeySeal, AFreshThreadSealsAndOpensWhereAThreadsDestructorCannotBeRegistered) {
  for (const bool sealed_before : {false, true}) {
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      const SessionKey key = zero_key();
      bool opened = false;
      std::thread([&] {
        if (sealed_before) (void)key.open(key.seal("vorher"));
        thread_destructors_fail = true;
        opened = key.open(key.seal("hallo")) == std::optional<std::string>("hallo");
      }).join();
      ::_exit(opened ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "sealed before: " << sealed_before << ", status " << status;
  }
}

TEST(Base64Url, RoundTripAndStrictRules) {
  for (std::size_t n = 0; n < 40; ++n) {
    std::string bytes;
    for (std::size_t i = 0; i < n; ++i) bytes += static_cast<char>(i * 37 + 251);
    const auto text = b64::encode_url(bytes);
    EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
    EXPECT_EQ(b64::decode_url(text), bytes);
  }
  EXPECT_EQ(b64::encode_url("\xfb\xff"), "-_8");
  const std::string bad[] = {"A", "AB=", "A B", "+/8", "-_9", "AAAAA"};
  for (const auto& t : bad) EXPECT_FALSE(b64::decode_url(t)) << t;
  EXPECT_TRUE(b64::decode_url(""));
}

}  // namespace
