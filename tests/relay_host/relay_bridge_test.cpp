/*
 * Tests how session events become relay output, first against in-memory queues and then with
 * browsers talking through a locally started relay. The queue tests feed single events into
 * weiterreichen, check the returned exit (empty means the run goes on) and drain the queue into
 * readable strings. The fixture tests connect as host, start supervise on the shared runtime and
 * let it carry messages between Browser objects and a scripted engine, so results are awaited
 * before an absence is checked. SPUR_STAND outlives a fixture and is put back at teardown, which
 * also waits for the supervised run before it takes the relay away.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "media/media.hpp"
#include "relay/relay_harness.hpp"
#include "relay_host/browser.hpp"
#include "relay_host/fakes.hpp"
#include "server/relay_messages.hpp"
#include "server/relay_routing.hpp"
#include "session/relay_state.hpp"
#include "server/server_harness.hpp"

namespace zv::server::relay_bridge {
namespace {

using namespace std::chrono_literals;
namespace proto = session::protocol;
namespace rtest = zv::testing::relay;
using relay_messages::fern_abweisen;
using relay_messages::RefusalTimes;
using relay_routing::bilder_fuer;
using relay_routing::Clients;
using relay_routing::ConnSet;
using relay_routing::weiterreichen;
using relay_writer::Nachricht;
using relay_writer::Out;
using relay_writer::Queues;
using relay_writer::Roh;

using relay_testing::Browser;
using relay_testing::test_key;

using EventReceived = rt::broadcast::Received<session::Event>;
// Wraps an event in the shared, immutable form that a broadcast receiver yields, so tests can pass
// it where they otherwise pass Closed or Lagged.
EventReceived event_of(session::Event e) { return std::make_shared<const session::Event>(std::move(e)); }

// Empties the queue into one string per item, in the order the queue hands them out. The senders
// are closed first: next() then gives an empty item once the queued ones are used up, which ends
// the loop instead of leaving it waiting. The queue cannot take further events afterwards, so each
// drained queue is followed by a new one.
std::vector<std::string> drain(Queues& q) {
  std::vector<std::string> out;
  q.close_senders();
  relay_testing::run_on_runtime([&]() -> boost::asio::awaitable<void> {
    for (;;) {
      auto item = co_await q.next();
      if (!item) break;
      if (auto* r = std::get_if<Roh>(&*item)) out.push_back("roh " + r->text);
      if (auto* n = std::get_if<Nachricht>(&*item))
        out.push_back("msg " + std::string(nlohmann::json::parse(n->envelope)["t"]) + " to " + n->to.value_or("all") +
                      " mode " + std::to_string(n->modus));
    }
  }());
  return out;
}

proto::QuestionOpen question(std::int64_t id, bool closed = false) {
  proto::QuestionOpen q;
  q.sq_id = id;
  q.qtype = "single";
  q.options = nlohmann::json::object();
  q.closed = closed;
  return q;
}

// The picture mode depends on membership in both sets: 0 outside the table, 1 in the table only, 2
// in both. Being in files alone counts for nothing, which is why "f" gives 0 just like the unknown
// "none".
TEST(RelayBridge, BilderFuer) {
  const ConnSet table = {"t", "tf"};
  const ConnSet files = {"tf", "f"};
  EXPECT_EQ(bilder_fuer(table, files, "none"), 0);
  EXPECT_EQ(bilder_fuer(table, files, "f"), 0);
  EXPECT_EQ(bilder_fuer(table, files, "t"), 1);
  EXPECT_EQ(bilder_fuer(table, files, "tf"), 2);
}

TEST(RelayBridge, OneRemoteRefusalPerGap) {
  RefusalTimes times;
  int given = 0;
  // Three attempts follow each other well inside the one second gap, so the first yields a message
  // and the next two yield nothing: 1 + 0 + 0 = 1.
  for (int i = 0; i < 3; ++i) given += fern_abweisen(times, "c1", 1s).has_value();
  EXPECT_EQ(given, 1);
  // The gap is kept per connection, so c2 gets its refusal although c1 has just had one. The later
  // call with a 0ms gap shows that c1 is merely held back, not silenced for good.
  const auto other = fern_abweisen(times, "c2", 1s);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->to_envelope_json(), R"({"v":2,"t":"fern_zugang","d":{"ok":false,"fehler":"beendet"}})");
  EXPECT_TRUE(fern_abweisen(times, "c1", 0ms));
}

// A session resumes with its key: its next run in this process finds the payloads of the run
// before; another session's memory is its own.
TEST(RelayBridge, ASessionsMemoryOfPayloadsOutlivesItsRun) {
  namespace rw = replay_window;
  crypto::SessionKey::Bytes a{}, b{};
  a.fill(0xA1);
  b.fill(0xB2);
  const crypto::SessionKey first(a), other(b);
  const auto now = session::now_ms();
  const crypto::NonceStamp stamp{now, 0x1234};
  // The same stamp is presented again below, so this first admission has to succeed for the later
  // verdicts to mean anything. Both lookups use the same key, which is all that links the two
  // runs.
  ASSERT_EQ(rw::for_session(first, now).window->admit(stamp, now), rw::Verdict::Fresh);
  EXPECT_EQ(rw::for_session(first, now + 1000).window->admit(stamp, now + 1000), rw::Verdict::Copy)
      << "the resumed run forgot the payload";
  EXPECT_EQ(rw::for_session(other, now).window->admit(stamp, now), rw::Verdict::Fresh);
  // The older pages' memory of the session is kept beside it.
  ASSERT_TRUE(rw::for_session(first, now).older_pages->first_time(0x1234));
  EXPECT_FALSE(rw::for_session(first, now + 1000).older_pages->first_time(0x1234));
  EXPECT_TRUE(rw::for_session(other, now).older_pages->first_time(0x1234));
  // Past the sessions kept, the oldest memory goes first; a new one begins later and refuses
  // what was sealed before it.
  for (unsigned char k = 1; k <= rw::kSessionMemoriesKept; ++k) {
    // Each k fills a different key, so the loop creates as many new memories as are kept and
    // pushes out those of both earlier sessions.
    crypto::SessionKey::Bytes n{};
    n.fill(k);
    rw::for_session(crypto::SessionKey(n), now);
  }
  // The first session gets a new memory that starts at now + 60'000. The stamp was made at now,
  // before that start, so it is refused as Untimely rather than admitted as Fresh: losing a memory
  // must not reopen the door to old payloads.
  EXPECT_EQ(rw::for_session(first, now + 60'000).window->admit(stamp, now + 60'000), rw::Verdict::Untimely);
}

TEST(RelayBridge, WeiterreichenRoutesCountsAndEnds) {
  // dev-a sits on c1 with mode 1 and dev-b on c2 with mode 2. A message to all has to suit the
  // weakest connection, so it goes out with mode 1, while one addressed to dev-b alone may use
  // mode 2.
  const Clients clients = {{"dev-a", "c1"}, {"dev-b", "c2"}};
  const ConnSet table = {"c1", "c2"};
  const ConnSet files = {"c2"};
  relay_host::CountedQuestions counted;
  Queues q;
  // Question 5 is new and open, so a count of 1 is queued ahead of it. Sending it again to dev-b
  // adds no count, and question 6 adds none because it is closed.
  EXPECT_FALSE(weiterreichen(event_of(session::to_all(question(5))), q, clients, table, files, counted));
  EXPECT_FALSE(weiterreichen(event_of(session::to_client("dev-b", question(5))), q, clients, table, files, counted));
  EXPECT_FALSE(weiterreichen(event_of(session::to_all(question(6, true))), q, clients, table, files, counted));
  // A client without a connection has nowhere to go, so its message is dropped without ending the
  // run. The presence event likewise leaves no trace in the queue.
  EXPECT_FALSE(
      weiterreichen(event_of(session::to_client("nobody", proto::msg::Ping{})), q, clients, table, files, counted));
  EXPECT_FALSE(
      weiterreichen(event_of(session::event::Presence{"dev-a", "A", true}), q, clients, table, files, counted));
  // The end of a session queues its message first and the release after it, and only then reports
  // Done, so devices can still be told before the room is given up.
  const auto end =
      weiterreichen(event_of(session::to_all(proto::msg::SessionEnd{})), q, clients, table, files, counted);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, Exit::Kind::Done);
  EXPECT_EQ(drain(q), (std::vector<std::string>{
                          R"(roh {"d":{"fragen":1},"t":"stat","v":1})",
                          "msg question_open to all mode 1",
                          "msg question_open to c2 mode 2",
                          "msg question_open to all mode 1",
                          "msg session_end to all mode 1",
                          R"(roh {"d":{},"t":"release","v":1})",
                      }));
  // A question counted once stays counted across runs.
  Queues again;
  // The counter is shared with the first queue, so question 5 produces no new count line. With no
  // connections at all, nothing lowers the mode and a message to all gets 2.
  weiterreichen(event_of(session::to_all(question(5))), again, {}, {}, {}, counted);
  EXPECT_EQ(drain(again), std::vector<std::string>{"msg question_open to all mode 2"});
}

TEST(RelayBridge, WeiterreichenEndsOnSuspendClosedAndFullQueueNotOnLag) {
  relay_host::CountedQuestions counted;
  Queues q;
  // Suspending also ends the run as Done, but unlike the session end it queues no release.
  auto suspended = weiterreichen(event_of(session::to_all(proto::msg::SessionSuspended{})), q, {}, {}, {}, counted);
  ASSERT_TRUE(suspended);
  EXPECT_EQ(suspended->kind, Exit::Kind::Done);
  EXPECT_EQ(drain(q), std::vector<std::string>{"msg session_suspended to all mode 2"});

  Queues q2;
  auto closed = weiterreichen(rt::broadcast::Closed{}, q2, {}, {}, {}, counted);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->kind, Exit::Kind::Done);
  ::testing::internal::CaptureStderr();
  auto lagged = weiterreichen(rt::broadcast::Lagged{12}, q2, {}, {}, {}, counted);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Relay: 12 Ereignisse verpasst — Geräte werden neu synchronisiert\n");
  EXPECT_FALSE(lagged) << "missed events end no run: its devices are resynchronised";

  // The queue has room for one message and nothing drains it between the two calls, so the first
  // Ping fits and the second finds it full. That ends the run as Lost instead of Done, in contrast
  // to a lag, which is only reported.
  Queues tiny(1, 1);
  EXPECT_FALSE(weiterreichen(event_of(session::to_all(proto::msg::Ping{})), tiny, {}, {}, {}, counted));
  ::testing::internal::CaptureStderr();
  auto full = weiterreichen(event_of(session::to_all(proto::msg::Ping{})), tiny, {}, {}, {}, counted);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Relay: Schreibkanal voll — Geräte werden neu synchronisiert\n");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->kind, Exit::Kind::Lost);
}

// Runs the host side against a local relay, with a scripted engine behind it. SetUp returns once
// the first connection stands and supervise has been started; from then on the run works in the
// background until TearDown ends it.
class ThroughRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs and neighbouring tests out of each other's
    // directories. Leftovers are removed first, so a crashed earlier run cannot lend its files to
    // this one.
    base_ = std::filesystem::temp_directory_path() / ("zv-relay-bridge-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(base_);
    std::filesystem::create_directories(base_ / "media");
    picture_ = media::content_name("tiny picture", "png");
    std::ofstream(base_ / "media" / picture_, std::ios::binary) << "tiny picture";
    relay_ = std::make_unique<rtest::RelayProcess>(base_ / "relay");
    const auto address = "ws://127.0.0.1:" + std::to_string(relay_->port) + "/relay?role=host";
    relay_host::Options o;
    o.tick = 200ms;
    // Kept small on purpose: the 1000 byte upload further down exceeds 200 and so takes the "big"
    // path without a large body.
    o.files.fetch_body_max = 200;
    relay_host::Ctx ctx{address,
                        "K7Q2",
                        {},
                        base_ / "media",
                        {},
                        {},
                        engine_.handle,
                        test_key(),
                        std::make_shared<relay_host::CountedQuestions>(),
                        o,
                        std::make_shared<relay_host::FetchGate>(4)};
    ctx.auth.host_token = "host-token-1";
    ctx.meta.mode = "anonymous";
    // The first connection is made here, not inside supervise, so that a failure shows up as a
    // failed SetUp with its reason. It must also offer the file store, without which mode 2 and
    // uploads could not be tested.
    auto first = relay_testing::run_on_runtime(
        relay_host::connect_once(address, "K7Q2", std::string("host-token-1"), std::nullopt, o));
    ASSERT_TRUE(first) << first.error().shown();
    ASSERT_TRUE(first->files);
    boost::asio::co_spawn(rt::io(),
                          relay_host::supervise(std::move(ctx), std::move(*first), {base_ / "media", {}, {}, 0}),
                          [this](std::exception_ptr) { ended_ = true; });
  }
  void TearDown() override {
    // The suspend event makes the supervised run finish, and the completion handler then sets
    // ended_. The relay stays up during the wait of at most five seconds, so that the run can end
    // by itself and not through a lost connection.
    engine_.handle.cmd.try_send(session::EngineCmd(session::cmd::End{}));
    engine_.broadcast(proto::msg::SessionSuspended{});
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!ended_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    relay_.reset();
    std::filesystem::remove_all(base_);
    session::relay_state::SPUR_STAND = 0;
  }

  server::testing::ScriptedEngine engine_;
  std::filesystem::path base_;
  std::string picture_;
  std::unique_ptr<rtest::RelayProcess> relay_;
  // Written by the completion handler on the runtime and polled by the test's thread, hence
  // atomic.
  std::atomic<bool> ended_{false};
};

TEST_F(ThroughRelay, JoinsRoutingAndRefusals) {
  Browser a(relay_->port, "K7Q2", "page-a");
  // Unreadable and unjoined input is dropped; metadata is answered before a join.
  a.send({{"v", 2}, {"t", "tempo"}, {"d", {{"value", "fast"}}}});
  // A join sealed with a different key cannot be opened by the host and must leave no trace. The
  // metadata request is sent last on the same connection, so its answer marks the point at which
  // the engine's entries can be checked.
  crypto::SessionKey::Bytes other{};
  other.fill(12);
  a.send({{"v", 2}, {"t", "join"}, {"d", {{"client_id", "x"}, {"session_code", "K7Q2"}}}}, crypto::SessionKey(other));
  a.send({{"v", 2}, {"t", "meta_request"}});
  const auto meta = a.next("meta");
  ASSERT_TRUE(meta);
  EXPECT_EQ((*meta)["d"]["mode"], "anonymous");
  for (const auto& e : engine_.entries()) EXPECT_EQ(e, "other") << "only the device limit reached the engine";

  // Joining without capabilities marks dev1 as an old app without file support, which puts its
  // connection at mode 0. dev2 names all three capabilities and avoids both marks.
  a.join("dev1");
  ASSERT_TRUE(a.next("state"));
  Browser b(relay_->port, "K7Q2", "page-b");
  b.join("dev2", {"media_table", "media_files", "app_1_17"});
  ASSERT_TRUE(b.next("state"));
  EXPECT_TRUE(session::relay_state::ALTE_APP.contains("dev1"));
  EXPECT_FALSE(session::relay_state::ALTE_APP.contains("dev2"));
  EXPECT_TRUE(session::relay_state::ohne_dateien("dev1"));

  // With one mode-0 connection broadcasts go out with the picture inside the text.
  auto q = question(1);
  q.body_md = "![](media/" + picture_ + ")";
  engine_.broadcast(q);
  for (auto* browser : {&a, &b}) {
    const auto open = browser->next("question_open");
    ASSERT_TRUE(open);
    EXPECT_NE((*open)["d"]["body_md"].get<std::string>().find("data:image/png;base64,"), std::string::npos);
  }

  // The same device over a new connection: the old one is replaced, nobody leaves.
  Browser c(relay_->port, "K7Q2", "page-c");
  c.join("dev1");
  ASSERT_TRUE(c.next("state"));
  ASSERT_TRUE(a.next("replaced"));
  // Another client id on a joined connection: the first id leaves.
  b.join("dev3", {"media_table", "media_files"});
  ASSERT_TRUE(b.next("state"));
  ASSERT_TRUE(engine_.wait_for("leave:dev2"));
  // Checked only after dev2's leave has arrived, so a wrong leave for dev1, caused by the earlier
  // replacement, would have had time to show.
  EXPECT_EQ(engine_.count("leave:dev1"), 0u);

  // A refused join stays unjoined: its later messages reach nobody.
  Browser d(relay_->port, "K7Q2", "page-d");
  d.join("refused-1");
  const auto refusal = d.next("error");
  ASSERT_TRUE(refusal);
  EXPECT_EQ((*refusal)["d"]["code"], "closed");
  // The refused device speaks first and the joined one second. Waiting for the second message
  // gives a moment at which the missing first one can be counted.
  d.send({{"v", 2}, {"t", "tempo"}, {"d", {{"value", "slow"}}}});
  c.send({{"v", 2}, {"t", "tempo"}, {"d", {{"value", "ok"}}}});
  ASSERT_TRUE(engine_.wait_for("tempo:dev1:ok"));
  EXPECT_EQ(engine_.count("tempo:refused-1:slow"), 0u);

  // Answers reach the engine; its acknowledgement reaches only this device.
  c.send({{"v", 2}, {"t", "answer_submit"}, {"d", {{"sq_id", 1}, {"submit_id", "s1"}, {"payload", 1}}}});
  ASSERT_TRUE(engine_.wait_for("answer:dev1:s1"));
  EXPECT_TRUE(c.next("answer_ack"));
}

// The file is stored without trouble but is over the host's fetch limit. The device is told "big"
// for question 4, and the answer still goes on to the engine, so a lost attachment does not cost
// the whole submission.
TEST_F(ThroughRelay, FailedBigUploadStillForwardsTheAnswer) {
  Browser b(relay_->port, "K7Q2", "page-b");
  b.join("dev9", {"media_table", "media_files"});
  ASSERT_TRUE(b.next("state"));
  const std::string id(32, 'a');
  // The body is sealed with the session key and sent with the upload token the browser holds after
  // joining. The id in the path has to match "up" in the answer below, which is how the host finds
  // the file.
  const auto put = rtest::request(relay_->port, rtest::http::verb::put, "/d/K7Q2/" + id,
                                  test_key().seal_bytes(std::string(1000, 'p')), "Bearer " + b.up);
  ASSERT_TRUE(put.status == 200 || put.status == 201) << put.status << " " << put.body;
  nlohmann::json file = {{"up", id}, {"name", "a.pdf"}, {"mime", "application/pdf"}, {"size", 1000}};
  nlohmann::json d = {{"sq_id", 4}, {"submit_id", "s9"}, {"payload", {{"file", file}}}};
  b.send({{"v", 2}, {"t", "answer_submit"}, {"d", d}});
  const auto rejected = b.next("upload_rejected");
  ASSERT_TRUE(rejected);
  EXPECT_EQ((*rejected)["d"]["reason"], "big");
  EXPECT_EQ((*rejected)["d"]["sq_id"], 4);
  EXPECT_TRUE(engine_.wait_for("answer:dev9:s9"));
}

}  // namespace
}  // namespace zv::server::relay_bridge
