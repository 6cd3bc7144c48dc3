// The key check: the header's bearer token or the one-time key, the refusals in their order, the
// counters, and the form of every error answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "api/dienst.hpp"
#include "api/pruefen.hpp"
#include "common/i18n.hpp"

namespace zv::api {
namespace {

// A fixed "now" handed to the check, so that the expiry tests can hit exact seconds without
// waiting.
constexpr std::int64_t T = 1'800'000'000;

const std::string aus_de = "Die Schnittstelle ist ausgeschaltet";
const std::string fehlt_de = "Zugangsschlüssel fehlt oder ist ungültig (Kopf „Authorization: Bearer …“)";
const std::string abgelaufen_de = "Der Zugangsschlüssel ist abgelaufen";
const std::string einmal_de =
    "Der Einmal-Zugang ist abgelaufen oder schon benutzt — in ZentaVio erneut „Im Browser ansehen“ wählen";

// Each test gets a new fixture with its own key, service and counters. The language and the lock
// variable belong to the process, so they are reset both before and after a test.
class KeyCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    common::i18n::set_locale("de");
    ::unsetenv("ZENTAVIO_API_SPERRE");
    Zugang z;
    z.aktiv = true;
    // The settings hold just the hash; the clear key stays in the fixture to build the headers.
    z.hash = hash_von(key);
    z.gueltig_bis = T + 100;
    dienst = std::make_shared<Dienst>("/nirgends", z);
  }
  void TearDown() override {
    ::unsetenv("ZENTAVIO_API_SPERRE");
    common::i18n::set_locale("de");
  }

  static Anfrage mit_kopf(std::string wert) { return Anfrage{{{"Authorization", std::move(wert)}}, std::nullopt}; }
  std::expected<Zugang, Antwort> check(const Anfrage& a, std::int64_t now = T) { return pruefen(*dienst, a, now); }

  // Checks what the 401 refusals have in common and returns the message for the caller to compare.
  // If the request was let through, it records a failure and returns an empty string before
  // error() is touched, which would be undefined on a filled expected.
  static std::string meldung(const std::expected<Zugang, Antwort>& r) {
    EXPECT_FALSE(r.has_value());
    if (r) return {};
    EXPECT_EQ(r.error().status, 401u);
    // kopf_wert gives a null pointer for an absent header, so it is tested before it is read.
    EXPECT_EQ(r.error().kopf_wert("www-authenticate") ? *r.error().kopf_wert("www-authenticate") : "", "Bearer");
    const auto body = nlohmann::json::parse(r.error().body);
    EXPECT_EQ(body["error"], "unauthorized");
    return body["message"].get<std::string>();
  }

  std::string key = neuer_schluessel();
  std::shared_ptr<Dienst> dienst;
};

TEST_F(KeyCheck, TheHeaderMustBeBearerInOneOfTwoSpellingsWithPrintableAscii) {
  struct Fall {
    std::string wert;
    bool durch;
  };
  // Spaces and tabs around the key are dropped, but at least one separator must follow the scheme.
  // Bytes outside printable ASCII, here a UTF-8 letter and 0x7f, spoil the key, as does one
  // character too many. The refusals share one message, so the caller does not learn which part
  // was wrong.
  const Fall faelle[] = {
      {"Bearer " + key, true},
      {"bearer " + key, true},
      {"Bearer  \t" + key + " \t ", true},
      {"Bearer", false},
      {"Bearer ", false},
      {"BEARER " + key, false},
      {"Basic " + key, false},
      {"Bearer" + key, false},
      {"Bearer " + key + "\xc3\xa4", false},
      {"Bearer " + key + "\x7f", false},
      {"Bearer " + key + "x", false},
      {"", false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.wert);
    const auto r = check(mit_kopf(f.wert));
    if (f.durch)
      EXPECT_TRUE(r.has_value());
    else
      EXPECT_EQ(meldung(r), fehlt_de);
  }
  EXPECT_EQ(meldung(check(Anfrage{})), fehlt_de);
  // Only the first authorization header counts; header names match in any case.
  EXPECT_TRUE(check(Anfrage{{{"AUTHORIZATION", "Bearer " + key}, {"authorization", "Bearer x"}}, {}}));
  // The same two headers the other way round: a valid key in the second one does not rescue the
  // request.
  EXPECT_EQ(meldung(check(Anfrage{{{"authorization", "Bearer x"}, {"authorization", "Bearer " + key}}, {}})), fehlt_de);
}

TEST_F(KeyCheck, ExpiryIsTheSecondEqualToTheStoredEnd) {
  // The end is exclusive: with T + 100 stored, T + 99 passes and T + 100 is refused.
  EXPECT_TRUE(check(mit_kopf("Bearer " + key), T + 99));
  EXPECT_EQ(meldung(check(mit_kopf("Bearer " + key), T + 100)), abgelaufen_de);
  // A key without an end counts as expired, not as unlimited.
  dienst->zugang_aendern([](Zugang& z) { z.gueltig_bis.reset(); });
  EXPECT_EQ(meldung(check(mit_kopf("Bearer " + key))), abgelaufen_de);
  // Now both the hash and the end are missing, and the message speaks of the key, so the hash is
  // looked at before the expiry.
  dienst->zugang_aendern([](Zugang& z) { z.hash.reset(); });
  EXPECT_EQ(meldung(check(mit_kopf("Bearer " + key))), fehlt_de) << "no key stored";
}

