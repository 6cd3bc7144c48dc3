#include <gtest/gtest.h>

#include <map>
#include <thread>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "common/embedded.hpp"
#include "relay_harness.hpp"
#include "support/gunzip.hpp"

namespace {

using namespace zv::testing::relay;
using nlohmann::json;

// The script the page loads: "/a/assets/<hash>.js" of the participant bundle.
std::string script_of(const std::string& page) {
  const auto src = page.find("src=\"/a/assets/");
  if (src == std::string::npos) return "/a/assets/none.js";
  const auto at = src + 5;
  return page.substr(at, page.find('"', at) - at);
}

std::string code_of(const std::optional<json>& frame) {
  if (!frame || frame->value("t", "") != "error") return frame ? "frame " + frame->dump() : "nothing";
  return (*frame)["d"].value("code", "");
}

// A host greeted into `room`; checks the answer.
std::unique_ptr<Ws> greet_host(const RelayProcess& relay, const std::string& room, const std::string& token,
                               std::optional<int> days = {}) {
  auto host = std::make_unique<Ws>(relay.port, "/relay?role=host");
  host->send(host_hello(room, token, days));
  const auto ok = host->read();
  EXPECT_TRUE(ok && (*ok)["t"] == "hello_ok") << (ok ? ok->dump() : "nothing");
  return host;
}

struct Browser {
  std::unique_ptr<Ws> ws;
  std::string up;
};

Browser join(const RelayProcess& relay, const std::string& room) {
  Browser b{std::make_unique<Ws>(relay.port), ""};
  b.ws->send(browser_hello(room));
  const auto ok = b.ws->read();
  EXPECT_TRUE(ok && (*ok)["t"] == "hello_ok") << (ok ? ok->dump() : "nothing");
  if (ok && (*ok)["d"].contains("up")) b.up = (*ok)["d"]["up"];
  return b;
}

// Sends a message from the browser and returns the connection id the host sees.
std::string cid_of(Browser& b, Ws& host) {
  b.ws->send(msg("hi", {}, 2));
  const auto m = host.read();
  EXPECT_TRUE(m && (*m)["t"] == "msg");
  return m ? (*m)["d"].value("from", "") : "";
}

TEST(RelayService, StartsServesHealthAndPages) {
  RelayProcess relay(fresh_dir("pages"));
  const std::string script = script_of(request(relay.port, http::verb::get, "/j/K7Q2").body);
  struct Case {
    http::verb verb;
    std::string target;
    int status;
    std::string body_part;
  };
  const Case cases[] = {
      {http::verb::get, "/healthz", 200, "ok"},
      {http::verb::get, "/j/K7Q2", 200, "<title>ZentaVio</title>"},
      {http::verb::get, script, 200, ""},
      {http::verb::get, "/a/assets", 404, ""},
      {http::verb::get, "/a/index.htmlx", 404, ""},
      {http::verb::get, "/meta", 404, ""},
      {http::verb::get, "/", 404, ""},
      {http::verb::post, "/healthz", 405, ""},
      {http::verb::get, "/selftest/0123456789abcdef0123456789abcdef/status", 200, "waiting"},
      {http::verb::get, "/selftest/0123456789ABCDEF0123456789abcdef", 404, ""},
      {http::verb::get, "/selftest/0123", 404, ""},
  };
  for (const auto& c : cases) {
    const auto r = request(relay.port, c.verb, c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_NE(r.body.find(c.body_part), std::string::npos) << c.target << ": " << r.body;
  }
  EXPECT_EQ(request(relay.port, http::verb::get, "/healthz").body, "ok");
  const std::string id = "/selftest/0123456789abcdef0123456789abcdef";
  EXPECT_EQ(request(relay.port, http::verb::get, id).status, 200);
  EXPECT_EQ(request(relay.port, http::verb::get, id + "/status").body, "seen");
  EXPECT_EQ(request(relay.port, http::verb::get, "/selftest/ffffffffffffffffffffffffffffffff/status").body, "waiting");
  EXPECT_EQ(relay.stop(), 0);
}

// The participant page and its files go gzip-compressed as the build packed them to a browser that
// takes it, plain to one that does not, with a Vary on both.
TEST(RelayService, PageAndFilesGoCompressedToBrowsersThatTakeGzip) {
  RelayProcess relay(fresh_dir("gzip"));
  const auto page = request(relay.port, http::verb::get, "/j/K7Q2").body;
  for (const std::string& target : {std::string("/j/K7Q2"), script_of(page)}) {
    SCOPED_TRACE(target);
    const std::string path = target.starts_with("/j/") ? "index.html" : target.substr(3);
    const auto* file = zv::common::embedded::find("participant", path);
    ASSERT_NE(file, nullptr);
    const bool packed_at_build = zv::common::embedded::find("participant", path + ".gz") != nullptr;
    const std::string vary = packed_at_build ? "Accept-Encoding" : "";
    const auto packed =
        request(relay.port, http::verb::get, target, {}, {}, {{"Accept-Encoding", "gzip, deflate, br"}});
    EXPECT_EQ(packed.status, 200);
    EXPECT_EQ(packed.header("Vary"), vary);
    EXPECT_EQ(packed.header("Content-Encoding"), packed_at_build ? "gzip" : "");
    EXPECT_EQ(zv::testing::gunzip(packed.body).value_or(packed.body), file->data);
    const auto plain = request(relay.port, http::verb::get, target, {}, {}, {{"Accept-Encoding", "gzip;q=0"}});
    EXPECT_EQ(plain.header("Content-Encoding"), "");
    EXPECT_EQ(plain.header("Vary"), vary);
    EXPECT_EQ(plain.body, file->data);
  }
  EXPECT_NE(zv::common::embedded::find("participant", script_of(page).substr(3) + ".gz"), nullptr);
  EXPECT_EQ(relay.stop(), 0);
}

TEST(RelayService, HelloRefusals) {
  RelayProcess relay(fresh_dir("hello"));
  auto owner = greet_host(relay, "OWNED", "token-of-owner");
  struct Case {
    std::string name;
    std::string target;
    std::string hello;
    std::string code;
  };
  const Case cases[] = {
      {"not json", "/relay", "hello?", "bad_hello"},
      {"no hello", "/relay", msg("x", {}, 2).dump(), "bad_hello"},
      {"host role on browser socket", "/relay", host_hello("R1", "t").dump(), "bad_hello"},
      {"bad room", "/relay", browser_hello("R 1").dump(), "bad_hello"},
      {"empty room", "/relay", browser_hello("").dump(), "bad_hello"},
      {"no host", "/relay", browser_hello("EMPTY").dump(), "no_host"},
      {"participant on host socket", "/relay?role=host", browser_hello("R1").dump(), "bad_hello"},
      {"host without token", "/relay?role=host", json{{"t", "hello"}, {"d", {{"role", "host"}, {"room", "R2"}}}}.dump(),
       "bad_hello"},
      {"other token", "/relay?role=host", host_hello("OWNED", "someone-else").dump(), "room_taken"},
  };
  for (const auto& c : cases) {
    Ws ws(relay.port, c.target);
    ws.send(c.hello);
    EXPECT_EQ(code_of(ws.read()), c.code) << c.name;
    EXPECT_TRUE(ws.closed_within()) << c.name;
  }
  // The owner was not disturbed by the refused takeover.
  auto b = join(relay, "OWNED");
  EXPECT_EQ(cid_of(b, *owner).empty(), false);
}

TEST(RelayService, HelloTimeout) {
  RelayProcess relay(fresh_dir("timeout"));
  Ws silent(relay.port);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(code_of(silent.read(15000ms)), "hello_timeout");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 9s);
  EXPECT_TRUE(silent.closed_within());
}

TEST(RelayService, HelloOkCarriesFilesAndUploadToken) {
  RelayProcess relay(fresh_dir("hellook"));
  Ws host(relay.port, "/relay?role=host");
  host.send(host_hello("ROOM1", "tok", 3));
  const auto ok = host.read();
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["t"], "hello_ok");
  EXPECT_EQ((*ok)["v"], 1);
  EXPECT_EQ((*ok)["d"]["files"], true);
  EXPECT_EQ((*ok)["d"]["max_participants"], 500);
  Ws browser(relay.port);
  browser.send(browser_hello("ROOM1"));
  const auto bok = browser.read();
  ASSERT_TRUE(bok);
  EXPECT_EQ((*bok)["t"], "hello_ok");
  EXPECT_EQ((*bok)["d"]["files"], true);
  ASSERT_TRUE((*bok)["d"]["up"].is_string());
  EXPECT_EQ((*bok)["d"]["up"].get<std::string>().size(), 64u);
}

