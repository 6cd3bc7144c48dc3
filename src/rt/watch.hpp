#pragma once
// A watched value: one sender replaces it, any number of receivers read the latest value and can
// wait until it changes. Closed for receivers once the sender is gone.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "rt/resume.hpp"

namespace zv::rt::watch {

namespace detail {
template <class T>
struct Shared {
  explicit Shared(T v) : value(std::move(v)) {}
  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  bool sender_alive = true;
  std::vector<resume::Resumer<>> waiting;

  void wake_all(std::unique_lock<std::mutex>& lock) {
    auto all = std::move(waiting);
    waiting.clear();
    lock.unlock();
    for (auto& w : all) w();
  }
};
}  // namespace detail

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::Shared<T>> s) : s_(std::move(s)) {
    std::lock_guard lock(s_->mutex);
    seen_ = s_->version;
  }

  // A copy of the latest value; it counts as seen.
  T borrow() {
    std::lock_guard lock(s_->mutex);
    seen_ = s_->version;
    return s_->value;
  }

  // Waits until a value newer than the last seen one is sent; false when the sender is gone.
  boost::asio::awaitable<bool> changed() {
    auto arm = [shared = s_, seen = seen_](resume::Resumer<> resumer) {
      std::unique_lock lock(shared->mutex);
      if (shared->version != seen || !shared->sender_alive) {
        lock.unlock();
        resumer();
        return;
      }
      shared->waiting.push_back(std::move(resumer));
    };
    auto wait = resume::until(std::move(arm));
    co_await std::move(wait);
    std::lock_guard lock(s_->mutex);
    if (s_->version == seen_) co_return false;
    seen_ = s_->version;
    co_return true;
  }

 private:
  std::shared_ptr<detail::Shared<T>> s_;
  std::uint64_t seen_ = 0;
};

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::Shared<T>> s) : s_(std::move(s)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&&) = delete;
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() {
    if (!s_) return;
    std::unique_lock lock(s_->mutex);
    s_->sender_alive = false;
    s_->wake_all(lock);
  }

  void send(T value) {
    std::unique_lock lock(s_->mutex);
    s_->value = std::move(value);
    ++s_->version;
    s_->wake_all(lock);
  }

  Receiver<T> subscribe() const { return Receiver<T>(s_); }

 private:
  std::shared_ptr<detail::Shared<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel(T initial) {
  auto shared = std::make_shared<detail::Shared<T>>(std::move(initial));
  Sender<T> sender(shared);
  Receiver<T> receiver(shared);
  return {std::move(sender), std::move(receiver)};
}

}  // namespace zv::rt::watch
