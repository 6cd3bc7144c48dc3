/*
 * Lets coroutines share one server's state: a lock made from a one-token channel, a wake flag with
 * a callback, and a stop that reaches the registered connections. The flag is stored before the
 * callback runs, so a wake-up survives a loop that has not set one yet. Callbacks run after the
 * mutexes are released, so they may call back in here.
 */
#include "server/server_state.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zv::server {

boost::asio::awaitable<void> AsyncMutex::lock() {
  auto [ec] =
      co_await tokens_.async_send(boost::system::error_code{}, boost::asio::as_tuple(boost::asio::use_awaitable));
  (void)ec;
}

void AsyncMutex::unlock() {
  tokens_.try_receive([](boost::system::error_code) {});
}

void Notifier::notify() {
  std::function<void()> nudge;
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
    nudge = nudge_;
  }
  if (nudge) nudge();
}

bool Notifier::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(pending_, false);
}

void Notifier::set_nudge(std::function<void()> nudge) {
  std::function<void()> now;
  {
    std::lock_guard lock(mutex_);
    nudge_ = std::move(nudge);
    if (pending_) now = nudge_;
  }
  if (now) now();
}

void ServerState::begin_stop() {
  if (stopping.exchange(true)) return;
  std::vector<std::shared_ptr<Notifier>> wake;
  {
    std::lock_guard lock(live_mutex);
    for (auto& [number, weak] : live)
      if (auto n = weak.lock()) wake.push_back(std::move(n));
  }
  for (auto& n : wake) n->notify();
}

void ServerState::add_live(std::uint64_t connection, std::weak_ptr<Notifier> wake) {
  {
    std::lock_guard lock(live_mutex);
    live[connection] = wake;
  }
  // Checked after the insert: begin_stop sets the flag before it reads the map, so a connection
  // joining meanwhile is woken by one side or both.
  if (stopping.load())
    if (auto n = wake.lock()) n->notify();
}

void ServerState::remove_live(std::uint64_t connection) {
  std::lock_guard lock(live_mutex);
  live.erase(connection);
}

}  // namespace zv::server
