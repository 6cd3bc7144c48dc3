// The API server over real connections (curl): routes, answers, the Host check, hostile clients,
// and starting, keeping and stopping the server as the settings change.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "api/routes.hpp"
#include "api_server.hpp"
#include "common/i18n.hpp"
#include "app/app.hpp"
#include "support/loopback.hpp"

namespace zv::api {
namespace {

using testing::ApiServer;

// A connection from `quelle` (another loopback address stands for another machine of the hall).
int verbinden(std::uint16_t port, const char* quelle = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in von{};
  von.sin_family = AF_INET;
  ::inet_pton(AF_INET, quelle, &von.sin_addr);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&von), sizeof von), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// Reads until the peer closes or `grenze` passes; what came.
std::string lesen_bis_ende(int fd, std::chrono::milliseconds grenze) {
  std::string out;
  // The deadline is fixed once, so a peer that sends byte by byte cannot stretch the wait.
  const auto ende = std::chrono::steady_clock::now() + grenze;
  for (;;) {
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(ende - std::chrono::steady_clock::now());
    // The marker tells a connection that is still open from one closed without a byte, which
    // yields an empty string. Tests below rely on that difference.
    if (rest.count() <= 0) return out + "<offen>";
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, and the deadline check above decides.
    if (::poll(&p, 1, static_cast<int>(rest.count())) <= 0) continue;
    char buf[4096];
    const auto n = ::read(fd, buf, sizeof buf);
    // End of stream and a read error such as a reset both count as closed.
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

TEST(ApiRoutes, AnswersOfTheRouterWithStatusTypeAndBody) {
  ApiServer api;
  const auto key = api.mit_schluessel();
  struct Fall {
    std::string ziel;
    bool mit_key;
    long status;
    std::string typ;
    std::string body;  // exact, or empty to skip
  };
  const std::string adresse = R"({"error":"not_found","message":"Unbekannte Adresse; siehe /api/v1"})";
  const std::string tabelle =
      R"({"error":"not_found","message":"Unbekannte Tabelle; es gibt sessions, fragen, antworten, fragen-kennzahlen, themen und bilanz"})";
  const std::string zeitraum =
      R"({"error":"bad_request","message":"fragen-kennzahlen und themen rechnen über einen Zeitraum: von, bis, tage, kurs oder thema statt session_id"})";
  const std::string format = R"({"error":"bad_request","message":"format: json oder csv"})";
  // The text itself contains a closing bracket followed by a quote, which would end a plain raw
  // string, hence the x delimiter.
  const std::string ohne_key =
      R"x({"error":"unauthorized","message":"Zugangsschlüssel fehlt oder ist ungültig (Kopf „Authorization: Bearer …“)"})x";
  // The cases also fix the order of the checks. An unknown address gives 404 without a key, but an
  // unknown table or a bad format gives 401 until the key is right. Table names are
  // case-sensitive, an empty format is an error and not the default, and a broken percent escape
  // is answered in plain text.
  const Fall faelle[] = {
      {"/gibt/es/nicht", false, 404, "application/json", adresse},
      {"/api/v1/sessions/", true, 404, "application/json", adresse},
      {"/api/v1/sessions/x", true, 404, "application/json", adresse},
      {"/api/v2", true, 404, "application/json", adresse},
      {"/api/v1/Sessions", true, 404, "application/json", tabelle},
      {"/api/v1/gibtsnicht", false, 401, "application/json", ohne_key},
      {"/api/v1/themen?format=xml", false, 401, "application/json", ohne_key},
      {"/api/v1/themen?session_id=", true, 400, "application/json", zeitraum},
      {"/api/v1/fragen-kennzahlen?session=3", true, 400, "application/json", zeitraum},
      {"/api/v1/fragen_kennzahlen?session=3", true, 400, "application/json", zeitraum},
      {"/api/v1/sessions?format=CSV", true, 400, "application/json", format},
      {"/api/v1/sessions?format=xml", true, 400, "application/json", format},
      {"/api/v1/sessions?format=", true, 400, "application/json", format},
      {"/api/v1/sessions?session_id=999", true, 404, "application/json",
       R"({"error":"not_found","message":"Diese Session gibt es nicht"})"},
      {"/api/v1/sessions?tage=abc", true, 400, "application/json", ""},
      {"/api/v1/sessions", true, 200, "application/json; charset=utf-8", "[]"},
      {"/api/v1/sessions?format=json", true, 200, "application/json; charset=utf-8", "[]"},
      {"/api/v1/bilanz?session_id=letzte", true, 200, "application/json; charset=utf-8", "[]"},
      {"/api/v1/themen?format=csv", true, 200, "text/csv; charset=utf-8", ""},
      {"/api/v1/%FF", true, 400, "text/plain; charset=utf-8", ""},
      {"/api/v1/sessions?tage=%zz", true, 400, "text/plain; charset=utf-8", ""},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.ziel);
    std::vector<std::pair<std::string, std::string>> kopf;
    if (f.mit_key) kopf.push_back(key);
    const auto r = api.abrufen(f.ziel, kopf);
    EXPECT_EQ(r.status, f.status);
    EXPECT_EQ(r.header("content-type"), f.typ);
    EXPECT_EQ(r.header("access-control-allow-origin"), "*");
    // The plain-text answers to malformed addresses are exempt from the no-store rule.
    if (f.typ != "text/plain; charset=utf-8") {
      EXPECT_EQ(r.header("cache-control"), "no-store");
    }
    if (!f.body.empty()) {
      EXPECT_EQ(r.body, f.body);
    }
    // header() is expected to give an empty string for an absent header, so this also checks that
    // other statuses carry no challenge.
    EXPECT_EQ(r.header("www-authenticate"), f.status == 401 ? "Bearer" : "");
    EXPECT_EQ(r.header("content-disposition"), "");
  }
}

TEST(ApiRoutes, EnglishInterfaceAnswersInEnglish) {
  ApiServer api;
  common::i18n::set_locale("en");
  const auto r = api.abrufen("/nowhere");
  // No key is sent, yet the answer is the Host error and not a 401: the Host is checked first.
  // Both answers are fetched before the language is put back, since the server shares this
  // process's locale.
  const auto h = api.abrufen("/api/v1", {{"Host", "evil.example"}});
  common::i18n::set_locale("de");
  EXPECT_EQ(r.body, R"({"error":"not_found","message":"Unknown address; see /api/v1"})");
  EXPECT_EQ(h.body, R"({"error":"bad_request","message":"Host not allowed"})");
}

TEST(ApiRoutes, PreflightNeedsNoKeyAndCountsNothing) {
  ApiServer api;
  // Browsers send a preflight without the authorization header, so it must succeed without a key.
  // An unknown address gets the same 204, and none of the three is counted as an access.
  for (const char* ziel : {"/api/v1/antworten", "/api/v1", "/irgendwo"}) {
    SCOPED_TRACE(ziel);
    const auto r = api.abrufen(ziel, {}, "OPTIONS");
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.header("access-control-allow-origin"), "*");
    EXPECT_EQ(r.header("access-control-allow-methods"), "GET, HEAD, OPTIONS");
    EXPECT_EQ(r.header("access-control-allow-headers"), "authorization");
    EXPECT_EQ(r.header("access-control-max-age"), "600");
  }
  EXPECT_EQ(api.dienst->abrufe(), 0u);
}

TEST(ApiRoutes, InfoDocumentOnBothBasesWithSortedMembers) {
  ApiServer api;
  const auto a = api.abrufen("/api/v1", {api.mit_schluessel()});
  const auto b = api.abrufen("/api/v1/", {api.mit_schluessel()});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("content-type"), "application/json");
  EXPECT_EQ(a.body, b.body);
  // The expiry depends on when the test runs, so it is read from the settings and spliced into the
  // expected text; the version likewise comes from the program's own constant.
  const auto bis = std::to_string(*api.dienst->zugang().gueltig_bis);
  EXPECT_EQ(a.body,
            R"({"anonymisiert":true,"api":1,"gueltig_bis_unix":)" + bis +
                R"(,"name":"ZentaVio","parameter":["format=json|csv","session_id=<Kennung>|letzte|heute",)"
                R"("von=JJJJ-MM-TT|heute|gestern","bis=JJJJ-MM-TT|heute|gestern","tage=<Anzahl>","kurs=<Name>",)"
                R"("kurs_id","thema=<Name>","thema_id"],"tabellen":["sessions","fragen","antworten",)"
                R"("fragen-kennzahlen","themen","bilanz"],"version":")" +
                std::string(app::kVersion) + "\"}");
  // The forms with and without the final slash each count as one access.
  EXPECT_EQ(api.dienst->abrufe(), 2u);
}

