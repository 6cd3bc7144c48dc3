/*
 * Checks how a request travels from a coroutine through the session manager into the engine's
 * command queue, and how its answer, refusal or loss comes back as a plain return or an AppError.
 * start_on_io turns the coroutine into a future, so the test thread can play the engine in
 * between: it takes the command, then sends on its reply or destroys it. Tests about queue order
 * or overflow run a spawned engine and steer it through its observe hook.
 */
#include "live/request.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <thread>

#include "common/i18n.hpp"
#include "live_fixture.hpp"
#include "rt/runtime.hpp"
#include "session/engine.hpp"
#include "support/on_io.hpp"

namespace zv::live {
namespace {

namespace asio = boost::asio;
using session::EngineCmd;
using session::SessionError;

using zv::testing::start_on_io;

// The message of the AppError the future ends with.
std::string failure_of(std::future<void> f) {
  // get rethrows what the coroutine ended with. Only an AppError becomes text; another exception
  // type leaves the helper and fails the test, and a normal return yields a marker that matches no
  // expected message.
  try {
    f.get();
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "invalid");
    return e.message();
  }
  return "(no failure)";
}

asio::awaitable<void> open_question(SessionManager& mgr, std::int64_t sq, std::optional<std::uint64_t> timer_s) {
  // The builder refers to the coroutine's own parameters, which stay alive in its frame until the
  // await below is over.
  auto asking = ask_result(mgr, [&](session::ResultReply reply) {
    return EngineCmd(session::cmd::OpenQuestion{deadline_after(timer_s), sq, std::move(reply)});
  });
  co_await std::move(asking);
}

asio::awaitable<void> close_joining(SessionManager& mgr) {
  auto asking = ask_ack(mgr, [](session::AckReply reply) {
    return EngineCmd(session::cmd::SetJoinClosed{true, std::move(reply)});
  });
  co_await std::move(asking);
}

// A scripted engine: the test takes the commands from the receiver and answers them itself.
struct FakeEngine {
  FakeEngine() : channel(rt::mpsc::channel<EngineCmd>(session::command_capacity)) {
    ActiveSession s;
    s.cmd = channel.sender;
    s.session_id = 1;
    mgr.install(std::move(s));
  }
  EngineCmd next() {
    std::optional<EngineCmd> c;
    EXPECT_TRUE(testing::eventually([&] { return channel.receiver.try_recv(c) == rt::mpsc::TryRecv::Value; }));
    return std::move(*c);
  }
  SessionManager mgr;
  rt::mpsc::Channel<EngineCmd> channel;
};

class Locales : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { common::i18n::set_locale(GetParam()); }
  // The locale outlives a single test, and tests outside this suite compare German messages.
  void TearDown() override { common::i18n::set_locale("de"); }
  bool german() const { return std::string(GetParam()) == "de"; }
};

TEST_P(Locales, NoSession) {
  SessionManager mgr;
  EXPECT_EQ(failure_of(start_on_io(open_question(mgr, 1, std::nullopt))),
            german() ? "Keine laufende Session" : "No running session");
}

TEST_P(Locales, EngineGoneWhileRegistered) {
  // Moving the receiver into a block-local variable destroys it at the closing brace. The session
  // stays installed, which separates this case from NoSession.
  FakeEngine e;
  { auto gone = std::move(e.channel.receiver); }
  EXPECT_EQ(failure_of(start_on_io(open_question(e.mgr, 1, std::nullopt))),
            german() ? "Engine nicht erreichbar" : "Engine unreachable");
}

TEST_P(Locales, ReplyDroppedUnanswered) {
  FakeEngine e;
  // Destroying the taken command with its reply unsent must end the waiting coroutine rather than
  // leave it suspended.
  auto f = start_on_io(open_question(e.mgr, 1, std::nullopt));
  { auto dropped = e.next(); }
  EXPECT_EQ(failure_of(std::move(f)), german() ? "Keine Antwort der Engine" : "No response from engine");
}

TEST_P(Locales, RefusalKeepsItsGermanText) {
  FakeEngine e;
  auto f = start_on_io(open_question(e.mgr, 1, std::nullopt));
  auto c = e.next();
  std::get<session::cmd::OpenQuestion>(c).reply.send(
      std::unexpected(SessionError(SessionError::Code::TransitionNotAllowed)));
  EXPECT_EQ(failure_of(std::move(f)), "Übergang im aktuellen Status nicht erlaubt");
}

INSTANTIATE_TEST_SUITE_P(DeEn, Locales, ::testing::Values("de", "en"));

