/*
 * Carries out the commands on the interface's access settings and answers with JSON or an address.
 * The three changing commands share one order: zugang_aendern applies the change, its result goes
 * to speichern, abgleichen follows, and the status is read last so that it shows the outcome. An
 * exception on the way skips the later steps.
 */
#include "api/commands_glue.hpp"

#include <nlohmann/json.hpp>

#include "api/server.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"

namespace zv::api::befehle {
namespace {

// Already holds a query, so further parameters are joined with "&", as probe_adresse does.
constexpr std::string_view kBeispielPfad = "/api/v1/antworten?session_id=letzte";

}  // namespace

nlohmann::ordered_json status_zeigen(Dienst& dienst) {
  // Comes first so that the status below reflects whatever it changes.
  anhalten_wenn_faellig(dienst);
  return als_json(status(dienst));
}

nlohmann::ordered_json setzen(const std::shared_ptr<Dienst>& dienst, app::App* app, const Wahl& wahl) {
  // Refused before anything is changed. A choice without aktiv set passes even while gesperrt()
  // holds.
  if (wahl.aktiv && gesperrt())
    throw AppError::invalid(std::string(common::i18n::tr("Die Schnittstelle ist auf diesem Rechner gesperrt",
                                                         "The interface is disabled on this computer")));
  const auto kopie = dienst->zugang_aendern([&](Zugang& z) { anwenden(z, wahl); });
  speichern(dienst->datenverzeichnis(), kopie);
  abgleichen(dienst, app);
  return als_json(status(*dienst));
}

nlohmann::ordered_json schluessel_neu(const std::shared_ptr<Dienst>& dienst, app::App* app, std::int64_t tage) {
  if (tage < 1 || tage > 90)
    throw AppError::invalid(std::string(
        common::i18n::tr("Die Gültigkeit liegt zwischen 1 und 90 Tagen", "The validity is between 1 and 90 days")));
  const auto schluessel = neuer_schluessel();
  const auto now = dienst->betrieb.uhr();
  // Hash and expiry are replaced in one change, so they belong to the same key. The settings
  // receive only the hash; the key itself goes out in this one answer.
  const auto kopie = dienst->zugang_aendern([&](Zugang& z) {
    z.hash = hash_von(schluessel);
    z.gueltig_bis = gueltig_bis_nach(now, tage);
  });
  speichern(dienst->datenverzeichnis(), kopie);
  abgleichen(dienst, app);
  nlohmann::ordered_json antwort;
  antwort["schluessel"] = schluessel;
  antwort["status"] = als_json(status(*dienst));
  return antwort;
}

nlohmann::ordered_json schluessel_widerrufen(const std::shared_ptr<Dienst>& dienst, app::App* app) {
  const auto kopie = dienst->zugang_aendern([](Zugang& z) {
    z.hash.reset();
    z.gueltig_bis.reset();
  });
  speichern(dienst->datenverzeichnis(), kopie);
  abgleichen(dienst, app);
  return als_json(status(*dienst));
}

std::string beispiel(Dienst& dienst) {
  const auto port = laufender_port(dienst);
  if (!port) return {};
  return "http://127.0.0.1:" + std::to_string(*port) + std::string(kBeispielPfad);
}

// Throws when there is no port, where beispiel returns an empty string.
std::string probe_adresse(Dienst& dienst) {
  const auto port = laufender_port(dienst);
  if (!port)
    throw AppError::invalid(
        std::string(common::i18n::tr("Die Schnittstelle läuft nicht", "The interface is not running")));
  // The marker in front is cut off by its length. The same value is registered before the address
  // that carries it is returned.
  const auto einmal = neuer_schluessel().substr(schluessel_marke.size());
  dienst.einmal_setzen(einmal, dienst.betrieb.uhr() + 60);
  return "http://127.0.0.1:" + std::to_string(*port) + std::string(kBeispielPfad) + "&probe=" + einmal;
}

}  // namespace zv::api::befehle
