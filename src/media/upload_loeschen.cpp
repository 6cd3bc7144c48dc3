/*
 * Works in two phases: a savepoint marks the JSON entries and removes register rows while
 * collecting paths, and only then are the collected files removed from disk. The order matters
 * because a rollback can restore rows but not a deleted file. Which files may go is decided per
 * reference, not per entry, since several answers and messages can name the same stored file. An
 * entry of a chosen session is marked even when its file has to stay.
 */
#include "media/upload_loeschen.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "media/media.hpp"
#include "media/upload.hpp"
#include "media/upload_suche.hpp"
#include "store/sql.hpp"

namespace zv::media::upload_loeschen {
namespace fs = std::filesystem;
namespace sql = zv::store::sql;
using upload_suche::Fundstelle;

namespace {

// Hands the id back only for an ended, unsuspended session. Any other id selects nothing, and the
// deletion then returns zeros without touching a row.
constexpr const char* kEineSitzung =
    "SELECT id FROM sessions WHERE id = ?1 AND ended_at IS NOT NULL AND suspended_at IS NULL";
// ?1 is an SQLite date modifier such as "-30 days". The comparison is between texts and in UTC, so
// it relies on started_at having the format datetime() produces.
constexpr const char* kAeltere =
    "SELECT id FROM sessions WHERE ended_at IS NOT NULL AND suspended_at IS NULL\n"
    "                 AND started_at < datetime('now', ?1)";
// One pattern serves all columns. It is a substring search in which "_" and "%" inside a reference
// act as wildcards, so a chance match keeps a file rather than deleting it.
constexpr const char* kAnderweitigGebraucht =
    "SELECT EXISTS(SELECT 1 FROM papierkorb WHERE inhalt LIKE ?1)\n"
    "             OR EXISTS(SELECT 1 FROM sessions WHERE suspend_json LIKE ?1)\n"
    "             OR EXISTS(SELECT 1 FROM questions WHERE body_md LIKE ?1 OR options_json LIKE ?1\n"
    "                                                  OR solution_md LIKE ?1 OR i18n_json LIKE ?1)\n"
    "             OR EXISTS(SELECT 1 FROM scenarios WHERE body_md LIKE ?1 OR i18n_json LIKE ?1)\n"
    "             OR EXISTS(SELECT 1 FROM playlists WHERE preamble_md LIKE ?1 OR i18n_json LIKE ?1)";

// A given session_id wins over the age, even if it selects nothing. With 0 days the modifier is
// "-0 days", which takes every ended, unsuspended session started before now; a negative number is
// stopped here because it would build "--5 days".
std::set<std::int64_t> sitzungen_waehlen(SQLite::Database& db, std::optional<std::int64_t> session_id,
                                         std::optional<std::int64_t> older_than_days) {
  std::set<std::int64_t> out;
  auto sammeln = [&](const SQLite::Statement& st) { out.insert(st.getColumn(0).getInt64()); };
  if (session_id)
    sql::for_each_row(db, kEineSitzung, sammeln, *session_id);
  else if (older_than_days && *older_than_days >= 0)
    sql::for_each_row(db, kAeltere, sammeln, "-" + std::to_string(*older_than_days) + " days");
  return out;
}

// Marks the entries whether or not they carry a "ref", and leaves members of an unexpected shape
// as they are.
void alle_markieren(nlohmann::json& payload) {
  if (!payload.is_object()) return;
  if (auto f = payload.find("file"); f != payload.end() && f->is_object()) (*f)["deleted"] = true;
  if (auto m = payload.find("more_files"); m != payload.end() && m->is_array())
    for (auto& e : *m)
      if (e.is_object()) e["deleted"] = true;
}

// Invalid UTF-8 is replaced instead of throwing, so one damaged text cannot abort the whole
// deletion.
std::string kompakt(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// dateien counts references, so it can exceed the number of paths: a reference that resolves to no
// file is still counted.
struct Zu_loeschen {
  std::uint64_t dateien = 0, bytes = 0;
  std::vector<fs::path> pfade;
};

}  // namespace

Freigegeben loeschen(SQLite::Database& db, const fs::path& media_folder, std::optional<std::int64_t> session_id,
                     std::optional<std::int64_t> older_than_days) {
  const auto gewaehlt = sitzungen_waehlen(db, session_id, older_than_days);
  if (gewaehlt.empty()) return {};
  std::vector<Fundstelle> antworten = upload_suche::antworten_mit_datei(db);
  std::vector<Fundstelle> nachrichten = upload_suche::nachrichten_mit_datei(db);

  // References still live outside the chosen sessions, taken before anything is marked.
  std::set<std::string> anderswo;
  for (const auto* funde : {&antworten, &nachrichten})
    for (const auto& f : *funde)
      if (!gewaehlt.contains(f.session_id)) anderswo.insert(f.ref);

  const auto ergebnis = sql::in_savepoint(db, "uploads_loeschen", [&] {
    std::map<std::string, std::uint64_t> geloescht;  // reference -> first recorded size
    // Several findings of one answer carry the same payload: it is marked and written once.
    std::set<std::int64_t> geschrieben;
    for (auto& f : antworten) {
      if (!gewaehlt.contains(f.session_id)) continue;
      if (geschrieben.insert(f.row_id).second) {
        alle_markieren(f.document);
        sql::execute(db, "UPDATE answers SET payload_json = ?1 WHERE id = ?2", kompakt(f.document), f.row_id);
      }
      // The first size seen stays: entries of 100 and 120 bytes with the same reference count as
      // one file of 100.
      geloescht.try_emplace(f.ref, f.size);
    }
    for (auto& f : nachrichten) {
      if (!gewaehlt.contains(f.session_id)) continue;
      // The search yields only messages whose entry is a JSON object, so adding a member by key
      // cannot fail on the type.
      f.document["deleted"] = true;
      sql::execute(db, "UPDATE session_qa SET file_json = ?1 WHERE id = ?2", kompakt(f.document), f.row_id);
      geloescht.try_emplace(f.ref, f.size);
    }
    Zu_loeschen z;
    for (const auto& [ref, erfasst] : geloescht) {
      if (anderswo.contains(ref) || upload::von_sitzung_gehalten(ref)) continue;
      // Answers and messages are not part of this query; their remaining uses are already covered
      // by anderswo.
      if (sql::one<bool>(db, kAnderweitigGebraucht, "%" + ref + "%")) continue;
      std::uint64_t groesse = erfasst;
      // Without a resolvable path or a readable size the recorded size is counted. The register
      // row goes in either case.
      if (const auto path = media::resolve(media_folder, ref)) {
        std::error_code ec;
        const auto n = fs::file_size(*path, ec);
        if (!ec) groesse = n;
        z.pfade.push_back(*path);
      }
      sql::execute(db, "DELETE FROM uploads WHERE file_ref = ?1", ref);
      ++z.dateien;
      z.bytes += groesse;
    }
    return z;
  });

  // The totals are fixed by now, so a file that cannot be removed neither changes the result nor
  // stops the rest.
  for (const auto& path : ergebnis.pfade) {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
  return {ergebnis.dateien, ergebnis.bytes};
}

}  // namespace zv::media::upload_loeschen
