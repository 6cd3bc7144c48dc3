// The reachability self-test on loopback: its temporary server on a free port of its own, and the
// relay variant against the real relay process and against small fake servers.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include "../relay/relay_harness.hpp"
#include "common/i18n.hpp"
#include "server/adapters.hpp"
#include "server/qr.hpp"
#include "server/selftest.hpp"
#include "server_harness.hpp"
#include "support/loopback.hpp"

namespace zv::server::selftest {
namespace {

using nlohmann::json;
using server::testing::get;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Port 0 lets the system pick a free port, so these tests need none of the fixed participant
// ports.
Options loopback_options() {
  Options o;
  o.ports = {0};
  o.bind_address = "127.0.0.1";
  o.relay_limit = std::chrono::milliseconds(800);
  return o;
}

std::uint16_t port_of(const std::string& url) {
  const auto colon = url.rfind(':');
  return static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
}
std::string path_of(const std::string& url) { return url.substr(url.find('/', std::string("http://").size())); }

// A GET whose connection comes from another loopback address, as a second phone would.
server::testing::Reply get_from(const std::string& source, std::uint16_t port, const std::string& target) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  // bind needs an open socket, so it is opened by hand; port 0 in the bind leaves the source port
  // to the system. Errors throw here, unlike in `get`, which reports them as status 0.
  socket.open(boost::asio::ip::tcp::v4());
  socket.bind({boost::asio::ip::make_address_v4(source), 0});
  socket.connect({boost::asio::ip::address_v4::loopback(), port});
  boost::beast::tcp_stream stream(std::move(socket));
  boost::beast::http::request<boost::beast::http::empty_body> req{boost::beast::http::verb::get, target, 11};
  req.set(boost::beast::http::field::host, "127.0.0.1");
  boost::beast::http::write(stream, req);
  boost::beast::flat_buffer buffer;
  boost::beast::http::response<boost::beast::http::string_body> res;
  boost::beast::http::read(stream, buffer, res);
  return {static_cast<int>(res.result_int()), {}, res.body()};
}

// The old server closes a moment after the stop signal.
bool refused_soon(std::uint16_t port) {
  // Up to 100 tries with 20 ms between them. Status 0 is the Reply's initial value, which `get`
  // returns when it cannot connect or read an answer.
  for (int i = 0; i < 100; ++i) {
    if (get(port, "/").status == 0) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Compared byte for byte with the served page, so any change to the page has to be made here too,
// along with the size of 316 checked below and in the port test. The check mark counts as three of
// those bytes in UTF-8.
const std::string kConfirmation =
    "<!doctype html><meta charset=utf-8><meta name=viewport content=\"width=device-width, initial-scale=1\">"
    "<body style=\"font-family:system-ui;text-align:center;padding:40px\"><div style=\"font-size:64px\">✓</div>"
    "<h2>Verbindung funktioniert</h2><p>Dieses Ger&auml;t erreicht den Laptop. Zur&uuml;ck zur Seite Verbindung.</p>";
const std::string kInvalid = "<!doctype html><meta charset=utf-8><body>Ungültiger Test-Link.";

TEST(SelftestLocal, VisitsStatusAndStop) {
  ProbeManager mgr(loopback_options());
  // dump writes the keys in alphabetical order, so comparing strings also shows that no further
  // key, such as url or from, is present while idle.
  EXPECT_EQ(reachability_status(mgr).dump(), R"({"running":false,"seen":false})");

  const auto started = reachability_start(mgr, std::nullopt);
  const auto url = started["url"].get<std::string>();
  // The local nonce is eight lowercase hex digits; the relay variant further down uses 32.
  EXPECT_TRUE(std::regex_match(url, std::regex("http://" + link_address() + ":[0-9]+/selftest/[0-9a-f]{8}"))) << url;
  EXPECT_EQ(started["qr_svg"], qr_svg(url));
  const auto port = port_of(url);
  const auto path = path_of(url);
  EXPECT_EQ(reachability_status(mgr), json::parse(R"({"from":null,"running":true,"seen":false,"url":")" + url + "\"}"));

  // Wrong nonce, other paths and methods leave the test as it is.
  const auto wrong = get(port, path == "/selftest/00000000" ? "/selftest/11111111" : "/selftest/00000000");
  // A wrong nonce is also answered with 200, so only the body tells it from a hit.
  EXPECT_EQ(wrong.status, 200);
  EXPECT_EQ(wrong.body, kInvalid);
  EXPECT_EQ(wrong.header("Content-Type"), "text/html; charset=utf-8");
  for (const std::string& other : std::vector<std::string>{"/", "/selftest/", path + "/x", "/j/123456"}) {
    const auto r = get(port, other);
    EXPECT_EQ(r.status, 404) << other;
    EXPECT_EQ(r.body, "") << other;
  }
  // The path carries the right nonce, so this shows that the method alone keeps a POST from
  // counting as a visit.
  EXPECT_EQ(server::testing::request(port, boost::beast::http::verb::post, path).status, 405);
  EXPECT_EQ(reachability_status(mgr)["seen"], false);

  // The query is not part of the nonce comparison; a link with something appended after "?" still
  // confirms.
  const auto first = get(port, path + "?from=qr");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, kConfirmation);
  EXPECT_EQ(first.body.size(), 316u);
  EXPECT_EQ(first.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(reachability_status(mgr).dump(), R"({"from":"127.0.0.1","running":true,"seen":true,"url":")" + url + "\"}");

  EXPECT_EQ(get_from("127.0.0.2", port, path).body, kConfirmation);
  EXPECT_EQ(reachability_status(mgr)["from"], "127.0.0.2");

  reachability_stop(mgr);
  // Stopping also drops the recorded visit, so the status equals the one before the first start.
  EXPECT_EQ(reachability_status(mgr).dump(), R"({"running":false,"seen":false})");
  EXPECT_TRUE(refused_soon(port));
  reachability_stop(mgr);  // nothing running: nothing happens
}

TEST(SelftestLocal, SecondStartEndsTheFirst) {
  ProbeManager mgr(loopback_options());
  const auto first = reachability_start(mgr, std::nullopt)["url"].get<std::string>();
  const auto second = reachability_start(mgr, std::nullopt)["url"].get<std::string>();
  // With equal ports the second server would answer on the first one's port, and the refusal
  // checks below would mean nothing, so the test ends here in that case.
  ASSERT_NE(port_of(first), port_of(second));
  // The first link confirms nothing again: its server is gone.
  EXPECT_TRUE(refused_soon(port_of(first)));
  EXPECT_EQ(get(port_of(first), path_of(first)).status, 0);
  // A visit to the dead link must not count for the new run, which has a state of its own.
  EXPECT_EQ(reachability_status(mgr)["seen"], false);
  EXPECT_EQ(reachability_status(mgr)["url"], second);
  EXPECT_EQ(get(port_of(second), path_of(second)).body, kConfirmation);
  reachability_stop(mgr);
}

// Calls the handler directly on a bare ProbeState, without a server, so nonce and sender can be
// chosen freely.
TEST(SelftestLocal, HitComparesTheNonceBytes) {
  ProbeState st;
  st.nonce = "0a1b2c3d";
  // Upper case and a nonce cut by one character both fail: neither case folding nor a prefix match
  // is allowed. The right one comes first on purpose for the checks after the loop.
  const std::tuple<std::string, bool> cases[] = {
      {"0a1b2c3d", true}, {"0A1B2C3D", false}, {"0a1b2c3", false}, {"", false}};
  for (const auto& [segment, right] : cases) {
    const auto a = hit(st, segment, "10.0.0.9");
    EXPECT_EQ(a.body == kConfirmation, right) << segment;
    EXPECT_EQ(a.status, 200);
  }
  // Set by the first case and still set after three wrong ones, so a miss does not take back a
  // hit.
  EXPECT_TRUE(st.seen.load());
  EXPECT_EQ(st.from, "10.0.0.9");
}

TEST(SelftestRelay, AgainstTheRelayProcess) {
  // The process id keeps the directories of parallel runs apart.
  const auto data = fs::temp_directory_path() / ("zv-selftest-relay-" + std::to_string(::getpid()));
  // Held in an optional so that the relay can be destroyed in the middle of the test.
  std::optional<zv::testing::relay::RelayProcess> relay(std::in_place, data);
  ProbeManager mgr(loopback_options());
  const auto base = "http://127.0.0.1:" + std::to_string(relay->port);
  // Blanks around the address and slashes at its end are dropped before the path is added,
  // otherwise the link would contain "////selftest/".
  const auto url = reachability_start(mgr, "  " + base + "/// ")["url"].get<std::string>();
  EXPECT_TRUE(std::regex_match(url, std::regex(base + "/selftest/[0-9a-f]{32}"))) << url;
  // In the relay variant the status asks the relay, and an error of null means that it answered
  // properly.
  EXPECT_EQ(reachability_status(mgr).dump(),
            R"({"error":null,"from":null,"running":true,"seen":false,"url":")" + url + "\"}");

