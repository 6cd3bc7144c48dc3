#pragma once
// A bounded multi-producer, single-consumer queue for coroutines on the runtime. Senders are
// counted: when the last one is gone the receiver drains what is queued and then reads "closed";
// when the receiver is gone every send fails. Thread-safe; values are delivered in send order.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "rt/resume.hpp"

namespace zv::rt::mpsc {

enum class TrySend { Sent, Full, Closed };
enum class TryRecv { Value, Empty, Closed };

namespace detail {

template <class T>
struct Shared {
  explicit Shared(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}

  std::mutex mutex;
  std::condition_variable room;  // blocking senders
  std::size_t capacity;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
  resume::Resumer<> receiver_waiting;
  std::deque<resume::Resumer<>> senders_waiting;

  bool closed_for_sender() const { return !receiver_alive; }

  // Called with the lock held after a value left the queue or the receiver went away.
  void wake_one_sender(std::unique_lock<std::mutex>& lock) {
    room.notify_one();
    if (senders_waiting.empty()) return;
    {
      auto next = std::move(senders_waiting.front());
      senders_waiting.pop_front();
      lock.unlock();
      next();
    }  // destroyed unlocked, as in broadcast's wake_all
    lock.lock();
  }
  void wake_receiver(std::unique_lock<std::mutex>& lock) {
    if (!receiver_waiting) return;
    {
      auto r = std::move(receiver_waiting);
      receiver_waiting = nullptr;
      lock.unlock();
      r();
    }  // destroyed unlocked, as in broadcast's wake_all
    lock.lock();
  }
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::Shared<T>> s) : s_(std::move(s)) {
    std::lock_guard lock(s_->mutex);
    ++s_->senders;
  }
  Sender(const Sender& o) : Sender(o.s_) {}
  Sender(Sender&& o) noexcept = default;
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { release(); }

  explicit operator bool() const { return s_ != nullptr; }

  // Queues the value when there is room; never waits.
  TrySend try_send(T& value) {
    std::unique_lock lock(s_->mutex);
    if (s_->closed_for_sender()) return TrySend::Closed;
    if (s_->queue.size() >= s_->capacity) return TrySend::Full;
    s_->queue.push_back(std::move(value));
    s_->wake_receiver(lock);
    return TrySend::Sent;
  }
  TrySend try_send(T&& value) { return try_send(value); }

  // Waits for room; false when the receiver is gone (the value is dropped).
  boost::asio::awaitable<bool> send(T value) {
    for (;;) {
      const auto r = try_send(value);
      if (r != TrySend::Full) co_return r == TrySend::Sent;
      auto room = wait_for_room();
      co_await std::move(room);
    }
  }

  // For threads outside the runtime (the exit path): waits at most `limit` for room.
  bool send_blocking(T value, std::chrono::milliseconds limit) {
    std::unique_lock lock(s_->mutex);
    const bool room =
        s_->room.wait_for(lock, limit, [&] { return s_->closed_for_sender() || s_->queue.size() < s_->capacity; });
    if (!room || s_->closed_for_sender()) return false;
    s_->queue.push_back(std::move(value));
    s_->wake_receiver(lock);
    return true;
  }

  bool is_closed() const {
    std::lock_guard lock(s_->mutex);
    return s_->closed_for_sender();
  }

  // A handle that sends without keeping the channel open: the receiver's own loop-back.
  class Weak {
   public:
    Weak() = default;
    explicit Weak(std::weak_ptr<detail::Shared<T>> s) : s_(std::move(s)) {}
    // As `send_blocking`; false as well once every strong sender is gone.
    // Never waits: false when the queue is full, closed or without senders.
    bool try_send(T value) const {
      const auto shared = s_.lock();
      if (!shared) return false;
      std::unique_lock lock(shared->mutex);
      if (shared->senders == 0 || shared->closed_for_sender() || shared->queue.size() >= shared->capacity) return false;
      shared->queue.push_back(std::move(value));
      shared->wake_receiver(lock);
      return true;
    }
    bool send_blocking(T value, std::chrono::milliseconds limit) const {
      const auto shared = s_.lock();
      if (!shared) return false;
      std::unique_lock lock(shared->mutex);
      const bool room = shared->room.wait_for(lock, limit, [&] {
        return shared->senders == 0 || shared->closed_for_sender() || shared->queue.size() < shared->capacity;
      });
      if (!room || shared->senders == 0 || shared->closed_for_sender()) return false;
      shared->queue.push_back(std::move(value));
      shared->wake_receiver(lock);
      return true;
    }

