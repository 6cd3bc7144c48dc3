#pragma once
// The machine's Wi-Fi client: the default Wi-Fi interface, the network it is on, networks in
// range and the computer's own hotspot. On Linux NetworkManager answers through `nmcli`; tests
// install a fake. Every call may block (a subprocess) and belongs on the blocking pool.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::platform::wifi {

// One network as the platform reports it; rssi in dBm.
struct Sichtung {
  std::optional<std::string> ssid;
  double rssi = -100;
};

// The location permission that reading the network's name needs on some platforms.
enum class Erlaubnis { offen, verweigert, erteilt };

struct Hotspot {
  std::string ssid;
  std::string pass;
  bool on = false;
  bool operator==(const Hotspot&) const = default;
};

class Client {
 public:
  virtual ~Client() = default;
  // The default Wi-Fi interface's name, or none.
  virtual std::optional<std::string> adapter() = 0;
  // The name of the network the default interface is on, or none.
  virtual std::optional<std::string> ssid() = 0;
  virtual Erlaubnis erlaubnis() = 0;
  virtual void erlaubnis_anfragen() = 0;
  // The interface's last scan results; none when it has none (or no interface).
  virtual std::optional<std::vector<Sichtung>> cached() = 0;
  // An active scan; the failure is the platform's text.
  virtual std::expected<std::vector<Sichtung>, std::string> scan() = 0;
  virtual std::optional<Hotspot> hotspot() = 0;
};

// The process's client (NetworkManager's unless a test installed another).
std::shared_ptr<Client> client();
// Installs a client; nullptr restores NetworkManager's.
void set_client(std::shared_ptr<Client> c);

// A client that answers what the test put in; counts the calls that matter.
class FakeClient : public Client {
 public:
  std::optional<std::string> adapter() override;
  std::optional<std::string> ssid() override;
  Erlaubnis erlaubnis() override;
  void erlaubnis_anfragen() override;
  std::optional<std::vector<Sichtung>> cached() override;
  std::expected<std::vector<Sichtung>, std::string> scan() override;
  std::optional<Hotspot> hotspot() override;

  struct Data {
    std::optional<std::string> adapter;
    std::optional<std::string> ssid;
    Erlaubnis erlaubnis = Erlaubnis::erteilt;
    // Granted once asked (as a user would).
    std::optional<Erlaubnis> nach_anfrage;
    std::optional<std::vector<Sichtung>> cached;
    std::expected<std::vector<Sichtung>, std::string> scan = std::vector<Sichtung>{};
    std::optional<Hotspot> hotspot;
    int scans = 0;
    int anfragen = 0;
  };
  // Read and change under the lock.
  template <class F>
  auto with(F f) {
    std::lock_guard lock(mutex_);
    return f(data_);
  }

 private:
  std::mutex mutex_;
  Data data_;
};

// NetworkManager through `nmcli`.
namespace nmcli {

struct Limits {
  std::chrono::milliseconds query{2000};
  std::chrono::milliseconds scan{15000};
  std::size_t output_cap = 1024 * 1024;
};

// Runs `program` with the arguments (no shell, LC_ALL=C) and returns its standard output. Fails
// with a text when it cannot start, exits with another status than 0, runs past `limit` (it is
// killed) or writes more than `cap` bytes (it is killed).
std::expected<std::string, std::string> run(const std::string& program, const std::vector<std::string>& args,
                                            std::chrono::milliseconds limit, std::size_t cap);

// The fields of one line of terse output: split at ":" that is not escaped, "\:" and "\\" undone.
std::vector<std::string> fields(std::string_view line);
// The lines of an output, without their line ends; empty lines dropped.
std::vector<std::string_view> lines(std::string_view output);

// The first device of type "wifi" in `-t -f DEVICE,TYPE device`.
std::optional<std::string> wifi_device(std::string_view output);

struct Zeile {
  bool in_use = false;
  std::string ssid;
  int signal = 0;  // 0 to 100
};
// Rows of `-t -f IN-USE,SSID,SIGNAL device wifi list`; malformed rows are skipped.
std::vector<Zeile> wifi_list(std::string_view output);
// The platform report of a row: nmcli's 0-100 signal as rssi p/2 - 100, an empty name as none.
Sichtung sichtung(const Zeile& z);

// The UUIDs of active connections of type 802-11-wireless in `-t -f UUID,TYPE connection show --active`.
std::vector<std::string> wifi_connections(std::string_view output);
// The hotspot in `-t -s -f 802-11-wireless.mode,802-11-wireless.ssid,802-11-wireless-security.psk
// connection show uuid U` when its mode is "ap"; it is active, so on.
std::optional<Hotspot> hotspot_of(std::string_view output);

class Client : public wifi::Client {
 public:
  explicit Client(std::string program = "nmcli", Limits limits = {});
  std::optional<std::string> adapter() override;
  std::optional<std::string> ssid() override;
  // NetworkManager asks no location permission.
  Erlaubnis erlaubnis() override { return Erlaubnis::erteilt; }
  void erlaubnis_anfragen() override {}
  std::optional<std::vector<Sichtung>> cached() override;
  std::expected<std::vector<Sichtung>, std::string> scan() override;
  std::optional<Hotspot> hotspot() override;

 private:
  std::expected<std::string, std::string> query(const std::vector<std::string>& args, std::chrono::milliseconds limit);
  std::expected<std::vector<Zeile>, std::string> list(const std::string& device, bool rescan);
  std::string program_;
  Limits limits_;
};

}  // namespace nmcli

}  // namespace zv::platform::wifi
