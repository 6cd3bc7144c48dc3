/*
 * Brings a database from any older schema version to a wanted one by running numbered SQL scripts.
 * The scripts are put together once as strings, many of them from helpers that generate the
 * full-text triggers and the rebuilds of `questions`; element k - 1 of the list leads from version
 * k - 1 to k. The version reached is kept in SQLite's user_version and written in the same
 * transaction as the script, so an interrupted run goes on where it stopped. The additional
 * indexes stand outside this numbering and must be created after the migration, as they name
 * columns that later scripts add.
 */
#include "store/migrations.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <array>
#include <stdexcept>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/i18n.hpp"
#include "store/sql.hpp"

namespace zv::store::migrations {
namespace {

// ---------------------------------------------------------------------------------------------
// Full-text index of questions. The three triggers exist in three forms over the years; every
// form passes the same computed values to the index's "delete" command as it inserted, because
// an external-content index cannot compute them from the content table itself.

// i18n_json as an object the JSON functions can read: text that is not a JSON object counts as
// having no language versions, so a broken row never blocks writes to `questions`.
std::string i18n_object(std::string_view row) {
  // json_valid is asked first because json_type raises an error on malformed text. An array such
  // as '[1]' is valid JSON but has type 'array', so it too becomes '{}'. For the row name "new"
  // the expression reads new.i18n_json, which makes it usable in triggers and, with "q", in the
  // refill of the index.
  const std::string col = std::string(row) + ".i18n_json";
  return "CASE WHEN json_valid(" + col + ") AND json_type(" + col + ") = 'object' THEN " + col + " ELSE '{}' END";
}

// Plain holds for versions 1 to 17, English from 18 and AllLanguages from 24 on. A script must
// name the form in force at its version: the 'delete' command has to repeat exactly the values
// that were indexed, or terms of the old text stay behind in the index. A change to the text a
// form produces would therefore need a new form, and a new script that swaps the triggers and
// refills the index.
enum class FtsForm { Plain, English, AllLanguages };

// The indexed value of `field` (title or body_md) of the row `row` (new or old).
std::string fts_value(FtsForm form, std::string_view row, std::string_view field) {
  std::string base = std::string(row) + "." + std::string(field);
  switch (form) {
    case FtsForm::Plain: return base;
    // The base text and the English one are joined by a space: "Strom" with the English title
    // "Current" gives "Strom Current". In SQL, joining with NULL gives NULL, so without the
    // coalesce a question that has no English version would lose its base text from the index as
    // well.
    case FtsForm::English:
      return base + " || ' ' || coalesce(json_extract(" + i18n_object(row) + ", '$.en." + std::string(field) +
             "'), '')";
    // json_each yields one row per language and group_concat joins their texts with spaces: title
    // "Strom" with a German "Strom" and an English "Current" gives "Strom Strom Current". Three
    // cases are caught on the way: a language whose value is no object, and an object without this
    // field, both count as empty text, and an object without languages makes group_concat return
    // NULL, which the outer coalesce turns into empty text.
    case FtsForm::AllLanguages:
      return base +
             " || ' ' || coalesce((SELECT group_concat(coalesce(CASE WHEN e.type = 'object' THEN json_extract(e.value, "
             "'$." +
             std::string(field) + "') END, ''), ' ') FROM json_each(" + i18n_object(row) + ") AS e), '')";
  }
  return base;
}

// The order title, body_md, tags must match the column lists in fts_insert, fts_delete and
// fts_reindex, since the values are assigned by position. Tags have no translations and go in as
// they are.
std::string fts_values(FtsForm form, std::string_view row) {
  return fts_value(form, row, "title") + ", " + fts_value(form, row, "body_md") + ", " + std::string(row) + ".tags";
}

std::string fts_insert(FtsForm form) {
  return "  INSERT INTO questions_fts (rowid, title, body_md, tags) VALUES (new.id, " + fts_values(form, "new") +
         ");\n";
}

// In FTS5 a value written to the column named like the table itself is a command. 'delete' takes
// the given rowid and values out of the index, which is why this needs the old row's values and
// not the new ones.
std::string fts_delete(FtsForm form) {
  return "  INSERT INTO questions_fts (questions_fts, rowid, title, body_md, tags) VALUES ('delete', old.id, " +
         fts_values(form, "old") + ");\n";
}

const std::string_view au_on_every_update = "AFTER UPDATE ON questions";
// i18n_json belongs in the list because the indexed title and body are computed from it. An update
// that touches none of these columns, such as setting a uid, leaves the index alone.
const std::string_view au_on_indexed_columns = "AFTER UPDATE OF title, body_md, tags, i18n_json ON questions";

// The delete has to come before the insert: both concern the same rowid, and the old terms must be
// gone before the new ones go in.
std::string fts_update_trigger(FtsForm form, std::string_view when) {
  return "CREATE TRIGGER questions_fts_au " + std::string(when) + " BEGIN\n" + fts_delete(form) + fts_insert(form) +
         "END;\n";
}

// The trigger names are the same in every form, so the old three must be gone before these are
// created. Steps 18 and 24 drop them explicitly; in a rebuild they vanish together with the old
// table. The update trigger made here fires on every update, and step 54 later replaces it with
// the one limited to the indexed columns.
std::string fts_triggers(FtsForm form) {
  return "CREATE TRIGGER questions_fts_ai AFTER INSERT ON questions BEGIN\n" + fts_insert(form) + "END;\n" +
         "CREATE TRIGGER questions_fts_ad AFTER DELETE ON questions BEGIN\n" + fts_delete(form) + "END;\n" +
         fts_update_trigger(form, au_on_every_update);
}

std::string drop_fts_triggers() {
  return "DROP TRIGGER questions_fts_ai;\nDROP TRIGGER questions_fts_ad;\nDROP TRIGGER questions_fts_au;\n";
}

// Empties the index and fills it again from every question in the given form.
std::string fts_reindex(FtsForm form) {
  // The 'delete-all' command clears the index without needing the old values, so it works although
  // the entries were made in another form. This belongs in the same script as the change of the
  // triggers: otherwise their next 'delete' would pass values in the new form for entries stored
  // in the old one.
  return "INSERT INTO questions_fts (questions_fts) VALUES ('delete-all');\n"
         "INSERT INTO questions_fts (rowid, title, body_md, tags) SELECT q.id, " +
         fts_values(form, "q") + " FROM questions AS q;\n";
}

// ---------------------------------------------------------------------------------------------
// Rebuilds of `questions`: the only way to widen its CHECK on qtype.

struct Column {
  std::string_view name;
  std::string_view definition;
};

// Builds the type and check of the column: the tags open and poll give TEXT NOT NULL CHECK (qtype
// IN ('open', 'poll')). The tags are put between quotes as they are, so a tag must not contain a
// single quote.
std::string qtype_check(std::initializer_list<std::string_view> tags) {
  std::string list;
  for (const auto tag : tags) {
    if (!list.empty()) list += ", ";
    list += '\'';
    list += tag;
    list += '\'';
  }
  return "TEXT NOT NULL CHECK (qtype IN (" + list + "))";
}

// Columns of `questions` after `qtype`, in their stored order, with the version that added them.
struct LaterColumn {
  // First schema version whose `questions` table has the column; a rebuild at an earlier version
  // leaves it out.
  std::uint32_t since;
  Column column;
};
// A column of `questions` that is missing here would be lost in the next rebuild, data included,
// because only the listed columns are created and copied. The uid column of version 54 comes after
// the last rebuild, at 49, and is not listed. A rebuild at a later version would have to carry it,
// along with its unique index and its trigger, since dropping the table removes both.
const LaterColumn question_columns[] = {
    {1, {"title", "TEXT NOT NULL"}},
    {1, {"body_md", "TEXT NOT NULL DEFAULT ''"}},
    {1, {"options_json", "TEXT NOT NULL DEFAULT '{}'"}},
    {1, {"solution_md", "TEXT NOT NULL DEFAULT ''"}},
    {1, {"difficulty", "INTEGER"}},
    {1, {"tags", "TEXT NOT NULL DEFAULT ''"}},
    {1, {"created_at", "TEXT NOT NULL"}},
    {1, {"updated_at", "TEXT NOT NULL"}},
    {1, {"archived", "INTEGER DEFAULT 0"}},
    {4, {"sort_order", "INTEGER NOT NULL DEFAULT 0"}},
    {5, {"source", "TEXT"}},
    {11, {"time_budget_s", "INTEGER"}},
    {12, {"scenario_id", "INTEGER REFERENCES scenarios(id)"}},
    {18, {"i18n_json", "TEXT NOT NULL DEFAULT '{}'"}},
    {37, {"note", "TEXT NOT NULL DEFAULT ''"}},
    {43, {"hinweise_ok", "TEXT NOT NULL DEFAULT '[]'"}},
};

// Script of a rebuild at version `version`: new table with every column the table has at that
// version and the widened check, all rows copied with their ids, old table (with its index and
// triggers) dropped, new one renamed, index and triggers created again.
std::string rebuild_questions(std::uint32_t version, std::initializer_list<std::string_view> tags, FtsForm form) {
  std::string definitions =
      "  id INTEGER PRIMARY KEY,\n  topic_id INTEGER REFERENCES topics(id),\n  qtype " + qtype_check(tags);
  std::string names = "id, topic_id, qtype";
  // Definitions and names grow together, so the new table and the copy agree on their columns. At
  // version 15, for instance, the columns up to scenario_id (12) are taken, while i18n_json (18),
  // note (37) and hinweise_ok (43) are skipped; naming them would fail, as the old table does not
  // have them yet.
  for (const auto& [since, column] : question_columns) {
    if (since > version) continue;
    definitions += ",\n  " + std::string(column.name) + " " + std::string(column.definition);
    names += ", " + std::string(column.name);
  }
  // The new table gets a temporary name and takes over the old one at the end, so references in
  // other tables go on naming `questions`. Foreign keys must be off, or dropping the table would
  // first delete its rows and act on those that refer to them. The triggers come last: the copy
  // must not write to the index, and the index needs no refill because ids and texts stay the
  // same. That holds only when `form` is the one already in force. The index on scenario_id needs
  // version 12 or later.
  return "CREATE TABLE questions_neu (\n" + definitions + "\n);\n" + "INSERT INTO questions_neu (" + names +
         ") SELECT " + names + " FROM questions;\n" +
         "DROP TABLE questions;\n"
         "ALTER TABLE questions_neu RENAME TO questions;\n"
         "CREATE INDEX idx_q_scn ON questions(scenario_id);\n" +
         fts_triggers(form);
}

// Tag lists by the version that introduced them. Each rebuild must allow at least the tags of the
// one before, otherwise the copy breaks the check for existing rows and the step fails. "hotspot"
// is left out of the lists for 1 to 16 and added by their users; from 17 on it is part of the
// list, which is why that one builds on 13 and names "info" and "cloze" again.
#define ZV_TAGS_1 "open", "mc_single", "mc_multi", "numeric", "estimate", "order"
#define ZV_TAGS_13 ZV_TAGS_1, "matching", "poll"
#define ZV_TAGS_15 ZV_TAGS_13, "info"
#define ZV_TAGS_16 ZV_TAGS_15, "cloze"
#define ZV_TAGS_17 ZV_TAGS_13, "poll_multi", "info", "cloze", "hotspot"
#define ZV_TAGS_31 ZV_TAGS_17, "scale", "wordcloud"
#define ZV_TAGS_45 ZV_TAGS_31, "ranking", "budget"
#define ZV_TAGS_49 ZV_TAGS_45, "ideas", "grid", "formula"

// ---------------------------------------------------------------------------------------------
// Data steps.

// Blank means empty after removing spaces, tabs and line breaks at both ends.
#define ZV_TRIM(x) "trim(" x ", char(32, 9, 10, 13))"

// Version 12: playlist preambles become scenarios of the nearest topic up the tree.
const std::string preambles_to_scenarios = std::string() +
    "CREATE TEMP TABLE mig_kette (start_id INTEGER NOT NULL, node_id INTEGER NOT NULL, depth INTEGER NOT NULL);\n"
    "INSERT INTO mig_kette (start_id, node_id, depth)\n"
    "  WITH RECURSIVE kette (start_id, node_id, depth) AS (\n"
    "    SELECT id, id, 0 FROM playlists WHERE preamble_md IS NOT NULL AND " ZV_TRIM("preamble_md") " <> ''\n"
    "    UNION ALL\n"
    "    SELECT k.start_id, p.parent_id, k.depth + 1 FROM kette AS k JOIN playlists AS p ON p.id = k.node_id\n"
    "    WHERE p.parent_id IS NOT NULL AND k.depth < 10000\n"  // a broken, cyclic tree must not loop forever
    "  )\n"
    "  SELECT start_id, node_id, depth FROM kette;\n"
    "CREATE TEMP TABLE mig_start (node_id INTEGER PRIMARY KEY, topic_id INTEGER);\n"
    "INSERT INTO mig_start (node_id, topic_id)\n"
    "  SELECT s.start_id,\n"
    "         (SELECT p.topic_id FROM mig_kette AS k JOIN playlists AS p ON p.id = k.node_id\n"
    "          WHERE k.start_id = s.start_id AND p.topic_id IS NOT NULL ORDER BY k.depth LIMIT 1)\n"
    "  FROM (SELECT DISTINCT start_id FROM mig_kette) AS s\n"
    "  WHERE NOT EXISTS (SELECT 1 FROM mig_kette AS k JOIN playlists AS p ON p.id = k.node_id\n"
    "                    WHERE k.start_id = s.start_id AND k.depth > 0\n"
    "                      AND p.preamble_md IS NOT NULL AND " ZV_TRIM("p.preamble_md") " <> '');\n"
    "DELETE FROM mig_start WHERE topic_id IS NULL;\n"
    "INSERT INTO scenarios (topic_id, title, body_md, sort_order, created_at, updated_at)\n"
    "  SELECT m.topic_id, min(p.name), " ZV_TRIM("p.preamble_md") ", 0, datetime('now'), datetime('now')\n"
    "  FROM mig_start AS m JOIN playlists AS p ON p.id = m.node_id\n"
    "  GROUP BY m.topic_id, " ZV_TRIM("p.preamble_md") "\n"
    "  ORDER BY m.topic_id, " ZV_TRIM("p.preamble_md") ";\n"
    "UPDATE scenarios SET sort_order = n.rang FROM\n"
    "  (SELECT id, row_number() OVER (PARTITION BY topic_id ORDER BY id) - 1 AS rang FROM scenarios) AS n\n"
    "  WHERE n.id = scenarios.id;\n"
    "UPDATE playlists SET\n"
    "  scenario_id = (SELECT s.id FROM scenarios AS s JOIN mig_start AS m ON m.topic_id = s.topic_id\n"
    "                 WHERE m.node_id = playlists.id AND s.body_md = " ZV_TRIM("playlists.preamble_md") "\n"
    "                 ORDER BY s.id LIMIT 1),\n"
    "  preamble_md = NULL,\n"
    "  updated_at = datetime('now')\n"
    "  WHERE id IN (SELECT node_id FROM mig_start);\n"
    "DROP TABLE mig_kette;\n"
    "DROP TABLE mig_start;\n";

// Version 29: one ordering space per node, its items first, then its child nodes.
const std::string one_order_per_node =
    "CREATE TEMP TABLE v29_items (id INTEGER PRIMARY KEY, neu INTEGER NOT NULL);\n"
    "INSERT INTO v29_items (id, neu)\n"
    "  SELECT id, row_number() OVER (PARTITION BY playlist_id ORDER BY sort_order, id) - 1 FROM playlist_items;\n"
    "UPDATE playlist_items SET sort_order = (SELECT neu FROM v29_items WHERE v29_items.id = playlist_items.id);\n"
    "CREATE TEMP TABLE v29_nodes (id INTEGER PRIMARY KEY, neu INTEGER NOT NULL);\n"
    "INSERT INTO v29_nodes (id, neu)\n"
    "  SELECT p.id, (SELECT count(*) FROM playlist_items AS i WHERE i.playlist_id = p.parent_id)\n"
    "               + row_number() OVER (PARTITION BY p.parent_id ORDER BY p.sort_order, p.id) - 1\n"
    "  FROM playlists AS p WHERE p.parent_id IS NOT NULL;\n"
    "UPDATE playlists SET sort_order = (SELECT neu FROM v29_nodes WHERE v29_nodes.id = playlists.id)\n"
    "  WHERE parent_id IS NOT NULL;\n"
    "DROP TABLE v29_items;\n"
    "DROP TABLE v29_nodes;\n";

// Version 53: the introductory samples move from set "standard" to set "einstieg".
const std::string sample_set_einstieg =
    "UPDATE sample_sets SET set_name = 'einstieg' WHERE set_name = 'standard' AND (\n"
    "  (entity = 'topic' AND entity_id IN (SELECT id FROM topics WHERE is_sample = 1 AND parent_id IS NULL AND name IN "
    "(\n"
    "     'Elektrotechnik', 'Kunstgeschichte', 'Stimmungsbilder und Eisbrecher',\n"
    "     'Electrical Engineering', 'Art History', 'Mood Checks and Ice Breakers')))\n"
    "  OR (entity = 'course' AND entity_id IN (SELECT id FROM courses WHERE is_sample = 1 AND (\n"
    "     name LIKE 'Grundlagen der Elektrotechnik 1%' OR name LIKE 'Kunstgeschichte — Einführung%'\n"
    "     OR name LIKE 'Fundamentals of Electrical Engineering 1%' OR name LIKE 'Art History — Introduction%')))\n"
    "  OR (entity = 'playlist' AND entity_id IN (SELECT id FROM playlists WHERE is_sample = 1 AND parent_id IS NULL "
    "AND (\n"
    "     name LIKE 'Elektrotechnik 1%' OR name LIKE 'Kunstgeschichte — Einführung%'\n"
    "     OR name = 'Stimmungsbilder und Eisbrecher' OR name LIKE 'Electrical Engineering 1%'\n"
    "     OR name LIKE 'Art History — Introduction%' OR name = 'Mood Checks and Ice Breakers')))\n"
    ");\n"
    "INSERT OR IGNORE INTO sample_stand (set_name, stand, lang)\n"
    "  SELECT 'einstieg', stand, lang FROM sample_stand WHERE set_name = 'standard';\n";

std::string uid_trigger(std::string_view table) {
  const std::string t(table);
  // The WHEN clause keeps a uid that an inserted row brings along; only rows without one get 16
  // random bytes, written as 32 lowercase hex digits. The update cannot start this trigger again,
  // as it fires on inserts only.
  return "CREATE TRIGGER " + t + "_uid_neu AFTER INSERT ON " + t + " WHEN NEW.uid IS NULL BEGIN\n  UPDATE " + t +
         " SET uid = lower(hex(randomblob(16))) WHERE id = NEW.id;\nEND;\n";
}

// Version 54: uids for everything that travels between databases, and the hand-over table.
std::string uids_and_handover() {
  std::string s;
  // SQLite cannot add a UNIQUE column to an existing table, so uid is added as a plain nullable
  // column, then filled, and its uniqueness is enforced by a separate index.
  for (const auto t : {"topics", "scenarios", "questions", "playlists"})
    s += "ALTER TABLE " + std::string(t) + " ADD COLUMN uid TEXT;\n";
  // randomblob is evaluated anew for every row, so one statement gives each row its own value.
  for (const auto t : {"topics", "scenarios", "questions", "playlists"})
    s += "UPDATE " + std::string(t) + " SET uid = lower(hex(randomblob(16)));\n";
  for (const auto t : {"topics", "scenarios", "questions", "playlists"})
    s += "CREATE UNIQUE INDEX " + std::string(t) + "_uid ON " + std::string(t) + "(uid);\n";
  s += uid_trigger("topics") + uid_trigger("scenarios");
  // The uid trigger on `questions` updates the row just inserted. With the index trigger still
  // firing on every update, that would take the row out of the index and put it in again, possibly
  // before the insert trigger had added it at all. The narrower trigger ignores changes of uid, so
  // the order in which the two insert triggers run does not matter.
  s += "DROP TRIGGER questions_fts_au;\n" + fts_update_trigger(FtsForm::AllLanguages, au_on_indexed_columns);
  s += uid_trigger("questions") + uid_trigger("playlists");
  s += "CREATE TABLE staffelstab (\n"
       "  wurzel_uid TEXT PRIMARY KEY,\n"
       "  art TEXT NOT NULL CHECK (art IN ('topic','playlist')),\n"
       "  inhaber TEXT NOT NULL CHECK (inhaber IN ('ich','andere')),\n"
       "  partner TEXT NOT NULL DEFAULT '',\n"
       "  seit TEXT NOT NULL,\n"
       "  lauf INTEGER NOT NULL DEFAULT 0,\n"
       "  weitergegeben_am TEXT\n"
       ");\n";
  return s;
}

// ---------------------------------------------------------------------------------------------

std::vector<std::string> all_scripts() {
  // The position in the list is the version, so a new step goes at the end; inserting, merging or
  // removing one would shift all later numbers. Databases that have already passed a step never
  // run it again, so an edit to it reaches only older ones. A script may rely only on tables and
  // columns that earlier steps made. Positions are counted from 0 by row_number() - 1: in step 29
  // a node with three items gives them 0, 1 and 2, and its child nodes follow from 3.
  std::vector<std::string> s;
  // Step 12 walks from each playlist node with a non-blank preamble up to its root. A node is
  // converted only when no ancestor has such a preamble and some node on the way, itself included,
  // has a topic; the nearest one counts. Nodes with the same trimmed text under the same topic
  // share one scenario, titled with the smallest of their names. Converted nodes get the
  // scenario's id and lose their preamble; the others keep theirs.
  s.reserve(aktuelle_version);
  // 1
  s.push_back(
      "CREATE TABLE topics (\n"
      "  id INTEGER PRIMARY KEY,\n"
      "  parent_id INTEGER REFERENCES topics(id),\n"
      "  name TEXT NOT NULL,\n"
      "  sort_order INTEGER NOT NULL DEFAULT 0\n"
      ");\n"
      "CREATE TABLE questions (\n"
      "  id INTEGER PRIMARY KEY,\n"
      "  topic_id INTEGER REFERENCES topics(id),\n"
      "  qtype " +
      qtype_check({ZV_TAGS_1, "poll", "hotspot"}) +
      ",\n"
      "  title TEXT NOT NULL,\n"
      "  body_md TEXT NOT NULL DEFAULT '',\n"
      "  options_json TEXT NOT NULL DEFAULT '{}',\n"
      "  solution_md TEXT NOT NULL DEFAULT '',\n"
      "  difficulty INTEGER,\n"
      "  tags TEXT NOT NULL DEFAULT '',\n"
      "  created_at TEXT NOT NULL,\n"
      "  updated_at TEXT NOT NULL,\n"
      "  archived INTEGER DEFAULT 0\n"
      ");\n"
      "CREATE VIRTUAL TABLE questions_fts USING fts5(title, body_md, tags, content='questions', "
      "content_rowid='id');\n" +
      fts_triggers(FtsForm::Plain) +
      "CREATE TABLE courses (\n"
      "  id INTEGER PRIMARY KEY,\n"
      "  name TEXT NOT NULL,\n"
      "  semester TEXT NOT NULL,\n"
      "  created_at TEXT NOT NULL,\n"
      "  purge_after TEXT\n"
      ");\n"
      "CREATE TABLE participants (\n"
      "  id INTEGER PRIMARY KEY,\n"
      "  course_id INTEGER NOT NULL REFERENCES courses(id) ON DELETE CASCADE,\n"
      "  display_name TEXT NOT NULL,\n"
      "  import_ref TEXT,\n"
      "  active INTEGER DEFAULT 1\n"
      ");\n"
      "CREATE TABLE sessions (\n"
      "  id INTEGER PRIMARY KEY,\n"
      "  course_id INTEGER REFERENCES courses(id),\n"
      "  join_mode TEXT NOT NULL CHECK (join_mode IN ('anonymous','pseudonym','named')),\n"
      "  join_code TEXT NOT NULL,\n"
      "  started_at TEXT NOT NULL,\n"
      "  ended_at TEXT\n"
      ");\n"
      "CREATE TABLE session_participants (\n"
      "  id INTEGER PRIMARY KEY,\n"
      "  session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,\n"
      "  participant_id INTEGER REFERENCES participants(id),\n"
      "  display_label TEXT NOT NULL,\n"
      "  client_id TEXT NOT NULL,\n"
      "  joined_at TEXT NOT NULL,\n"
      "  picked_count INTEGER DEFAULT 0\n"
      ");\n"
      "CREATE TABLE session_questions (\n"
      "  id INTEGER PRIMARY KEY,\n"
      "  session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,\n"
      "  question_id INTEGER NOT NULL REFERENCES questions(id),\n"
      "  round INTEGER NOT NULL DEFAULT 1,\n"
      "  opened_at TEXT,\n"
      "  closed_at TEXT,\n"
      "  revealed_at TEXT,\n"
      "  sort_order INTEGER NOT NULL\n"
      ");\n"
      "CREATE TABLE answers (\n"
      "  id INTEGER PRIMARY KEY,\n"
      "  session_question_id INTEGER NOT NULL REFERENCES session_questions(id) ON DELETE CASCADE,\n"
      "  session_participant_id INTEGER NOT NULL REFERENCES session_participants(id) ON DELETE CASCADE,\n"
      "  payload_json TEXT NOT NULL,\n"
      "  submitted_at TEXT NOT NULL,\n"
      "  time_taken_s REAL,\n"
      "  UNIQUE (session_question_id, session_participant_id)\n"
      ");\n");
  // 2
  s.push_back(
      "ALTER TABLE courses ADD COLUMN description TEXT NOT NULL DEFAULT '';\n"
      "ALTER TABLE participants ADD COLUMN email TEXT;\n"
      "ALTER TABLE participants ADD COLUMN note TEXT;\n");
  // 3
  s.push_back("ALTER TABLE topics ADD COLUMN archived INTEGER NOT NULL DEFAULT 0;\n");
  // 4: questions of each topic numbered in id order; questions without topic form one group
  s.push_back(
      "ALTER TABLE questions ADD COLUMN sort_order INTEGER NOT NULL DEFAULT 0;\n"
      "UPDATE questions SET sort_order = n.rang FROM\n"
      "  (SELECT id, row_number() OVER (PARTITION BY topic_id ORDER BY id) - 1 AS rang FROM questions) AS n\n"
      "  WHERE n.id = questions.id;\n");
  // 5
  s.push_back(
      "ALTER TABLE topics ADD COLUMN created_at TEXT;\n"
      "ALTER TABLE topics ADD COLUMN updated_at TEXT;\n"
      "ALTER TABLE participants ADD COLUMN created_at TEXT;\n"
      "ALTER TABLE participants ADD COLUMN updated_at TEXT;\n"
      "ALTER TABLE participants ADD COLUMN source TEXT;\n"
      "ALTER TABLE questions ADD COLUMN source TEXT;\n");
  // 6
  s.push_back("ALTER TABLE courses ADD COLUMN updated_at TEXT;\n");
  // 7
  s.push_back(
      "ALTER TABLE courses ADD COLUMN is_sample INTEGER NOT NULL DEFAULT 0;\n"
      "ALTER TABLE topics ADD COLUMN is_sample INTEGER NOT NULL DEFAULT 0;\n");
  // 8
  s.push_back(
      "CREATE TABLE playlists (\n"
      "  id INTEGER PRIMARY KEY,\n"
      "  parent_id INTEGER REFERENCES playlists(id) ON DELETE CASCADE,\n"
      "  kind TEXT NOT NULL DEFAULT 'section' CHECK (kind IN ('root','section','complex')),\n"
      "  name TEXT NOT NULL,\n"
      "  course_id INTEGER REFERENCES courses(id),\n"
      "  topic_id INTEGER REFERENCES topics(id),\n"
      "  semester TEXT,\n"
      "  preamble_md TEXT,\n"
      "  skipped INTEGER NOT NULL DEFAULT 0,\n"
      "  sort_order INTEGER NOT NULL DEFAULT 0,\n"
      "  created_at TEXT,\n"
      "  updated_at TEXT\n"
      ");\n"
      "CREATE TABLE playlist_items (\n"
      "  id INTEGER PRIMARY KEY,\n"
      "  playlist_id INTEGER NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,\n"
      "  question_id INTEGER NOT NULL REFERENCES questions(id),\n"
      "  sort_order INTEGER NOT NULL DEFAULT 0,\n"
      "  peer_instruction INTEGER NOT NULL DEFAULT 0\n"
      ");\n"
      "CREATE TABLE playlist_time_log (\n"
      "  id INTEGER PRIMARY KEY,\n"
      "  playlist_id INTEGER NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,\n"
      "  session_id INTEGER REFERENCES sessions(id) ON DELETE SET NULL,\n"
      "  started_at TEXT NOT NULL,\n"
      "  ended_at TEXT\n"
      ");\n"
      "CREATE TABLE session_groups (\n"
      "  id INTEGER PRIMARY KEY,\n"
      "  session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,\n"
      "  round INTEGER NOT NULL DEFAULT 1,\n"
      "  name TEXT NOT NULL,\n"
      "  group_sp_id INTEGER NOT NULL REFERENCES session_participants(id)\n"
      ");\n"
      "CREATE TABLE session_group_members (\n"
      "  group_id INTEGER NOT NULL REFERENCES session_groups(id) ON DELETE CASCADE,\n"
      "  session_participant_id INTEGER NOT NULL REFERENCES session_participants(id) ON DELETE CASCADE,\n"
      "  PRIMARY KEY (group_id, session_participant_id)\n"
      ");\n"
      "ALTER TABLE sessions ADD COLUMN playlist_id INTEGER REFERENCES playlists(id);\n"
      "ALTER TABLE session_questions ADD COLUMN playlist_item_id INTEGER REFERENCES playlist_items(id);\n"
      "ALTER TABLE session_questions ADD COLUMN group_id INTEGER REFERENCES session_groups(id);\n"
      "ALTER TABLE answers ADD COLUMN updated_at TEXT;\n"
      "ALTER TABLE answers ADD COLUMN submitted_by_sp_id INTEGER REFERENCES session_participants(id);\n"
      "CREATE INDEX idx_pl_parent ON playlists(parent_id);\n"
      "CREATE INDEX idx_pli_pl ON playlist_items(playlist_id);\n"
      "CREATE INDEX idx_sq_pli ON session_questions(playlist_item_id);\n"
      "CREATE INDEX idx_ptl_pl ON playlist_time_log(playlist_id);\n");
  // 9
  s.push_back(
      "ALTER TABLE playlists ADD COLUMN is_sample INTEGER NOT NULL DEFAULT 0;\n"
      "UPDATE playlists SET is_sample = 1\n"
      "  WHERE parent_id IS NULL AND course_id IN (SELECT id FROM courses WHERE is_sample = 1);\n");
  // 10: courses numbered newest first, ties by greater id first
  s.push_back(
      "ALTER TABLE courses ADD COLUMN sort_order INTEGER NOT NULL DEFAULT 0;\n"
      "UPDATE courses SET sort_order = n.rang FROM\n"
      "  (SELECT id, row_number() OVER (ORDER BY created_at DESC, id DESC) - 1 AS rang FROM courses) AS n\n"
      "  WHERE n.id = courses.id;\n");
  // 11
  s.push_back("ALTER TABLE questions ADD COLUMN time_budget_s INTEGER;\n");
  // 12
  s.push_back(
      "CREATE TABLE scenarios (\n"
      "  id INTEGER PRIMARY KEY,\n"
      "  topic_id INTEGER NOT NULL REFERENCES topics(id),\n"
      "  title TEXT NOT NULL,\n"
      "  body_md TEXT NOT NULL DEFAULT '',\n"
      "  archived INTEGER NOT NULL DEFAULT 0,\n"
      "  sort_order INTEGER NOT NULL DEFAULT 0,\n"
      "  created_at TEXT,\n"
      "  updated_at TEXT\n"
      ");\n"
      "ALTER TABLE questions ADD COLUMN scenario_id INTEGER REFERENCES scenarios(id);\n"
      "ALTER TABLE playlists ADD COLUMN scenario_id INTEGER REFERENCES scenarios(id);\n"
      "CREATE INDEX idx_scn_topic ON scenarios(topic_id);\n"
      "CREATE INDEX idx_q_scn ON questions(scenario_id);\n"
      "CREATE INDEX idx_pl_scn ON playlists(scenario_id);\n" +
      preambles_to_scenarios);
  // 13
  s.push_back(rebuild_questions(13, {ZV_TAGS_13, "hotspot"}, FtsForm::Plain));
  // 14
  s.push_back(
      "CREATE TABLE sample_sets (\n"
      "  entity TEXT NOT NULL CHECK (entity IN ('topic','course','playlist')),\n"
      "  entity_id INTEGER NOT NULL,\n"
      "  set_name TEXT NOT NULL,\n"
      "  PRIMARY KEY (entity, entity_id)\n"
      ");\n");
  // 15, 16, 17
  s.push_back(rebuild_questions(15, {ZV_TAGS_15, "hotspot"}, FtsForm::Plain));
  // Versions 15, 16 and 17 are separate entries although each rebuilds the whole table: a database
  // may stand at any of them, and every version number needs its own script.
  s.push_back(rebuild_questions(16, {ZV_TAGS_16, "hotspot"}, FtsForm::Plain));
  // Last rebuild with the plain index form. The next step adds i18n_json, which the two other
  // forms read.
  s.push_back(rebuild_questions(17, {ZV_TAGS_17}, FtsForm::Plain));
  // 18
  s.push_back(
      "ALTER TABLE questions ADD COLUMN i18n_json TEXT NOT NULL DEFAULT '{}';\n"
      "ALTER TABLE sessions ADD COLUMN question_lang TEXT NOT NULL DEFAULT 'de';\n" +
      drop_fts_triggers() + fts_triggers(FtsForm::English) + fts_reindex(FtsForm::English));
  // 19
  s.push_back(
      "ALTER TABLE sessions ADD COLUMN suspended_at TEXT;\n"
      "ALTER TABLE sessions ADD COLUMN suspend_json TEXT;\n");
  // 20
  s.push_back(
      "CREATE TABLE course_group_sets (\n"
      "  id INTEGER PRIMARY KEY,\n"
      "  course_id INTEGER NOT NULL REFERENCES courses(id) ON DELETE CASCADE,\n"
      "  session_id INTEGER REFERENCES sessions(id) ON DELETE SET NULL,\n"
      "  created_at TEXT NOT NULL DEFAULT (datetime('now')),\n"
      "  rounds_json TEXT NOT NULL,\n"
      "  used_json TEXT NOT NULL DEFAULT '{}'\n"
      ");\n"
      "CREATE INDEX idx_course_group_sets_course ON course_group_sets(course_id);\n");
  // 21
  s.push_back(
      "ALTER TABLE playlists ADD COLUMN next_node_id INTEGER REFERENCES playlists(id) ON DELETE SET NULL;\n"
      "ALTER TABLE playlists ADD COLUMN next_item_id INTEGER REFERENCES playlist_items(id) ON DELETE SET NULL;\n");
  // 22
  s.push_back(
      "ALTER TABLE scenarios ADD COLUMN i18n_json TEXT NOT NULL DEFAULT '{}';\n"
      "ALTER TABLE playlists ADD COLUMN i18n_json TEXT NOT NULL DEFAULT '{}';\n");
  // 23
  s.push_back("ALTER TABLE topics ADD COLUMN i18n_json TEXT NOT NULL DEFAULT '{}';\n");
  // 24
  s.push_back(drop_fts_triggers() + fts_triggers(FtsForm::AllLanguages) + fts_reindex(FtsForm::AllLanguages));
  // 25
  s.push_back(
      "ALTER TABLE playlist_items ADD COLUMN priority INTEGER NOT NULL DEFAULT 2 CHECK (priority BETWEEN 1 AND 3);\n");
  // 26
  s.push_back(
      "ALTER TABLE participants ADD COLUMN short_code TEXT;\n"
      "ALTER TABLE session_participants ADD COLUMN short_code TEXT;\n");
  // 27, 28
  s.push_back("ALTER TABLE playlists ADD COLUMN archived INTEGER NOT NULL DEFAULT 0;\n");
  s.push_back("ALTER TABLE courses ADD COLUMN archived INTEGER NOT NULL DEFAULT 0;\n");
  // 29
  s.push_back(one_order_per_node);
  // 30
  s.push_back(
      "CREATE TABLE sample_stand (\n"
      "  set_name TEXT PRIMARY KEY,\n"
      "  stand TEXT NOT NULL,\n"
      "  lang TEXT\n"
      ");\n");
  // 31
  s.push_back(rebuild_questions(31, {ZV_TAGS_31}, FtsForm::AllLanguages));
  // 32
  s.push_back(
      "CREATE TABLE session_qa (\n"
      "  id INTEGER PRIMARY KEY,\n"
      "  session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,\n"
      "  qa_no INTEGER NOT NULL,\n"
      "  author_label TEXT NOT NULL DEFAULT '',\n"
      "  text TEXT NOT NULL,\n"
      "  votes INTEGER NOT NULL DEFAULT 0,\n"
      "  status TEXT NOT NULL CHECK (status IN ('pending','open','answered','hidden')),\n"
      "  created_at TEXT NOT NULL,\n"
      "  UNIQUE (session_id, qa_no)\n"
      ");\n");
  // 33
  s.push_back(
      "CREATE TABLE papierkorb (\n"
      "  id INTEGER PRIMARY KEY,\n"
      "  art TEXT NOT NULL,\n"
      "  titel TEXT NOT NULL DEFAULT '',\n"
      "  geloescht_am TEXT NOT NULL DEFAULT (datetime('now')),\n"
      "  inhalt TEXT NOT NULL\n"
      ");\n"
      "ALTER TABLE sessions ADD COLUMN probe INTEGER NOT NULL DEFAULT 0;\n");
  // 34
  s.push_back("ALTER TABLE sessions ADD COLUMN probe_basis TEXT;\n");
  // 35
  s.push_back(
      "ALTER TABLE session_questions ADD COLUMN excluded_at TEXT;\n"
      "ALTER TABLE answers ADD COLUMN excluded_at TEXT;\n");
  // 36
  s.push_back(
      "CREATE TABLE einstellungen (\n"
      "  schluessel TEXT PRIMARY KEY,\n"
      "  wert TEXT NOT NULL\n"
      ");\n");
  // 37
  s.push_back(
      "ALTER TABLE questions ADD COLUMN note TEXT NOT NULL DEFAULT '';\n"
      "ALTER TABLE topics ADD COLUMN note TEXT NOT NULL DEFAULT '';\n"
      "ALTER TABLE answers ADD COLUMN grade INTEGER;\n"
      "ALTER TABLE answers ADD COLUMN grade_comment TEXT NOT NULL DEFAULT '';\n"
      "ALTER TABLE answers ADD COLUMN graded_at TEXT;\n");
  // 38
  s.push_back("ALTER TABLE playlists ADD COLUMN note TEXT NOT NULL DEFAULT '';\n");
  // 39
  s.push_back("ALTER TABLE sessions ADD COLUMN join_verified INTEGER NOT NULL DEFAULT 0;\n");
  // 40
  s.push_back(
      "CREATE TABLE uploads (\n"
      "  file_ref TEXT PRIMARY KEY,\n"
      "  created_at TEXT NOT NULL\n"
      ");\n");
  // 41
  s.push_back(
      "ALTER TABLE session_qa ADD COLUMN reach TEXT NOT NULL DEFAULT 'all';\n"
      "ALTER TABLE session_qa ADD COLUMN group_name TEXT;\n");
  // 42
  s.push_back("ALTER TABLE session_questions ADD COLUMN shuffle INTEGER;\n");
  // 43
  s.push_back("ALTER TABLE questions ADD COLUMN hinweise_ok TEXT NOT NULL DEFAULT '[]';\n");
  // 44
  s.push_back("ALTER TABLE session_qa ADD COLUMN file_json TEXT;\n");
  // 45
  s.push_back(rebuild_questions(45, {ZV_TAGS_45}, FtsForm::AllLanguages));
  // 46
  s.push_back("ALTER TABLE answers ADD COLUMN cluster TEXT NOT NULL DEFAULT '';\n");
  // 47
  s.push_back(
      "ALTER TABLE session_qa ADD COLUMN downvotes INTEGER NOT NULL DEFAULT 0;\n"
      "ALTER TABLE session_qa ADD COLUMN tag TEXT NOT NULL DEFAULT '';\n");
  // 48
  s.push_back("ALTER TABLE playlists ADD COLUMN pool_n INTEGER NOT NULL DEFAULT 0;\n");
  // 49
  s.push_back(rebuild_questions(49, {ZV_TAGS_49}, FtsForm::AllLanguages));
  // 50
  s.push_back("ALTER TABLE course_group_sets ADD COLUMN name TEXT NOT NULL DEFAULT '';\n");
  // 51
  s.push_back("ALTER TABLE courses ADD COLUMN i18n_json TEXT NOT NULL DEFAULT '{}';\n");
  // 52
  s.push_back(
      "ALTER TABLE sessions ADD COLUMN playlist_name TEXT;\n"
      "ALTER TABLE sessions ADD COLUMN playlist_i18n_json TEXT;\n");
  // 53
  s.push_back(sample_set_einstieg);
  // 54
  s.push_back(uids_and_handover());
  // 55: hand-overs that exist already count as changed hands
  s.push_back(
      "ALTER TABLE staffelstab ADD COLUMN stab_gewechselt INTEGER NOT NULL DEFAULT 0;\n"
      "UPDATE staffelstab SET stab_gewechselt = 1;\n");
  // 56
  s.push_back(
      "CREATE TABLE staffelstab_verlauf (\n"
      "  id INTEGER PRIMARY KEY,\n"
      "  wurzel_uid TEXT NOT NULL,\n"
      "  zeit TEXT NOT NULL,\n"
      "  ereignis TEXT NOT NULL CHECK (ereignis IN ('weitergegeben','lesefassung','uebernommen',"
      "'lesefassung_erhalten','zurueckgeholt','beendet','erstkontakt')),\n"
      "  partner TEXT NOT NULL DEFAULT '',\n"
      "  lauf INTEGER NOT NULL DEFAULT 0\n"
      ");\n"
      "CREATE INDEX idx_stab_verlauf ON staffelstab_verlauf(wurzel_uid, zeit);\n");
  // 57: a row a merge appended under a renewed uid names the uid it came with, so that the next
  // merge of the same rows finds it present
  s.push_back(
      "CREATE TABLE zusammenfuehren_herkunft (\n"
      "  tabelle TEXT NOT NULL,\n"
      "  uid TEXT NOT NULL,\n"
      "  herkunft_uid TEXT NOT NULL,\n"
      "  PRIMARY KEY (tabelle, uid)\n"
      ");\n");
  // The number of entries must equal aktuelle_version, because script() checks its argument
  // against that constant alone before it indexes the list. Adding a step therefore means raising
  // the constant too.
  return s;
}

const std::vector<std::string>& scripts() {
  // Built on the first call and kept until the program ends, so the references that script() hands
  // out stay valid. C++ guarantees that the initialisation of a local static runs once, even when
  // several threads arrive together.
  static const std::vector<std::string> s = all_scripts();
  return s;
}

// Leaves no transaction open on the connection when a run stops half-way.
struct RollbackOnExit {
  // Must be declared before the BEGIN it guards. The caller may not have a transaction open: BEGIN
  // would fail inside it, and this would then roll back the caller's work.
  SQLite::Database& db;
  ~RollbackOnExit() {
    // Autocommit is 0 only inside a transaction, so nothing happens after a COMMIT or when SQLite
    // has already rolled back by itself. The C function is used because SQLiteCpp's exec throws on
    // errors, and an exception leaving a destructor ends the program.
    if (sqlite3_get_autocommit(db.getHandle()) == 0)
      sqlite3_exec(db.getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
};

}  // namespace

const std::string& script(std::uint32_t k) {
  // Versions count from 1 and the list from 0. Version 0 is the empty database, which no script
  // leads to.
  if (k < 1 || k > aktuelle_version) throw std::out_of_range("no migration script " + std::to_string(k));
  return scripts()[k - 1];
}

std::uint32_t version(SQLite::Database& db) {
  const auto v = sql::one<std::int64_t>(db, "PRAGMA user_version");
  // SQLite keeps user_version as a signed number, 0 in a new database. A negative one is refused
  // here because the cast below would turn -1 into 4294967295, which would then pass for a newer
  // schema.
  if (v < 0 || v > static_cast<std::int64_t>(UINT32_MAX))
    throw SQLite::Exception("Schema version " + std::to_string(v) + " out of range", SQLITE_RANGE);
  return static_cast<std::uint32_t>(v);
}

void pruefe_nicht_neuer(std::uint32_t v) {
  if (v <= aktuelle_version) return;
  const std::string locale = common::i18n::locale();
  // The number stands between two separately translated halves, so both must fit around it: for 99
  // the English text reads "(schema 99). Please install the current version."
  const std::string text =
      std::string(common::i18n::tr_in(locale, "Dieser Datenbestand stammt von einer neueren ZentaVio-Version (Schema",
                                      "This data comes from a newer ZentaVio version (schema")) +
      " " + std::to_string(v) +
      std::string(common::i18n::tr_in(locale, "). Bitte installieren Sie die aktuelle Version.",
                                      "). Please install the current version."));
  throw SQLite::Exception(text, SQLITE_MISMATCH);
}

void migrate(SQLite::Database& db) { migrate_to(db, aktuelle_version); }

void indexes_anlegen(SQLite::Database& db) {
  // Every key by which a session's rows are found or cascade, the two short lists the start reads
  // (test runs, sessions left running), and the sessions by start, newest first for the API. A device's row is found by
  // its client id within the session at every join: indexed by the session alone, a join walks all earlier ones.
  // A question's plays, which the statistics ask of the sample tree's questions in every statement.
  static constexpr const char* indexes[][2] = {
      {"idx_answers_sp", "answers(session_participant_id)"},
      {"idx_answers_submitted_by", "answers(submitted_by_sp_id)"},
      {"idx_sp_session_client", "session_participants(session_id, client_id)"},
      {"idx_sq_session", "session_questions(session_id)"},
      {"idx_sq_question", "session_questions(question_id)"},
      {"idx_sq_group", "session_questions(group_id)"},
      {"idx_sg_session", "session_groups(session_id)"},
      {"idx_sg_sp", "session_groups(group_sp_id)"},
      {"idx_sgm_sp", "session_group_members(session_participant_id)"},
      {"idx_ptl_session", "playlist_time_log(session_id)"},
      {"idx_cgs_session", "course_group_sets(session_id)"},
      {"idx_sessions_probe", "sessions(id) WHERE probe = 1"},
      {"idx_sessions_open", "sessions(id) WHERE ended_at IS NULL AND suspended_at IS NULL"},
      {"idx_sessions_started", "sessions(started_at)"},
      {"idx_q_topic_sort", "questions(topic_id, sort_order)"},
  };
  // Only missing indexes are collected, so a database that has them all is read but not written.
  // They are found by name alone: a changed definition under an old name would not reach databases
  // that already have that index, so it needs a new name. A new entry needs no schema version and
  // reaches existing databases at the next call. Since a rebuild of `questions` drops
  // idx_q_topic_sort with the old table, this has to run after the migration.
  std::string missing;
  for (const auto& [name, on] : indexes)
    if (sql::one<std::int64_t>(db, "SELECT count(*) FROM main.sqlite_master WHERE type = 'index' AND name = ?1",
                               name) == 0)
      missing += std::string("CREATE INDEX IF NOT EXISTS main.") + name + " ON " + on + ";\n";
  if (missing.empty()) return;
  // All missing indexes are created in one transaction: if one fails, the guard takes back those
  // before it and the next call tries the whole set again.
  RollbackOnExit rollback{db};
  db.exec("BEGIN;\n" + missing + "COMMIT;");
}

void migrate_to(SQLite::Database& db, std::uint32_t ziel) {
  if (ziel > aktuelle_version) throw std::out_of_range("no schema version " + std::to_string(ziel));
  const std::uint32_t v = version(db);
  pruefe_nicht_neuer(v);
  // There is no way back to an older schema: a target at or below the present version changes
  // nothing and leaves the foreign key setting untouched.
  if (v >= ziel) return;

  db.exec("PRAGMA foreign_keys = OFF");
  RollbackOnExit rollback{db};
  // From version 54 to target 57 this runs scripts 55, 56 and 57, each in a transaction of its
  // own.
  for (std::uint32_t k = v + 1; k <= ziel; ++k) {
    // user_version is stored in the database file and takes part in the transaction, so script and
    // number take effect together or not at all. If script 56 fails, the database stands complete
    // at 55 and the next run begins with 56.
    db.exec("BEGIN;\n" + script(k) + "\nPRAGMA user_version = " + std::to_string(k) + ";");
    if (k < ziel) {
      db.exec("COMMIT;");
      continue;
    }
    // The last script commits only when the whole run left no dangling reference.
    const auto n = sql::one<std::int64_t>(db, "SELECT count(*) FROM pragma_foreign_key_check");
    // The count covers every dangling reference in the database, including any that existed before
    // the run. Only the last script is rolled back here; the ones before it are committed, so a
    // run from 54 to 57 that fails at this point leaves version 56.
    if (n > 0) {
      // Ends the transaction before the exception is thrown, so the guard finds nothing left to
      // do.
      db.exec("ROLLBACK;");
      throw SQLite::Exception("Migration hinterließ " + std::to_string(n) + " Fremdschlüssel-Verletzungen",
                              SQLITE_CONSTRAINT);
    }
    db.exec("COMMIT;");
  }
  // Takes effect only because the last COMMIT has ended the transaction. Turning enforcement on
  // does not examine existing rows, which is why the explicit check above comes first.
  db.exec("PRAGMA foreign_keys = ON");
}

}  // namespace zv::store::migrations
