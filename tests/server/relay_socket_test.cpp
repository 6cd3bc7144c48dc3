/*
 * Checks how an error code from opening the relay socket becomes a sentence for the user. The
 * first test runs the known codes under the English locale, the second relies on German being set
 * and also covers a code without a sentence of its own. The locale is state shared between the
 * tests, so whoever changes it has to put German back.
 */
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

#include "common/i18n.hpp"
#include "server/relay_socket.hpp"

namespace zv {
namespace {

namespace e = boost::asio::error;
using server::relay_socket::connect_failure_text;

// Switches the locale for one scope; the destructor restores German on every way out, including an
// exception.
struct InEnglish {
  InEnglish() { common::i18n::set_locale("en"); }
  ~InEnglish() { common::i18n::set_locale("de"); }
};

// A failed opening of the relay socket reads in the program's words, never the resolver's.
TEST(RelaySocketFailure, InTheProgramsWords) {
  InEnglish en;
  const struct {
    boost::system::error_code ec;
    const char* text;
  } cases[] = {
      {e::host_not_found, "The server name is unknown — check the address and the internet connection"},
      {e::host_not_found_try_again, "The server name is unknown — check the address and the internet connection"},
      {e::connection_refused, "The connection was refused — no service is running at this address"},
      {e::network_unreachable, "The network is unreachable — check the internet connection"},
      {e::timed_out, "Timed out — the server does not respond"},
      {e::eof, "The connection was interrupted"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connect_failure_text(c.ec), c.text) << c.ec.message();
    // The equality above pins the wording; this one states the rule itself, that the system's
    // message does not leak into the text.
    EXPECT_EQ(connect_failure_text(c.ec).find(c.ec.message()), std::string::npos) << c.ec.message();
  }
}

TEST(RelaySocketFailure, GermanAndUnknownFailures) {
  EXPECT_EQ(connect_failure_text(e::host_not_found),
            "Der Servername ist unbekannt — Adresse und Internetverbindung prüfen");
  // What has no words of its own keeps the system's text behind the program's.
  const auto other = connect_failure_text(e::operation_not_supported);
  // rfind with position 0 matches only at the very start, so this is a prefix check; the system's
  // text after the bracket may vary by platform.
  EXPECT_EQ(other.rfind("Netzwerkfehler (", 0), 0u) << other;
}

}  // namespace
}  // namespace zv
