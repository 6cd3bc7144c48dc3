/*
 * Selects, counts, removes and marks the sample content in the database, and compares its recorded
 * stand with the shipped file's. auswahl_anlegen copies the ids of the chosen topics, courses and
 * playlists into temp tables, eigene_sessions_anlegen adds the sessions that count as the
 * teacher's own, and status counts from both. Removal works on the tables status leaves behind, so
 * these steps must run in that order on one connection. with_shipped attaches the shipped file as
 * `beispiel` around a callback, which lets sample_own tell shipped questions from the teacher's.
 */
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
  j = nlohmann::ordered_json{{"courses", s.courses},    {"participants", s.participants}, {"sessions", s.sessions},
                             {"topics", s.topics},      {"questions", s.questions},       {"scenarios", s.scenarios},
                             {"playlists", s.playlists}};
}

void to_json(nlohmann::ordered_json& j, const SatzEintrag& e) {
  j = nlohmann::ordered_json{{"entity", e.entity}, {"entity_id", e.entity_id}, {"set_name", e.set_name}};
}

void to_json(nlohmann::ordered_json& j, const Veraltet& v) {
  // The key is set to null first, so a reader finds "lang" in the object even when no language is
  // known.
  j = nlohmann::ordered_json{{"set", v.set}, {"lang", nullptr}};
  if (v.lang) j["lang"] = *v.lang;
}

