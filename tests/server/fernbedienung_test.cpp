/*
 * Exercises the login of the remote control through Zugang, with a clock the tests move by hand,
 * so expiry is checked to the millisecond without waiting. The path under test runs from code_neu,
 * which issues a code, through anmelden, which trades it for a token, to taste and stand, which
 * accept only that token. status and to_json show the same state as the cockpit sees it. The tests
 * also fix what wrong guesses do to a pending code, and check the random source by counting its
 * digits.
 */
#include "server/fernbedienung.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace zv::server::fernbedienung {
namespace {

// The counter sits behind a shared pointer because the Clock given to Zugang keeps its own
// reference to it: advance on the test's side is then seen inside Zugang. Time starts at
// 1,000,000, so a recorded time can be told from the 0 that means none.
struct FakeClock {
  std::shared_ptr<std::atomic<std::uint64_t>> now = std::make_shared<std::atomic<std::uint64_t>>(1'000'000);
  Clock clock() const {
    return [n = now] { return n->load(); };
  }
  void advance(std::uint64_t ms) { *now += ms; }
};

// A refused login gives an empty string, which taste and stand turn down like any unknown token.
std::string token_of(const Anmeldung& a) {
  const auto* t = std::get_if<Token>(&a);
  return t ? t->value : "";
}
std::string grund_of(const Anmeldung& a) {
  if (const auto* no = std::get_if<Abgelehnt>(&a)) return no->grund;
  return "ok";
}

TEST(Fernbedienung, CodeAgeLimitIsInclusive) {
  // 600,000 ms is ten minutes: a code exactly that old still logs in, one a millisecond older does
  // not. Each age gets its own Zugang, as a login uses the code up.
  for (const auto& [age, accepted] : {std::pair<std::uint64_t, bool>{600'000, true}, {600'001, false}}) {
    FakeClock t;
    Zugang z(t.clock());
    const auto code = z.code_neu();
    t.advance(age);
    const auto r = z.anmelden(code);
    EXPECT_EQ(grund_of(r), accepted ? "ok" : "falsch") << age;
    if (!accepted) {
      EXPECT_FALSE(z.status().code_offen) << "an expired code is removed at the attempt";
    }
  }
}

TEST(Fernbedienung, ExpiredCodeCountsAsOpenUntilAnAttempt) {
  FakeClock t;
  Zugang z(t.clock());
  z.code_neu();
  t.advance(700'000);
  // status does not look at the age, so after 700 seconds the code still counts as open; the login
  // attempt below, though wrong, is what clears it.
  EXPECT_TRUE(z.status().code_offen);
  z.anmelden("000000");
  EXPECT_FALSE(z.status().code_offen);
}

TEST(Fernbedienung, CodeIsSingleUseAndANewCodeLogsOutThePhone) {
  FakeClock t;
  Zugang z(t.clock());
  const auto code = z.code_neu();
  ASSERT_EQ(code.size(), 6u);
  // Spaces and line breaks around the typed code are ignored.
  const auto token = token_of(z.anmelden("  " + code + "\n"));
  ASSERT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  // 32 hex digits with a 4 in thirteenth place are the form of a version 4 UUID written without
  // hyphens.
  EXPECT_EQ(token[12], '4');
  EXPECT_EQ(grund_of(z.anmelden(code)), "falsch");
  EXPECT_TRUE(z.stand(token).has_value());
  EXPECT_EQ(z.status().zuletzt_ms, 1'000'000u);

  z.code_neu();
  // Issuing a code ends the running login at once, before anyone uses the new code, and resets the
  // last-seen time to 0.
  EXPECT_FALSE(z.stand(token).has_value());
  EXPECT_FALSE(z.status().angemeldet);
  EXPECT_EQ(z.status().zuletzt_ms, 0u);
}

// A pupil hammering wrong codes, from the teacher's own address or from many: the teacher's right
// code gets in at its first try. The fifth wrong guess in all replaces the six-digit code by a
// ten-digit one that the cockpit shows; no number of guesses replaces or locks that one.
TEST(Fernbedienung, WrongGuessesNeverKeepTheRightCodeOut) {
  struct Case {
    const char* what;
    int guesses;  // wrong guesses before the teacher types the code the cockpit shows
  };
  for (const auto& c :
       std::vector<Case>{{"none", 0}, {"four", 4}, {"five", 5}, {"twenty a second for a minute", 1200}}) {
    SCOPED_TRACE(c.what);
    FakeClock t;
    Zugang z(t.clock());
    const auto first = z.code_neu();
    ASSERT_EQ(first.size(), kKurzeStellen);
    for (int i = 0; i < c.guesses; ++i) {
      EXPECT_EQ(grund_of(z.anmelden(std::to_string(100000 + i % 900000))), "falsch");
      // One second passes per twenty guesses, so the longest case, 1200 guesses, takes 60 seconds
      // and the code cannot expire meanwhile.
      if (i % 20 == 0) t.advance(1000);
    }
    const auto shown = z.status().code;
    EXPECT_EQ(to_json(z.status()).at("code"), shown) << "the cockpit sees the pending code";
    EXPECT_EQ(shown.size(), c.guesses >= 5 ? kLangeStellen : kKurzeStellen);
    if (c.guesses >= 5) {
      EXPECT_EQ(grund_of(z.anmelden(first)), "falsch") << "the replaced code is gone";
    }
    EXPECT_EQ(grund_of(z.anmelden(shown)), "ok") << "the teacher's first try with the code shown";
    EXPECT_FALSE(z.status().code_offen);
    EXPECT_FALSE(to_json(z.status()).contains("code"));
  }
}

// A long code's life is the usual one, and a new code from the cockpit is short again.
TEST(Fernbedienung, ALongCodeLivesItsTimeAndANewCodeIsShortAgain) {
  FakeClock t;
  Zugang z(t.clock());
  z.code_neu();
  // Text that could never be a code counts as a wrong guess too: five of them bring on the long
  // code.
  for (int i = 0; i < 5; ++i) z.anmelden("x");
  const auto lang = z.status().code;
  ASSERT_EQ(lang.size(), kLangeStellen);
  t.advance(kCodeGueltigMs + 1);
  EXPECT_EQ(grund_of(z.anmelden(lang)), "falsch");
  EXPECT_EQ(z.code_neu().size(), kKurzeStellen);
}

TEST(Fernbedienung, KeysNeedTheTokenAndAKnownKey) {
  FakeClock t;
  Zugang z(t.clock());
  std::vector<std::string> pressed;
  z.melder([&](const std::string& k) { pressed.push_back(k); });
  // The first notifier stays: a second registration neither replaces it nor is called beside it,
  // as the list of pressed keys shows.
  z.melder([&](const std::string&) { pressed.push_back("second notifier"); });
  const auto token = token_of(z.anmelden(z.code_neu()));
  struct Case {
    std::string token;
    std::string key;
    bool ok;
  };
  for (const auto& c : std::vector<Case>{{token, "vor", true},
                                         {token, "start", false},
                                         {"", "vor", false},
                                         {std::string(32, '0'), "haupt", false},
                                         {token, "aufloesen", true}})
    EXPECT_EQ(z.taste(c.token, c.key), c.ok) << c.key;
  EXPECT_EQ(pressed, (std::vector<std::string>{"vor", "aufloesen"}));
}

TEST(Fernbedienung, NotifierMayCallBackWithoutDeadlock) {
  FakeClock t;
  Zugang z(t.clock());
  std::optional<Status> seen;
  // The notifier calls back into the same Zugang. If taste held a plain mutex during the call,
  // status would block on it forever.
  z.melder([&](const std::string&) { seen = z.status(); });
  const auto token = token_of(z.anmelden(z.code_neu()));
  t.advance(5);
  ASSERT_TRUE(z.taste(token, "haupt"));
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->angemeldet);
  // The press came 5 ms after the login, and its time is already recorded when the notifier runs.
  EXPECT_EQ(seen->zuletzt_ms, 1'000'005u);
}

TEST(Fernbedienung, StandAndEnd) {
  FakeClock t;
  Zugang z(t.clock());
  const auto token = token_of(z.anmelden(z.code_neu()));
  // A valid token before the first stand_setzen gets a JSON null, whereas a bad token gets no
  // value at all.
  EXPECT_EQ(z.stand(token), nlohmann::json());
  z.stand_setzen({{"session", true}, {"titel", "Frage 1"}});
  EXPECT_EQ(z.stand(token)->at("titel"), "Frage 1");
  EXPECT_FALSE(z.stand("").has_value());
  z.beenden();
  EXPECT_FALSE(z.stand(token).has_value());
  const auto s = z.status();
  EXPECT_FALSE(s.code_offen || s.angemeldet);
  // The text is compared whole, so the order of the keys is fixed as well, and no code key may
  // appear once nothing is pending.
  EXPECT_EQ(to_json(s).dump(), R"({"code_offen":false,"angemeldet":false,"zuletzt_ms":0})");
}

TEST(Fernbedienung, RandomDrawsStayBelowTheBound) {
  std::vector<int> seen(10);
  for (int i = 0; i < 2000; ++i) {
    const auto v = zufall_unter(10);
    ASSERT_LT(v, 10u);
    ++seen[v];
  }
  // 2000 draws over ten values give about 200 each, with a spread of about 13, so a sound source
  // practically never falls to 100.
  for (int n : seen) EXPECT_GT(n, 100);  // each digit turns up; a stuck source would not
  EXPECT_EQ(zufall_unter(1), 0u);
}

}  // namespace
}  // namespace zv::server::fernbedienung
