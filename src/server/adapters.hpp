#pragma once
// The computer's IPv4 interface addresses, scored for use in links that phones of the hall's
// network open, and the teacher's choice of interface (kept for the run of the program only).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zv::server {

struct InterfaceAddress {
  std::string name;
  std::uint32_t address = 0;  // host byte order: 10.0.0.1 is 0x0A000001
};

struct Bewertung {
  std::int32_t score = 0;
  std::string kind;  // "wlan", "cable", "hotspot", "virtual", "tunnel" or "other"
  bool operator==(const Bewertung&) const = default;
};

struct Adapter {
  std::string name;
  std::string ip;
  std::string kind;
  bool automatic = false;  // "auto" on the wire
};

// Nothing for loopback and link-local addresses, else the score and kind.
std::optional<Bewertung> bewerte(std::string_view name, std::uint32_t address, const std::optional<std::string>& wifi);

std::string dotted(std::uint32_t address);

// The machine's IPv4 interface addresses in the system's order; empty when the query fails.
std::vector<InterfaceAddress> interface_addresses();

// The address for links, chosen from a given list (the pure core of local_ipv4).
std::optional<std::string> waehle_adresse(const std::vector<InterfaceAddress>& list,
                                          const std::optional<std::string>& wifi,
                                          const std::optional<std::string>& choice);
std::vector<Adapter> adapters_of(const std::vector<InterfaceAddress>& list, const std::optional<std::string>& wifi);

std::optional<std::string> local_ipv4();
// local_ipv4(), or "127.0.0.1" when the machine has no usable address.
std::string link_address();
std::vector<Adapter> net_adapters();
void net_adapter_select(const std::optional<std::string>& name);

nlohmann::ordered_json to_json(const Adapter& a);

}  // namespace zv::server