namespace {

// SQL counterpart of ist_beispiel_teilnehmer. The column is unqualified, so the fragment only fits
// a query where client_id is unambiguous. GLOB asks for a digit at the start of each part and
// leaves the rest open.
constexpr const char* kBeispielForm = "(client_id GLOB 'demo-[0-9]*-[0-9]*' OR client_id GLOB 'pl-[0-9]*-[0-9]*')";

// Schema names reach the SQL text, so only plain identifiers pass.
void pruefe_schema(std::string_view schema) {
  const auto ok_start = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  const auto ok = [&](char c) { return ok_start(c) || (c >= '0' && c <= '9'); };
  // The empty check comes first because front() on an empty view is undefined.
  if (schema.empty() || schema.size() > 64 || !ok_start(schema.front()) ||
      !std::all_of(schema.begin(), schema.end(), ok))
    throw AppError::invalid(std::string(tr("Ungültiger Datenbankname", "Invalid database name")) + ": " +
                            std::string(schema));
}

// The filter on a starting row of `entity` in `schema` (alias r); empty without a set.
std::string satz_filter(std::string_view schema, std::string_view entity, const std::optional<std::string>& set_name) {
  if (!set_name) return "";
  // A sample row without an entry in sample_sets counts as 'standard'. The set name is spliced
  // into the text rather than bound, so pruefe_satz has to run before this.
  return fmt::format(
      " AND coalesce((SELECT m.set_name FROM {0}.sample_sets AS m WHERE m.entity = '{1}' AND m.entity_id = r.id), "
      "'standard') = '{2}'",
      schema, entity, *set_name);
}

// Joins ids for an IN list: {3, 7} gives "3, 7". No ids give an empty string, and SQLite accepts
// the resulting "IN ()" as a list that matches nothing.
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

// An absent name stands for all sets and passes; any name other than the three listed throws.
void pruefe_satz(const std::optional<std::string>& set_name) {
  if (!set_name) return;
  if (*set_name == "standard" || *set_name == "einstieg" || *set_name == "fragetypen") return;
  throw AppError::invalid(std::string(tr("Unbekannter Beispiel-Satz", "Unknown sample set")));
}

// Accepts a prefix followed by two digit runs joined by one dash. "demo-12-3" leaves "12-3" and
// passes; "demo-12-3-4" fails because the second part, "3-4", contains a dash, and "pl-12-" fails
// on its empty second part.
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

// Fills the aw_* temp tables afresh, dropping those of an earlier call. They hold copied ids, so a
// later change to the marks does not alter the selection. Only the starting rows of topics and
// playlists are filtered by mark and set; everything below them comes along whatever its own mark
// says. A session belongs to its course first, and its playlist decides only when it has no
// course.
void auswahl_anlegen(SQLite::Database& db, std::string_view schema, const std::optional<std::string>& set_name) {
  pruefe_satz(set_name);
  pruefe_schema(schema);
  // UNION, not UNION ALL: a marked sub-topic of a marked topic is still one row.
  db.exec(
      fmt::format("DROP TABLE IF EXISTS temp.aw_topics;\n"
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

// Finds the sessions in the selected sample courses that hold the teacher's own work;
// auswahl_anlegen must have run on `main` before. Sessions with sample participants give an id
// span per set, and everything inside that span counts as delivered. With delivered ids from 101
// to 120, session 110 is never the teacher's, while 130 is if it is no probe and is suspended, has
// a session_qa row or has an answer. A set with no delivered sessions has no span and so excludes
// nothing by id.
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
  // The marker alone settles it: once it is set, an emptied database is not filled again.
  if (store::sql::one<bool>(db, "SELECT EXISTS (SELECT 1 FROM einstellungen WHERE schluessel = ?1)", kErstbefuellung))
    return false;
  const bool leer =
      store::sql::one<bool>(db,
                            "SELECT NOT EXISTS (SELECT 1 FROM topics) AND NOT EXISTS (SELECT 1 FROM questions)"
                            " AND NOT EXISTS (SELECT 1 FROM courses) AND NOT EXISTS (SELECT 1 FROM participants)"
                            " AND NOT EXISTS (SELECT 1 FROM playlists) AND NOT EXISTS (SELECT 1 FROM sessions)"
                            " AND NOT EXISTS (SELECT 1 FROM scenarios)");
  // Free pages are what deleted content leaves in the file. Empty tables with 32 or more of them
  // point to a database that was used before, so it is not treated as new.
  const auto frei = store::sql::one<std::int64_t>(db, "PRAGMA freelist_count");
  return leer && frei < 32;
}

void erstbefuellung_vermerken(SQLite::Database& db) {
  // OR IGNORE lets the marker be set again without an error or a change.
  store::sql::execute(db, "INSERT OR IGNORE INTO einstellungen (schluessel, wert) VALUES (?1, '1')", kErstbefuellung);
}

std::int64_t zahl(SQLite::Database& db, const std::string& query) { return store::sql::one<std::int64_t>(db, query); }

// A question the samples brought carries a uid of the shipped file; one the teacher made or
// imported into a sample topic does not, and is not the samples' to remove. Without the shipped
// file at hand every question of a sample topic counts as the samples'.
std::string sample_own(SQLite::Database& db) {
  // Asks for the attached name first, because a query naming beispiel.questions cannot be prepared
  // while that schema is missing.
  const bool attached =
      store::sql::one<std::int64_t>(db, "SELECT count(*) FROM pragma_database_list WHERE name = 'beispiel'") > 0;
  // The NOT NULL filter matters: with a NULL in the list, an unmatched uid would yield NULL
  // instead of false, and the NOT around this condition in behalten_anlegen would no longer pick
  // out the teacher's questions.
  return attached ? "uid IN (SELECT uid FROM beispiel.questions WHERE uid IS NOT NULL)" : "1";
}

// Rebuilds the selection and the own sessions, then counts from them. The temp tables stay in
// place afterwards, and entfernen relies on that. Sessions leave out the teacher's own, while
// participants include everyone in the selected courses.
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
  s.questions = zahl(
      db, "SELECT count(*) FROM questions WHERE topic_id IN (SELECT id FROM temp.aw_topics) AND " + sample_own(db));
  s.scenarios = zahl(db, "SELECT count(*) FROM scenarios WHERE topic_id IN (SELECT id FROM temp.aw_topics)");
  s.playlists = zahl(db, "SELECT count(*) FROM temp.aw_playlists");
  return s;
}

std::vector<SatzEintrag> saetze(SQLite::Database& db) {
  std::vector<SatzEintrag> out;
  store::sql::for_each_row(
      db, "SELECT entity, entity_id, set_name FROM sample_sets ORDER BY entity, entity_id",
      [&](const SQLite::Statement& st) {
        out.push_back({st.getColumn(0).getString(), st.getColumn(1).getInt64(), st.getColumn(2).getString()});
      });
  return out;
}

bool betrifft_session(SQLite::Database& db, const std::optional<std::string>& set_name, std::int64_t session_id) {
  auswahl_anlegen(db, "main", set_name);
  // Wider than aw_sessions: a session in the teacher's own course also counts when it runs on a
  // sample playlist.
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

// Decides whether a trash entry holds a session of the teacher's: it must contain deleted sessions
// along with deleted answers or session_qa rows. One participant with a sample id is enough to
// make the entry the samples'. If the participant table or its client_id column is absent, the
// entry is protected, so doubt keeps rows.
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
    // A row may have fewer values than the table has columns, or a value that is not text; such
    // rows do not speak against protection.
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
    // Rows that were deleted with the entry are in the trash themselves; only references to rows
    // outside it need something kept in the live tables.
    const std::set<store::RowRef> tot(eintrag.inhalt.tot.begin(), eintrag.inhalt.tot.end());
    for (const auto& ref : store::papierkorb::bezuege(db, eintrag.inhalt)) {
      if (tot.contains(ref)) continue;
      if (ref.tabelle == "questions") fragen.insert(ref.rowid);
      if (ref.tabelle == "courses") kurse.insert(ref.rowid);
    }
  }
  // The sets drop duplicates, as several entries may refer to the same question or course.
  return {{fragen.begin(), fragen.end()}, {kurse.begin(), kurse.end()}};
}

// The sessions that go with the samples: those of the selected courses minus the teacher's own. It
// is a subselect, evaluated again wherever it is inserted, so it no longer finds sessions already
// deleted.
constexpr const char* kSessionsS =
    "(SELECT id FROM sessions WHERE course_id IN (SELECT id FROM temp.aw_courses)"
    " AND id NOT IN (SELECT id FROM temp.aw_eigene))";

// Moves the rows in aw_behalten to a top-level topic that outlives the removal. An existing topic
// of that name is reused, unless it belongs to the selection and is about to go.
void uebernahme_thema(SQLite::Database& db) {
  const std::string name(tr(kUebernahmeThemaDe, kUebernahmeThemaEn));
  auto id = store::sql::maybe_one<std::int64_t>(
      db,
      "SELECT id FROM topics WHERE parent_id IS NULL AND name = ?1 AND id NOT IN (SELECT id FROM temp.aw_topics)"
      " ORDER BY id LIMIT 1",
      name);
  if (!id) {
    // Sorts the new topic last: with a highest sort_order of 4 it gets 5, and with no top-level
    // topics it gets 1.
    store::sql::execute(db,
                        "INSERT INTO topics (name, parent_id, sort_order) VALUES (?1, NULL,"
                        " coalesce((SELECT max(sort_order) FROM topics WHERE parent_id IS NULL), 0) + 1)",
                        name);
    id = db.getLastInsertRowid();
  }
  // Scenarios used by a kept question or by a playlist move too; left in a sample topic, they
  // would be deleted later in entfernen and the links to them cleared.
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
  // Counts the playlist items present at this moment, which is why entfernen deletes the sample
  // playlists before calling it.
  db.exec(std::string("DROP TABLE IF EXISTS temp.aw_behalten;\n"
                      "CREATE TEMP TABLE aw_behalten AS SELECT id FROM questions"
                      " WHERE topic_id IN (SELECT id FROM temp.aw_topics)"
                      " AND (id IN (SELECT question_id FROM playlist_items WHERE question_id IS NOT NULL) OR NOT (") +
          sample_own(db) + "));");
}

// Does the removal step by step and returns the counts from before it. The order carries the
// logic: sessions, playlists and courses go first, then questions are moved, archived or deleted,
// then scenarios and finally topics. A failure midway leaves earlier steps done, so the caller
// must wrap it in a savepoint.
Status entfernen(SQLite::Database& db, const std::optional<std::string>& set_name) {
  const Status vorher = status(db, set_name);
  const auto geschuetzt = geschuetzte_zeilen(db);
  // Enters a course that the trash still needs as if it held an own session, so that it is taken
  // over instead of deleted. Course 7 gives the row (-7, 7); the negative id keeps it apart from
  // ordinary positive session ids. A course outside the selection adds no row.
  for (const auto kurs : geschuetzt.kurse)
    store::sql::execute(
        db, "INSERT INTO temp.aw_eigene (id, course_id) SELECT -?1, id FROM temp.aw_courses WHERE id = ?1", kurs);
  // From here on the marks are gone and the set can no longer be selected again; the steps below
  // depend on the ids already held in the temp tables.
  db.exec(
      "DELETE FROM sample_sets WHERE (entity = 'topic' AND entity_id IN (SELECT id FROM temp.aw_topics))"
      " OR (entity = 'course' AND entity_id IN (SELECT id FROM temp.aw_courses))"
      " OR (entity = 'playlist' AND entity_id IN (SELECT id FROM temp.aw_playlists))");
  // An absent set binds NULL, which makes the first condition true and clears the stand of all
  // sets.
  store::sql::execute(db, "DELETE FROM sample_stand WHERE ?1 IS NULL OR set_name = ?1", set_name);
  // Has to run while the topics and playlists still exist, since their uids are looked up there.
  for (const char* tabelle : {"staffelstab", "staffelstab_verlauf"})
    db.exec(fmt::format(
        "DELETE FROM {} WHERE wurzel_uid IN (SELECT uid FROM topics WHERE id IN (SELECT id FROM temp.aw_topics)"
        " AND uid IS NOT NULL UNION SELECT uid FROM playlists WHERE id IN (SELECT id FROM temp.aw_playlists)"
        " AND uid IS NOT NULL)",
        tabelle));
  // Notes the questions without a topic that were unused before the removal. The sweep spares
  // them, so it takes only those that the removal itself sets free.
  db.exec(
      "DROP TABLE IF EXISTS temp.aw_frei;\n"
      "CREATE TEMP TABLE aw_frei AS SELECT id FROM questions WHERE topic_id IS NULL"
      " AND id NOT IN (SELECT question_id FROM session_questions WHERE question_id IS NOT NULL)"
      " AND id NOT IN (SELECT question_id FROM playlist_items WHERE question_id IS NOT NULL);");
  // Deletes questions without a topic that no session or playlist uses any more, except those in
  // aw_frei and those the trash refers to. The text is built once and run after the sessions and
  // again after the playlists, as each step can free further questions.
  const std::string sweep = fmt::format(
      "DELETE FROM questions WHERE topic_id IS NULL"
      " AND id NOT IN (SELECT question_id FROM session_questions WHERE question_id IS NOT NULL)"
      " AND id NOT IN (SELECT question_id FROM playlist_items WHERE question_id IS NOT NULL)"
      " AND id NOT IN (SELECT id FROM temp.aw_frei) AND id NOT IN ({})",
      id_liste(store::papierkorb::bezuege_auf(db, "questions")));
  // Group sets go first, because they are found through the sessions that the second statement
  // deletes.
  db.exec(fmt::format("DELETE FROM course_group_sets WHERE session_id IN {0}; DELETE FROM sessions WHERE id IN {0};",
                      kSessionsS));
  db.exec(sweep);
  // Remaining sessions keep the playlist's name and translations as a copy before the link is cut.
  // SQLite evaluates the right-hand sides against the old row, so both subqueries still see the
  // playlist_id that the same statement clears.
  db.exec(
      "UPDATE sessions SET playlist_name = (SELECT p.name FROM playlists AS p WHERE p.id = sessions.playlist_id),"
      " playlist_i18n_json = (SELECT p.i18n_json FROM playlists AS p WHERE p.id = sessions.playlist_id),"
      " playlist_id = NULL WHERE playlist_id IN (SELECT id FROM temp.aw_playlists);\n"
      "UPDATE session_questions SET playlist_item_id = NULL WHERE playlist_item_id IN"
      " (SELECT id FROM playlist_items WHERE playlist_id IN (SELECT id FROM temp.aw_playlists));\n"
      "DELETE FROM playlists WHERE parent_id IS NULL AND id IN (SELECT id FROM temp.aw_playlists);");
  db.exec(sweep);
  // Courses without own sessions or trash references; only these are deleted, while the others are
  // taken over below.
  constexpr const char* kKurseC =
      "(SELECT id FROM temp.aw_courses WHERE id NOT IN (SELECT course_id FROM temp.aw_eigene))";
  db.exec(fmt::format(
      "UPDATE playlists SET course_id = NULL WHERE course_id IN {0}; DELETE FROM courses WHERE id IN {0};", kKurseC));
  // A course with the teacher's work stays under a marked name, "Kurs A" becoming "Kurs A (taken
  // over)" in English. With is_sample at 0 a later removal no longer selects it.
  store::sql::execute(db,
                      "UPDATE courses SET is_sample = 0, name = name || ?1, updated_at = datetime('now')"
                      " WHERE id IN (SELECT course_id FROM temp.aw_eigene)",
                      std::string(tr(" (übernommen)", " (taken over)")));
  behalten_anlegen(db);
  // The takeover topic is looked up or created only if there is a question to move, so a plain
  // removal leaves no empty topic behind.
  if (zahl(db, "SELECT count(*) FROM temp.aw_behalten") > 0) uebernahme_thema(db);
  db.exec("DROP TABLE temp.aw_behalten");
  // Questions that a remaining session or the trash still needs lose their topic and are archived,
  // which takes them out of reach of the deletes that follow. The others go after their playlist
  // items. References to scenarios are cleared before the scenarios are deleted, and playlists are
  // released from the topics before the loop below removes those.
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
  // Deletes leaves first, one level per pass, so that no topic goes while another still names it
  // as parent. A tree three levels deep takes three passes, and a fourth that deletes nothing ends
  // the loop.
  while (store::sql::execute(db,
                             "DELETE FROM topics WHERE id IN (SELECT id FROM temp.aw_topics)"
                             " AND id NOT IN (SELECT parent_id FROM topics WHERE parent_id IS NOT NULL)") > 0) {
  }
  return vorher;
}

}  // namespace

