#pragma once
// The one door every listener of the program opens its connections through (the API, the
// participant server with its remote control, the relay): a bound on the connections one address
// holds open, a silence limit before a new connection's first request, a pause after a failed
// accept, and descriptors kept back for the program's own work (database, files, web views).

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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
};

// Descriptors no listener may take: what the program needs for its own work at any time.
std::uint64_t reserved_descriptors(std::uint64_t soft_limit);

// The process's soft descriptor limit, read when asked.
std::uint64_t descriptor_limit();

// A connection's place, its address's share, given back when it goes.
class Pass {
 public:
  Pass(AddressCounts::Hold hold, std::string address) : hold_(std::move(hold)), address_(std::move(address)) {}
  const std::string& address() const { return address_; }

 private:
  AddressCounts::Hold hold_;
  std::string address_;
};

class Door {
 public:
  explicit Door(Rules rules, std::uint64_t descriptors = descriptor_limit());
  const Rules& rules() const { return rules_; }
  // A place for the connection on descriptor `fd` from `address`, or nothing when the address holds
  // its share or the process runs short of descriptors. Descriptors are handed out lowest first,
  // so a connection on a high one means the ones below are all taken.
  std::optional<Pass> admit(const std::string& address, int fd);

 private:
  Rules rules_;
  std::uint64_t descriptors_;
  std::shared_ptr<AddressCounts> by_address_ = std::make_shared<AddressCounts>();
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