TEST(ApiRoutes, HostMustNameThisServer) {
  ApiServer api;
  struct Fall {
    std::string host;
    bool im_netz;
    bool erlaubt;
  };
  // Numeric addresses and localhost pass in local mode, while the computer's own name needs
  // network mode, where it may end in .local and be written in any case. The whole name is
  // compared, so 127.0.0.1.evil.example gains nothing from its beginning. An empty host, a port
  // that is not a number and an unclosed bracket are refused.
  const Fall faelle[] = {
      {"127.0.0.1:8716", false, true},
      {"localhost:8716", false, true},
      {"LOCALHOST", false, true},
      {"[::1]:8716", false, true},
      {"192.168.1.20:8716", false, true},
      {"evil.example", false, false},
      {"evil.example:8716", false, false},
      {"127.0.0.1.evil.example", false, false},
      {"", false, false},
      {"lehrerpc:8716", false, false},
      {"lehrerpc:8716", true, true},
      {"LehrerPC.local", true, true},
      {"lehrerpc.evil", true, false},
      {"localhost:x", false, false},
      {"[::1", false, false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.host);
    EXPECT_EQ(routes::host_erlaubt(f.host, f.im_netz, "lehrerpc"), f.erlaubt);
  }
  // The key is valid, so the 400 and the untouched counter show that the Host check comes before
  // the key check.
  const auto r = api.abrufen("/api/v1", {api.mit_schluessel(), {"Host", "rebound.example:8716"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"error":"bad_request","message":"Host nicht zugelassen"})");
  EXPECT_EQ(api.dienst->abrufe(), 0u);
}

TEST(ApiRoutes, ARequestWithTwoHostHeadersIsRefused) {
  ApiServer api;
  // The request is written by hand to control the number, order and spelling of the Host lines.
  // Connection: close lets the read end with the answer instead of running into its five seconds.
  const auto senden = [&](const std::string& hosts) {
    const int fd = verbinden(api.port());
    const std::string anfrage = "GET /api/v1 HTTP/1.1\r\n" + hosts + "Authorization: Bearer " + api.schluessel +
                                "\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(::write(fd, anfrage.data(), anfrage.size()), static_cast<ssize_t>(anfrage.size()));
    const auto antwort = lesen_bis_ende(fd, std::chrono::seconds(5));
    ::close(fd);
    // Keeps the status line. If no line break came, find gives npos and the whole text is
    // returned, so a failure shows what was received.
    return antwort.substr(0, antwort.find("\r\n"));
  };
  EXPECT_EQ(senden("Host: 127.0.0.1\r\n"), "HTTP/1.1 200 OK");
  EXPECT_EQ(senden("Host: 127.0.0.1\r\nHost: evil.example\r\n"), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(senden("Host: evil.example\r\nhost: 127.0.0.1\r\n"), "HTTP/1.1 400 Bad Request");
  // Two equal values are refused as well: the number of headers matters, not whether they
  // contradict each other.
  EXPECT_EQ(senden("Host: 127.0.0.1\r\nHOST: 127.0.0.1\r\n"), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(api.dienst->abrufe(), 1u);
}

TEST(ApiRoutes, HeadCountsAndUsesUpAOneTimeKey) {
  ApiServer api;
  const auto get = api.abrufen("/api/v1/sessions", {api.mit_schluessel()});
  const auto head = api.abrufen("/api/v1/sessions", {api.mit_schluessel()}, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("content-type"), get.header("content-type"));
  // HEAD announces the length that GET would have sent, although its own body is empty.
  EXPECT_EQ(head.header("content-length"), std::to_string(get.body.size()));
  EXPECT_EQ(api.dienst->abrufe(), 2u);

  api.dienst->einmal_setzen("einmal", jetzt() + 60);
  // HEAD takes the one-time key just as GET would, so the GET that follows finds the slot empty.
  EXPECT_EQ(api.abrufen("/api/v1/sessions?probe=einmal", {}, "HEAD").status, 200);
  EXPECT_EQ(api.abrufen("/api/v1/sessions?probe=einmal").status, 401);
}

TEST(ApiRoutes, TheOneTimeViewIsPrettyAndTheKeyedOneCompact) {
  ApiServer api;
  // A row is needed here: an empty result is "[]" in both forms, and pretty and compact could not
  // be told apart. It is written through the store into the database the service reads.
  store::Store::open(api.dienst->datenbank()).with([](SQLite::Database& db) {
    db.exec("INSERT INTO topics (id, name, created_at, updated_at) VALUES (1, 'Bruchrechnen', 'x', 'x')");
  });
  api.dienst->einmal_setzen("einmal", jetzt() + 60);
  const auto schoen = api.abrufen("/api/v1/themen?probe=einmal");
  const auto kompakt = api.abrufen("/api/v1/themen", {api.mit_schluessel()});
  ASSERT_EQ(kompakt.status, 200) << kompakt.body;
  ASSERT_EQ(schoen.status, 200) << schoen.body;
  // Parsing and dumping again with an indent of two must give back the same bytes.
  EXPECT_EQ(nlohmann::json::parse(schoen.body).dump(2), schoen.body);
  EXPECT_NE(schoen.body, kompakt.body);
  EXPECT_EQ(nlohmann::json::parse(kompakt.body), nlohmann::json::parse(schoen.body));
}

TEST(ApiRoutes, HostileClientsGetAClearAnswerAndTheServerKeepsServing) {
  ApiServer api;
  api.dienst->betrieb.leerlauf = std::chrono::milliseconds(300);
  // The server is stopped and started again so that it runs with the shorter idle limit set above.
  anhalten(*api.dienst);
  abgleichen(api.dienst, nullptr);
  // A single header of 17 KiB is over the limit for the request head and gives 431, still with a
  // JSON error body.
  const auto gross = api.abrufen("/api/v1", {api.mit_schluessel(), {"X-Fuell", std::string(17 * 1024, 'a')}});
  EXPECT_EQ(gross.status, 431);
  EXPECT_EQ(nlohmann::json::parse(gross.body).at("error"), "bad_request");
  // One byte more than 65 KiB. PUT is not an allowed method either, so the 413 shows that the size
  // is judged before the method.
  const auto inhalt = api.abrufen("/api/v1", {api.mit_schluessel()}, "PUT", std::string(65 * 1024 + 1, 'x'));
  EXPECT_EQ(inhalt.status, 413);
  EXPECT_EQ(nlohmann::json::parse(inhalt.body).at("error"), "bad_request");
  for (const char* methode : {"POST", "DELETE", "PATCH"}) {
    SCOPED_TRACE(methode);
    // The two-byte body passes the size check, so these requests get as far as the method check
    // and its Allow list.
    const auto r = api.abrufen("/api/v1/sessions", {api.mit_schluessel()}, methode, "{}");
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r.header("allow"), "GET, HEAD, OPTIONS");
    EXPECT_EQ(r.header("access-control-allow-origin"), "*");
    EXPECT_EQ(nlohmann::json::parse(r.body).at("error"), "method_not_allowed");
  }

  // Many slow clients of another machine hold connections open; a normal request still gets
  // through, and an idle connection is closed.
  std::vector<int> langsam;
  for (int i = 0; i < 200; ++i) {
    langsam.push_back(verbinden(api.port(), "127.0.0.2"));
    // The 24 bytes are the whole request line with its line break (22) and the first two letters
    // of a header name, so the server is left waiting for the rest.
    EXPECT_EQ(::write(langsam.back(), "GET /api/v1 HTTP/1.1\r\nHo", 24), 24);
  }
  EXPECT_EQ(api.abrufen("/api/v1", {api.mit_schluessel()}).status, 200);
  // An empty result means closed without an answer; a connection still open would give the marker.
  // Five seconds leave ample room over the 300 ms idle limit.
  EXPECT_EQ(lesen_bis_ende(langsam.front(), std::chrono::seconds(5)), "");
  for (const int fd : langsam) ::close(fd);
  EXPECT_EQ(api.abrufen("/api/v1", {api.mit_schluessel()}).status, 200);
}

// Connections that never send a byte, from one address: past its share the oldest of them close at once,
// the rest when the first request's limit passes; other addresses and the program's own requests
// are served throughout and after.
TEST(ApiRoutes, SilentConnectionsHoldTheirAddressShareForAMomentOnly) {
  constexpr std::string_view kAnfrage = "GET /api/v1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  // Port 0 lets the system choose, and false leaves the server unstarted, so that the limit below
  // is in place before the first reconcile starts it.
  ApiServer api({0}, false);
  api.dienst->betrieb.erste_anfrage = std::chrono::milliseconds(1500);
  abgleichen(api.dienst, nullptr);
  // The bound is read from the service, so the test follows if the default share changes.
  const auto je_adresse = api.dienst->betrieb.offen_je_adresse;
  std::vector<int> still;
  for (std::uint32_t i = 0; i < je_adresse + 40; ++i) still.push_back(verbinden(api.port(), "127.0.0.2"));
  // Time for the server to accept the connections and drop the surplus, while staying well below
  // the 1500 ms limit.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::size_t sofort_zu = 0;
  // A connection still open costs 5 ms here. The whole loop has to finish before the 1500 ms are
  // over, or connections closed by the time limit would be counted as surplus; mind this when
  // raising the share.
  for (const int fd : still) sofort_zu += lesen_bis_ende(fd, std::chrono::milliseconds(5)) == "";
  EXPECT_EQ(sofort_zu, 40u) << "only the share past the address's bound goes at once";
  const auto anderer = verbinden(api.port(), "127.0.0.3");
  // The request has no key, so a refusal is fine: what matters is that an answer comes at all.
  EXPECT_EQ(::write(anderer, kAnfrage.data(), kAnfrage.size()), static_cast<ssize_t>(kAnfrage.size()));
  EXPECT_TRUE(lesen_bis_ende(anderer, std::chrono::seconds(5)).starts_with("HTTP/1.1 ")) << "another machine";
  ::close(anderer);
  EXPECT_EQ(api.abrufen("/api/v1", {api.mit_schluessel()}).status, 200) << "the teacher's own tools";
  std::size_t spaeter_zu = 0;
  // The 40 closed earlier report their end again when read a second time, so the total must reach
  // the full number.
  for (const int fd : still) spaeter_zu += lesen_bis_ende(fd, std::chrono::seconds(3)) == "";
  EXPECT_EQ(spaeter_zu, still.size()) << "the silent ones are gone after the limit";
  for (const int fd : still) ::close(fd);
  // The first address must have its share back once its silent connections are gone.
  const auto wieder = verbinden(api.port(), "127.0.0.2");
  EXPECT_EQ(::write(wieder, kAnfrage.data(), kAnfrage.size()), static_cast<ssize_t>(kAnfrage.size()));
  EXPECT_TRUE(lesen_bis_ende(wieder, std::chrono::seconds(5)).starts_with("HTTP/1.1 "))
      << "the address is served again";
  ::close(wieder);
}

// A keyless caller asks for keep-alive: its 401 closes the connection at once, so that callers
// without a key hold no descriptors (600 addresses × 32 once held the process's), and a keyed
// request on a kept connection is answered and kept.
TEST(ApiRoutes, ARefusedRequestClosesItsConnection) {
  ApiServer api({0}, false);
  abgleichen(api.dienst, nullptr);
  constexpr std::string_view kOhne = "GET /api/v1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n";
  const auto keyless = verbinden(api.port(), "127.0.0.2");
  ASSERT_EQ(::write(keyless, kOhne.data(), kOhne.size()), static_cast<ssize_t>(kOhne.size()));
  const auto started = std::chrono::steady_clock::now();
  // If the connection were kept, the reply would still begin with the 401 and merely end in the
  // marker after ten seconds. The elapsed time checked below is therefore the real proof that it
  // was closed.
  const auto reply = lesen_bis_ende(keyless, std::chrono::seconds(10));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 401")) << reply;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "the 401's connection was kept";
  ::close(keyless);
  EXPECT_EQ(api.abrufen("/api/v1", {api.mit_schluessel()}).status, 200);
}

TEST(ApiLifecycle, OutputOptionsKeepThePortAndTheNetworkSwitchRebinds) {
  ApiServer api;
  const auto port = api.port();
  ASSERT_NE(port, 0);
  // Rounding affects the answers, not the socket, so reconciling must leave the running server and
  // its port alone.
  api.dienst->zugang_aendern([](Zugang& z) { z.rundung = Rundung::Tag; });
  abgleichen(api.dienst, nullptr);
  EXPECT_EQ(api.port(), port);
  EXPECT_TRUE(testing::hoert(port));

  // Network mode needs another listening address, so the server is rebound. Nobody may be left
  // listening on the old port.
  api.dienst->zugang_aendern([](Zugang& z) { z.im_netz = true; });
  abgleichen(api.dienst, nullptr);
  EXPECT_NE(api.port(), 0);
  EXPECT_FALSE(testing::hoert(port));
  const auto s = status(*api.dienst);
  EXPECT_TRUE(s.laeuft);
  ASSERT_FALSE(s.adressen.empty());
  // The loopback address comes first, followed by at most one more.
  EXPECT_EQ(s.adressen.front(), "http://127.0.0.1:" + std::to_string(api.port()) + "/api/v1");
  EXPECT_LE(s.adressen.size(), 2u);

  api.dienst->zugang_aendern([](Zugang& z) { z.aktiv = false; });
  // Noted before the stop, because afterwards the service has no port to report.
  const auto zuletzt = api.port();
  abgleichen(api.dienst, nullptr);
  EXPECT_FALSE(laufender_port(*api.dienst));
  EXPECT_FALSE(testing::hoert(zuletzt));
}

TEST(ApiLifecycle, OverlappingReconcilesLeaveOneServerAndAStopLeavesNone) {
  // Exactly two candidates: a second server left over by mistake would have to sit on the other
  // one, where the check below would find it.
  const std::uint16_t a = static_cast<std::uint16_t>(zv::testing::closed_port());
  const std::uint16_t b = static_cast<std::uint16_t>(zv::testing::closed_port());
  ApiServer api({a, b});
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // Odd threads ask for network mode and even ones for local mode, so overlapping reconciles
      // keep demanding a rebind. The loop index is captured by value because it changes while the
      // threads run.
      api.dienst->zugang_aendern([&](Zugang& z) { z.im_netz = i % 2 == 1; });
      abgleichen(api.dienst, nullptr);
    });
  for (auto& t : threads) t.join();
  // Read after the joins, when no reconcile is still moving the server. Which port wins depends on
  // the timing, so either is accepted.
  const auto port = api.port();
  EXPECT_TRUE(port == a || port == b) << port << " a=" << a << " b=" << b
                                      << " fehler=" << status(*api.dienst).fehler.value_or("-");
  EXPECT_FALSE(testing::hoert(port == a ? b : a));
  anhalten(*api.dienst);
  EXPECT_FALSE(testing::hoert(a));
  EXPECT_FALSE(testing::hoert(b));
}