  // The phone opens the link on the relay.
  EXPECT_EQ(zv::testing::relay::request(relay->port, boost::beast::http::verb::get, path_of(url)).status, 200);
  // from stays null although the link was opened: the relay's answer tells that someone came, not
  // who.
  EXPECT_EQ(reachability_status(mgr).dump(),
            R"({"error":null,"from":null,"running":true,"seen":true,"url":")" + url + "\"}");

  // Once seen, the relay is not asked again: its absence changes nothing.
  relay->stop();
  relay.reset();
  // The error key is gone, not null, because this status involved no question to the relay.
  EXPECT_EQ(reachability_status(mgr).dump(), R"({"from":null,"running":true,"seen":true,"url":")" + url + "\"}");
  reachability_stop(mgr);
  fs::remove_all(data);
  // The relay's log lies beside the data directory, not in it, so remove_all above does not reach
  // it.
  fs::remove(data.parent_path() / (data.filename().string() + ".log"));
}

TEST(SelftestRelay, AnswersOfOtherServers) {
  struct Case {
    std::string answer;
    std::optional<std::string> error;
  };
  const std::string no_relay = "Unter dieser Adresse antwortet kein ZentaVio-Relay";
  // Blanks and line ends around the word are ignored, but its case and any extra character count.
  // A 500 is no relay even when its body says "seen", and 404 has a message of its own for relays
  // without this check.
  const Case cases[] = {
      {zv::testing::http_answer(200, "waiting\n"), std::nullopt},
      {zv::testing::http_answer(200, " waiting "), std::nullopt},
      {zv::testing::http_answer(404, ""), "Dieses Relay kennt die Erreichbarkeitsprüfung noch nicht"},
      {zv::testing::http_answer(500, "seen"), no_relay},
      {zv::testing::http_answer(200, "Waiting"), no_relay},
      {zv::testing::http_answer(200, "seen!"), no_relay},
      {zv::testing::http_answer(200, std::string(5000, 'w')), no_relay},
  };
  for (const auto& c : cases) {
    // The fake server's handler stores the request head here while the test reads it later, hence
    // the lock. Both are declared before the server so that they outlive it.
    std::mutex m;
    std::string head;
    zv::testing::RawServer fake([&](const std::string& h) {
      std::lock_guard lock(m);
      head = h;
      return c.answer;
    });
    ProbeManager mgr(loopback_options());
    // The address has a path of its own, which has to survive: the link becomes
    // /relay/selftest/NONCE and the status request goes to the same path with /status behind it.
    const auto url = reachability_start(mgr, fake.url("/relay/"))["url"].get<std::string>();
    const auto status = reachability_status(mgr);
    EXPECT_EQ(status["seen"], false) << c.answer.substr(0, 40);
    EXPECT_EQ(status["error"], c.error ? json(*c.error) : json(nullptr)) << c.answer.substr(0, 40);
    std::lock_guard lock(m);
    EXPECT_TRUE(head.starts_with("GET " + path_of(url) + "/status ")) << head;
  }

  // "seen" sticks.
  zv::testing::RawServer seen([](const std::string&) { return zv::testing::http_answer(200, "seen\r\n"); });
  ProbeManager mgr(loopback_options());
  reachability_start(mgr, seen.url());
  // This first status asks the fake server; the next one no longer does and therefore has no error
  // key. Swapping the two lines would break the test.
  EXPECT_EQ(reachability_status(mgr)["seen"], true);
  EXPECT_FALSE(reachability_status(mgr).contains("error"));
}

