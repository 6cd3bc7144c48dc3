#pragma once
// A Wi-Fi client for tests whose interface query waits until the test lets it answer: stands for
// NetworkManager's subprocess that takes seconds (or never ends while the program is stopped).
#include <chrono>
#include <memory>
#include <condition_variable>
#include <mutex>

#include "platform/wifi.hpp"

namespace zv::testing {

class HeldWifi : public platform::wifi::Client {
 public:
  std::optional<std::string> adapter() override {
    std::unique_lock lock(mutex_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
    return std::string("wlan0");
  }
  std::optional<std::string> ssid() override { return std::nullopt; }
  platform::wifi::Erlaubnis erlaubnis() override { return platform::wifi::Erlaubnis::erteilt; }
  void erlaubnis_anfragen() override {}
  std::optional<std::vector<platform::wifi::Sichtung>> cached() override { return std::nullopt; }
  std::expected<std::vector<platform::wifi::Sichtung>, std::string> scan() override { return {}; }
  std::optional<platform::wifi::Hotspot> hotspot() override { return std::nullopt; }

  bool wait_entered() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool released_ = false;
};

// Lets the held query answer when the test ends early, so that no thread stays behind waiting.
struct ReleaseAtEnd {
  std::shared_ptr<HeldWifi> wifi;
  ~ReleaseAtEnd() { wifi->release(); }
};

}  // namespace zv::testing
