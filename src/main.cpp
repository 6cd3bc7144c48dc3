// Entry point of the desktop program: the windowed teacher application.
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/mcp.hpp"
#include "api/server.hpp"
#include "commands/all.hpp"
#include "common/number_locale.hpp"
#include "commands/registry.hpp"
#include "handover/geoeffnete_dateien.hpp"
#include "live/exit.hpp"
#include "shell/fenster.hpp"
#include "shell/overlay.hpp"
#include "platform/gtk/dialog.hpp"
#include "platform/gtk/probe_gtk.hpp"
#include "platform/gtk/shell.hpp"
#include "run/dispatcher.hpp"
#include "shell/neustart.hpp"
#include "run/startup.hpp"
#include "commands/state.hpp"
#include "run/start.hpp"

namespace {

// Background threads are never joined: the process ends with them running.
[[noreturn]] void beenden(int status) {
  std::fflush(nullptr);
  std::cerr.flush();
  ::_exit(status);
}

// How long the end waits for commands and API requests already running: a large import or
// export must finish, since a command is never cut off mid-transaction.
constexpr auto kAuslauf = std::chrono::minutes(5);

// Closing the cockpit and a termination signal end alike: no new commands or API requests, those
// already running finish and their callers get the answers.
void auslaufen(zv::platform::gtk::Shell& shell, const zv::run::Dispatcher& dispatcher, zv::commands::AppState& state) {
  dispatcher.close();
  const auto bis = std::chrono::steady_clock::now() + kAuslauf;
  std::atomic<bool> api_aus = state.dienst == nullptr;
  std::thread api;
  if (state.dienst)
    api = std::thread([&] {
      try {
        zv::api::anhalten(*state.dienst, kAuslauf);
      } catch (...) {
      }
      api_aus = true;
    });
  const bool fertig = shell.auslaufen([&] { return api_aus.load() && dispatcher.running() == 0; }, bis);
  if (api.joinable()) api.join();
  if (!fertig) std::cerr << "ZentaVio: beendet, bevor alle laufenden Befehle und Abfragen beantwortet waren\n";
}

[[noreturn]] void startfehler(const std::string& text) {
  std::cerr << "ZentaVio: Start fehlgeschlagen: " << text << '\n';
  beenden(1);
}

}  // namespace

int main(int argc, char** argv) {
  zv::shell::neustart::merken(argc, argv);
  zv::run::start::dateilimit_anheben();
  const std::vector<std::string> argumente(argv, argv + argc);
  // The assistant tool server: no window, no database, no display needed.
  for (const auto& argument : argumente)
    if (argument == "--mcp") beenden(zv::api::mcp::run());

  // gtk_init sets the whole process locale from the environment; texts keep it, numbers stay "C".
  const bool gtk_bereit = gtk_init_check(&argc, &argv);
  zv::common::number_locale::keep_c_numbers();
  if (!gtk_bereit) startfehler("keine grafische Oberfläche (DISPLAY)");
  const auto daten = zv::app::default_data_dir();
  if (!daten) startfehler("App-Datenverzeichnis unbekannt: " + daten.error());

  auto shell = std::make_shared<zv::platform::gtk::Shell>(*daten);
  zv::commands::AppState state;
  zv::run::place_early_objects(state);

  const auto vorstart = zv::run::start::vor_der_datenbank(shell, state, argumente);
  if (!vorstart) startfehler(vorstart.error());
  if (vorstart->uebergeben) beenden(0);

  zv::commands::Registry registry = zv::commands::Registry::standard();
  zv::commands::bind_all(registry);
  const zv::run::Dispatcher dispatcher(registry, state, *shell);

  if (auto backend = zv::run::start_backend(state, *shell, {.first_instance = vorstart->erste}); !backend) {
    if (backend.error().kind != zv::run::StartFailure::Kind::database) startfehler(backend.error().message);
    std::cerr << backend.error().message << '\n';
    zv::platform::gtk::fehler_zeigen("ZentaVio", backend.error().message);
    beenden(1);
  }

  shell->overlay_setzen(state.overlay);
  shell->objekte_melden(zv::run::managed_objects(state));

  shell->dispatcher_setzen(&dispatcher);
  if (auto gebaut = shell->start_fenster_bauen(); !gebaut) startfehler("Fenster: " + gebaut.error());
  zv::shell::fenster::fenster_titel_setzen(*shell);
  shell->overlay_einrichten();
  zv::platform::gtk::probe_gtk::starten([&shell] { return shell->cockpit_view(); });

  shell->laufen();
  auslaufen(*shell, dispatcher, state);

  // A lesson whose changes could not all be stored ends the program with a failure status.
  bool stored = true;
  if (state.session_manager && state.store)
    stored = zv::live::end_session_on_exit(*state.session_manager, *state.store);
  zv::run::stop_backend(state);
  beenden(stored ? 0 : 1);
}
