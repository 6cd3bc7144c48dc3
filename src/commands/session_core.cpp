/*
 * Registers four commands as thin lambdas whose parameters name the shared objects and the call
 * arguments they need. The two window commands hand the session manager, or its answer on whether
 * a session is active, to the shell code. The two archive commands each run one call on the
 * database that the store lends them.
 */
#include "commands/session_core.hpp"

#include <cstdint>
#include <string>

#include "commands/bind.hpp"
#include "shell/zweitfenster.hpp"
#include "live/session_manager.hpp"
#include "shell/overlay.hpp"
#include "archive/archive.hpp"
#include "store/store.hpp"

namespace zv::commands::session_core {

void bind(Registry& registry) {
  commands::bind(registry, "second_window_open",
                 [](app::App& app, zv::live::SessionManager& mgr, const std::string& route) {
                   // Asked on each call, so the window gets the session state of that moment and
                   // not that of binding.
                   shell::zweitfenster::second_window_open(app, mgr.is_active(), route);
                 });
  commands::bind(registry, "overlay_aktivieren",
                 [](app::App& app, zv::live::SessionManager& mgr, shell::overlay::Overlay& ov, const std::string& ecke,
                    const std::string& bildschirm, std::uint32_t gross_anteil, const std::string& gross_lage) {
                   auto u = shell::overlay::umgebung(app, &ov);
                   return shell::overlay::overlay_aktivieren(*u, mgr, ecke, bildschirm, gross_anteil, gross_lage);
                 });
  commands::bind(registry, "archive_exclude_answer",
                 [](store::Store& store, std::int64_t sq_row, std::int64_t sp_row, bool excluded) {
                   store.with([&](SQLite::Database& db) { zv::archive::exclude_answer(db, sq_row, sp_row, excluded); });
                 });
  commands::bind(registry, "archive_exclude_question", [](store::Store& store, std::int64_t sq_row, bool excluded) {
    store.with([&](SQLite::Database& db) { zv::archive::exclude_question(db, sq_row, excluded); });
  });
}

}  // namespace zv::commands::session_core
