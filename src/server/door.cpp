/*
 * Decides which accepted connections may stay open and which must close to make room. accept_loop
 * takes a socket and asks Door::admit, which works out the listener's share and has Held::take
 * find a place; the resulting Pass goes with the socket to serve and gives the place back when
 * destroyed. Until then the Pass reports how far the connection has come, and Held keeps each
 * closable one in two sorted sets, its address's and the listener's. Counts and sets change under
 * Held's one mutex, and closes run after it is released.
 */
#include "server/door.hpp"

#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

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
  // An IPv4 peer seen through an IPv6 socket gets the same key as over plain IPv4, so it has one
  // share and not two.
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
  auto bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  // The address is rebuilt from its bytes alone, so a scope id does not become part of the key.
  return asio::ip::address_v6(bytes).to_string() + "/64";
}

namespace door {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
}

// A limit of 1024 keeps back 128; a limit of 256 keeps back 64, because its eighth is only 32.
std::uint64_t reserved_descriptors(std::uint64_t soft_limit) {
  // An eighth, at least 64: the database, its journal, media files, the web views' pipes and a
  // child process or two stay possible with every listener full.
  return std::max<std::uint64_t>(64, soft_limit / 8);
}

std::uint64_t descriptor_limit() {
  rlimit limit{};
  // An unknown or unlimited limit becomes 1048576, a finite number the door can take shares of.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1u << 20;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

namespace {
// How many of the oldest unread connections the door looks into for one newcomer.
constexpr int kLookedInto = 32;

bool has_bytes_to_read(int fd) {
  struct stat st {};
  int waiting = 0;
  // Held stores only the descriptor's number and does not own it, so fstat first checks that it
  // still names a socket. A failed call counts as nothing to read.
  return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) && ::ioctl(fd, FIONREAD, &waiting) == 0 &&
         waiting > 0;
}
}  // namespace

std::optional<Held::Order> Held::Closable::first(const std::map<std::uint64_t, Connection>& connections,
                                                 std::chrono::steady_clock::time_point young_since) const {
  // Those that have sent no request stand in the order of their admission: the young ones last.
  const auto young = [&](const Order& order) {
    const auto c = connections.find(order.second);
    // With a grace of 150 ms, a connection admitted 100 ms ago is young and one admitted 200 ms
    // ago is not.
    return c != connections.end() && c->second.admitted > young_since;
  };
  const auto silent = [&](const Order& order) {
    const auto c = connections.find(order.second);
    return c == connections.end() || !has_bytes_to_read(c->second.fd);
  };
  // Each look may cost two system calls while Held's mutex is locked, so both passes are bounded.
  int looked = 0;
  for (auto it = unproven.begin(); it != unproven.end() && looked < kLookedInto && !young(*it); ++it, ++looked)
    if (silent(*it)) return *it;
  // A young one may be a phone whose request is on its way, one with bytes waiting a phone whose
  // request is not read yet: a keep-alive browser opens another connection when it needs one.
  if (!idle.empty()) return *idle.begin();
  looked = 0;
  // Walks from the newest back and stops at the first that is past its grace.
  for (auto it = unproven.rbegin(); it != unproven.rend() && looked < kLookedInto && young(*it); ++it, ++looked)
    if (silent(*it)) return *it;
  // What is left of the unproven here has bytes waiting or lay beyond the connections looked into.
  for (const auto* standing : {&unproven, &unjoined})
    if (!standing->empty()) return *standing->begin();
  return std::nullopt;
}

// Busy has no set and would fall through to idle, so settle and stand turn it away before they
// call this.
std::set<Held::Order>& Held::Closable::of(Standing standing) {
  if (standing == Standing::Unproven) return unproven;
  return standing == Standing::Unjoined ? unjoined : idle;
}

namespace {
// A door past three quarters of a share is crowded.
bool past_three_quarters(std::uint64_t held, std::uint64_t share) { return 4 * held >= 3 * share; }
}  // namespace