   private:
    std::weak_ptr<detail::Shared<T>> s_;
  };
  Weak weak() const { return Weak(s_); }

 private:
  boost::asio::awaitable<void> wait_for_room() {
    auto arm = [shared = s_](resume::Resumer<> resumer) {
      std::unique_lock lock(shared->mutex);
      if (shared->closed_for_sender() || shared->queue.size() < shared->capacity) {
        lock.unlock();
        resumer();
        return;
      }
      shared->senders_waiting.push_back(std::move(resumer));
    };
    auto wait = resume::until(std::move(arm));
    co_await std::move(wait);
  }

  void release() {
    if (!s_) return;
    std::unique_lock lock(s_->mutex);
    if (--s_->senders == 0) s_->wake_receiver(lock);
    lock.unlock();
    s_.reset();
  }

  std::shared_ptr<detail::Shared<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::Shared<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    close();
    s_ = std::move(o.s_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next value; none once every sender is gone and the queue is empty.
  boost::asio::awaitable<std::optional<T>> recv() {
    for (;;) {
      std::optional<T> out;
      const auto r = try_recv(out);
      if (r == TryRecv::Value) co_return out;
      if (r == TryRecv::Closed) co_return std::nullopt;
      auto value = wait_for_value();
      co_await std::move(value);
    }
  }

  // As recv, but gives up at `deadline`: then nothing is returned and `timed_out` is set.
  boost::asio::awaitable<std::optional<T>> recv_until(std::chrono::steady_clock::time_point deadline, bool& timed_out) {
    timed_out = false;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
    // A late wake-up after the return only makes a later wait look again.
    timer.async_wait([weak = std::weak_ptr<detail::Shared<T>>(s_)](const boost::system::error_code& ec) {
      if (ec) return;
      if (auto shared = weak.lock()) {
        std::unique_lock lock(shared->mutex);
        shared->wake_receiver(lock);
      }
    });
    for (;;) {
      std::optional<T> out;
      const auto r = try_recv(out);
      if (r == TryRecv::Value) co_return out;
      if (r == TryRecv::Closed) co_return std::nullopt;
      if (std::chrono::steady_clock::now() >= deadline) {
        timed_out = true;
        co_return std::nullopt;
      }
      auto value = wait_for_value(deadline);
      co_await std::move(value);
    }
  }

  TryRecv try_recv(std::optional<T>& out) {
    std::unique_lock lock(s_->mutex);
    if (!s_->queue.empty()) {
      out.emplace(std::move(s_->queue.front()));
      s_->queue.pop_front();
      s_->wake_one_sender(lock);
      return TryRecv::Value;
    }
    return s_->senders == 0 ? TryRecv::Closed : TryRecv::Empty;
  }

  std::size_t queued() const {
    std::lock_guard lock(s_->mutex);
    return s_->queue.size();
  }

  // Refuses further sends and drops what is queued.
  void close() {
    if (!s_) return;
    std::deque<T> dropped;
    std::deque<resume::Resumer<>> waiting;
    {
      std::lock_guard lock(s_->mutex);
      s_->receiver_alive = false;
      dropped.swap(s_->queue);
      waiting.swap(s_->senders_waiting);
      s_->room.notify_all();
    }
    for (auto& w : waiting) w();
    s_.reset();
  }

 private:
  boost::asio::awaitable<void> wait_for_value(
      std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max()) {
    auto arm = [shared = s_, deadline](resume::Resumer<> resumer) {
      std::unique_lock lock(shared->mutex);
      if (!shared->queue.empty() || shared->senders == 0 || std::chrono::steady_clock::now() >= deadline) {
        lock.unlock();
        resumer();
        return;
      }
      shared->receiver_waiting = std::move(resumer);
    };
    auto wait = resume::until(std::move(arm));
    co_await std::move(wait);
  }

  std::shared_ptr<detail::Shared<T>> s_;
};

template <class T>
struct Channel {
  Sender<T> sender;
  Receiver<T> receiver;
};

template <class T>
Channel<T> channel(std::size_t capacity) {
  auto shared = std::make_shared<detail::Shared<T>>(capacity);
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace zv::rt::mpsc
