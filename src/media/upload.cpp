/*
 * Accepts uploads, remembers their references and later deletes those that no searched text
 * mentions. store() checks size and type, writes the file through put_file() and calls
 * Register::registrieren(), which notes the reference in memory and passes it to the callback set
 * by merker_setzen(). The process-wide Register tells which references are known and which were
 * added while a session was open. merken() writes a payload's references to the uploads table;
 * aufraeumen() reads that table, searches the texts, and deletes unused rows first and their files
 * after.
 */
#include "media/upload.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/json/release.hpp"
#include "common/json/strict.hpp"
#include "common/text.hpp"
#include "media/media.hpp"
#include "question/dateiarten.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

namespace zv::media::upload {
namespace fs = std::filesystem;

namespace {
using question::dateiarten::kDateiarten;

// Applies when the options hold no "upload_types" list or an empty one; see erlaubte().
constexpr std::array<std::string_view, 6> kStandardArten{"jpg", "png", "webp", "gif", "heic", "pdf"};

// OR IGNORE skips a row that conflicts with an existing one, so a repeated registration raises no
// error.
constexpr const char* kEintragen = "INSERT OR IGNORE INTO uploads (file_ref, created_at) VALUES (?1, datetime('now'))";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// 64 hex digits, ".", and a known file type; the first "." is the 65th character.
bool ref_gueltig(std::string_view ref) {
  // At least one character must follow the dot; the size test also makes ref[64] readable.
  if (ref.size() <= 65 || ref[64] != '.' || !std::all_of(ref.begin(), ref.begin() + 64, is_hex)) return false;
  return mime_fuer(ref.substr(65)).has_value();
}

bool starts_with_bytes(std::string_view content, std::size_t offset, std::string_view magic) {
  // The length is tested first because substr throws when the offset lies past the end.
  return content.size() >= offset + magic.size() && content.substr(offset, magic.size()) == magic;
}

[[noreturn]] void invalid(std::string_view de, std::string_view en) {
  throw AppError::invalid(std::string(tr(de, en)));
}
}  // namespace

// The extension in the name wins; the MIME type is asked only when the name has no known one.
// "Foto.JPEG" is looked up as "jpg", whatever the type says. The result does not point into the
// arguments, so it outlives them.
std::optional<std::string_view> ext_for(std::string_view mime, std::string_view name) {
  const auto dot = name.rfind('.');
  std::string ext = dot == std::string_view::npos ? std::string() : ascii_lower(name.substr(dot + 1));
  if (ext == "jpeg") ext = "jpg";
  if (ext == "heif") ext = "heic";
  for (const auto& a : kDateiarten)
    if (a.ext == ext) return a.ext;
  // Parameters are cut off: "image/png; q=1" is compared as "image/png". Without a ";" the whole
  // text remains.
  const std::string_view typ = common::text::trim(mime.substr(0, mime.find(';')));
  for (const auto& a : kDateiarten)
    if (a.mime == typ) return a.ext;
  if (typ == "image/heif") return std::string_view("heic");
  return std::nullopt;
}

bool inhalt_passt(std::string_view ext, std::string_view content) {
  using namespace std::string_view_literals;
  if (ext == "jpg") return starts_with_bytes(content, 0, "\xFF\xD8\xFF"sv);
  if (ext == "png") return starts_with_bytes(content, 0, "\x89PNG"sv);
  if (ext == "gif") return starts_with_bytes(content, 0, "GIF8"sv);
  if (ext == "pdf") return starts_with_bytes(content, 0, "%PDF-"sv);
  // The two container checks look at 12 bytes but want a 13th: a bare header is no picture.
  if (ext == "webp")
    return content.size() >= 13 && starts_with_bytes(content, 0, "RIFF"sv) && starts_with_bytes(content, 8, "WEBP"sv);
  // The first four bytes hold the length of the container's first box and vary, so the mark is
  // expected from byte 4.
  if (ext == "heic") return content.size() >= 13 && starts_with_bytes(content, 4, "ftyp"sv);
  // The office formats are ZIP containers themselves, so these bytes cannot tell them apart; the
  // extension decides which type is recorded.
  if (ext == "docx" || ext == "xlsx" || ext == "pptx" || ext == "odt" || ext == "ods" || ext == "odp" || ext == "zip")
    return starts_with_bytes(content, 0, "PK\x03\x04"sv);
  // Plain text has no magic bytes, so a NUL byte serves as the sign of binary content. Extensions
  // without a line here end in false: a type added to kDateiarten also needs its check in this
  // function before store() accepts it.
  if (ext == "txt" || ext == "csv" || ext == "md") return content.find('\0') == std::string_view::npos;
  return false;
}

std::string name_sauber(std::string_view declared) {
  const std::string valid = common::text::valid_utf8(declared);
  std::string_view piece = valid;
  // Both separators count, whichever system the name comes from: "C:\a\b.pdf" leaves "b.pdf".
  if (const auto cut = piece.find_last_of("/\\"); cut != std::string_view::npos) piece = piece.substr(cut + 1);
  std::string kept;
  std::size_t chars = 0;
  // The loop has no step of its own: next_code_point() moves i past the character it reads.
  // Counting characters instead of bytes keeps the cut from splitting a multi-byte one.
  for (std::size_t i = 0; i < piece.size() && chars < kMaxNameChars;) {
    const char32_t cp = common::text::next_code_point(piece, i);
    // Control characters are dropped and do not count towards kMaxNameChars.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) continue;
    common::text::append_utf8(kept, cp);
    ++chars;
  }
  std::string out(common::text::trim(kept));
  // A name of nothing but blanks or control characters, or one ending in a slash, becomes "datei",
  // which keeps the minimum of one character that gueltig() demands.
  return out.empty() ? std::string("datei") : out;
}

nlohmann::json store(const fs::path& folder, std::string_view content, std::string_view mime, std::string_view name) {
  // The registration callback takes the store's lock: here it would wait for ever.
  if (zv::store::im_zugriff()) throw std::logic_error("upload::store inside Store::with");
  if (content.size() > kMaxUploadBytes) invalid("Datei größer als 50 MB", "File larger than 50 MB");
  if (content.empty()) invalid("Die Datei ist leer", "The file is empty");
  const auto ext = ext_for(mime, name);
  if (!ext || !inhalt_passt(*ext, content))
    invalid("Diese Dateiart ist nicht möglich, oder der Inhalt passt nicht zur Endung",
            "This file type is not possible, or the content does not match the extension");
  // Derived from the content, so the same bytes sent twice with the same extension share one file
  // and one reference, even under different names.
  const std::string ref = content_name(content, *ext);
  try {
    put_file(folder, ref, content);
  } catch (const std::system_error& e) {
    throw AppError::invalid(std::string(tr("Datei nicht gespeichert", "File not saved")) + ": " + e.code().message());
  }
  // Comes after the write, so a failed write leaves no registered reference behind.
  prozess_register().registrieren(ref);
  nlohmann::json entry = nlohmann::json::object();
  // Taken from the accepted extension, not from the type the caller declared.
  entry["mime"] = std::string(*mime_fuer(*ext));
  entry["name"] = name_sauber(name);
  entry["ref"] = ref;
  entry["size"] = content.size();
  return entry;
}

std::vector<std::string> erlaubte(const nlohmann::json& options) {
  std::vector<std::string> out;
  const auto it = options.is_object() ? options.find("upload_types") : options.end();
  if (options.is_object() && it != options.end() && it->is_array() && !it->empty()) {
    // Entries that are not strings are skipped. A list holding only such entries gives an empty
    // result, not the standard types.
    for (const auto& v : *it)
      if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
  }
  return {kStandardArten.begin(), kStandardArten.end()};
}

int max_dateien(const nlohmann::json& options) {
  if (!options.is_object()) return 1;
  const auto it = options.find("upload_max_files");
  if (it == options.end()) return 1;
  // Unsigned numbers also count as integers in this library, so they are handled first; a huge one
  // read as signed could turn negative.
  if (it->is_number_unsigned()) {
    const auto n = it->get<std::uint64_t>();
    // A value out of range is not clamped but counts as 1: 7 gives 1, not 5.
    return n >= 1 && n <= 5 ? static_cast<int>(n) : 1;
  }
  if (it->is_number_integer()) {
    const auto n = it->get<std::int64_t>();
    return n >= 1 && n <= 5 ? static_cast<int>(n) : 1;
  }
  return 1;
}

bool gueltig(const nlohmann::json& entry) {
  // Exactly four members: together with the four lookups below this rules out additional ones.
  if (!entry.is_object() || entry.size() != 4) return false;
  const auto ref = entry.find("ref");
  const auto name = entry.find("name");
  const auto mime = entry.find("mime");
  const auto size = entry.find("size");
  if (ref == entry.end() || name == entry.end() || mime == entry.end() || size == entry.end()) return false;
  if (!ref->is_string() || !ref_gueltig(ref->get_ref<const std::string&>())) return false;
  if (!name->is_string()) return false;
  // Counted in code points, the same unit in which name_sauber() cuts.
  const auto name_len = common::text::code_points(name->get_ref<const std::string&>());
  if (name_len < 1 || name_len > kMaxNameChars) return false;
  if (!mime->is_string()) return false;
  if (size->is_number_unsigned()) return size->get<std::uint64_t>() <= kMaxUploadBytes;
  if (size->is_number_integer()) {
    const auto n = size->get<std::int64_t>();
    return n >= 0 && static_cast<std::uint64_t>(n) <= kMaxUploadBytes;
  }
  return false;
}

// The pointers lead into payload, which must outlive them and stay unchanged while they are used.
// The single "file" comes before the entries of "more_files"; whatever is not an object is left
// out.
std::vector<const nlohmann::json*> alle(const nlohmann::json& payload) {
  std::vector<const nlohmann::json*> out;
  if (!payload.is_object()) return out;
  if (auto f = payload.find("file"); f != payload.end() && f->is_object()) out.push_back(&*f);
  if (auto m = payload.find("more_files"); m != payload.end() && m->is_array())
    for (const auto& e : *m)
      if (e.is_object()) out.push_back(&e);
  return out;
}

// ---- known uploads -------------------------------------------------------------------------------

void Register::als_bekannt(const std::string& ref) {
  std::lock_guard lock(set_mutex_);
  bekannt_.insert(ref);
  // gehalten_ has a value only between sitzung_oeffnen() and sitzung_schliessen(); outside that
  // span a reference becomes known but not held.
  if (gehalten_) gehalten_->insert(ref);
}

void Register::sitzung_oeffnen() {
  std::lock_guard lock(set_mutex_);
  // Starts with an empty set, even if a session was still open: references known earlier do not
  // count as held by the new one.
  gehalten_.emplace();
}

void Register::sitzung_schliessen() {
  std::lock_guard lock(set_mutex_);
  gehalten_.reset();
}

void Register::leeren() {
  std::lock_guard lock(set_mutex_);
  // Only memory is emptied; rows in the uploads table remain and can be read back with
  // bekannte_laden().
  bekannt_.clear();
  gehalten_.reset();
}

bool Register::von_sitzung_gehalten(const std::string& ref) const {
  std::lock_guard lock(set_mutex_);
  return gehalten_ && gehalten_->contains(ref);
}

bool Register::bekannt(const nlohmann::json& entry) const {
  // A malformed entry is simply unknown, not an error.
  if (!entry.is_object()) return false;
  const auto ref = entry.find("ref");
  if (ref == entry.end() || !ref->is_string()) return false;
  std::lock_guard lock(set_mutex_);
  return bekannt_.contains(ref->get_ref<const std::string&>());
}

void Register::bekannte_laden(SQLite::Database& db) {
  // The rows are gathered before the lock is taken, so other threads do not wait for the database,
  // and a failed read leaves the known set unchanged.
  std::vector<std::string> refs;
  SQLite::Statement st(db, "SELECT file_ref FROM uploads");
  while (st.executeStep()) {
    const SQLite::Column c = st.getColumn(0);
    if (!c.isText()) throw SQLite::Exception("uploads.file_ref is not text");
    refs.push_back(c.getString());
  }
  std::lock_guard lock(set_mutex_);
  // Goes into bekannt_ alone: unlike in als_bekannt(), references loaded from the table are not
  // held by an open session.
  for (auto& r : refs) bekannt_.insert(std::move(r));
}

void Register::merker_setzen(Merker merker) {
  std::lock_guard lock(merker_mutex_);
  merker_ = std::move(merker);
}

void Register::registrieren(const std::string& ref) {
  als_bekannt(ref);
  // The callback runs under this mutex, so calls come one at a time and merker_setzen() waits for
  // a running one. The callback must not call registrieren() or merker_setzen(), which ask for the
  // same mutex. set_mutex_ is free again by now, so it may call bekannt().
  std::lock_guard lock(merker_mutex_);
  if (merker_) merker_(ref);
}

Register& prozess_register() {
  // Created on the first call, which the language makes safe for concurrent threads.
  static Register instance;
  return instance;
}

void als_bekannt(const std::string& ref) { prozess_register().als_bekannt(ref); }
bool bekannt(const nlohmann::json& entry) { return prozess_register().bekannt(entry); }
void bekannte_laden(SQLite::Database& db) { prozess_register().bekannte_laden(db); }
void merker_setzen(Register::Merker merker) { prozess_register().merker_setzen(std::move(merker)); }
void sitzung_oeffnen() { prozess_register().sitzung_oeffnen(); }
void sitzung_schliessen() { prozess_register().sitzung_schliessen(); }
bool von_sitzung_gehalten(const std::string& ref) { return prozess_register().von_sitzung_gehalten(ref); }

// Writes the table row only; the register in memory is not told.
void registrieren_in(SQLite::Database& db, const std::string& ref) { zv::store::sql::execute(db, kEintragen, ref); }

void merken(SQLite::Database& db, std::string_view payload_json) {
  auto payload = common::json::parse(payload_json);
  // Text that cannot be parsed registers nothing and raises no error.
  if (!payload) return;
  for (const nlohmann::json* e : alle(*payload)) {
    const auto ref = e->find("ref");
    if (ref != e->end() && ref->is_string()) registrieren_in(db, ref->get<std::string>());
  }
  // Runs inside the store writer's batch, where memory may be short.
  common::json::release(*payload);
}

// ---- clean-up ------------------------------------------------------------------------------------

namespace {

// The search of one reference, exactly as the clean-up has always asked; used for references the
// one-pass scan cannot decide (LIKE wildcards in them, or no content-name shape).
constexpr const char* kInGebrauch =
    "SELECT EXISTS(SELECT 1 FROM answers WHERE payload_json LIKE ?1)\n"
    "                 OR EXISTS(SELECT 1 FROM session_qa WHERE file_json LIKE ?1)\n"
    "                 OR EXISTS(SELECT 1 FROM papierkorb WHERE inhalt LIKE ?1)\n"
    "                 OR EXISTS(SELECT 1 FROM sessions WHERE suspend_json LIKE ?1)\n"
    "                 OR EXISTS(SELECT 1 FROM questions WHERE body_md LIKE ?1 OR options_json LIKE ?1\n"
    "                                                      OR solution_md LIKE ?1 OR i18n_json LIKE ?1)\n"
    "                 OR EXISTS(SELECT 1 FROM scenarios WHERE body_md LIKE ?1 OR i18n_json LIKE ?1)\n"
    "                 OR EXISTS(SELECT 1 FROM playlists WHERE preamble_md LIKE ?1 OR i18n_json LIKE ?1)";

// Must cover the same columns as kInGebrauch. With a column missing here, aufraeumen() would not
// see references in it and would delete files still in use.
constexpr std::array<const char*, 7> kGesuchteTexte{
    "SELECT payload_json FROM answers",
    "SELECT file_json FROM session_qa",
    "SELECT inhalt FROM papierkorb",
    "SELECT suspend_json FROM sessions",
    "SELECT body_md, options_json, solution_md, i18n_json FROM questions",
    "SELECT body_md, i18n_json FROM scenarios",
    "SELECT preamble_md, i18n_json FROM playlists",
};

// References that start with a content name: found in a text by their 64 hex digits and ".",
// which the scan meets in one pass over every searched text.
class Suche {
 public:
  explicit Suche(const std::vector<std::string>& refs) : gefunden_(refs.size(), false) {
    for (std::size_t i = 0; i < refs.size(); ++i) {
      // Stem and dot, the first 65 characters, form the key; the remainder, such as "pdf", is kept
      // with the position in refs. "<hex>.jpg" and "<hex>.png" with one stem share a list. Lower
      // case on both sides matches LIKE, which ignores the case of ASCII letters.
      if (verankert(refs[i]))
        anker_[ascii_lower(std::string_view(refs[i]).substr(0, 65))].push_back({ascii_lower(refs[i].substr(65)), i});
      else
        einzeln_.push_back(i);
    }
    // Counts the anchored references not found yet; the others are left out because the scan
    // cannot find them.
    offen_ = refs.size() - einzeln_.size();
  }

