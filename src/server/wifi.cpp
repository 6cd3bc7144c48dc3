/*
 * Turns what the platform's Wi-Fi client reports into lists and JSON for the app. A network list
 * passes from the cache and an optional scan through ordne, which cleans and merges it, into a
 * memory that adds networks seen shortly before and orders the whole again. The status path asks
 * for the network's name first and adds the address only when there is one. The overloads taking a
 * client or a list hold the logic; the short ones supply the real ones.
 */
#include "server/wifi.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "common/text.hpp"

namespace zv::server::wifi {
namespace {

constexpr auto kMemory = std::chrono::seconds(600);

// Loopback (127.x.x.x) and link-local (169.254.x.x) addresses, which a phone cannot use to reach
// this computer. The first octet sits in the top byte.
bool unusable(std::uint32_t a) { return (a >> 24) == 127 || (a >> 16) == ((169u << 8) | 254u); }

// A value beats none, a greater value a smaller one.
bool stronger(const std::optional<int>& a, const std::optional<int>& b) { return a && (!b || *a > *b); }

std::vector<Netz> mapped(const std::vector<platform::wifi::Sichtung>& list) {
  std::vector<Netz> out;
  for (const auto& s : list)
    if (s.ssid) out.push_back(Netz{*s.ssid, signal_aus_rssi(s.rssi)});
  return out;
}

}  // namespace

nlohmann::ordered_json to_json(const Netz& n) {
  nlohmann::ordered_json j;
  j["ssid"] = n.ssid;
  j["signal"] = n.signal ? nlohmann::ordered_json(*n.signal) : nlohmann::ordered_json(nullptr);
  return j;
}

nlohmann::ordered_json to_json(const std::optional<platform::wifi::Hotspot>& h) {
  if (!h) return nullptr;
  nlohmann::ordered_json j;
  j["ssid"] = h->ssid;
  j["pass"] = h->pass;
  j["on"] = h->on;
  return j;
}

// For example -70 gives 60, while -40 gives 120 and is cut to 100. Clamping comes before the cast,
// so the value always fits an int.
int signal_aus_rssi(double rssi) {
  const double p = std::round(2.0 * (rssi + 100.0));
  return static_cast<int>(std::clamp(p, 0.0, 100.0));
}

std::vector<Netz> ordne(std::vector<Netz> list) {
  std::vector<Netz> merged;
  for (auto& n : list) {
    // Trimmed before comparing, so "Cafe " and "Cafe" become one entry; case still counts, so
    // "cafe" stays separate.
    auto name = std::string(common::text::trim(n.ssid));
    if (name.empty()) continue;
    auto same = std::find_if(merged.begin(), merged.end(), [&](const Netz& m) { return m.ssid == name; });
    if (same == merged.end()) {
      merged.push_back(Netz{std::move(name), n.signal});
    } else if (stronger(n.signal, same->signal)) {
      same->signal = n.signal;
    }
  }
  std::vector<std::pair<std::string, Netz>> keyed;
  keyed.reserve(merged.size());
  // The lower-case key is made before n is moved: std::move is only a cast, and the move itself
  // happens inside emplace_back.
  for (auto& n : merged) keyed.emplace_back(common::text::to_lower(n.ssid), std::move(n));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    const auto& sa = a.second.signal;
    const auto& sb = b.second.signal;
    // Networks without a signal go last. Signals 80 "b", 80 "A" and none "c" come out as A, b, c;
    // names equal but for case keep their earlier order.
    if (sa.has_value() != sb.has_value()) return sa.has_value();
    if (sa && *sa != *sb) return *sa > *sb;
    return a.first < b.first;
  });
  std::vector<Netz> out;
  out.reserve(keyed.size());
  for (auto& [key, n] : keyed) out.push_back(std::move(n));
  return out;
}

