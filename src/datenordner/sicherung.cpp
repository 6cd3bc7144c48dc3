/*
 * Produces a self-contained backup folder from the running store: a copy of the database, the
 * media files beside it and a readme, under a dated name that is still free. The steps run in a
 * fixed order inside one lambda and report failure as a plain cause text. Only the outer function
 * turns that text into a translated sentence and removes the partial folder, so a new step just
 * has to return its cause.
 */
#include "datenordner/sicherung.hpp"

#include <SQLiteCpp/Exception.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <system_error>

#include "common/i18n.hpp"
#include "datenordner/dateien.hpp"
#include "store/store.hpp"

namespace zv::datenordner::sicherung {

namespace fs = std::filesystem;

namespace {

// The names in this text have to match what bestand_sichern writes: the database as zentavio.db,
// with the media folder next to it.
std::string liesmich_text() {
  return std::string(
      common::i18n::tr_in(common::i18n::locale(),
                          "Sicherung des ZentaVio-Bestands (Datenbank, Bilder).\r\n"
                          "Zurückholen: ZentaVio → Einstellungen → Daten → „Andere Datenbank zusammenführen …“\r\n"
                          "und hier die Datei zentavio.db wählen. Die Bilder kommen dabei mit.\r\n",
                          "Backup of a ZentaVio database (database, images).\r\n"
                          "To restore: ZentaVio → Settings → Data → “Merge another database …”\r\n"
                          "and pick the file zentavio.db here. The images come along.\r\n"));
}

std::string tr_jetzt(std::string_view de, std::string_view en) {
  return std::string(common::i18n::tr_in(common::i18n::locale(), de, en));
}

std::string platz_text() { return tr_jetzt("auf dem Ziel ist kein Platz mehr frei", "the target has no space left"); }

// The failure in the interface language; a full disk is named as such, whoever noticed it.
std::string fehler_text(const std::string& ursache) {
  // The cause arrives as text, so a full disk is recognised by comparing it with the system's
  // message for that error. SQLite's own full-disk error already arrives as platz_text() and
  // passes through unchanged.
  static const std::string voll = std::make_error_code(std::errc::no_space_on_device).message();
  const std::string& grund = ursache == voll ? platz_text() : ursache;
  return tr_jetzt("Die Sicherung wurde nicht geschrieben: ", "The backup was not written: ") + grund;
}

// Links are not followed, so a dangling link also counts as taken.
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
  // Rounding down to days drops the time: 86399 seconds still give 1970-01-01, 86400 give
  // 1970-01-02.
  const sys_days tag = floor<days>(sys_seconds(seconds(static_cast<std::int64_t>(sekunden))));
  const year_month_day d(tag);
  return fmt::format("ZentaVio-Sicherung-{:04}-{:02}-{:02}", static_cast<int>(d.year()),
                     static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
}

std::expected<fs::path, std::string> bestand_sichern(store::Store& store, const fs::path& arbeit,
                                                     const fs::path& ziel) {
  const fs::path ordner = freier_ordner(ziel, ordnername(dateien::jetzt()));
  // Written under a name of its own and renamed when complete: a backup that failed halfway
  // (a full stick) must not look like one, and leaves nothing behind.
  const fs::path teil = ordner.string() + ".neu";
  std::error_code ec;
  fs::create_directories(ziel, ec);
  if (ec) return std::unexpected(fehler_text(ec.message()));
  fs::remove_all(teil, ec);  // what an interrupted backup of ours left
  fs::create_directory(teil, ec);
  if (ec) return std::unexpected(fehler_text(ec.message()));
  auto schreiben = [&]() -> std::expected<void, std::string> {
    try {
      store.backup_to(teil / "zentavio.db");
    } catch (const SQLite::Exception& e) {
      // Extended result codes keep the primary code in their low byte, so the mask recognises
      // every variant of SQLITE_FULL.
      return std::unexpected((e.getErrorCode() & 0xff) == SQLITE_FULL ? platz_text() : std::string(e.what()));
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
    if (auto r = dateien::medien_ergaenzen(arbeit / "media", teil / "media"); !r) return r;
    if (auto r = dateien::schreiben_dauerhaft(teil / "LIESMICH.txt", liesmich_text()); !r) return r;
    dateien::auf_platte(teil);
    // The rename comes after all content is written, and the parent is handled after the rename
    // because the new name is an entry in the parent directory.
    if (auto r = dateien::umbenennen(teil, ordner); !r) return r;
    dateien::auf_platte(ziel);
    return {};
  };
  if (auto r = schreiben(); !r) {
    // ec is not looked at here: a failing removal must not replace the cause held in r.
    fs::remove_all(teil, ec);
    return std::unexpected(fehler_text(r.error()));
  }
  return ordner;
}

}  // namespace zv::datenordner::sicherung
