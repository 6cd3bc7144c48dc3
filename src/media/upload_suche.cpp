/*
 * Turns the JSON stored with answers and messages into a flat list of live entries, on which both
 * the per-session overview and the count are built. Each call reads the database afresh and
 * nothing is cached. The overview groups entries by session and reference, so a shared file counts
 * once, while the count takes every entry. Rows whose text does not parse are skipped without an
 * error.
 */
#include "media/upload_suche.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <map>
#include <system_error>

#include "common/json/strict.hpp"
#include "media/media.hpp"
#include "media/upload.hpp"
#include "store/sql.hpp"

namespace zv::media::upload_suche {
namespace fs = std::filesystem;
namespace sql = zv::store::sql;

namespace {

// Every entry carries a "ref": the cheap filter looks for that, so a payload whose files are all
// under "more_files" is read too.
constexpr const char* kAntworten =
    "SELECT a.id, sq.session_id, a.payload_json FROM answers a\n"
    "             JOIN session_questions sq ON sq.id = a.session_question_id\n"
    "             WHERE a.payload_json LIKE '%\"ref\"%'";

constexpr const char* kNachrichten = "SELECT id, session_id, file_json FROM session_qa WHERE file_json IS NOT NULL";

// The title is the playlist's present name, then the name stored with the session, then empty. The
// left joins keep sessions without a playlist or course, and the last column is 1 for a session
// that is running or suspended.
constexpr const char* kSitzung =
    "SELECT s.started_at, COALESCE(p.name, s.playlist_name, ''), COALESCE(k.name, ''),\n"
    "                    s.ended_at IS NULL OR s.suspended_at IS NOT NULL\n"
    "             FROM sessions s LEFT JOIN playlists p ON p.id = s.playlist_id\n"
    "                             LEFT JOIN courses k ON k.id = s.course_id\n"
    "             WHERE s.id = ?1";

// The result points into the entry itself, so it is valid only while that entry lives unchanged;
// callers copy the text before moving or dropping the JSON.
const std::string* lebende_ref(const nlohmann::json& entry) {
  if (!entry.is_object() || geloescht(entry)) return nullptr;
  const auto ref = entry.find("ref");
  if (ref == entry.end() || !ref->is_string()) return nullptr;
  return &ref->get_ref<const std::string&>();
}

// Falls back to the recorded size both when the reference resolves to no path and when the file's
// size cannot be read.
std::uint64_t groesse_auf_platte(const fs::path& folder, const std::string& ref, std::uint64_t erfasst) {
  const auto path = media::resolve(folder, ref);
  if (!path) return erfasst;
  std::error_code ec;
  const auto n = fs::file_size(*path, ec);
  return ec ? erfasst : static_cast<std::uint64_t>(n);
}

// Session -> reference -> the first recorded size.
using Gruppen = std::map<std::int64_t, std::map<std::string, std::uint64_t>>;

// Answers are entered before messages and try_emplace keeps what is there, so for a file found in
// both the answer's size is the recorded one.
Gruppen gruppieren(SQLite::Database& db) {
  Gruppen out;
  auto eintragen = [&](const std::vector<Fundstelle>& funde) {
    for (const auto& f : funde) out[f.session_id].try_emplace(f.ref, f.size);
  };
  eintragen(antworten_mit_datei(db));
  eintragen(nachrichten_mit_datei(db));
  return out;
}

}  // namespace

// The ordered JSON type keeps insertion order, so the sequence of these assignments is the
// sequence in the output.
nlohmann::ordered_json to_json(const SessionDateien& row) {
  nlohmann::ordered_json j;
  j["session_id"] = row.session_id;
  j["started_at"] = row.started_at;
  j["titel"] = row.titel;
  j["kurs"] = row.kurs;
  j["laufend"] = row.laufend;
  j["dateien"] = row.dateien;
  j["bytes"] = row.bytes;
  return j;
}

std::uint64_t erfasste_groesse(const nlohmann::json& entry) {
  const auto size = entry.find("size");
  if (size == entry.end()) return 0;
  if (size->is_number_unsigned()) return size->get<std::uint64_t>();
  if (size->is_number_integer()) {
    const auto n = size->get<std::int64_t>();
    return n >= 0 ? static_cast<std::uint64_t>(n) : 0;
  }
  return 0;
}

// Only the boolean counts: an entry with "deleted": 1 or "deleted": "true" is still live.
bool geloescht(const nlohmann::json& entry) {
  if (!entry.is_object()) return false;
  const auto d = entry.find("deleted");
  return d != entry.end() && d->is_boolean() && d->get<bool>();
}

// One row can yield several findings: an answer with "file" and two "more_files" gives three with
// the same row_id, each holding the whole payload. Whoever writes the payload back therefore needs
// to do so once per row.
std::vector<Fundstelle> antworten_mit_datei(SQLite::Database& db) {
  std::vector<Fundstelle> out;
  sql::for_each_row(db, kAntworten, [&](const SQLite::Statement& st) {
    const auto payload = common::json::parse(st.getColumn(2).getString());
    if (!payload) return;
    const std::int64_t row = st.getColumn(0).getInt64(), session = st.getColumn(1).getInt64();
    for (const nlohmann::json* entry : upload::alle(*payload))
      if (const std::string* ref = lebende_ref(*entry))
        out.push_back({row, session, *ref, erfasste_groesse(*entry), *payload});
  });
  return out;
}

std::vector<Fundstelle> nachrichten_mit_datei(SQLite::Database& db) {
  std::vector<Fundstelle> out;
  sql::for_each_row(db, kNachrichten, [&](const SQLite::Statement& st) {
    auto entry = common::json::parse(st.getColumn(2).getString());
    if (!entry) return;
    const std::string* ref = lebende_ref(*entry);
    if (!ref) return;
    // The order matters: ref points into the entry, so the reference and size are taken first and
    // the JSON is moved into the finding afterwards.
    out.push_back({st.getColumn(0).getInt64(), st.getColumn(1).getInt64(), *ref, erfasste_groesse(*entry), {}});
    out.back().document = std::move(*entry);
  });
  return out;
}

// Groups come from a map keyed by session id, which gives the rows their ascending order. A
// session whose entries are all deleted has no group and so no row.
std::vector<SessionDateien> uebersicht(SQLite::Database& db, const fs::path& media_folder) {
  std::vector<SessionDateien> out;
  for (const auto& [session, refs] : gruppieren(db)) {
    auto st = sql::prepare(db, kSitzung, session);
    // The id comes from an entry, so a session row is expected; its absence ends the whole
    // overview with an exception instead of leaving a gap.
    if (!st.executeStep()) throw sql::NoRow();
    SessionDateien row;
    row.session_id = session;
    row.started_at = st.getColumn(0).getString();
    row.titel = st.getColumn(1).getString();
    row.kurs = st.getColumn(2).getString();
    row.laufend = st.getColumn(3).getInt64() != 0;
    row.dateien = refs.size();
    // For a file recorded with 100 bytes that now takes 80 on disk, 80 is added.
    for (const auto& [ref, erfasst] : refs) row.bytes += groesse_auf_platte(media_folder, ref, erfasst);
    out.push_back(std::move(row));
  }
  return out;
}

// Reads the live entries of all sessions and filters afterwards, so the cost grows with the whole
// database. One file named by two answers gives 2 here but 1 in the overview.
std::uint64_t anzahl(SQLite::Database& db, std::int64_t session_id) {
  // Hand-ins, as saving writes them: two pupils' equal photos are two, though stored once.
  std::uint64_t n = 0;
  auto sammeln = [&](const std::vector<Fundstelle>& funde) {
    for (const auto& f : funde)
      if (f.session_id == session_id) ++n;
  };
  sammeln(antworten_mit_datei(db));
  sammeln(nachrichten_mit_datei(db));
  return n;
}

}  // namespace zv::media::upload_suche