TEST(RelayService, RoomFullTellsTheHost) {
  RelayProcess relay(fresh_dir("full"), {"--room-limit", "2"});
  auto host = greet_host(relay, "FULL", "tok");
  auto a = join(relay, "FULL");
  auto b = join(relay, "FULL");
  Ws third(relay.port);
  third.send(browser_hello("FULL"));
  EXPECT_EQ(code_of(third.read()), "room_full");
  const auto rejected = host->read();
  ASSERT_TRUE(rejected);
  EXPECT_EQ((*rejected)["t"], "peer_rejected");
  EXPECT_TRUE((*rejected)["d"]["cid"].is_string());
  // A place that frees up can be taken.
  const auto cid_a = cid_of(a, *host);
  a.ws.reset();
  const auto leave = host->read();
  ASSERT_TRUE(leave);
  EXPECT_EQ((*leave)["t"], "peer_leave");
  EXPECT_EQ((*leave)["d"]["cid"], cid_a);
  join(relay, "FULL");
}

// In a full room the browser its host marked idle the longest ago gives its place to a newcomer;
// one marked and then acting again keeps its place, and with none idle the newcomer is turned away.
TEST(RelayService, AFullRoomGivesAnIdlePlaceToANewcomer) {
  RelayProcess relay(fresh_dir("idle"), {"--room-limit", "3"});
  auto host = greet_host(relay, "IDLE", "tok");
  auto a = join(relay, "IDLE");
  auto b = join(relay, "IDLE");
  auto c = join(relay, "IDLE");
  const auto cid_a = cid_of(a, *host), cid_b = cid_of(b, *host), cid_c = cid_of(c, *host);
  const auto to_host = [&](std::string t, const std::string& cid) {
    host->send(json{{"v", 1}, {"t", std::move(t)}, {"d", {{"cid", cid}}}});
  };
  to_host("peer_idle", cid_b);
  to_host("peer_idle", cid_a);
  to_host("peer_idle", cid_c);
  to_host("peer_ok", cid_c);
  // The relay has taken the host's frames once a message sent after them arrives.
  host->send(json{{"v", 1}, {"t", "msg"}, {"d", {{"payload", "after"}, {"to", cid_c}}}});
  const auto after = c.ws->read();
  ASSERT_TRUE(after && (*after)["d"]["payload"] == "after");

  const std::vector<std::pair<Browser*, std::string>> gone = {{&b, cid_b}, {&a, cid_a}};
  std::vector<Browser> newcomers;
  for (const auto& [browser, cid] : gone) {
    newcomers.push_back(join(relay, "IDLE"));
    EXPECT_EQ(code_of(browser->ws->read()), "room_full") << "the longest idle goes first";
    EXPECT_TRUE(browser->ws->closed_within());
    const auto leave = host->read();
    ASSERT_TRUE(leave);
    EXPECT_EQ((*leave)["t"], "peer_leave");
    EXPECT_EQ((*leave)["d"]["cid"], cid);
  }
  Ws more(relay.port);
  more.send(browser_hello("IDLE"));
  EXPECT_EQ(code_of(more.read()), "room_full") << "no place is idle now";
  host->send(json{{"v", 1}, {"t", "msg"}, {"d", {{"payload", "still"}, {"to", cid_c}}}});
  const auto still = c.ws->read();
  EXPECT_TRUE(still && (*still)["d"]["payload"] == "still") << "the browser that acted again keeps its place";
}

TEST(RelayService, RoutesWithAndWithoutTo) {
  RelayProcess relay(fresh_dir("route"));
  auto host = greet_host(relay, "ROUTE", "tok");
  auto a = join(relay, "ROUTE");
  auto b = join(relay, "ROUTE");
  const auto cid_a = cid_of(a, *host);
  const auto cid_b = cid_of(b, *host);
  ASSERT_NE(cid_a, cid_b);

  host->send(msg("to-a", cid_a));
  auto got = a.ws->read();
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["t"], "msg");
  EXPECT_EQ((*got)["d"]["payload"], "to-a");
  EXPECT_FALSE(b.ws->read(300ms));

  host->send(msg("to-all"));
  for (auto* w : {a.ws.get(), b.ws.get()}) {
    got = w->read();
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["d"]["payload"], "to-all");
  }
  host->send(msg("nobody", "99999"));
  EXPECT_FALSE(a.ws->read(300ms));

  // Browser to host carries the sender.
  b.ws->send(msg("from-b", {}, 2));
  got = host->read();
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["d"]["from"], cid_b);
  EXPECT_EQ((*got)["d"]["payload"], "from-b");
}

