#include "archive/samples.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "archive/jahresversatz.hpp"
#include "store/migrations.hpp"
#include "store/papierkorb.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "store/topic_walk.hpp"

namespace zv::archive::samples {

void to_json(nlohmann::ordered_json& j, const Status& s) {
  j = nlohmann::ordered_json{{"courses", s.courses},     {"participants", s.participants}, {"sessions", s.sessions},
                             {"topics", s.topics},       {"questions", s.questions},       {"scenarios", s.scenarios},
                             {"playlists", s.playlists}};
}

void to_json(nlohmann::ordered_json& j, const SatzEintrag& e) {
  j = nlohmann::ordered_json{{"entity", e.entity}, {"entity_id", e.entity_id}, {"set_name", e.set_name}};
}

void to_json(nlohmann::ordered_json& j, const Veraltet& v) {
  j = nlohmann::ordered_json{{"set", v.set}, {"lang", nullptr}};
  if (v.lang) j["lang"] = *v.lang;
}

namespace {

constexpr const char* kBeispielForm =
    "(client_id GLOB 'demo-[0-9]*-[0-9]*' OR client_id GLOB 'pl-[0-9]*-[0-9]*')";

void pruefe_satz(const std::optional<std::string>& set_name) {
  if (!set_name) return;
  if (*set_name == "standard" || *set_name == "einstieg" || *set_name == "fragetypen") return;
  throw AppError::invalid(std::string(tr("Unbekannter Beispiel-Satz", "Unknown sample set")));
}

// Schema names reach the SQL text, so only plain identifiers pass.
void pruefe_schema(std::string_view schema) {
  const auto ok_start = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  const auto ok = [&](char c) { return ok_start(c) || (c >= '0' && c <= '9'); };
  if (schema.empty() || schema.size() > 64 || !ok_start(schema.front()) ||
      !std::all_of(schema.begin(), schema.end(), ok))
    throw AppError::invalid(std::string(tr("Ungültiger Datenbankname", "Invalid database name")) + ": " +
                            std::string(schema));
}

// The filter on a starting row of `entity` in `schema` (alias r); empty without a set.
std::string satz_filter(std::string_view schema, std::string_view entity, const std::optional<std::string>& set_name) {
  if (!set_name) return "";
  return fmt::format(
      " AND coalesce((SELECT m.set_name FROM {0}.sample_sets AS m WHERE m.entity = '{1}' AND m.entity_id = r.id), "
      "'standard') = '{2}'",
      schema, entity, *set_name);
}

std::string id_liste(const std::vector<std::int64_t>& ids) {
  std::string s;
  for (const auto id : ids) {
    if (!s.empty()) s += ", ";
    s += std::to_string(id);
  }
  return s;
}

bool ist_ziffernfolge(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool ist_beispiel_teilnehmer(std::string_view client_id) {
  std::string_view rest;
  if (client_id.starts_with("demo-"))
    rest = client_id.substr(5);
  else if (client_id.starts_with("pl-"))
    rest = client_id.substr(3);
  else
    return false;
  const auto strich = rest.find('-');
  if (strich == std::string_view::npos) return false;
  return ist_ziffernfolge(rest.substr(0, strich)) && ist_ziffernfolge(rest.substr(strich + 1));
}

void auswahl_anlegen(SQLite::Database& db, std::string_view schema, const std::optional<std::string>& set_name) {
  pruefe_satz(set_name);
  pruefe_schema(schema);
  // UNION, not UNION ALL: a marked sub-topic of a marked topic is still one row.
  db.exec(fmt::format(
      "DROP TABLE IF EXISTS temp.aw_topics;\n"
      "DROP TABLE IF EXISTS temp.aw_courses;\n"
      "DROP TABLE IF EXISTS temp.aw_playlists;\n"
      "DROP TABLE IF EXISTS temp.aw_sessions;\n"
      "CREATE TEMP TABLE aw_topics AS WITH RECURSIVE t(id) AS (\n"
      "  SELECT r.id FROM {0}.topics AS r WHERE r.is_sample = 1{1}\n"
      "  UNION SELECT c.id FROM {0}.topics AS c JOIN t ON c.parent_id = t.id)\n"
      "SELECT id FROM t;\n"
      "CREATE TEMP TABLE aw_courses AS SELECT r.id AS id FROM {0}.courses AS r WHERE r.is_sample = 1{2};\n"
      "CREATE TEMP TABLE aw_playlists AS WITH RECURSIVE t(id) AS (\n"
      "  SELECT r.id FROM {0}.playlists AS r WHERE r.is_sample = 1{3}\n"
      "  UNION SELECT c.id FROM {0}.playlists AS c JOIN t ON c.parent_id = t.id)\n"
      "SELECT id FROM t;\n"
      "CREATE TEMP TABLE aw_sessions AS SELECT id FROM {0}.sessions\n"
      "  WHERE course_id IN (SELECT id FROM temp.aw_courses)\n"
      "     OR (course_id IS NULL AND playlist_id IN (SELECT id FROM temp.aw_playlists));\n",
      schema, satz_filter(schema, "topic", set_name), satz_filter(schema, "course", set_name),
      satz_filter(schema, "playlist", set_name)));
}

void eigene_sessions_anlegen(SQLite::Database& db) {
  db.exec(fmt::format(
      "DROP TABLE IF EXISTS temp.aw_eigene;\n"
      "CREATE TEMP TABLE aw_eigene AS\n"
      "WITH kurs_satz(course_id, set_name) AS (\n"
      "  SELECT c.id, coalesce((SELECT m.set_name FROM main.sample_sets AS m\n"
      "                         WHERE m.entity = 'course' AND m.entity_id = c.id), 'standard')\n"
      "  FROM main.courses AS c),\n"
      "geliefert(id, set_name) AS (\n"
      "  SELECT s.id, k.set_name FROM main.sessions AS s\n"
      "  JOIN main.courses AS c ON c.id = s.course_id JOIN kurs_satz AS k ON k.course_id = s.course_id\n"
      "  WHERE c.is_sample = 1 AND EXISTS (SELECT 1 FROM main.session_participants AS sp\n"
      "                                    WHERE sp.session_id = s.id AND {0})),\n"
      "spanne(set_name, lo, hi) AS (SELECT set_name, min(id), max(id) FROM geliefert GROUP BY set_name)\n"
      "SELECT s.id AS id, s.course_id AS course_id FROM main.sessions AS s\n"
      "JOIN kurs_satz AS k ON k.course_id = s.course_id\n"
      "WHERE s.course_id IN (SELECT id FROM temp.aw_courses) AND s.probe = 0\n"
      "  AND NOT EXISTS (SELECT 1 FROM spanne AS sp WHERE sp.set_name = k.set_name AND s.id BETWEEN sp.lo AND sp.hi)\n"
      "  AND ((s.ended_at IS NULL AND s.suspended_at IS NOT NULL)\n"
      "       OR EXISTS (SELECT 1 FROM main.session_qa AS q WHERE q.session_id = s.id)\n"
      "       OR EXISTS (SELECT 1 FROM main.answers AS a JOIN main.session_questions AS sq\n"
      "                  ON sq.id = a.session_question_id WHERE sq.session_id = s.id));\n",
      kBeispielForm));
}

bool erstbefuellung_faellig(SQLite::Database& db) {
  if (store::sql::one<bool>(db, "SELECT EXISTS (SELECT 1 FROM einstellungen WHERE schluessel = ?1)", kErstbefuellung))
    return false;
  const bool leer = store::sql::one<bool>(
      db,
      "SELECT NOT EXISTS (SELECT 1 FROM topics) AND NOT EXISTS (SELECT 1 FROM questions)"
      " AND NOT EXISTS (SELECT 1 FROM courses) AND NOT EXISTS (SELECT 1 FROM participants)"
      " AND NOT EXISTS (SELECT 1 FROM playlists) AND NOT EXISTS (SELECT 1 FROM sessions)"
      " AND NOT EXISTS (SELECT 1 FROM scenarios)");
  const auto frei = store::sql::one<std::int64_t>(db, "PRAGMA freelist_count");
  return leer && frei < 32;
}

void erstbefuellung_vermerken(SQLite::Database& db) {
  store::sql::execute(db, "INSERT OR IGNORE INTO einstellungen (schluessel, wert) VALUES (?1, '1')", kErstbefuellung);
}

std::int64_t zahl(SQLite::Database& db, const std::string& query) { return store::sql::one<std::int64_t>(db, query); }

// A question the samples brought carries a uid of the shipped file; one the teacher made or
// imported into a sample topic does not, and is not the samples' to remove. Without the shipped
// file at hand every question of a sample topic counts as the samples'.
std::string sample_own(SQLite::Database& db) {
  const bool attached = store::sql::one<std::int64_t>(
                            db, "SELECT count(*) FROM pragma_database_list WHERE name = 'beispiel'") > 0;
  return attached ? "uid IN (SELECT uid FROM beispiel.questions WHERE uid IS NOT NULL)" : "1";
}

Status status(SQLite::Database& db, const std::optional<std::string>& set_name) {
  auswahl_anlegen(db, "main", set_name);
  eigene_sessions_anlegen(db);
  Status s;
  s.courses = zahl(db, "SELECT count(*) FROM temp.aw_courses");
  s.participants = zahl(db, "SELECT count(*) FROM participants WHERE course_id IN (SELECT id FROM temp.aw_courses)");
  s.sessions = zahl(db,
                    "SELECT count(*) FROM sessions WHERE course_id IN (SELECT id FROM temp.aw_courses)"
                    " AND id NOT IN (SELECT id FROM temp.aw_eigene)");
  s.topics = zahl(db, "SELECT count(*) FROM temp.aw_topics");
  s.questions = zahl(db, "SELECT count(*) FROM questions WHERE topic_id IN (SELECT id FROM temp.aw_topics) AND " +
                            sample_own(db));
  s.scenarios = zahl(db, "SELECT count(*) FROM scenarios WHERE topic_id IN (SELECT id FROM temp.aw_topics)");
  s.playlists = zahl(db, "SELECT count(*) FROM temp.aw_playlists");
  return s;
}

std::vector<SatzEintrag> saetze(SQLite::Database& db) {
  std::vector<SatzEintrag> out;
  store::sql::for_each_row(db, "SELECT entity, entity_id, set_name FROM sample_sets ORDER BY entity, entity_id",
                    [&](const SQLite::Statement& st) {
                      out.push_back({st.getColumn(0).getString(), st.getColumn(1).getInt64(),
                                     st.getColumn(2).getString()});
                    });
  return out;
}

bool betrifft_session(SQLite::Database& db, const std::optional<std::string>& set_name, std::int64_t session_id) {
  auswahl_anlegen(db, "main", set_name);
  return store::sql::one<std::int64_t>(db,
                                "SELECT count(*) FROM sessions WHERE id = ?1 AND (course_id IN (SELECT id FROM "
                                "temp.aw_courses) OR playlist_id IN (SELECT id FROM temp.aw_playlists))",
                                session_id) > 0;
}

namespace {

// Question and course ids that trash entries of the teacher's own deleted sessions still need.
struct Geschuetzt {
  std::vector<std::int64_t> fragen;
  std::vector<std::int64_t> kurse;
};

bool hat_geloeschte(const store::papierkorb::Inhalt& inhalt, const std::string& tabelle) {
  const auto it = inhalt.tabellen.find(tabelle);
  return it != inhalt.tabellen.end() && !it->second.geloescht.empty();
}

bool schuetzt(const store::papierkorb::Inhalt& inhalt) {
  if (!hat_geloeschte(inhalt, "sessions")) return false;
  if (!hat_geloeschte(inhalt, "answers") && !hat_geloeschte(inhalt, "session_qa")) return false;
  const auto it = inhalt.tabellen.find("session_participants");
  if (it == inhalt.tabellen.end()) return true;
  const auto& spalten = it->second.spalten;
  const auto spalte = std::find(spalten.begin(), spalten.end(), "client_id");
  if (spalte == spalten.end()) return true;
  const auto index = static_cast<std::size_t>(spalte - spalten.begin());
  for (const auto& zeile : it->second.geloescht) {
    if (index < zeile.werte.size() && zeile.werte[index].is_string() &&
        ist_beispiel_teilnehmer(zeile.werte[index].get_ref<const std::string&>()))
      return false;
  }
  return true;
}

Geschuetzt geschuetzte_zeilen(SQLite::Database& db) {
  std::set<std::int64_t> fragen;
  std::set<std::int64_t> kurse;
  for (const auto& eintrag : store::papierkorb::eintraege(db)) {
    if (!schuetzt(eintrag.inhalt)) continue;
    const std::set<store::RowRef> tot(eintrag.inhalt.tot.begin(), eintrag.inhalt.tot.end());
    for (const auto& ref : store::papierkorb::bezuege(db, eintrag.inhalt)) {
      if (tot.contains(ref)) continue;
      if (ref.tabelle == "questions") fragen.insert(ref.rowid);
      if (ref.tabelle == "courses") kurse.insert(ref.rowid);
    }
  }
  return {{fragen.begin(), fragen.end()}, {kurse.begin(), kurse.end()}};
}

constexpr const char* kSessionsS =
    "(SELECT id FROM sessions WHERE course_id IN (SELECT id FROM temp.aw_courses)"
    " AND id NOT IN (SELECT id FROM temp.aw_eigene))";

void uebernahme_thema(SQLite::Database& db) {
  const std::string name(tr("Aus den Beispielen übernommen", "Taken over from the samples"));
  auto id = store::sql::maybe_one<std::int64_t>(
      db,
      "SELECT id FROM topics WHERE parent_id IS NULL AND name = ?1 AND id NOT IN (SELECT id FROM temp.aw_topics)"
      " ORDER BY id LIMIT 1",
      name);
  if (!id) {
    store::sql::execute(db,
                 "INSERT INTO topics (name, parent_id, sort_order) VALUES (?1, NULL,"
                 " coalesce((SELECT max(sort_order) FROM topics WHERE parent_id IS NULL), 0) + 1)",
                 name);
    id = db.getLastInsertRowid();
  }
  store::sql::execute(db,
               "UPDATE scenarios SET topic_id = ?1 WHERE topic_id IN (SELECT id FROM temp.aw_topics) AND ("
               " id IN (SELECT scenario_id FROM questions WHERE scenario_id IS NOT NULL"
               "        AND id IN (SELECT id FROM temp.aw_behalten))"
               " OR id IN (SELECT scenario_id FROM playlists WHERE scenario_id IS NOT NULL))",
               *id);
  store::sql::execute(db,
               "UPDATE questions SET topic_id = ?1, updated_at = datetime('now')"
               " WHERE id IN (SELECT id FROM temp.aw_behalten)",
               *id);
}

// The questions of the sample topics that move instead of going: those a playlist uses and the
// teacher's own.
void behalten_anlegen(SQLite::Database& db) {
  db.exec(std::string("DROP TABLE IF EXISTS temp.aw_behalten;\n"
                      "CREATE TEMP TABLE aw_behalten AS SELECT id FROM questions"
                      " WHERE topic_id IN (SELECT id FROM temp.aw_topics)"
                      " AND (id IN (SELECT question_id FROM playlist_items WHERE question_id IS NOT NULL) OR NOT (") +
          sample_own(db) + "));");
}

Status entfernen(SQLite::Database& db, const std::optional<std::string>& set_name) {
  const Status vorher = status(db, set_name);
  const auto geschuetzt = geschuetzte_zeilen(db);
  for (const auto kurs : geschuetzt.kurse)
    store::sql::execute(db, "INSERT INTO temp.aw_eigene (id, course_id) SELECT -?1, id FROM temp.aw_courses WHERE id = ?1",
                 kurs);
  db.exec(
      "DELETE FROM sample_sets WHERE (entity = 'topic' AND entity_id IN (SELECT id FROM temp.aw_topics))"
      " OR (entity = 'course' AND entity_id IN (SELECT id FROM temp.aw_courses))"
      " OR (entity = 'playlist' AND entity_id IN (SELECT id FROM temp.aw_playlists))");
  store::sql::execute(db, "DELETE FROM sample_stand WHERE ?1 IS NULL OR set_name = ?1", set_name);
  for (const char* tabelle : {"staffelstab", "staffelstab_verlauf"})
    db.exec(fmt::format(
        "DELETE FROM {} WHERE wurzel_uid IN (SELECT uid FROM topics WHERE id IN (SELECT id FROM temp.aw_topics)"
        " AND uid IS NOT NULL UNION SELECT uid FROM playlists WHERE id IN (SELECT id FROM temp.aw_playlists)"
        " AND uid IS NOT NULL)",
        tabelle));
  db.exec(
      "DROP TABLE IF EXISTS temp.aw_frei;\n"
      "CREATE TEMP TABLE aw_frei AS SELECT id FROM questions WHERE topic_id IS NULL"
      " AND id NOT IN (SELECT question_id FROM session_questions WHERE question_id IS NOT NULL)"
      " AND id NOT IN (SELECT question_id FROM playlist_items WHERE question_id IS NOT NULL);");
  const std::string sweep = fmt::format(
      "DELETE FROM questions WHERE topic_id IS NULL"
      " AND id NOT IN (SELECT question_id FROM session_questions WHERE question_id IS NOT NULL)"
      " AND id NOT IN (SELECT question_id FROM playlist_items WHERE question_id IS NOT NULL)"
      " AND id NOT IN (SELECT id FROM temp.aw_frei) AND id NOT IN ({})",
      id_liste(store::papierkorb::bezuege_auf(db, "questions")));
  db.exec(fmt::format("DELETE FROM course_group_sets WHERE session_id IN {0}; DELETE FROM sessions WHERE id IN {0};",
                      kSessionsS));
  db.exec(sweep);
  db.exec(
      "UPDATE sessions SET playlist_name = (SELECT p.name FROM playlists AS p WHERE p.id = sessions.playlist_id),"
      " playlist_i18n_json = (SELECT p.i18n_json FROM playlists AS p WHERE p.id = sessions.playlist_id),"
      " playlist_id = NULL WHERE playlist_id IN (SELECT id FROM temp.aw_playlists);\n"
      "UPDATE session_questions SET playlist_item_id = NULL WHERE playlist_item_id IN"
      " (SELECT id FROM playlist_items WHERE playlist_id IN (SELECT id FROM temp.aw_playlists));\n"
      "DELETE FROM playlists WHERE parent_id IS NULL AND id IN (SELECT id FROM temp.aw_playlists);");
  db.exec(sweep);
  constexpr const char* kKurseC =
      "(SELECT id FROM temp.aw_courses WHERE id NOT IN (SELECT course_id FROM temp.aw_eigene))";
  db.exec(fmt::format("UPDATE playlists SET course_id = NULL WHERE course_id IN {0}; DELETE FROM courses WHERE id IN {0};",
                      kKurseC));
  store::sql::execute(db,
               "UPDATE courses SET is_sample = 0, name = name || ?1, updated_at = datetime('now')"
               " WHERE id IN (SELECT course_id FROM temp.aw_eigene)",
               std::string(tr(" (übernommen)", " (taken over)")));
  behalten_anlegen(db);
  if (zahl(db, "SELECT count(*) FROM temp.aw_behalten") > 0) uebernahme_thema(db);
  db.exec("DROP TABLE temp.aw_behalten");
  db.exec(fmt::format(
      "UPDATE questions SET topic_id = NULL, archived = 1, updated_at = datetime('now')"
      " WHERE topic_id IN (SELECT id FROM temp.aw_topics) AND (id IN (SELECT question_id FROM session_questions"
      " WHERE question_id IS NOT NULL) OR id IN ({}));\n"
      "DELETE FROM playlist_items WHERE question_id IN (SELECT id FROM questions WHERE topic_id IN"
      " (SELECT id FROM temp.aw_topics));\n"
      "DELETE FROM questions WHERE topic_id IN (SELECT id FROM temp.aw_topics);\n"
      "UPDATE questions SET scenario_id = NULL WHERE scenario_id IN (SELECT id FROM scenarios WHERE topic_id IN"
      " (SELECT id FROM temp.aw_topics));\n"
      "UPDATE playlists SET scenario_id = NULL WHERE scenario_id IN (SELECT id FROM scenarios WHERE topic_id IN"
      " (SELECT id FROM temp.aw_topics));\n"
      "DELETE FROM scenarios WHERE topic_id IN (SELECT id FROM temp.aw_topics);\n"
      "UPDATE playlists SET topic_id = NULL WHERE topic_id IN (SELECT id FROM temp.aw_topics);",
      id_liste(geschuetzt.fragen)));
  while (store::sql::execute(db,
                      "DELETE FROM topics WHERE id IN (SELECT id FROM temp.aw_topics)"
                      " AND id NOT IN (SELECT parent_id FROM topics WHERE parent_id IS NOT NULL)") > 0) {
  }
  return vorher;
}

}  // namespace

Status remove(SQLite::Database& db, const std::optional<std::string>& set_name) {
  pruefe_satz(set_name);
  return store::sql::in_savepoint(db, "zv_beispiele_entfernen", [&] { return entfernen(db, set_name); });
}

Status with_shipped(SQLite::Database& db, const std::filesystem::path& datei,
                    const std::function<Status(SQLite::Database&)>& f) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(datei, ec)) return f(db);
  store::sql::execute(db, "ATTACH DATABASE ?1 AS beispiel", datei.string());
  struct Abhaengen {
    SQLite::Database& db;
    ~Abhaengen() {
      try {
        db.exec("DETACH DATABASE beispiel");
      } catch (...) {
      }
    }
  } abhaengen{db};
  return f(db);
}

// --- installation ---

Versatz versatz(std::int64_t a, std::chrono::sys_days heute) {
  if (a < 19000101) return {};
  const auto monat = static_cast<unsigned>((a / 100) % 100);
  const auto tag = static_cast<unsigned>(a % 100);
  if (monat < 1 || monat > 12 || tag < 1 || tag > 31) return {};
  const std::int64_t y0 = a / 10000;
  const std::chrono::year_month_day jetzt{heute};
  std::int64_t n = static_cast<int>(jetzt.year()) - y0;
  const auto heute_md = std::pair{static_cast<unsigned>(jetzt.month()), static_cast<unsigned>(jetzt.day())};
  if (heute_md < std::pair{monat, tag}) --n;
  n = std::clamp<std::int64_t>(n, 0, std::numeric_limits<std::int32_t>::max());
  const auto y0_32 = static_cast<std::int32_t>(std::min<std::int64_t>(y0, std::numeric_limits<std::int32_t>::max()));
  return {y0_32, static_cast<std::int32_t>(n)};
}

std::chrono::sys_days heute_utc() {
  const auto tage = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  return std::max(tage, std::chrono::sys_days{});
}

namespace {

struct Offsets {
  std::int64_t topics, questions, courses, participants, sessions, session_participants, session_questions,
      playlists, playlist_items, playlist_time_log, session_groups, scenarios;
};

Offsets offsets_lesen(SQLite::Database& db) {
  const auto max_id = [&](const char* t) { return zahl(db, fmt::format("SELECT coalesce(max(id), 0) FROM main.{}", t)); };
  Offsets o{};
  o.topics = max_id("topics");
  o.questions = max_id("questions");
  o.courses = max_id("courses");
  o.participants = max_id("participants");
  o.sessions = max_id("sessions");
  o.session_participants = max_id("session_participants");
  o.session_questions = max_id("session_questions");
  o.playlists = max_id("playlists");
  o.playlist_items = max_id("playlist_items");
  o.playlist_time_log = max_id("playlist_time_log");
  o.session_groups = max_id("session_groups");
  o.scenarios = max_id("scenarios");
  return o;
}

// One batch of set-based copies; ids and references move by their table's offset, references to
// content that is not copied become NULL.
void kopieren(SQLite::Database& db, const Offsets& o) {
  db.exec(fmt::format(
      "DROP TABLE IF EXISTS temp.aw_scenarios;\n"
      "CREATE TEMP TABLE aw_scenarios AS SELECT id FROM beispiel.scenarios WHERE topic_id IN (SELECT id FROM temp.aw_topics);\n"
      "INSERT INTO main.topics (id, parent_id, name, sort_order, archived, created_at, updated_at, is_sample, i18n_json, note, uid)\n"
      " SELECT id + {tp}, CASE WHEN parent_id IN (SELECT id FROM temp.aw_topics) THEN parent_id + {tp} END, zv_jahr(name),\n"
      " sort_order, archived, zv_zeit(created_at), zv_zeit(updated_at), is_sample, zv_jahr(i18n_json), zv_jahr(note),\n"
      " CASE WHEN uid IN (SELECT uid FROM main.topics WHERE uid IS NOT NULL) THEN NULL ELSE uid END\n"
      " FROM beispiel.topics WHERE id IN (SELECT id FROM temp.aw_topics) ORDER BY id;\n"
      "INSERT INTO main.scenarios (id, topic_id, title, body_md, archived, sort_order, created_at, updated_at, i18n_json, uid)\n"
      " SELECT id + {sc}, topic_id + {tp}, zv_jahr(title), zv_jahr(body_md), archived, sort_order, zv_zeit(created_at),\n"
      " zv_zeit(updated_at), zv_jahr(i18n_json),\n"
      " CASE WHEN uid IN (SELECT uid FROM main.scenarios WHERE uid IS NOT NULL) THEN NULL ELSE uid END\n"
      " FROM beispiel.scenarios WHERE id IN (SELECT id FROM temp.aw_scenarios) ORDER BY id;\n"
      "INSERT INTO main.questions (id, topic_id, qtype, title, body_md, options_json, solution_md, difficulty, tags,\n"
      " created_at, updated_at, archived, sort_order, source, time_budget_s, scenario_id, i18n_json, note, hinweise_ok, uid)\n"
      " SELECT id + {qu}, CASE WHEN topic_id IN (SELECT id FROM temp.aw_topics) THEN topic_id + {tp} END, qtype,\n"
      " zv_jahr(title), zv_jahr(body_md), options_json, zv_jahr(solution_md), difficulty, tags, zv_zeit(created_at),\n"
      " zv_zeit(updated_at), archived, sort_order, source, time_budget_s,\n"
      " CASE WHEN scenario_id IN (SELECT id FROM temp.aw_scenarios) THEN scenario_id + {sc} END, i18n_json, zv_jahr(note),\n"
      " hinweise_ok, CASE WHEN uid IN (SELECT uid FROM main.questions WHERE uid IS NOT NULL) THEN NULL ELSE uid END\n"
      " FROM beispiel.questions WHERE topic_id IN (SELECT id FROM temp.aw_topics)\n"
      "  OR id IN (SELECT question_id FROM beispiel.session_questions WHERE session_id IN (SELECT id FROM temp.aw_sessions))\n"
      "  OR id IN (SELECT question_id FROM beispiel.playlist_items WHERE playlist_id IN (SELECT id FROM temp.aw_playlists))\n"
      " ORDER BY id;\n"
      "INSERT INTO main.courses (id, name, semester, created_at, purge_after, description, updated_at, is_sample,\n"
      " sort_order, archived, i18n_json)\n"
      " SELECT id + {co}, zv_jahr(name), zv_jahr(semester), zv_zeit(created_at), zv_zeit(purge_after),\n"
      " zv_jahr(description), zv_zeit(updated_at), is_sample, sort_order, archived, zv_jahr(i18n_json)\n"
      " FROM beispiel.courses WHERE id IN (SELECT id FROM temp.aw_courses) ORDER BY id;\n"
      "INSERT INTO main.playlists (id, parent_id, kind, name, course_id, topic_id, semester, preamble_md, scenario_id,\n"
      " skipped, sort_order, created_at, updated_at, is_sample, i18n_json, archived, note, pool_n, uid)\n"
      " SELECT id + {pl}, CASE WHEN parent_id IN (SELECT id FROM temp.aw_playlists) THEN parent_id + {pl} END, kind,\n"
      " zv_jahr(name), CASE WHEN course_id IN (SELECT id FROM temp.aw_courses) THEN course_id + {co} END,\n"
      " CASE WHEN topic_id IN (SELECT id FROM temp.aw_topics) THEN topic_id + {tp} END, zv_jahr(semester),\n"
      " zv_jahr(preamble_md), CASE WHEN scenario_id IN (SELECT id FROM temp.aw_scenarios) THEN scenario_id + {sc} END,\n"
      " skipped, sort_order, zv_zeit(created_at), zv_zeit(updated_at), is_sample, zv_jahr(i18n_json), archived,\n"
      " zv_jahr(note), pool_n, CASE WHEN uid IN (SELECT uid FROM main.playlists WHERE uid IS NOT NULL) THEN NULL ELSE uid END\n"
      " FROM beispiel.playlists WHERE id IN (SELECT id FROM temp.aw_playlists) ORDER BY id;\n"
      "INSERT INTO main.playlist_items (id, playlist_id, question_id, sort_order, peer_instruction, priority)\n"
      " SELECT id + {pi}, playlist_id + {pl}, question_id + {qu}, sort_order, peer_instruction, priority\n"
      " FROM beispiel.playlist_items WHERE playlist_id IN (SELECT id FROM temp.aw_playlists) ORDER BY id;\n"
      "UPDATE main.playlists SET\n"
      " next_node_id = (SELECT b.next_node_id + {pl} FROM beispiel.playlists AS b WHERE b.id = main.playlists.id - {pl}),\n"
      " next_item_id = (SELECT b.next_item_id + {pi} FROM beispiel.playlists AS b WHERE b.id = main.playlists.id - {pl})\n"
      " WHERE id IN (SELECT b.id + {pl} FROM beispiel.playlists AS b WHERE b.id IN (SELECT id FROM temp.aw_playlists)\n"
      "  AND (b.next_node_id IS NOT NULL OR b.next_item_id IS NOT NULL));\n"
      "INSERT INTO main.participants (id, course_id, display_name, import_ref, active, email, note, created_at, updated_at,\n"
      " source, short_code)\n"
      " SELECT id + {pa}, course_id + {co}, display_name, import_ref, active, email, note, zv_zeit(created_at),\n"
      " zv_zeit(updated_at), source, short_code FROM beispiel.participants\n"
      " WHERE course_id IN (SELECT id FROM temp.aw_courses) ORDER BY id;\n"
      "INSERT INTO main.sessions (id, course_id, join_mode, join_code, started_at, ended_at, playlist_id, question_lang,\n"
      " suspended_at, suspend_json, join_verified, playlist_name, playlist_i18n_json)\n"
      " SELECT id + {se}, CASE WHEN course_id IN (SELECT id FROM temp.aw_courses) THEN course_id + {co} END, join_mode,\n"
      " join_code, zv_zeit(started_at), zv_zeit(ended_at),\n"
      " CASE WHEN playlist_id IN (SELECT id FROM temp.aw_playlists) THEN playlist_id + {pl} END, question_lang,\n"
      " zv_zeit(suspended_at), suspend_json, join_verified, playlist_name, playlist_i18n_json\n"
      " FROM beispiel.sessions WHERE id IN (SELECT id FROM temp.aw_sessions) ORDER BY id;\n"
      "INSERT INTO main.session_participants (id, session_id, participant_id, display_label, client_id, joined_at,\n"
      " picked_count, short_code)\n"
      " SELECT id + {sp}, session_id + {se}, CASE WHEN participant_id IN (SELECT id FROM beispiel.participants\n"
      "  WHERE course_id IN (SELECT id FROM temp.aw_courses)) THEN participant_id + {pa} END, display_label, client_id,\n"
      " zv_zeit(joined_at), picked_count, short_code FROM beispiel.session_participants\n"
      " WHERE session_id IN (SELECT id FROM temp.aw_sessions) ORDER BY id;\n"
      "INSERT INTO main.session_groups (id, session_id, round, name, group_sp_id)\n"
      " SELECT id + {sg}, session_id + {se}, round, name, group_sp_id + {sp} FROM beispiel.session_groups\n"
      " WHERE session_id IN (SELECT id FROM temp.aw_sessions) ORDER BY id;\n"
      "INSERT INTO main.session_group_members (group_id, session_participant_id)\n"
      " SELECT group_id + {sg}, session_participant_id + {sp} FROM beispiel.session_group_members\n"
      " WHERE group_id IN (SELECT id FROM beispiel.session_groups WHERE session_id IN (SELECT id FROM temp.aw_sessions));\n"
      "INSERT INTO main.session_questions (id, session_id, question_id, round, opened_at, closed_at, revealed_at,\n"
      " sort_order, playlist_item_id, group_id, excluded_at, shuffle)\n"
      " SELECT id + {sq}, session_id + {se}, question_id + {qu}, round, zv_zeit(opened_at), zv_zeit(closed_at),\n"
      " zv_zeit(revealed_at), sort_order, CASE WHEN playlist_item_id IN (SELECT id FROM beispiel.playlist_items\n"
      "  WHERE playlist_id IN (SELECT id FROM temp.aw_playlists)) THEN playlist_item_id + {pi} END,\n"
      " group_id + {sg}, zv_zeit(excluded_at), shuffle FROM beispiel.session_questions\n"
      " WHERE session_id IN (SELECT id FROM temp.aw_sessions) ORDER BY id;\n"
      "INSERT INTO main.answers (session_question_id, session_participant_id, payload_json, submitted_at, time_taken_s,\n"
      " updated_at, submitted_by_sp_id, excluded_at, grade, grade_comment, graded_at, cluster)\n"
      " SELECT session_question_id + {sq}, session_participant_id + {sp}, payload_json, zv_zeit(submitted_at),\n"
      " time_taken_s, zv_zeit(updated_at), submitted_by_sp_id + {sp}, zv_zeit(excluded_at), grade, grade_comment,\n"
      " zv_zeit(graded_at), cluster FROM beispiel.answers WHERE session_question_id IN\n"
      "  (SELECT id FROM beispiel.session_questions WHERE session_id IN (SELECT id FROM temp.aw_sessions)) ORDER BY id;\n"
      "INSERT INTO main.session_qa (session_id, qa_no, author_label, text, votes, status, created_at, reach, group_name,\n"
      " file_json, downvotes, tag)\n"
      " SELECT session_id + {se}, qa_no, author_label, text, votes, status, zv_zeit(created_at), reach, group_name,\n"
      " file_json, downvotes, tag FROM beispiel.session_qa WHERE session_id IN (SELECT id FROM temp.aw_sessions)\n"
      " ORDER BY id;\n"
      "INSERT INTO main.playlist_time_log (id, playlist_id, session_id, started_at, ended_at)\n"
      " SELECT id + {tl}, playlist_id + {pl}, CASE WHEN session_id IN (SELECT id FROM temp.aw_sessions)\n"
      "  THEN session_id + {se} END, zv_zeit(started_at), zv_zeit(ended_at) FROM beispiel.playlist_time_log\n"
      " WHERE playlist_id IN (SELECT id FROM temp.aw_playlists) ORDER BY id;\n"
      "INSERT INTO main.sample_sets (entity, entity_id, set_name)\n"
      " SELECT entity, entity_id + CASE entity WHEN 'topic' THEN {tp} WHEN 'course' THEN {co} ELSE {pl} END, set_name\n"
      " FROM beispiel.sample_sets WHERE (entity = 'topic' AND entity_id IN (SELECT id FROM temp.aw_topics))\n"
      "  OR (entity = 'course' AND entity_id IN (SELECT id FROM temp.aw_courses))\n"
      "  OR (entity = 'playlist' AND entity_id IN (SELECT id FROM temp.aw_playlists));\n",
      fmt::arg("tp", o.topics), fmt::arg("qu", o.questions), fmt::arg("co", o.courses),
      fmt::arg("pa", o.participants), fmt::arg("se", o.sessions), fmt::arg("sp", o.session_participants),
      fmt::arg("sq", o.session_questions), fmt::arg("pl", o.playlists), fmt::arg("pi", o.playlist_items),
      fmt::arg("tl", o.playlist_time_log), fmt::arg("sg", o.session_groups), fmt::arg("sc", o.scenarios)));
}

void stationen_verschieben(nlohmann::ordered_json& liste, std::int64_t offset) {
  if (!liste.is_array()) return;
  for (auto& e : liste)
    if (e.is_number_integer() && e.get<std::int64_t>() > 0) e = e.get<std::int64_t>() + offset;
}

void unterbrochene_umschreiben(SQLite::Database& db, const Offsets& o) {
  std::vector<std::pair<std::int64_t, std::string>> zeilen;
  store::sql::for_each_row(
      db, "SELECT id, suspend_json FROM main.sessions WHERE id > ?1 AND suspend_json IS NOT NULL",
      [&](const SQLite::Statement& st) { zeilen.emplace_back(st.getColumn(0).getInt64(), st.getColumn(1).getString()); },
      o.sessions);
  for (const auto& [id, text] : zeilen) {
    auto wert = nlohmann::ordered_json::parse(text, nullptr, false);
    if (wert.is_discarded()) continue;
    if (wert.is_object()) {
      for (const char* feld : {"station_ids", "standing_station_ids"})
        if (wert.contains(feld)) stationen_verschieben(wert[feld], o.playlists);
    }
    store::sql::execute(db, "UPDATE main.sessions SET suspend_json = ?2 WHERE id = ?1", id,
                 wert.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  }
}

AppError gruppen_fehler(std::string_view ursache) {
  return AppError::invalid(std::string(tr("Gruppen-Zusammenstellung", "Group arrangement")) + ": " +
                           std::string(ursache));
}

nlohmann::json runden_lesen(const std::string& text, std::int64_t offset) {
  nlohmann::json runden;
  try {
    runden = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw gruppen_fehler(e.what());
  }
  const auto form = tr("erwartet eine Liste von Runden aus Gruppen aus Teilnehmer-Nummern",
                       "expected a list of rounds of groups of participant ids");
  if (!runden.is_array()) throw gruppen_fehler(form);
  for (auto& runde : runden) {
    if (!runde.is_array()) throw gruppen_fehler(form);
    for (auto& gruppe : runde) {
      if (!gruppe.is_array()) throw gruppen_fehler(form);
      for (auto& id : gruppe) {
        if (!id.is_number_integer()) throw gruppen_fehler(form);
        id = id.get<std::int64_t>() + offset;
      }
    }
  }
  return runden;
}

void gruppen_kopieren(SQLite::Database& db, const Offsets& o, std::int32_t jahre) {
  struct Zeile {
    std::int64_t course_id;
    std::optional<std::int64_t> session_id;
    std::optional<std::string> created_at, rounds_json, used_json, name;
  };
  std::vector<Zeile> zeilen;
  store::sql::for_each_row(db,
                    "SELECT course_id, session_id, created_at, rounds_json, used_json, name"
                    " FROM beispiel.course_group_sets WHERE course_id IN (SELECT id FROM temp.aw_courses) ORDER BY id",
                    [&](const SQLite::Statement& st) {
                      zeilen.push_back({store::sql::get<std::int64_t>(st.getColumn(0)),
                                        store::sql::get<std::optional<std::int64_t>>(st.getColumn(1)),
                                        store::sql::get<std::optional<std::string>>(st.getColumn(2)),
                                        store::sql::get<std::optional<std::string>>(st.getColumn(3)),
                                        store::sql::get<std::optional<std::string>>(st.getColumn(4)),
                                        store::sql::get<std::optional<std::string>>(st.getColumn(5))});
                    });
  for (const auto& z : zeilen) {
    const auto runden = runden_lesen(z.rounds_json.value_or(""), o.participants);
    auto benutzt = nlohmann::json::parse(z.used_json.value_or(""), nullptr, false);
    const bool nur_texte =
        benutzt.is_object() && std::all_of(benutzt.begin(), benutzt.end(), [](const auto& v) { return v.is_string(); });
    if (!nur_texte) benutzt = nlohmann::json::object();
    for (auto& v : benutzt) v = archive::jahresversatz::verschiebe_zeitstempel(v.template get<std::string>(), jahre);
    std::optional<std::string> angelegt;
    if (z.created_at) angelegt = archive::jahresversatz::verschiebe_zeitstempel(*z.created_at, jahre);
    std::optional<std::int64_t> session;
    if (z.session_id) session = *z.session_id + o.sessions;
    store::sql::execute(db,
                 "INSERT INTO main.course_group_sets (course_id, session_id, created_at, rounds_json, used_json, name)"
                 " VALUES (?1, (SELECT id FROM main.sessions WHERE id = ?2), ?3, ?4, ?5, ?6)",
                 z.course_id + o.courses, session, angelegt, runden.dump(), benutzt.dump(), z.name);
  }
}

void kopieren_alles(SQLite::Database& db, const std::optional<std::string>& set_name, std::chrono::sys_days heute,
                    const std::function<void(SQLite::Database&)>& danach) {
  const auto ich = store::migrations::version(db);
  const auto datei = static_cast<std::uint32_t>(store::sql::one<std::int64_t>(db, "PRAGMA beispiel.user_version"));
  if (datei != ich)
    throw AppError::invalid(fmt::format("{} ({} \u2260 {})",
                                        tr("Die Beispieldaten passen nicht zur Schemaversion dieser Datenbank",
                                           "The sample data does not match this database's schema version"),
                                        datei, ich));
  store::sql::in_savepoint(db, "zv_beispiele_einspielen", [&] {
    remove(db, set_name);
    const auto o = offsets_lesen(db);
    const auto v = versatz(store::sql::one<std::int64_t>(db, "PRAGMA beispiel.application_id"), heute);
    archive::jahresversatz::register_zv_zeit(db.getHandle(), v.jahre);
    archive::jahresversatz::register_zv_jahr(db.getHandle(), v.referenzjahr, v.jahre);
    auswahl_anlegen(db, "beispiel", set_name);
    kopieren(db, o);
    store::sql::execute(db,
                 "INSERT OR REPLACE INTO main.sample_stand (set_name, stand, lang)"
                 " SELECT set_name, stand, lang FROM beispiel.sample_stand WHERE ?1 IS NULL OR set_name = ?1",
                 set_name);
    unterbrochene_umschreiben(db, o);
    gruppen_kopieren(db, o, v.jahre);
    if (danach) danach(db);
  });
}

}  // namespace

Status install(SQLite::Database& db, const std::filesystem::path& datei, const std::optional<std::string>& set_name,
               std::chrono::sys_days heute, const std::function<void(SQLite::Database&)>& danach) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(datei, ec))
    throw AppError::invalid(std::string(
        tr("Die mitgelieferte Beispieldatenbank wurde nicht gefunden", "The bundled sample database was not found")));
  pruefe_satz(set_name);
  store::sql::execute(db, "ATTACH DATABASE ?1 AS beispiel", datei.string());
  try {
    kopieren_alles(db, set_name, heute, danach);
  } catch (...) {
    try {
      db.exec("DETACH DATABASE beispiel");
    } catch (...) {
    }
    throw;
  }
  db.exec("DETACH DATABASE beispiel");
  return status(db, set_name);
}

