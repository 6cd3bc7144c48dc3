#pragma once
// Courses, their participants with short rejoin codes, the import of class lists from tables,
// and the retention deadline with the purge of a course's personal data.
//
// Every function that takes a connection runs inside one Store::with and opens no transaction
// unless noted; failures are AppError, or SQLite::Exception for database errors.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/error.hpp"

namespace SQLite {
class Database;
}

namespace zv::common::csv {
class Error;
}

namespace zv::courses {

// ---- courses ----

struct Course {
  std::int64_t id = 0;
  std::string name;
  std::string semester;
  std::string description;
  std::string created_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> purge_after;
  bool is_sample = false;
  std::int64_t participant_count = 0;
  bool archived = false;
  std::string i18n_json;
};
void to_json(nlohmann::ordered_json& j, const Course& c);

std::vector<Course> course_list(SQLite::Database& db);
// A "YYYY-MM-DD" date of a day that exists.
bool loeschfrist_gueltig(SQLite::Database& db, std::string_view text);
// The date to store: nullopt for none or blank; AppError invalid for a date that is not valid.
std::optional<std::string> clean_purge_after(SQLite::Database& db, const std::optional<std::string>& value);
std::int64_t course_create(SQLite::Database& db, std::string_view name, std::string_view semester,
                           std::string_view description, const std::optional<std::string>& purge_after,
                           const std::optional<std::string>& i18n_json);
void course_update(SQLite::Database& db, std::int64_t id, std::string_view name, std::string_view semester,
                   std::string_view description, const std::optional<std::string>& purge_after,
                   const std::optional<std::string>& i18n_json);
void course_move(SQLite::Database& db, std::int64_t id, std::int64_t position);
std::int64_t course_duplicate(SQLite::Database& db, std::int64_t id, const std::optional<std::string>& new_name);
// Unlinks sessions, session participants and playlists, then deletes the course (its participants
// and group sets go by cascade) -- all or nothing.
void course_delete(SQLite::Database& db, std::int64_t id);
void course_set_archived(SQLite::Database& db, std::int64_t id, bool archived);
// The course's name as the title of its trash entry; "" when there is none.
std::string course_trash_title(SQLite::Database& db, std::int64_t id);
void course_must_exist(SQLite::Database& db, std::int64_t id);

// ---- participants and short codes ----

struct Participant {
  std::int64_t id = 0;
  std::string display_name;
  std::optional<std::string> import_ref;
  std::optional<std::string> email;
  std::optional<std::string> note;
  bool active = true;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> source;
  std::optional<std::string> short_code;
};
void to_json(nlohmann::ordered_json& j, const Participant& p);

struct CodedParticipant {
  std::int64_t id = 0;
  std::string display_name;
  std::string short_code;
};

// There are 24 letters (no I, no O) times 1000 numbers.
inline constexpr std::size_t kennungen_gesamt = 24'000;

// A code of one letter and three digits that is not in `in_use`, drawn uniformly from the free
// ones. AppError invalid when every code is taken.
std::string neue_kennung(const std::unordered_set<std::string>& in_use);
// The same draw for a caller that keeps its set of codes in use: the new code is added to it, and
// no copy of the set is made.
std::string neue_kennung_in(std::unordered_set<std::string>& in_use);
// Without any white space, in upper case.
std::string kennung_norm(std::string_view text);
std::vector<CodedParticipant> ensure_short_codes(SQLite::Database& db, std::int64_t course_id);
std::vector<Participant> participant_list(SQLite::Database& db, std::int64_t course_id);
std::int64_t participant_add(SQLite::Database& db, std::int64_t course_id, std::string_view name,
                             const std::optional<std::string>& import_ref, const std::optional<std::string>& email,
                             const std::optional<std::string>& note);
void participant_update(SQLite::Database& db, std::int64_t id, std::string_view name,
                        const std::optional<std::string>& import_ref, const std::optional<std::string>& email,
                        const std::optional<std::string>& note);
// Unlinks the participant from its session records, then deletes it; not_found without a row.
void participant_delete(SQLite::Database& db, std::int64_t id);

// ---- import from tables ----

struct CsvPreview {
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
  std::uint64_t total = 0;
};
void to_json(nlohmann::ordered_json& j, const CsvPreview& p);

struct ColumnMap {
  std::uint64_t name_col = 0;
  std::optional<std::uint64_t> name2_col;
  std::optional<std::uint64_t> ref_col;
  std::optional<std::uint64_t> email_col;
  std::optional<std::uint64_t> note_col;
};

struct ImportEntry {
  std::string name;
  std::optional<std::string> import_ref;
  std::optional<std::string> email;
  std::optional<std::string> note;
  std::optional<std::string> source;
  // The line of the table the entry was read from (the header is line 1), so that a skipped entry is
  // named where the teacher sees it; absent for entries from elsewhere, which are counted from 1.
  std::optional<std::uint64_t> row = std::nullopt;
};
void to_json(nlohmann::ordered_json& j, const ImportEntry& e);

// How many rows a preview shows.
inline constexpr std::size_t vorschau_zeilen = 8;

// ';' when the first line holds more semicolons than commas, else ','.
char detect_delim(std::string_view text);
AppError csv_err(const common::csv::Error& error);
CsvPreview csv_preview(std::string_view text);
std::vector<ImportEntry> csv_extract(std::string_view text, const ColumnMap& map);
// Words split at white space, without invisible characters (zero-width spaces and the like), joined
// by one blank, lower case, in normalisation form C: "test   PERSON" -> "test person", and
// "Jana Mu\u0308ller" and "Jana Mül\u200bler" have the key of "Jana Müller".
std::string dubletten_schluessel(std::string_view text);
// A row the import left out: its place in the list (from 1), its name as given and why:
// "no_name", "name_in_course", "name_in_list" (an earlier row), "ref_in_course" or "ref_in_list".
struct ImportSkip {
  std::uint64_t row = 0;
  std::string name;
  std::string reason;
};
struct ImportResult {
  std::int64_t added = 0;
  std::vector<ImportSkip> skipped;
};
void to_json(nlohmann::ordered_json& j, const ImportResult& r);

// What one list may bring: more entries than a course has people, or a name longer than anyone's,
// refuse the whole list (AppError invalid) before anything is inserted.
inline constexpr std::size_t import_eintraege_max = 50'000;
inline constexpr std::size_t import_name_max_zeichen = 1'000;

// Inserts the entries that are not yet in the course (by name or reference) and names every row it
// leaves out, so a second person of the same name is never dropped unsaid.
ImportResult participants_import_list(SQLite::Database& db, std::int64_t course_id,
                                      const std::vector<ImportEntry>& entries);

// ---- retention and purge ----

struct PurgePreview {
  std::int64_t participant_names = 0;
  std::int64_t sessions = 0;
  std::int64_t answers = 0;
  std::int64_t trash_entries = 0;  // go for good with the names
};
void to_json(nlohmann::ordered_json& j, const PurgePreview& p);

// The range of days a deadline may be put off by.
inline constexpr std::int64_t aufschub_min_tage = 1;
inline constexpr std::int64_t aufschub_max_tage = 3650;

std::vector<Course> courses_due_for_purge(SQLite::Database& db);
PurgePreview purge_preview(SQLite::Database& db, std::int64_t course_id);
void course_purge(SQLite::Database& db, std::int64_t course_id);
void course_snooze_purge(SQLite::Database& db, std::int64_t course_id, std::int64_t days);

// Deletes the courses a take-over created (name ending in " (übernommen)" or " (taken over)") that
// nothing uses any more: no session, playlist, trash entry or participant changed since. Runs after
// every emptying of the trash. Returns how many went.
std::int64_t uebernommene_kurse_aufraeumen(SQLite::Database& db);

}  // namespace zv::courses