// A key past its expiry is answered with 401 on the port it used, at once, and a new key is served
// there too: clients never meet a port that vanished or a second server on the next port.
TEST(ApiLifecycle, AnExpiredKeyIsRefusedOnTheSamePortAndANewOneServedThere) {
  // Atomic because the test sets the clock while the server may be reading it from another thread.
  std::atomic<std::int64_t> uhr{1'000'000};
  ApiServer api({0}, false);
  api.dienst->betrieb.uhr = [&] { return uhr.load(); };
  // Ten seconds after the start of the test clock, so the first request passes.
  api.dienst->zugang_aendern([](Zugang& z) { z.gueltig_bis = 1'000'010; });
  abgleichen(api.dienst, nullptr);
  const auto port = api.port();
  ASSERT_NE(port, 0);
  EXPECT_EQ(api.abrufen("/api/v1", {api.mit_schluessel()}).status, 200);

  // Exactly the stored end, which already counts as expired.
  uhr = 1'000'010;
  abgleichen(api.dienst, nullptr);  // what the status command and a settings change do
  const auto s = status(*api.dienst);
  // Running and expired hold at the same time: expiry refuses requests but does not stop the
  // server.
  EXPECT_TRUE(s.laeuft);
  EXPECT_TRUE(s.abgelaufen);
  EXPECT_EQ(api.port(), port);
  const auto refused = api.abrufen("/api/v1", {api.mit_schluessel()});
  EXPECT_EQ(refused.status, 401);
  EXPECT_NE(refused.body.find("Der Zugangsschl\u00fcssel ist abgelaufen"), std::string::npos) << refused.body;

  // Replacing the fixture's key makes mit_schluessel send the new one, and its hash must go into
  // the settings before the next request.
  api.schluessel = neuer_schluessel();
  api.dienst->zugang_aendern([&](Zugang& z) {
    z.hash = hash_von(api.schluessel);
    z.gueltig_bis = 2'000'000;
  });
  abgleichen(api.dienst, nullptr);
  EXPECT_EQ(api.port(), port);
  EXPECT_EQ(api.abrufen("/api/v1", {api.mit_schluessel()}).status, 200);
}

