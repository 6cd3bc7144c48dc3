/*
 * Runs the commands on uploaded files by pairing the media folder of the app with the database and
 * handing both to the search, save and delete modules. The results are then turned into JSON or a
 * plain pair. Saving has one extra effect, opening the target folder, and it comes after the
 * database callback has returned.
 */
#include "commands/uploads.hpp"
#include "media/media.hpp"

#include <nlohmann/json.hpp>

#include "commands/bind.hpp"
#include "commands/media.hpp"
#include "media/upload_ablage.hpp"
#include "media/upload_loeschen.hpp"
#include "media/upload_suche.hpp"
#include "platform/open.hpp"
#include "store/store.hpp"

namespace zv::commands::uploads {
namespace suche = zv::media::upload_suche;
namespace ablage = zv::media::upload_ablage;
namespace loeschen = zv::media::upload_loeschen;

// The rows are fetched inside store.with and converted after it.
nlohmann::ordered_json uploads_overview(const app::App& app, store::Store& store) {
  const auto folder = zv::media::media_dir(app);
  const auto rows = store.with([&](SQLite::Database& db) { return suche::uebersicht(db, folder); });
  // Created as an array explicitly, since a default JSON value is null: without any rows the
  // result is [] and not null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& r : rows) out.push_back(suche::to_json(r));
  return out;
}

// Passes the optional question id, the anonym flag and the language on unchanged; speichern gives
// them their effect and reports the folder and the number of files.
nlohmann::ordered_json uploads_save(const app::App& app, store::Store& store, std::int64_t session_id,
                                    std::optional<std::int64_t> session_question_id, const std::string& ziel,
                                    bool anonym, const std::optional<std::string>& lang) {
  const auto folder = zv::media::media_dir(app);
  const auto saved = store.with([&](SQLite::Database& db) {
    return ablage::speichern(db, folder, ziel, session_id, session_question_id, anonym, lang);
  });
  // With no files saved, no window opens. The cast drops the opener's result on purpose, so the
  // answer below is the same whether or not the folder could be shown.
  if (saved.dateien > 0) (void)platform::open::datei(saved.ordner);
  return ablage::to_json(saved);
}

// Both filters are optional and go to loeschen as they are, including the case where neither is
// set; the rule for combining them lives there and not here. The pair holds files first, then
// bytes, and callers depend on that order because the two values have the same type.
std::pair<std::uint64_t, std::uint64_t> uploads_delete(const app::App& app, store::Store& store,
                                                       std::optional<std::int64_t> session_id,
                                                       std::optional<std::int64_t> older_than_days) {
  const auto folder = zv::media::media_dir(app);
  const auto freed =
      store.with([&](SQLite::Database& db) { return loeschen::loeschen(db, folder, session_id, older_than_days); });
  return {freed.dateien, freed.bytes};
}

// The lambdas take their strings by value and forward to the public functions; only the count has
// no such function and queries the store directly.
void bind(Registry& registry) {
  commands::bind(registry, "uploads_overview",
                 [](app::App& app, store::Store& store) { return uploads_overview(app, store); });
  commands::bind(registry, "uploads_count", [](store::Store& store, std::int64_t session_id) {
    return store.with([&](SQLite::Database& db) { return suche::anzahl(db, session_id); });
  });
  commands::bind(
      registry, "uploads_save",
      [](app::App& app, store::Store& store, std::int64_t session_id, std::optional<std::int64_t> session_question_id,
         std::string ziel, bool anonym, std::optional<std::string> lang) {
        return uploads_save(app, store, session_id, session_question_id, ziel, anonym, lang);
      });
  commands::bind(registry, "uploads_delete",
                 [](app::App& app, store::Store& store, std::optional<std::int64_t> session_id,
                    std::optional<std::int64_t> older_than_days) {
                   return uploads_delete(app, store, session_id, older_than_days);
                 });
}

}  // namespace zv::commands::uploads
