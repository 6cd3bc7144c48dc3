/*
 * Writes a parsed bundle into the database, passing one ImportState from step to step. Creating
 * the topics fills two things that later steps read: the map from scenario keys to row ids, and
 * the list pairing each visited topic record with its row. Questions therefore come after both the
 * nested and the loose scenarios, and playlists, courses and the handover record follow the
 * questions. A bundle with a handover record reuses rows whose uid is already present and inserts
 * its questions singly; other bundles get new rows, with the questions written in batches.
 * Failures are thrown, and the open transaction then undoes what was written.
 */
#include "transfer/import.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Transaction.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "question/options.hpp"
#include "question/qlang.hpp"
#include "shell/freigabe.hpp"
#include "bank/questions.hpp"
#include "bank/scenarios.hpp"
#include "store/sql.hpp"
#include "transfer/playlist_import.hpp"
#include "transfer/verlauf.hpp"

namespace zv::transfer {

namespace sql = store::sql;

void to_json(nlohmann::ordered_json& j, const ImportCounts& c) {
  j = nlohmann::ordered_json::object();
  j["topics"] = c.topics;
  j["scenarios"] = c.scenarios;
  j["questions"] = c.questions;
  j["courses"] = c.courses;
  j["participants"] = c.participants;
  j["playlists"] = c.playlists;
  j["items"] = c.items;
  // An id that was never set is written as JSON null, so the field is present either way.
  j["first_topic_id"] = c.first_topic_id ? nlohmann::ordered_json(*c.first_topic_id) : nullptr;
  j["first_playlist_id"] = c.first_playlist_id ? nlohmann::ordered_json(*c.first_playlist_id) : nullptr;
}

std::string form_a(std::string_view message, std::string_view detail) {
  return std::string(message) + ": „" + std::string(detail) + "“";
}
std::string form_b(std::string_view message, std::string_view detail, std::string_view title) {
  return form_a(message, detail) + " (" + std::string(title) + ")";
}
std::string form_c(std::string_view message, std::string_view title) {
  return std::string(message) + " (" + std::string(title) + ")";
}

namespace {
std::string trimmed(std::string_view s) { return std::string(common::text::trim(s)); }

// Also moves updated_at. No changed row means the id does not exist, which is thrown so that the
// surrounding import is undone.
void mark_archived(SQLite::Database& db, std::string_view table, std::int64_t id) {
  const int n = sql::execute(
      db, "UPDATE " + sql::quote_identifier(table) + " SET archived = ?2, updated_at = datetime('now') WHERE id = ?1",
      id, 1);
  if (n == 0) throw AppError::not_found();
}

// A note that is blank after trimming writes nothing and leaves the column as the insert set it.
void store_note(SQLite::Database& db, std::string_view table, std::int64_t id, std::string_view note) {
  const std::string text = trimmed(note);
  if (text.empty()) return;
  if (sql::execute(db, "UPDATE " + sql::quote_identifier(table) + " SET note = ?2 WHERE id = ?1", id, text) == 0)
    throw AppError::not_found();
}

// Puts the key to the id; a key already there fails with form A of the message.
void claim_key(KeyIds& keys, const std::string& key, std::int64_t id, std::string_view de, std::string_view en) {
  // emplace leaves an existing entry alone and reports it, so the first record keeps the key while
  // the second one fails the import.
  if (!keys.emplace(key, id).second) throw AppError::invalid(form_a(tr(de, en), key));
}
}  // namespace

void uid_uebernehmen(SQLite::Database& db, std::string_view table, std::int64_t id,
                     const std::optional<std::string>& uid) {
  // A missing or invalid uid is not an error: the row simply keeps the one it was created with.
  if (!uid || !uid_gueltig(*uid)) return;
  const std::string t = sql::quote_identifier(table);
  // The count covers the whole table, so when an ordinary import brings a record that already
  // exists here, the older row keeps the uid and the new row stands beside it under another.
  if (sql::one<std::int64_t>(db, "SELECT count(*) FROM " + t + " WHERE uid = ?1", *uid) == 0)
    sql::execute(db, "UPDATE " + t + " SET uid = ?2 WHERE id = ?1", id, *uid);
}

bool wiederverwenden(SQLite::Database& db, std::string_view table, const std::optional<std::string>& uid,
                     const std::string& key, KeyIds& keys) {
  // Without a valid uid nothing can be matched, and the caller goes on to insert a new row.
  if (!uid || !uid_gueltig(*uid)) return false;
  const auto id =
      sql::maybe_one<std::int64_t>(db, "SELECT id FROM " + sql::quote_identifier(table) + " WHERE uid = ?1", *uid);
  if (!id) return false;
  // Plain assignment, unlike claim_key: a key already in the map is pointed at this row without an
  // error. The existing row itself is not changed.
  if (!key.empty()) keys[key] = *id;
  return true;
}

// The last element of the bundle's source path wins over the file name. Endings are cut from the
// outside in, .zvx before .json, so "quiz.json.zvx" becomes "quiz".
std::string fallback_name(const Bundle& bundle, const std::optional<std::string>& source_name) {
  if (!bundle.source_path.empty()) return bundle.source_path.back();
  if (!source_name) return "Import";
  std::string name = *source_name;
  while (name.ends_with(".zvx")) name.resize(name.size() - 4);
  while (name.ends_with(".json")) name.resize(name.size() - 5);
  return name;
}

// The answer is remembered in the state, so loose scenarios and loose questions share one topic
// however often this is called. A call may create a topic, so ask only when there is content to
// put in it.
std::int64_t fallback_topic(ImportState& st) {
  if (st.fallback_topic) return *st.fallback_topic;
  if (st.target_topic) {
    st.fallback_topic = st.target_topic;
    return *st.target_topic;
  }
  const std::int64_t id = bank::questions::topic_create(st.db, std::nullopt, fallback_name(st.bundle, st.source_name));
  st.counts.topics += 1;
  st.counts.first_topic_id = id;
  st.fallback_topic = id;
  return id;
}

void insert_scenario(ImportState& st, const ScenarioX& record, std::int64_t topic_id) {
  const std::int64_t id =
      bank::scenarios::scenario_create(st.db, topic_id, record.title, record.body_md, i18n_string(record.i18n));
  uid_uebernehmen(st.db, "scenarios", id, record.uid);
  if (record.archived) mark_archived(st.db, "scenarios", id);
  // The row already exists when a duplicate key is found here; it disappears only because the
  // throw rolls back the caller's transaction.
  claim_key(st.scenario_keys, record.key, id, "Doppelter Szenario-Schlüssel in der Datei",
            "Duplicate scenario key in file");
  st.counts.scenarios += 1;
}

namespace {

// The checks of insert_question before anything is written, and the row it writes.
bank::questions::QuestionInput import_question_input(ImportState& st, const QuestionX& record, std::int64_t topic_id) {
  if (!question::options::is_type_tag(record.qtype))
    throw AppError::invalid(form_b(tr("Unbekannter Fragetyp", "Unknown question type"), record.qtype, record.title));
  // A false result is the refusal and carries its own message, to which only the question's title
  // is added.
  if (auto refused = shell::freigabe::import_sperre(record.qtype, record.options_json); !refused)
    throw AppError::invalid(form_c(refused.error(), record.title));
  // A question without a scenario key is stored without a scenario. A key that is given must
  // already be in the map, so the scenarios have to be inserted before this runs.
  std::optional<std::int64_t> scenario_id;
  if (record.scenario) {
    const auto it = st.scenario_keys.find(*record.scenario);
    if (it == st.scenario_keys.end())
      throw AppError::invalid(
          form_b(tr("Szenario-Schlüssel ist in der Datei nicht definiert", "Scenario key is not defined in the file"),
                 *record.scenario, record.title));
    scenario_id = it->second;
  }
  bank::questions::QuestionInput input;
  input.topic_id = topic_id;
  input.qtype = record.qtype;
  input.title = record.title;
  input.body_md = record.body_md;
  input.options_json = compact(record.options_json);
  input.solution_md = record.solution_md;
  input.difficulty = record.difficulty;
  input.tags = record.tags;
  // The source is the name of the import as a whole, the same for each of its questions, and stays
  // empty when no name was given.
  input.source = st.source_name;
  input.time_budget_s = record.time_budget_s;
  input.scenario_id = scenario_id;
  input.i18n_json = i18n_string(record.i18n);
  return input;
}

// Uses the same wording as the claim_key call in insert_question, so both ways of inserting report
// a duplicate alike; change the two texts together.
void import_duplicate_question_key(const std::string& key) {
  throw AppError::invalid(form_a(tr("Doppelter Fragen-Schlüssel in der Datei", "Duplicate question key in file"), key));
}

}  // namespace

void insert_question(ImportState& st, const QuestionX& record, std::int64_t topic_id) {
  // Type, options and scenario key are checked before the row is created. The uid, archived mark,
  // note and key need the new id and follow as separate steps.
  const auto input = import_question_input(st, record, topic_id);
  const std::int64_t id = bank::questions::question_create(st.db, input);
  uid_uebernehmen(st.db, "questions", id, record.uid);
  if (record.archived) mark_archived(st.db, "questions", id);
  store_note(st.db, "questions", id, record.note);
  if (record.key)
    claim_key(st.question_keys, *record.key, id, "Doppelter Fragen-Schlüssel in der Datei",
              "Duplicate question key in file");
  st.counts.questions += 1;
}

// Works in three passes: check and number the records in memory, copy them through a temporary
// table into questions, then read the new ids back to fill the key map. Nothing is written until
// the whole batch has passed the checks.
void insert_questions(ImportState& st, const std::vector<std::pair<const QuestionX*, std::int64_t>>& batch) {
  // What is worked out per record beyond the record itself. Each record adds exactly one row or
  // throws, so rows[i] and batch[i] belong together, and the later loops rely on that.
  struct Row {
    bank::questions::QuestionInput input;
    std::optional<std::string> uid;
    std::int64_t sort_order = 0;
  };
  std::vector<Row> rows;
  rows.reserve(batch.size());
  // The batch is not in the database yet, so a query cannot see repeats inside it; these sets do.
  // A repeated uid is dropped from the later question, while a repeated key is an error.
  std::set<std::string, std::less<>> uids, keys;
  std::map<std::int64_t, std::int64_t> places;  // topic -> its next place
  // Record by record as insert_question would, so the first fault is the same one.
  for (const auto& [record, topic_id] : batch) {
    Row row{import_question_input(st, *record, topic_id), std::nullopt, 0};
    bank::questions::validate_input(st.db, row.input);
    if (record->uid && uid_gueltig(*record->uid) && !uids.contains(*record->uid) &&
        sql::one<std::int64_t>(st.db, "SELECT count(*) FROM questions WHERE uid = ?1", *record->uid) == 0) {
      row.uid = *record->uid;
      uids.insert(*record->uid);
    }
    // question_keys holds the keys of earlier batches and reused rows, and keys those of this
    // batch, so a loose question cannot repeat the key of one inside a topic.
    if (record->key && (st.question_keys.contains(*record->key) || !keys.insert(*record->key).second))
      import_duplicate_question_key(*record->key);
    // The database is asked once per topic and the number is then counted on here, since unwritten
    // rows would not raise it. If the next place is 5, three questions for that topic get 5, 6 and
    // 7, even when other topics' questions lie between them.
    auto place = places.find(topic_id);
    if (place == places.end())
      place = places.emplace(topic_id, bank::questions::next_sort_order(st.db, topic_id)).first;
    row.sort_order = place->second++;
    rows.push_back(std::move(row));
  }
  // An empty batch ends before the temporary table is touched.
  if (rows.empty()) return;
  // One INSERT from a staging table: every statement that writes `questions` flushes the full-text
  // index when it ends, so one statement per question cost a flush per question.
  st.db.exec(
      "CREATE TEMP TABLE IF NOT EXISTS zv_import_q (topic_id INTEGER, qtype TEXT, title TEXT, body_md TEXT, "
      "options_json TEXT, solution_md TEXT, difficulty INTEGER, tags TEXT, sort_order INTEGER, source TEXT, "
      "time_budget_s INTEGER, scenario_id INTEGER, i18n_json TEXT, uid TEXT, archived INTEGER, note TEXT); "
      "DELETE FROM temp.zv_import_q;");
  {
    // The inner block ends this prepared statement before the temporary table is dropped further
    // down.
    SQLite::Statement stage(st.db,
                            "INSERT INTO temp.zv_import_q VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
                            "?13, ?14, ?15, ?16)");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& in = rows[i].input;
      const QuestionX& record = *batch[i].first;
      // SQLite refuses new bindings on a statement that has been stepped and not reset. Reset
      // keeps the old values, so all sixteen parameters are bound again for each row.
      stage.reset();
      sql::bind_all(stage, in.topic_id, in.qtype, trimmed(in.title), in.body_md, in.options_json, in.solution_md,
                    in.difficulty, in.tags, rows[i].sort_order, in.source, in.time_budget_s, in.scenario_id,
                    in.i18n_json, rows[i].uid, record.archived ? 1 : 0, trimmed(record.note));
      stage.exec();
    }
  }
  // Must be read before the INSERT, as it marks where the new rows begin. An empty table gives 0,
  // so that each new id lies above it.
  const auto before = sql::one<std::int64_t>(st.db, "SELECT coalesce(max(id), 0) FROM questions");
  sql::execute(st.db,
               "INSERT INTO questions (topic_id, qtype, title, body_md, options_json, solution_md, difficulty, tags, "
               "sort_order, source, time_budget_s, scenario_id, i18n_json, uid, archived, note, created_at, "
               "updated_at) SELECT topic_id, qtype, title, body_md, options_json, solution_md, difficulty, tags, "
               "sort_order, source, time_budget_s, scenario_id, i18n_json, uid, archived, note, datetime('now'), "
               "datetime('now') FROM temp.zv_import_q ORDER BY rowid");
  st.db.exec("DROP TABLE temp.zv_import_q");
  // The new rows are the ones above the old highest id, in the order they were staged.
  std::size_t i = 0;
  // One INSERT for many rows does not report each id, so they are read back. Ordering by id
  // repeats the staging order, which lets the counter pair the first new row with batch[0], the
  // second with batch[1] and so on.
  sql::for_each_row(
      st.db, "SELECT id FROM questions WHERE id > ?1 ORDER BY id",
      [&](const SQLite::Statement& row) {
        const QuestionX& record = *batch[i++].first;
        if (record.key) st.question_keys[*record.key] = sql::get<std::int64_t>(row.getColumn(0));
      },
      before);
  // A different number of rows would mean that keys may point at the wrong questions, so the
  // import fails instead of going on.
  if (i != rows.size()) throw AppError::db("the imported questions could not be found again");
  st.counts.questions += static_cast<std::int64_t>(rows.size());
}