// The browsers of a room sit on every thread of the relay: what each sends reaches the host in its
// order, and what the host sends reaches each browser in the host's order, the two interleaved.
TEST(RelayService, EveryBrowserOfACrowdKeepsTheOrderBothWays) {
  RelayProcess relay(fresh_dir("order"));
  auto host = greet_host(relay, "ORDER", "tok");
  constexpr int kBrowsers = 24;
  constexpr int kRounds = 30;  // within the browsers' rate of 50 a second
  std::vector<Browser> browsers;
  std::vector<std::string> cids;
  for (int b = 0; b < kBrowsers; ++b) {
    browsers.push_back(join(relay, "ORDER"));
    cids.push_back(cid_of(browsers.back(), *host));
  }
  for (int r = 0; r < kRounds; ++r) {
    for (int b = 0; b < kBrowsers; ++b) browsers[b].ws->send(msg("b" + std::to_string(r), {}, 2));
    host->send(msg("all" + std::to_string(r)));
    host->send(msg("one" + std::to_string(r), cids[r % kBrowsers]));
  }

  std::map<std::string, int> next_from;
  for (int i = 0; i < kBrowsers * kRounds; ++i) {
    const auto got = host->read(10000ms);
    ASSERT_TRUE(got) << "after " << i;
    const std::string from = (*got)["d"]["from"];
    EXPECT_EQ((*got)["d"]["payload"], "b" + std::to_string(next_from[from]++)) << from;
  }
  EXPECT_EQ(next_from.size(), static_cast<std::size_t>(kBrowsers));
  for (int b = 0; b < kBrowsers; ++b) {
    std::vector<std::string> expected, seen;
    for (int r = 0; r < kRounds; ++r) {
      expected.push_back("all" + std::to_string(r));
      if (r % kBrowsers == b) expected.push_back("one" + std::to_string(r));
    }
    for (std::size_t i = 0; i < expected.size(); ++i)
      if (const auto got = browsers[b].ws->read(10000ms)) seen.push_back((*got)["d"]["payload"]);
    EXPECT_EQ(seen, expected) << "browser " << b;
  }
}

// A reader that takes its frames late leaves a queue at the relay that goes out gathered: every
// frame still arrives whole, once, in its sender's order, the large ones beside the small, both to
// the host from a crowd and from the host to one phone.
TEST(RelayService, FramesQueuedBehindASlowReaderArriveWholeAndInOrderBothWays) {
  RelayProcess relay(fresh_dir("gathered"));
  constexpr int kSmallBuffer = 4096;
  auto host = std::make_unique<Ws>(relay.port, "/relay?role=host", "127.0.0.1", kSmallBuffer);
  host->send(host_hello("GATHER", "tok"));
  ASSERT_TRUE(host->read());
  constexpr int kBrowsers = 24;
  constexpr int kRounds = 30;  // within the browsers' rate of 50 a second
  // Every fifth frame of a sender is large, past a segment and the reader's buffer.
  const auto payload = [](const std::string& tag, int r) {
    return tag + std::to_string(r) + (r % 5 == 0 ? std::string(20'000, static_cast<char>('a' + r % 26)) : "");
  };
  std::vector<Browser> browsers;
  std::vector<std::string> cids;
  for (int b = 0; b < kBrowsers; ++b) {
    Browser joined{std::make_unique<Ws>(relay.port, "/relay", "127.0.0.1", b == 0 ? kSmallBuffer : 0), ""};
    joined.ws->send(browser_hello("GATHER"));
    ASSERT_TRUE(joined.ws->read());
    browsers.push_back(std::move(joined));
    cids.push_back(cid_of(browsers.back(), *host));
  }
  for (int r = 0; r < kRounds; ++r)
    for (auto& b : browsers) b.ws->send(msg(payload("b", r), {}, 2));
  std::map<std::string, int> next_from;
  for (int i = 0; i < kBrowsers * kRounds; ++i) {
    const auto got = host->read(10000ms);
    ASSERT_TRUE(got) << "after " << i;
    const std::string from = (*got)["d"]["from"];
    EXPECT_EQ((*got)["d"]["payload"], payload("b", next_from[from]++)) << from;
  }
  EXPECT_EQ(next_from.size(), static_cast<std::size_t>(kBrowsers));
  EXPECT_FALSE(host->read(300ms)) << "a frame came twice";

  constexpr int kToPhone = 200;
  for (int r = 0; r < kToPhone; ++r) host->send(msg(payload("h", r), cids[0]));
  for (int r = 0; r < kToPhone; ++r) {
    const auto got = browsers[0].ws->read(10000ms);
    ASSERT_TRUE(got) << "after " << r;
    EXPECT_EQ((*got)["d"]["payload"], payload("h", r));
  }
  EXPECT_FALSE(browsers[0].ws->read(300ms)) << "a frame came twice";
  EXPECT_FALSE(browsers[1].ws->read(300ms)) << "a frame went to the wrong phone";
}

// Messages in their senders' own forms are passed on without a JSON tree; every other form is
// parsed. Either way the receiver gets the same bytes the relay's JSON writer makes.
TEST(RelayService, EveryFormOfAMessageArrivesAsTheSameFrame) {
  RelayProcess relay(fresh_dir("forms"));
  auto host = greet_host(relay, "FORMS", "tok");
  auto a = join(relay, "FORMS");
  auto b = join(relay, "FORMS");
  const auto cid_a = cid_of(a, *host);
  cid_of(b, *host);
  struct Case {
    std::string name;
    std::string sent;
    std::string payload;
  };
  const Case from_browser[] = {
      {"client's form", R"({"v":2,"t":"msg","d":{"payload":"AbC-_09"}})", "AbC-_09"},
      {"client's form, other characters", R"({"v":2,"t":"msg","d":{"payload":"a/b+c="}})", "a/b+c="},
      {"client's form, escapes", R"({"v":2,"t":"msg","d":{"payload":"q\"\u00fc"}})", "q\"\xc3\xbc"},
      {"client's form, a key more", R"({"v":2,"t":"msg","d":{"payload":"x","more":1}})", "x"},
      {"client's form, white space after", R"({"v":2,"t":"msg","d":{"payload":"x"}} )", "x"},
      {"sorted keys", msg("AbC", {}, 2).dump(), "AbC"},
  };
  for (const auto& c : from_browser) {
    SCOPED_TRACE(c.name);
    a.ws->send(c.sent);
    EXPECT_EQ(host->read_text(),
              json({{"v", 1}, {"t", "msg"}, {"d", {{"from", cid_a}, {"payload", c.payload}}}}).dump());
  }
  const Case from_host[] = {
      {"host's form to one", msg("Zz-9", cid_a).dump(), "Zz-9"},
      {"host's form, other characters", msg("a/b=", cid_a).dump(), "a/b="},
      {"host's form, escapes", msg("q\"\\", cid_a).dump(), "q\"\\"},
      {"other key order", R"({"t":"msg","v":1,"d":{"to":")" + cid_a + R"(","payload":"x"}})", "x"},
  };
  for (const auto& c : from_host) {
    SCOPED_TRACE(c.name);
    host->send(c.sent);
    EXPECT_EQ(a.ws->read_text(), json({{"v", 1}, {"t", "msg"}, {"d", {{"payload", c.payload}}}}).dump());
  }
  host->send(msg("All-1").dump());
  for (auto* w : {a.ws.get(), b.ws.get()}) EXPECT_EQ(w->read_text(), R"({"d":{"payload":"All-1"},"t":"msg","v":1})");
  EXPECT_FALSE(b.ws->read_text(300ms));
}

TEST(RelayService, HostLossAndTakeover) {
  RelayProcess relay(fresh_dir("takeover"));
  auto first = greet_host(relay, "TAKE", "tok");
  auto a = join(relay, "TAKE");
  // The same token takes over: the old host is told, the browsers must join again.
  auto second = greet_host(relay, "TAKE", "tok");
  EXPECT_EQ(code_of(first->read()), "replaced");
  EXPECT_TRUE(first->closed_within());
  auto gone = a.ws->read();
  ASSERT_TRUE(gone);
  EXPECT_EQ((*gone)["t"], "host_gone");
  EXPECT_TRUE(a.ws->closed_within());

  auto b = join(relay, "TAKE");
  second.reset();
  gone = b.ws->read();
  ASSERT_TRUE(gone);
  EXPECT_EQ((*gone)["t"], "host_gone");
  Ws late(relay.port);
  late.send(browser_hello("TAKE"));
  EXPECT_EQ(code_of(late.read()), "no_host");
}

