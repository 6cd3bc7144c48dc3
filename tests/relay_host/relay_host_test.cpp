/*
 * Drives the host's side of a relay connection against a fake relay that runs inside the test
 * process. Each test gives the fake a handler that plays the relay for one accepted connection.
 * Single attempts go through connect_once. The supervisor tests make the first connection the same
 * way and hand it to the supervise coroutine on the shared runtime, so the handler sees that
 * connection as number one and reconnections as later numbers. What supervise does is read from a
 * scripted engine's entries, a locked status log and captured stderr, with polling up to a
 * deadline because everything runs on other threads.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "common/i18n.hpp"
#include "relay_host/fakes.hpp"
#include "server/relay_host.hpp"
#include "session/relay_state.hpp"
#include "server/server_harness.hpp"

namespace zv::server::relay_host {
namespace {

using namespace std::chrono_literals;
using relay_testing::FakeRelay;
using relay_testing::run_on_runtime;
namespace proto = session::protocol;

// Gives an equal key on every call, so joins sealed by a test open with the key that context()
// puts into the Ctx.
crypto::SessionKey test_key() {
  crypto::SessionKey::Bytes b{};
  b.fill(8);
  return crypto::SessionKey(b);
}

// Short times whose relations matter to the tests: the reconnection delay doubles from 20 ms and
// is held at 160 ms, and the tick is shorter than the silence limit so that silence is noticed
// soon after it is reached.
Options quick() {
  Options o;
  o.connect_timeout = 500ms;
  o.hello_timeout = 300ms;
  o.first_delay = 20ms;
  o.max_delay = 160ms;
  o.tick = 100ms;
  o.silence_limit = 300ms;
  o.writer_wait = 500ms;
  return o;
}

// Blocks the calling thread until the coroutine has finished on the runtime. Room, token and the 3
// reappear in the greeting, the 3 as reserve_days.
std::expected<Connection, RelayError> attempt(const std::string& address, Options o = quick()) {
  return run_on_runtime(connect_once(address, "ROOM", std::string("tok"), 3u, o));
}

// A participant's message in the relay's own form is read without a JSON tree; it must give what
// the frame reader gives, and every other form must be left to that reader.
TEST(RelayHost, RelayedMessageFormReadsLikeTheFrame) {
  // The JSON library keeps object keys sorted and dump() writes no white space, so this gives
  // {"d":{"from":...,"payload":...},"t":"msg","v":1}, the one layout the fast reader takes.
  const auto relays = [](const std::string& from, const std::string& payload) {
    return nlohmann::json({{"v", 1}, {"t", "msg"}, {"d", {{"from", from}, {"payload", payload}}}}).dump();
  };
  struct Case {
    std::string name;
    std::string text;
    // True if relayed_message must read the text itself, false if it must return nothing and leave
    // it to parse_frame.
    bool plain;
  };
  const Case cases[] = {
      {"relay's form", relays("17", "AbC-_09xyz"), true},
      {"empty payload", relays("3", ""), true},
      {"payload with other characters", relays("3", "a/b+c="), false},
      {"payload with escapes", relays("3", "q\"\\"), false},
      {"another kind of frame", nlohmann::json({{"v", 1}, {"t", "peer_leave"}, {"d", {{"cid", "3"}}}}).dump(), false},
      {"a key more", R"({"d":{"from":"3","payload":"x","to":"4"},"t":"msg","v":1})", false},
      {"another version", R"({"d":{"from":"3","payload":"x"},"t":"msg","v":2})", false},
      {"white space", R"({"d":{"from":"3","payload":"x"},"t":"msg","v":1} )", false},
      {"cut short", R"({"d":{"from":"3","payload":"x"},"t":"msg")", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fast = relayed_message(c.text);
    ASSERT_EQ(fast.has_value(), c.plain);
    // For a declined text the refusal is the whole expectation, since some of these are valid
    // frames and others are not.
    if (!fast) continue;
    const auto frame = parse_frame(c.text);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->t, "msg");
    EXPECT_EQ((*frame->d)["from"], fast->from);
    EXPECT_EQ((*frame->d)["payload"], fast->payload);
  }
}

TEST(RelayHost, GreetingSentAsTheRelayExpectsIt) {
  // The handler writes hello on the relay's thread while the test thread reads it, hence the lock
  // on both sides.
  std::mutex m;
  std::string hello;
  FakeRelay relay([&](FakeRelay::Socket& ws) {
    auto text = FakeRelay::read_text(ws);
    {
      std::lock_guard lock(m);
      hello = text;
    }
    // The limit announced here ends up in the global RELAY_HOECHSTZAHL, which is checked below.
    ws.write(boost::asio::buffer(std::string(R"({"v":1,"t":"hello_ok","d":{"files":true,"max_participants":8192}})")));
    // A second read keeps the handler, and with it the connection, alive while the client handles
    // the answer.
    FakeRelay::read_text(ws);
  });
  auto c = attempt(relay.address());
  ASSERT_TRUE(c) << c.error().shown();
  EXPECT_TRUE(c->files);
  EXPECT_EQ(RELAY_HOECHSTZAHL.load(), 8192);
  std::lock_guard lock(m);
  // Compared as text, so key order counts too: the keys come out sorted, as the JSON writer leaves
  // them.
  EXPECT_EQ(
      hello,
      R"({"d":{"confirms":true,"host_token":"tok","max_participants":500,"reserve_days":3,"role":"host","room":"ROOM"},"t":"hello","v":1})");
  c->socket->abort();
}

TEST(RelayHost, AnswersToTheGreeting) {
  // One answer to the greeting and its result. Rows with ok set use files and limit; the others
  // use kind and text, and what they hold in the remaining fields is not checked.
  struct Case {
    const char* name;
    std::function<void(FakeRelay::Socket&)> answer;
    bool ok;
    bool files;
    // Expected RELAY_HOECHSTZAHL after a successful greeting. A missing, negative or fractional
    // number gives 300, while 0 is taken as it stands.
    std::int64_t limit;
    RelayError::Kind kind;
    std::string text;
  };
  // The text is captured by value because the handler runs after says() has returned.
  auto says = [](std::string text) { return [text](FakeRelay::Socket& ws) { ws.write(boost::asio::buffer(text)); }; };
  const std::string no_hello_ok(tr("kein hello_ok", "no hello_ok"));
  const std::string unexpected(tr("unerwartete Antwort", "unexpected answer"));
  // Only a JSON true switches files on; the text "true" and the number 1 do not. A frame may be an
  // object or an array of type and data. A key given twice makes the text no frame at all, so it
  // ends as an unexpected answer and not as hello_ok.
  const Case cases[] = {
      {"files text", says(R"({"t":"hello_ok","d":{"files":"true","max_participants":40}})"), true, false, 40, {}, ""},
      {"files one", says(R"({"t":"hello_ok","d":{"files":1}})"), true, false, 300, {}, ""},
      {"array frame", says(R"(["hello_ok",{"files":true,"max_participants":0}])"), true, true, 0, {}, ""},
      {"negative limit", says(R"({"t":"hello_ok","d":{"max_participants":-5}})"), true, false, 300, {}, ""},
      {"fractional limit", says(R"({"t":"hello_ok","d":{"max_participants":12.5}})"), true, false, 300, {}, ""},
      {"no d", says(R"({"t":"hello_ok"})"), true, false, 300, {}, ""},
      {"refusal", says(R"({"t":"error","d":{"code":"room_taken"}})"), false, false, 0, RelayError::Kind::Refused,
       "room_taken"},
      {"refusal without code", says(R"({"t":"error","d":{}})"), false, false, 0, RelayError::Kind::Refused, "?"},
      {"other frame", says(R"({"t":"msg","d":{}})"), false, false, 0, RelayError::Kind::Connection, unexpected},
      {"not a frame", says(R"({"d":{}})"), false, false, 0, RelayError::Kind::Connection, unexpected},
      {"repeated key", says(R"({"t":"hello_ok","t":"hello_ok"})"), false, false, 0, RelayError::Kind::Connection,
       unexpected},
      {"ping first",
       [](FakeRelay::Socket& ws) {
         // The first thing received decides: a control frame ahead of a valid hello_ok already
         // fails the greeting.
         ws.ping({});
         ws.write(boost::asio::buffer(std::string(R"({"t":"hello_ok","d":{}})")));
       },
       false, false, 0, RelayError::Kind::Connection, no_hello_ok},
      {"binary first",
       [](FakeRelay::Socket& ws) {
         // A binary message is not looked into; it counts as no hello_ok, unlike a text of the
         // wrong type, which is an unexpected answer.
         ws.binary(true);
         ws.write(boost::asio::buffer(std::string("x")));
       },
       false, false, 0, RelayError::Kind::Connection, no_hello_ok},
      {"closes", [](FakeRelay::Socket& ws) { ws.close(boost::beast::websocket::close_code::normal); }, false, false, 0,
       RelayError::Kind::Connection, no_hello_ok},
      {"silence", [](FakeRelay::Socket&) { std::this_thread::sleep_for(600ms); }, false, false, 0,
       RelayError::Kind::Connection, std::string(tr("keine Antwort auf hello", "no answer to hello"))},
  };
  for (const auto& c : cases) {
    FakeRelay relay([&](FakeRelay::Socket& ws) {
      FakeRelay::read_text(ws);
      c.answer(ws);
      // Holds the connection open until the client has judged the answer. The error code takes up
      // the client's abort, which would otherwise throw in the handler.
      boost::beast::flat_buffer b;
      boost::system::error_code ec;
      ws.read(b, ec);
    });
    // A value that no row expects, so a matching limit proves that this attempt stored it and not
    // an earlier row.
    RELAY_HOECHSTZAHL = 1;
    auto r = attempt(relay.address());
    ASSERT_EQ(r.has_value(), c.ok) << c.name;
    if (r) {
      EXPECT_EQ(r->files, c.files) << c.name;
      EXPECT_EQ(RELAY_HOECHSTZAHL.load(), c.limit) << c.name;
      r->socket->abort();
    } else {
      EXPECT_EQ(r.error().kind, c.kind) << c.name;
      EXPECT_EQ(r.error().text, c.text) << c.name;
    }
  }
}

TEST(RelayHost, UnreachableRelayFails) {
  {
    // Accepts TCP but never answers the WebSocket handshake.
    boost::asio::io_context io;
    // Nothing calls accept, but the system completes TCP connections for a listening socket by
    // itself. The connect therefore succeeds and the attempt runs into its 500 ms limit while
    // waiting for the handshake. Port 0 lets the system choose a free one.
    relay_testing::tcp::acceptor mute(io, {boost::asio::ip::address_v4::loopback(), 0});
    const auto address = "ws://127.0.0.1:" + std::to_string(mute.local_endpoint().port()) + "/relay?role=host";
    auto r = attempt(address);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, address + " " + std::string(tr("antwortet nicht", "does not respond")));
    EXPECT_EQ(r.error().shown(), "Relay-Verbindung fehlgeschlagen: " + r.error().text);
  }
  // A port where no listener is expected. The wording of this failure comes from elsewhere, so
  // only its presence is checked.
  auto closed = attempt("ws://127.0.0.1:1/relay?role=host");
  ASSERT_FALSE(closed);
  EXPECT_FALSE(closed.error().text.empty());
  // shown() chooses its German prefix by kind and appends the text: Refused with "room_taken"
  // gives the sentence below, Connection the one above.
  const RelayError refused{RelayError::Kind::Refused, "room_taken"};
  EXPECT_EQ(refused.shown(), "Relay hat den Beitritt abgelehnt: room_taken");
}

// A participant's join, sealed with the current time as its stamp. The id is pasted into the JSON
// unescaped, so it must not contain quotes or backslashes.
std::string sealed_join(const crypto::SessionKey& key, const std::string& client_id) {
  return key.seal_stamped(
      R"({"v":2,"t":"join","d":{"client_id":")" + client_id + R"(","session_code":"ROOM","caps":["app_1_17"]}})",
      session::now_ms());
}

// Wraps a sealed payload as the relay passes it on. It carries no "v", unlike the form in the
// first test.
std::string relay_msg(const std::string& from, const std::string& payload) {
  return nlohmann::json{{"t", "msg"}, {"d", {{"from", from}, {"payload", payload}}}}.dump();
}

// Records each status as its kind, followed by a colon and the code if there is one, for example
// "refused:room_taken". The supervisor adds from runtime threads while the test thread polls, so
// both go through the mutex.
struct StatusLog {
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(const Status& s) {
    // Indexed by the number of Status::kind, so the order must follow that enum.
    static const char* names[] = {"connected", "disconnected", "replaced", "refused"};
    std::lock_guard lock(mutex);
    entries.push_back(std::string(names[static_cast<int>(s.kind)]) + (s.code.empty() ? "" : ":" + s.code));
  }
  // Returns a copy, which the caller can inspect without holding the lock.
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return entries;
  }
};

// Builds what supervise needs, with the room and token that attempt() uses, so that the first
// connection and later ones belong together.
Ctx context(session::EngineHandle engine, const std::string& address, std::shared_ptr<StatusLog> log) {
  Ctx ctx{address,
          "ROOM",
          {},
          std::filesystem::temp_directory_path(),
          {},
          {},
          std::move(engine),
          test_key(),
          std::make_shared<CountedQuestions>(),
          quick(),
          std::make_shared<FetchGate>(4)};
  ctx.auth.host_token = "tok";
  // The callback owns a share of the log, which therefore lives as long as the supervisor can
  // still report to it.
  ctx.auth.status = [log](const Status& s) { log->add(s); };
  return ctx;
}

// Connection 1 takes three joins and is then cut; every later one is refused. The supervisor must
// report the three leaves to the engine and keep trying, since a refusal does not end the retries.
TEST(RelayHost, LossSendsLeavesThenReconnectsWithGrowingDelays) {
  server::testing::ScriptedEngine engine;
  const auto key = test_key();
  std::atomic<int> connection{0};
  FakeRelay relay([&](FakeRelay::Socket& ws) {
    const int n = ++connection;
    FakeRelay::read_text(ws);
    if (n == 1) {
      ws.write(boost::asio::buffer(std::string(R"({"t":"hello_ok","d":{"max_participants":7}})")));
      for (const auto* id : {"a", "b", "c"})
        ws.write(boost::asio::buffer(relay_msg(std::string("cid-") + id, sealed_join(key, id))));
      for (int i = 0; i < 3; ++i) FakeRelay::read_text(ws);  // the three states
      // Closes the TCP layer without a WebSocket close, so the client sees a lost connection and
      // not an orderly end.
      ws.next_layer().close();
      return;
    }
    ws.write(boost::asio::buffer(std::string(R"({"t":"error","d":{"code":"room_taken"}})")));
  });
  auto log = std::make_shared<StatusLog>();
  auto ctx = context(engine.handle, relay.address(), log);
  SAAL_ZUSATZ = 500;
  auto first = attempt(relay.address());
  ASSERT_TRUE(first);
  ::testing::internal::CaptureStderr();
  // Set by the completion handler on a runtime thread, so the test can poll for the end without
  // blocking on it.
  std::atomic<bool> ended{false};
  boost::asio::co_spawn(rt::io(), supervise(std::move(ctx), std::move(*first), relay_writer::Medien{}),
                        [&](std::exception_ptr) { ended = true; });
  ASSERT_TRUE(engine.wait_for("leave:c", 5s));
  // Connection 1 is the original, and 2 to 5 each print a failure line. Waiting for the sixth
  // makes sure that the four lines checked below are complete.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (connection.load() < 6 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  // Without the end of the session the supervisor would go on retrying.
  engine.handle.cmd.try_send(session::EngineCmd(session::cmd::End{}));
  while (!ended && std::chrono::steady_clock::now() < until + 2s) std::this_thread::sleep_for(5ms);
  const auto err = ::testing::internal::GetCapturedStderr();
  // Reset before the assertion that may leave the test, so later tests find zero again.
  SAAL_ZUSATZ = 0;
  ASSERT_TRUE(ended);

  const auto entries = engine.entries();
  std::vector<std::string> leaves;
  // The engine's entries also hold the joins and other commands; only the leaves and their order
  // matter here.
  for (const auto& e : entries)
    if (e.starts_with("leave:")) leaves.push_back(e);
  EXPECT_EQ(leaves, (std::vector<std::string>{"leave:a", "leave:b", "leave:c"}));
  EXPECT_EQ(log->get().at(0), "connected");
  EXPECT_EQ(log->get().at(1), "disconnected");
  // Further refusals may follow, so only the first three entries are fixed.
  EXPECT_EQ(log->get().at(2), "refused:room_taken");
  // Each failure line names the wait before the next attempt: 40, 80, 160, 160 ms after 20.
  const std::string line =
      "Relay: Wiederverbindung gescheitert (Relay hat den Beitritt abgelehnt: room_taken), neuer Versuch in ";
  std::vector<std::string> waits;
  // Cuts out what stands between the fixed text and the end of the line, so "neuer Versuch in
  // 40ms" yields "40ms".
  for (std::size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1))
    waits.push_back(err.substr(at + line.size(), err.find('\n', at) - at - line.size()));
  ASSERT_GE(waits.size(), 4u) << err;
  // More attempts may have run before the end took effect, hence only the first four are compared.
  EXPECT_EQ(std::vector<std::string>(waits.begin(), waits.begin() + 4),
            (std::vector<std::string>{"40ms", "80ms", "160ms", "160ms"}));
}

// When the engine announces the session's end, the supervisor passes that message on, releases the
// room and finishes. There is no "disconnected" status and no second connection.
TEST(RelayHost, SessionEndReleasesAndEndsWithoutStatus) {
  server::testing::ScriptedEngine engine;
  std::mutex m;
  std::vector<std::string> frames;
  FakeRelay relay([&](FakeRelay::Socket& ws) {
    FakeRelay::read_text(ws);
    ws.write(boost::asio::buffer(std::string(R"({"t":"hello_ok","d":{}})")));
    // The loop has no exit of its own; it relies on read_text throwing once the client has closed.
    for (;;) {
      auto t = FakeRelay::read_text(ws);
      std::lock_guard lock(m);
      frames.push_back(t);
    }
  });
  auto log = std::make_shared<StatusLog>();
  auto first = attempt(relay.address());
  ASSERT_TRUE(first);
  std::atomic<bool> ended{false};
  boost::asio::co_spawn(rt::io(), supervise(context(engine.handle, relay.address(), log), std::move(*first), {}),
                        [&](std::exception_ptr) { ended = true; });
  // Lets the started coroutine begin listening before the single broadcast is made.
  std::this_thread::sleep_for(50ms);
  engine.broadcast(proto::msg::SessionEnd{});
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (!ended && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(ended);
  EXPECT_EQ(log->get(), std::vector<std::string>{"connected"});
  EXPECT_EQ(relay.accepted(), 1);
  std::lock_guard lock(m);
  // Counted from the end, as other frames may come first: release is last, and just before it
  // stands the sealed message, of which only the type can be read here.
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames.back(), R"({"d":{},"t":"release","v":1})");
  EXPECT_EQ(nlohmann::json::parse(frames[frames.size() - 2])["t"], "msg");
}

// The TCP connection stays up but nothing arrives, so only the silence limit can end the run. It
// is 300 ms, well within the 2 s that the handler sleeps.
TEST(RelayHost, SilenceEndsTheRun) {
  server::testing::ScriptedEngine engine;
  std::atomic<int> connection{0};
  FakeRelay relay([&](FakeRelay::Socket& ws) {
    ++connection;
    FakeRelay::read_text(ws);
    ws.write(boost::asio::buffer(std::string(R"({"t":"hello_ok","d":{}})")));
    std::this_thread::sleep_for(2s);  // not reading: no pong, no frame
  });
  auto log = std::make_shared<StatusLog>();
  auto first = attempt(relay.address());
  ASSERT_TRUE(first);
  std::atomic<bool> ended{false};
  boost::asio::co_spawn(rt::io(), supervise(context(engine.handle, relay.address(), log), std::move(*first), {}),
                        [&](std::exception_ptr) { ended = true; });
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (log->get().size() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(log->get().at(1), "disconnected");
  // The supervisor is by now trying to reconnect to a relay that still accepts, so it has to be
  // ended explicitly.
  engine.handle.cmd.try_send(session::EngineCmd(session::cmd::End{}));
  while (!ended && std::chrono::steady_clock::now() < until + 3s) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(ended);
}

// Ending the session from outside: the connection closes, no participant leaves, no reconnection.
TEST(RelayHost, StopEndsTheSupervisor) {
  for (const bool connected : {true, false}) {
    SCOPED_TRACE(connected ? "while connected" : "while waiting to reconnect");
    server::testing::ScriptedEngine engine;
    const auto key = test_key();
    std::atomic<int> connection{0};
    FakeRelay relay([&](FakeRelay::Socket& ws) {
      const int n = ++connection;
      FakeRelay::read_text(ws);
      // Returning drops the connection before any hello_ok, so a reconnection could not succeed.
      if (n > 1) return;  // later attempts fail
      ws.write(boost::asio::buffer(std::string(R"({"t":"hello_ok","d":{}})")));
      ws.write(boost::asio::buffer(relay_msg("cid-a", sealed_join(key, "a"))));
      FakeRelay::read_text(ws);  // the state
      if (!connected) return;    // the connection is lost
      // Reads until an error, so the connection stays up until the client itself closes it.
      boost::beast::flat_buffer b;
      boost::system::error_code ec;
      while (!ec) ws.read(b, ec);
    });
    auto log = std::make_shared<StatusLog>();
    auto ctx = context(engine.handle, relay.address(), log);
    // Longer than the 1500 ms allowed for ending below: the waiting case passes only if the stop
    // request interrupts the delay.
    ctx.options.first_delay = 2s;
    // Taken before ctx is moved into the supervisor; both then share the same stop object.
    auto stop = ctx.stop;
    auto first = attempt(relay.address());
    ASSERT_TRUE(first);
    std::atomic<bool> ended{false};
    ::testing::internal::CaptureStderr();
    boost::asio::co_spawn(rt::io(), supervise(std::move(ctx), std::move(*first), relay_writer::Medien{}),
                          [&](std::exception_ptr) { ended = true; });
    ASSERT_TRUE(engine.wait_for("join:a", 5s));
    if (!connected) {
      // The leave shows that the loss has been handled, so the request meets the supervisor on its
      // way to reconnecting and not in a live run.
      ASSERT_TRUE(engine.wait_for("leave:a", 5s));
    }
    stop->request();
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    while (!ended && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_EQ(connection.load(), 1);
    const auto entries = engine.entries();
    // Stopping adds no leave itself. The single one in the second case comes from the lost
    // connection before the stop.
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "leave:a"), connected ? 0 : 1);
  }
}

}  // namespace
}  // namespace zv::server::relay_host