std::optional<Held::Place> Held::take(const std::string& address, std::uint32_t per_address, std::uint64_t most,
                                      bool room_left, int fd, std::chrono::milliseconds grace) {
  std::function<void()> close;
  Place place;
  const auto now = std::chrono::steady_clock::now();
  {
    const std::lock_guard lock(mutex_);
    // This creates the entry for a new address; a refusal below must erase it again, or refused
    // addresses would pile up in the map.
    auto& own = addresses_[address];
    std::optional<Order> victim;
    // An address at its share can only push out a connection of its own, even when the listener
    // has room.
    if (own.held >= per_address) {
      victim = own.closable.first(connections_, now - grace);
    } else if (!room_left || held_ >= most) {
      victim = closable_.first(connections_, now - grace);
    } else {
      // Id 0 stands for no victim; real ids start at 1, because next_ is raised before use.
      victim = Order{};  // room without closing anyone
    }
    if (!victim) {
      if (own.held == 0) addresses_.erase(address);
      return std::nullopt;
    }
    if (victim->second != 0) {
      // Its place passes to the newcomer now; its own goes when it has closed.
      auto& gone = connections_.at(victim->second);
      // settle leaves the victim Busy and outside the sets, so the next newcomer does not choose
      // it again. If it has no close yet, closing makes stand hand back the one it brings later.
      close = settle(victim->second, gone);
      gone.closing = !close;
      place.crowded = true;
    }
    // The newcomer is counted in: with 64 per address, the 48th connection is the first to find
    // the door crowded, as 4 * 48 equals 3 * 64.
    place.crowded =
        place.crowded || past_three_quarters(held_ + 1, most) || past_three_quarters(own.held + 1, per_address);
    // A victim stays counted until its own give_back, so held_ can exceed `most` for a while: at
    // 100 of 100 it becomes 101, and the next newcomer needs a victim as well.
    ++held_;
    ++own.held;
    place.id = ++next_;
    connections_[place.id] = Connection{.address = address, .standing = Standing::Unproven, .fd = fd, .admitted = now};
    // The key must equal the connection's since and id, here 0 and the new id, or settle could not
    // find it to erase.
    const Order order{0, place.id};
    closable_.unproven.insert(order);
    own.closable.unproven.insert(order);
  }
  // Runs after the unlock, because a close that came back into Held would lock mutex_ twice.
  if (close) close();
  return place;
}

// Needs mutex_ held. Takes the connection out of both sets while its since still matches the key,
// and returns an empty function when no close was given.
std::function<void()> Held::settle(std::uint64_t id, Connection& c) {
  if (c.standing != Standing::Busy) {
    const Order order{c.since, id};
    closable_.of(c.standing).erase(order);
    addresses_[c.address].closable.of(c.standing).erase(order);
  }
  c.standing = Standing::Busy;
  return std::exchange(c.close, {});
}

std::function<void()> Held::stand(std::uint64_t id, Standing standing, std::function<void()> close) {
  const std::lock_guard lock(mutex_);
  const auto it = connections_.find(id);
  if (it == connections_.end()) return {};
  auto& c = it->second;
  // The door has already chosen this connection, so the new close goes back to the caller to be
  // run and is not stored.
  if (c.closing) return close;
  // Its place in the order stays as it is; only the close is replaced.
  if (standing == Standing::Unproven && c.standing == Standing::Unproven) {
    c.close = std::move(close);
    return {};
  }
  settle(id, c);
  if (standing == Standing::Busy) return {};
  // Before its request a connection keeps the age of its arrival; one that has asked, or waits for
  // its next request, waits from now.
  c.since = standing == Standing::Unproven ? 0 : ++waiting_since_;
  c.standing = standing;
  c.close = std::move(close);
  const Order order{c.since, id};
  closable_.of(standing).insert(order);
  addresses_[c.address].closable.of(standing).insert(order);
  return {};
}

namespace {
void run(const std::function<void()>& close) {
  if (close) close();
}
}  // namespace

void Held::unproven(std::uint64_t id, std::function<void()> close) {
  run(stand(id, Standing::Unproven, std::move(close)));
}

void Held::unjoined(std::uint64_t id, std::function<void()> close) {
  run(stand(id, Standing::Unjoined, std::move(close)));
}

void Held::idle(std::uint64_t id, std::function<void()> close) { run(stand(id, Standing::Idle, std::move(close))); }

void Held::busy(std::uint64_t id) { stand(id, Standing::Busy, {}); }