namespace {

// The topic of this installation that a handed-over record names, if there is one.
std::optional<std::int64_t> reused_topic(ImportState& st, const TopicX& record) {
  // Only a handover looks for existing topics. Any other import makes new ones even if their uids
  // are known here.
  if (!st.handover || !record.uid || !uid_gueltig(*record.uid)) return std::nullopt;
  return sql::maybe_one<std::int64_t>(st.db, "SELECT id FROM topics WHERE uid = ?1", *record.uid);
}

// `parent_is_new`: the parent was made by this import and has no other children to move.
void create_topics_under(ImportState& st, const std::vector<TopicX>& topics, std::optional<std::int64_t> parent,
                         bool parent_is_new) {
  // Matches are looked up before anything is created, because the number of new topics must be
  // known to make room for them in one go.
  std::vector<std::optional<std::int64_t>> reused;
  reused.reserve(topics.size());
  std::int64_t fresh = 0;
  for (const auto& record : topics) {
    reused.push_back(reused_topic(st, record));
    if (!reused.back()) ++fresh;
  }
  // Each new topic comes first among its siblings, so the last one made ends first; the siblings
  // already there move back once for all of them.
  if (!parent_is_new) bank::questions::topics_make_room(st.db, parent, fresh);
  // Places count down: of three new topics the first gets 2, the second 1 and the third 0. Reused
  // topics take no number and keep their place.
  std::int64_t place = fresh;
  for (std::size_t i = 0; i < topics.size(); ++i) {
    const TopicX& record = topics[i];
    // A reused topic keeps its name, note, translations and archived mark and is not counted as
    // created. Only its scenarios, questions and children are brought in, each again reused or
    // inserted.
    if (const auto found = reused[i]) {
      if (!st.counts.first_topic_id) st.counts.first_topic_id = *found;
      for (const auto& s : record.scenarios)
        if (!wiederverwenden(st.db, "scenarios", s.uid, s.key, st.scenario_keys)) insert_scenario(st, s, *found);
      st.visited.emplace_back(&record, *found);
      // The existing topic may have children of its own, so they must be moved back for new ones.
      create_topics_under(st, record.children, *found, false);
      continue;
    }
    const std::int64_t id = bank::questions::topic_create_at(st.db, parent, record.name, --place);
    uid_uebernehmen(st.db, "topics", id, record.uid);
    if (!record.i18n.is_null()) {
      const std::string text = i18n_string(record.i18n);
      // The translations are checked before they are stored, so a text that fails here never
      // reaches the topic's row.
      question::qlang::validate_fields(text, {"name"});
      sql::execute(st.db, "UPDATE topics SET i18n_json = ?2 WHERE id = ?1", id, text);
    }
    if (record.archived) mark_archived(st.db, "topics", id);
    store_note(st.db, "topics", id, record.note);
    st.counts.topics += 1;
    if (!st.counts.first_topic_id) st.counts.first_topic_id = id;
    for (const auto& s : record.scenarios) insert_scenario(st, s, id);
    // Remembers the row for the questions, which are inserted once the scenarios exist. A topic is
    // listed before its children, and that order carries over to the questions.
    st.visited.emplace_back(&record, id);
    create_topics_under(st, record.children, id, true);
  }
}

// Adds each uid of the trees to `seen`; a uid met twice fails with form A of the message.
template <class Node>
void claim_uids(const std::vector<Node>& roots, std::set<std::string>& seen, std::string_view de, std::string_view en) {
  // Walks the trees with its own stack instead of recursion, so deep nesting does not use up the
  // call stack. Missing and invalid uids are passed over and may repeat.
  std::vector<const Node*> todo;
  for (const auto& n : roots) todo.push_back(&n);
  while (!todo.empty()) {
    const Node* n = todo.back();
    todo.pop_back();
    if (n->uid && uid_gueltig(*n->uid) && !seen.insert(*n->uid).second)
      throw AppError::invalid(form_a(tr(de, en), *n->uid));
    for (const auto& c : n->children) todo.push_back(&c);
  }
}

}  // namespace

