#include "server/door.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "rt/close_on_exec.hpp"

namespace zv::server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::string address_key(const asio::ip::address& address) {
  if (!address.is_v6()) return address.to_string();
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
  auto bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::address_v6(bytes).to_string() + "/64";
}

namespace door {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
}

std::uint64_t reserved_descriptors(std::uint64_t soft_limit) {
  // An eighth, at least 64: the database, its journal, media files, the web views' pipes and a
  // child process or two stay possible with every listener full.
  return std::max<std::uint64_t>(64, soft_limit / 8);
}

std::uint64_t descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1u << 20;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::optional<std::uint64_t> Held::take(std::uint64_t most, bool room_left) {
  std::function<void()> close;
  std::uint64_t id = 0;
  {
    const std::lock_guard lock(mutex_);
    if (!room_left || held_ >= most) {
      const auto oldest = std::min_element(waiting_.begin(), waiting_.end(),
                                           [](const auto& a, const auto& b) { return a.second.since < b.second.since; });
      if (oldest == waiting_.end()) return std::nullopt;
      // Its place passes to the newcomer now; its own goes when it has closed.
      close = std::move(oldest->second.close);
      waiting_.erase(oldest);
    }
    ++held_;
    id = ++next_;
  }
  if (close) close();
  return id;
}

void Held::idle(std::uint64_t id, std::function<void()> close) {
  const std::lock_guard lock(mutex_);
  waiting_[id] = Waiting{std::chrono::steady_clock::now(), std::move(close)};
}

void Held::busy(std::uint64_t id) {
  const std::lock_guard lock(mutex_);
  waiting_.erase(id);
}

void Held::give_back(std::uint64_t id) {
  const std::lock_guard lock(mutex_);
  waiting_.erase(id);
  --held_;
}

std::uint64_t Held::held() const {
  const std::lock_guard lock(mutex_);
  return held_;
}

Pass::~Pass() {
  if (held_) held_->give_back(id_);
}

void Pass::idle(std::function<void()> close) {
  if (held_) held_->idle(id_, std::move(close));
}

void Pass::busy() {
  if (held_) held_->busy(id_);
}

Door::Door(Rules rules, std::uint64_t descriptors) : rules_(rules), descriptors_(descriptors) {}

std::optional<Pass> Door::admit(const std::string& address, int fd) {
  if (fd < 0) return std::nullopt;
  auto hold = by_address_->take(address, rules_.per_address);
  if (!hold) return std::nullopt;
  const auto reserved = reserved_descriptors(descriptors_);
  const auto listeners = descriptors_ > reserved ? descriptors_ - reserved : 0;
  const auto most = static_cast<std::uint64_t>(static_cast<double>(listeners) * std::clamp(rules_.share, 0.0, 1.0));
  const bool room_left = static_cast<std::uint64_t>(fd) + 1 + reserved <= descriptors_;
  const auto id = held_->take(most, room_left);
  if (!id) return std::nullopt;
  return Pass(std::move(*hold), address, held_, *id);
}

asio::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<Door> door,
                                  std::function<asio::any_io_executor()> next, Serve serve,
                                  std::function<bool()> stopping) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    auto accept = rt::accept_close_on_exec(*acceptor, next());
    auto [ec, socket] = co_await std::move(accept);
    if (!acceptor->is_open() || stopping()) co_return;
    if (ec) {
      pause.expires_after(door->rules().accept_pause);
      co_await pause.async_wait(use_tuple);
      continue;
    }
    boost::system::error_code peer_ec;
    const auto peer = socket.remote_endpoint(peer_ec);
    auto pass = door->admit(peer_ec ? std::string("unknown") : address_key(peer.address()), socket.native_handle());
    if (!pass) {
      socket.close(peer_ec);  // the address holds its share already, or the process runs short
      continue;
    }
    serve(std::move(socket), std::move(*pass));
  }
}

}  // namespace door
}  // namespace zv::server
