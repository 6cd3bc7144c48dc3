#pragma once
// The Wi-Fi network the participants must join: its name and the computer's address in it, the
// networks in range (remembered for ten minutes) and the computer's own hotspot. Everything asks
// the platform's Wi-Fi client, so it runs on the blocking pool.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/wifi.hpp"
#include "server/adapters.hpp"

namespace zv::server::wifi {

struct Netz {
  std::string ssid;
  std::optional<int> signal;  // 0 to 100
  bool operator==(const Netz&) const = default;
};

nlohmann::ordered_json to_json(const Netz& n);
nlohmann::ordered_json to_json(const std::optional<platform::wifi::Hotspot>& h);

// 2 * (rssi + 100), kept within 0 to 100.
int signal_aus_rssi(double rssi);

// Trimmed, nameless dropped, equal names merged into the first with the stronger signal, then
// stronger first and by lower-case name.
std::vector<Netz> ordne(std::vector<Netz> list);

namespace imp {
std::optional<std::string> adapter(platform::wifi::Client& c);
std::optional<std::string> adapter();
// The cached networks, plus an active scan when asked or when nothing is cached; unordered.
std::vector<Netz> netze(platform::wifi::Client& c, bool scan);
// {"status": "ok", "ssid"} / "none" / "pending" (the permission was just requested) / "denied".
nlohmann::json query(platform::wifi::Client& c);
}  // namespace imp

// Networks seen in the last ten minutes, with their last signal.
class Gedaechtnis {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit Gedaechtnis(Clock clock = [] { return std::chrono::steady_clock::now(); });
  // Forgets what is 600 s old, takes in the fresh list and answers the ordered whole.
  std::vector<Netz> merke(const std::vector<Netz>& fresh);

 private:
  struct Eintrag {
    std::string ssid;
    std::optional<int> signal;
    std::chrono::steady_clock::time_point seen;
  };
  Clock clock_;
  std::mutex mutex_;
  std::vector<Eintrag> entries_;
};

std::vector<Netz> sichtbare_netze(platform::wifi::Client& c, Gedaechtnis& memory, bool scan);
// With the process's client and memory.
std::vector<Netz> sichtbare_netze(bool scan);

// The first ordinary IPv4 address of the Wi-Fi interface in the list.
std::optional<std::string> wlan_ip(const std::optional<std::string>& adapter,
                                   const std::vector<InterfaceAddress>& list);
std::optional<std::string> wlan_ip();

// The answer of `wifi_ssid`, "ip" added to an "ok" when the Wi-Fi interface has an address.
nlohmann::json ssid_status(platform::wifi::Client& c, const std::vector<InterfaceAddress>& list);
nlohmann::json ssid_status();

std::optional<platform::wifi::Hotspot> eigener_hotspot();

}  // namespace zv::server::wifi
