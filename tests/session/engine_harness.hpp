#pragma once
// A small world for engine tests: the engine on its own io_context thread, a fake clock (the
// engine's only time source), a store writer stub (instant, or held shut until opened) and
// simulated devices that keep what the engine sends them.
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "session/engine.hpp"

namespace zv::session::testing {

using namespace std::chrono_literals;

struct FakeClock {
  std::atomic<std::uint64_t> now{1'700'000'000'000};
  Clock clock() {
    return [this] { return now.load(); };
  }
};

// Polls until `done` holds or five seconds have passed.
inline bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Reads everything a subscriber receives.
class Subscriber {
 public:
  explicit Subscriber(rt::broadcast::Receiver<Event> rx) : rx_(std::move(rx)) {}

  // Takes what has arrived so far; true once the channel is closed.
  bool pump() {
    for (;;) {
      auto r = rx_.try_recv();
      if (auto* item = std::get_if<rt::broadcast::Item<Event>>(&r)) {
        events.push_back(*item);
      } else if (auto* lag = std::get_if<rt::broadcast::Lagged>(&r)) {
        lagged += lag->missed;
      } else {
        closed = std::holds_alternative<rt::broadcast::Closed>(r);
        return closed;
      }
    }
  }

  std::vector<nlohmann::json> snapshots() {
    pump();
    std::vector<nlohmann::json> out;
    for (const auto& e : events)
      if (const auto* c = std::get_if<event::Cockpit>(e.get())) out.push_back(*c->snapshot);
    return out;
  }

  // Waits for a snapshot for which `match` holds.
  std::optional<nlohmann::json> snapshot_where(const std::function<bool(const nlohmann::json&)>& match) {
    std::optional<nlohmann::json> found;
    eventually([&] {
      for (const auto& s : snapshots())
        if (match(s)) found = s;
      return found.has_value();
    });
    return found;
  }

  std::vector<rt::broadcast::Item<Event>> events;
  std::uint64_t lagged = 0;
  bool closed = false;

 private:
  rt::broadcast::Receiver<Event> rx_;
};

// A device: keeps the messages meant for it (its `ToClient`s and every `Broadcast`).
class Device : public Subscriber {
 public:
  Device(std::string client_id, rt::broadcast::Receiver<Event> rx)
      : Subscriber(std::move(rx)), client_id(std::move(client_id)) {}

  std::vector<std::string> wire() {
    pump();
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (const auto* t = std::get_if<event::ToClient>(e.get()); t && t->client_id == client_id) out.push_back(t->wire);
      if (const auto* b = std::get_if<event::Broadcast>(e.get())) out.push_back(b->wire);
    }
    return out;
  }

  std::string client_id;
};

// The store writer stub: records every operation and runs its completion; held shut it takes
// nothing until opened.
class Writer {
 public:
  explicit Writer(boost::asio::io_context& io, bool open)
      : io_(io), channel_(rt::mpsc::channel<PersistOp>(persist_capacity)) {
    if (open) this->open();
  }
  rt::mpsc::Sender<PersistOp> sender() { return channel_.sender; }
  void open() { boost::asio::co_spawn(io_, drain(), boost::asio::detached); }
  std::vector<PersistOp> applied() {
    std::lock_guard lock(mutex_);
    return applied_;
  }

 private:
  boost::asio::awaitable<void> drain() {
    while (auto op = co_await channel_.receiver.recv()) {
      if (auto* a = std::get_if<persist::RecordAnswer>(&*op); a && a->after_commit) a->after_commit();
      std::lock_guard lock(mutex_);
      applied_.push_back(std::move(*op));
    }
  }

  boost::asio::io_context& io_;
  rt::mpsc::Channel<PersistOp> channel_;
  std::mutex mutex_;
  std::vector<PersistOp> applied_;
};

// The engine on a private io_context; `start` lets it run (commands may be queued before).
class Harness {
 public:
  explicit Harness(state::SessionState s = state::SessionState("ABC123", {}), bool writer_open = true,
                   std::function<void(const EngineCmd&)> observe = nullptr)
      : Harness(std::move(s), options_with(std::move(observe)), writer_open) {}
  Harness(state::SessionState s, EngineOptions options, bool writer_open = true)
      : work_(boost::asio::make_work_guard(io_)), writer(io_, writer_open) {
    options.clock = clock.clock();
    handle = spawn_on(io_.get_executor(), std::move(s), writer.sender(), std::move(options));
  }
  ~Harness() {
    work_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  void start() {
    thread_ = std::thread([this] { io_.run(); });
  }

  void send(EngineCmd c) { ASSERT_TRUE(handle.send_blocking(std::move(c), 5000ms)); }

  // Sends a command with a reply and waits for the reply; none when it closed unanswered.
  template <class T, class Make>
  std::optional<T> ask(Make make) {
    auto [tx, rx] = rt::oneshot::channel<T>();
    send(make(std::move(tx)));
    return rx.recv_blocking(5000ms);
  }

  std::optional<Ack> ack(const std::function<EngineCmd(AckReply)>& make) { return ask<Ack>(make); }

  Subscriber subscriber() { return Subscriber(handle.subscribe()); }
  Device device(std::string client_id) { return Device(std::move(client_id), handle.subscribe()); }

  FakeClock clock;
  boost::asio::io_context io_;

 private:
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;

 public:
  Writer writer;
  EngineHandle handle;

 private:
  static EngineOptions options_with(std::function<void(const EngineCmd&)> observe) {
    EngineOptions options;
    options.observe = std::move(observe);
    return options;
  }

  std::thread thread_;
};

}  // namespace zv::session::testing