  bool fertig() const { return offen_ == 0; }
  const std::vector<std::size_t>& einzeln() const { return einzeln_; }
  bool gefunden(std::size_t i) const { return gefunden_[i]; }
  // Leaves offen_ alone: it is meant for positions from einzeln(), which were not counted there.
  void markieren(std::size_t i) { gefunden_[i] = true; }

  // Jumps from "." to "."; only one preceded by 64 hex digits can end a content name's stem.
  void durchsuchen(std::string_view text) {
    std::string schluessel;
    // A stem needs 64 characters before its dot, so the search starts at 64, which also keeps dot
    // - 64 from falling below zero.
    for (std::size_t dot = text.find('.', 64); dot != std::string_view::npos && offen_ > 0;
         dot = text.find('.', dot + 1)) {
      std::size_t k = dot;
      while (k > dot - 64 && is_hex(text[k - 1])) --k;
      // The walk back stopped early, so one of the 64 characters is no hex digit. More hex digits
      // in front do not matter, since LIKE also finds a reference inside a longer run.
      if (k != dot - 64) continue;
      schluessel = ascii_lower(text.substr(dot - 64, 65));
      const auto it = anker_.find(schluessel);
      if (it == anker_.end()) continue;
      // The remainder need only begin what follows the dot: "jpg" is also found in ".jpgx", as
      // with LIKE and "%" on both sides. The loop goes on after a hit because several references
      // of one stem can match here.
      for (const auto& [rest, index] : it->second)
        if (!gefunden_[index] && rest_passt(text.substr(dot + 1), rest)) {
          gefunden_[index] = true;
          --offen_;
        }
    }
  }

