/*
 * Rates the machine's IPv4 addresses by interface name and address pattern, so that links carry
 * the one phones can most likely reach. interface_addresses supplies the raw list, bewerte scores
 * each entry or drops it, and waehle_adresse and adapters_of rank the results by the same scores.
 * The chosen interface name is the only shared state; a mutex guards it, and it is looked up in a
 * fresh list on each call, so no call has to come first.
 */
#include "server/adapters.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <ifaddrs.h>
#include <mutex>
#include <netinet/in.h>
#include <nlohmann/json.hpp>

#include "server/wifi.hpp"

namespace zv::server {
namespace {

std::mutex adapter_wahl_mutex;
std::optional<std::string> adapter_wahl;  // empty: automatic choice

// Changes only the letters A to Z, independent of the locale; bytes of UTF-8 sequences pass
// through as they are.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool contains_any(std::string_view s, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [&](std::string_view p) { return s.find(p) != std::string_view::npos; });
}
bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return s.starts_with(p); });
}

bool unusable(std::uint32_t a) { return (a >> 24) == 127 || (a >> 16) == ((169u << 8) | 254u); }

// Accepts "ap0" or "ap12", but neither a bare "ap" nor a longer word such as "apple0".
bool is_ap_name(std::string_view name) {
  if (name.size() < 3 || !name.starts_with("ap")) return false;
  return std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The Wi-Fi interface as the platform reports it; without one the name rule applies.
std::optional<std::string> wifi_adapter() { return wifi::imp::adapter(); }

// Hands out a copy, so the lock is released before the slower interface query starts.
std::optional<std::string> current_choice() {
  std::lock_guard lock(adapter_wahl_mutex);
  return adapter_wahl;
}

}  // namespace

std::optional<Bewertung> bewerte(std::string_view name, std::uint32_t address, const std::optional<std::string>& wifi) {
  if (unusable(address)) return std::nullopt;
  const auto lower = lower_ascii(name);
  const bool hotspot = is_ap_name(name) || name.starts_with("bridge") || address == 0xC0A88901u;  // 192.168.137.1
  const bool named_wifi = contains_any(lower, {"wlan", "wi-fi", "wifi"});
  // A name reported by the platform must match exactly, and then a Wi-Fi-like name alone earns no
  // point; it still sets the kind to "wlan" below.
  const bool is_wifi = wifi ? *wifi == name : named_wifi;
  std::int32_t score = (hotspot ? 4 : 0) + ((address & 0xFFu) == 1 ? 2 : 0) + (is_wifi ? 1 : 0);

  std::string kind = "other";
  if (is_wifi || named_wifi)
    kind = "wlan";
  else if (lower.find("ethernet") != std::string::npos || lower.starts_with("eth"))
    kind = "cable";
  else if (lower.starts_with("en") && !hotspot)
    kind = "cable";
  else if (hotspot)
    kind = "hotspot";

  // Checked apart from the kind above because such names can match there too: "vEthernet" contains
  // "ethernet" and would otherwise stay "cable".
  std::optional<std::string> overriding;
  if (contains_any(lower, {"vethernet", "virtualbox", "vmware", "hyper-v", "vmnet", "vboxnet", "docker"}) ||
      (address >> 8) == 0xC0A838u)  // 192.168.56.x
    overriding = "virtual";
  else if (starts_with_any(lower, {"utun", "tun", "tap", "ppp", "wg"}) ||
           contains_any(lower, {"vpn", "wireguard", "tailscale", "zerotier", "anyconnect", "tap-windows"}))
    overriding = "tunnel";
  if (overriding) return Bewertung{score - 3, *overriding};
  return Bewertung{score, kind};
}

std::string dotted(std::uint32_t a) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    // Three digits are the longest octet. to_chars writes no terminator, so r.ptr marks the end.
    std::array<char, 4> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), (a >> shift) & 0xFFu);
    out.append(buf.data(), r.ptr);
    if (shift) out.push_back('.');
  }
  return out;
}

std::vector<InterfaceAddress> interface_addresses() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (auto* it = list; it; it = it->ifa_next) {
    // The system also lists interfaces without an address and those of other families. An
    // interface with several IPv4 addresses yields one entry for each.
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !it->ifa_name) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    out.push_back({it->ifa_name, ntohl(in->sin_addr.s_addr)});
  }
  freeifaddrs(list);
  return out;
}

std::optional<std::string> waehle_adresse(const std::vector<InterfaceAddress>& list,
                                          const std::optional<std::string>& wifi,
                                          const std::optional<std::string>& choice) {
  // The choice skips the scoring, but only while its interface is present with a usable address;
  // otherwise the automatic choice below takes over.
  if (choice)
    for (const auto& entry : list)
      if (entry.name == *choice && !unusable(entry.address)) return dotted(entry.address);
  std::optional<std::pair<std::int32_t, std::uint32_t>> best;
  for (const auto& entry : list) {
    const auto b = bewerte(entry.name, entry.address, wifi);
    // The strict comparison keeps the first of equal scores, which matches the stable sort in
    // adapters_of.
    if (b && (!best || b->score > best->first)) best = {{b->score, entry.address}};
  }
  if (!best) return std::nullopt;
  return dotted(best->second);
}

std::vector<Adapter> adapters_of(const std::vector<InterfaceAddress>& list, const std::optional<std::string>& wifi) {
  std::vector<std::pair<std::int32_t, Adapter>> scored;
  for (const auto& entry : list)
    if (auto b = bewerte(entry.name, entry.address, wifi))
      scored.push_back({b->score, Adapter{entry.name, dotted(entry.address), b->kind, false}});
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Adapter> out;
  for (auto& [score, adapter] : scored) out.push_back(std::move(adapter));
  // Marks what waehle_adresse picks without a choice; a choice made by the user does not move the
  // mark.
  if (!out.empty()) out.front().automatic = true;
  return out;
}

std::optional<std::string> local_ipv4() {
  const auto choice = current_choice();
  const auto wifi = wifi_adapter();
  return waehle_adresse(interface_addresses(), wifi, choice);
}

std::string link_address() { return local_ipv4().value_or("127.0.0.1"); }

std::vector<Adapter> net_adapters() { return adapters_of(interface_addresses(), wifi_adapter()); }

// No name, or one of white space only, returns to the automatic choice. Any other name is stored
// untrimmed and without a check that it exists, as the interface may appear later.
void net_adapter_select(const std::optional<std::string>& name) {
  std::optional<std::string> value;
  const bool blank = !name || std::all_of(name->begin(), name->end(), [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  });
  if (!blank) value = *name;
  std::lock_guard lock(adapter_wahl_mutex);
  adapter_wahl = std::move(value);
}

nlohmann::ordered_json to_json(const Adapter& a) {
  return {{"name", a.name}, {"ip", a.ip}, {"kind", a.kind}, {"auto", a.automatic}};
}

}  // namespace zv::server
