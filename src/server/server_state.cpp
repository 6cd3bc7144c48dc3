#include "server/server_state.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zv::server {

boost::asio::awaitable<void> AsyncMutex::lock() {
  auto [ec] = co_await tokens_.async_send(boost::system::error_code{}, boost::asio::as_tuple(boost::asio::use_awaitable));
  (void)ec;
}

void AsyncMutex::unlock() { tokens_.try_receive([](boost::system::error_code) {}); }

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
  if (stopping.load())
    if (auto n = wake.lock()) n->notify();
}

void ServerState::remove_live(std::uint64_t connection) {
  std::lock_guard lock(live_mutex);
  live.erase(connection);
}

}  // namespace zv::server

namespace zv::server {

AddressCounts::Hold::~Hold() {
  if (!counts_) return;
  const std::lock_guard lock(counts_->mutex_);
  const auto it = counts_->counts_.find(address_);
  if (it != counts_->counts_.end() && --it->second == 0) counts_->counts_.erase(it);
}

std::optional<AddressCounts::Hold> AddressCounts::take(const std::string& address, std::uint32_t limit) {
  {
    const std::lock_guard lock(mutex_);
    auto& held = counts_[address];
    if (held >= limit) {
      if (held == 0) counts_.erase(address);
      return std::nullopt;
    }
    ++held;
  }
  return Hold(shared_from_this(), address);
}

std::string address_key(const boost::asio::ip::address& address) {
  if (!address.is_v6()) return address.to_string();
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
  auto bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace zv::server
