#pragma once
// The one door every listener of the program opens its connections through (the API, the
// participant server with its remote control, the relay): a bound on the connections one address
// holds open, a silence limit before a new connection's first request, a pause after a failed
// accept, descriptors kept back for the program's own work (database, files, web views), and each
// listener's own share of the rest. A connection that has proved nothing yet is the first to go:
// at a share (its address's or its listener's) the door closes, for a newcomer, the oldest that has
// not sent its first request (or finished its TLS handshake) in a short grace since its admission,
// then the keep-alive connection that has waited longest for its next request (its browser opens
// another when it needs one), then the youngest still within its grace (a phone's request can lag
// its connection while its browser opens others: a burst of silent connections closes its own
// tail, not the phone at its head), then one whose request waits unread, then the one that has
// waited longest since its request without joining (a WebSocket not joined, a relay browser its
// host has not confirmed; it goes at its join time anyway); only when none is there is the newcomer
// refused. A phone sends its request at once and joins right after, so however fast silent, slow
// or held connections are topped up, they go before it: they keep no phone out that is not yet in
// the room. A connection counts as one that has sent nothing from its admission on, before its
// serve task has even started. A crowded door gives newcomers a short time for their first byte.

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace zv::server {

// The key by which a peer is limited: its address; an IPv6 device picks addresses within its /64
// freely, so the /64 is its address.
std::string address_key(const boost::asio::ip::address& address);

namespace door {

struct Rules {
  // Connections one address may hold open at once on this listener.
  std::uint32_t per_address = 64;
  // How long a new connection may stay silent before its first request.
  std::chrono::milliseconds first_request{10'000};
  // The same while the door is crowded: a phone's first request follows its connection at once.
  std::chrono::milliseconds crowded_first_request{3'000};
  // The wait after an accept that failed (out of descriptors): a retry at once would only spin.
  std::chrono::milliseconds accept_pause{100};
  // This listener's part of the descriptors left to listeners (after the program's own).
  double share = 1.0;
  // How long a just-admitted connection has for its first bytes before it ranks among the silent
  // ones that go first.
  std::chrono::milliseconds grace{150};
};

// Each listener's part of the descriptors left to listeners: the participant server (the phones
// and the remote), the local API; the rest stays for the program's relay link and its fetches. The
// relay process has one listener, which takes all.
inline constexpr double kParticipantShare = 0.7;
inline constexpr double kApiShare = 0.15;

// Descriptors no listener may take: what the program needs for its own work at any time.
std::uint64_t reserved_descriptors(std::uint64_t soft_limit);

// The process's soft descriptor limit, read when asked.
std::uint64_t descriptor_limit();

// The connections a door holds, each address's among them, and those that may be closed for a
// newcomer: the ones that have proved nothing yet and the ones waiting for their next request.
class Held {
 public:
  struct Place {
    std::uint64_t id = 0;
    // The door was crowded when it gave the place.
    bool crowded = false;
  };
  // A place for a connection from `address` when its address holds fewer than `per_address` and
  // the listener fewer than `most` (with descriptors left), or after closing the connection that
  // makes room: of the address at its share, of the listener at its; nothing when none may go.
  // `fd`: the connection's descriptor, looked at while it has sent no request.
  // `grace`: how long a connection stands among the young ones after its admission.
  std::optional<Place> take(const std::string& address, std::uint32_t per_address, std::uint64_t most, bool room_left,
                            int fd = -1, std::chrono::milliseconds grace = {});
  // The connection has not sent its first request yet; it keeps the age of its arrival. Every
  // connection stands so from its admission; one the door closed before its serve task gave its
  // close is closed by that close at once.
  void unproven(std::uint64_t id, std::function<void()> close);
  // The connection has asked, but not joined yet; it waits from now.
  void unjoined(std::uint64_t id, std::function<void()> close);
  void idle(std::uint64_t id, std::function<void()> close);
  void busy(std::uint64_t id);
  void give_back(std::uint64_t id);
  std::uint64_t held() const;
  std::uint32_t held_by(const std::string& address) const;

 private:
  enum class Standing { Busy, Unproven, Unjoined, Idle };
  using Order = std::pair<std::uint64_t, std::uint64_t>;  // (since, id): oldest first
  struct Connection {
    std::string address;
    Standing standing = Standing::Busy;
    std::uint64_t since = 0;
    std::function<void()> close{};
    int fd = -1;
    std::chrono::steady_clock::time_point admitted{};
    // Closed for a newcomer before it had a close of its own.
    bool closing = false;
  };
  struct Closable {
    std::set<Order> unproven;
    std::set<Order> unjoined;
    std::set<Order> idle;
    // The oldest that has sent nothing past its grace, else the one waiting longest for its next
    // request, else the youngest that has sent nothing within its grace, else the oldest whose
    // request waits unread, else the longest not joined; nothing when none is there. A phone's
    // request often waits in its socket, not yet read, when the door looks.
    std::optional<Order> first(const std::map<std::uint64_t, Connection>& connections,
                               std::chrono::steady_clock::time_point young_since) const;
    std::set<Order>& of(Standing standing);
  };
  struct Address {
    std::uint32_t held = 0;
    Closable closable;
  };
  // Gives back the close to run at once when the door chose the connection before it had one.
  std::function<void()> stand(std::uint64_t id, Standing standing, std::function<void()> close);
  // Takes the connection out of the closable ones; gives back its close.
  std::function<void()> settle(std::uint64_t id, Connection& c);
  mutable std::mutex mutex_;
  std::uint64_t held_ = 0;
  std::uint64_t next_ = 0;
  std::uint64_t waiting_since_ = 0;
  std::map<std::uint64_t, Connection> connections_;
  std::map<std::string, Address> addresses_;
  Closable closable_;
};

// A connection's place, on its address's share and its listener's, given back when it goes.
class Pass {
 public:
  Pass(std::shared_ptr<Held> held, std::uint64_t id, std::string address, std::chrono::milliseconds first_request)
      : held_(std::move(held)), id_(id), address_(std::move(address)), first_request_(first_request) {}
  Pass(Pass&& other) noexcept = default;
  // Gives back what this pass held before taking the other's.
  Pass& operator=(Pass&& other) noexcept {
    std::swap(held_, other.held_);
    std::swap(id_, other.id_);
    std::swap(address_, other.address_);
    std::swap(first_request_, other.first_request_);
    return *this;
  }
  ~Pass();
  const std::string& address() const { return address_; }
  // How long the connection may take for its first request (its TLS handshake too): short when
  // the door was crowded as it came in.
  std::chrono::milliseconds first_request() const { return first_request_; }
  // Until it has proved something, and while it waits for its next request, the connection may be
  // closed (by `close`, which may run on any thread) to make room for a newcomer: `unproven` before
  // its first request (so it stands from its admission, until its close is given), `unjoined` after
  // a request that has not joined it yet, `idle` between requests; `busy` once it has a request, or
  // has joined.
  void unproven(std::function<void()> close);
  void unjoined(std::function<void()> close);
  void idle(std::function<void()> close);
  void busy();
  // `busy` for another thread, callable after the pass is gone (then it does nothing).
  std::function<void()> proved() const;

 private:
  std::shared_ptr<Held> held_;
  std::uint64_t id_;
  std::string address_;
  std::chrono::milliseconds first_request_;
};

// A close the door may call from any thread: it runs on the socket's own executor, and only while
// the returned keeper lives (the socket moved or gone, it does nothing).
template <class Socket>
std::pair<std::shared_ptr<Socket*>, std::function<void()>> closer(Socket& socket) {
  auto keeper = std::make_shared<Socket*>(&socket);
  auto close = [weak = std::weak_ptr<Socket*>(keeper), ex = socket.get_executor()] {
    boost::asio::post(ex, [weak] {
      if (const auto s = weak.lock()) {
        boost::system::error_code ignored;
        (*s)->close(ignored);
      }
    });
  };
  return {std::move(keeper), std::move(close)};
}

class Door {
 public:
  explicit Door(Rules rules, std::uint64_t descriptors = descriptor_limit());
  const Rules& rules() const { return rules_; }
  // A place for the connection on descriptor `fd` from `address`, or nothing when the address holds
  // its share, or the listener holds its share (or the process runs short of descriptors), and no
  // connection that may go is there to make room. Descriptors are handed out lowest first, so a
  // connection on a high one means the ones below are all taken.
  std::optional<Pass> admit(const std::string& address, int fd);
  // The connections this door holds now.
  std::uint64_t held() const { return held_->held(); }

 private:
  Rules rules_;
  std::uint64_t descriptors_;
  std::shared_ptr<Held> held_ = std::make_shared<Held>();
};

// Accepts until the acceptor is closed or `stopping` says so. Each admitted connection is handed to
// `serve` with its pass, its socket bound to the executor `next` gives; a connection the door
// refuses is closed at once.
using Serve = std::function<void(boost::asio::ip::tcp::socket, Pass)>;
boost::asio::awaitable<void> accept_loop(std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor,
                                         std::shared_ptr<Door> door, std::function<boost::asio::any_io_executor()> next,
                                         Serve serve, std::function<bool()> stopping);

}  // namespace door
}  // namespace zv::server