TEST(EngineRequest, DeadlineFromTimer) {
  const WallClock clock = [] { return std::uint64_t{1'700'000'000'123}; };
  struct Row {
    std::optional<std::uint64_t> timer_s;
    std::optional<std::uint64_t> deadline;
  };
  // With the clock fixed, 60 s adds 60,000 ms and gives 1,700,000,060,123. UINT64_MAX / 1000 still
  // fits after multiplying by 1000, but adding the clock overflows, so the deadline stays at
  // UINT64_MAX instead of wrapping into the past.
  for (const auto& row : {Row{std::nullopt, std::nullopt}, Row{0, 1'700'000'000'123}, Row{60, 1'700'000'060'123},
                          Row{UINT64_MAX, UINT64_MAX}, Row{UINT64_MAX / 1000, UINT64_MAX}})
    EXPECT_EQ(deadline_after(row.timer_s, clock), row.deadline) << row.timer_s.value_or(0);
}

TEST(EngineRequest, TheDeadlineIsTakenWhenTheCommandRuns) {
  FakeEngine e;
  const auto before = wall_now_ms();
  auto f = start_on_io(open_question(e.mgr, 4, 60));
  auto c = e.next();
  auto& open = std::get<session::cmd::OpenQuestion>(c);
  EXPECT_EQ(open.sq_id, 4);
  ASSERT_TRUE(open.deadline_ms);
  EXPECT_GE(*open.deadline_ms, before + 60'000);
  EXPECT_LE(*open.deadline_ms, wall_now_ms() + 60'000);
  open.reply.send(session::Result{});
  EXPECT_NO_THROW(f.get());
}

TEST(EngineRequest, NoReplyCommandsNeverFail) {
  SessionManager none;
  EXPECT_NO_THROW(start_on_io(tell(none, EngineCmd(session::cmd::RequestState{}))).get());
  FakeEngine gone;
  { auto dropped = std::move(gone.channel.receiver); }
  EXPECT_NO_THROW(start_on_io(tell(gone.mgr, EngineCmd(session::cmd::RequestState{}))).get());
}

// The real engine, slowed down so that its queue of 256 overflows.
struct SlowEngine {
  explicit SlowEngine(std::function<void(const EngineCmd&)> observe) {
    session::EngineOptions o;
    o.observe = std::move(observe);
    handle = session::spawn(session::state::SessionState("123456", {}), std::nullopt, o);
    ActiveSession s;
    s.cmd = handle.cmd;
    mgr.install(std::move(s));
  }
  SessionManager mgr;
  session::EngineHandle handle;
};

TEST(EngineRequest, ThreeHundredCommandsInFlightAllComplete) {
  SlowEngine e([](const EngineCmd&) { std::this_thread::sleep_for(std::chrono::microseconds(300)); });
  std::vector<std::future<void>> calls;
  // All calls are started before the first get, so senders that meet a full queue have to wait for
  // room rather than fail.
  for (int i = 0; i < 300; ++i) calls.push_back(start_on_io(close_joining(e.mgr)));
  for (auto& c : calls) EXPECT_NO_THROW(c.get());
}

TEST(EngineRequest, ACommandQueuedBehindTheEndChangesNothing) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> first{true};
  SlowEngine e([&](const EngineCmd&) {
    // exchange returns true for the first command only, so the engine stops there once and later
    // commands pass straight through.
    if (first.exchange(false)) released.wait();
  });
  auto events = e.handle.subscribe();
  auto blocker = start_on_io(close_joining(e.mgr));  // holds the engine until released
  ASSERT_TRUE(testing::eventually([&] { return !first.load(); }));
  ASSERT_EQ(e.handle.cmd.try_send(EngineCmd(session::cmd::End{})), rt::mpsc::TrySend::Sent);
  // The manager is a parameter, not a capture: the closure is a temporary that dies with this
  // statement, while parameters live on in the coroutine frame.
  auto late = start_on_io([](SessionManager& mgr) -> asio::awaitable<void> {
    auto asking = ask_ack(mgr, [](session::AckReply reply) {
      return EngineCmd(session::cmd::SetJoinCode{"999999", std::move(reply)});
    });
    co_await std::move(asking);
  }(e.mgr));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the late command is queued
  release.set_value();
  EXPECT_NO_THROW(blocker.get());
  EXPECT_EQ(failure_of(std::move(late)), "Keine Antwort der Engine");
  // No snapshot ever showed the late command's code.
  (void)e.mgr.take();
  // The manager's session and this handle are given up before the events are drained. Results of
  // try_recv that are neither an item nor an end are skipped.
  e.handle = {};
  for (;;) {
    auto r = events.try_recv();
    if (std::holds_alternative<rt::broadcast::Closed>(r) || std::holds_alternative<rt::broadcast::Empty>(r)) break;
    auto* item = std::get_if<rt::broadcast::Item<session::Event>>(&r);
    auto* c = item ? std::get_if<session::event::Cockpit>(&**item) : nullptr;
    if (c) {
      EXPECT_EQ(c->snapshot->at("join_code"), "123456");
    }
  }
}

}  // namespace
}  // namespace zv::live
