#pragma once
// What the teacher interface's API commands do: show the state, change the settings and the key,
// and give the addresses of an example request and of the one-time browser view. Bound by
// commands/api.cpp; a change is saved first and then reconciled.
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "api/dienst.hpp"

namespace zv::app {
class App;
}

namespace zv::api::befehle {

// The status; stops a server whose key expired before its timer fired.
nlohmann::ordered_json status_zeigen(Dienst& dienst);
// Throws AppError "invalid" when locked and switching on, "io" when the file cannot be written.
nlohmann::ordered_json setzen(const std::shared_ptr<Dienst>& dienst, app::App* app, const Wahl& wahl);
// {"schluessel", "status"}; "invalid" for days outside 1 to 90.
nlohmann::ordered_json schluessel_neu(const std::shared_ptr<Dienst>& dienst, app::App* app, std::int64_t tage);
nlohmann::ordered_json schluessel_widerrufen(const std::shared_ptr<Dienst>& dienst, app::App* app);
// The loopback address of an example request, or "" when no server runs.
std::string beispiel(Dienst& dienst);
// Fills the one-time key slot and gives the address of the browser view; "invalid" when no
// server runs.
std::string probe_adresse(Dienst& dienst);

}  // namespace zv::api::befehle
