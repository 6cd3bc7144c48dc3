/*
 * Binds the commands for shared roots, for handing a package over, for the mail message and for
 * fetching opened files. The core is weitergeben: it picks the target, builds the package from the
 * store, writes it under a hidden name, records the run and only then gives the file its final
 * name. It enters the store three times for this, and the file is written between the second and
 * the third. Most other commands are thin calls into hv::stab through the helper mit.
 */
#include "commands/handover.hpp"
#include "media/media.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Transaction.h>

#include <pwd.h>
#include <string>
#include <vector>
#include <unistd.h>

#include <atomic>

#include "commands/bind.hpp"
#include "commands/export.hpp"
#include "commands/media.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "handover/ablage.hpp"
#include "handover/austausch.hpp"
#include "handover/geoeffnete_dateien.hpp"
#include "handover/mailto.hpp"
#include "handover/paket.hpp"
#include "handover/stab.hpp"
#include "handover/weitergabe.hpp"
#include "platform/mail.hpp"
#include "store/lift.hpp"
#include "store/store.hpp"
#include "transfer/notes.hpp"
#include "transfer/preview.hpp"
#include "transfer/zvx.hpp"

namespace zv::handover::stab {

// Stands in the namespace of the type, because nlohmann finds to_json by argument-dependent lookup
// when a command builds Json from these rows.
void to_json(nlohmann::ordered_json& j, const VerlaufZeile& z) {
  j = nlohmann::ordered_json{{"zeit", z.zeit}, {"ereignis", z.ereignis}, {"partner", z.partner}, {"lauf", z.lauf}};
}

// An entry without a local id gets null, so the key lokal_id is present either way.
void to_json(nlohmann::ordered_json& j, const StabEintrag& e) {
  j = nlohmann::ordered_json{{"wurzel_uid", e.wurzel_uid},
                             {"art", e.art},
                             {"lokal_id", e.lokal_id ? nlohmann::ordered_json(*e.lokal_id) : nullptr},
                             {"name", e.name},
                             {"inhaber", e.inhaber},
                             {"partner", e.partner},
                             {"seit", e.seit},
                             {"lauf", e.lauf},
                             {"sichtbar", e.sichtbar},
                             {"verlauf_kurz", e.verlauf_kurz}};
}

}  // namespace zv::handover::stab

