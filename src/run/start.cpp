/*
 * Prepares a launch before the database opens: it raises the open-file limit, recognises arguments
 * and settles which instance handles exchange files. The first instance keeps the paths in its own
 * list and starts a polling thread; a later one leaves them in the mailbox that this thread
 * empties. Both routes apply the same file test.
 */
#include "run/start.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "handover/geoeffnete_dateien.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "shell/instanz.hpp"
#include "app/app.hpp"
#include "commands/state.hpp"
#include "handover/staffelstab.hpp"
#include "common/text.hpp"

namespace zv::run::start {

namespace fs = std::filesystem;

void dateilimit_anheben() {
  rlimit grenze{};
  if (::getrlimit(RLIMIT_NOFILE, &grenze) != 0) return;
  // The soft limit may not exceed the hard one: a hard limit of 2048 gives 2048, one of 65536
  // gives 4096.
  const rlim_t ziel = std::min<rlim_t>(grenze.rlim_max, 4096);
  if (grenze.rlim_cur >= ziel) return;
  grenze.rlim_cur = ziel;
  (void)::setrlimit(RLIMIT_NOFILE, &grenze);
}

bool ist_mcp(std::span<const std::string> argumente) {
  return std::ranges::find(argumente, std::string_view("--mcp")) != argumente.end();
}

bool ist_austauschdatei(std::string_view pfad) {
  // Without this check, size() - 4 would wrap around for shorter paths and substr would throw.
  if (pfad.size() < 4) return false;
  std::string ende(pfad.substr(pfad.size() - 4));
  std::ranges::transform(ende, ende.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  if (ende != ".zvx") return false;
  std::error_code ec;
  return fs::is_regular_file(fs::path(pfad), ec);
}

std::vector<std::string> austauschdateien(std::span<const std::string> argumente) {
  std::vector<std::string> pfade;
  for (std::size_t i = 1; i < argumente.size(); ++i) {
    std::string pfad = common::text::valid_utf8(argumente[i]);
    if (ist_austauschdatei(pfad)) pfade.push_back(std::move(pfad));
  }
  return pfade;
}

void postfach_beobachten(std::shared_ptr<app::App> app, std::shared_ptr<handover::GeoeffneteDateien> dateien,
                         fs::path datenverzeichnis) {
  // The detached thread has no stop signal; its captured shared_ptrs keep the app and the list
  // alive for as long as it runs.
  std::thread([app = std::move(app), dateien = std::move(dateien), postfach = datenverzeichnis / "postfach"] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      std::vector<std::string> pfade = handover::staffelstab::postfach_leeren(postfach);
      // Paths are tested again here because a file may have vanished since it was put in the
      // mailbox.
      std::erase_if(pfade, [](const std::string& p) { return !ist_austauschdatei(p); });
      handover::staffelstab::dateien_melden(*app, dateien.get(), pfade);
    }
  }).detach();
}

std::expected<Vorstart, std::string> vor_der_datenbank(const std::shared_ptr<app::App>& app, commands::AppState& state,
                                                       std::span<const std::string> argumente) {
  const auto verzeichnis = app->data_dir();
  if (!verzeichnis) return std::unexpected("App-Datenverzeichnis unbekannt: " + verzeichnis.error());
  std::error_code ec;
  fs::create_directories(*verzeichnis, ec);
  if (ec) return std::unexpected("App-Datenverzeichnis nicht angelegt: " + verzeichnis->string() + ": " + ec.message());

  Vorstart vorstart;
  vorstart.erste = shell::instanz::erste(*verzeichnis);
  const std::vector<std::string> dateien = austauschdateien(argumente);
  if (!dateien.empty()) {
    if (!vorstart.erste) {
      handover::staffelstab::postfach_ablegen(*verzeichnis, dateien);
      // Returning here keeps a later instance from touching its own list or polling.
      vorstart.uebergeben = true;
      return vorstart;
    }
    // The paths are kept only if the list already exists, so it has to be placed in the state
    // before this call.
    if (state.geoeffnete_dateien) state.geoeffnete_dateien->anhaengen(dateien);
  }
  if (vorstart.erste) postfach_beobachten(app, state.geoeffnete_dateien, *verzeichnis);
  return vorstart;
}

}  // namespace zv::run::start
