/*
 * Manages the second cockpit window and the projector window through the application handle. A
 * session start uses two of the functions in a fixed order: the guard before the session is
 * created, the closing step after it was launched. They share the busy flag with the command
 * through which the page reports an open dialog. Refusals and failed main steps are thrown as
 * AppError, while bringing a window forward is mostly best effort.
 */
#include "shell/zweitfenster.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "app/app.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"

namespace zv::shell::zweitfenster {

// Relaxed access is enough because the flag publishes no other data.
std::atomic<bool> SECOND_BUSY{false};

namespace {

[[noreturn]] void mit_shelltext(std::string_view de, std::string_view en, const std::string& text) {
  throw AppError::invalid(std::string(tr(de, en)) + ": " + text);
}

}  // namespace

// The result may point into the argument, so the caller's text must outlive it. "/start" becomes
// "/cockpit".
std::string_view zweitfenster_route(std::string_view route) {
  return route.starts_with("/cockpit") ? route : std::string_view("/cockpit");
}

void second_window_open(app::App& app, bool session_gehalten, std::string_view route) {
  if (session_gehalten)
    throw AppError::invalid(std::string(
        tr("Während einer Session gibt es kein zweites Fenster", "No second window while a session is running")));
  // An existing window keeps its current page; the route is used only for a new one.
  if (app.window_exists(app::kCockpit2)) {
    (void)app.unminimize(app::kCockpit2);
    (void)app.focus(app::kCockpit2);
    return;
  }
  // The route goes behind "#", giving for example "/#/cockpit".
  const std::string adresse = "/#" + std::string(zweitfenster_route(route));
  if (auto gebaut = app.build_second_window(adresse); !gebaut)
    mit_shelltext("Zweites Fenster", "Second window", gebaut.error());
}

void second_window_busy(bool busy) { SECOND_BUSY.store(busy, std::memory_order_relaxed); }

void beamer_set_visible(app::App& app, bool visible) {
  if (!app.window_exists(app::kBeamer))
    throw AppError::invalid(std::string(tr("Beamer-Fenster nicht gefunden", "Projector window not found")));
  app::App::Outcome letzte = visible ? app.show(app::kBeamer) : app.hide(app::kBeamer);
  // Focus is tried only after a successful show, and its outcome replaces the earlier one, so a
  // focus error also throws and suppresses the event.
  if (visible && letzte) letzte = app.focus(app::kBeamer);
  if (!letzte) mit_shelltext("Beamer-Fenster", "Projector window", letzte.error());
  app.emit("beamer://visibility", visible);
}

void second_window_guard(app::App& app, std::string_view aufrufer) {
  // The window test keeps a flag left over from a closed window from blocking the start.
  if (aufrufer != app::kCockpit2 && SECOND_BUSY.load(std::memory_order_relaxed) && app.window_exists(app::kCockpit2))
    throw AppError::invalid(std::string(
        tr("Im zweiten Fenster ist noch ein Dialog offen. Bitte dort zuerst speichern oder abbrechen — beim "
           "Session-Start schließt das zweite Fenster.",
           "A dialog is still open in the second window. Please save or cancel there first — the second window "
           "closes when a session starts.")));
}

void second_window_close_for_session(app::App& app) {
  if (!app.window_exists(app::kCockpit2)) return;
  (void)app.destroy(app::kCockpit2);
  // The destroyed page can no longer clear its flag, and a later second window must not begin as
  // busy.
  SECOND_BUSY.store(false, std::memory_order_relaxed);
  app.emit("cockpit://show-live", nullptr);
  if (app.window_exists(app::kCockpit)) (void)app.focus(app::kCockpit);
}

}  // namespace zv::shell::zweitfenster
