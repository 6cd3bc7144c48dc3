#include "datenordner/sicherung.hpp"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "common/i18n.hpp"
#include "datenordner/dateien.hpp"
#include "store/store.hpp"

namespace zv::datenordner::sicherung {

namespace fs = std::filesystem;

namespace {

std::string liesmich_text() {
  return std::string(common::i18n::tr_in(
      common::i18n::locale(),
      "Sicherung des ZentaVio-Bestands (Datenbank, Bilder).\r\n"
      "Zurückholen: ZentaVio → Einstellungen → Datenbank → „Bestand zusammenführen…“\r\n"
      "und hier die Datei zentavio.db wählen. Die Bilder kommen dabei mit.\r\n",
      "Backup of a ZentaVio database (database, images).\r\n"
      "To restore: ZentaVio → Settings → Database → “Merge database…”\r\n"
      "and pick the file zentavio.db here. The images come along.\r\n"));
}

bool belegt(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// The dated name, or the first free one with "-2", "-3", … appended.
fs::path freier_ordner(const fs::path& ziel, const std::string& name) {
  fs::path kandidat = ziel / name;
  for (unsigned n = 2; belegt(kandidat); ++n) kandidat = ziel / (name + "-" + std::to_string(n));
  return kandidat;
}

}  // namespace

std::string ordnername(std::uint64_t sekunden) {
  using namespace std::chrono;
  const sys_days tag = floor<days>(sys_seconds(seconds(static_cast<std::int64_t>(sekunden))));
  const year_month_day d(tag);
  return fmt::format("ZentaVio-Sicherung-{:04}-{:02}-{:02}", static_cast<int>(d.year()),
                     static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
}

std::expected<fs::path, std::string> bestand_sichern(store::Store& store, const fs::path& arbeit, const fs::path& ziel) {
  const fs::path ordner = freier_ordner(ziel, ordnername(dateien::jetzt()));
  std::error_code ec;
  fs::create_directories(ordner, ec);
  if (ec) return std::unexpected(ec.message());
  try {
    store.backup_to(ordner / "zentavio.db");
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (auto r = dateien::medien_ergaenzen(arbeit / "media", ordner / "media"); !r) return std::unexpected(r.error());
  if (auto r = dateien::schreiben_dauerhaft(ordner / "LIESMICH.txt", liesmich_text()); !r)
    return std::unexpected(r.error());
  return ordner;
}

}  // namespace zv::datenordner::sicherung
