/*
 * Binds the commands that read and set the exchange folder, list its packages and file one away.
 * Reading, listing and filing fetch the folder from the store through ordner_lesen on each call,
 * so a new setting counts from the next command on. Only the listing also needs the installation's
 * identity.
 */
#include <SQLiteCpp/Database.h>

#include "commands/bind.hpp"
#include "commands/export.hpp"
#include "commands/handover.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "handover/austausch.hpp"
#include "store/store.hpp"

namespace zv::handover::austausch {

using Json = nlohmann::ordered_json;

// A package without an error gets null for fehler, so the key is present either way.
void to_json(nlohmann::ordered_json& j, const Paket& p) {
  j = nlohmann::ordered_json{{"pfad", p.pfad},
                             {"datei", p.datei},
                             {"name", p.name},
                             {"art", p.art},
                             {"von_name", p.von_name},
                             {"gesendet", p.gesendet},
                             {"lauf", p.lauf},
                             {"stab", p.stab},
                             {"bekannt", p.bekannt},
                             {"veraltet", p.veraltet},
                             {"fehler", p.fehler ? Json(*p.fehler) : Json(nullptr)}};
}

}  // namespace zv::handover::austausch

namespace zv::commands::handover {

namespace fs = std::filesystem;
namespace austausch = zv::handover::austausch;
using Json = nlohmann::ordered_json;

namespace {

std::optional<std::string> ordner_lesen(store::Store& store) {
  return store.with([](SQLite::Database& db) { return austausch::austausch_ordner(db); });
}

}  // namespace

void bind_austausch(Registry& registry) {
  commands::bind(registry, "austausch_ordner", [](store::Store& store) { return ordner_lesen(store); });
  commands::bind(registry, "austausch_ordner_set", [](store::Store& store, std::optional<std::string> pfad) {
    std::error_code ec;
    // A missing or blank path skips the check and goes to the setter as given. The error code
    // keeps is_directory from throwing, so a path that cannot be examined is reported as not
    // existing.
    if (pfad && !common::text::is_blank(*pfad) && !fs::is_directory(fs::path(common::text::trim(*pfad)), ec))
      throw AppError::invalid(std::string(tr("Der Ordner existiert nicht", "The folder does not exist")));
    store.with([&](SQLite::Database& db) { austausch::austausch_ordner_setzen(db, pfad); });
  });
  commands::bind(registry, "austausch_pakete", [](app::App& app, store::Store& store) {
    const auto ordner = ordner_lesen(store);
    // Without a configured folder the list is empty; this is not an error.
    if (!ordner) return Json::array();
    std::string eigene_id;
    // A missing identity must not block the listing: eigene_id then stays empty and the packages
    // are still read.
    try {
      eigene_id = exports::installation_id(app);
    } catch (const std::exception&) {
      eigene_id.clear();
    }
    return Json(austausch::pakete(store, *ordner, eigene_id, austausch::kopf_cache()));
  });
  commands::bind(registry, "austausch_erledigt", [](store::Store& store, std::string pfad) {
    // The folder is passed on even when none is set, so that case is decided in erledigt_ablegen.
    return austausch::erledigt_ablegen(ordner_lesen(store), pfad);
  });
}

}  // namespace zv::commands::handover
