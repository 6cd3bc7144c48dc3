#include "server/delivery.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "rt/runtime.hpp"

namespace zv::server::delivery {
namespace {

using namespace std::chrono_literals;
namespace proto = session::protocol;

EventItem item(session::Event e) { return std::make_shared<const session::Event>(std::move(e)); }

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
    EXPECT_FALSE(box.take());
    box.put(item(session::to_client("a", proto::msg::AnswerAck{"next"})));
    EXPECT_EQ(nudges, 2) << "an empty mailbox nudges again";
  }
}

// The wall's view is whole each time: a newer one replaces the one still queued, and nothing else
// is dropped or reordered.
TEST(DeliveryMailbox, ANewerWallViewReplacesTheQueuedOne) {
  Mailbox box(16, 0, [] {});
  auto view = [](int n) {
    return item(session::to_client("a", proto::msg::Qa{nlohmann::json{{"items", nlohmann::json::array()}, {"n", n}}}));
  };
  box.put(view(1));
  box.put(item(session::to_client("a", proto::msg::AnswerAck{"s1"})));
  box.put(view(2));
  box.put(item(session::to_client("a", proto::msg::AnswerAck{"s2"})));
  box.put(view(3));
  std::vector<std::string> got;
  while (auto e = box.take()) got.push_back(wire_of(*e));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], ack("s1"));
  EXPECT_EQ(got[1], ack("s2"));
  EXPECT_NE(got[2].find("\"n\":3"), std::string::npos) << got[2];
  EXPECT_EQ(box.lost(), 0u) << "a replaced view is not lost";
  box.put(view(4));
  ASSERT_TRUE(box.take()) << "a view after the queue was taken goes out too";
}

TEST(DeliveryMailbox, ClosedOnlyOnceEmptied) {
  Mailbox box(8, 0, [] {});
  box.put(item(session::to_all(proto::msg::Dismiss{})));
  box.close();
  EXPECT_FALSE(box.closed());
  EXPECT_TRUE(box.take());
  EXPECT_TRUE(box.closed());
}

// Waits until the router has routed everything sent so far.
void settle(const Router& router) {
  for (int i = 0; i < 500 && !router.caught_up(); ++i) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(router.caught_up());
}

std::vector<std::string> drain(Mailbox& box) {
  std::vector<std::string> out;
  while (auto e = box.take()) out.push_back(wire_of(*e));
  return out;
}

TEST(DeliveryRouter, EachMailboxGetsItsDevicesMessagesAndEveryBroadcastFromItsOpeningOn) {
  auto [events, first] = rt::broadcast::channel<session::Event>(64);
  { auto dropped = std::move(first); }
  auto router = Router::start(rt::io().get_executor(), events);
  events.send(session::to_client("a", proto::msg::AnswerAck{"before"}));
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
  for (int i = 0; i < 1000 && !box->closed(); ++i) {
    if (auto e = box->take()) delivered.push_back(wire_of(*e));
    else std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(delivered, (std::vector<std::string>{proto::ServerMsg(proto::msg::SessionEnd{}).to_envelope_json()}))
      << "the last broadcast is still delivered";
  EXPECT_TRUE(box->closed());
}

}  // namespace
}  // namespace zv::server::delivery
