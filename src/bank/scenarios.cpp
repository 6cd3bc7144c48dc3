/*
 * Stores scenarios, the texts that questions and playlists refer to by id, and lists, versions,
 * moves, archives and deletes them. Reads select kColumns and decode it by position in
 * meta_from_row, which also derives has_en from the language variants. Writes that take a title
 * pass through checked_title, and new or moved scenarios are appended to their topic by
 * next_place. A new version runs inside a Savepoint, because its several statements must take
 * effect together or not at all. Deletion is refused while a question, a playlist or a trash entry
 * still needs the scenario; archiving remains possible then.
 */
#include "bank/scenarios.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/json/strict.hpp"
#include "question/qlang.hpp"
#include "store/papierkorb.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "common/text.hpp"

namespace zv::bank::scenarios {
namespace {

// meta_from_row reads these by position, and the selects must name the scenarios table s. Both
// counts include archived questions and playlists, as nothing here filters them.
constexpr const char* kColumns =
    "s.id, s.topic_id, s.title, s.body_md, s.archived, s.sort_order, s.created_at, s.updated_at, "
    "(SELECT count(*) FROM questions q WHERE q.scenario_id = s.id), "
    "(SELECT count(*) FROM playlists p WHERE p.scenario_id = s.id), s.i18n_json";

// The title trimmed, the variants checked; throws the first failure.
std::string checked_title(std::string_view title, std::string_view i18n_json) {
  // Create and update share this check, and a new version gets it through scenario_create. Callers
  // store the returned trimmed title, not their argument.
  std::string t(common::text::trim(title));
  if (t.empty())
    throw AppError::invalid(std::string(tr("Der Titel darf nicht leer sein", "The title must not be empty")));
  question::qlang::validate_fields(i18n_json, {"title", "body_md"});
  return t;
}

// An empty topic gives 0, a highest place of 4 gives 5. Archived scenarios count too, so one that
// is restored does not share its place with a newer one.
std::int64_t next_place(SQLite::Database& db, std::int64_t topic_id) {
  return store::sql::one<std::int64_t>(db, "SELECT COALESCE(MAX(sort_order) + 1, 0) FROM scenarios WHERE topic_id = ?1",
                                       topic_id);
}

// A savepoint that is rolled back and released unless `release` was reached, so that a failed
// operation leaves neither its changes nor an open transaction behind.
class Savepoint {
 public:
  // A savepoint works inside an open transaction as well as without one. SQLite allows the same
  // name to be nested and resolves it to the innermost, so the fixed name is enough.
  explicit Savepoint(SQLite::Database& db) : db_(db) { db_.exec("SAVEPOINT zv_scenario"); }
  ~Savepoint() {
    if (released_) return;
    try {
      // ROLLBACK TO undoes the changes but leaves the savepoint open; only the RELEASE after it
      // removes it. Exceptions must not leave this destructor, since it may run while another one
      // is being handled, and that would end the program.
      db_.exec("ROLLBACK TO zv_scenario");
      db_.exec("RELEASE zv_scenario");
    } catch (...) {
      // Nothing to add to the failure already in flight.
    }
  }
  // A copy would roll back or release the same savepoint a second time.
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  void release() {
    db_.exec("RELEASE zv_scenario");
    // Set only after the statement succeeded: if RELEASE throws, the destructor still rolls back.
    released_ = true;
  }

