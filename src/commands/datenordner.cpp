#include "commands/datenordner.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "commands/bind.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "datenordner/dateien.hpp"
#include "datenordner/datenordner.hpp"
#include "store/store.hpp"
#include "store/zusammenfuehren.hpp"

namespace zv::commands::datenordner {

namespace dn = zv::datenordner;
namespace fs = std::filesystem;

namespace {

// The same file by its resolved path, or by its identity on disk (a hard link).
bool dieselbe_datei(const fs::path& a, const fs::path& b) {
  std::error_code ec1, ec2, ec3;
  const auto ka = fs::canonical(a, ec1), kb = fs::canonical(b, ec2);
  if (!ec1 && !ec2 && ka == kb) return true;
  return fs::equivalent(a, b, ec3) && !ec3;
}

}  // namespace

nlohmann::ordered_json bestand_zusammenfuehren(dn::Datenordner& ordner, store::Store& store, const std::string& pfad) {
  const fs::path datei(pfad);
  std::error_code ec;
  if (!fs::is_regular_file(datei, ec))
    throw AppError::invalid(std::string(tr("Die gewählte Datei gibt es nicht", "The selected file does not exist")));
  const fs::path arbeit = ordner.arbeit();
  if (dieselbe_datei(datei, arbeit / "zentavio.db"))
    throw AppError::invalid(
        std::string(tr("Das ist die geöffnete Datenbank selbst", "This is the open database itself")));
  const auto sicherung = arbeit / fmt::format("zentavio.vor-zusammenfuehren-{}.db", dn::dateien::jetzt());
  try {
    store.backup_to(sicherung);
  } catch (const SQLite::Exception& e) {
    throw AppError::invalid(e.what());
  }
  auto bericht = store.with([&](SQLite::Database& db) { return store::zusammenfuehren::fuehre_zusammen(db, datei); });
  if (datei.has_parent_path())
    if (auto r = dn::dateien::medien_ergaenzen(datei.parent_path() / "media", arbeit / "media"); !r) {
      fmt::print(stderr, "Medien nicht ergänzt: {}\n", r.error());
      bericht.medien_fehler = r.error();
    }
  return store::zusammenfuehren::bericht_json(bericht);
}

void bind(Registry& reg) {
  commands::bind(reg, "datenordner_status", [](dn::Datenordner& ordner) { return dn::status_json(ordner.status()); });
  commands::bind(reg, "bestand_zusammenfuehren", [](run::App&, dn::Datenordner& ordner, store::Store& store,
                                                   std::string pfad) {
    return bestand_zusammenfuehren(ordner, store, pfad);
  });
}

}  // namespace zv::commands::datenordner