// --- stand ---

std::map<std::string, std::string> mitgelieferter_stand(const std::filesystem::path& datei) {
  try {
    auto db = store::Store::nur_lesend(datei);
    std::map<std::string, std::string> stand;
    store::sql::for_each_row(db, "SELECT set_name, stand FROM sample_stand", [&](const SQLite::Statement& st) {
      if (st.getColumn(0).isNull() || st.getColumn(1).isNull())
        throw AppError::db("sample_stand: NULL");
      stand[st.getColumn(0).getString()] = st.getColumn(1).getString();
    });
    return stand;
  } catch (const SQLite::Exception&) {
    throw AppError::from_current_exception();
  }
}

std::vector<Veraltet> veraltete_saetze(SQLite::Database& db, const std::filesystem::path& datei) {
  const auto stand = mitgelieferter_stand(datei);
  std::vector<Veraltet> out;
  if (stand.empty()) return out;
  for (const char* satz : {"fragetypen", "einstieg", "standard"}) {
    const auto geliefert = stand.find(satz);
    if (geliefert == stand.end()) continue;
    if (status(db, std::string(satz)).courses == 0) continue;
    auto st = store::sql::prepare(db, "SELECT stand, lang FROM sample_stand WHERE set_name = ?1", std::string_view(satz));
    if (!st.executeStep()) {
      out.push_back({satz, std::nullopt});
      continue;
    }
    if (st.getColumn(0).getString() == geliefert->second) continue;
    out.push_back({satz, store::sql::get<std::optional<std::string>>(st.getColumn(1))});
  }
  return out;
}