// The name is checked before the savepoint opens. Inside it, removal takes effect as a whole or,
// if a step throws, not at all.
Status remove(SQLite::Database& db, const std::optional<std::string>& set_name) {
  pruefe_satz(set_name);
  return store::sql::in_savepoint(db, "zv_beispiele_entfernen", [&] { return entfernen(db, set_name); });
}

Status with_shipped(SQLite::Database& db, const std::filesystem::path& datei,
                    const std::function<Status(SQLite::Database&)>& f) {
  std::error_code ec;
  // The error code overload reports a failed check as false instead of throwing. Without a usable
  // file the callback still runs, and sample_own then counts all questions of the sample topics as
  // the samples'.
  if (!std::filesystem::is_regular_file(datei, ec)) return f(db);
  store::sql::execute(db, "ATTACH DATABASE ?1 AS beispiel", datei.string());
  // Detaches when the callback returns and also when it throws. It is created only after ATTACH
  // succeeded, so there is something to detach. Errors are swallowed because an exception leaving
  // a destructor would end the program.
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

// --- stand ---

std::map<std::string, std::string> mitgelieferter_stand(const std::filesystem::path& datei) {
  try {
    auto db = store::Store::nur_lesend(datei);
    std::map<std::string, std::string> stand;
    store::sql::for_each_row(db, "SELECT set_name, stand FROM sample_stand", [&](const SQLite::Statement& st) {
      // A NULL is refused rather than read as text, since an empty stand would pass for a real one
      // in the comparison. This AppError is not caught by the handler below, which only converts
      // SQLite errors.
      if (st.getColumn(0).isNull() || st.getColumn(1).isNull()) throw AppError::db("sample_stand: NULL");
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
  // Sets missing from the shipped file and sets without a course in the database are passed over;
  // neither can be out of date.
  for (const char* satz : {"fragetypen", "einstieg", "standard"}) {
    const auto geliefert = stand.find(satz);
    if (geliefert == stand.end()) continue;
    if (status(db, std::string(satz)).courses == 0) continue;
    auto st =
        store::sql::prepare(db, "SELECT stand, lang FROM sample_stand WHERE set_name = ?1", std::string_view(satz));
    // The set is present but has no recorded stand, so it counts as outdated with its language
    // unknown.
    if (!st.executeStep()) {
      out.push_back({satz, std::nullopt});
      continue;
    }
    // Any difference counts, not just a newer value: the two stands are compared as text, without
    // an order.
    if (st.getColumn(0).getString() == geliefert->second) continue;
    out.push_back({satz, store::sql::get<std::optional<std::string>>(st.getColumn(1))});
  }
  return out;
}

// Records the shipped stand for the named sets without touching their content, so that
// veraltete_saetze stops reporting them. Names the file does not know are skipped.
void stand_quittieren(SQLite::Database& db, const std::filesystem::path& datei, const std::vector<std::string>& sets,
                      const std::string& lang) {
  const auto stand = mitgelieferter_stand(datei);
  for (const auto& satz : sets) {
    const auto geliefert = stand.find(satz);
    if (geliefert == stand.end()) continue;
    // The language already recorded wins, and `lang` only fills in when there is no row or its
    // language is NULL. The subselect reads the old row before REPLACE removes it.
    store::sql::execute(db,
                        "INSERT OR REPLACE INTO sample_stand (set_name, stand, lang)"
                        " VALUES (?1, ?2, coalesce((SELECT lang FROM sample_stand WHERE set_name = ?1), ?3))",
                        satz, geliefert->second, lang);
  }
}

// Marks a topic, a playlist or both as samples of the set 'fragetypen'. Marking the root is
// enough, since auswahl_anlegen includes everything below it. The question sources, by contrast,
// are set across the whole subtree as it stands at the time of the call.
void als_beispiel_markieren(SQLite::Database& db, std::optional<std::int64_t> topic_id,
                            std::optional<std::int64_t> playlist_id) {
  if (topic_id) {
    store::sql::execute(db, "UPDATE topics SET is_sample = 1 WHERE id = ?1", *topic_id);
    store::sql::execute(
        db, "INSERT OR REPLACE INTO sample_sets (entity, entity_id, set_name) VALUES ('topic', ?1, 'fragetypen')",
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
