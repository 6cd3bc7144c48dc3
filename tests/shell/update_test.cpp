/*
 * Checks the update query by serving manifests from a loopback server and comparing what comes
 * back. A test starts a server, points ZV_UPDATE_URL at its port and calls check with the running
 * version. The result has two layers: an error text if the query failed, otherwise an optional
 * that is empty when there is nothing newer. The command update_check turns these into JSON null,
 * the info object or a thrown AppError. The last three tests try the address, the URL rule and the
 * version splitting directly, without a server.
 */
#include "shell/update.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "commands/system.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "support/loopback.hpp"

namespace zv {
namespace {

using zv::testing::http_answer;
using zv::testing::RawServer;

// Error texts are compared in German unless a test switches the language. The variable is cleared
// after each test, so no later one asks a server that is gone.
class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override { common::i18n::set_locale("de"); }
  void TearDown() override {
    ::unsetenv("ZV_UPDATE_URL");
    common::i18n::set_locale("de");
  }
  // The default address passes the URL rule, so with it the version alone decides the outcome.
  static std::string manifest(std::string_view version, std::string_view url = "https://zentavio.de/download") {
    return nlohmann::json{{"version", version}, {"url", url}}.dump();
  }
  // Each server has its own port, so this has to be called again after a new one is started and
  // before check.
  static void point_at(int port) {
    ::setenv("ZV_UPDATE_URL", ("http://127.0.0.1:" + std::to_string(port) + "/latest.json").c_str(), 1);
  }
};

TEST_F(UpdateCheck, VersionComparisonOverTheWire) {
  struct Case {
    const char* manifest_version;
    const char* running;
    const char* offered;  // the version in the info, or nullptr for no offer
  };
  const Case cases[] = {
      {"2", "1.22.0", "2"},
      {"1.22.0.0", "1.22.0", nullptr},
      {"1.22.0", "1.22", nullptr},
      {"1.22.1-beta", "1.22.0", "1.22.1-beta"},
      {"1.3", "1.22", nullptr},
      {"1.22.0+build.7", "1.22.0", nullptr},
      {"1.23", "1.22.9", "1.23"},
      {" 1.22.1 ", "1.22.0", "1.22.1"},
      {"0.99", "1.22.0", nullptr},
      {"1.22.0", " 1.21.9-rc1 ", "1.22.0"},
      // A piece too large for 64 bits counts as 0.
      {"1.99999999999999999999", "1.1", nullptr},
  };
  for (const auto& c : cases) {
    RawServer server(
        [&](const std::string&) { return http_answer(200, manifest(c.manifest_version), "application/json"); });
    point_at(server.port());
    const auto result = shell::update::check(c.running);
    // The outer value says that the query worked; the inner one, checked below, says whether there
    // is an offer.
    ASSERT_TRUE(result.has_value()) << result.error();
    SCOPED_TRACE(std::string(c.manifest_version) + " vs " + c.running);
    ASSERT_EQ(result->has_value(), c.offered != nullptr);
    if (c.offered) {
      EXPECT_EQ((*result)->version, c.offered);
    }
  }
}

TEST_F(UpdateCheck, SendsNoCacheAndItsVersion) {
  // Declared before the server so that it outlives the handler that writes to it. The handler
  // fills it before it answers, so it is set once check returns.
  std::string head;
  RawServer server([&](const std::string& h) {
    head = h;
    return http_answer(200, manifest("1.0"));
  });
  point_at(server.port());
  // The blanks around the version must not reach the User-Agent line. Version 1.0 gives no offer,
  // which still counts as success.
  ASSERT_TRUE(shell::update::check(" 1.22.0 ").has_value());
  EXPECT_NE(head.find("GET /latest.json HTTP/1.1\r\n"), std::string::npos) << head;
  // The line breaks on both sides make sure that the whole header line matches, not just a part of
  // it.
  EXPECT_NE(head.find("\r\nCache-Control: no-cache\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nUser-Agent: ZentaVio/1.22.0\r\n"), std::string::npos) << head;
}

TEST_F(UpdateCheck, ManifestContent) {
  const std::string bad = "latest.json: unerwarteter Inhalt";
  struct Case {
    const char* body;
    const char* result;  // the info's JSON, or the error text
  };
  // A bad version or url refuses the whole manifest, while a bad news entry is just left out. News
  // keys are lower-cased; x, d3 and toolongkey are dropped for their form, fr and it for their
  // values. Empty pieces such as in 1..30 are refused here, although parts reads them as 0. The
  // raw string with the tilde needs that delimiter because its body contains a closing bracket
  // followed by a quote.
  const Case cases[] = {
      {R"({"version":"1.30.0","url":" https://zentavio.de/dl ","notes":"  Neu  ","extra":1})",
       R"({"version":"1.30.0","url":"https://zentavio.de/dl","notes":"Neu","news":{}})"},
      {R"({"version":"1.30.0","url":"https://zentavio.de/dl","notes":"   "})",
       R"({"version":"1.30.0","url":"https://zentavio.de/dl","notes":null,"news":{}})"},
      {R"({"version":"1.30.0","url":"https://x.de","news":{"DE":"  https://x.de/de  ","en-GB":"https://x.de/en","x":"https://x.de/x","d3":"https://x.de/3","fr":"ftp://x.de","it":7,"toolongkey":"https://x.de/l"}})",
       R"({"version":"1.30.0","url":"https://x.de","notes":null,"news":{"de":"https://x.de/de","en-gb":"https://x.de/en"}})"},
      {R"({"version":"1.30.0","url":"https://x.de","news":["https://x.de"]})",
       R"({"version":"1.30.0","url":"https://x.de","notes":null,"news":{}})"},
      // Refused as unexpected content.
      {R"({"version":"1.30.0","url":"https://x.de/dl?a=1&b=2"})", nullptr},
      {R"({"version":"1.30.0","url":"ftp://x.de/dl"})", nullptr},
      {R"~({"version":"1.30.0","url":"javascript:alert(1)"})~", nullptr},
      {R"({"version":"1.30.0","url":"https://x.de/a b"})", nullptr},
      {R"({"version":"v1.30","url":"https://x.de"})", nullptr},
      {R"({"version":"1..30","url":"https://x.de"})", nullptr},
      {R"({"version":"1.30.","url":"https://x.de"})", nullptr},
      {R"({"version":"-beta","url":"https://x.de"})", nullptr},
      {R"({"version":130,"url":"https://x.de"})", nullptr},
      {R"({"version":"1.30"})", nullptr},
      {R"(["1.30","https://x.de"])", nullptr},
      {"<html>not json</html>", nullptr},
  };
  for (const auto& c : cases) {
    RawServer server([&](const std::string&) { return http_answer(200, c.body, "application/json"); });
    point_at(server.port());
    const auto result = shell::update::check("1.22.0");
    SCOPED_TRACE(c.body);
    if (c.result) {
      ASSERT_TRUE(result.has_value()) << result.error();
      ASSERT_TRUE(result->has_value());
      // Compared as text, so the order of the keys counts too: version, url, notes, news.
      EXPECT_EQ((*result)->to_json().dump(), c.result);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), bad);
    }
  }
}

TEST_F(UpdateCheck, NetworkFailuresGiveTheNetworkMessage) {
  {
    // The body is a valid manifest with a newer version, so the test shows that the status is
    // judged first. The braces end each server before the next part begins.
    RawServer server(
        [](const std::string&) { return http_answer(404, "{\"version\":\"9\",\"url\":\"https://x.de\"}"); });
    point_at(server.port());
    const auto result = shell::update::check("1.22.0");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Der Server liefert die Datei nicht (HTTP 404)");
  }
  {
    zv::testing::SilentServer silent;
    point_at(silent.port());
    // The short limit keeps the test quick, as this server does not answer.
    const auto result = shell::update::check("1.22.0", std::chrono::milliseconds(300));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Zeitüberschreitung — der Server antwortet nicht");
  }
  {
    point_at(zv::testing::closed_port());
    // The message follows the language set at the time of the query.
    common::i18n::set_locale("en");
    const auto result = shell::update::check("1.22.0");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "The connection was refused — no service is running at this address");
  }
}

TEST_F(UpdateCheck, CommandAnswersNullTheInfoOrAnInvalidError) {
  std::string body = manifest("1.22.0");
  // The handler holds body by reference, so assigning to it changes the next answer of the same
  // server.
  RawServer server([&](const std::string&) { return http_answer(200, body); });
  point_at(server.port());
  // update_check takes no version and uses the program's own. The test therefore holds as long as
  // that is at least 1.22.0 and below 1.22.1; a new program version means new numbers here.
  EXPECT_TRUE(commands::system::update_check().is_null());
  body = R"({"url":"https://x.de","version":"1.22.1"})";
  EXPECT_EQ(commands::system::update_check().dump(),
            R"({"version":"1.22.1","url":"https://x.de","notes":null,"news":{}})");
  // Valid JSON, but without the required fields, so it ends in the same error as any other
  // unexpected content.
  body = "{}";
  try {
    commands::system::update_check();
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.to_json(), R"({"code":"invalid","message":"latest.json: unerwarteter Inhalt"})");
  }
}

// Runs without the fixture and so clears the variable itself, before and after. The address is
// read anew on each call, otherwise the changes in between would not show.
TEST(UpdateAddress, EnvironmentOverridesTheBuiltInAddress) {
  ::unsetenv("ZV_UPDATE_URL");
  EXPECT_EQ(shell::update::manifest_adresse(), shell::update::STANDARD_ADRESSE);
  EXPECT_TRUE(shell::update::STANDARD_ADRESSE.starts_with("https://"));
  ::setenv("ZV_UPDATE_URL", "http://127.0.0.1:1/x.json", 1);
  EXPECT_EQ(shell::update::manifest_adresse(), "http://127.0.0.1:1/x.json");
  ::setenv("ZV_UPDATE_URL", "http://\xff/x", 1);  // not valid text: ignored
  EXPECT_EQ(shell::update::manifest_adresse(), shell::update::STANDARD_ADRESSE);
  ::unsetenv("ZV_UPDATE_URL");
}

TEST(UpdateWebUrl, Rules) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Nothing is trimmed here, so a leading blank fails; check trims the manifest's url itself
  // beforehand. Percent signs, ampersands and non-ASCII letters are refused, although link_open
  // accepts them, while ?, =, # and ~ pass.
  const Case cases[] = {
      {"https://zentavio.de/x", true}, {"HTTP://X.DE", true},       {"http://", true},
      {"http:/x.de", false},           {"mailto:a@b.de", false},    {"ftp://x.de", false},
      {" https://x.de", false},        {"https://x.de/a b", false}, {"https://x.de/%20", false},
      {"https://x.de/?a&b", false},    {"https://x.de/<", false},   {"https://x.de/\"", false},
      {"https://x.de/^", false},       {"https://x.de/|", false},   {"https://x.de/>", false},
      {"https://bücher.de", false},    {"https://x.de/\t", false},  {"https://x.de/?q=1#f~!", true},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::update::is_web_url(c.text), c.ok) << c.text;
}

TEST(UpdateParts, Table) {
  using V = std::vector<std::uint64_t>;
  // The text is trimmed, cut at the first - or + and split at the dots, and a piece that is no
  // number becomes 0. In 1.22.1-beta.3 the dot in the suffix adds no piece, and 1.+2 is cut to 1.
  // and gives 1 and 0.
  EXPECT_EQ(shell::update::parts("1.22.0"), (V{1, 22, 0}));
  EXPECT_EQ(shell::update::parts(" 1.22.1-beta.3 "), (V{1, 22, 1}));
  EXPECT_EQ(shell::update::parts("2+x"), (V{2}));
  EXPECT_EQ(shell::update::parts("1..x"), (V{1, 0, 0}));
  EXPECT_EQ(shell::update::parts(""), (V{0}));
  EXPECT_EQ(shell::update::parts("1.+2"), (V{1, 0}));
  // The first piece is the largest 64-bit value and is kept; the second is one larger, overflows
  // and becomes 0.
  EXPECT_EQ(shell::update::parts("18446744073709551615.18446744073709551616"), (V{18446744073709551615ull, 0}));
}

}  // namespace
}  // namespace zv
