#pragma once
// The reachability self-test: a phone opens a test link from a QR code, and the app learns whether
// it arrived, either at a small temporary server on the participant ports (local network) or at
// the internet relay, which is asked about the visit.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "server/ports.hpp"

namespace zv::server::selftest {

struct ProbeState {
  std::string nonce;  // 8 lower-case hex digits (local variant)
  std::mutex from_mutex;
  std::optional<std::string> from;  // the last visitor's IP address
  std::atomic<bool> seen{false};
};

// Stops the temporary server when sent on or dropped.
struct Shutdown;

struct Probe {
  Probe();
  Probe(Probe&&) noexcept;
  Probe& operator=(Probe&&) noexcept;
  ~Probe();
  std::unique_ptr<Shutdown> shutdown;  // local variant only
  std::string url;
  std::optional<std::string> status_url;  // relay variant only
  std::shared_ptr<ProbeState> state;
};

struct Options {
  std::vector<std::uint16_t> ports = participant_ports();
  std::string bind_address = "0.0.0.0";
  std::chrono::milliseconds relay_limit{5000};
};

// At most one running self-test; registered once at start.
class ProbeManager {
 public:
  explicit ProbeManager(Options options = {}) : options_(std::move(options)) {}
  const Options& options() const { return options_; }
  std::optional<Probe> take();
  // Stores the probe; a probe that is still there is dropped (which stops its server).
  void put(Probe probe);
  template <class F>
  auto with(F f) {
    std::lock_guard lock(mutex_);
    return f(probe_);
  }

 private:
  Options options_;
  std::mutex mutex_;
  std::optional<Probe> probe_;
};

struct Antwort {
  int status = 200;
  std::string content_type;
  std::string body;
};

// The visit of GET "/selftest/{segment}" from the address `peer`.
Antwort hit(ProbeState& state, std::string_view segment, std::string_view peer);

// The relay's answer on the status link: true seen, false waiting, else the failure text.
std::expected<bool, std::string> relay_seen(const std::string& status_url,
                                            std::chrono::milliseconds limit = std::chrono::seconds(5));

// {"qr_svg", "url"}; fails with AppError invalid when no port is free.
nlohmann::json reachability_start(ProbeManager& mgr, const std::optional<std::string>& relay_url);
nlohmann::json reachability_status(ProbeManager& mgr);
void reachability_stop(ProbeManager& mgr);

}  // namespace zv::server::selftest
