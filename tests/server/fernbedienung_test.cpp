#include "server/fernbedienung.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace zv::server::fernbedienung {
namespace {

struct FakeClock {
  std::shared_ptr<std::atomic<std::uint64_t>> now = std::make_shared<std::atomic<std::uint64_t>>(1'000'000);
  Clock clock() const {
    return [n = now] { return n->load(); };
  }
  void advance(std::uint64_t ms) { *now += ms; }
};

std::string token_of(const Anmeldung& a) {
  const auto* t = std::get_if<Token>(&a);
  return t ? t->value : "";
}
std::string grund_of(const Anmeldung& a) {
  if (const auto* no = std::get_if<Abgelehnt>(&a)) return no->grund;
  return std::holds_alternative<Blockiert>(a) ? "blockiert" : "ok";
}

TEST(Fernbedienung, CodeAgeLimitIsInclusive) {
  for (const auto& [age, accepted] : {std::pair<std::uint64_t, bool>{600'000, true}, {600'001, false}}) {
    FakeClock t;
    Zugang z(t.clock());
    const auto code = z.code_neu();
    t.advance(age);
    const auto r = z.anmelden("10.0.0.2", code);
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
  EXPECT_TRUE(z.status().code_offen);
  z.anmelden("a", "000000");
  EXPECT_FALSE(z.status().code_offen);
}

TEST(Fernbedienung, CodeIsSingleUseAndANewCodeLogsOutThePhone) {
  FakeClock t;
  Zugang z(t.clock());
  const auto code = z.code_neu();
  ASSERT_EQ(code.size(), 6u);
  const auto token = token_of(z.anmelden("10.0.0.2", "  " + code + "\n"));
  ASSERT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(token[12], '4');
  EXPECT_EQ(grund_of(z.anmelden("10.0.0.3", code)), "falsch");
  EXPECT_TRUE(z.stand(token).has_value());
  EXPECT_EQ(z.status().zuletzt_ms, 1'000'000u);

  z.code_neu();
  EXPECT_FALSE(z.stand(token).has_value());
  EXPECT_FALSE(z.status().angemeldet);
  EXPECT_EQ(z.status().zuletzt_ms, 0u);
}

TEST(Fernbedienung, FifthFailureLocksTheSourceForAMomentOnly) {
  FakeClock t;
  Zugang z(t.clock());
  const auto code = z.code_neu();
  const std::string wrong = code == "999999" ? "999998" : "999999";
  const std::vector<std::string> expected = {"falsch", "falsch", "falsch", "falsch", "gesperrt", "blockiert"};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(grund_of(z.anmelden("10.0.0.9", wrong)), expected[i]) << i;
  EXPECT_EQ(grund_of(z.anmelden("10.0.0.9", code)), "blockiert") << "right after the lock, even the right code waits";
  t.advance(kNachschubMs);
  EXPECT_EQ(grund_of(z.anmelden("10.0.0.9", code)), "ok") << "the teacher's phone behind the pupil's address";
}

TEST(Fernbedienung, ALockedSourceEarnsOneAttemptPerStep) {
  FakeClock t;
  Zugang z(t.clock());
  const auto code = z.code_neu();
  const std::string wrong = code == "999999" ? "999998" : "999999";
  // A guesser hammering through the code's whole life gets 5 + 60 evaluated attempts, no more.
  std::uint32_t evaluated = 0;
  for (std::uint64_t ms = 0; ms < kCodeGueltigMs; ms += 500, t.advance(500))
    for (int i = 0; i < 20; ++i)
      if (!std::holds_alternative<Blockiert>(z.anmelden("10.0.0.7", wrong))) ++evaluated;
  EXPECT_EQ(evaluated, kFehlversuche + kCodeGueltigMs / kNachschubMs - 1);
  EXPECT_EQ(grund_of(z.anmelden("10.0.0.8", code)), "ok") << "another source is not held back";
}

TEST(Fernbedienung, GuessesLockTheirSourceAndNoOther) {
  FakeClock t;
  Zugang z(t.clock());
  const auto code = z.code_neu();
  const std::string wrong = code == "999999" ? "999998" : "999999";
  // 125 relay connections from one address are one source: five guesses in all, not 625.
  for (int i = 0; i < 125 * 5; ++i)
    EXPECT_EQ(grund_of(z.anmelden("via-relay:school", wrong)), i < 4 ? "falsch" : i == 4 ? "gesperrt" : "blockiert") << i;
  // Many other sources guessing at once do not hold up the teacher's phone either.
  for (int i = 0; i < 100; ++i) z.anmelden("lan:10.0.1." + std::to_string(i), wrong);
  EXPECT_EQ(grund_of(z.anmelden("lan:10.0.9.9", code)), "ok") << "the teacher's phone on another address";
}

TEST(Fernbedienung, KeysNeedTheTokenAndAKnownKey) {
  FakeClock t;
  Zugang z(t.clock());
  std::vector<std::string> pressed;
  z.melder([&](const std::string& k) { pressed.push_back(k); });
  z.melder([&](const std::string&) { pressed.push_back("second notifier"); });
  const auto token = token_of(z.anmelden("a", z.code_neu()));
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
  z.melder([&](const std::string&) { seen = z.status(); });
  const auto token = token_of(z.anmelden("a", z.code_neu()));
  t.advance(5);
  ASSERT_TRUE(z.taste(token, "haupt"));
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->angemeldet);
  EXPECT_EQ(seen->zuletzt_ms, 1'000'005u);
}

TEST(Fernbedienung, StandAndEnd) {
  FakeClock t;
  Zugang z(t.clock());
  const auto token = token_of(z.anmelden("a", z.code_neu()));
  EXPECT_EQ(z.stand(token), nlohmann::json());
  z.stand_setzen({{"session", true}, {"titel", "Frage 1"}});
  EXPECT_EQ(z.stand(token)->at("titel"), "Frage 1");
  EXPECT_FALSE(z.stand("").has_value());
  z.beenden();
  EXPECT_FALSE(z.stand(token).has_value());
  const auto s = z.status();
  EXPECT_FALSE(s.code_offen || s.angemeldet);
  EXPECT_EQ(to_json(s).dump(), R"({"code_offen":false,"angemeldet":false,"zuletzt_ms":0})");
}

TEST(Fernbedienung, RandomDrawsStayBelowTheBound) {
  std::vector<int> seen(10);
  for (int i = 0; i < 2000; ++i) {
    const auto v = zufall_unter(10);
    ASSERT_LT(v, 10u);
    ++seen[v];
  }
  for (int n : seen) EXPECT_GT(n, 100);  // each digit turns up; a stuck source would not
  EXPECT_EQ(zufall_unter(1), 0u);
}

}  // namespace
}  // namespace zv::server::fernbedienung
