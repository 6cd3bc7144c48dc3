// One engine event to 4,096 subscribers of the broadcast against pushing the same message into
// 4,096 plain queues, in one run (goal: at most 3x). The message is encoded once and shared.
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "rt/broadcast.hpp"
#include "session/engine.hpp"
#include "timing.hpp"

namespace {

using namespace zv::bench;
constexpr int subscribers = 4096;
constexpr int messages = 200;

}  // namespace

int main() {
  namespace session = zv::session;
  // Called inside both timed loops, so each side pays for building its own message every round and
  // the ratio compares delivery on equal terms.
  const auto message = [] { return session::to_all(session::protocol::msg::QuestionLang{"en"}); };

  auto [tx, first] = zv::rt::broadcast::channel<session::Event>(session::event_capacity);
  std::vector<zv::rt::broadcast::Receiver<session::Event>> receivers;
  receivers.reserve(subscribers);
  for (int i = 0; i < subscribers; ++i) receivers.push_back(tx.subscribe());
  std::size_t sink = 0;
  auto start = Clock::now();
  for (int m = 0; m < messages; ++m) {
    // Each receiver takes one event per send, so the receivers in the vector never build up a
    // backlog.
    tx.send(message());
    for (auto& rx : receivers) {
      auto r = rx.try_recv();
      if (auto* item = std::get_if<zv::rt::broadcast::Item<session::Event>>(&r))
        sink += std::get<session::event::Broadcast>(**item).wire.size();
    }
  }
  const double broadcast = seconds_since(start);

  std::vector<std::deque<std::string>> queues(subscribers);
  start = Clock::now();
  for (int m = 0; m < messages; ++m) {
    const auto e = message();
    // A reference into `e`, which must outlive both loops below; each push_back then copies the
    // string, the cost that sharing one encoded message avoids.
    const auto& wire = std::get<session::event::Broadcast>(e).wire;
    for (auto& q : queues) q.push_back(wire);
    for (auto& q : queues) {
      sink += q.front().size();
      q.pop_front();
    }
  }
  const double plain = seconds_since(start);
  // Totals in seconds become microseconds per message to the whole room: 0.1 s over 200 messages
  // prints as 500 us.
  std::printf("one message to %d subscribers: broadcast %.1f us, plain queues %.1f us, ratio %.2f\n", subscribers,
              broadcast / messages * 1e6, plain / messages * 1e6, broadcast / plain);
  // Using `sink` keeps the reads from being optimised away; the exit status is 1 if no bytes were
  // read.
  return sink == 0;
}
