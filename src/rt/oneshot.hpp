#pragma once
// A single-use reply channel: the sender sends at most one value; a sender dropped without
// sending reads as closed. The receiver may wait as a coroutine or block a plain thread.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "rt/resume.hpp"

namespace zv::rt::oneshot {

namespace detail {
template <class T>
struct Shared {
  std::mutex mutex;
  std::condition_variable done_cv;
  std::optional<T> value;
  bool done = false;  // a value arrived or the sender is gone
  bool receiver_alive = true;
  resume::Resumer<> waiting;

  void finish(std::unique_lock<std::mutex>& lock) {
    done = true;
    done_cv.notify_all();
    if (!waiting) return;
    auto w = std::move(waiting);
    waiting = nullptr;
    lock.unlock();
    w();
  }
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::Shared<T>> s) : s_(std::move(s)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& o) noexcept {
    close();
    s_ = std::move(o.s_);
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { close(); }

  // False when the receiver is gone (the value is dropped) or a value was sent already.
  bool send(T value) {
    if (!s_) return false;
    // The lock is declared after the last reference, so it is released before that reference can free the mutex.
    const auto shared = std::move(s_);
    std::unique_lock lock(shared->mutex);
    const bool taken = shared->receiver_alive;
    if (taken) shared->value.emplace(std::move(value));
    shared->finish(lock);
    return taken;
  }

  bool receiver_waiting() const {
    if (!s_) return false;
    std::lock_guard lock(s_->mutex);
    return s_->receiver_alive;
  }

 private:
  void close() {
    if (!s_) return;
    const auto shared = std::move(s_);
    std::unique_lock lock(shared->mutex);
    shared->finish(lock);
  }

  std::shared_ptr<detail::Shared<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::Shared<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    s_->receiver_alive = false;
  }

  // The value, or none when the sender went away without one.
  boost::asio::awaitable<std::optional<T>> recv() {
    auto arm = [shared = s_](resume::Resumer<> resumer) {
      std::unique_lock lock(shared->mutex);
      if (shared->done) {
        lock.unlock();
        resumer();
        return;
      }
      shared->waiting = std::move(resumer);
    };
    auto wait = resume::until(std::move(arm));
    co_await std::move(wait);
    std::lock_guard lock(s_->mutex);
    co_return std::move(s_->value);
  }

  // For plain threads: waits at most `limit`; none on time-out or when the sender went away.
  std::optional<T> recv_blocking(std::chrono::milliseconds limit) {
    std::unique_lock lock(s_->mutex);
    if (!s_->done_cv.wait_for(lock, limit, [&] { return s_->done; })) return std::nullopt;
    return std::move(s_->value);
  }

  // Whether the sender has sent or gone.
  bool ready() const {
    std::lock_guard lock(s_->mutex);
    return s_->done;
  }

 private:
  std::shared_ptr<detail::Shared<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto shared = std::make_shared<detail::Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace zv::rt::oneshot
