/*
 * Checks the way session events reach the connections: a Router reads the broadcast and puts each
 * event into the open mailboxes it is meant for, and a connection empties its Mailbox after a
 * nudge. The mailbox tests call put and take directly; the router tests send through a real
 * broadcast channel. A mailbox gets only what is sent after it was opened, so the order of open,
 * send and close is part of each check. Where timing matters, the router runs on an io_context
 * that the test polls by hand.
 */
#include "server/delivery.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "rt/runtime.hpp"

namespace zv::server::delivery {
namespace {

using namespace std::chrono_literals;
namespace proto = session::protocol;
namespace asio = boost::asio;

EventItem item(session::Event e) { return std::make_shared<const session::Event>(std::move(e)); }

// Gives the JSON text the event carries. Any other kind of event gives an empty string, which then
// shows up as a mismatch in the comparisons.
std::string wire_of(const EventItem& e) {
  if (const auto* one = std::get_if<session::event::ToClient>(e.get())) return one->wire;
  if (const auto* all = std::get_if<session::event::Broadcast>(e.get())) return all->wire;
  return "";
}

std::string ack(const std::string& id) { return proto::ServerMsg(proto::msg::AnswerAck{id}).to_envelope_json(); }

TEST(DeliveryMailbox, AFullMailboxLosesItsOldestAndGoesOn) {
  struct Case {
    std::size_t capacity;
    int put;
    int first_kept;
  };
  // first_kept is also the number lost: with capacity 4 and 11 puts, 0 to 6 are pushed out and 7
  // to 10 remain.
  for (const auto& c : {Case{4, 3, 0}, Case{4, 4, 0}, Case{4, 5, 1}, Case{4, 11, 7}, Case{1, 3, 2}}) {
    int nudges = 0;
    Mailbox box(c.capacity, 0, [&] { ++nudges; });
    for (int i = 0; i < c.put; ++i) box.put(item(session::to_client("a", proto::msg::AnswerAck{std::to_string(i)})));
    EXPECT_EQ(nudges, 1) << "one nudge while the connection has not looked";
    EXPECT_EQ(box.lost(), static_cast<std::uint64_t>(c.first_kept)) << c.capacity << "/" << c.put;
    for (int i = c.first_kept; i < c.put; ++i) {
      const auto got = box.take();
      ASSERT_TRUE(got);
      EXPECT_EQ(wire_of(*got), ack(std::to_string(i)));
    }
    // Once the connection has found the mailbox empty it waits for a nudge, so the next put has to
    // give one or that message would lie unread.
    EXPECT_FALSE(box.take());
    box.put(item(session::to_client("a", proto::msg::AnswerAck{"next"})));
    EXPECT_EQ(nudges, 2) << "an empty mailbox nudges again";
  }
}

// A whole view of the wall replaces the wall's messages still queued; a change message adds to
// the ones before it, so none is dropped; nothing else is dropped or reordered.
TEST(DeliveryMailbox, AWholeWallViewReplacesTheQueuedOnesAndChangesAreKept) {
  // Both wall messages are of type qa; the whole view carries items, the change carries a changes
  // flag. The number n identifies each one after it is taken.
  auto whole = [](int n) {
    return item(session::to_client("a", proto::msg::Qa{nlohmann::json{{"items", nlohmann::json::array()}, {"n", n}}}));
  };
  auto change = [](int n) {
    return item(session::to_client("a", proto::msg::Qa{nlohmann::json{{"changes", true}, {"n", n}}}));
  };
  auto ackd = [](int n) { return item(session::to_client("a", proto::msg::AnswerAck{"s" + std::to_string(n)})); };
  struct Case {
    const char* what;
    std::vector<std::pair<EventItem (*)(int), int>> put;
    std::vector<int> kept;  // the numbers of what is taken, in order
  };
  using Make = EventItem (*)(int);
  // The unary plus turns each captureless lambda into a plain function pointer, so that three
  // different closure types fit the one type in Case.
  const Make w = +whole, c = +change, a = +ackd;
  // In the last row, whole view 4 removes changes 1 and 2 but leaves answer 3 in place, and change
  // 5 queues behind it.
  const std::vector<Case> cases = {
      {"whole views", {{w, 1}, {a, 2}, {w, 3}, {a, 4}, {w, 5}}, {2, 4, 5}},
      {"changes after a whole view", {{w, 1}, {c, 2}, {a, 3}, {c, 4}}, {1, 2, 3, 4}},
      {"a whole view after changes", {{c, 1}, {c, 2}, {a, 3}, {w, 4}, {c, 5}}, {3, 4, 5}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // Capacity 16 is well above the five puts of a case, so whatever is missing was replaced and
    // not pushed out.
    Mailbox box(16, 0, [] {});
    for (const auto& [make, n] : k.put) box.put(make(n));
    std::vector<int> got;
    while (auto e = box.take()) {
      const auto text = wire_of(*e);
      const auto j = nlohmann::json::parse(text);
      // A wall message has its number in n; an acknowledgement has it in submit_id behind an s, as
      // in s2, which substr(1) strips.
      got.push_back(j.at("t") == "qa" ? j.at("d").at("n").get<int>()
                                      : std::stoi(j.at("d").at("submit_id").get<std::string>().substr(1)));
    }
    EXPECT_EQ(got, k.kept);
    EXPECT_EQ(box.lost(), 0u) << "a replaced view is not lost";
    EXPECT_FALSE(box.take_loss());
  }
}

// take_loss answers and clears in one call, while lost keeps the running total: one pushed out by
// the capacity of 2, then 5 reported by missed, makes 6.
TEST(DeliveryMailbox, ALossIsReportedOnceUntilTheNext) {
  Mailbox box(2, 0, [] {});
  for (int i = 0; i < 3; ++i) box.put(item(session::to_client("a", proto::msg::AnswerAck{std::to_string(i)})));
  EXPECT_TRUE(box.take_loss()) << "an event lost to the capacity";
  EXPECT_FALSE(box.take_loss());
  box.missed(5);
  EXPECT_EQ(box.lost(), 6u);
  EXPECT_TRUE(box.take_loss()) << "events lost before the mailbox";
  EXPECT_FALSE(box.take_loss());
}

TEST(DeliveryMailbox, ClosedOnlyOnceEmptied) {
  Mailbox box(8, 0, [] {});
  box.put(item(session::to_all(proto::msg::Dismiss{})));
  // Closing leaves the queue alone, and closed stays false until the last event is taken, so a
  // reader that checks closed first still delivers everything.
  box.close();
  EXPECT_FALSE(box.closed());
  EXPECT_TRUE(box.take());
  EXPECT_TRUE(box.closed());
}

// Waits until the router has routed everything sent so far.
void settle(const Router& router) {
  // Polls for about a second at most. A failed ASSERT here returns from this helper only; the
  // calling test carries on.
  for (int i = 0; i < 500 && !router.caught_up(); ++i) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(router.caught_up());
}

// Takes only what is queued at this moment, so with a router on other threads settle has to come
// first.
std::vector<std::string> drain(Mailbox& box) {
  std::vector<std::string> out;
  while (auto e = box.take()) out.push_back(wire_of(*e));
  return out;
}

TEST(DeliveryRouter, EachMailboxGetsItsDevicesMessagesAndEveryBroadcastFromItsOpeningOn) {
  // The channel hands out a first receiver along with the sender. It is destroyed at once, leaving
  // the router as the only reader.
  auto [events, first] = rt::broadcast::channel<session::Event>(64);
  { auto dropped = std::move(first); }
  auto router = Router::start(rt::io().get_executor(), events);
  events.send(session::to_client("a", proto::msg::AnswerAck{"before"}));
  // Atomic because the callback can run on a runtime thread while the test reads the count.
  std::atomic<int> nudged{0};
  auto a = router->open("a", [&] { ++nudged; });
  auto b = router->open("b", [] {});
  auto a_again = router->open("a", [] {});  // a newer connection of the same device
  events.send(session::to_client("a", proto::msg::AnswerAck{"a1"}));
  events.send(session::to_client("b", proto::msg::AnswerAck{"b1"}));
  events.send(session::to_all(proto::msg::Dismiss{}));
  events.send(session::to_client("nobody", proto::msg::AnswerAck{"x"}));
  events.send(session::to_client("a", proto::msg::AnswerAck{"a2"}));
  settle(*router);
  const auto dismiss = proto::ServerMsg(proto::msg::Dismiss{}).to_envelope_json();
  EXPECT_EQ(drain(*a), (std::vector<std::string>{ack("a1"), dismiss, ack("a2")}));
  EXPECT_EQ(drain(*a_again), (std::vector<std::string>{ack("a1"), dismiss, ack("a2")}));
  EXPECT_EQ(drain(*b), (std::vector<std::string>{ack("b1"), dismiss}));
  EXPECT_GE(nudged.load(), 1);

  // Two mailboxes are open under the same device, so the mailbox itself is passed to say which one
  // goes; the newer connection keeps receiving.
  router->close("a", a);
  events.send(session::to_client("a", proto::msg::AnswerAck{"a3"}));
  settle(*router);
  EXPECT_TRUE(drain(*a).empty()) << "a closed mailbox hears nothing more";
  EXPECT_EQ(drain(*a_again), (std::vector<std::string>{ack("a3")}));
}

TEST(DeliveryRouter, TheBroadcastsEndClosesEveryMailbox) {
  auto [events, first] = rt::broadcast::channel<session::Event>(64);
  { auto dropped = std::move(first); }
  auto router = Router::start(rt::io().get_executor(), events);
  auto box = router->open("a", [] {});
  events.send(session::to_all(proto::msg::SessionEnd{}));
  { auto gone = std::move(events); }
  // The router runs on the runtime's threads: wait for it, however long a loaded machine lets it.
  std::vector<std::string> delivered;
  // Checking closed before take loses nothing, since a mailbox with an event still queued does not
  // count as closed.
  for (int i = 0; i < 1000 && !box->closed(); ++i) {
    if (auto e = box->take())
      delivered.push_back(wire_of(*e));
    else
      std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(delivered, (std::vector<std::string>{proto::ServerMsg(proto::msg::SessionEnd{}).to_envelope_json()}))
      << "the last broadcast is still delivered";
  EXPECT_TRUE(box->closed());
}

// The router falls behind the broadcast: the mailboxes open during the lost events learn of the
// loss, with the count they lost; the one opened after them does not; the events after go on.
TEST(DeliveryRouter, EventsLostBeforeTheyWereRoutedAreReportedToTheMailboxesTheyWereFor) {
  asio::io_context io;  // the router runs only when the test lets it
  auto [events, first] = rt::broadcast::channel<session::Event>(4);
  { auto dropped = std::move(first); }
  auto router = Router::start(io.get_executor(), events);
  auto early = router->open("a", [] {});
  // These are events 1 to 3; the broadcasts that follow are 4 to 10, and the one after the last
  // open is 11. None is read before the poll, so the ring of 4 holds only 8 to 11 by then.
  for (int i = 0; i < 3; ++i) events.send(session::to_client("a", proto::msg::AnswerAck{"e" + std::to_string(i)}));
  auto later = router->open("b", [] {});
  for (int i = 0; i < 7; ++i) events.send(session::to_all(proto::msg::Dismiss{}));
  auto after = router->open("c", [] {});
  events.send(session::to_all(proto::msg::Dismiss{}));
  // The handlers run on this thread and poll returns when none is ready, so the results can be
  // checked without waiting.
  io.poll();
  ASSERT_TRUE(router->caught_up());
  EXPECT_TRUE(early->take_loss());
  EXPECT_EQ(early->lost(), 7u) << "the ring of 4 kept the last 4 of its 11 events";
  EXPECT_TRUE(later->take_loss());
  // Opened after event 3, it counts only 4 to 7 of the lost events 1 to 7.
  EXPECT_EQ(later->lost(), 4u);
  EXPECT_FALSE(after->take_loss());
  EXPECT_EQ(drain(*early).size(), 4u);
  EXPECT_EQ(drain(*later).size(), 4u);
  // Events 8 to 10 were still in the ring but came before this mailbox opened, so it gets only
  // event 11.
  EXPECT_EQ(drain(*after).size(), 1u);
}

// A server without devices (the hall network's beside a relayed lesson) neither holds the
// engine's broadcast nor is woken by its events; a device that comes is served from its opening on.
TEST(DeliveryRouter, ReadsTheBroadcastOnlyWhileAMailboxIsOpen) {
  asio::io_context io;  // the router runs only when the test lets it
  // A poll that runs out of work stops the context, and without restart the later polls would
  // return 0 at once. The result is the number of handlers run, which shows whether an event woke
  // anything.
  const auto run = [&io] {
    io.restart();
    return io.poll();
  };
  auto [events, first] = rt::broadcast::channel<session::Event>(64);
  { auto dropped = std::move(first); }
  auto router = Router::start(io.get_executor(), events);
  events.send(session::to_all(proto::msg::Dismiss{}));
  EXPECT_EQ(events.receiver_count(), 0u);
  EXPECT_EQ(run(), 0u) << "nothing is woken by an event nobody is there for";
  // An event sent while nobody reads does not count as a backlog.
  EXPECT_TRUE(router->caught_up());

  auto a = router->open("a", [] {});
  // The receiver is there as soon as open returns, before any handler has run, so an event sent
  // right afterwards is not missed.
  EXPECT_EQ(events.receiver_count(), 1u);
  events.send(session::to_client("a", proto::msg::AnswerAck{"a1"}));
  run();
  EXPECT_TRUE(router->caught_up());
  EXPECT_EQ(drain(*a), (std::vector<std::string>{ack("a1")}));

  router->close("a", a);
  // Closing the last mailbox does not end the waiting read; it takes one more event to wake the
  // reader and let it drop its receiver.
  events.send(session::to_all(proto::msg::Dismiss{}));
  run();
  EXPECT_EQ(events.receiver_count(), 0u) << "the last mailbox gone, the reader lets go at the next event";
  events.send(session::to_all(proto::msg::Dismiss{}));
  EXPECT_EQ(run(), 0u);

  auto b = router->open("b", [] {});
  events.send(session::to_client("b", proto::msg::AnswerAck{"b1"}));
  run();
  EXPECT_EQ(drain(*b), (std::vector<std::string>{ack("b1")})) << "a device coming back is served again";

  // Brings the router back to having no reader, so that the sender is destroyed with nobody there
  // to see it. A mailbox opened after that must be closed from the start, or its connection would
  // wait for events that cannot come.
  router->close("b", b);
  events.send(session::to_all(proto::msg::Dismiss{}));
  run();
  { auto gone = std::move(events); }
  EXPECT_TRUE(router->open("c", [] {})->closed()) << "the broadcast ended while nobody read it";
}

}  // namespace
}  // namespace zv::server::delivery