namespace zv::commands::handover {

namespace fs = std::filesystem;
namespace hv = zv::handover;
namespace text = common::text;
using Json = nlohmann::ordered_json;

namespace {

// Whether datei is set also decides how weitergeben places the file: by a plain rename, or through
// ohne_ersetzen_ablegen.
struct Ziel {
  fs::path ordner;                   // where the file lands
  std::optional<std::string> datei;  // a chosen file name; none: the package's free name
};

// The first match wins: a chosen path, then ziel "mail", then the exchange folder. A path given
// together with "mail" therefore ignores the download folder, and a ziel other than "mail" ends at
// the exchange folder.
Ziel ziel_waehlen(const std::optional<std::string>& path, const std::optional<std::string>& ziel,
                  const std::optional<std::string>& austausch) {
  if (path) {
    fs::path gewaehlt(*path);
    // The ending is compared in lower case and appended, not swapped: "kurs.ZVX" stays as it is,
    // "kurs.v2" becomes "kurs.v2.zvx".
    if (text::to_lower(gewaehlt.extension().string()) != ".zvx") gewaehlt = fs::path(*path + ".zvx");
    // A bare file name has an empty parent path; "." then stands for the working directory.
    return {gewaehlt.parent_path().empty() ? fs::path(".") : gewaehlt.parent_path(), gewaehlt.filename().string()};
  }
  if (ziel == "mail") {
    auto downloads = platform::mail::download_dir();
    if (!downloads) throw AppError::invalid(downloads.error());
    std::error_code ec;
    // A folder that already exists is no error here, so ec reports only a real failure.
    fs::create_directories(*downloads, ec);
    if (ec) throw AppError::io(downloads->string() + ": " + ec.message());
    return {*downloads, std::nullopt};
  }
  if (!austausch)
    throw AppError::invalid(std::string(tr("Kein Austauschordner eingestellt", "No exchange folder configured")));
  return {fs::path(*austausch), std::nullopt};
}

// A name the folder listing passes over (leading ".", no ".zvx" at the end), unique in this process.
fs::path neuer_name(const fs::path& ordner) {
  // The atomic counter gives concurrent calls different numbers, and the process id keeps programs
  // on one machine apart. The first call in process 812 gives ".812-1.neu".
  static std::atomic<unsigned> zaehler{0};
  return ordner / ("." + std::to_string(::getpid()) + "-" + std::to_string(++zaehler) + ".neu");
}

// The sender's name a package carries, so that the colleague sees who sent it: the name the teacher
// gave in the settings, else the account's full name, else its login name; empty when none is known.
std::string eigener_name(const std::optional<std::string>& gewaehlt) {
  // A name that is blank after trimming or is not valid UTF-8 counts as not given, and the account
  // is asked instead.
  if (gewaehlt) {
    const std::string_view name = common::text::trim(*gewaehlt);
    if (!name.empty() && common::text::is_valid_utf8(name)) return std::string(name);
  }
  passwd eintrag{};
  passwd* gefunden = nullptr;
  std::vector<char> puffer(16384);
  // A return of 0 with gefunden still null means that there is no such account, so both are
  // checked. The entry's strings lie in puffer, which is why the names are copied into a
  // std::string before the function returns.
  if (::getpwuid_r(::getuid(), &eintrag, puffer.data(), puffer.size(), &gefunden) != 0 || !gefunden) return {};
  std::string_view voll = gefunden->pw_gecos ? gefunden->pw_gecos : "";
  // The full name ends at the first comma: "Physics Lab,Room 3" gives "Physics Lab". Without a
  // comma, find returns npos and the whole field is taken.
  voll = common::text::trim(voll.substr(0, voll.find(',')));
  if (!voll.empty() && common::text::is_valid_utf8(voll)) return std::string(voll);
  std::string_view login = gefunden->pw_name ? gefunden->pw_name : "";
  return common::text::is_valid_utf8(login) ? std::string(login) : std::string();
}

hv::weitergabe::Weitergabe bauen(store::Store& store, const std::string& art, std::int64_t id,
                                 const std::string& partner, bool stab, const std::string& von,
                                 const std::optional<std::string>& von_name) {
  return store.with([&](SQLite::Database& db) {
    {
      // The inner block ends the transaction before the package is built, so the lift stays in
      // place even if building then throws. If the lift itself throws, the transaction's
      // destructor rolls it back.
      SQLite::Transaction transaktion(db);
      store::lift::run(db);
      transaktion.commit();
    }
    return hv::weitergabe::weitergabe_bauen(db, art, id, partner, stab, von, eigener_name(von_name));
  });
}

// Written under a hidden name, recorded, then put in place: a failed record leaves no package, and
// a package in the folder always carries a run that is recorded here.
Json weitergeben(app::App& app, store::Store& store, const std::string& art, std::int64_t id,
                 const std::string& partner, bool stab, const std::optional<std::string>& path,
                 std::optional<bool> notes, const std::optional<std::string>& ziel,
                 const std::optional<std::string>& von_name) {
  // Identity, folder and target are settled first, so a missing data directory or exchange folder
  // ends the command before a package is built.
  const std::string von = exports::installation_id(app);
  const auto austausch = store.with([](SQLite::Database& db) { return hv::austausch::austausch_ordner(db); });
  const Ziel wohin = ziel_waehlen(path, ziel, austausch);
  auto w = bauen(store, art, id, partner, stab, von, von_name);
  // Notes stay in only when notes is exactly true; missing and false both remove them. This has to
  // come before the write, or the file would still carry them.
  if (notes != true) zv::transfer::strip_notes::bundle(w.bundle);
  // The hidden file lies in the target folder itself, so putting it in place is a rename within
  // one directory and not a copy between file systems.
  const fs::path neu = neuer_name(wohin.ordner);
  // The error code overload does not throw, so the exception that led here is the one passed on. A
  // file that was never created is no problem either.
  auto aufraeumen = [&] {
    std::error_code ignoriert;
    fs::remove(neu, ignoriert);
  };
  zv::transfer::zvx::WriteOutcome geschrieben;
  fs::path pfad;
  try {
    geschrieben = zv::transfer::zvx::write(neu, w.bundle, zv::media::media_dir(app));
    // Runs only after a complete write: if writing throws, no run is recorded.
    store.with(
        [&](SQLite::Database& db) { hv::weitergabe::weitergabe_vermerken(db, art, w.uid, partner, stab, w.lauf); });
    if (wohin.datei) {
      pfad = wohin.ordner / *wohin.datei;
      std::error_code ec;
      // On POSIX, a file already at the chosen path is replaced in one step.
      fs::rename(neu, pfad, ec);
      if (ec) throw AppError::io(pfad.string() + ": " + ec.message());
    } else {
      // The final path comes from the return value, because the free name is settled in there.
      pfad = hv::ablage::ohne_ersetzen_ablegen(neu, wohin.ordner, hv::paket::paket_dateiname(w.name, w.uid, w.lauf));
    }
  } catch (...) {
    aufraeumen();
    throw;
  }
  // Counted on the bundle after the notes were handled, so the numbers describe what was written.
  const auto zahlen = zv::transfer::preview(w.bundle, {});
  // A path may hold bytes that are not UTF-8, which nlohmann refuses with an exception when it
  // serializes; hence valid_utf8 for pfad.
  return Json{{"name", w.name},
              {"lauf", w.lauf},
              {"pfad", text::valid_utf8(pfad.string())},
              {"topics", zahlen.topics},
              {"questions", zahlen.questions},
              {"media", geschrieben.media},
              {"missing_media", geschrieben.missing_media}};
}

void mail(const std::string& pfad, const std::string& betreff, const std::string& inhalt) {
  std::error_code ec;
  // With an error code this check gives false instead of throwing, so a missing file, a folder and
  // an unreachable path all end in the same message.
  if (pfad.empty() || !fs::is_regular_file(fs::path(pfad), ec))
    throw AppError::invalid(std::string(tr("Das Paket wurde nicht gefunden", "The package was not found")));
  const auto geoeffnet = platform::mail::neue_nachricht(pfad, hv::mailto::link(betreff, inhalt));
  if (!geoeffnet)
    throw AppError::invalid(
        std::string(tr("Das E-Mail-Programm konnte nicht geöffnet werden", "The email app could not be opened")) +
        ": " + geoeffnet.error());
}

// Runs f inside store.with. The plain auto return type hands back a value, not a reference into
// the store, and also allows an f that returns nothing, as for staffelstab_beenden.
template <class F>
auto mit(store::Store& store, F&& f) {
  return store.with([&](SQLite::Database& db) { return f(db); });
}

void bind_stab(Registry& registry) {
  commands::bind(registry, "staffelstab_liste",
                 [](store::Store& store) { return Json(mit(store, [](auto& db) { return hv::stab::liste(db); })); });
  // No entry is a normal answer here: it is given as null, not as an error.
  commands::bind(registry, "staffelstab_zustand", [](store::Store& store, std::string art, std::int64_t id) {
    const auto e = mit(store, [&](auto& db) { return hv::stab::zustand(db, art, id); });
    return e ? Json(*e) : Json(nullptr);
  });
  commands::bind(registry, "staffelstab_fuer_thema", [](store::Store& store, std::int64_t topic_id) {
    const auto e = mit(store, [&](auto& db) { return hv::stab::fuer_thema(db, topic_id); });
    return e ? Json(*e) : Json(nullptr);
  });
  commands::bind(registry, "staffelstab_verlauf", [](store::Store& store, std::string art, std::int64_t id) {
    // The uid is looked up in the same store call as the history, so no other store access comes
    // between the two.
    return Json(mit(store, [&](auto& db) { return hv::stab::verlauf_von(db, hv::stab::uid_von(db, art, id), 0); }));
  });
  commands::bind(registry, "staffelstab_zurueckholen", [](store::Store& store, std::string art, std::int64_t id) {
    mit(store, [&](auto& db) { hv::stab::zurueckholen(db, art, id); });
  });
  commands::bind(registry, "staffelstab_beenden", [](store::Store& store, std::string art, std::int64_t id) {
    mit(store, [&](auto& db) { hv::stab::beenden(db, art, id); });
  });
}

}  // namespace

void bind(Registry& registry) {
  bind_stab(registry);
  bind_austausch(registry);
  commands::bind(registry, "staffelstab_weitergeben",
                 [](app::App& app, store::Store& store, std::string art, std::int64_t id, std::string partner,
                    bool stab, std::optional<std::string> path, std::optional<bool> notes,
                    std::optional<std::string> ziel, std::optional<std::string> von_name) {
                   return weitergeben(app, store, art, id, partner, stab, path, notes, ziel, von_name);
                 });
  commands::bind(registry, "staffelstab_mail",
                 [](std::string pfad, std::string betreff, std::string inhalt) { mail(pfad, betreff, inhalt); });
  commands::bind(registry, "dateien_geoeffnet_abholen",
                 [](hv::GeoeffneteDateien& dateien) { return Json(dateien.abholen()); });
}

}  // namespace zv::commands::handover
