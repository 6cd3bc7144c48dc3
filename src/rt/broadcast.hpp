#pragma once
// A multi-producer broadcast of shared immutable values: every receiver sees every value sent
// after it subscribed, in send order. The channel keeps the last `capacity` values; a receiver
// that falls further behind first reads "lagged n" (n values it lost) and then the oldest value
// still kept. Closed for receivers once every sender is gone and they have read what is kept.
// A value's last reader takes the channel's reference with it: a value everyone has read is not
// kept (a large one would hold its memory, and whoever sends when its slot comes round would pay
// for freeing it).
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include "rt/resume.hpp"

namespace zv::rt::broadcast {

struct Lagged {
  std::uint64_t missed = 0;
};
struct Closed {};
struct Empty {};

template <class T>
using Item = std::shared_ptr<const T>;

template <class T>
using Received = std::variant<Item<T>, Lagged, Closed>;

namespace detail {

template <class T>
struct Slot {
  Item<T> value;
  std::size_t unread = 0;  // receivers that have yet to read it
};

template <class T>
struct Shared {
  Shared(std::size_t cap, std::function<void()> gone) : capacity(cap == 0 ? 1 : cap), on_gone(std::move(gone)) {}
  // The kept values go first, so `on_gone` sees their memory freed.
  ~Shared() {
    if (!on_gone) return;
    std::deque<Slot<T>>().swap(ring);
    on_gone();
  }

  std::mutex mutex;
  std::size_t capacity;
  std::deque<Slot<T>> ring;  // values with sequence numbers first_seq ...
  std::uint64_t first_seq = 0;
  std::uint64_t next_seq = 0;  // the sequence number of the next value sent
  std::size_t senders = 0;
  std::size_t receivers = 0;
  std::vector<resume::Resumer<>> waiting;
  std::function<void()> on_gone;

  // The woken handlers are destroyed before the lock is taken again: at shutdown destroying one
  // destroys its coroutine, whose receiver takes this lock.
  void wake_all(std::unique_lock<std::mutex>& lock) {
    if (waiting.empty()) return;
    {
      auto all = std::move(waiting);
      waiting.clear();
      lock.unlock();
      for (auto& w : all) w();
    }
    lock.lock();
  }
};

}  // namespace detail

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(std::shared_ptr<detail::Shared<T>> s, std::uint64_t next) : s_(std::move(s)), next_(next) {}
  Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)), next_(o.next_) {}
  Receiver& operator=(Receiver&& o) noexcept {
    release();
    s_ = std::move(o.s_);
    next_ = o.next_;
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  boost::asio::awaitable<Received<T>> recv() {
    for (;;) {
      auto r = try_recv();
      if (!std::holds_alternative<Empty>(r)) co_return to_received(std::move(r));
      auto next = wait();
      co_await std::move(next);
    }
  }

  // The sequence number of the next value this receiver reads (values are numbered from 0 in send
  // order); after a "lagged" report, that of the oldest value still kept.
  std::uint64_t position() const { return next_; }

  std::variant<Item<T>, Lagged, Closed, Empty> try_recv() {
    std::lock_guard lock(s_->mutex);
    if (next_ < s_->first_seq) {
      const Lagged lag{s_->first_seq - next_};
      next_ = s_->first_seq;
      return lag;
    }
    if (next_ < s_->next_seq) {
      auto& slot = s_->ring[static_cast<std::size_t>(next_++ - s_->first_seq)];
      if (--slot.unread == 0) return std::move(slot.value);
      return slot.value;
    }
    if (s_->senders == 0) return Closed{};
    return Empty{};
  }

 private:
  static Received<T> to_received(std::variant<Item<T>, Lagged, Closed, Empty>&& r) {
    if (auto* item = std::get_if<Item<T>>(&r)) return std::move(*item);
    if (auto* lag = std::get_if<Lagged>(&r)) return *lag;
    return Closed{};
  }

  boost::asio::awaitable<void> wait() {
    auto arm = [shared = s_, next = next_](resume::Resumer<> resumer) {
      std::unique_lock lock(shared->mutex);
      if (next < shared->next_seq || shared->senders == 0) {
        lock.unlock();
        resumer();
        return;
      }
      shared->waiting.push_back(std::move(resumer));
    };
    auto wait = resume::until(std::move(arm));
    co_await std::move(wait);
  }

  // What this receiver never read no longer waits for it; a value nobody is left to read is freed
  // after the lock.
  void release() {
    if (!s_) return;
    std::vector<Item<T>> freed;
    {
      std::lock_guard lock(s_->mutex);
      --s_->receivers;
      for (auto seq = std::max(next_, s_->first_seq); seq < s_->next_seq; ++seq) {
        auto& slot = s_->ring[static_cast<std::size_t>(seq - s_->first_seq)];
        if (--slot.unread == 0) freed.push_back(std::move(slot.value));
      }
    }
    freed.clear();  // before the channel itself may go
    s_.reset();
  }

  std::shared_ptr<detail::Shared<T>> s_;
  std::uint64_t next_ = 0;
};