// Starting succeeds with any of these addresses and only builds the link; the failure appears when
// the status is asked for.
TEST(SelftestRelay, UnusableAddressesStartAndReportUnderError) {
  zv::testing::SilentServer silent;
  // Only the start of each message is compared. The empty string is still an address given, unlike
  // nullopt, so it selects the relay variant and fails there instead of starting a local server.
  const std::tuple<std::string, std::string> cases[] = {
      {"http://127.0.0.1:" + std::to_string(zv::testing::closed_port()), "Die Verbindung wurde abgelehnt"},
      {"http://127.0.0.1:" + std::to_string(silent.port()), "Zeitüberschreitung"},
      {"", "Netzwerkfehler"},
      {"ftp://127.0.0.1:1", "Netzwerkfehler"},
  };
  for (const auto& [address, error_start] : cases) {
    ProbeManager mgr(loopback_options());
    const auto started = reachability_start(mgr, address);
    // Position 0 means the link begins with the address as typed; for the empty one it is just
    // "/selftest/" and the nonce.
    EXPECT_EQ(started["url"].get<std::string>().find(address + "/selftest/"), 0u) << address;
    const auto status = reachability_status(mgr);
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(status["seen"], false);
    // Ends the test before the conversion below, which throws when error is null.
    ASSERT_TRUE(status["error"].is_string()) << status.dump();
    EXPECT_TRUE(status["error"].get<std::string>().starts_with(error_start)) << status["error"];
  }
}

}  // namespace
}  // namespace zv::server::selftest
