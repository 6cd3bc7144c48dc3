/*
 * Saves a session's uploaded files in two stages. First the stored answers and, for a whole
 * session, its messages become a list of copy jobs, each holding a subfolder, a target name and a
 * media reference. Only when that list has entries is a new main folder created, and then each
 * job's source is opened and copied into its subfolder. Name building is kept apart from creation:
 * cleaning and shortening happen while the jobs are planned, clashes are settled by a counter at
 * the moment of creating. System errors during the copy stage end the save as one io error that
 * names the main folder.
 */
#include "media/upload_ablage.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <vector>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/json/strict.hpp"
#include "common/text.hpp"
#include "media/media.hpp"
#include "media/upload.hpp"
#include "media/upload_suche.hpp"
#include "store/loc.hpp"
#include "store/sql.hpp"

namespace zv::media::upload_ablage {
namespace fs = std::filesystem;
namespace sql = zv::store::sql;
namespace text = zv::common::text;

namespace {

// The time is written without ":" because it becomes part of a folder name. The LEFT JOIN keeps a
// session whose playlist row is gone; its title then comes from playlist_name, or is empty.
constexpr const char* kSitzung =
    "SELECT strftime('%Y-%m-%d %H-%M', s.started_at, 'localtime'), COALESCE(p.name, s.playlist_name, '')\n"
    "             FROM sessions s LEFT JOIN playlists p ON p.id = s.playlist_id WHERE s.id = ?1";
// The row order is the numbering, so the id breaks ties: without it, two people with the same
// joined_at could swap numbers between saves.
constexpr const char* kTeilnehmer = "SELECT id FROM session_participants WHERE session_id = ?1 ORDER BY joined_at, id";
// Must sort as kAntworten does, so that folder numbers follow the order of the questions.
constexpr const char* kFragen = "SELECT id FROM session_questions WHERE session_id = ?1 ORDER BY sort_order, id";
// Every entry carries a "ref": a payload whose files are all under "more_files" is read too.
constexpr const char* kAntworten =
    "SELECT sq.id, q.id, q.title, sp.id, sp.display_label, a.payload_json\n"
    "           FROM answers a\n"
    "           JOIN session_questions sq ON sq.id = a.session_question_id\n"
    "           JOIN questions q ON q.id = sq.question_id\n"
    "           JOIN session_participants sp ON sp.id = a.session_participant_id\n"
    "          WHERE sq.session_id = ?1 AND (?2 IS NULL OR sq.id = ?2)\n"
    "            AND sp.client_id <> 'plenum' AND a.payload_json LIKE '%\"ref\"%'\n"
    "          ORDER BY sq.sort_order, sq.id, sp.display_label COLLATE ZV_NAME, a.id";
constexpr const char* kNachrichten =
    "SELECT qa_no, author_label, file_json FROM session_qa\n"
    "              WHERE session_id = ?1 AND file_json IS NOT NULL ORDER BY qa_no";

// Covers the C0 range, DEL and the C1 range 0x80 to 0x9F, hence it needs code points, not bytes.
bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

bool is_refused(char32_t cp) {
  switch (cp) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|': return true;
    default: return false;
  }
}

// Expects the part before the first "."; Windows reserves these names whatever the case. The
// length test lets "COM1" match but not "COM10".
bool is_reserved_device(std::string_view stem) {
  std::string up(stem);
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL") return true;
  return up.size() == 4 && (up.starts_with("COM") || up.starts_with("LPT")) && up[3] >= '0' && up[3] <= '9';
}

// Bytes outside A to Z stay as they are, so UTF-8 sequences survive.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Creates an entry at folder/mit_zaehler(name, n) for the first n at which `anlegen` does not
// report EEXIST; anlegen returns 0 or an errno value and must create exclusively.
fs::path frei_anlegen(const fs::path& folder, std::string_view name,
                      const std::function<int(const fs::path&)>& anlegen) {
  for (int n = 1; n <= kMaxZaehler; ++n) {
    fs::path p = folder / mit_zaehler(name, n);
    // The attempt to create is itself the test for a free name, so nothing can take the name
    // between a check and its use.
    const int err = anlegen(p);
    if (err == 0) return p;
    // Another counter would not cure a missing right or a full disk, so such errors end the search
    // at once.
    if (err != EEXIST) throw std::system_error(err, std::generic_category());
  }
  throw std::system_error(EEXIST, std::generic_category());
}

int ordner_anlegen(const fs::path& p) { return ::mkdir(p.c_str(), 0777) == 0 ? 0 : errno; }

// A subfolder of the new main folder: made here, or already made by this save.
void unterordner(const fs::path& p) {
  if (::mkdir(p.c_str(), 0777) == 0) return;
  const int err = errno;
  struct stat st {};
  // lstat does not follow links: a link to a directory is refused, which keeps the copies inside
  // the main folder. A real directory is accepted because a file system that ignores case can
  // treat two different subfolder names as one.
  if (err == EEXIST && ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  // EEXIST alone would hide the cause, so something other than a directory at this path is
  // reported as ENOTDIR.
  throw std::system_error(err == EEXIST ? ENOTDIR : err, std::generic_category());
}

// Owns one descriptor, with -1 for none. Never copy a filled one: both objects would close the
// same number.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Copies the open source into a new file of the subfolder, never over an existing name.
void kopieren(int quelle, const fs::path& folder, const std::string& name) {
  Fd ziel;
  const fs::path p = frei_anlegen(folder, name, [&](const fs::path& kandidat) {
    // The descriptor from the successful attempt is kept in ziel and written to directly; the path
    // is not opened a second time.
    ziel.fd = ::open(kandidat.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return ziel.fd < 0 ? errno : 0;
  });
  std::array<char, 64 * 1024> buf;
  for (;;) {
    ssize_t n = ::read(quelle, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    int err = n < 0 ? errno : 0;
    for (ssize_t done = 0; err == 0 && done < n;) {
      // write may take less than asked. With n = 65536 and a first result of 40000, the next round
      // writes the remaining 25536 bytes from offset 40000. An interrupted call leaves done
      // unchanged and is repeated.
      const ssize_t w = ::write(ziel.fd, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno != EINTR) err = errno;
      if (w > 0) done += w;
    }
    if (err == 0 && n > 0) continue;
    // Reached at end of file. close can still report a failed write, so its result counts; the
    // exchange to -1 stops the destructor from closing the number again.
    if (err == 0 && ::close(std::exchange(ziel.fd, -1)) != 0) err = errno;
    if (err == 0) return;
    // The half-written copy is ours alone; nothing else is removed.
    std::error_code ignored;
    fs::remove(p, ignored);
    throw std::system_error(err, std::generic_category());
  }
}

// One planned copy. Both names are single path pieces, already cleaned; the reference is resolved
// only when copying starts.
struct Auftrag {
  std::string unterordner;
  std::string datei;
  std::string ref;
};

// "ref" and "name" of a live entry, or none.
std::optional<std::pair<std::string, std::string>> ref_und_name(const nlohmann::json& entry) {
  // An entry dropped here makes no job, so it does not appear in the fehlend count either.
  if (!entry.is_object() || upload_suche::geloescht(entry)) return std::nullopt;
  const auto ref = entry.find("ref");
  const auto name = entry.find("name");
  if (ref == entry.end() || name == entry.end() || !ref->is_string() || !name->is_string()) return std::nullopt;
  return std::pair{ref->get<std::string>(), upload::name_sauber(name->get_ref<const std::string&>())};
}

std::map<std::int64_t, std::int64_t> nummern(SQLite::Database& db, const char* query, std::int64_t session_id) {
  std::map<std::int64_t, std::int64_t> out;
  sql::for_each_row(
      db, query,
      [&](const SQLite::Statement& st) {
        // The size before insertion gives the position: ids 17, 4, 9 in query order become 1, 2,
        // 3.
        const auto n = static_cast<std::int64_t>(out.size()) + 1;
        out.emplace(st.getColumn(0).getInt64(), n);
      },
      session_id);
  return out;
}

std::int64_t nummer_von(const std::map<std::int64_t, std::int64_t>& m, std::int64_t id) {
  const auto it = m.find(id);
  // Real numbers start at 1, so 0 can only mean an id that is not in the map.
  return it == m.end() ? 0 : it->second;
}

std::vector<Auftrag> antwort_auftraege(SQLite::Database& db, std::int64_t session_id,
                                       std::optional<std::int64_t> session_question_id, bool anonym,
                                       const std::optional<std::string>& lang) {
  // Numbered over the whole session even when one question is saved, so a participant has the same
  // number in both kinds of save.
  const auto teilnehmer = nummern(db, kTeilnehmer, session_id);
  const auto fragen = nummern(db, kFragen, session_id);
  zv::store::loc::Loc loc(db, lang ? std::optional<std::string_view>(*lang) : std::nullopt);
  std::vector<Auftrag> out;
  sql::for_each_row(
      db, kAntworten,
      [&](const SQLite::Statement& st) {
        const auto payload = common::json::parse(st.getColumn(5).getString());
        if (!payload) return;
        std::string titel = st.getColumn(2).getString();
        loc.titel(st.getColumn(1).getInt64(), titel);
        // The number comes first so that it survives the cut to 40 characters and separates
        // questions with equal titles. Question 3, "Wald: Tiere?", gives "03 Wald_ Tiere_".
        const std::string ordner =
            dateiname(fmt::format("{:02} {}", nummer_von(fragen, st.getColumn(0).getInt64()), titel), 40);
        const std::string label = anonym ? fmt::format("{} {}", tr("Teilnehmer", "Participant"),
                                                       nummer_von(teilnehmer, st.getColumn(3).getInt64()))
                                         : st.getColumn(4).getString();
        // The entries are pointers into payload, which must outlive this loop. Several files of
        // one answer share the label.
        for (const nlohmann::json* entry : upload::alle(*payload))
          if (auto rn = ref_und_name(*entry))
            out.push_back({ordner, zielname(label, rn->second, rn->first), rn->first});
      },
      session_id, session_question_id);
  return out;
}

std::vector<Auftrag> nachricht_auftraege(SQLite::Database& db, std::int64_t session_id, bool anonym) {
  std::vector<Auftrag> out;
  // Used as a folder name without passing through dateiname, so both texts must remain valid
  // names.
  const std::string ordner(tr("Rückfragen", "Questions"));
  sql::for_each_row(
      db, kNachrichten,
      [&](const SQLite::Statement& st) {
        const auto entry = common::json::parse(st.getColumn(2).getString());
        if (!entry) return;
        const auto rn = ref_und_name(*entry);
        if (!rn) return;
        const std::string autor = st.getColumn(1).getString();
        std::string prefix = fmt::format("{:02}", st.getColumn(0).getInt64());
        // Message 7 by Anna starts with "07 Anna", or just "07" when anonymous or without an
        // author.
        if (!anonym && !text::is_blank(autor)) prefix += " " + autor;
        out.push_back({ordner, zielname(prefix, rn->second, rn->first), rn->first});
      },
      session_id);
  return out;
}

[[noreturn]] void io_fehler(const fs::path& hauptordner, const std::system_error& e) {
  throw AppError::io(text::valid_utf8(hauptordner.string()) + ": " + e.code().message());
}

}  // namespace

nlohmann::ordered_json to_json(const Gespeichert& g) {
  // The ordered type keeps insertion order; the plain json type would sort the keys.
  nlohmann::ordered_json j;
  j["ordner"] = g.ordner;
  j["dateien"] = g.dateien;
  j["fehlend"] = g.fehlend;
  return j;
}

std::string dateiname(std::string_view eingabe, std::size_t max) {
  const std::string gueltig = text::valid_utf8(eingabe);
  std::vector<char32_t> cps;
  // max counts code points, not bytes, and the cut comes before the trimming, so a space or "."
  // left at the end by the cut is removed too.
  for (std::size_t i = 0; i < gueltig.size() && cps.size() < max;) {
    const char32_t cp = text::next_code_point(gueltig, i);
    cps.push_back(is_control(cp) || is_refused(cp) ? U'_' : cp);
  }
  auto weg = [](char32_t cp) { return cp == U'.' || text::is_white_space(cp); };
  std::size_t a = 0, b = cps.size();
  while (a < b && weg(cps[a])) ++a;
  while (b > a && weg(cps[b - 1])) --b;
  std::string out;
  for (std::size_t i = a; i < b; ++i) text::append_utf8(out, cps[i]);
  if (out.empty()) return "_";
  // "con.txt" is tested as "con" and becomes "_con.txt", one character beyond the cut length.
  if (is_reserved_device(std::string_view(out).substr(0, out.find('.')))) return "_" + out;
  return out;
}

std::string zielname(std::string_view prefix, std::string_view name, std::string_view ref) {
  const auto ref_dot = ref.rfind('.');
  const std::string_view ref_ext = ref_dot == std::string_view::npos ? std::string_view() : ref.substr(ref_dot + 1);
  std::string_view stem = name, ext = ref_ext;
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot != 0) {
    const std::string eigene = ascii_lower(name.substr(dot + 1));
    // For a reference ending in ".jpg", "Foto.JPEG" keeps its own ending. For one ending in
    // ".pdf", "plan.v2" stays whole and ends up as "plan.v2.pdf".
    if (eigene == ref_ext || (eigene == "jpeg" && ref_ext == "jpg")) {
      stem = name.substr(0, dot);
      ext = name.substr(dot + 1);
    }
  }
  // Both parts are cut separately, so a long name cannot push out the extension.
  return dateiname(std::string(prefix) + " \u2013 " + std::string(stem), 60) + "." + dateiname(ext, 10);
}

std::string mit_zaehler(std::string_view name, int n) {
  if (n <= 1) return std::string(name);
  const auto dot = name.rfind('.');
  // A leading "." is no separator: ".profile" becomes ".profile (2)", while "Foto.jpg" becomes
  // "Foto (2).jpg".
  const bool split = dot != std::string_view::npos && dot != 0;
  const std::string_view stem = split ? name.substr(0, dot) : name;
  const std::string_view suffix = split ? name.substr(dot) : std::string_view();
  return fmt::format("{} ({}){}", stem, n, suffix);
}

fs::path frei(const fs::path& folder, std::string_view name) {
  // Only looks and creates nothing, so the returned name is not reserved for the caller.
  return frei_anlegen(folder, name, [](const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec)) ? EEXIST : 0;
  });
}

