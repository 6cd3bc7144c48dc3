#include "commands/media_fenster.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "error.hpp"
#include "fenster.hpp"
#include "i18n.hpp"
#include "platform/anwendung.hpp"

namespace zv::commands::media {

std::atomic<bool> SECOND_BUSY{false};

namespace {

[[noreturn]] void mit_shelltext(std::string_view de, std::string_view en, const std::string& text) {
  throw AppError::invalid(std::string(tr(de, en)) + ": " + text);
}

}  // namespace

std::string_view zweitfenster_route(std::string_view route) {
  return route.starts_with("/cockpit") ? route : std::string_view("/cockpit");
}

void second_window_open(platform::Anwendung& app, bool session_gehalten, std::string_view route) {
  if (session_gehalten)
    throw AppError::invalid(std::string(
        tr("Während einer Session gibt es kein zweites Fenster", "No second window while a session is running")));
  if (app.fenster_da(fenster::COCKPIT2)) {
    (void)app.entminimieren(fenster::COCKPIT2);
    (void)app.fokussieren(fenster::COCKPIT2);
    return;
  }
  const std::string adresse = "/#" + std::string(zweitfenster_route(route));
  if (auto gebaut = app.zweites_fenster_bauen(adresse); !gebaut)
    mit_shelltext("Zweites Fenster", "Second window", gebaut.error());
}

void second_window_busy(bool busy) { SECOND_BUSY.store(busy, std::memory_order_relaxed); }

void beamer_set_visible(platform::Anwendung& app, bool visible) {
  if (!app.fenster_da(fenster::BEAMER))
    throw AppError::invalid(std::string(tr("Beamer-Fenster nicht gefunden", "Projector window not found")));
  platform::Ergebnis letzte = visible ? app.zeigen(fenster::BEAMER) : app.verstecken(fenster::BEAMER);
  if (visible && letzte) letzte = app.fokussieren(fenster::BEAMER);
  if (!letzte) mit_shelltext("Beamer-Fenster", "Projector window", letzte.error());
  app.emit("beamer://visibility", visible);
}

void second_window_guard(platform::Anwendung& app, std::string_view aufrufer) {
  if (aufrufer != fenster::COCKPIT2 && SECOND_BUSY.load(std::memory_order_relaxed) &&
      app.fenster_da(fenster::COCKPIT2))
    throw AppError::invalid(std::string(
        tr("Im zweiten Fenster ist noch ein Dialog offen. Bitte dort zuerst speichern oder abbrechen — beim "
           "Session-Start schließt das zweite Fenster.",
           "A dialog is still open in the second window. Please save or cancel there first — the second window "
           "closes when a session starts.")));
}

void second_window_close_for_session(platform::Anwendung& app) {
  if (!app.fenster_da(fenster::COCKPIT2)) return;
  (void)app.zerstoeren(fenster::COCKPIT2);
  SECOND_BUSY.store(false, std::memory_order_relaxed);
  app.emit("cockpit://show-live", nullptr);
  if (app.fenster_da(fenster::COCKPIT)) (void)app.fokussieren(fenster::COCKPIT);
}

}  // namespace zv::commands::media