TEST(RelayService, BrowserMessageLimits) {
  RelayProcess relay(fresh_dir("limits"));
  auto host = greet_host(relay, "LIMIT", "tok");
  auto a = join(relay, "LIMIT");
  const auto frame_of = [](std::size_t total) {
    const std::string skeleton = msg("", {}, 2).dump();
    return msg(std::string(total - skeleton.size(), 'A'), {}, 2).dump();
  };
  a.ws->send(frame_of(132096));
  auto got = host->read();
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["d"]["payload"].get<std::string>().size(), 132096 - msg("", {}, 2).dump().size());
  a.ws->send(frame_of(132097));
  EXPECT_EQ(code_of(a.ws->read()), "too_large");
  EXPECT_FALSE(host->read(300ms));
  // Still connected after a dropped message.
  EXPECT_FALSE(cid_of(a, *host).empty());
  a.ws->send(frame_of((1 << 20) + 1));
  EXPECT_TRUE(a.ws->closed_within());
  const auto leave = host->read();
  ASSERT_TRUE(leave);
  EXPECT_EQ((*leave)["t"], "peer_leave");

  // Host messages may be far larger.
  auto b = join(relay, "LIMIT");
  host->send(msg(std::string(20u << 20, 'B')));
  got = b.ws->read(60000ms);
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["d"]["payload"].get<std::string>().size(), 20u << 20);
}