 private:
  SQLite::Database& db_;
  bool released_ = false;
};

}  // namespace

void to_json(nlohmann::ordered_json& j, const ScenarioMeta& s) {
  j = nlohmann::ordered_json::object();
  j["id"] = s.id;
  j["topic_id"] = s.topic_id;
  j["title"] = s.title;
  j["body_md"] = s.body_md;
  j["archived"] = s.archived;
  j["sort_order"] = s.sort_order;
  // Both branches are wrapped in ordered_json because the conditional operator needs a common type
  // for text and null.
  j["created_at"] = s.created_at ? nlohmann::ordered_json(*s.created_at) : nlohmann::ordered_json(nullptr);
  j["updated_at"] = s.updated_at ? nlohmann::ordered_json(*s.updated_at) : nlohmann::ordered_json(nullptr);
  j["i18n_json"] = s.i18n_json;
  j["has_en"] = s.has_en;
  j["question_count"] = s.question_count;
  j["playlist_count"] = s.playlist_count;
}

// Expects the complete variants object, with the title one level down: {"en": {"title": "Case"}}
// gives true, while a blank title, a missing one or text that does not parse gives false.
bool hat_en(std::string_view i18n_json) {
  auto v = common::json::parse(i18n_json);
  if (!v || !v->is_object()) return false;
  auto en = v->find("en");
  if (en == v->end() || !en->is_object()) return false;
  auto title = en->find("title");
  return title != en->end() && title->is_string() && !common::text::is_blank(title->get_ref<const std::string&>());
}

ScenarioMeta meta_from_row(const SQLite::Statement& row) {
  ScenarioMeta s;
  s.id = store::sql::get<std::int64_t>(row.getColumn(0));
  s.topic_id = store::sql::get<std::int64_t>(row.getColumn(1));
  s.title = store::sql::get<std::string>(row.getColumn(2));
  s.body_md = store::sql::get<std::string>(row.getColumn(3));
  s.archived = store::sql::get<bool>(row.getColumn(4));
  s.sort_order = store::sql::get<std::int64_t>(row.getColumn(5));
  s.created_at = store::sql::get<std::optional<std::string>>(row.getColumn(6));
  s.updated_at = store::sql::get<std::optional<std::string>>(row.getColumn(7));
  s.question_count = store::sql::get<std::int64_t>(row.getColumn(8));
  s.playlist_count = store::sql::get<std::int64_t>(row.getColumn(9));
  s.i18n_json = store::sql::get<std::string>(row.getColumn(10));
  // Not a column of its own, so it has to follow the line that fills i18n_json.
  s.has_en = hat_en(s.i18n_json);
  return s;
}

std::vector<ScenarioMeta> scenario_list(SQLite::Database& db, std::int64_t topic_id, bool include_archived) {
  // Collects the topic and its subtopics in unter with ranks 0, 1, 2 and so on, and its ancestors
  // in vorfahren from 1000 upwards. The list therefore shows the topic's own scenarios first, then
  // those of subtopics level by level, then those of the parent (1000) and grandparent (1001).
  // This order holds as long as subtopic ranks stay below 1000. The text passes through fmt, so a
  // literal brace in it would have to be doubled.
  const std::string q = fmt::format(
      "WITH RECURSIVE "
      "unter(id, rang) AS (SELECT ?1, 0 "
      "UNION ALL SELECT t.id, u.rang + 1 FROM topics t JOIN unter u ON t.parent_id = u.id), "
      "vorfahren(id, rang) AS (SELECT parent_id, 1000 FROM topics WHERE id = ?1 AND parent_id "
      "IS NOT NULL UNION ALL SELECT t.parent_id, v.rang + 1 FROM topics t JOIN vorfahren v ON "
      "t.id = v.id WHERE t.parent_id IS NOT NULL), "
      "verwandt(id, rang) AS (SELECT id, rang FROM unter UNION SELECT id, rang FROM vorfahren) "
      "SELECT {} FROM scenarios s JOIN verwandt v ON v.id = s.topic_id WHERE (s.archived = 0 OR ?2) "
      "ORDER BY v.rang, s.sort_order, s.id",
      kColumns);
  std::vector<ScenarioMeta> out;
  store::sql::for_each_row(
      db, q, [&](const SQLite::Statement& r) { out.push_back(meta_from_row(r)); }, topic_id, include_archived);
  return out;
}

ScenarioMeta scenario_get(SQLite::Database& db, std::int64_t id) {
  auto st = store::sql::prepare(db, fmt::format("SELECT {} FROM scenarios s WHERE s.id = ?1", kColumns), id);
  if (!st.executeStep()) throw AppError::not_found();
  return meta_from_row(st);
}

std::int64_t scenario_create(SQLite::Database& db, std::int64_t topic_id, std::string_view title,
                             std::string_view body_md, std::string_view i18n_json) {
  // Title and variants are checked before the topic, so with several errors the title is reported
  // first. The place is computed as an argument, before the new row exists.
  const std::string t = checked_title(title, i18n_json);
  store::ensure_topic_exists(db, topic_id);
  store::sql::execute(db,
                      "INSERT INTO scenarios (topic_id, title, body_md, sort_order, i18n_json, created_at, updated_at) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, datetime('now'), datetime('now'))",
                      topic_id, t, body_md, next_place(db, topic_id), i18n_json);
  return db.getLastInsertRowid();
}

// Changes the scenario in place: questions and playlists refer to it by id and see the new text at
// once. Use scenario_new_version to keep the old text. Topic and place stay as they are.
void scenario_update(SQLite::Database& db, std::int64_t id, std::string_view title, std::string_view body_md,
                     std::string_view i18n_json) {
  const std::string t = checked_title(title, i18n_json);
  if (store::sql::execute(db,
                          "UPDATE scenarios SET title = ?2, body_md = ?3, i18n_json = ?4, updated_at = datetime('now') "
                          "WHERE id = ?1",
                          id, t, body_md, i18n_json) == 0)
    throw AppError::not_found();
}

std::int64_t scenario_new_version(SQLite::Database& db, std::int64_t id, std::string_view title,
                                  std::string_view body_md, std::string_view i18n_json, bool move_refs) {
  // The new version goes into the topic of the old one, and an unknown id is refused before the
  // savepoint is opened.
  auto topic = store::sql::maybe_one<std::int64_t>(db, "SELECT topic_id FROM scenarios WHERE id = ?1", id);
  if (!topic) throw AppError::not_found();
  // Rolled back on every failure below (the savepoint's destructor); released only at the end.
  Savepoint savepoint(db);
  // Performs the usual checks, so a bad title ends the operation here, before the old version is
  // archived.
  const std::int64_t neu = scenario_create(db, *topic, title, body_md, i18n_json);
  if (store::sql::execute(db, "UPDATE scenarios SET archived = ?2, updated_at = datetime('now') WHERE id = ?1", id,
                          1) == 0)
    throw AppError::not_found();
  // Without move_refs, questions and playlists stay with the old version, which is archived but
  // still readable by its id. With it, archived ones are moved too.
  if (move_refs) {
    store::sql::execute(
        db, "UPDATE questions SET scenario_id = ?2, updated_at = datetime('now') WHERE scenario_id = ?1", id, neu);
    store::sql::execute(
        db, "UPDATE playlists SET scenario_id = ?2, updated_at = datetime('now') WHERE scenario_id = ?1", id, neu);
  }
  // Has to come after the last write; leaving the function before this point undoes the new row,
  // the archiving and the moved references together.
  savepoint.release();
  return neu;
}

void scenario_move(SQLite::Database& db, std::int64_t id, std::int64_t topic_id) {
  store::ensure_topic_exists(db, topic_id);
  // The scenario goes to the end of the target topic. If it is already there, its own place
  // counts: the first of 0, 1, 2 gets 3 and becomes the last. Questions that use it keep their own
  // topic.
  if (store::sql::execute(
          db, "UPDATE scenarios SET topic_id = ?2, sort_order = ?3, updated_at = datetime('now') WHERE id = ?1", id,
          topic_id, next_place(db, topic_id)) == 0)
    throw AppError::not_found();
}

// The pair holds questions first, then playlists. Archived ones count, since they still refer to
// the scenario.
std::pair<std::int64_t, std::int64_t> scenario_usage(SQLite::Database& db, std::int64_t id) {
  return {store::sql::one<std::int64_t>(db, "SELECT count(*) FROM questions WHERE scenario_id = ?1", id),
          store::sql::one<std::int64_t>(db, "SELECT count(*) FROM playlists WHERE scenario_id = ?1", id)};
}

std::vector<std::string> scenario_trash_refs(SQLite::Database& db, std::int64_t id) {
  return store::papierkorb::eintraege_mit_bezug(db, "scenarios", id);
}

// References in the tables are checked before those in the trash, and the row is removed only when
// both are clear. The trash message names just the first entry found.
void scenario_delete(SQLite::Database& db, std::int64_t id) {
  const auto [questions, playlists] = scenario_usage(db, id);
  if (questions > 0 || playlists > 0)
    throw AppError::invalid(
        std::string(tr("Das Szenario wird von Fragen oder Playlists verwendet und kann nur archiviert werden",
                       "The scenario is used by questions or playlists and can only be archived")));
  // Deleted for good, the scenario could no longer come back with a trashed question or playlist.
  if (const auto needed = scenario_trash_refs(db, id); !needed.empty())
    throw AppError::invalid(
        std::string(tr("Das Szenario wird noch von einem Eintrag im Papierkorb gebraucht und kann nur "
                       "archiviert werden: „",
                       "The scenario is still needed by an entry in the trash and can only be "
                       "archived: “")) +
        needed.front() + std::string(tr("“", "”")));
  // An id that does not exist and that nothing refers to gets past the checks above, so it is this
  // row count that reports it.
  if (store::sql::execute(db, "DELETE FROM scenarios WHERE id = ?1", id) == 0) throw AppError::not_found();
}

// References are left untouched, so questions and playlists keep an archived scenario;
// scenario_list hides it unless archived ones are requested.
void scenario_set_archived(SQLite::Database& db, std::int64_t id, bool archived) {
  if (store::sql::execute(db, "UPDATE scenarios SET archived = ?2, updated_at = datetime('now') WHERE id = ?1", id,
                          archived) == 0)
    throw AppError::not_found();
}

}  // namespace zv::bank::scenarios
