/*
 * Serves the connection page: the self-test, the relay check and its reserve days, and the Wi-Fi
 * queries. The self-test commands share one ProbeManager, which carries the state between start,
 * status and stop. The relay check asks the given address for its health page and separates three
 * results: no relay, a relay with a warning, and a relay without one. The Wi-Fi commands each turn
 * a failure into their own kind of answer: an error, an empty list or null.
 */
#include "commands/verbindung.hpp"

#include <nlohmann/json.hpp>

#include "commands/bind.hpp"
#include "common/error.hpp"
#include "common/http_client.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "live/relay_launch.hpp"
#include "live/relay_reserve.hpp"
#include "server/selftest.hpp"
#include "server/wifi.hpp"
#include "shell/update.hpp"
#include "store/einstellungen.hpp"
#include "store/store.hpp"

namespace zv::commands::verbindung {
namespace {

// A relay answers "ok"; anything much longer is no relay of ours.
constexpr std::size_t kHealthBodyLimit = 4096;

// Returns the error instead of throwing it, so that the throw stays visible in relay_check. It
// covers an oversized answer as well as a wrong one.
AppError no_relay() {
  return AppError::invalid(std::string(
      tr("Unter dieser Adresse antwortet kein ZentaVio-Relay", "No ZentaVio relay answers at this address")));
}

// Both ends are allowed: 1 and 366 pass, 0 and 367 are refused before the store is touched.
std::int64_t reserve_days_set(store::Store& store, std::int64_t tage) {
  if (tage < 1 || tage > 366)
    throw AppError::invalid(std::string(tr("Zwischen 1 und 366 Tagen", "Between 1 and 366 days")));
  return store.with([&](SQLite::Database& db) { return store::einstellungen::relay_reserve_tage_setzen(db, tage); });
}

}  // namespace

std::optional<std::string> relay_check(std::string_view url, std::chrono::milliseconds limit) {
  // Spaces around the address and all slashes at its end go first, so "host//" becomes "host" and
  // the path added below starts with exactly one slash.
  auto base = common::text::trim(url);
  while (base.ends_with('/')) base.remove_suffix(1);
  if (!shell::update::is_web_url(base))
    throw AppError::invalid(std::string(tr("Die Relay-Adresse muss mit http:// oder https:// beginnen",
                                           "The relay address must start with http:// or https://")));
  common::http::Request request;
  request.url = std::string(base) + "/healthz";
  request.timeout = limit;
  // Connecting may not take longer than the whole check: a limit of 1 second also shortens the
  // connect timeout, while a long limit leaves the default in place.
  request.connect_timeout = std::min<std::chrono::milliseconds>(limit, request.connect_timeout);
  // An error status should come back as a response, so that the status test below can report it as
  // "no relay" and not as a network failure.
  request.fail_on_status = false;
  request.max_body = kHealthBodyLimit;
  const auto response = common::http::fetch(request);
  if (!response) {
    // Compares the client's error text word for word. If that wording changes, an oversized answer
    // is reported as a network error instead.
    if (response.error().text == "response body too large") throw no_relay();
    throw AppError::invalid(error::netz_fehler(response.error()));
  }
  // Both conditions count: a web server that answers 200 with its own page is no relay. Trimming
  // lets "ok" with a line break pass.
  if (response->status >= 400 || common::text::trim(response->body) != "ok") throw no_relay();
  // Asked only once the relay has answered, so a warning implies that the address works.
  if (zv::live::relay_without_tls(base)) return zv::live::relay_without_tls_text();
  return std::nullopt;
}

void bind(Registry& registry) {
  using commands::bind;
  using server::selftest::ProbeManager;
  bind(registry, "reachability_start", [](ProbeManager& mgr, std::optional<std::string> relay_url) {
    return server::selftest::reachability_start(mgr, relay_url);
  });
  bind(registry, "reachability_status", [](ProbeManager& mgr) { return server::selftest::reachability_status(mgr); });
  bind(registry, "reachability_stop", [](ProbeManager& mgr) { server::selftest::reachability_stop(mgr); });

  // null, or {"warnung"} for a relay that works but that phones cannot use safely.
  bind(registry, "relay_check", [](std::string url) {
    // The default limit of relay_check applies here, as the command takes none.
    const auto warning = relay_check(url);
    return warning ? nlohmann::ordered_json{{"warnung", *warning}} : nlohmann::ordered_json(nullptr);
  });
  bind(registry, "relay_reserve_days", [](store::Store& store) {
    return store.with([](SQLite::Database& db) { return live::relay_reserve_tage(db); });
  });
  bind(registry, "relay_reserve_days_set",
       [](store::Store& store, std::int64_t tage) { return reserve_days_set(store, tage); });

  // NetworkManager needs no hop to the main thread: the query runs on the blocking pool like
  // the other two, and the window handle stays unused.
  bind(registry, "wifi_ssid", [](app::App&) {
    // Whatever goes wrong inside, the caller sees this one message; the cause is not passed on.
    try {
      return server::wifi::ssid_status();
    } catch (...) {
      throw AppError::invalid(std::string(tr("SSID-Abfrage abgebrochen", "SSID query aborted")));
    }
  });
  bind(registry, "wifi_networks", [](bool scan) {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    try {
      for (const auto& n : server::wifi::sichtbare_netze(scan)) rows.push_back(server::wifi::to_json(n));
    } catch (...) {
      // Rows already collected are thrown away, so a failure halfway gives an empty list and never
      // a partial one.
      rows = nlohmann::ordered_json::array();
    }
    return rows;
  });
  bind(registry, "wifi_own_hotspot", [] {
    try {
      return server::wifi::to_json(server::wifi::eigener_hotspot());
    } catch (...) {
      // Null stands for a failed query. The explicit type is needed because both returns of the
      // lambda must have the same type.
      return nlohmann::ordered_json(nullptr);
    }
  });
}

}  // namespace zv::commands::verbindung
