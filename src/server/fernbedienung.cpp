/*
 * Guards one phone's remote access: a short-lived code is exchanged for a token, and the token
 * then opens the state and key calls. code_neu draws the code, anmelden uses it up for a token,
 * and that token holds until code_neu or beenden clears it. Snapshots come in through stand_setzen
 * and go out through stand, while key presses leave through the notifier. The access state is
 * guarded by mutex_, and the free functions near the end forward to one process-wide Zugang.
 */
#include "server/fernbedienung.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <stdexcept>

#include "app/app.hpp"
#include "server/crypto.hpp"
#include "session/host_clock.hpp"

namespace zv::server::fernbedienung {
namespace {

constexpr std::array<std::string_view, 4> kTasten = {"haupt", "vor", "zurueck", "aufloesen"};

// CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not tell
// how much of a guess was right. The size test must come first, or the comparison would read past
// the shorter text.
bool gleich(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view ohne_rand(std::string_view s) {
  constexpr std::string_view blank = " \t\n\r\v\f";
  const auto first = s.find_first_not_of(blank);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blank) - first + 1);
}

// A random (version 4) UUID as 32 lowercase hex digits.
std::string neues_token() {
  auto bytes = crypto::random_bytes(16);
  bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);
  constexpr std::string_view hex = "0123456789abcdef";
  std::string out;
  // The loop variable is unsigned so that a byte from 0x80 up gives an index of 8 to 15, not a
  // negative one.
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 0xF]);
  }
  return out;
}

}  // namespace

// bound must not be 0. For bound 10 the remainder of 2^32 is 6, so limit is 4294967290 and the six
// values from there up are drawn again.
std::uint32_t zufall_unter(std::uint32_t bound) {
  // Values at or past the last whole multiple of bound are drawn again: no modulo bias.
  const std::uint32_t limit = static_cast<std::uint32_t>((std::uint64_t{1} << 32) - ((std::uint64_t{1} << 32) % bound));
  for (;;) {
    std::uint32_t v = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) throw std::runtime_error("RAND_bytes failed");
    // When bound divides 2^32, as 16 does, the limit 2^32 is cut to 0 by the cast; every draw is
    // then usable.
    if (limit == 0 || v < limit) return v % bound;
  }
}

Zugang::Zugang(Clock clock) : clock_(std::move(clock)) {}

// The caller must hold mutex_. A new code also starts with a fresh age and no wrong guesses.
void Zugang::ziehen(std::size_t stellen) {
  std::string code;
  for (std::size_t i = 0; i < stellen; ++i) code.push_back(static_cast<char>('0' + zufall_unter(10)));
  code_ = std::move(code);
  code_zeit_ = clock_();
  fehlschlaege_ = 0;
}

std::string Zugang::code_neu() {
  std::lock_guard lock(mutex_);
  ziehen(kKurzeStellen);
  token_.reset();
  zuletzt_ = 0;
  return *code_;
}

Anmeldung Zugang::anmelden(std::string_view code) {
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  if (code_) {
    // If the clock has stepped back the age counts as 0; the unsigned subtraction would otherwise
    // wrap and expire the code at once.
    const auto age = now > code_zeit_ ? now - code_zeit_ : 0;
    if (age > kCodeGueltigMs) {
      code_.reset();
    } else if (gleich(*code_, ohne_rand(code))) {
      token_ = neues_token();
      code_.reset();
      zuletzt_ = now;
      return Token{*token_};
    } else if (code_->size() < kLangeStellen && ++fehlschlaege_ >= kFehlversuche) {
      // Guesses one to four at a short code are only counted; the fifth replaces it. The size test
      // stands before the increment, so a long code counts nothing and stays until used, expired
      // or replaced.
      ziehen(kLangeStellen);
    }
  }
  return Abgelehnt{"falsch"};
}

bool Zugang::token_passt(std::string_view token) const { return !token.empty() && token_ && gleich(*token_, token); }

std::optional<nlohmann::json> Zugang::stand(std::string_view token) {
  std::lock_guard lock(mutex_);
  if (!token_passt(token)) return std::nullopt;
  zuletzt_ = clock_();
  return stand_;
}

void Zugang::stand_setzen(nlohmann::json stand) {
  std::lock_guard lock(mutex_);
  stand_ = std::move(stand);
}

bool Zugang::taste(std::string_view token, std::string_view taste) {
  Melder melder;
  {
    std::lock_guard lock(mutex_);
    if (!token_passt(token)) return false;
    if (std::find(kTasten.begin(), kTasten.end(), taste) == kTasten.end()) return false;
    zuletzt_ = clock_();
    // Copied under the lock, as the call below runs without it.
    melder = melder_;
  }
  if (melder) melder(std::string(taste));
  return true;
}

Status Zugang::status() {
  std::lock_guard lock(mutex_);
  return {code_.has_value(), token_.has_value(), zuletzt_, code_.value_or("")};
}

void Zugang::beenden() {
  std::lock_guard lock(mutex_);
  code_.reset();
  code_zeit_ = 0;
  token_.reset();
  stand_ = nullptr;
  fehlschlaege_ = 0;
  zuletzt_ = 0;
}

void Zugang::melder(Melder m) {
  std::call_once(melder_gesetzt_, [&] {
    std::lock_guard lock(mutex_);
    melder_ = std::move(m);
  });
}

Zugang& zugang() {
  static Zugang z(session::host_now_ms);
  return z;
}

std::string code_neu() { return zugang().code_neu(); }
Anmeldung anmelden(std::string_view code) { return zugang().anmelden(code); }
std::optional<nlohmann::json> stand(std::string_view token) { return zugang().stand(token); }
void stand_setzen(nlohmann::json s) { zugang().stand_setzen(std::move(s)); }
bool taste(std::string_view token, std::string_view t) { return zugang().taste(token, t); }
Status status() { return zugang().status(); }
void beenden() { zugang().beenden(); }

void melder_setzen(app::App& app) {
  // The lambda holds app by reference, so app must outlive every later key press. A failing emit
  // is swallowed and the phone still gets its success.
  zugang().melder([&app](const std::string& taste) {
    try {
      app.emit("fernbedienung://taste", nlohmann::json(taste), app::kCockpit);
    } catch (...) {
    }
  });
}

nlohmann::ordered_json to_json(const Status& s) {
  nlohmann::ordered_json j{{"code_offen", s.code_offen}, {"angemeldet", s.angemeldet}, {"zuletzt_ms", s.zuletzt_ms}};
  if (s.code_offen) j["code"] = s.code;
  return j;
}

}  // namespace zv::server::fernbedienung
