#pragma once
// The one door every listener of the program opens its connections through (the API, the
// participant server with its remote control, the relay): a bound on the connections one address
// holds open, a silence limit before a new connection's first request, a pause after a failed
// accept, descriptors kept back for the program's own work (database, files, web views), and each
// listener's own share of the rest. At its share a door makes room for a newcomer by closing the
// connection that has waited longest for its next request; only when none waits is the newcomer
// refused, so held connections keep no phone out that is not yet in the room.

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "server/address_counts.hpp"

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
  // The wait after an accept that failed (out of descriptors): a retry at once would only spin.
  std::chrono::milliseconds accept_pause{100};
  // This listener's part of the descriptors left to listeners (after the program's own).
  double share = 1.0;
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

// The connections a door holds, and those of them waiting for their next request.
class Held {
 public:
  // A place when fewer than `most` are held, or after closing the longest waiting one.
  std::optional<std::uint64_t> take(std::uint64_t most, bool room_left);
  void idle(std::uint64_t id, std::function<void()> close);
  void busy(std::uint64_t id);
  void give_back(std::uint64_t id);
  std::uint64_t held() const;

 private:
  struct Waiting {
    std::chrono::steady_clock::time_point since;
    std::function<void()> close;
  };
  mutable std::mutex mutex_;
  std::uint64_t held_ = 0;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, Waiting> waiting_;
};

// A connection's place, its address's share and its listener's, given back when it goes.
class Pass {
 public:
  Pass(AddressCounts::Hold hold, std::string address, std::shared_ptr<Held> held = nullptr, std::uint64_t id = 0)
      : hold_(std::move(hold)), address_(std::move(address)), held_(std::move(held)), id_(id) {}
  Pass(Pass&& other) noexcept = default;
  // Gives back what this pass held before taking the other's.
  Pass& operator=(Pass&& other) noexcept {
    std::swap(hold_, other.hold_);
    std::swap(address_, other.address_);
    std::swap(held_, other.held_);
    std::swap(id_, other.id_);
    return *this;
  }
  ~Pass();
  const std::string& address() const { return address_; }
  // While the connection waits for its next request it may be closed (by `close`, which may run
  // on any thread) to make room for a newcomer; `busy` once a request comes.
  void idle(std::function<void()> close);
  void busy();

 private:
  AddressCounts::Hold hold_;
  std::string address_;
  std::shared_ptr<Held> held_;
  std::uint64_t id_;
};

class Door {
 public:
  explicit Door(Rules rules, std::uint64_t descriptors = descriptor_limit());
  const Rules& rules() const { return rules_; }
  // A place for the connection on descriptor `fd` from `address`, or nothing when the address holds
  // its share, or the listener holds its share (or the process runs short of descriptors) and none
  // of its connections waits to be closed. Descriptors are handed out lowest first, so a
  // connection on a high one means the ones below are all taken.
  std::optional<Pass> admit(const std::string& address, int fd);
  // The connections this door holds now.
  std::uint64_t held() const { return held_->held(); }

 private:
  Rules rules_;
  std::uint64_t descriptors_;
  std::shared_ptr<AddressCounts> by_address_ = std::make_shared<AddressCounts>();
  std::shared_ptr<Held> held_ = std::make_shared<Held>();
};

// Accepts until the acceptor is closed or `stopping` says so. Each admitted connection is handed to
// `serve` with its pass, its socket bound to the executor `next` gives; a connection the door
// refuses is closed at once.
using Serve = std::function<void(boost::asio::ip::tcp::socket, Pass)>;
boost::asio::awaitable<void> accept_loop(std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor,
                                         std::shared_ptr<Door> door,
                                         std::function<boost::asio::any_io_executor()> next, Serve serve,
                                         std::function<bool()> stopping);

}  // namespace door
}  // namespace zv::server
