/*
 * Connects command names to the functions of the local API service. The lambdas hold no logic of
 * their own: they take the service, and where needed the app and an argument, and hand them on.
 */
#include "commands/api.hpp"

#include <nlohmann/json.hpp>

#include "api/commands_glue.hpp"
#include "api/zugang.hpp"
#include "commands/bind.hpp"
#include "commands/system.hpp"

// The teacher's choice arrives as an object; the settings' own reader decides what it accepts.
template <>
struct zv::commands::Decode<zv::api::Wahl> {
  // The reader works on text, so the parsed value is dumped again first. A rejected choice becomes
  // a DecodeError carrying the reader's message, so setzen is not reached with it.
  static zv::api::Wahl from(const nlohmann::json& v) {
    auto wahl = zv::api::wahl_lesen(v.dump());
    if (!wahl) throw DecodeError(wahl.error());
    return *wahl;
  }
};

namespace zv::commands::api {

namespace befehle = zv::api::befehle;
using zv::api::Dienst;

void bind(Registry& registry) {
  commands::bind(registry, "api_status", [](Dienst& dienst) { return befehle::status_zeigen(dienst); });
  commands::bind(registry, "api_set", [](app::App& app, std::shared_ptr<Dienst> dienst, zv::api::Wahl wahl) {
    return befehle::setzen(dienst, &app, wahl);
  });
  commands::bind(registry, "api_schluessel_neu", [](app::App& app, std::shared_ptr<Dienst> dienst, std::int64_t tage) {
    return befehle::schluessel_neu(dienst, &app, tage);
  });
  commands::bind(registry, "api_schluessel_widerrufen", [](app::App& app, std::shared_ptr<Dienst> dienst) {
    return befehle::schluessel_widerrufen(dienst, &app);
  });
  commands::bind(registry, "api_beispiel", [](Dienst& dienst) { return befehle::beispiel(dienst); });
  // Returns nothing to the caller; the address goes straight to link_open.
  commands::bind(registry, "api_probe_oeffnen",
                 [](Dienst& dienst) { system::link_open(befehle::probe_adresse(dienst)); });
}

}  // namespace zv::commands::api