Gespeichert speichern(SQLite::Database& db, const fs::path& media_folder, const fs::path& ziel, std::int64_t session_id,
                      std::optional<std::int64_t> session_question_id, bool anonym,
                      const std::optional<std::string>& lang) {
  std::string zeit, titel;
  try {
    auto st = sql::prepare(db, kSitzung, session_id);
    if (!st.executeStep()) throw AppError::not_found();
    zeit = st.getColumn(0).getString();
    titel = st.getColumn(1).getString();
  } catch (const SQLite::Exception&) {
    throw AppError::not_found();
  }

  std::vector<Auftrag> auftraege = antwort_auftraege(db, session_id, session_question_id, anonym, lang);
  // Messages belong to the session, not to a question, so a save of one question leaves them out.
  if (!session_question_id)
    for (auto& a : nachricht_auftraege(db, session_id, anonym)) auftraege.push_back(std::move(a));
  if (auftraege.empty()) return {};

  // The fixed word, the time and the spaces take 26 characters, which leaves 34 of the 60 for the
  // title.
  const std::string name = dateiname("ZentaVio " + zeit + (titel.empty() ? "" : " " + titel), 60);
  // Set before the try block so that an error has a path to name even if no folder could be
  // created; later replaced by the path really made, counter included.
  fs::path hauptordner = ziel / name;
  Gespeichert g;
  try {
    std::error_code ec;
    fs::create_directories(ziel, ec);
    if (ec) throw std::system_error(ec);
    hauptordner = frei_anlegen(ziel, name, ordner_anlegen);
    std::set<std::string> angelegt;
    for (const auto& a : auftraege) {
      const auto quelle_pfad = media::resolve(media_folder, a.ref);
      Fd quelle;
      if (quelle_pfad) quelle.fd = ::open(quelle_pfad->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      // The descriptor is still -1 both when the reference did not resolve and when opening
      // failed.
      if (quelle.fd < 0) {
        // Gone, a link, or never there: counted, not copied.
        ++g.fehlend;
        continue;
      }
      const fs::path sub = hauptordner / a.unterordner;
      // Made only once a source is open, so a question whose files are all missing gets no empty
      // subfolder.
      if (angelegt.insert(a.unterordner).second) unterordner(sub);
      kopieren(quelle.fd, sub, a.datei);
      ++g.dateien;
    }
  } catch (const std::system_error& e) {
    // Copies finished before the failure stay on disk, as does the main folder.
    io_fehler(hauptordner, e);
  }
  g.ordner = text::valid_utf8(hauptordner.string());
  return g;
}

}  // namespace zv::media::upload_ablage