namespace detail {
template <class T>
Receiver<T> subscribe(const std::shared_ptr<Shared<T>>& s) {
  std::lock_guard lock(s->mutex);
  ++s->receivers;
  return Receiver<T>(s, s->next_seq);
}
}  // namespace detail

// Tells where the broadcast stands without reading it: it keeps no value for itself and does not
// keep the channel open as a sender would.
template <class T>
class Observer {
 public:
  explicit Observer(std::shared_ptr<detail::Shared<T>> s) : s_(std::move(s)) {}

  // The sequence number the next value sent will carry.
  std::uint64_t head() const {
    std::lock_guard lock(s_->mutex);
    return s_->next_seq;
  }

  // Whether every sender is gone: nothing more will be sent.
  bool closed() const {
    std::lock_guard lock(s_->mutex);
    return s_->senders == 0;
  }

  // A receiver that sees every value sent from now on, for one who reads only at times; once
  // every sender is gone it reads "closed".
  Receiver<T> subscribe() const { return detail::subscribe(s_); }

 private:
  std::shared_ptr<detail::Shared<T>> s_;
};

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::Shared<T>> s) : s_(std::move(s)) {
    std::lock_guard lock(s_->mutex);
    ++s_->senders;
  }
  Sender(const Sender& o) : Sender(o.s_) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { release(); }

  explicit operator bool() const { return s_ != nullptr; }

  // Sends to every current receiver; never waits. Returns how many receivers there were; with
  // none the value is dropped.
  std::size_t send(Item<T> value) {
    Item<T> evicted;  // freed once the lock is let go
    std::unique_lock lock(s_->mutex);
    if (s_->receivers == 0) return 0;
    s_->ring.push_back({std::move(value), s_->receivers});
    ++s_->next_seq;
    if (s_->ring.size() > s_->capacity) {
      evicted = std::move(s_->ring.front().value);
      s_->ring.pop_front();
      ++s_->first_seq;
    }
    const std::size_t n = s_->receivers;
    s_->wake_all(lock);
    return n;
  }
  std::size_t send(T value) { return send(std::make_shared<const T>(std::move(value))); }

  // A receiver that sees every value sent from now on.
  Receiver<T> subscribe() const { return detail::subscribe(s_); }

  Observer<T> observer() const { return Observer<T>(s_); }

  std::size_t receiver_count() const {
    std::lock_guard lock(s_->mutex);
    return s_->receivers;
  }

 private:
  void release() {
    if (!s_) return;
    std::unique_lock lock(s_->mutex);
    if (--s_->senders == 0) s_->wake_all(lock);
    lock.unlock();
    s_.reset();
  }

  std::shared_ptr<detail::Shared<T>> s_;
};

// A new channel and its first receiver (drop it when nobody listens yet). `on_gone`, when given,
// runs once the last sender and receiver are gone and the kept values are freed, on the thread
// that let go of the channel last.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity, std::function<void()> on_gone = {}) {
  auto shared = std::make_shared<detail::Shared<T>>(capacity, std::move(on_gone));
  Sender<T> sender(shared);
  auto receiver = sender.subscribe();
  return {std::move(sender), std::move(receiver)};
}

}  // namespace zv::rt::broadcast