// Copies of a large frame are paced by their bytes (1 MiB, then 256 KiB a second) before they
// reach the host, so they never fill its link; another browser's message goes through beside them.
TEST(RelayService, LargeFramesArePacedByTheirBytes) {
  RelayProcess relay(fresh_dir("bytes"));
  auto host = greet_host(relay, "BYTES", "tok");
  auto big = join(relay, "BYTES");
  auto phone = join(relay, "BYTES");
  const auto copy = msg(std::string(120'000, 'C'), {}, 2).dump();
  constexpr int kSent = 30;
  for (int i = 0; i < kSent; ++i) big.ws->send(copy);
  phone.ws->send(msg("answer", {}, 2));
  int copies = 0;
  bool answered = false;
  while (!answered) {
    const auto got = host->read(20s);
    ASSERT_TRUE(got) << "the phone's message never reached the host";
    const auto payload = (*got)["d"].value("payload", "");
    answered = payload == "answer";
    copies += payload.size() == 120'000;
  }
  while (host->read(1s)) ++copies;
  EXPECT_GE(copies, 8) << "a megabyte's worth goes at once";
  EXPECT_LT(copies, kSent) << "every copy reached the host";
}

TEST(RelayService, RateLimits) {
  RelayProcess relay(fresh_dir("rate"));
  auto host = greet_host(relay, "RATE", "tok");
  auto a = join(relay, "RATE");
  for (int i = 0; i < 120; ++i) a.ws->send(msg("m", {}, 2));
  EXPECT_EQ(code_of(a.ws->read()), "rate_limited");
  std::size_t forwarded = 0;
  while (host->read(500ms)) ++forwarded;
  EXPECT_GE(forwarded, 50u);
  EXPECT_LE(forwarded, 100u);

  // Hellos per address: a class of 500 gets in at once, at most 600 a minute.
  int limited = 0;
  for (int i = 0; i < 601; ++i) {
    Ws w(relay.port);
    w.send(browser_hello("NOHOST"));
    const auto code = code_of(w.read());
    EXPECT_TRUE(code == "no_host" || code == "rate_limited") << code;
    limited += code == "rate_limited";
    if (i < 500) {
      EXPECT_EQ(code, "no_host") << i;
    }
  }
  EXPECT_GE(limited, 1);
}

// A class of 500 behind one school address joins, loses its connections at once and comes back,
// while a laptop of the same address knocks at a room that does not exist: nobody of the class
// is refused.
TEST(RelayService, AClassBehindOneAddressGetsBackInAfterADrop) {
  RelayProcess relay(fresh_dir("class"));
  auto host = greet_host(relay, "CLASS", "tok");
  for (int i = 0; i < 586; ++i) {
    Ws stray(relay.port);
    stray.send(browser_hello("NOSUCHROOM"));
    // Six hundred such hellos a minute before the address is told to slow down.
    EXPECT_EQ(code_of(stray.read()), "no_host") << i;
  }
  for (int round = 0; round < 2; ++round) {
    std::vector<std::unique_ptr<Ws>> phones;
    int in = 0;
    for (int i = 0; i < 500; ++i) {
      phones.push_back(std::make_unique<Ws>(relay.port));
      phones.back()->send(browser_hello("CLASS"));
      const auto ok = phones.back()->read();
      in += ok && (*ok)["t"] == "hello_ok";
    }
    EXPECT_EQ(in, 500) << "round " << round;
    // Every phone of the round is cut at once, as by a network hiccup.
    phones.clear();
    std::this_thread::sleep_for(500ms);
  }
}

// A keep-alive connection from `source` that asked once and now waits for its next request, as a
// phone's browser keeps one; -1 when the relay closed it instead of answering.
int held_connection(int port, const std::string& source) {
  const int fd = connect_from(port, source);
  if (fd < 0) return -1;
  const std::string ask = "GET /healthz HTTP/1.1\r\nHost: relay\r\n\r\n";
  if (::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ask.size())) {
    ::close(fd);
    return -1;
  }
  // The whole answer, "ok" its body: read to its end, so that what is left to read later is the close.
  std::string got;
  char buf[512];
  pollfd p{fd, POLLIN, 0};
  while (!got.ends_with("\r\n\r\nok") && ::poll(&p, 1, 20000) > 0) {
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  if (!got.starts_with("HTTP/1.1 200") || !got.ends_with("\r\n\r\nok")) {
    ::close(fd);
    return -1;
  }
  return fd;
}

template <class Done>
bool within(std::chrono::milliseconds limit, Done done) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// One pupil holds thousands of keep-alive connections from three addresses, past what the relay's
// listener may hold. Each address holds no more than its own share open, its newest closing its
// longest-waiting; at the listener's share the relay closes the connections that wait longest for
// their next request, of any address; the teacher's host still greets in and every phone still
// joins and gets the host's answer.
TEST(RelayService, HeldKeepAliveConnectionsKeepNeitherTheHostNorPhonesOut) {
  // The relay runs under 4,096 descriptors: its listener holds 3,584 (an eighth stays its own), an
  // address 1,536. The test itself holds up to 4,800.
  constexpr rlim_t kRelay = 4096;
  constexpr int kPerAddress = 1536;
  constexpr int kListener = 3584;
  constexpr int kTried = 1600;
  if (SoftLimit::hard() < 5200) GTEST_SKIP() << "the hard descriptor limit " << SoftLimit::hard() << " is below 5,200";
  std::unique_ptr<RelayProcess> relay;
  {
    SoftLimit for_the_relay(kRelay);
    ASSERT_TRUE(for_the_relay.ok());
    relay = std::make_unique<RelayProcess>(fresh_dir("held"));
  }
  SoftLimit for_the_test(5200);
  ASSERT_TRUE(for_the_test.ok());

  std::map<std::string, std::vector<int>> held;
  for (const std::string source : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    for (int i = 0; i < kTried; ++i)
      if (const int fd = held_connection(relay->port, source); fd >= 0) held[source].push_back(fd);
    EXPECT_EQ(held[source].size(), static_cast<std::size_t>(kTried)) << source << " was refused at its share";
  }
  const auto open_of = [&](const std::string& source) {
    std::size_t open = 0;
    for (const int fd : held[source]) open += !closed_by_relay(fd);
    return open;
  };
  const auto still_open = [&] { return open_of("127.0.0.2") + open_of("127.0.0.3") + open_of("127.0.0.4"); };
  // The newest two addresses got in by the oldest waiting connections' places.
  EXPECT_TRUE(within(30s, [&] { return still_open() <= static_cast<std::size_t>(kListener); }))
      << still_open() << " held open";
  for (const std::string source : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
    EXPECT_LE(open_of(source), static_cast<std::size_t>(kPerAddress)) << source << " holds past its share";
  const auto& newest = held["127.0.0.4"];
  for (std::size_t i = newest.size() - kPerAddress; i < newest.size(); ++i)
    EXPECT_FALSE(closed_by_relay(newest[i])) << "a newer connection was closed first";

  auto host = greet_host(*relay, "HELD", "tok");
  std::vector<Browser> phones;
  for (int i = 0; i < 20; ++i) {
    Browser b{std::make_unique<Ws>(relay->port, "/relay", "127.0.1." + std::to_string(i + 1)), ""};
    b.ws->send(browser_hello("HELD"));
    const auto ok = b.ws->read(20s);
    ASSERT_TRUE(ok && (*ok)["t"] == "hello_ok") << "phone " << i << ": " << (ok ? ok->dump() : "nothing");
    phones.push_back(std::move(b));
  }
  for (std::size_t i = 0; i < phones.size(); ++i) {
    const auto cid = cid_of(phones[i], *host);
    ASSERT_FALSE(cid.empty()) << "phone " << i;
    host->send(msg("answer-" + std::to_string(i), cid));
    const auto got = phones[i].ws->read(20s);
    ASSERT_TRUE(got) << "phone " << i;
    EXPECT_EQ((*got)["d"]["payload"], "answer-" + std::to_string(i));
  }
  EXPECT_TRUE(within(30s, [&] { return still_open() + 21 <= static_cast<std::size_t>(kListener); }))
      << still_open() << " held open beside the host and the phones";
  for (const auto& [source, fds] : held)
    for (const int fd : fds) ::close(fd);
}

TEST(RelayService, StalledBrowserIsClosedAndNeverStallsTheRoom) {
  RelayProcess relay(fresh_dir("stall"));
  auto host = greet_host(relay, "STALL", "tok");
  auto stalled = join(relay, "STALL");
  auto reader = join(relay, "STALL");
  const std::string big(1u << 20, 'S');
  constexpr int kMessages = 48;
  std::size_t got = 0;
  for (int i = 0; i < kMessages; ++i) {
    host->send(msg(big));
    if (reader.ws->read(10000ms)) ++got;
  }
  EXPECT_EQ(got, static_cast<std::size_t>(kMessages));
  EXPECT_TRUE(stalled.ws->closed_within(20000ms));
  EXPECT_LT(stalled.ws->received(), static_cast<std::size_t>(kMessages));
  EXPECT_NE(relay.log_text().find("queue passed 8 MiB"), std::string::npos);
}

TEST(RelayService, ReleaseEndsTheRoomAndDeletesItsFiles) {
  const auto dir = fresh_dir("release");
  RelayProcess relay(dir);
  auto host = greet_host(relay, "REL", "tok", 30);
  auto a = join(relay, "REL");
  const std::string file = "/d/REL/aaaaaaaaaaaaaaaa1";
  ASSERT_EQ(request(relay.port, http::verb::put, file, "sealed", "Bearer tok").status, 201);
  host->send(json{{"v", 1}, {"t", "stat"}, {"d", {{"fragen", 1}}}});
  host->send(json{{"v", 1}, {"t", "release"}, {"d", json::object()}});
  const auto gone = a.ws->read();
  ASSERT_TRUE(gone);
  EXPECT_EQ((*gone)["t"], "host_gone");
  EXPECT_TRUE(host->closed_within());
  EXPECT_EQ(request(relay.port, http::verb::get, file).status, 404);
  EXPECT_FALSE(std::filesystem::exists(dir / "files" / "REL"));
  // The room is free for any host now.
  greet_host(relay, "REL", "another");
}

TEST(RelayService, ReservationSurvivesRestart) {
  const auto dir = fresh_dir("restart");
  {
    RelayProcess relay(dir);
    auto host = greet_host(relay, "KEEP", "owner-token", 2);
    ASSERT_EQ(request(relay.port, http::verb::put, "/d/KEEP/bbbbbbbbbbbbbbbb", "sealed", "Bearer owner-token").status,
              201);
    EXPECT_EQ(relay.stop(), 0);
  }
  RelayProcess relay(dir);
  Ws thief(relay.port, "/relay?role=host");
  thief.send(host_hello("KEEP", "thief-token"));
  EXPECT_EQ(code_of(thief.read()), "room_taken");
  EXPECT_EQ(request(relay.port, http::verb::get, "/d/KEEP/bbbbbbbbbbbbbbbb").body, "sealed");
  EXPECT_EQ(request(relay.port, http::verb::put, "/d/KEEP/bbbbbbbbbbbbbbbb", "x", "Bearer thief-token").status, 403);
  greet_host(relay, "KEEP", "owner-token");
  // The state file and its journal keep digests, never the token itself.
  std::stringstream text;
  for (const auto* name : {"rooms.json", "rooms.json.log"}) {
    std::ifstream state(dir / name);
    text << state.rdbuf();
  }
  EXPECT_NE(text.str().find("KEEP"), std::string::npos);
  EXPECT_EQ(text.str().find("owner-token"), std::string::npos);
}

TEST(RelayService, AClaimAppendsOneLineAndTheJournalSurvivesAStopWithoutGoodbye) {
  const auto dir = fresh_dir("journal");
  {
    RelayProcess relay(dir);
    std::vector<std::unique_ptr<Ws>> hosts;
    for (const auto* room : {"JA", "JB", "JC"}) hosts.push_back(greet_host(relay, room, std::string("tok-") + room));
    // The book's writer appends beside the greetings.
    const auto journal_rooms = [&] {
      std::ifstream journal(dir / "rooms.json.log");
      int lines = 0;
      for (std::string line; std::getline(journal, line);) lines += line.find("\"room\"") != std::string::npos;
      return lines;
    };
    for (int i = 0; i < 250 && journal_rooms() < 3; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(journal_rooms(), 3);
    EXPECT_FALSE(std::filesystem::exists(dir / "rooms.json")) << "no claim rewrote the whole book";
    relay.kill_now();
  }
  RelayProcess relay(dir);
  for (const auto* room : {"JA", "JB", "JC"}) {
    Ws thief(relay.port, "/relay?role=host");
    thief.send(host_hello(room, "thief"));
    EXPECT_EQ(code_of(thief.read()), "room_taken") << room;
  }
}

// A book whose journal is as long as it has rooms: the next change folds it into the state file.
// The file's temporary name is a pipe here, so the fold waits until the test reads it, however
// large the book, and the rooms that are live meanwhile go on routing.
TEST(RelayService, ALiveRoomRoutesWhileTheWholeBookIsBeingWritten) {
  constexpr int kBook = 20000;
  const auto dir = fresh_dir("fold");
  std::filesystem::create_directories(dir);
  {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::ofstream state(dir / "rooms.json");
    state << R"({"rooms":{)";
    for (int i = 0; i < kBook; ++i)
      state << (i ? "," : "") << "\"B" << i << R"(":{"token":"t","days":30,"left_at":)" << now
            << R"(,"connected":false})";
    state << "}}";
    std::ofstream journal(dir / "rooms.json.log");
    for (int i = 0; i < kBook; ++i) journal << R"({"room":"GONE)" << i << "\"}\n";
  }
  const auto pipe = dir / "rooms.json.neu";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  {
    RelayProcess relay(dir);
    auto live = greet_host(relay, "LIVE", "live-token");
    auto folding = greet_host(relay, "FOLD", "fold-token");
    folding.reset();  // its leaving is the change that folds the journal in
    std::this_thread::sleep_for(300ms);

    auto browser = join(relay, "LIVE");
    const auto cid = cid_of(browser, *live);
    EXPECT_FALSE(cid.empty()) << "the live room routed nothing while the book was written";
    live->send(msg("back", cid));
    const auto back = browser.ws->read(10s);
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["d"]["payload"], "back");

    // The fold was waiting all along: it writes the whole book, both new rooms with it.
    std::ifstream written(pipe);
    std::stringstream text;
    text << written.rdbuf();
    const auto book = json::parse(text.str(), nullptr, false);
    ASSERT_TRUE(book.is_object() && book.contains("rooms")) << text.str().substr(0, 200);
    EXPECT_EQ(book["rooms"].size(), kBook + 2u);
    EXPECT_TRUE(book["rooms"].contains("LIVE") && book["rooms"].contains("FOLD"));
    EXPECT_EQ(relay.stop(), 0);
  }
  {
    RelayProcess relay(dir);
    auto later = greet_host(relay, "LATER", "later-token");
    const auto journaled = [&] {
      std::ifstream journal(dir / "rooms.json.log");
      std::stringstream text;
      text << journal.rdbuf();
      return text.str().find("LATER") != std::string::npos;
    };
    for (int i = 0; i < 250 && !journaled(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(journaled());
    relay.kill_now();
  }
  RelayProcess relay(dir);
  for (const auto* room : {"LIVE", "FOLD", "LATER", "B0", "B19999"}) {
    Ws thief(relay.port, "/relay?role=host");
    thief.send(host_hello(room, "thief"));
    EXPECT_EQ(code_of(thief.read(10s)), "room_taken") << room;
  }
}

// Where a browser comes from, as the host learns it: a digest of its address that is the same for
// one address in one room and tells nothing across rooms.
TEST(RelayService, TheHostLearnsEachBrowsersSourceAsADigestOfItsRoom) {
  RelayProcess relay(fresh_dir("source"));
  const auto confirming_host = [&](const std::string& room) {
    auto host = std::make_unique<Ws>(relay.port, "/relay?role=host");
    host->send(host_hello(room, "tok-" + room, std::nullopt, true));
    EXPECT_EQ((*host->read())["t"], "hello_ok");
    return host;
  };
  auto first = confirming_host("SRCA");
  auto second = confirming_host("SRCB");
  const auto source_seen = [&](Ws& host, const std::string& room, const std::string& from) {
    Ws browser(relay.port, "/relay", from);
    browser.send(browser_hello(room));
    EXPECT_EQ((*browser.read())["t"], "hello_ok");
    auto joined = host.read();
    while (joined && (*joined)["t"] == "peer_leave") joined = host.read();  // of the browser before
    EXPECT_TRUE(joined && (*joined)["t"] == "peer_join") << (joined ? joined->dump() : "nothing");
    return joined ? (*joined)["d"].value("src", "") : "";
  };
  const auto a1 = source_seen(*first, "SRCA", "127.0.0.1");
  EXPECT_EQ(a1.size(), 32u);
  EXPECT_EQ(source_seen(*first, "SRCA", "127.0.0.1"), a1);
  EXPECT_NE(source_seen(*first, "SRCA", "127.0.0.2"), a1);
  EXPECT_NE(source_seen(*second, "SRCB", "127.0.0.1"), a1);
  // A keyed digest, not the address: hex digits only (one may well hold "127" by chance).
  EXPECT_EQ(a1.find_first_not_of("0123456789abcdef"), std::string::npos) << a1;
}

// Strangers who know only the room's code send large junk at the relay's own rate while the host
// reads slowly: they are dropped, the host keeps its connection and hears the honest browser.
TEST(RelayService, StrangersWithoutTheKeyCannotCutTheHost) {
  RelayProcess relay(fresh_dir("strangers"));
  auto host = std::make_unique<Ws>(relay.port, "/relay?role=host");
  host->send(host_hello("CUT", "tok", std::nullopt, true));
  ASSERT_EQ((*host->read())["t"], "hello_ok");
  std::vector<std::unique_ptr<Ws>> strangers;
  for (int i = 0; i < 2; ++i) {
    strangers.push_back(std::make_unique<Ws>(relay.port, "/relay", "127.0.0.7"));
    strangers.back()->send(browser_hello("CUT"));
    ASSERT_EQ((*strangers.back()->read())["t"], "hello_ok");
  }
  const std::string junk(120 * 1024, 'j');
  // Each goes on until the relay closes it.
  std::vector<bool> open(strangers.size(), true);
  for (int round = 0; round < 40; ++round)
    for (std::size_t i = 0; i < strangers.size(); ++i) try {
        if (open[i]) strangers[i]->send(msg(junk, {}, 2));
      } catch (const std::exception&) {
        open[i] = false;
      }
  for (auto& s : strangers) {
    auto got = s->read();
    while (got && got->value("t", "") != "error") got = s->read();
    EXPECT_EQ(code_of(got), "rate_limited");
    EXPECT_TRUE(s->closed_within());
  }
  Ws honest(relay.port, "/relay", "127.0.0.8");
  honest.send(browser_hello("CUT"));
  ASSERT_EQ((*honest.read())["t"], "hello_ok");
  honest.send(msg("sealed-join", {}, 2));
  bool heard = false;
  for (auto m = host->read(); m && !heard; m = host->read()) {
    EXPECT_NE(m->value("t", ""), "error") << m->dump();
    heard = m->value("t", "") == "msg" && (*m)["d"].value("payload", "") == "sealed-join";
  }
  EXPECT_TRUE(heard) << "the host is still there";
}

// A browser that never sends a payload its host could open holds no place and stores no file.
TEST(RelayService, KeylessBrowsersHoldNoPlaceInAConfirmingRoom) {
  RelayProcess relay(fresh_dir("keyless"), {"--room-limit", "3"});
  auto host = std::make_unique<Ws>(relay.port, "/relay?role=host");
  host->send(host_hello("KEYL", "tok", std::nullopt, true));
  ASSERT_EQ((*host->read())["t"], "hello_ok");
  std::vector<std::unique_ptr<Ws>> keyless;
  for (int i = 0; i < 20; ++i) {
    keyless.push_back(std::make_unique<Ws>(relay.port, "/relay", "127.0.0.1"));
    keyless.back()->send(browser_hello("KEYL"));
    const auto ok = keyless.back()->read();
    ASSERT_TRUE(ok && (*ok)["t"] == "hello_ok") << i;
    if (i == 0) {
      EXPECT_EQ(request(relay.port, http::verb::put, "/d/KEYL/kkkkkkkkkkkkkkkk", "sealed",
                        "Bearer " + (*ok)["d"]["up"].get<std::string>())
                    .status,
                403);
    }
  }
  while (host->read(300ms)) {
  }
  // Honest browsers of another address: the host confirms each on its first payload.
  std::vector<std::unique_ptr<Ws>> honest;
  std::string up;
  for (int i = 0; i < 3; ++i) {
    const auto started = std::chrono::steady_clock::now();
    honest.push_back(std::make_unique<Ws>(relay.port, "/relay", "127.0.0.2"));
    honest.back()->send(browser_hello("KEYL"));
    const auto ok = honest.back()->read();
    ASSERT_TRUE(ok && (*ok)["t"] == "hello_ok") << i;
    if (i == 0) up = (*ok)["d"]["up"];
    const auto joined = host->read();
    ASSERT_TRUE(joined && (*joined)["t"] == "peer_join");
    host->send(json{{"v", 1}, {"t", "peer_ok"}, {"d", {{"cid", (*joined)["d"]["cid"]}}}});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  }
  // The three hold the room's three places: a fourth is turned away.
  Ws fourth(relay.port, "/relay", "127.0.0.2");
  fourth.send(browser_hello("KEYL"));
  EXPECT_EQ(code_of(fourth.read()), "room_full");
  EXPECT_EQ(request(relay.port, http::verb::put, "/d/KEYL/hhhhhhhhhhhhhhhh", "sealed", "Bearer " + up).status, 201);
  // Unconfirmed browsers go at their hello timeout.
  EXPECT_TRUE(keyless.front()->closed_within(12s));
}

TEST(RelayService, HostHellosPerAddressAreLimited) {
  RelayProcess relay(fresh_dir("hosthellos"));
  std::vector<std::unique_ptr<Ws>> hosts;
  int limited = 0;
  for (int i = 0; i < 22; ++i) {
    hosts.push_back(std::make_unique<Ws>(relay.port, "/relay?role=host", "127.0.0.1"));
    hosts.back()->send(host_hello("SQ" + std::to_string(i), "tok"));
    limited += code_of(hosts.back()->read()) == "rate_limited";
  }
  EXPECT_EQ(limited, 2);
  Ws teacher(relay.port, "/relay?role=host", "127.0.0.2");
  teacher.send(host_hello("CLASS", "teacher"));
  EXPECT_EQ((*teacher.read())["t"], "hello_ok");
}

TEST(RelayService, FilesHaveSharesPerUploaderAndTheTeachersOwnPool) {
  RelayProcess relay(fresh_dir("shares"), {"--room-files-mib", "1", "--files-mib", "3"});
  auto host = std::make_unique<Ws>(relay.port, "/relay?role=host");
  host->send(host_hello("SHARE", "teacher", std::nullopt, true));
  ASSERT_EQ((*host->read())["t"], "hello_ok");
  const auto confirmed_up = [&](const std::string& from) {
    auto ws = std::make_unique<Ws>(relay.port, "/relay", from);
    ws->send(browser_hello("SHARE"));
    const auto ok = ws->read();
    const auto joined = host->read();
    host->send(json{{"v", 1}, {"t", "peer_ok"}, {"d", {{"cid", (*joined)["d"]["cid"]}}}});
    std::this_thread::sleep_for(50ms);
    return std::pair{std::move(ws), "Bearer " + (*ok)["d"]["up"].get<std::string>()};
  };
  const std::string quarter(256 * 1024, 'q');
  struct Step {
    std::string from, id;
    bool teacher;
    int status;
  };
  std::map<std::string, std::pair<std::unique_ptr<Ws>, std::string>> students;
  for (const auto* from : {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"}) students[from] = confirmed_up(from);
  const std::vector<Step> steps = {
      {"127.0.0.1", "aaaaaaaaaaaaaaa1", false, 201},
      {"127.0.0.1", "aaaaaaaaaaaaaaa2", false, 507},  // past one address's quarter
      {"127.0.0.2", "bbbbbbbbbbbbbbb1", false, 201},
      {"127.0.0.3", "ccccccccccccccc1", false, 201},
      {"127.0.0.4", "ddddddddddddddd1", false, 201},  // the participants' MiB is full now
      {"127.0.0.1", "teacher000000001", true, 201},   // the teacher's own MiB is not touched
      {"127.0.0.1", "teacher000000002", true, 201},
      {"127.0.0.1", "teacher000000003", true, 201},
      {"127.0.0.1", "teacher000000004", true, 201},
      {"127.0.0.1", "teacher000000005", true, 507},  // the teacher's MiB is full
  };
  for (const auto& step : steps) {
    const auto auth = step.teacher ? std::string("Bearer teacher") : students[step.from].second;
    EXPECT_EQ(request(relay.port, http::verb::put, "/d/SHARE/" + step.id, quarter, auth, {}, step.from).status,
              step.status)
        << step.id;
  }
  // All rooms together stop at three MiB: a second room gets one more.
  auto other = greet_host(relay, "OTHER", "other");
  EXPECT_EQ(request(relay.port, http::verb::put, "/d/OTHER/eeeeeeeeeeeeeee1", std::string(1 << 20, 'e'), "Bearer other")
                .status,
            201);
  EXPECT_EQ(request(relay.port, http::verb::put, "/d/OTHER/eeeeeeeeeeeeeee2", "x", "Bearer other").status, 507);
}

// A slow upload's body: after a few seconds it must keep a minimum pace, and one address holds
// only its share of the transfers.
TEST(RelayService, SlowUploadsHoldNoTransfersForLong) {
  RelayProcess relay(fresh_dir("slow"));
  auto host = greet_host(relay, "SLOW", "tok");
  std::vector<std::unique_ptr<tcp::socket>> slow;
  net::io_context io;
  const auto start_put = [&](const std::string& from, const std::string& id) {
    auto socket = std::make_unique<tcp::socket>(io);
    socket->open(tcp::v4());
    socket->bind(tcp::endpoint(net::ip::make_address(from), 0));
    socket->connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(relay.port)));
    const std::string head = "PUT /d/SLOW/" + id +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer tok\r\n"
                             "Content-Length: 1000000\r\n\r\nx";
    net::write(*socket, net::buffer(head));
    return socket;
  };
  for (int i = 0; i < 16; ++i) slow.push_back(start_put("127.0.0.1", "slowslowslow" + std::to_string(1000 + i)));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(request(relay.port, http::verb::put, "/d/SLOW/onemoreonemore01", std::string(300'000, 'x'), "Bearer tok",
                    {}, "127.0.0.1")
                .status,
            429)
      << "a long one past the address's share";
  EXPECT_EQ(request(relay.port, http::verb::put, "/d/SLOW/shortoneshort001", "x", "Bearer tok", {}, "127.0.0.1").status,
            201)
      << "a short one takes a place kept for short transfers";
  EXPECT_EQ(request(relay.port, http::verb::put, "/d/SLOW/otheraddress0001", "x", "Bearer tok", {}, "127.0.0.2").status,
            201);
  // A byte now and then does not keep a transfer: it ends once the pace falls short.
  const auto began = std::chrono::steady_clock::now();
  std::array<char, 512> reply{};
  beast::error_code ec;
  while (!ec && std::chrono::steady_clock::now() - began < 12s) {
    net::write(*slow.front(), net::buffer("y", 1), ec);
    std::this_thread::sleep_for(500ms);
    slow.front()->non_blocking(true);
    slow.front()->read_some(net::buffer(reply), ec);
    if (ec == net::error::would_block) ec = {};
  }
  EXPECT_TRUE(ec) << "still open after 12 s";
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
}

TEST(RelayService, FileStoreAccessTable) {
  const auto dir = fresh_dir("store");
  RelayProcess relay(dir);
  auto host_a = greet_host(relay, "ROOMA", "tok-a");
  auto host_b = greet_host(relay, "ROOMB", "tok-b");
  auto browser = join(relay, "ROOMA");
  ASSERT_FALSE(browser.up.empty());
  const std::string id = "file0123456789abcdef";
  const auto put_as_owner = [&](const std::string& room, bool present) {
    const auto target = "/d/" + room + "/" + id;
    const auto owner = "Bearer " + std::string(room == "ROOMA" ? "tok-a" : "tok-b");
    if (present)
      ASSERT_EQ(request(relay.port, http::verb::put, target, "old", owner).status, 201);
    else
      request(relay.port, http::verb::delete_, target, {}, owner);
  };
  enum Token { None, Host, Up, Wrong };
  struct Case {
    Token token;
    http::verb verb;
    bool own_room;
    bool existing;
    int status;
  };
  using V = http::verb;
  const Case cases[] = {
      {None, V::put, true, false, 401},     {Wrong, V::put, true, false, 403},   {Host, V::put, true, false, 201},
      {Host, V::put, true, true, 201},      {Host, V::put, false, false, 403},   {Up, V::put, true, false, 201},
      {Up, V::put, true, true, 409},        {Up, V::put, false, false, 403},     {None, V::delete_, true, true, 401},
      {Wrong, V::delete_, true, true, 403}, {Host, V::delete_, true, true, 204}, {Host, V::delete_, true, false, 404},
      {Host, V::delete_, false, true, 403}, {Up, V::delete_, true, true, 403},   {None, V::get, true, true, 200},
      {None, V::get, true, false, 404},     {Up, V::get, false, true, 200},      {None, V::head, true, true, 200},
      {None, V::head, false, false, 404},
  };
  for (const auto& c : cases) {
    const std::string room = c.own_room ? "ROOMA" : "ROOMB";
    put_as_owner(room, c.existing);
    std::string auth;
    if (c.token == Host) auth = "Bearer tok-a";
    if (c.token == Up) auth = "Bearer " + browser.up;
    if (c.token == Wrong) auth = "Bearer not-a-token";
    const auto r = request(relay.port, c.verb, "/d/" + room + "/" + id, c.verb == V::put ? "new" : "", auth);
    EXPECT_EQ(r.status, c.status) << "token " << c.token << " " << c.verb << " room " << room << " existing "
                                  << c.existing;
    const auto after = request(relay.port, V::get, "/d/" + room + "/" + id);
    if (c.verb == V::put && c.status == 201) {
      EXPECT_EQ(after.body, "new");
    } else if (c.verb == V::put) {
      EXPECT_EQ(after.status == 200, c.existing);
    } else if (c.verb == V::delete_) {
      EXPECT_EQ(after.status, c.status == 204 || !c.existing ? 404 : 200);
    } else if (c.verb == V::get && c.status == 200) {
      EXPECT_EQ(r.body, "old");
    }
  }
  struct Shape {
    std::string target;
    int status;
  };
  const Shape shapes[] = {
      {"/d/ROOMA/short", 404},
      {"/d/ROOMA/" + std::string(65, 'a'), 404},
      {"/d/ROOMA/../../rooms.json", 404},
      {"/d/ROOMA/aaaaaaaaaaaaaaa%2e", 404},
  };
  for (const auto& s : shapes)
    EXPECT_EQ(request(relay.port, V::put, s.target, "x", "Bearer tok-a").status, s.status) << s.target;

  // Too large for one file: refused from the header, before the body.
  net::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(relay.port)));
  http::request<http::empty_body> big{V::put, "/d/ROOMA/" + id, 11};
  big.set(http::field::authorization, "Bearer tok-a");
  big.set(http::field::content_length, std::to_string(50ull * 1024 * 1024 + 4097));
  http::write(stream, big);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  EXPECT_EQ(res.result_int(), 413u);
  // Tokens reach neither the log nor the disk.
  EXPECT_EQ(relay.log_text().find("tok-a"), std::string::npos);
  EXPECT_EQ(relay.log_text().find(browser.up), std::string::npos);
}

TEST(RelayService, NothingLoggedOrStoredHoldsPayloadsOrTokens) {
  const auto dir = fresh_dir("secrets");
  RelayProcess relay(dir);
  const std::string token = "host-secret-token-123";
  auto host = greet_host(relay, "SECRET", token, 5);
  auto a = join(relay, "SECRET");
  a.ws->send(msg("payload-from-browser-xyz", {}, 2));
  host->read();
  host->send(msg("payload-from-host-xyz"));
  a.ws->read();
  a.ws.reset();
  host.reset();
  EXPECT_EQ(relay.stop(), 0);
  std::string everything = relay.log_text();
  for (const auto& f : std::filesystem::recursive_directory_iterator(dir))
    if (f.is_regular_file()) {
      std::ifstream in(f.path());
      std::stringstream s;
      s << in.rdbuf();
      everything += s.str();
    }
  EXPECT_NE(everything.find("SECRET"), std::string::npos);
  for (const std::string& secret :
       {token, std::string("payload-from-browser-xyz"), std::string("payload-from-host-xyz"), a.up})
    EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
}

}  // namespace
