/*
 * Lists the packages that others left in a shared folder, and files handled ones away. pakete
 * walks the folder once, gets the head of each settled candidate from the cache, adds what the
 * local database knows about it, and returns the offers followed by the refusals. The cache is
 * shared by the whole process and guarded by its mutex. A file that fails costs only its own
 * entry, never the listing, whereas erledigt_ablegen throws when a move it has begun cannot be
 * done.
 */
#include "handover/austausch.hpp"

#include <SQLiteCpp/Database.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "common/error.hpp"
#include "common/text.hpp"
#include "handover/stab.hpp"
#include "transfer/verlauf.hpp"
#include "store/einstellungen.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "transfer/zvx.hpp"

namespace zv::handover::austausch {

namespace fs = std::filesystem;
namespace sql = store::sql;
namespace text = common::text;

namespace {

constexpr std::string_view kSchluessel = "austausch.ordner";
// The age a file must reach, counted from its last write, before pakete reads it.
constexpr auto kRuhezeit = std::chrono::seconds(5);

bool ist_ordner(std::string_view pfad) {
  // With an error code, an unreachable path counts as no folder instead of throwing.
  std::error_code ec;
  return fs::is_directory(fs::path(pfad), ec);
}

bool ist_kandidat(const fs::directory_entry& eintrag) {
  const std::string name = eintrag.path().filename().string();
  // The ending is compared in lower case, so "A.ZVX" is a candidate too.
  if (name.starts_with(".") || !text::to_lower(name).ends_with(".zvx")) return false;
  std::error_code ec;
  return fs::is_regular_file(eintrag.path(), ec);
}

// Component by component; repeated and trailing separators do not count.
bool gleicher_ordner(const fs::path& a, const fs::path& b) {
  auto teile = [](const fs::path& p) {
    std::vector<fs::path> t;
    // Iterating "/a/b/" yields an empty last element for the trailing slash; without it the path
    // equals "/a/b".
    for (const auto& teil : p)
      if (!teil.empty()) t.push_back(teil);
    return t;
  };
  return teile(a) == teile(b);
}

// gleicher_ordner compares components as text and resolves neither "." nor "..", so paths holding
// them have to be refused separately.
bool hat_sprung(const fs::path& p) {
  return std::ranges::any_of(p, [](const fs::path& teil) { return teil == "." || teil == ".."; });
}

// Without a staffelstab block there is no head; pakete then passes the file over silently.
std::optional<Kopf> kopf_aus(const transfer::Bundle& bundle) {
  if (!bundle.staffelstab) return std::nullopt;
  Kopf kopf{*bundle.staffelstab, std::nullopt};
  if (!bundle.source_path.empty()) kopf.eigener_name = bundle.source_path.back();
  return kopf;
}

// What the local database adds to a package head. `name` is set only when the package's root
// exists here.
struct Lokal {
  std::optional<std::string> name;
  std::int64_t letzter_lauf = 0;
  std::string von_name;
};

// The uid comes from the package, so it is checked before it is looked up. An invalid uid or an
// unknown kind leaves the name empty, and the package is then listed as not known. A playlist
// matches only at the top level.
Lokal nachschlagen(SQLite::Database& db, const transfer::StaffelstabX& block) {
  Lokal lokal;
  if (transfer::uid_gueltig(block.wurzel)) {
    if (block.art == "playlist")
      lokal.name = sql::maybe_one<std::string>(db, "SELECT name FROM playlists WHERE uid = ?1 AND parent_id IS NULL",
                                               block.wurzel);
    else if (block.art == "topic")
      lokal.name = sql::maybe_one<std::string>(db, "SELECT name FROM topics WHERE uid = ?1", block.wurzel);
  }
  lokal.letzter_lauf = stab::letzter_lauf(db, block.wurzel);
  lokal.von_name = transfer::verlauf::absender_anzeige(db, block);
  return lokal;
}

}  // namespace

std::optional<std::string> austausch_ordner(SQLite::Database& db) {
  auto wert = store::einstellungen::lesen(db, kSchluessel);
  // A folder that is gone answers none but stays stored, so the setting works again once the
  // folder is back.
  if (!wert || text::is_blank(*wert) || !ist_ordner(text::trim(*wert))) return std::nullopt;
  return wert;
}

void austausch_ordner_setzen(SQLite::Database& db, const std::optional<std::string>& pfad) {
  if (pfad && !text::is_blank(*pfad))
    store::einstellungen::schreiben(db, kSchluessel, text::trim(*pfad));
  else
    store::einstellungen::entfernen(db, kSchluessel);
}

KopfCache::KopfCache() : KopfCache([](const fs::path& p) { return transfer::zvx::read_kopf(p); }) {}

KopfCache::KopfCache(Leser leser) : leser_(std::move(leser)) {}

Gelesen KopfCache::kopf(const fs::path& pfad, std::optional<fs::file_time_type> zeit, std::uintmax_t groesse) {
  // Held while reading, so two listings read a file at most once between them.
  std::lock_guard lock(mutex_);
  // Both time and size must match. Two missing times compare equal, so that case rests on the size
  // alone.
  if (const auto it = eintraege_.find(pfad);
      it != eintraege_.end() && it->second.zeit == zeit && it->second.groesse == groesse)
    return it->second.gelesen;
  Gelesen gelesen;
  ++gelesen_;
  // A failure becomes a result and is cached below like a success, so a damaged file is not read
  // again until its time or size changes.
  try {
    gelesen.kopf = kopf_aus(leser_(pfad));
  } catch (const AppError& e) {
    gelesen.fehler = e.message();
  } catch (const std::exception& e) {
    // what() may hold bytes that are not UTF-8.
    gelesen.fehler = text::valid_utf8(e.what());
  }
  eintraege_.insert_or_assign(pfad, Eintrag{zeit, groesse, gelesen});
  return gelesen;
}

std::size_t KopfCache::gelesen() const {
  std::lock_guard lock(mutex_);
  return gelesen_;
}

KopfCache& kopf_cache() {
  // A function-local static is built once, on first use, even when several threads arrive
  // together.
  static KopfCache cache;
  return cache;
}

std::vector<Paket> pakete(store::Store& store, const fs::path& ordner, std::string_view eigene_id, KopfCache& cache) {
  std::vector<Paket> liste, abgelehnt;
  std::error_code ec;
  fs::directory_iterator it(ordner, ec);
  if (ec) return liste;
  // increment(ec) reports a read error instead of throwing, and the packages found so far are
  // still returned.
  for (const fs::directory_iterator ende; it != ende; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& eintrag = *it;
    if (!ist_kandidat(eintrag)) continue;
    std::error_code meta;
    const auto groesse = fs::file_size(eintrag.path(), meta);
    if (meta) continue;
    // Without a readable time the file cannot be tested for rest and is read at once.
    std::optional<fs::file_time_type> zeit;
    if (const auto t = fs::last_write_time(eintrag.path(), meta); !meta) zeit = t;
    // A file still being copied in is left for a later listing.
    if (zeit) {
      const auto jetzt = fs::file_time_type::clock::now();
      // A file written 3 s ago waits, one written 5 s ago is read. A time in the future passes, or
      // a share whose clock runs ahead would hide its files until this clock caught up.
      if (*zeit <= jetzt && jetzt - *zeit < kRuhezeit) continue;
    }
    const auto [kopf, gelesen_fehler] = cache.kopf(eintrag.path(), zeit, groesse);
    auto fehler = gelesen_fehler;
    // Own packages are exempt: they are dropped further down and must not turn up as refusals.
    if (!fehler && kopf && kopf->block.von != eigene_id && !stab::lauf_im_bereich(kopf->block.lauf)) {
      // A run out of range would be refused at the take-over: shown with that reason, not offered.
      fehler = stab::lauf_ungueltig(kopf->block.lauf).message();
    }
    if (fehler) {
      Paket p;
      p.pfad = text::valid_utf8(eintrag.path().string());
      p.datei = text::valid_utf8(eintrag.path().filename().string());
      p.name = p.datei;
      p.fehler = fehler;
      abgelehnt.push_back(std::move(p));
      continue;
    }
    if (!kopf || kopf->block.von == eigene_id) continue;
    Lokal lokal;
    try {
      // Each package has its own lookup, so a failure drops this one and the list goes on.
      lokal = store.with([&](SQLite::Database& db) { return nachschlagen(db, kopf->block); });
    } catch (const std::exception&) {
      continue;
    }
    Paket p;
    p.pfad = text::valid_utf8(eintrag.path().string());
    p.datei = text::valid_utf8(eintrag.path().filename().string());
    p.bekannt = lokal.name.has_value();
    // The local name wins over the sender's, and the file name is the last resort.
    p.name = lokal.name ? *lokal.name : kopf->eigener_name ? *kopf->eigener_name : p.datei;
    p.art = kopf->block.art;
    p.von_name = lokal.von_name;
    p.gesendet = kopf->block.gesendet;
    p.lauf = kopf->block.lauf;
    p.stab = kopf->block.stab;
    // With a last run of 4, packages of runs 3 and 4 are outdated and run 5 is not. At 0 nothing
    // is outdated.
    p.veraltet = lokal.letzter_lauf > 0 && kopf->block.lauf <= lokal.letzter_lauf;
    liste.push_back(std::move(p));
  }
  // `gesendet` is compared as text, so newest first depends on one sortable time format. Equal
  // times keep the folder's order.
  std::ranges::stable_sort(liste, [](const Paket& a, const Paket& b) { return a.gesendet > b.gesendet; });
  std::ranges::sort(abgelehnt, [](const Paket& a, const Paket& b) { return a.datei < b.datei; });
  liste.insert(liste.end(), std::make_move_iterator(abgelehnt.begin()), std::make_move_iterator(abgelehnt.end()));
  return liste;
}

std::string erledigt_ablegen(const std::optional<std::string>& ordner, const std::string& pfad) {
  const fs::path datei(pfad);
  const fs::path name = datei.filename();
  // The file's parent must be the folder itself: with the folder "/x", "/x/p.zvx" may move and
  // "/x/sub/p.zvx" may not.
  if (!ordner || name.empty() || name == "." || name == ".." || hat_sprung(datei) ||
      !gleicher_ordner(datei.parent_path(), fs::path(*ordner)))
    return pfad;
  // Only a file (or a link, which moves as itself) leaves the folder's top level; never a folder.
  std::error_code ec;
  const auto art = fs::symlink_status(datei, ec).type();
  if (ec || art == fs::file_type::directory || art == fs::file_type::not_found) return pfad;
  const fs::path erledigt = fs::path(*ordner) / "erledigt";
  // An "erledigt" folder that already exists is no error here.
  fs::create_directories(erledigt, ec);
  if (ec) throw AppError::io(erledigt.string() + ": " + ec.message());
  const fs::path ziel = erledigt / name;
  fs::rename(datei, ziel, ec);
  if (ec) throw AppError::io(ziel.string() + ": " + ec.message());
  return text::valid_utf8(ziel.string());
}

}  // namespace zv::handover::austausch
