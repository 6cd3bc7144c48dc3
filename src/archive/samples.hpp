#pragma once
// Sample content in the teacher's database: which rows belong to which set, how much a set holds,
// its removal without the teacher's own work and the edition ("stand") recorded per set; the
// installation from the shipped file is sample_install's. Every function runs on the writer
// connection inside `Store::with`; failures throw AppError or SQLite::Exception.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace SQLite {
class Database;
}

namespace zv::archive::samples {

// The seven counts of the selected sets, in this JSON member order.
struct Status {
  std::int64_t courses = 0;
  std::int64_t participants = 0;
  std::int64_t sessions = 0;
  std::int64_t topics = 0;
  std::int64_t questions = 0;
  std::int64_t scenarios = 0;
  std::int64_t playlists = 0;
  friend bool operator==(const Status&, const Status&) = default;
};
void to_json(nlohmann::ordered_json& j, const Status& s);

// One row of `sample_sets`.
struct SatzEintrag {
  std::string entity;
  std::int64_t entity_id = 0;
  std::string set_name;
};
void to_json(nlohmann::ordered_json& j, const SatzEintrag& e);

// An installed set whose recorded edition differs from the shipped one.
struct Veraltet {
  std::string set;
  std::optional<std::string> lang;
  friend bool operator==(const Veraltet&, const Veraltet&) = default;
};
void to_json(nlohmann::ordered_json& j, const Veraltet& v);

inline constexpr std::string_view kErstbefuellung = "beispiele.erstbefuellung";
// The root topic that takes the questions a removal keeps, named in the language of that removal.
inline constexpr std::string_view kUebernahmeThemaDe = "Aus den Beispielen übernommen";
inline constexpr std::string_view kUebernahmeThemaEn = "Taken over from the samples";

// Whether the client id has the form of a shipped participant: "demo-" or "pl-", digits, "-", digits.
bool ist_beispiel_teilnehmer(std::string_view client_id);

// Refuses (AppError "invalid") a set other than "standard", "einstieg" and "fragetypen"; none is all sets.
void pruefe_satz(const std::optional<std::string>& set_name);

// Builds temp.aw_topics, aw_courses, aw_playlists and aw_sessions for the schema ("main", "beispiel"
// or an attached alias: a plain identifier, else refused) and the set (all sets when absent;
// otherwise "standard", "einstieg" or "fragetypen", else refused before any statement).
void auswahl_anlegen(SQLite::Database& db, std::string_view schema, const std::optional<std::string>& set_name);
// temp.aw_eigene (id, course_id): the teacher's own sessions in the selected sample courses.
void eigene_sessions_anlegen(SQLite::Database& db);
// True when the database is untouched and the samples are due: no flag, seven empty tables, and
// fewer than 32 free pages.
bool erstbefuellung_faellig(SQLite::Database& db);
// Records the first-fill flag (kept when present).
void erstbefuellung_vermerken(SQLite::Database& db);

// Column 0 of the first row as an integer; no row is a database error.
std::int64_t zahl(SQLite::Database& db, const std::string& query);

Status status(SQLite::Database& db, const std::optional<std::string>& set_name);
// Removes the set (all sets when absent) in one savepoint: all or nothing. Returns the counts as
// they were before.
Status remove(SQLite::Database& db, const std::optional<std::string>& set_name);
// Runs f (status or remove) with the shipped sample file attached, so that the questions the
// teacher put into a sample topic are told from the samples' own by their uids: those are neither
// counted nor removed but move with the questions playlists use. Without the file f runs alone.
Status with_shipped(SQLite::Database& db, const std::filesystem::path& datei,
                    const std::function<Status(SQLite::Database&)>& f);
std::vector<SatzEintrag> saetze(SQLite::Database& db);
// True when the session ran with a course or playlist of the selected sets.
bool betrifft_session(SQLite::Database& db, const std::optional<std::string>& set_name, std::int64_t session_id);

// The shipped file's map set name -> stand.
std::map<std::string, std::string> mitgelieferter_stand(const std::filesystem::path& datei);
std::vector<Veraltet> veraltete_saetze(SQLite::Database& db, const std::filesystem::path& datei);
void stand_quittieren(SQLite::Database& db, const std::filesystem::path& datei, const std::vector<std::string>& sets,
                      const std::string& lang);

// Marks the topic and then the playlist (each where given) as sample content of the set
// "fragetypen"; stops at the first database failure (SQLite::Exception).
void als_beispiel_markieren(SQLite::Database& db, std::optional<std::int64_t> topic_id,
                            std::optional<std::int64_t> playlist_id);

}  // namespace zv::archive::samples
