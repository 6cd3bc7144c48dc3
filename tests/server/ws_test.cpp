/*
 * Connects test devices to a running server over WebSocket and checks both ends: the messages a
 * device reads and the entries the engine records, such as "join:dev-a" or "leave:gone". Messages
 * are JSON objects with the type in "t" and the content in "d". A device that has joined gets
 * "state", and tests wait for it before they send through the engine, because until then the join
 * may still be under way. To show that something does not happen, a test first waits a while or
 * for a later event, then counts entries. Time limits and sizes come from the options given to the
 * fixture.
 */
#include <gtest/gtest.h>

#include "server_harness.hpp"

namespace zv::server::testing {
namespace {

// No text gives a JSON null and unreadable text a discarded value, without an exception. Neither
// is an object, and value() throws on both, so callers that want a clear failure check is_object()
// first.
nlohmann::json parsed(const std::optional<std::string>& text) {
  return text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
}

// The error a refused device reads, then the end of the connection.
void expect_refusal(Device& d, const std::string& code, const std::string& message) {
  const auto msg = parsed(d.read());
  // A failed ASSERT leaves just this helper; the calling test carries on with its next line.
  ASSERT_TRUE(msg.is_object()) << "no message: " << d.closed_with().message();
  EXPECT_EQ(msg.value("t", ""), "error");
  const auto body = msg.value("d", nlohmann::json::object());
  EXPECT_EQ(body.value("code", ""), code);
  EXPECT_EQ(body.value("message", ""), message);
  EXPECT_FALSE(d.read(1s)) << "the connection ends after the error";
}

TEST(WsJoin, RefusalsOfTheFirstMessage) {
  // These two are declared before the fixture and so destroyed after it. The callback below holds
  // references to them and may be called as long as the server runs.
  std::vector<std::pair<std::string, std::vector<std::string>>> recorded;
  std::mutex m;
  auto o = quick_options();
  o.record_caps = [&](const std::string& id, const std::vector<std::string>& caps) {
    std::lock_guard lock(m);
    recorded.emplace_back(id, caps);
  };
  Fixture fx(Fixture::default_args(), o);
  struct Case {
    std::string first;  // "" sends nothing, "BIN" a binary frame
    std::string code, message;
  };
  // The empty case sends nothing and gets its error once the time allowed for the join is over.
  // Versions 0 and 3 are refused although their session code is right. A readable message of
  // another type shares the code "join_expected" with silence and binary frames but has its own
  // text.
  const std::vector<Case> cases = {
      {"", "join_expected", "Beitritt erwartet"},
      {"BIN", "join_expected", "Beitritt erwartet"},
      {R"({"v":3,"t":"join","d":{"client_id":"c","session_code":"123456"}})", "version", "Bitte Seite neu laden"},
      {R"({"v":0,"t":"join","d":{"client_id":"c","session_code":"123456"}})", "version", "Bitte Seite neu laden"},
      {R"({"v":2,"t":"answer_submit","d":{"sq_id":1,"submit_id":"s","payload":1}})", "join_expected",
       "Zuerst beitreten"},
      {R"({"v":2,"t":"join","d":{"client_id":"w1","session_code":"12345","caps":["files"]}})", "wrong_code",
       "Unbekannter Session-Code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    Device d(fx.port());
    ASSERT_TRUE(d.open());
    if (c.first == "BIN")
      d.send_binary("\x01\x02");
    else if (!c.first.empty())
      d.send(c.first);
    expect_refusal(d, c.code, c.message);
  }
  std::lock_guard lock(m);
  // The two joins with a wrong version are not recorded, so the version is checked before the
  // capabilities are noted, and the session code after that.
  ASSERT_EQ(recorded.size(), 1u) << "the wrong-code join still records its capabilities";
  EXPECT_EQ(recorded[0].first, "w1");
  EXPECT_EQ(recorded[0].second, std::vector<std::string>{"files"});
  EXPECT_TRUE(fx.engine.entries().empty()) << "none of them reached the engine";
}

TEST(WsJoin, UnreadableFirstTextClosesSilently) {
  Fixture fx;
  Device d(fx.port());
  d.send("not an envelope");
  // Text that is no envelope gets no error to read, unlike a readable message of the wrong type,
  // which is answered with "join_expected".
  EXPECT_FALSE(d.read(2s));
}

TEST(WsJoin, VersionOneJoinsAnswersAndGetsItsAck) {
  Fixture fx;
  Device d(fx.port());
  // The last argument is the protocol version of the join. The messages after it say version 2,
  // and the server takes both on one connection.
  d.join("dev-a", "123456", 1);
  const auto state = d.read_until("state");
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["d"]["label"], "P-dev-a");
  d.send(R"({"v":2,"t":"answer_submit","d":{"sq_id":4,"submit_id":"s-1","payload":"B"}})");
  const auto ack = d.read_until("answer_ack");
  ASSERT_TRUE(ack);
  EXPECT_EQ((*ack)["d"]["submit_id"], "s-1");
  EXPECT_TRUE(fx.engine.wait_for("answer:dev-a:s-1"));
  // Later joins, pongs and metadata requests change nothing; tempo is forwarded.
  d.join("dev-a", "123456");
  d.send(R"({"v":2,"t":"pong"})");
  d.send(R"({"v":2,"t":"meta_request"})");
  d.send(R"({"v":2,"t":"tempo","d":{"value":"slow"}})");
  // Tempo is sent last on the same connection, so once the engine has it, the second join, the
  // pong and the metadata request before it have been read. That makes the join count below
  // conclusive.
  EXPECT_TRUE(fx.engine.wait_for("tempo:dev-a:slow"));
  EXPECT_EQ(fx.engine.count("join:dev-a"), 1u);
}

TEST(WsJoin, EngineRefusalIsPassedOnAndLeavesNoDevice) {
  Fixture fx;
  Device d(fx.port());
  d.join("refused-1", "123456");
  expect_refusal(d, "closed", "Beitritt geschlossen");
  // The engine did not accept this device, so signing it off would report the end of something
  // that never began.
  EXPECT_EQ(fx.engine.count("leave:refused-1"), 0u);
}

TEST(WsJoin, ConnectionLimitTellsTheEngineOncePerDevice) {
  auto o = quick_options();
  o.max_connections = 1;
  Fixture fx(Fixture::default_args(), o);
  Device first(fx.port());
  first.join("in", "123456");
  ASSERT_TRUE(first.read_until("state"));
  // The same device is turned away twice but counts once with the engine, and "late-2" adds the
  // second entry. Three refusals thus make two "rejected" entries.
  for (int i = 0; i < 2; ++i) {
    Device late(fx.port());
    late.join("late", "123456");
    expect_refusal(late, "full", "Session ist voll");
  }
  Device other(fx.port());
  other.join("late-2", "123456");
  expect_refusal(other, "full", "Session ist voll");
  EXPECT_TRUE(fx.engine.wait_for_count("rejected", 2));
  std::this_thread::sleep_for(100ms);  // time for a third that must not come
  EXPECT_EQ(fx.engine.count("rejected"), 2u);
}

TEST(WsJoin, NewerConnectionReplacesTheOlderWithoutALeave) {
  Fixture fx;
  Device old_conn(fx.port());
  old_conn.join("phone", "123456");
  ASSERT_TRUE(old_conn.read_until("state"));
  Device new_conn(fx.port());
  new_conn.join("phone", "123456");
  // Once the newer connection has its state it has taken over the id, and the older one can be
  // expected to learn of it.
  ASSERT_TRUE(new_conn.read_until("state"));
  EXPECT_TRUE(old_conn.read_until("replaced"));
  EXPECT_FALSE(old_conn.read(1s));
  EXPECT_TRUE(old_conn.got_close_frame());
  // Leaves time for a late sign-off from the older connection. A leave here would sign off a phone
  // that is still connected through the newer one.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(fx.engine.count("leave:phone"), 0u);
  // The newer connection still gets its messages.
  fx.engine.to_client("phone", session::protocol::msg::AnswerAck{"z"});
  EXPECT_TRUE(new_conn.read_until("answer_ack"));
}

TEST(WsLoop, BroadcastsReachEveryoneAndToClientOnlyItsDevice) {
  Fixture fx;
  Device a(fx.port()), b(fx.port());
  a.join("a", "123456");
  b.join("b", "123456");
  ASSERT_TRUE(a.read_until("state"));
  ASSERT_TRUE(b.read_until("state"));
  // The message for b goes out before the broadcast. If it reached a as well, a would read
  // "answer_ack" first; b has to read both in the order they were sent.
  fx.engine.to_client("b", session::protocol::msg::AnswerAck{"only-b"});
  fx.engine.broadcast(session::protocol::msg::Dismiss{});
  EXPECT_EQ(parsed(a.read()).value("t", ""), "dismiss");
  EXPECT_EQ(parsed(b.read()).value("t", ""), "answer_ack");
  EXPECT_EQ(parsed(b.read()).value("t", ""), "dismiss");
}

TEST(WsLoop, RemovedIsDeliveredThenClosedAndSignedOff) {
  Fixture fx;
  Device d(fx.port());
  d.join("gone", "123456");
  ASSERT_TRUE(d.read_until("state"));
  fx.engine.to_client("gone", session::protocol::msg::Removed{});
  EXPECT_TRUE(d.read_until("removed"));
  EXPECT_FALSE(d.read(1s));
  EXPECT_TRUE(d.got_close_frame());
  // Removal does sign the device off, in contrast to a replaced connection, where the same id
  // lives on.
  EXPECT_TRUE(fx.engine.wait_for("leave:gone"));
}

TEST(WsLoop, OversizedTextIsDroppedButKeepsTheDeviceAlive) {
  Fixture fx;  // silence limit 500 ms, pings every 200 ms
  Device d(fx.port());
  d.join("big", "123456");
  ASSERT_TRUE(d.read_until("state"));
  // An answer padded to exactly 65,536 bytes is read; one byte more is dropped unparsed.
  auto answer_of = [](const std::string& id, std::size_t total) {
    // The filler takes up what head and tail leave of the total, so the text has exactly the
    // wanted length. The total must not be smaller than head and tail together, since the unsigned
    // subtraction would wrap round.
    std::string head = R"({"v":2,"t":"answer_submit","d":{"sq_id":1,"submit_id":")" + id + R"(","payload":")";
    const std::string tail = R"("}})";
    return head + std::string(total - head.size() - tail.size(), 'x') + tail;
  };
  d.send(answer_of("exact", 65'536));
  EXPECT_TRUE(fx.engine.wait_for("answer:big:exact"));
  // Six rounds of 150 ms last 900 ms, well over the silence limit of 500 ms, while each single
  // pause stays below it. If dropped texts did not count as a sign of life, the connection would
  // end within the loop.
  for (int i = 0; i < 6; ++i) {
    d.send(answer_of("over", 65'537));
    std::this_thread::sleep_for(150ms);
    while (d.stream().next_layer().socket().available() > 0) d.read(100ms);
  }
  EXPECT_EQ(fx.engine.count("answer:big:over"), 0u);
  d.send(R"({"v":2,"t":"pong"})");
  EXPECT_TRUE(d.read_until("ping", 1s)) << "still connected after 900 ms of oversized texts only";
}

TEST(WsLoop, SilentDeviceIsDroppedAndSignedOff) {
  Fixture fx;
  Device d(fx.port());
  d.join("quiet", "123456");
  ASSERT_TRUE(d.read_until("state"));
  // Pings arrive, but without any text back the device is dropped after the silence limit.
  EXPECT_TRUE(d.read_until("ping", 1s));
  // The device has read pings but sent nothing since its join. Reading does not count as a sign of
  // life.
  EXPECT_TRUE(fx.engine.wait_for("leave:quiet", 3s));
}

TEST(WsLoop, StuckPhoneDoesNotHoldUpTheOthers) {
  auto o = quick_options();
  // Neither device answers pings here. The long limit keeps silence from ending a connection, so
  // the leave at the end has to come from the failed send.
  o.silence_limit = 60s;
  // Long enough for the reader on a loaded machine (it parses 10 MB meanwhile), short for the stuck one.
  o.send_timeout = 2s;
  Fixture fx(Fixture::default_args(), o);
  Device stuck(fx.port()), reader(fx.port());
  stuck.join("stuck", "123456");
  reader.join("reader", "123456");
  ASSERT_TRUE(stuck.read_until("state"));
  ASSERT_TRUE(reader.read_until("state"));
  // Large broadcasts fill the stuck phone's socket buffers; the reader gets every one.
  session::protocol::msg::Error big{"pad", std::string(256 * 1024, 'x'), std::nullopt, std::nullopt};
  // 40 messages of 256 KiB make 10 MiB.
  constexpr int kCount = 40;
  for (int i = 0; i < kCount; ++i) {
    // The number in the code lets the reader check that no broadcast is missing and that they
    // arrive in order.
    big.code = "pad-" + std::to_string(i);
    fx.engine.broadcast(big);
  }
  for (int i = 0; i < kCount; ++i) {
    auto msg = parsed(reader.read(5s));
    while (msg.is_object() && msg.value("t", "") == "ping") msg = parsed(reader.read(5s));
    ASSERT_TRUE(msg.is_object()) << i;
    ASSERT_EQ(msg.value("d", nlohmann::json::object()).value("code", ""), "pad-" + std::to_string(i));
  }
  EXPECT_TRUE(fx.engine.wait_for("leave:stuck", 10s)) << "the stuck phone's send failed after its time limit";
}

// Events lost on their way to a device (the router fell behind the engine's ring): its connection
// asks the engine for the wall's whole view, since the changes it missed are not sent again.
TEST(WsLoop, ADeviceThatLostEventsHasTheWallSentWholeAgain) {
  auto o = quick_options();
  o.silence_limit = 60s;
  Fixture fx(Fixture::default_args(), o, 2);  // a ring of two events
  Device d(fx.port());
  d.join("behind", "123456");
  ASSERT_TRUE(d.read_until("state"));
  fx.engine.to_client("behind", session::protocol::msg::AnswerAck{"first"});
  ASSERT_TRUE(d.read_until("answer_ack"));
  // The first message was sent alone and read before anything else was sent, so it could not be
  // overwritten in the ring.
  EXPECT_EQ(fx.engine.count("qa_whole:behind"), 0u) << "nothing lost, nothing asked";
  // Bursts far larger than the ring: the router cannot read each event before later ones overwrite it.
  for (int burst = 0; burst < 20 && !fx.engine.wait_for("qa_whole:behind", 200ms); ++burst)
    for (int i = 0; i < 2000; ++i) fx.engine.to_client("behind", session::protocol::msg::AnswerAck{"x"});
  // At least one, not exactly one: a device may fall behind several times before the loop sees the
  // first request.
  EXPECT_GE(fx.engine.count("qa_whole:behind"), 1u);
}

TEST(WsLoop, SessionEndDeliversWhatIsQueuedAndCloses) {
  Fixture fx;
  Device d(fx.port());
  d.join("last", "123456");
  ASSERT_TRUE(d.read_until("state"));
  fx.engine.broadcast(session::protocol::msg::SessionEnd{});
  // The server is stopped right after the broadcast, possibly before the message has been written.
  // Stopping must still send what is queued before it closes the connection.
  fx.server.stop();
  EXPECT_TRUE(d.read_until("session_end"));
  EXPECT_FALSE(d.read(2s));
}

TEST(WsUpgrade, ForeignOriginIsRefused) {
  Fixture fx;
  Device foreign(fx.port(), {{"Origin", "http://evil.example"}});
  EXPECT_FALSE(foreign.open());
  // The port is part of an origin, so the server's own origin has to be put together with the port
  // the fixture got.
  Device same(fx.port(), {{"Origin", "http://127.0.0.1:" + std::to_string(fx.port())}});
  EXPECT_TRUE(same.open());
}

}  // namespace
}  // namespace zv::server::testing