namespace imp {

std::optional<std::string> adapter(platform::wifi::Client& c) { return c.adapter(); }
std::optional<std::string> adapter() { return adapter(*platform::wifi::client()); }

std::vector<Netz> netze(platform::wifi::Client& c, bool scan) {
  if (!c.adapter()) return {};
  std::vector<Netz> out;
  if (auto cached = c.cached()) out = mapped(*cached);
  if (scan || out.empty()) {
    // A failed scan leaves the cached list as it is.
    if (auto fresh = c.scan()) {
      auto more = mapped(*fresh);
      // Appended, not merged: a network in both lists appears twice until ordne keeps the stronger
      // signal.
      out.insert(out.end(), more.begin(), more.end());
    }
  }
  return out;
}

// The permission matters only when no name comes back. An open one is requested and answered
// "pending" at once, so the caller has to ask again later.
nlohmann::json query(platform::wifi::Client& c) {
  auto ok = [](std::string name) { return nlohmann::json{{"status", "ok"}, {"ssid", std::move(name)}}; };
  if (auto name = c.ssid()) return ok(std::move(*name));
  switch (c.erlaubnis()) {
    case platform::wifi::Erlaubnis::verweigert: return {{"status", "denied"}};
    case platform::wifi::Erlaubnis::offen: c.erlaubnis_anfragen(); return {{"status", "pending"}};
    case platform::wifi::Erlaubnis::erteilt: break;
  }
  // Asked a second time, since the permission may have been granted after the first try.
  if (auto name = c.ssid()) return ok(std::move(*name));
  return {{"status", "none"}};
}

}  // namespace imp

Gedaechtnis::Gedaechtnis(Clock clock) : clock_(std::move(clock)) {}

// Names are compared exactly, so the fresh list should have been through ordne already.
std::vector<Netz> Gedaechtnis::merke(const std::vector<Netz>& fresh) {
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  std::erase_if(entries_, [&](const Eintrag& e) { return now - e.seen >= kMemory; });
  for (const auto& n : fresh) {
    auto same = std::find_if(entries_.begin(), entries_.end(), [&](const Eintrag& e) { return e.ssid == n.ssid; });
    if (same == entries_.end()) {
      entries_.push_back(Eintrag{n.ssid, n.signal, now});
    } else {
      // The latest signal replaces the old one even when it is weaker or missing, unlike the merge
      // within one list.
      same->signal = n.signal;
      same->seen = now;
    }
  }
  std::vector<Netz> all;
  all.reserve(entries_.size());
  for (const auto& e : entries_) all.push_back(Netz{e.ssid, e.signal});
  return ordne(std::move(all));
}

std::vector<Netz> sichtbare_netze(platform::wifi::Client& c, Gedaechtnis& memory, bool scan) {
  return memory.merke(ordne(imp::netze(c, scan)));
}

std::vector<Netz> sichtbare_netze(bool scan) {
  // One memory for the whole process, created on the first call; its own mutex guards concurrent
  // callers.
  static Gedaechtnis gesehen;
  return sichtbare_netze(*platform::wifi::client(), gesehen, scan);
}

std::optional<std::string> wlan_ip(const std::optional<std::string>& adapter,
                                   const std::vector<InterfaceAddress>& list) {
  if (!adapter) return std::nullopt;
  for (const auto& entry : list)
    if (entry.name == *adapter && !unusable(entry.address)) return dotted(entry.address);
  return std::nullopt;
}

std::optional<std::string> wlan_ip() { return wlan_ip(imp::adapter(), interface_addresses()); }

nlohmann::json ssid_status(platform::wifi::Client& c, const std::vector<InterfaceAddress>& list) {
  auto status = imp::query(c);
  if (status["status"] == "ok")
    if (auto ip = wlan_ip(imp::adapter(c), list)) status["ip"] = *ip;
  return status;
}

nlohmann::json ssid_status() { return ssid_status(*platform::wifi::client(), interface_addresses()); }

std::optional<platform::wifi::Hotspot> eigener_hotspot() { return platform::wifi::client()->hotspot(); }

}  // namespace zv::server::wifi
