/*
 * Copies sample content out of a separate database file, attached as `beispiel`, into the main
 * database and moves its dates towards today. `install` attaches the file and hands over to
 * `kopieren_alles`, which removes the earlier sample, measures the highest ids and copies the
 * selected rows in one savepoint. The `Offsets` taken before the copy tie the steps together: an
 * id of the sample plus its table's offset is the id of the copy. Ids buried in JSON texts are out
 * of reach of the SQL batch and are rewritten afterwards in C++. The temporary `aw_` tables carry
 * the selection from step to step.
 */
#include "archive/sample_install.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "archive/jahresversatz.hpp"
#include "store/migrations.hpp"
#include "store/papierkorb.hpp"
#include "store/sql.hpp"

namespace zv::archive::sample_install {

using samples::auswahl_anlegen;
using samples::pruefe_satz;
using samples::remove;
using samples::status;
using samples::Status;
using samples::zahl;

// Reads `a` as a decimal date YYYYMMDD and counts the full years from it to `heute`. 20230915
// splits into 2023, 9 and 15; on 2025-09-14 the result is 1 year, from 2025-09-15 on it is 2. The
// reference year returned with it is 2023. A number that cannot be such a date gives the default
// `Versatz`.
Versatz versatz(std::int64_t a, std::chrono::sys_days heute) {
  if (a < 19000101) return {};
  const auto monat = static_cast<unsigned>((a / 100) % 100);
  const auto tag = static_cast<unsigned>(a % 100);
  if (monat < 1 || monat > 12 || tag < 1 || tag > 31) return {};
  const std::int64_t y0 = a / 10000;
  const std::chrono::year_month_day jetzt{heute};
  std::int64_t n = static_cast<int>(jetzt.year()) - y0;
  const auto heute_md = std::pair{static_cast<unsigned>(jetzt.month()), static_cast<unsigned>(jetzt.day())};
  // Pairs compare by month, then by day: before the anniversary the current year does not count
  // yet.
  if (heute_md < std::pair{monat, tag}) --n;
  // A date in the future would give a negative count; 0 as lower bound means that content is not
  // moved back.
  n = std::clamp<std::int64_t>(n, 0, std::numeric_limits<std::int32_t>::max());
  // The limit keeps a huge year from wrapping in the cast to 32 bits.
  const auto y0_32 = static_cast<std::int32_t>(std::min<std::int64_t>(y0, std::numeric_limits<std::int32_t>::max()));
  return {y0_32, static_cast<std::int32_t>(n)};
}

// The current day in UTC, without the local time zone. A clock set before 1970 counts as
// 1970-01-01.
std::chrono::sys_days heute_utc() {
  const auto tage = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  return std::max(tage, std::chrono::sys_days{});
}

namespace {

// The highest id of each table in `main` before the copy. With 40 as the highest topic id, sample
// topic 3 becomes 43, and a reference to it can be computed the same way without a lookup table.
// Answers, wall items and group sets have no entry, because their rows are inserted without an id
// and get one from the database.
struct Offsets {
  std::int64_t topics, questions, courses, participants, sessions, session_participants, session_questions, playlists,
      playlist_items, playlist_time_log, session_groups, scenarios;
};

// Must run after the old sample is removed and before the first insert; measured later, the
// offsets would no longer match the copied ids.
Offsets offsets_lesen(SQLite::Database& db) {
  // The `main.` prefix names the target explicitly, since the attached file has tables of the same
  // names. An empty table gives 0, so the ids of the sample stay as they are.
  const auto max_id = [&](const char* t) {
    return zahl(db, fmt::format("SELECT coalesce(max(id), 0) FROM main.{}", t));
  };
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
  // Needs the selection tables and both SQL functions in place. Referenced rows go in before the
  // rows naming them; the next-node and next-item links of playlists follow in an UPDATE, since
  // their targets may be inserted later. Questions outside the selected topics come along when a
  // selected session or playlist uses them, but without a topic. A uid already taken in `main`
  // becomes NULL in the copy. An empty reference needs no special case, as NULL plus an offset
  // stays NULL. The suspend data is copied verbatim here and corrected by
  // `unterbrochene_umschreiben`.
  db.exec(fmt::format(
      "DROP TABLE IF EXISTS temp.aw_scenarios;\n"
      "CREATE TEMP TABLE aw_scenarios AS SELECT id FROM beispiel.scenarios WHERE topic_id IN (SELECT id FROM "
      "temp.aw_topics);\n"
      "INSERT INTO main.topics (id, parent_id, name, sort_order, archived, created_at, updated_at, is_sample, "
      "i18n_json, note, uid)\n"
      " SELECT id + {tp}, CASE WHEN parent_id IN (SELECT id FROM temp.aw_topics) THEN parent_id + {tp} END, "
      "zv_jahr(name),\n"
      " sort_order, archived, zv_zeit(created_at), zv_zeit(updated_at), is_sample, zv_jahr(i18n_json), zv_jahr(note),\n"
      " CASE WHEN uid IN (SELECT uid FROM main.topics WHERE uid IS NOT NULL) THEN NULL ELSE uid END\n"
      " FROM beispiel.topics WHERE id IN (SELECT id FROM temp.aw_topics) ORDER BY id;\n"
      "INSERT INTO main.scenarios (id, topic_id, title, body_md, archived, sort_order, created_at, updated_at, "
      "i18n_json, uid)\n"
      " SELECT id + {sc}, topic_id + {tp}, zv_jahr(title), zv_jahr(body_md), archived, sort_order, "
      "zv_zeit(created_at),\n"
      " zv_zeit(updated_at), zv_jahr(i18n_json),\n"
      " CASE WHEN uid IN (SELECT uid FROM main.scenarios WHERE uid IS NOT NULL) THEN NULL ELSE uid END\n"
      " FROM beispiel.scenarios WHERE id IN (SELECT id FROM temp.aw_scenarios) ORDER BY id;\n"
      "INSERT INTO main.questions (id, topic_id, qtype, title, body_md, options_json, solution_md, difficulty, tags,\n"
      " created_at, updated_at, archived, sort_order, source, time_budget_s, scenario_id, i18n_json, note, "
      "hinweise_ok, uid)\n"
      " SELECT id + {qu}, CASE WHEN topic_id IN (SELECT id FROM temp.aw_topics) THEN topic_id + {tp} END, qtype,\n"
      " zv_jahr(title), zv_jahr(body_md), options_json, zv_jahr(solution_md), difficulty, tags, zv_zeit(created_at),\n"
      " zv_zeit(updated_at), archived, sort_order, source, time_budget_s,\n"
      " CASE WHEN scenario_id IN (SELECT id FROM temp.aw_scenarios) THEN scenario_id + {sc} END, i18n_json, "
      "zv_jahr(note),\n"
      " hinweise_ok, CASE WHEN uid IN (SELECT uid FROM main.questions WHERE uid IS NOT NULL) THEN NULL ELSE uid END\n"
      " FROM beispiel.questions WHERE topic_id IN (SELECT id FROM temp.aw_topics)\n"
      "  OR id IN (SELECT question_id FROM beispiel.session_questions WHERE session_id IN (SELECT id FROM "
      "temp.aw_sessions))\n"
      "  OR id IN (SELECT question_id FROM beispiel.playlist_items WHERE playlist_id IN (SELECT id FROM "
      "temp.aw_playlists))\n"
      " ORDER BY id;\n"
      "INSERT INTO main.courses (id, name, semester, created_at, purge_after, description, updated_at, is_sample,\n"
      " sort_order, archived, i18n_json)\n"
      " SELECT id + {co}, zv_jahr(name), zv_jahr(semester), zv_zeit(created_at), zv_zeit(purge_after),\n"
      " zv_jahr(description), zv_zeit(updated_at), is_sample, sort_order, archived, zv_jahr(i18n_json)\n"
      " FROM beispiel.courses WHERE id IN (SELECT id FROM temp.aw_courses) ORDER BY id;\n"
      "INSERT INTO main.playlists (id, parent_id, kind, name, course_id, topic_id, semester, preamble_md, "
      "scenario_id,\n"
      " skipped, sort_order, created_at, updated_at, is_sample, i18n_json, archived, note, pool_n, uid)\n"
      " SELECT id + {pl}, CASE WHEN parent_id IN (SELECT id FROM temp.aw_playlists) THEN parent_id + {pl} END, kind,\n"
      " zv_jahr(name), CASE WHEN course_id IN (SELECT id FROM temp.aw_courses) THEN course_id + {co} END,\n"
      " CASE WHEN topic_id IN (SELECT id FROM temp.aw_topics) THEN topic_id + {tp} END, zv_jahr(semester),\n"
      " zv_jahr(preamble_md), CASE WHEN scenario_id IN (SELECT id FROM temp.aw_scenarios) THEN scenario_id + {sc} "
      "END,\n"
      " skipped, sort_order, zv_zeit(created_at), zv_zeit(updated_at), is_sample, zv_jahr(i18n_json), archived,\n"
      " zv_jahr(note), pool_n, CASE WHEN uid IN (SELECT uid FROM main.playlists WHERE uid IS NOT NULL) THEN NULL ELSE "
      "uid END\n"
      " FROM beispiel.playlists WHERE id IN (SELECT id FROM temp.aw_playlists) ORDER BY id;\n"
      "INSERT INTO main.playlist_items (id, playlist_id, question_id, sort_order, peer_instruction, priority)\n"
      " SELECT id + {pi}, playlist_id + {pl}, question_id + {qu}, sort_order, peer_instruction, priority\n"
      " FROM beispiel.playlist_items WHERE playlist_id IN (SELECT id FROM temp.aw_playlists) ORDER BY id;\n"
      "UPDATE main.playlists SET\n"
      " next_node_id = (SELECT b.next_node_id + {pl} FROM beispiel.playlists AS b WHERE b.id = main.playlists.id - "
      "{pl}),\n"
      " next_item_id = (SELECT b.next_item_id + {pi} FROM beispiel.playlists AS b WHERE b.id = main.playlists.id - "
      "{pl})\n"
      " WHERE id IN (SELECT b.id + {pl} FROM beispiel.playlists AS b WHERE b.id IN (SELECT id FROM temp.aw_playlists)\n"
      "  AND (b.next_node_id IS NOT NULL OR b.next_item_id IS NOT NULL));\n"
      "INSERT INTO main.participants (id, course_id, display_name, import_ref, active, email, note, created_at, "
      "updated_at,\n"
      " source, short_code)\n"
      " SELECT id + {pa}, course_id + {co}, display_name, import_ref, active, email, note, zv_zeit(created_at),\n"
      " zv_zeit(updated_at), source, short_code FROM beispiel.participants\n"
      " WHERE course_id IN (SELECT id FROM temp.aw_courses) ORDER BY id;\n"
      "INSERT INTO main.sessions (id, course_id, join_mode, join_code, started_at, ended_at, playlist_id, "
      "question_lang,\n"
      " suspended_at, suspend_json, join_verified, playlist_name, playlist_i18n_json)\n"
      " SELECT id + {se}, CASE WHEN course_id IN (SELECT id FROM temp.aw_courses) THEN course_id + {co} END, "
      "join_mode,\n"
      " join_code, zv_zeit(started_at), zv_zeit(ended_at),\n"
      " CASE WHEN playlist_id IN (SELECT id FROM temp.aw_playlists) THEN playlist_id + {pl} END, question_lang,\n"
      " zv_zeit(suspended_at), suspend_json, join_verified, playlist_name, playlist_i18n_json\n"
      " FROM beispiel.sessions WHERE id IN (SELECT id FROM temp.aw_sessions) ORDER BY id;\n"
      "INSERT INTO main.session_participants (id, session_id, participant_id, display_label, client_id, joined_at,\n"
      " picked_count, short_code)\n"
      " SELECT id + {sp}, session_id + {se}, CASE WHEN participant_id IN (SELECT id FROM beispiel.participants\n"
      "  WHERE course_id IN (SELECT id FROM temp.aw_courses)) THEN participant_id + {pa} END, display_label, "
      "client_id,\n"
      " zv_zeit(joined_at), picked_count, short_code FROM beispiel.session_participants\n"
      " WHERE session_id IN (SELECT id FROM temp.aw_sessions) ORDER BY id;\n"
      "INSERT INTO main.session_groups (id, session_id, round, name, group_sp_id)\n"
      " SELECT id + {sg}, session_id + {se}, round, name, group_sp_id + {sp} FROM beispiel.session_groups\n"
      " WHERE session_id IN (SELECT id FROM temp.aw_sessions) ORDER BY id;\n"
      "INSERT INTO main.session_group_members (group_id, session_participant_id)\n"
      " SELECT group_id + {sg}, session_participant_id + {sp} FROM beispiel.session_group_members\n"
      " WHERE group_id IN (SELECT id FROM beispiel.session_groups WHERE session_id IN (SELECT id FROM "
      "temp.aw_sessions));\n"
      "INSERT INTO main.session_questions (id, session_id, question_id, round, opened_at, closed_at, revealed_at,\n"
      " sort_order, playlist_item_id, group_id, excluded_at, shuffle)\n"
      " SELECT id + {sq}, session_id + {se}, question_id + {qu}, round, zv_zeit(opened_at), zv_zeit(closed_at),\n"
      " zv_zeit(revealed_at), sort_order, CASE WHEN playlist_item_id IN (SELECT id FROM beispiel.playlist_items\n"
      "  WHERE playlist_id IN (SELECT id FROM temp.aw_playlists)) THEN playlist_item_id + {pi} END,\n"
      " group_id + {sg}, zv_zeit(excluded_at), shuffle FROM beispiel.session_questions\n"
      " WHERE session_id IN (SELECT id FROM temp.aw_sessions) ORDER BY id;\n"
      "INSERT INTO main.answers (session_question_id, session_participant_id, payload_json, submitted_at, "
      "time_taken_s,\n"
      " updated_at, submitted_by_sp_id, excluded_at, grade, grade_comment, graded_at, cluster)\n"
      " SELECT session_question_id + {sq}, session_participant_id + {sp}, payload_json, zv_zeit(submitted_at),\n"
      " time_taken_s, zv_zeit(updated_at), submitted_by_sp_id + {sp}, zv_zeit(excluded_at), grade, grade_comment,\n"
      " zv_zeit(graded_at), cluster FROM beispiel.answers WHERE session_question_id IN\n"
      "  (SELECT id FROM beispiel.session_questions WHERE session_id IN (SELECT id FROM temp.aw_sessions)) ORDER BY "
      "id;\n"
      "INSERT INTO main.session_qa (session_id, qa_no, author_label, text, votes, status, created_at, reach, "
      "group_name,\n"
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
      fmt::arg("tp", o.topics), fmt::arg("qu", o.questions), fmt::arg("co", o.courses), fmt::arg("pa", o.participants),
      fmt::arg("se", o.sessions), fmt::arg("sp", o.session_participants), fmt::arg("sq", o.session_questions),
      fmt::arg("pl", o.playlists), fmt::arg("pi", o.playlist_items), fmt::arg("tl", o.playlist_time_log),
      fmt::arg("sg", o.session_groups), fmt::arg("sc", o.scenarios)));
}

// A question the removal kept (in the take-over topic, or set aside without a topic because a
// session used it) still carries its shipped uid: it takes the place of its fresh copy, so that a
// restore does not leave the sample twice. References to the copy move to it, the copy goes.
void behaltene_zurueckholen(SQLite::Database& db, const Offsets& o) {
  // A table left on this connection by an earlier run would make the CREATE fail.
  db.exec("DROP TABLE IF EXISTS temp.aw_zurueck");
  // Pairs each kept question (`alt`) with its fresh copy (`neu`). The copy has lost its uid to the
  // kept one, so it is found through the sample's row: its id plus the offset. With offset 200,
  // sample question 7 was copied as 207; a kept question 150 with the same uid gives the pair 150
  // and 207. The bound `m.id <= ?1` admits only questions that were there before the copy.
  store::sql::execute(db,
                      "CREATE TEMP TABLE aw_zurueck AS SELECT m.id AS alt, b.id + ?1 AS neu"
                      " FROM main.questions AS m JOIN beispiel.questions AS b ON b.uid = m.uid"
                      " WHERE m.uid IS NOT NULL AND m.id <= ?1 AND b.id + ?1 IN (SELECT id FROM main.questions)"
                      " AND ((m.topic_id IS NULL AND m.archived = 1) OR m.topic_id IN (SELECT id FROM main.topics"
                      "  WHERE parent_id IS NULL AND is_sample = 0 AND name IN (?2, ?3)))",
                      o.questions, samples::kUebernahmeThemaDe, samples::kUebernahmeThemaEn);
  // The order matters: playlist items and session questions are redirected first, then the kept
  // question takes over topic, position, archive flag and scenario from the copy, and only then is
  // the copy deleted. Deleting earlier would lose the values still to be read. Title, text and the
  // other columns of the kept question stay as they are.
  db.exec(
      "UPDATE main.playlist_items SET question_id = (SELECT alt FROM temp.aw_zurueck WHERE neu = question_id)"
      " WHERE question_id IN (SELECT neu FROM temp.aw_zurueck);\n"
      "UPDATE main.session_questions SET question_id = (SELECT alt FROM temp.aw_zurueck WHERE neu = question_id)"
      " WHERE question_id IN (SELECT neu FROM temp.aw_zurueck);\n"
      "UPDATE main.questions SET (topic_id, sort_order, archived, scenario_id) = (SELECT n.topic_id, n.sort_order,"
      " n.archived, n.scenario_id FROM main.questions AS n JOIN temp.aw_zurueck AS z ON z.neu = n.id"
      " WHERE z.alt = main.questions.id) WHERE id IN (SELECT alt FROM temp.aw_zurueck);\n"
      "DELETE FROM main.questions WHERE id IN (SELECT neu FROM temp.aw_zurueck);\n"
      "DROP TABLE temp.aw_zurueck;");
  // The take-over topic the removal made goes once nothing is left in it (and the trash needs it not).
  std::vector<std::int64_t> leer;
  // The topic is recognised by its name in either language, at top level and not marked as sample;
  // it must hold no question, scenario, subtopic or playlist reference. The `IS NOT NULL` filters
  // are needed because `NOT IN` over a list containing NULL is not true for any id. The ids are
  // collected first, so that nothing is deleted from the table while it is being read.
  store::sql::for_each_row(
      db,
      "SELECT id FROM main.topics WHERE parent_id IS NULL AND is_sample = 0 AND name IN (?1, ?2)"
      " AND id NOT IN (SELECT topic_id FROM main.questions WHERE topic_id IS NOT NULL)"
      " AND id NOT IN (SELECT topic_id FROM main.scenarios)"
      " AND id NOT IN (SELECT parent_id FROM main.topics WHERE parent_id IS NOT NULL)"
      " AND id NOT IN (SELECT topic_id FROM main.playlists WHERE topic_id IS NOT NULL)",
      [&](const SQLite::Statement& st) { leer.push_back(st.getColumn(0).getInt64()); }, samples::kUebernahmeThemaDe,
      samples::kUebernahmeThemaEn);
  const auto gebraucht = store::papierkorb::bezuege_auf(db, "topics");
  // Topics listed in `gebraucht` stay even though they are empty.
  for (const auto id : leer)
    if (std::find(gebraucht.begin(), gebraucht.end(), id) == gebraucht.end())
      store::sql::execute(db, "DELETE FROM main.topics WHERE id = ?1", id);
}

// Moves the ids in place and tolerates other content: a value that is no array is left alone, and
// so are elements that are not positive integers. With offset 30, [4, 0, "x"] becomes [34, 0,
// "x"].
void stationen_verschieben(nlohmann::ordered_json& liste, std::int64_t offset) {
  if (!liste.is_array()) return;
  for (auto& e : liste)
    if (e.is_number_integer() && e.get<std::int64_t>() > 0) e = e.get<std::int64_t>() + offset;
}

// Gives the suspend data of the copied sessions the new station ids. They move by the playlist
// offset, the same one that `kopieren` added to the playlist rows.
void unterbrochene_umschreiben(SQLite::Database& db, const Offsets& o) {
  std::vector<std::pair<std::int64_t, std::string>> zeilen;
  // Ids above `o.sessions` are the rows just copied; the user's own suspended sessions lie at or
  // below it and must not be moved. The rows are gathered before the updates, which write to the
  // table being read.
  store::sql::for_each_row(
      db, "SELECT id, suspend_json FROM main.sessions WHERE id > ?1 AND suspend_json IS NOT NULL",
      [&](const SQLite::Statement& st) {
        zeilen.emplace_back(st.getColumn(0).getInt64(), st.getColumn(1).getString());
      },
      o.sessions);
  for (const auto& [id, text] : zeilen) {
    // Parsing without exceptions: a text that is not JSON keeps its copied form and does not stop
    // the installation.
    auto wert = nlohmann::ordered_json::parse(text, nullptr, false);
    if (wert.is_discarded()) continue;
    if (wert.is_object()) {
      // The `contains` test comes first because `[]` on a missing key would add it with the value
      // null.
      for (const char* feld : {"station_ids", "standing_station_ids"})
        if (wert.contains(feld)) stationen_verschieben(wert[feld], o.playlists);
    }
    // The `replace` handler puts a substitute character for invalid UTF-8, where `dump` would
    // otherwise throw.
    store::sql::execute(db, "UPDATE main.sessions SET suspend_json = ?2 WHERE id = ?1", id,
                        wert.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  }
}

// Builds the error without throwing it, so that each caller's `throw` stays visible. The cause
// follows the translated prefix after a colon.
AppError gruppen_fehler(std::string_view ursache) {
  return AppError::invalid(std::string(tr("Gruppen-Zusammenstellung", "Group arrangement")) + ": " +
                           std::string(ursache));
}

// Expects rounds holding groups holding participant ids, and adds the offset to each id: with 100,
// [[[1,2],[3]]] becomes [[[101,102],[103]]]. Unlike the station lists, it accepts no deviation,
// and the error ends the whole copy. Empty lists are valid at each level, an empty text is not.
nlohmann::json runden_lesen(const std::string& text, std::int64_t offset) {
  nlohmann::json runden;
  try {
    runden = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // Turns the library's exception into an `AppError`, so that a broken text is reported like a
    // wrong structure.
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
        // A number with a decimal point is refused as well, even 1.0.
        if (!id.is_number_integer()) throw gruppen_fehler(form);
        id = id.get<std::int64_t>() + offset;
      }
    }
  }
  return runden;
}

// Group sets are copied row by row because their participant ids sit inside JSON. It has to follow
// `kopieren`: courses, participants and sessions must already have their new rows.
void gruppen_kopieren(SQLite::Database& db, const Offsets& o, std::int32_t jahre) {
  // Only the course is mandatory, as the query selects by it; the optional fields carry a NULL of
  // the source through the loop.
  struct Zeile {
    std::int64_t course_id;
    std::optional<std::int64_t> session_id;
    std::optional<std::string> created_at, rounds_json, used_json, name;
  };
  std::vector<Zeile> zeilen;
  store::sql::for_each_row(
      db,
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
    // A NULL becomes an empty text, which `runden_lesen` rejects: a group set without rounds ends
    // the installation.
    const auto runden = runden_lesen(z.rounds_json.value_or(""), o.participants);
    // Handled more leniently than the rounds: a missing or unreadable text gives a discarded
    // value, which is no object and is replaced by an empty one below.
    auto benutzt = nlohmann::json::parse(z.used_json.value_or(""), nullptr, false);
    // One value that is not a string discards the whole object. This check is what lets the loop
    // below call `get<std::string>` without a type error.
    const bool nur_texte =
        benutzt.is_object() && std::all_of(benutzt.begin(), benutzt.end(), [](const auto& v) { return v.is_string(); });
    if (!nur_texte) benutzt = nlohmann::json::object();
    // Keys stay, values move like the time stamps in the tables; a value that does not begin with
    // a date passes through unchanged.
    for (auto& v : benutzt) v = archive::jahresversatz::verschiebe_zeitstempel(v.template get<std::string>(), jahre);
    std::optional<std::string> angelegt;
    if (z.created_at) angelegt = archive::jahresversatz::verschiebe_zeitstempel(*z.created_at, jahre);
    std::optional<std::int64_t> session;
    if (z.session_id) session = *z.session_id + o.sessions;
    // The subquery turns the computed session id into NULL when that session was not copied, so
    // that the row does not point to a session that does not exist. The row's own id is left to
    // the database.
    store::sql::execute(
        db,
        "INSERT INTO main.course_group_sets (course_id, session_id, created_at, rounds_json, used_json, name)"
        " VALUES (?1, (SELECT id FROM main.sessions WHERE id = ?2), ?3, ?4, ?5, ?6)",
        z.course_id + o.courses, session, angelegt, runden.dump(), benutzt.dump(), z.name);
  }
}

// Runs the complete copy on an already attached `beispiel`. Without a `set_name` it covers all
// sets. `danach` is the caller's last step and may be empty.
void kopieren_alles(SQLite::Database& db, const std::optional<std::string>& set_name, std::chrono::sys_days heute,
                    const std::function<void(SQLite::Database&)>& danach) {
  const auto ich = store::migrations::version(db);
  const auto datei = static_cast<std::uint32_t>(store::sql::one<std::int64_t>(db, "PRAGMA beispiel.user_version"));
  // `kopieren` names the same columns on both sides, so a different schema could lack some of
  // them. The check comes before the savepoint, while nothing has been removed yet.
  if (datei != ich)
    throw AppError::invalid(fmt::format("{} ({} \u2260 {})",
                                        tr("Die Beispieldaten passen nicht zur Schemaversion dieser Datenbank",
                                           "The sample data does not match this database's schema version"),
                                        datei, ich));
  // One savepoint spans removal and copy, so that a failure halfway does not cost the user the
  // sample that was there before.
  store::sql::in_savepoint(db, "zv_beispiele_einspielen", [&] {
    // Removal comes first: it frees the uids of the old sample, which the new copies can then
    // keep, and the offsets are measured on what remains.
    remove(db, set_name);
    const auto o = offsets_lesen(db);
    // The file's `application_id` carries the date that `versatz` reads. A file that never set it
    // has 0, which is below the smallest accepted date.
    const auto v = versatz(store::sql::one<std::int64_t>(db, "PRAGMA beispiel.application_id"), heute);
    // The copy batch calls both functions, so they must be registered before it. Registration on
    // each run also replaces the offset left on this connection by an earlier one.
    archive::jahresversatz::register_zv_zeit(db.getHandle(), v.jahre);
    archive::jahresversatz::register_zv_jahr(db.getHandle(), v.referenzjahr, v.jahre);
    auswahl_anlegen(db, "beispiel", set_name);
    kopieren(db, o);
    // Directly after the copy, since it needs the fresh questions together with their playlist and
    // session references.
    behaltene_zurueckholen(db, o);
    // An unset `set_name` is bound as NULL and lets all rows through. REPLACE renews the entry of
    // a set that is already recorded.
    store::sql::execute(db,
                        "INSERT OR REPLACE INTO main.sample_stand (set_name, stand, lang)"
                        " SELECT set_name, stand, lang FROM beispiel.sample_stand WHERE ?1 IS NULL OR set_name = ?1",
                        set_name);
    unterbrochene_umschreiben(db, o);
    gruppen_kopieren(db, o, v.jahre);
    // Still inside the savepoint: the caller's step sees the finished copy, and an exception from
    // it leaves the savepoint like one from the copy itself.
    if (danach) danach(db);
  });
}

}  // namespace