 private:
  static bool verankert(std::string_view ref) {
    // Looser than ref_gueltig(): the part after the dot may be unknown or empty, as the references
    // come from the table unchecked.
    return ref.size() >= 65 && ref[64] == '.' && std::all_of(ref.begin(), ref.begin() + 64, is_hex) &&
           ref.find_first_of("%_") == std::string_view::npos;
  }
  static bool rest_passt(std::string_view text, std::string_view rest_lower) {
    if (text.size() < rest_lower.size()) return false;
    for (std::size_t k = 0; k < rest_lower.size(); ++k)
      if (ascii_lower(text[k]) != rest_lower[k]) return false;
    return true;
  }

  struct Anker {
    std::string rest;
    std::size_t index;
  };
  std::unordered_map<std::string, std::vector<Anker>> anker_;
  std::vector<std::size_t> einzeln_;
  std::vector<bool> gefunden_;
  std::size_t offen_ = 0;
};

}  // namespace

std::uint64_t aufraeumen(SQLite::Database& db, const fs::path& folder) {
  std::vector<std::string> refs;
  zv::store::sql::for_each_row(db, "SELECT file_ref FROM uploads",
                               [&](const SQLite::Statement& st) { refs.push_back(st.getColumn(0).getString()); });
  if (refs.empty()) return 0;

  Suche suche(refs);
  for (const char* query : kGesuchteTexte) {
    // Once every anchored reference has been found in use, the remaining texts cannot change the
    // result and need not be read.
    if (suche.fertig()) break;
    SQLite::Statement st(db, query);
    while (!suche.fertig() && st.executeStep()) {
      for (int col = 0; col < st.getColumnCount(); ++col) {
        const SQLite::Column c = st.getColumn(col);
        if (c.isNull()) continue;
        const char* text = c.getText();
        // getBytes() comes after getText(), because SQLite may convert the value and the length
        // must belong to the converted text. The view holds only until the next step of the
        // statement.
        suche.durchsuchen(std::string_view(text, static_cast<std::size_t>(c.getBytes())));
      }
    }
  }
  // Each of these costs a search of its own through the tables.
  for (const std::size_t i : suche.einzeln())
    if (zv::store::sql::one<bool>(db, kInGebrauch, "%" + refs[i] + "%")) suche.markieren(i);

  // All rows go in one savepoint (one commit instead of one per row); the files only after it held,
  // so a failure leaves every registration and every file as it was.
  std::vector<const std::string*> unused;
  for (std::size_t i = 0; i < refs.size(); ++i)
    if (!suche.gefunden(i)) unused.push_back(&refs[i]);
  if (unused.empty()) return 0;
  zv::store::sql::in_savepoint(db, "uploads_aufraeumen", [&] {
    SQLite::Statement del(db, "DELETE FROM uploads WHERE file_ref = ?1");
    for (const std::string* ref : unused) {
      // A statement that has run must be reset before a new value can be bound to it.
      del.reset();
      del.bind(1, *ref);
      del.exec();
    }
  });
  for (const std::string* ref : unused) {
    // A reference with characters other than letters, digits and "." does not resolve, so only
    // regular files directly in the folder are removed.
    if (const auto path = resolve(folder, *ref)) {
      std::error_code ignored;
      fs::remove(*path, ignored);
    }
  }
  // Counts the rows deleted, whether or not a file was there or could be removed.
  return unused.size();
}

}  // namespace zv::media::upload
