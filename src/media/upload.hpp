#pragma once
// Files that participants send with answers and messages: the upload table of file types, the
// upload entry {"mime","name","ref","size"}, storing a received file, and the register of known
// uploads (in memory for answer checks, in the table `uploads` for the clean-up).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "question/dateiarten.hpp"

namespace SQLite {
class Database;
}

namespace zv::media::upload {

inline constexpr std::size_t kMaxUploadBytes = 52'428'800;
inline constexpr std::size_t kMaxNameChars = 120;

using question::dateiarten::mime_fuer;

// The file type of a received file: the declared name's extension (ASCII case ignored, "jpeg" and
// "heif" as "jpg" and "heic") when it is one of the table, else the declared MIME type's.
std::optional<std::string_view> ext_for(std::string_view mime, std::string_view name);

// Whether the content can be a file of this type (magic bytes; no zero byte in text types).
bool inhalt_passt(std::string_view ext, std::string_view content);

// The declared name as shown: last path piece, no control characters, at most 120 characters,
// trimmed; "datei" when nothing is left.
std::string name_sauber(std::string_view declared);

// Stores a received file in the media folder under its content name, registers it as known and
// returns its upload entry; AppError invalid (the participant's 400 text) when it is empty, too
// large, of no accepted type or cannot be written. Blocking file work: never call it on a socket's
// coroutine. Must not run inside Store::with (the registration takes the store's lock): there it
// throws std::logic_error.
nlohmann::json store(const std::filesystem::path& folder, std::string_view content, std::string_view mime,
                     std::string_view name);

// The file types a question accepts ("upload_types", or the default list).
std::vector<std::string> erlaubte(const nlohmann::json& options);

// How many files one answer may carry ("upload_max_files" when an integer 1 to 5, else 1).
int max_dateien(const nlohmann::json& options);

// An upload entry: an object with exactly "ref" (64 hex digits, ".", a known file type), "name"
// (1 to 120 characters), "mime" (a string) and "size" (an integer from 0 to 50 MiB).
bool gueltig(const nlohmann::json& entry);

// The payload's entries: "file" when an object, then the objects of "more_files", in order.
std::vector<const nlohmann::json*> alle(const nlohmann::json& payload);

// ---- known uploads -------------------------------------------------------------------------------

// The known references and the registration callback. Lock order: callback lock, then (inside
// the callback) the store's lock, then the set's lock.
class Register {
 public:
  using Merker = std::function<void(const std::string& ref)>;

  void als_bekannt(const std::string& ref);
  bool bekannt(const nlohmann::json& entry) const;
  // Adds every reference of the table `uploads`; a database failure leaves the set as it was.
  void bekannte_laden(SQLite::Database& db);
  void merker_setzen(Merker merker);
  // als_bekannt, then the callback (when one is set) while its lock is held.
  void registrieren(const std::string& ref);

  // While a session runs, every registered reference is also held for it: its file may be in use
  // before any answer or message names it (the same content sent again, a handout in memory), so
  // deleting uploads must leave it. The session manager opens the hold at launch, clears it at end.
  void sitzung_oeffnen();
  void sitzung_schliessen();
  bool von_sitzung_gehalten(const std::string& ref) const;

  // Forgets every known reference and the session's hold, as at the process's start (tests that
  // share one process start each from there).
  void leeren();

 private:
  mutable std::mutex set_mutex_;
  std::unordered_set<std::string> bekannt_;
  std::optional<std::unordered_set<std::string>> gehalten_;
  std::mutex merker_mutex_;
  Merker merker_;
};

// The one register of this process.
Register& prozess_register();

void als_bekannt(const std::string& ref);
bool bekannt(const nlohmann::json& entry);
void bekannte_laden(SQLite::Database& db);
void merker_setzen(Register::Merker merker);
void sitzung_oeffnen();
void sitzung_schliessen();
bool von_sitzung_gehalten(const std::string& ref);

// "INSERT OR IGNORE INTO uploads ..." for one reference.
void registrieren_in(SQLite::Database& db, const std::string& ref);

// Registers the "ref" of each entry of the payload text in the table; a text that is not JSON
// records nothing. Database failures throw.
void merken(SQLite::Database& db, std::string_view payload_json);

// Removes the registrations (and their files) whose reference no searched text mentions, ASCII
// case ignored as LIKE does; returns how many. A database failure throws and removes nothing.
std::uint64_t aufraeumen(SQLite::Database& db, const std::filesystem::path& folder);

}  // namespace zv::media::upload
