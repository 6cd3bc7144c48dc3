#pragma once
// The local HTTP API's server: started, restarted and stopped so that it runs exactly when the
// access settings ask for it (a key past its expiry keeps it, refused with 401), and described for the
// teacher interface. The calls below block (binding, waiting for a server to wind down) and run on
// the blocking pool; reconciles and stops are serialised.
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api/dienst.hpp"

namespace zv::app {
class App;
}

namespace zv::api {

// The state of the API for the teacher interface.
struct Status {
  bool gesperrt = false;
  bool aktiv = false;
  bool im_netz = false;
  bool laeuft = false;
  std::vector<std::string> adressen;
  bool hat_schluessel = false;
  std::optional<std::int64_t> gueltig_bis;
  bool abgelaufen = false;
  bool anonym = true;
  bool nutzer_anonym = false;
  bool beispiele = false;
  bool mindestgroesse = false;
  Rundung rundung = Rundung::Keine;
  std::uint64_t abrufe = 0;
  std::optional<std::int64_t> letzter_zugriff;
  std::optional<std::string> fehler;
};

// The sixteen members in their fixed order.
nlohmann::ordered_json als_json(const Status& status);

// Starts, restarts or stops the server after the settings; never fails (a port problem becomes the
// service error). `app` goes into every request's state.
void abgleichen(const std::shared_ptr<Dienst>& dienst, app::App* app);
// Stops the running server: no new connections, waiting ones closed, requests already running
// answered without keep-alive. Waits at most `warten` for them to finish.
void anhalten(Dienst& dienst, std::chrono::milliseconds warten = std::chrono::seconds(3));
// Stops the server when the settings no longer ask for it (the check and the stop are one step).
void anhalten_wenn_faellig(Dienst& dienst);
Status status(Dienst& dienst);
// The port of the running server, if one runs.
std::optional<std::uint16_t> laufender_port(Dienst& dienst);

// The first reconcile of a start, as a task of its own; the caller does not wait.
void erster_abgleich(std::shared_ptr<Dienst> dienst, app::App* app);

}  // namespace zv::api
