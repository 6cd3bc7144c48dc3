// The phone remote control through the test host: its status, the state the phone is shown and
// its end, with a phone logging in over the participant server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "live_fixture.hpp"
#include "server/server_harness.hpp"
#include "support/testhost_process.hpp"

namespace zv::live {
namespace {

using nlohmann::json;
namespace http = boost::beast::http;

server::testing::Reply post(int port, const std::string& path, const json& body) {
  return server::testing::request(static_cast<std::uint16_t>(port), http::verb::post, path, body.dump(),
                                  {{"Content-Type", "application/json"}});
}

TEST(FernHost, TheStateIsReplacedAndTheEndVoidsCodeAndLogin) {
  const auto dir = testing::fresh_dir("fern-host");
  {
    // The host lives in the inner block so that its destructor has run before the directory with
    // its data is removed at the end.
    zv::testing::TestHostProcess host(ZV_TESTHOST, dir / "data");
    EXPECT_EQ(host.ok("fern_status"), json::parse(R"({"code_offen":false,"angemeldet":false,"zuletzt_ms":0})"));

    const json input{{"qtype", "open"}, {"title", "Was bleibt?"}, {"options_json", "{}"}};
    const auto question = host.ok("question_create", {{"input", input}});
    const auto join = host.ok("session_prepare", {{"joinMode", "anonymous"}, {"questionIds", {question}}});
    const int port = join.at("port").get<int>();

    const auto offer = host.ok("fern_code_neu");
    const auto code = offer.at("code").get<std::string>();
    // Logging in uses the code up: code_offen is true here and false after the login, while
    // angemeldet turns true.
    EXPECT_EQ(host.ok("fern_status").at("code_offen"), true);
    const auto login = post(port, "/fernbedienung/anmelden", {{"code", code}});
    ASSERT_EQ(login.status, 200) << login.body;
    const auto token = json::parse(login.body).at("token").get<std::string>();
    const auto status = host.ok("fern_status");
    EXPECT_EQ(status.at("angemeldet"), true);
    EXPECT_EQ(status.at("code_offen"), false);  // single use

    // Reads the state as the phone does, with the token from its login. The body is parsed only
    // for a 200; any other status is paired with null, so a refusal can be checked by its status
    // alone.
    const auto shown = [&] {
      const auto r = post(port, "/fernbedienung/stand", {{"t", token}});
      return std::pair(r.status, r.status == 200 ? json::parse(r.body) : json());
    };
    EXPECT_EQ(host.ok("fern_stand", {{"stand", {{"session", true}, {"titel", "Frage 1"}, {"vor", true}}}}),
              json(nullptr));
    EXPECT_EQ(shown(), std::pair(200, json{{"session", true}, {"titel", "Frage 1"}, {"vor", true}}));
    host.ok("fern_stand", {{"stand", {{"titel", "Frage 2"}}}});
    EXPECT_EQ(shown(), std::pair(200, json{{"titel", "Frage 2"}}));  // replaced, not merged
    // The value was 0 before the phone logged in and read the state; how large it is now is left
    // open.
    EXPECT_GT(host.ok("fern_status").at("zuletzt_ms").get<std::uint64_t>(), 0u);
    // A missing state, and null for the required argument, are the shell's argument error.
    EXPECT_EQ(host.invoke("fern_stand", json::object()).first, 400);
    EXPECT_EQ(host.invoke("fern_stand", {{"stand", nullptr}}).first, 400);
    // Both refused calls must leave the stored state as it was, so the phone still gets the second
    // one.
    EXPECT_EQ(shown(), std::pair(200, json{{"titel", "Frage 2"}}));

    // These are the values of the fresh host, so ending the remote control also has to set
    // zuletzt_ms back to 0.
    const json ended = json::parse(R"({"code_offen":false,"angemeldet":false,"zuletzt_ms":0})");
    EXPECT_EQ(host.ok("fern_beenden"), json(nullptr));
    EXPECT_EQ(host.ok("fern_status"), ended);
    // The same token was accepted just before the end, which makes the end the reason for the 401.
    EXPECT_EQ(shown().first, 401);

    // A code still waiting is void after the end as well.
    const auto pending = host.ok("fern_code_neu").at("code").get<std::string>();
    // No phone has used this code, so here the end has to void the code itself and not a login.
    // The phone then gets 403 for the dead code, unlike the 401 for a dead token.
    host.ok("fern_beenden");
    EXPECT_EQ(host.ok("fern_status"), ended);
    EXPECT_EQ(post(port, "/fernbedienung/anmelden", {{"code", pending}}).status, 403);
    EXPECT_TRUE(host.terminate());
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace zv::live
