/*
 * Reads a package file and either previews it against the database or takes it over. Each command
 * parses the file itself, so a take-over works from the file as it is at that moment and not from
 * an earlier preview. The caller's decisions arrive as JSON and pass through the Decode
 * specialisation before the command body runs.
 */
#include "commands/staffelstab_uebernahme.hpp"
#include "media/media.hpp"

#include "commands/bind.hpp"
#include "commands/media.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "handover/uebernahme.hpp"
#include "live/session_manager.hpp"
#include "store/store.hpp"
#include "transfer/zvx.hpp"

namespace zv::commands {

// Has to be declared before bind below, because a specialisation must precede the first use that
// would instantiate the template.
template <>
struct Decode<zv::handover::uebernahme_satz::Entscheidungen> {
  static zv::handover::uebernahme_satz::Entscheidungen from(const nlohmann::json& v) {
    auto gelesen = zv::handover::uebernahme_satz::entscheidungen_lesen(v);
    if (!gelesen) throw DecodeError(gelesen.error());
    return std::move(*gelesen);
  }
};

}  // namespace zv::commands

namespace zv::commands::staffelstab_uebernahme {

namespace fs = std::filesystem;
namespace hv = zv::handover;
using Json = nlohmann::ordered_json;

namespace {

Json pruefen(store::Store& store, const std::string& path) {
  const auto gelesen = zv::transfer::zvx::read(fs::path(path));
  // null is the answer both for a package without a staffelstab and, further down, for one that
  // erkennen does not recognise in this database.
  if (!gelesen.bundle.staffelstab) return Json(nullptr);
  return store.with([&](SQLite::Database& db) -> Json {
    if (!hv::uebernahme::erkennen(db, gelesen.bundle)) return Json(nullptr);
    return Json(hv::uebernahme::vorschau(db, gelesen.bundle));
  });
}

Json uebernehmen(app::App& app, store::Store& store, live::SessionManager& mgr, const std::string& path,
                 const std::optional<hv::uebernahme_satz::Entscheidungen>& entscheidungen) {
  // Checked first, so a refused call has neither read the package nor stored any of its media.
  if (mgr.active_session_id())
    throw AppError::invalid(std::string(
        tr("Gerade läuft eine Session. Übernehmen geht erst, wenn sie beendet oder unterbrochen ist (Live-Session → "
           "„Beenden“ oder „Unterbrechen“); das Paket bleibt bis dahin liegen.",
           "A session is running right now. Taking over works only once it has been ended or paused (Live session → "
           "“End” or “Pause session”); the package stays where it is until then.")));
  const auto gelesen = zv::transfer::zvx::read(fs::path(path));
  // Stored before the database is touched; they stay when the take-over fails.
  zv::transfer::zvx::store_media(zv::media::media_dir(app), gelesen);
  const std::string name = fs::path(path).filename().string();
  // A path that ends in a slash has an empty file name; the take-over then gets nullopt instead of
  // an empty text.
  const std::optional<std::string> datei = name.empty() ? std::nullopt : std::optional(common::text::valid_utf8(name));
  // Takes the place of the decisions when the caller sent none.
  const hv::uebernahme_satz::Entscheidungen keine;
  return store.with([&](SQLite::Database& db) {
    return Json(hv::uebernahme::uebernehmen(db, gelesen.bundle, entscheidungen ? *entscheidungen : keine, datei));
  });
}

}  // namespace

void bind(Registry& registry) {
  commands::bind(registry, "staffelstab_pruefen",
                 [](store::Store& store, std::string path) { return pruefen(store, path); });
  commands::bind(registry, "staffelstab_uebernehmen",
                 [](app::App& app, store::Store& store, live::SessionManager& mgr, std::string path,
                    std::optional<hv::uebernahme_satz::Entscheidungen> entscheidungen) {
                   return uebernehmen(app, store, mgr, path, entscheidungen);
                 });
}

}  // namespace zv::commands::staffelstab_uebernahme