TEST(ApiLifecycle, StatusHasItsSixteenMembersInOrder) {
  ApiServer api({0}, false);
  // The server was never started, so this is also the status at rest: no addresses, and null for
  // the last access and the error.
  const auto j = als_json(status(*api.dienst));
  std::vector<std::string> namen;
  for (const auto& [k, v] : j.items()) namen.push_back(k);
  // The names are compared as a list, so a member added, renamed or moved fails here. The order
  // can be tested because ordered_json keeps the order of insertion.
  EXPECT_EQ(namen, (std::vector<std::string>{"gesperrt", "aktiv", "im_netz", "laeuft", "adressen", "hat_schluessel",
                                             "gueltig_bis", "abgelaufen", "anonym", "nutzer_anonym", "beispiele",
                                             "mindestgroesse", "rundung", "abrufe", "letzter_zugriff", "fehler"}));
  EXPECT_EQ(j.at("laeuft"), false);
  EXPECT_EQ(j.at("adressen"), nlohmann::ordered_json::array());
  EXPECT_EQ(j.at("letzter_zugriff"), nullptr);
  EXPECT_EQ(j.at("fehler"), nullptr);
  EXPECT_EQ(j.at("rundung"), "keine");
}

TEST(ApiLifecycle, LockedOrKeyWithoutExpiryNeverStarts) {
  ApiServer api({0}, false);
  // Unlike a key that expires while the server runs, a key without an end keeps it from starting,
  // though the status calls both expired.
  api.dienst->zugang_aendern([](Zugang& z) { z.gueltig_bis.reset(); });
  abgleichen(api.dienst, nullptr);
  EXPECT_FALSE(status(*api.dienst).laeuft);
  EXPECT_TRUE(status(*api.dienst).abgelaufen);

  // A valid end is set first, so the lock is the one remaining reason not to start.
  api.dienst->zugang_aendern([](Zugang& z) { z.gueltig_bis = jetzt() + 100; });
  ::setenv("ZENTAVIO_API_SPERRE", "1", 1);
  abgleichen(api.dienst, nullptr);
  // Taken while the lock variable is still set. The variable is removed before the checks so that
  // later tests do not inherit it.
  const auto s = status(*api.dienst);
  ::unsetenv("ZENTAVIO_API_SPERRE");
  EXPECT_FALSE(s.laeuft);
  EXPECT_TRUE(s.gesperrt);
}

}  // namespace
}  // namespace zv::api
