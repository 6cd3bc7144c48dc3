/*
 * Drives the bounded queue, broadcast, oneshot and watch channels from coroutines and from plain
 * calls, checking order, waiting, time-outs and how each end learns that the other is gone. A
 * typical test spawns a coroutine, runs the io_context for a few milliseconds so that it gets as
 * far as its wait, changes the channel from outside, then runs the loop again and looks at what
 * the coroutine wrote into the test's locals. The loop must be restarted between two runs, since
 * one that ran out of work returns at once. An end is dropped by moving it into a local of a small
 * block.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rt/broadcast.hpp"
#include "rt/mpsc.hpp"
#include "rt/oneshot.hpp"
#include "rt/watch.hpp"

namespace zv::rt {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Takes a callable or a ready-made awaitable. Nothing of the body runs until the io_context does,
// and asio keeps a callable alive with its coroutine, so a lambda with captures may be passed as a
// temporary. An exception leaving the body is discarded by detached, so a test has to check what
// the body recorded.
template <class F>
void run(asio::io_context& io, F&& body) {
  asio::co_spawn(io, std::forward<F>(body), asio::detached);
}

TEST(Mpsc, BoundedQueueKeepsOrderAndMakesSendersWait) {
  asio::io_context io;
  auto ch = mpsc::channel<int>(2);
  EXPECT_EQ(ch.sender.try_send(1), mpsc::TrySend::Sent);
  EXPECT_EQ(ch.sender.try_send(2), mpsc::TrySend::Sent);
  EXPECT_EQ(ch.sender.try_send(3), mpsc::TrySend::Full);

  bool third_sent = false;
  // With 1 and 2 filling both slots, this send stays suspended through the first run and completes
  // only in the second, where the receiver makes room.
  run(io, [&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await ch.sender.send(3));  // waits until the receiver takes one
    third_sent = true;
  });
  io.run_for(20ms);
  io.restart();
  EXPECT_FALSE(third_sent);

  std::vector<int> got;
  run(io, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 3; ++i) got.push_back(*co_await ch.receiver.recv());
  });
  io.run();
  EXPECT_TRUE(third_sent);
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
}

TEST(Mpsc, ClosedWhenTheLastSenderGoesAfterTheQueueIsDrained) {
  asio::io_context io;
  auto ch = mpsc::channel<std::string>(4);
  // A second sender on the same channel: the first one's end must not close it. The moved-from
  // variables stay in scope but no longer count as senders.
  auto second = ch.sender;
  ASSERT_EQ(second.try_send(std::string("a")), mpsc::TrySend::Sent);
  { auto gone = std::move(ch.sender); }
  std::vector<std::string> got;
  bool closed = false;
  run(io, [&]() -> asio::awaitable<void> {
    while (auto v = co_await ch.receiver.recv()) got.push_back(*v);
    closed = true;
  });
  io.run_for(20ms);
  io.restart();
  EXPECT_EQ(got, std::vector<std::string>{"a"});
  EXPECT_FALSE(closed);  // one sender is left
  { auto gone = std::move(second); }
  io.run();
  EXPECT_TRUE(closed);
}

TEST(Mpsc, ReceivingUntilADeadlineGivesTheValueAtOnceOrTimesOut) {
  using Steady = std::chrono::steady_clock;
  asio::io_context io;
  auto ch = mpsc::channel<int>(4);
  struct Got {
    std::optional<int> value;
    bool timed_out = false;
    Steady::duration waited{};
  };
  // The limit is captured by value because this helper returns before the coroutine starts; the
  // channel and the result are the test's own and outlive the run.
  const auto receive = [&](std::chrono::milliseconds limit, Got& out) {
    run(io, [&ch, &out, limit]() -> asio::awaitable<void> {
      const auto t0 = Steady::now();
      // An empty value has two causes, and only the flag tells them apart: set when the deadline
      // passed, left false when the channel closed.
      out.value = co_await ch.receiver.recv_until(t0 + limit, out.timed_out);
      out.waited = Steady::now() - t0;
    });
    io.restart();
  };

  Got idle;
  receive(30ms, idle);
  io.run();
  EXPECT_FALSE(idle.value);
  EXPECT_TRUE(idle.timed_out);
  EXPECT_GE(idle.waited, 30ms);

  Got sent;
  receive(5000ms, sent);
  // The 10 ms delay lets the receiver wait first, so the value has to wake it. Finishing within 2
  // s of a 5 s limit shows that the send ended the wait, with room for a slow machine.
  run(io, [&ch]() -> asio::awaitable<void> {
    asio::steady_timer later(co_await asio::this_coro::executor, 10ms);
    co_await later.async_wait(asio::use_awaitable);
    EXPECT_TRUE(co_await ch.sender.send(7));
  });
  io.run();
  EXPECT_EQ(sent.value, 7);
  EXPECT_FALSE(sent.timed_out);
  EXPECT_LT(sent.waited, 2000ms);

  { auto gone = std::move(ch.sender); }
  Got closed;
  receive(5000ms, closed);
  io.run();
  EXPECT_FALSE(closed.value);
  EXPECT_FALSE(closed.timed_out);
  EXPECT_LT(closed.waited, 2000ms);
}

TEST(Mpsc, SendsFailOnceTheReceiverIsGone) {
  asio::io_context io;
  auto ch = mpsc::channel<int>(1);
  ASSERT_EQ(ch.sender.try_send(1), mpsc::TrySend::Sent);
  // Starts as true, so that false can only come from the send that was waiting when the receiver
  // closed.
  bool result = true;
  run(io, [&]() -> asio::awaitable<void> { result = co_await ch.sender.send(2); });
  io.run_for(10ms);
  io.restart();
  ch.receiver.close();
  io.run();
  EXPECT_FALSE(result);
  // Closed, not Full, although nobody ever took the 1 out of the single slot.
  EXPECT_EQ(ch.sender.try_send(3), mpsc::TrySend::Closed);
  EXPECT_TRUE(ch.sender.is_closed());
}

TEST(Mpsc, BlockingSendWaitsAtMostItsLimit) {
  auto ch = mpsc::channel<int>(1);
  ASSERT_TRUE(ch.sender.send_blocking(1, 10ms));
  // The slot still holds 1, so this gives up after 30 ms and must leave nothing behind: at the end
  // the queue yields 3 and then is empty, with no 2.
  EXPECT_FALSE(ch.sender.send_blocking(2, 30ms));
  std::thread drain([&] {
    std::this_thread::sleep_for(30ms);
    std::optional<int> v;
    EXPECT_EQ(ch.receiver.try_recv(v), mpsc::TryRecv::Value);
  });
  EXPECT_TRUE(ch.sender.send_blocking(3, 5s));
  // Joined before the receiver is used here, so that two threads never read from it at once.
  drain.join();
  std::optional<int> v;
  ASSERT_EQ(ch.receiver.try_recv(v), mpsc::TryRecv::Value);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(ch.receiver.try_recv(v), mpsc::TryRecv::Empty);
}

TEST(Broadcast, LaggingReceiverLearnsHowManyItLostThenReadsTheOldestKept) {
  auto [tx, rx] = broadcast::channel<int>(8192);
  // Sends 0 to 8196 into 8192 places, so 0 to 4 are pushed out: the receiver is told of 5 missed,
  // and its next read gives 5. Each send returns the number of receivers, here 1.
  for (int i = 0; i < 8192 + 5; ++i) ASSERT_EQ(tx.send(i), 1u);
  auto first = rx.try_recv();
  ASSERT_TRUE(std::holds_alternative<broadcast::Lagged>(first));
  EXPECT_EQ(std::get<broadcast::Lagged>(first).missed, 5u);
  auto next = rx.try_recv();
  ASSERT_TRUE(std::holds_alternative<broadcast::Item<int>>(next));
  EXPECT_EQ(*std::get<broadcast::Item<int>>(next), 5);
}

TEST(Broadcast, EveryReceiverSeesTheSameValuesInOrder) {
  asio::io_context io;
  auto [tx, unused] = broadcast::channel<std::string>(16);
  { auto gone = std::move(unused); }
  // With no receiver the value is lost: those who subscribe afterwards start with the next one
  // sent, so neither list contains it.
  EXPECT_EQ(tx.send(std::string("before anyone listens")), 0u);
  auto a = tx.subscribe();
  auto b = tx.subscribe();
  std::vector<std::string> got_a, got_b;
  const auto reader = [](broadcast::Receiver<std::string>& rx, std::vector<std::string>& out) -> asio::awaitable<void> {
    for (;;) {
      auto r = co_await rx.recv();
      // Both values are sent while the loop stands still and the senders are gone before it runs
      // again, so Closed must come only after x and y have been read.
      if (std::holds_alternative<broadcast::Closed>(r)) co_return;
      out.push_back(*std::get<broadcast::Item<std::string>>(r));
    }
  };
  run(io, reader(a, got_a));
  run(io, reader(b, got_b));
  io.run_for(5ms);
  io.restart();
  EXPECT_EQ(tx.send(std::string("x")), 2u);
  auto second_sender = tx;
  EXPECT_EQ(second_sender.send(std::string("y")), 2u);
  { auto gone = std::move(tx); }
  { auto gone = std::move(second_sender); }
  io.run();
  EXPECT_EQ(got_a, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(got_b, got_a);
}

TEST(Broadcast, SharedValueIsNotCopiedPerReceiver) {
  auto [tx, rx1] = broadcast::channel<std::string>(4);
  auto rx2 = tx.subscribe();
  tx.send(std::string("snapshot"));
  const auto v1 = std::get<broadcast::Item<std::string>>(rx1.try_recv());
  const auto v2 = std::get<broadcast::Item<std::string>>(rx2.try_recv());
  // Equal addresses: both receivers hold the same string.
  EXPECT_EQ(v1.get(), v2.get());
}

// The channel holds a value only while some receiver has yet to read it: once the last reader has
// it (or a receiver that never read it is gone), the readers' copies are the only ones left.
TEST(Broadcast, AValueReadByEveryReceiverIsNoLongerKept) {
  struct Case {
    const char* name;
    bool second_reads;  // otherwise the second receiver leaves without reading
  };
  for (const auto& c : {Case{"both read", true}, Case{"one leaves unread", false}}) {
    SCOPED_TRACE(c.name);
    auto [tx, first] = broadcast::channel<std::string>(8);
    std::optional<broadcast::Receiver<std::string>> second(tx.subscribe());
    auto value = std::make_shared<const std::string>("snapshot");
    std::weak_ptr<const std::string> kept = value;
    // Moved in, so the test keeps only the weak pointer and its expiry shows when the channel has
    // let go.
    tx.send(std::move(value));
    tx.send(std::string("later"));
    auto read = std::get<broadcast::Item<std::string>>(first.try_recv());
    // Gives up the first reader's own copy; from here only the channel can keep the value alive.
    read.reset();
    EXPECT_FALSE(kept.expired()) << "the second receiver has yet to read it";
    if (c.second_reads) {
      auto also = std::get<broadcast::Item<std::string>>(second->try_recv());
      EXPECT_EQ(*also, "snapshot");
      also.reset();
    } else {
      second.reset();
    }
    EXPECT_TRUE(kept.expired());
    // What is still unread stays for whoever has yet to read it.
    EXPECT_EQ(*std::get<broadcast::Item<std::string>>(first.try_recv()), "later");
    if (second) {
      EXPECT_EQ(*std::get<broadcast::Item<std::string>>(second->try_recv()), "later");
    }
  }
}

// The end hook waits for the last holder, sender or receiver, and finds the kept values freed.
TEST(Broadcast, EndHookRunsAfterTheLastHolderWithTheValuesFreed) {
  for (const bool receiver_last : {false, true}) {
    SCOPED_TRACE(receiver_last ? "receiver last" : "sender last");
    std::weak_ptr<const std::string> kept;
    int runs = 0;
    bool freed_first = false;
    // Refers to locals declared before the channel, which therefore outlive its ends.
    auto hook = [&] {
      ++runs;
      freed_first = kept.expired();
    };
    auto [tx, rx] = broadcast::channel<std::string>(4, hook);
    auto value = std::make_shared<const std::string>("snapshot");
    kept = value;
    tx.send(std::move(value));
    auto extra = tx;
    // Optionals let each round choose which end goes last; the extra sender goes before either, so
    // the hook must not run on the first sender dropped.
    std::optional<broadcast::Sender<std::string>> sender(std::move(tx));
    std::optional<broadcast::Receiver<std::string>> receiver(std::move(rx));
    { auto gone = std::move(extra); }
    if (receiver_last)
      sender.reset();
    else
      receiver.reset();
    EXPECT_EQ(runs, 0);
    if (receiver_last)
      receiver.reset();
    else
      sender.reset();
    EXPECT_EQ(runs, 1);
    // With the receiver last, the value is unread to the very end, so this holds only if the
    // channel frees its values before it calls the hook.
    EXPECT_TRUE(freed_first);
  }
}

TEST(Oneshot, ValueOrClosedWhenTheSenderIsDropped) {
  asio::io_context io;
  auto [tx, rx] = oneshot::channel<int>();
  // Starts with a value, so an empty result proves that the coroutine finished and wrote it.
  std::optional<int> got = 0;
  run(io, [&, r = std::move(rx)]() mutable -> asio::awaitable<void> { got = co_await r.recv(); });
  io.run_for(5ms);
  io.restart();
  { auto gone = std::move(tx); }
  io.run();
  EXPECT_FALSE(got);

  auto [tx2, rx2] = oneshot::channel<std::string>();
  EXPECT_TRUE(tx2.send("done"));
  // A oneshot takes one value: the second send is refused and the first is still what the receiver
  // gets.
  EXPECT_FALSE(tx2.send("twice"));
  EXPECT_EQ(rx2.recv_blocking(10ms), "done");

  auto [tx3, rx3] = oneshot::channel<int>();
  { auto gone = std::move(rx3); }
  EXPECT_FALSE(tx3.receiver_waiting());
  EXPECT_FALSE(tx3.send(1));

  auto [tx4, rx4] = oneshot::channel<int>();
  EXPECT_FALSE(rx4.recv_blocking(10ms));  // time-out
  EXPECT_FALSE(rx4.ready());
}

TEST(Watch, ReceiversWakeOnChangeAndSeeTheClose) {
  asio::io_context io;
  auto [tx, rx] = watch::channel<bool>(false);
  std::vector<bool> seen;
  // The initial false is not reported as a change. The false added after the loop marks its end,
  // so the expected list is one change, then the close.
  run(io, [&, r = std::move(rx)]() mutable -> asio::awaitable<void> {
    while (co_await r.changed()) seen.push_back(r.borrow());
    seen.push_back(false);
  });
  io.run_for(5ms);
  io.restart();
  tx.send(true);
  // Gives the receiver its turn before the sender goes, so the change and the close reach it
  // separately.
  io.run_for(5ms);
  io.restart();
  { auto gone = std::move(tx); }
  io.run();
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace zv::rt
