/*
 * Checks how failures become an error code and a sentence in the interface language. Exceptions
 * are thrown, caught and turned into an AppError by from_current_exception; failed HTTP requests
 * go through fetch and then netz_fehler. The language is one setting shared by the whole process,
 * so tests switch it with set_locale and the fixture puts it back to German. Network cases run
 * against small servers on the loopback address where a real peer can cause the failure, and
 * against hand-built Failure values otherwise.
 */
#include "common/error.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

#include "common/http_client.hpp"
#include "common/i18n.hpp"
#include "support/loopback.hpp"

namespace zv {
namespace {

class AppErrorTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so a test that stopped while English was set does not pass
  // that on to the next one, which may expect German without setting it.
  void TearDown() override { common::i18n::set_locale("de"); }
};

// The same object gives German and then English, so a built-in message is chosen when it is asked
// for, not when the error is made. Code and message keep this order in the JSON, since the strings
// are compared whole.
TEST_F(AppErrorTest, SerialisesCodeThenMessageInTheCurrentLanguage) {
  const auto missing = AppError::not_found();
  EXPECT_EQ(missing.to_json(), R"({"code":"not_found","message":"Eintrag nicht gefunden"})");
  common::i18n::set_locale("en");
  EXPECT_EQ(missing.to_json(), R"({"code":"not_found","message":"Entry not found"})");
  EXPECT_EQ(AppError::invalid("x").code(), "invalid");
  EXPECT_EQ(AppError::io("y").to_json(), R"({"code":"io","message":"y"})");
}

TEST_F(AppErrorTest, CarriedTextsKeepTheirLanguage) {
  // tr picks the language on the spot and invalid receives finished text. The later switch to
  // English therefore has nothing left to translate, unlike with not_found above.
  const auto e = AppError::invalid(std::string(tr("Name fehlt", "Name missing")));
  common::i18n::set_locale("en");
  EXPECT_EQ(e.message(), "Name fehlt");
}

// The failure is a real one: the second insert of 1 breaks the UNIQUE column. The prefix follows
// the interface language at the time of the call, while the constraint text stays as SQLite wrote
// it.
TEST_F(AppErrorTest, DatabaseFailureShowsTheDatabaseText) {
  SQLite::Database db(":memory:", SQLite::OPEN_READWRITE);
  db.exec("CREATE TABLE t(x UNIQUE); INSERT INTO t VALUES (1)");
  try {
    db.exec("INSERT INTO t VALUES (1)");
    FAIL() << "constraint not enforced";
  } catch (...) {
    // The function takes no argument and looks at the exception being handled, so it has to be
    // called inside the catch block.
    const auto e = AppError::from_current_exception();
    EXPECT_EQ(e.code(), "db");
    EXPECT_EQ(e.message(), "Datenbankfehler: UNIQUE constraint failed: t.x");
    common::i18n::set_locale("en");
    EXPECT_EQ(e.message(), "Database error: UNIQUE constraint failed: t.x");
  }
}

TEST_F(AppErrorTest, RunningOutOfMemoryIsSaidInTheInterfaceLanguage) {
  // A failed allocation, and the database's own "out of memory".
  const std::function<void()> shortages[] = {[] { throw std::bad_alloc(); },
                                             [] { throw SQLite::Exception("out of memory", SQLITE_NOMEM); }};
  // Both shortages run in both languages and must end alike: code "invalid" and the plain
  // sentence. The second is a SQLite exception, so its result code has to be looked at before the
  // general "db" treatment applies.
  for (const auto& shortage : shortages)
    for (const char* lang : {"de", "en"}) {
      common::i18n::set_locale(lang);
      try {
        shortage();
      } catch (...) {
        const auto e = AppError::from_current_exception();
        EXPECT_EQ(e.code(), "invalid");
        EXPECT_EQ(e.message(), std::string_view(lang) == "de" ? "Nicht genug Arbeitsspeicher" : "Not enough memory");
      }
    }
}

// A full disk, a broken drive, a lock by another program: said in the interface language with the
// cause, never in SQLite's English ("database or disk is full") inside a German message.
TEST_F(AppErrorTest, StoreFailuresNameTheirCauseInTheInterfaceLanguage) {
  struct Case {
    int code;
    const char* sqlite_text;
    const char* de;
    const char* en;
  };
  // SQLITE_IOERR_WRITE is an extended result code, 778, whose low byte 10 is SQLITE_IOERR. The
  // mapping must therefore recognise more than the primary codes. The English SQLite text of each
  // row is passed in to show that it does not reach the message.
  const Case cases[] = {
      {SQLITE_FULL, "database or disk is full", "Datenbankfehler: Der Datenträger ist voll (Speicherplatz prüfen)",
       "Database error: The disk is full (check the free space)"},
      {SQLITE_IOERR_WRITE, "disk I/O error", "Datenbankfehler: Der Datenträger meldet einen Lese- oder Schreibfehler",
       "Database error: The drive reports a read or write error"},
      {SQLITE_BUSY, "database is locked", "Datenbankfehler: Die Datenbank ist von einem anderen Programm gesperrt",
       "Database error: The database is locked by another program"},
      {SQLITE_NOTADB, "file is not a database",
       "Datenbankfehler: Die Datenbankdatei ist beschädigt oder keine Datenbank dieses Programms",
       "Database error: The database file is damaged or not a database of this program"},
  };
  for (const auto& c : cases)
    for (const char* lang : {"de", "en"}) {
      SCOPED_TRACE(std::string(c.sqlite_text) + " " + lang);
      common::i18n::set_locale(lang);
      try {
        throw SQLite::Exception(c.sqlite_text, c.code);
      } catch (...) {
        const auto e = AppError::from_current_exception();
        EXPECT_EQ(e.code(), "db");
        EXPECT_EQ(e.message(), std::string_view(lang) == "de" ? c.de : c.en);
      }
    }
}

// Sends a request that is expected to fail and returns the failure for netz_fehler to describe. If
// the request succeeds after all, the test is marked failed and an empty Failure comes back, so
// that error() is not read from a result that holds a value.
common::http::Failure fetch_failure(const std::string& url,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  common::http::Request r;
  r.url = url;
  r.timeout = timeout;
  auto result = common::http::fetch(r);
  EXPECT_FALSE(result.has_value()) << url;
  return result ? common::http::Failure{} : result.error();
}

TEST_F(AppErrorTest, NetworkFailuresFromRealPeers) {
  common::i18n::set_locale("en");
  // The handler sees the request head and answers by path. A 404 is a complete HTTP exchange, yet
  // fetch reports it as a failure with the status in it.
  const testing::RawServer server([](const std::string& head) {
    if (head.starts_with("GET /missing")) return testing::http_answer(404, "nope");
    return testing::http_answer(200, "ok");
  });

  EXPECT_EQ(error::netz_fehler(fetch_failure(server.url("/missing"))),
            "The server does not deliver the file (HTTP 404)");

  EXPECT_EQ(error::netz_fehler(fetch_failure("http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/")),
            "The connection was refused — no service is running at this address");

  // This peer gives no answer within the time allowed. The limit is 300 ms instead of the helper's
  // five seconds to keep the test short.
  const testing::SilentServer silent;
  EXPECT_EQ(error::netz_fehler(fetch_failure("http://127.0.0.1:" + std::to_string(silent.port()) + "/",
                                             std::chrono::milliseconds(300))),
            "Timed out — the server does not respond");

  // TLS is spoken to a server that answers in plain HTTP, so the handshake fails. There is no
  // sentence of its own for this; only the frame around the detail is compared, because the detail
  // is worded elsewhere.
  const auto tls = error::netz_fehler(fetch_failure("https://127.0.0.1:" + std::to_string(server.port()) + "/"));
  EXPECT_TRUE(tls.starts_with("Network error (")) << tls;
  EXPECT_TRUE(tls.ends_with(")")) << tls;

  // The top-level domain "invalid" is reserved and does not resolve, so the lookup fails without
  // depending on a real host.
  EXPECT_EQ(error::netz_fehler(fetch_failure("http://name-that-does-not-exist.invalid/")),
            "The server name is unknown — check the address and the internet connection");
}

TEST_F(AppErrorTest, NetworkTextsPerKind) {
  using K = common::http::Failure::Kind;
  struct Case {
    common::http::Failure failure;
    const char* german;
  };
  // Each failure holds its kind, HTTP status, errno value and text. For Io the errno usually
  // decides. The two EACCES rows show the rest: a text about the address lookup gives the server
  // name sentence, and anything unknown is quoted in parentheses.
  const Case cases[] = {
      {{K::Io, 0, ECONNRESET, "reset"}, "Die Verbindung wurde unterbrochen"},
      {{K::UnexpectedEof, 0, 0, "eof"}, "Die Verbindung wurde unterbrochen"},
      {{K::Io, 0, ENETUNREACH, "x"}, "Das Netzwerk ist nicht erreichbar — Internetverbindung prüfen"},
      {{K::Io, 0, ETIMEDOUT, "x"}, "Zeitüberschreitung — der Server antwortet nicht"},
      {{K::Io, 0, EACCES, "failed to lookup address information: x"},
       "Der Servername ist unbekannt — Adresse und Internetverbindung prüfen"},
      {{K::Io, 0, EACCES, "denied"}, "Netzwerkfehler (denied)"},
      {{K::Connect, 0, 0, "x"}, "Die Verbindung kam nicht zustande"},
      {{K::Status, 503, 0, "x"}, "Der Server liefert die Datei nicht (HTTP 503)"},
  };
  for (const auto& c : cases) EXPECT_EQ(error::netz_fehler(c.failure), c.german);
}

TEST(HttpClient, ReturnsBodyAndHeaders) {
  const testing::RawServer server(
      [](const std::string&) { return testing::http_answer(200, "{\"a\":1}", "application/json"); });
  common::http::Request r;
  r.url = server.url("/x");
  const auto result = common::http::fetch(r);
  // Stops the test here if the request failed, because the lines below dereference the result.
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, "{\"a\":1}");
  EXPECT_EQ(result->header("Content-Type"), "application/json");
}

}  // namespace
}  // namespace zv