void Held::give_back(std::uint64_t id) {
  std::function<void()> dropped;  // released outside the lock
  const std::lock_guard lock(mutex_);
  const auto it = connections_.find(id);
  if (it == connections_.end()) return;
  // Must come before the address entry is erased: settle looks the address up with [] and would
  // create it anew.
  dropped = settle(id, it->second);
  const auto own = addresses_.find(it->second.address);
  if (own != addresses_.end() && --own->second.held == 0) addresses_.erase(own);
  connections_.erase(it);
  --held_;
}

std::uint64_t Held::held() const {
  const std::lock_guard lock(mutex_);
  return held_;
}

std::uint32_t Held::held_by(const std::string& address) const {
  const std::lock_guard lock(mutex_);
  const auto it = addresses_.find(address);
  return it == addresses_.end() ? 0 : it->second.held;
}

Pass::~Pass() {
  // A pass that was moved from has no held_ and gives nothing back, so each place is returned
  // once.
  if (held_) held_->give_back(id_);
}

void Pass::unproven(std::function<void()> close) {
  if (held_) held_->unproven(id_, std::move(close));
}

void Pass::unjoined(std::function<void()> close) {
  if (held_) held_->unjoined(id_, std::move(close));
}

void Pass::idle(std::function<void()> close) {
  if (held_) held_->idle(id_, std::move(close));
}

void Pass::busy() {
  if (held_) held_->busy(id_);
}

std::function<void()> Pass::proved() const {
  // Captures the id and a weak pointer, not the pass. Ids are not used twice, so a late call
  // cannot mark another connection busy.
  return [weak = std::weak_ptr<Held>(held_), id = id_] {
    if (const auto held = weak.lock()) held->busy(id);
  };
}

Door::Door(Rules rules, std::uint64_t descriptors) : rules_(rules), descriptors_(descriptors) {}

std::optional<Pass> Door::admit(const std::string& address, int fd) {
  if (fd < 0) return std::nullopt;
  const auto reserved = reserved_descriptors(descriptors_);
  // With fewer descriptors than are reserved this is 0 instead of wrapping round, and every
  // newcomer is refused.
  const auto listeners = descriptors_ > reserved ? descriptors_ - reserved : 0;
  // Of 1024 descriptors 128 are reserved; a share of 0.7 of the other 896 gives 627, rounded down.
  const auto most = static_cast<std::uint64_t>(static_cast<double>(listeners) * std::clamp(rules_.share, 0.0, 1.0));
  // With the same 1024, descriptor 895 is the highest that still counts as room left.
  const bool room_left = static_cast<std::uint64_t>(fd) + 1 + reserved <= descriptors_;
  const auto place = held_->take(address, rules_.per_address, most, room_left, fd, rules_.grace);
  if (!place) return std::nullopt;
  return Pass(held_, place->id, address,
              place->crowded ? std::min(rules_.first_request, rules_.crowded_first_request) : rules_.first_request);
}

asio::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<Door> door,
                                  std::function<asio::any_io_executor()> next, Serve serve,
                                  std::function<bool()> stopping) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    auto accept = rt::accept_close_on_exec(*acceptor, next());
    auto [ec, socket] = co_await std::move(accept);
    // Asked before the error is looked at, so closing the acceptor ends the loop instead of
    // leading to a pause and another accept.
    if (!acceptor->is_open() || stopping()) co_return;
    if (ec) {
      pause.expires_after(door->rules().accept_pause);
      // use_tuple returns a wait's error as a value, so a cancelled pause does not throw out of
      // the loop.
      co_await pause.async_wait(use_tuple);
      continue;
    }
    boost::system::error_code peer_ec;
    const auto peer = socket.remote_endpoint(peer_ec);
    // Peers whose address cannot be read share the one key "unknown", and with it one address's
    // share.
    auto pass = door->admit(peer_ec ? std::string("unknown") : address_key(peer.address()), socket.native_handle());
    if (!pass) {
      socket.close(peer_ec);  // the address holds its share already, or the process runs short
      continue;
    }
    // The pass must live as long as the connection, since destroying it frees the place. The loop
    // accepts nothing more until serve returns.
    serve(std::move(socket), std::move(*pass));
  }
}

}  // namespace door
}  // namespace zv::server
