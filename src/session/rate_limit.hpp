#pragma once
// Limits on how fast a device may act: a bucket of device commands that refills steadily, a
// window of join attempts per client id, and a budget of new identities per source (the peer
// address on the local network, the relay's digest of the browser's address through the relay,
// else the relay connection).
// A device invents client ids freely, so only the source bounds how many persons one device can
// make; every map forgets idle entries once it grows large.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "common/keyed_hash.hpp"

namespace zv::session {

struct RateLimits {
  double bucket = 40;        // device commands in a burst
  double refill_per_s = 10;  // commands regained per second
  std::uint32_t joins = 5;   // joins allowed within the window
  std::uint64_t join_window_ms = 10000;
  // New identities per peer address on the hall network, where every phone has an address of its
  // own: a phone makes one, a few more when its browser forgets it or it switches rooms. Each
  // identity is a vote, so an address cycling its places makes no more than these.
  double lan_identities = 5;
  double lan_identities_per_min = 1;
  // New identities per address behind the relay: a class of 500 behind one school router joins at
  // once, and a device that comes back keeps its identity.
  double relayed_identities = 600;
  double relayed_identities_per_min = 10;
  // New identities per relay connection (a relay that names no address): a phone makes one, a few
  // more when it switches codes.
  double relay_identities = 3;
  double relay_identities_per_min = 1;
  // The bytes one relay connection's frames may bring (1 MiB, then 256 KiB a second), at the relay
  // and again at the host before any is opened: a phone's largest payload is a few tens of
  // kilobytes; copies of a large frame past it are dropped unread.
  static RateLimits frame_bytes() {
    RateLimits l;
    l.bucket = 1 << 20;
    l.refill_per_s = 256 * 1024;
    return l;
  }
  // Lifts every limit (benchmarks of the engine's own speed).
  static RateLimits lifted() { return {1e18, 1e18, 0xFFFFFFFFu, 0, 1e18, 1e18, 1e18, 1e18, 1e18, 1e18}; }
};

// Past this many devices the maps drop entries that no longer limit anyone.
inline constexpr std::size_t rate_entries_kept = 20000;

// The source key of a join that came through a relay that names no address: one per relay
// connection, with a phone's small budget.
std::string relay_source(std::string_view connection_id);
// The source key of a join through the relay from the address behind the relay's digest: a
// class's worth of identities.
std::string relayed_address_source(std::string_view digest);
// The source key of a join on the local network: one per peer address.
std::string lan_source(std::string_view address);

class RateLimiter {
 public:
  explicit RateLimiter(RateLimits limits) : limits_(limits) {}

  // Takes one device command (or `cost` of the bucket's units, such as bytes) from the device's
  // bucket; false when it holds less.
  bool take_command(const std::string& client_id, std::uint64_t now_ms, double cost = 1.0);
  // Counts a join attempt; false when the device has used up its joins in the window.
  bool take_join(const std::string& client_id, std::uint64_t now_ms);
  // Whether the source may make one more identity now; `take_identity` spends it. Joins without a
  // source come from inside the program and are not budgeted.
  bool has_identity(const std::string& source, std::uint64_t now_ms);
  void take_identity(const std::string& source, std::uint64_t now_ms);

 private:
  struct Bucket {
    double tokens = 0;
    std::uint64_t at_ms = 0;
  };
  // How many tokens a bucket holds at most and how fast it fills again.
  struct BucketRate {
    double burst;
    double per_ms;
  };
  static double refilled(const Bucket& b, BucketRate f, std::uint64_t now_ms);
  BucketRate identity_rate(std::string_view source) const;
  Bucket& identity_bucket(const std::string& source, std::uint64_t now_ms);
  void forget_idle(std::uint64_t now_ms);

  RateLimits limits_;
  common::KeyedMap<Bucket> buckets_;
  common::KeyedMap<std::deque<std::uint64_t>> joins_;
  common::KeyedMap<Bucket> identities_;
};

}  // namespace zv::session