// Checks the file and the set name, attaches the file, copies and detaches again on success and
// failure alike. The returned status is read after the detach, from the main database alone.
Status install(SQLite::Database& db, const std::filesystem::path& datei, const std::optional<std::string>& set_name,
               std::chrono::sys_days heute, const std::function<void(SQLite::Database&)>& danach) {
  // The overload with an error code does not throw; a path that cannot be examined is reported
  // like a missing file.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(datei, ec))
    throw AppError::invalid(std::string(
        tr("Die mitgelieferte Beispieldatenbank wurde nicht gefunden", "The bundled sample database was not found")));
  // Checked before the attach, so that a refusal here leaves nothing to detach.
  pruefe_satz(set_name);
  // The path is bound as a parameter, so quotes in it need no escaping. The name `beispiel` is
  // fixed, as the SQL of all later steps uses it; left attached, it would block the next
  // installation on this connection.
  store::sql::execute(db, "ATTACH DATABASE ?1 AS beispiel", datei.string());
  try {
    kopieren_alles(db, set_name, heute, danach);
  } catch (...) {
    // A failing detach is swallowed here so that the `throw` below passes on the original error,
    // which tells the cause.
    try {
      db.exec("DETACH DATABASE beispiel");
    } catch (...) {
    }
    throw;
  }
  db.exec("DETACH DATABASE beispiel");
  return status(db, set_name);
}

}  // namespace zv::archive::sample_install