TEST_F(KeyCheck, SwitchedOffOrLockedRefusesEvenAValidKey) {
  dienst->zugang_aendern([](Zugang& z) { z.aktiv = false; });
  EXPECT_EQ(meldung(check(mit_kopf("Bearer " + key))), aus_de);
  // Switched on again first, so that the lock variable alone causes the next refusal.
  dienst->zugang_aendern([](Zugang& z) { z.aktiv = true; });
  ::setenv("ZENTAVIO_API_SPERRE", "ja", 1);
  EXPECT_EQ(meldung(check(mit_kopf("Bearer " + key))), aus_de);
  common::i18n::set_locale("en");
  EXPECT_EQ(meldung(check(mit_kopf("Bearer " + key))), "The interface is switched off");
}

TEST_F(KeyCheck, AOneTimeKeyServesOnceWithinItsTimeAndOutranksTheHeader) {
  const std::string einmal = neuer_schluessel();
  dienst->einmal_setzen(einmal, T + 60);
  // These requests also carry the valid API key in the header. Their refusals show that a probe,
  // once present, decides alone, even when it is an empty string.
  const auto mit_probe = [&](std::string probe) { return Anfrage{{{"authorization", "Bearer " + key}}, probe}; };
  EXPECT_EQ(meldung(check(mit_probe(""))), einmal_de);
  EXPECT_EQ(meldung(check(mit_probe(einmal + "x"))), einmal_de);
  EXPECT_EQ(meldung(check(mit_probe(einmal), T + 60)), einmal_de) << "60 s after issue";
  // Refused attempts leave the slot filled.
  const auto erster = check(Anfrage{{}, einmal}, T + 59);
  ASSERT_TRUE(erster.has_value());
  // Access by one-time key hands back settings with anonym set.
  EXPECT_TRUE(erster->anonym);
  EXPECT_EQ(meldung(check(mit_probe(einmal))), einmal_de) << "used up";
  // Four refusals and one success were made; the success alone is counted.
  EXPECT_EQ(dienst->abrufe(), 1u);
}

TEST_F(KeyCheck, AOneTimeKeyNeedsTheApiKeyStillValid) {
  const std::string einmal = neuer_schluessel();
  dienst->einmal_setzen(einmal, T + 500);
  // The one-time slot would last until T + 500, but the API key ends at T + 100 and its message
  // wins. The next check goes back to T + 99, which works because the time is a parameter.
  EXPECT_EQ(meldung(check(Anfrage{{}, einmal}, T + 100)), abgelaufen_de);
  EXPECT_TRUE(check(Anfrage{{}, einmal}, T + 99)) << "the refusal kept the slot";
}

TEST_F(KeyCheck, OnlySuccessesCountAndSetTheLastAccess) {
  EXPECT_FALSE(check(mit_kopf("Bearer falsch")));
  EXPECT_FALSE(check(mit_kopf("Bearer " + key), T + 100));
  EXPECT_EQ(dienst->abrufe(), 0u);
  // Zero stands for no access so far.
  EXPECT_EQ(dienst->letzter_zugriff(), 0);
  EXPECT_TRUE(check(mit_kopf("Bearer " + key), T + 5));
  EXPECT_TRUE(check(mit_kopf("bearer " + key), T + 7));
  EXPECT_EQ(dienst->abrufe(), 2u);
  EXPECT_EQ(dienst->letzter_zugriff(), T + 7);
}

TEST_F(KeyCheck, TheSnapshotIsACopyOfTheSettings) {
  dienst->zugang_aendern([](Zugang& z) {
    z.rundung = Rundung::Tag;
    z.beispiele = true;
  });
  const auto r = check(mit_kopf("Bearer " + key));
  ASSERT_TRUE(r);
  // Changed after the check succeeded: the result in hand must keep Tag, so a request under way is
  // not affected by new settings.
  dienst->zugang_aendern([](Zugang& z) { z.rundung = Rundung::Keine; });
  EXPECT_EQ(r->rundung, Rundung::Tag);
  EXPECT_TRUE(r->beispiele);
}

TEST(Fehler, IsCompactWithErrorBeforeMessageAndNoStore) {
  const auto a = fehler(404, "not_found", "Unbekannte Adresse; siehe /api/v1");
  EXPECT_EQ(a.status, 404u);
  // Comparing the text instead of parsed JSON pins the member order and the absence of spaces.
  EXPECT_EQ(a.body, R"({"error":"not_found","message":"Unbekannte Adresse; siehe /api/v1"})");
  ASSERT_NE(a.kopf_wert("content-type"), nullptr);
  EXPECT_EQ(*a.kopf_wert("content-type"), "application/json");
  ASSERT_NE(a.kopf_wert("cache-control"), nullptr);
  EXPECT_EQ(*a.kopf_wert("cache-control"), "no-store");
  EXPECT_EQ(a.kopf_wert("www-authenticate"), nullptr);
  // The lone byte 0xff is not valid UTF-8 and must come out as U+FFFD (ef bf bd); nlohmann's dump
  // throws on such input by default.
  EXPECT_EQ(fehler(400, "bad_request", "„ä“\xff").body, "{\"error\":\"bad_request\",\"message\":\"„ä“\xef\xbf\xbd\"}");
}

}  // namespace
}  // namespace zv::api