void create_topics(ImportState& st, const std::vector<TopicX>& topics, std::optional<std::int64_t> parent) {
  // The given parent, or the top level when there is none, may already hold topics, so room is
  // made among them.
  create_topics_under(st, topics, parent, false);
}

void check_uids_unique(const Bundle& bundle) {
  // Two separate sets: a topic and a playlist may carry the same uid.
  std::set<std::string> topics, playlists;
  claim_uids(bundle.topics, topics, "Doppelte Themen-Kennung in der Datei", "Duplicate topic uid in file");
  claim_uids(bundle.playlists, playlists, "Doppelte Playlist-Kennung in der Datei", "Duplicate playlist uid in file");
}

ImportCounts import_bundle(SQLite::Database& db, const Bundle& bundle, std::optional<std::int64_t> target_topic,
                           const std::optional<std::string>& source_name, const BeforeCommit& before_commit) {
  // These checks need no database and run before the transaction opens.
  check_head(bundle);
  check_uids_unique(bundle);
  if (bundle.staffelstab && !verlauf::lauf_im_bereich(bundle.staffelstab->lauf))
    throw verlauf::lauf_ungueltig(bundle.staffelstab->lauf);
  // Rolls back on any throw until the commit.
  SQLite::Transaction transaction(db);
  // The state refers to the bundle and collects pointers into it, so the bundle must stay
  // unchanged and alive until the import ends.
  ImportState st(db, bundle, target_topic, source_name);
  create_topics(st, bundle.topics, target_topic);
  for (const auto& s : bundle.scenarios) {
    // The reuse test comes first, so a bundle whose loose scenarios are all present does not
    // create a fallback topic for them.
    if (st.handover && wiederverwenden(db, "scenarios", s.uid, s.key, st.scenario_keys)) continue;
    insert_scenario(st, s, fallback_topic(st));
  }
  if (st.handover) {
    // One by one: a question taken over may reuse the row of one created just before.
    for (const auto& [record, topic_id] : st.visited) {
      for (const auto& q : record->questions) {
        // A question without a key passes an empty string, which links the uid match to no key.
        if (wiederverwenden(db, "questions", q.uid, q.key.value_or(""), st.question_keys)) continue;
        insert_question(st, q, topic_id);
      }
    }
    for (const auto& q : bundle.questions) {
      if (wiederverwenden(db, "questions", q.uid, q.key.value_or(""), st.question_keys)) continue;
      insert_question(st, q, fallback_topic(st));
    }
  } else {
    // The pairs point at the records inside the bundle; no question is copied to build the batch.
    std::vector<std::pair<const QuestionX*, std::int64_t>> batch;
    for (const auto& [record, topic_id] : st.visited)
      for (const auto& q : record->questions) batch.emplace_back(&q, topic_id);
    insert_questions(st, batch);
    batch.clear();
    // The check keeps fallback_topic from making an empty main topic when there are no loose
    // questions.
    if (!bundle.questions.empty()) {
      const std::int64_t home = fallback_topic(st);
      for (const auto& q : bundle.questions) batch.emplace_back(&q, home);
      insert_questions(st, batch);
    }
  }
  import_playlists(st);
  import_courses(st);
  import_handover(st);
  // Runs when the counts are final but nothing is committed yet, so a throw from the callback also
  // undoes the import. An empty callback is skipped.
  if (before_commit) before_commit(db, st.counts);
  transaction.commit();
  return st.counts;
}

}  // namespace zv::transfer