void stand_quittieren(SQLite::Database& db, const std::filesystem::path& datei, const std::vector<std::string>& sets,
                      const std::string& lang) {
  const auto stand = mitgelieferter_stand(datei);
  for (const auto& satz : sets) {
    const auto geliefert = stand.find(satz);
    if (geliefert == stand.end()) continue;
    store::sql::execute(db,
                 "INSERT OR REPLACE INTO sample_stand (set_name, stand, lang)"
                 " VALUES (?1, ?2, coalesce((SELECT lang FROM sample_stand WHERE set_name = ?1), ?3))",
                 satz, geliefert->second, lang);
  }
}

void als_beispiel_markieren(SQLite::Database& db, std::optional<std::int64_t> topic_id,
                            std::optional<std::int64_t> playlist_id) {
  if (topic_id) {
    store::sql::execute(db, "UPDATE topics SET is_sample = 1 WHERE id = ?1", *topic_id);
    store::sql::execute(db,
                        "INSERT OR REPLACE INTO sample_sets (entity, entity_id, set_name) VALUES ('topic', ?1, 'fragetypen')",
                        *topic_id);
    // Its questions came with it and are the samples' like the shipped ones; what the teacher
    // adds to the tree later is not.
    store::sql::execute(db,
                        "UPDATE questions SET source = 'beispiel' WHERE topic_id IN (SELECT value FROM json_each(?1))",
                        store::topic_walk::ids_json(store::topic_walk::subtree(db, *topic_id)));
  }
  if (playlist_id) {
    store::sql::execute(db, "UPDATE playlists SET is_sample = 1 WHERE id = ?1", *playlist_id);
    store::sql::execute(
        db, "INSERT OR REPLACE INTO sample_sets (entity, entity_id, set_name) VALUES ('playlist', ?1, 'fragetypen')",
        *playlist_id);
  }
}

}  // namespace zv::archive::samples
