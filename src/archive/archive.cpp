#include "archive/archive.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/json/strict.hpp"
#include "common/text.hpp"
#include "media/upload.hpp"
#include "session/qa.hpp"
#include "store/loc.hpp"
#include "store/papierkorb.hpp"
#include "stats/stats.hpp"
#include "store/sql.hpp"

namespace zv::archive {

namespace {

constexpr std::size_t kNameLimit = 60;

void name_fits(std::string_view name) {
  if (common::text::code_points(clean_name(name)) > kNameLimit)
    throw AppError::invalid(std::string(tr("Ein Gruppenname hat höchstens 60 Zeichen", "A group name has at most 60 characters")));
}

void changed_or_not_found(int rows) {
  if (rows == 0) throw AppError::not_found();
}

std::int64_t highest(SQLite::Database& db, const char* table) {
  return store::sql::one<std::int64_t>(db, std::string("SELECT COALESCE(MAX(id), 0) FROM ") + table);
}

// The highest ids at a test run's start; nothing when the stored text is unusable.
struct Basis {
  std::int64_t items = 0, nodes = 0, questions = 0;
};

std::optional<std::int64_t> signed_member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return it->get<std::int64_t>();
}

std::optional<Basis> read_basis(SQLite::Database& db, std::int64_t session_id) {
  const auto text =
      store::sql::maybe_one<std::optional<std::string>>(db, "SELECT probe_basis FROM sessions WHERE id = ?1", session_id);
  if (!text || !*text) return std::nullopt;
  const auto value = common::json::parse_or_null(**text);
  if (!value.is_object()) return std::nullopt;
  const auto items = signed_member(value, "items"), nodes = signed_member(value, "nodes"),
             questions = signed_member(value, "questions");
  if (!items || !nodes || !questions) return std::nullopt;
  return Basis{*items, *nodes, *questions};
}

struct ShownItem {
  std::int64_t id = 0;
  std::optional<std::int64_t> node;
};

// Deletes the node and its emptied ancestors created after the basis; roots and nodes that still
// hold something stay and end the walk.
void delete_empty_nodes(SQLite::Database& db, std::optional<std::int64_t> node, std::int64_t basis_nodes) {
  while (node && *node > basis_nodes) {
    const auto parent = store::sql::maybe_one<std::optional<std::int64_t>>(db, "SELECT parent_id FROM playlists WHERE id = ?1", *node);
    if (!parent) return;
    const int removed = store::sql::execute(db,
                                     "DELETE FROM playlists WHERE id = ?1 AND kind <> 'root'\n"
                                     "   AND NOT EXISTS (SELECT 1 FROM playlist_items WHERE playlist_id = ?1)\n"
                                     "   AND NOT EXISTS (SELECT 1 FROM playlists WHERE parent_id = ?1)",
                                     *node);
    if (removed == 0) return;
    node = *parent;
  }
}

// The content a test run created: the items it showed and its instant questions after the basis.
void delete_probe_content(SQLite::Database& db, const Basis& basis, const std::vector<ShownItem>& items,
                          const std::vector<std::int64_t>& questions) {
  for (const auto& item : items) {
    store::sql::execute(db, "DELETE FROM playlist_items WHERE id = ?1", item.id);
    delete_empty_nodes(db, item.node, basis.nodes);
  }
  for (const auto q : questions)
    store::sql::execute(db,
                 "DELETE FROM questions WHERE id = ?1\n"
                 "   AND NOT EXISTS (SELECT 1 FROM playlist_items WHERE question_id = ?1)\n"
                 "   AND NOT EXISTS (SELECT 1 FROM session_questions WHERE question_id = ?1)",
                 q);
}

// An idea-wall answer's cluster is a JSON array of group names, one per idea: each name is cleaned
// and limited on its own and the array stored compactly ('' when no idea has a group). Any other
// text is one group name.
std::string cluster_text(std::string_view cluster) {
  auto parsed = common::json::parse_or_null(cluster);
  const bool names = parsed.is_array() && std::all_of(parsed.begin(), parsed.end(), [](const auto& n) { return n.is_string(); });
  if (!names) {
    name_fits(cluster);
    return clean_name(cluster);
  }
  bool any = false;
  for (auto& name : parsed) {
    name_fits(name.template get_ref<const std::string&>());
    name = clean_name(name.template get_ref<const std::string&>());
    any = any || !name.template get_ref<const std::string&>().empty();
  }
  return any ? common::json::dump(parsed) : std::string();
}

}  // namespace

std::string clean_name(std::string_view name) { return common::text::collapse_white_space(name); }

std::int64_t create_session(SQLite::Database& db, std::optional<std::int64_t> course_id, std::string_view join_mode,
                            std::string_view join_code) {
  const bool verified = join_mode == "verified";
  store::sql::execute(db,
               "INSERT INTO sessions (course_id, join_mode, join_code, started_at, join_verified)\n"
               "         VALUES (?1, ?2, ?3, datetime('now'), ?4)",
               course_id, verified ? std::string_view("named") : join_mode, join_code, verified);
  return db.getLastInsertRowid();
}

void probe_beginnen(SQLite::Database& db, std::int64_t session_id) {
  const nlohmann::json basis = {{"items", highest(db, "playlist_items")},
                                {"nodes", highest(db, "playlists")},
                                {"questions", highest(db, "questions")}};
  store::sql::execute(db, "UPDATE sessions SET probe = 1, probe_basis = ?2 WHERE id = ?1", session_id, basis.dump());
}

bool is_probe(SQLite::Database& db, std::int64_t session_id) noexcept {
  try {
    return store::sql::maybe_one<bool>(db, "SELECT probe FROM sessions WHERE id = ?1", session_id).value_or(false);
  } catch (...) {
    return false;
  }
}

void session_delete(SQLite::Database& db, std::int64_t session_id, bool probe) {
  // All or nothing: half a deletion would leave a session without answers and no trash entry.
  store::sql::in_savepoint(db, "sitzung_loeschen", [&] {
    store::sql::execute(db, "DELETE FROM playlist_time_log WHERE session_id = ?1", session_id);
    std::optional<Basis> basis;
    std::vector<ShownItem> items;
    std::vector<std::int64_t> questions;
    if (probe) {
      store::sql::execute(db, "DELETE FROM course_group_sets WHERE session_id = ?1", session_id);
      basis = read_basis(db, session_id);
      if (basis) {
        store::sql::for_each_row(
            db,
            "SELECT DISTINCT i.id, i.playlist_id FROM session_questions sq\n"
            "  JOIN playlist_items i ON i.id = sq.playlist_item_id\n"
            " WHERE sq.session_id = ?1 AND i.id > ?2",
            [&](const SQLite::Statement& r) {
              items.push_back({store::sql::get<std::int64_t>(r.getColumn(0)), store::sql::get<std::optional<std::int64_t>>(r.getColumn(1))});
            },
            session_id, basis->items);
        store::sql::for_each_row(
            db,
            "SELECT DISTINCT q.id FROM session_questions sq\n"
            "  JOIN questions q ON q.id = sq.question_id\n"
            " WHERE sq.session_id = ?1 AND q.id > ?2 AND q.topic_id IS NULL AND q.tags = 'sofort'",
            [&](const SQLite::Statement& r) { questions.push_back(store::sql::get<std::int64_t>(r.getColumn(0))); }, session_id,
            basis->questions);
      }
    }
    // The cascades take the session's participants, questions, answers, groups and wall.
    store::sql::execute(db, "DELETE FROM sessions WHERE id = ?1", session_id);
    if (basis) delete_probe_content(db, *basis, items, questions);
  });
}

std::int64_t probe_aufraeumen(SQLite::Database& db) {
  std::vector<std::int64_t> ids;
  store::sql::for_each_row(db, "SELECT id FROM sessions WHERE probe = 1",
                    [&](const SQLite::Statement& r) { ids.push_back(store::sql::get<std::int64_t>(r.getColumn(0))); });
  for (const auto id : ids) session_delete(db, id, true);
  return static_cast<std::int64_t>(ids.size());
}

std::int64_t end_orphan_sessions(SQLite::Database& db) {
  return store::sql::execute(db,
                      "UPDATE sessions SET ended_at = COALESCE((SELECT MAX(t) FROM (\n"
                      "         SELECT MAX(COALESCE(a.updated_at, a.submitted_at)) AS t FROM answers a\n"
                      "           JOIN session_questions sq ON sq.id = a.session_question_id\n"
                      "          WHERE sq.session_id = sessions.id\n"
                      "         UNION ALL\n"
                      "         SELECT MAX(COALESCE(sq.revealed_at, sq.closed_at, sq.opened_at)) FROM session_questions sq\n"
                      "          WHERE sq.session_id = sessions.id)), started_at)\n"
                      " WHERE ended_at IS NULL AND suspended_at IS NULL");
}

void delete_into_trash(SQLite::Database& db, std::int64_t session_id) {
  std::optional<bool> unfinished;
  try {
    unfinished = store::sql::maybe_one<bool>(db, "SELECT ended_at IS NULL FROM sessions WHERE id = ?1", session_id);
  } catch (const SQLite::Exception&) {
  }
  if (!unfinished) throw AppError::not_found();
  if (*unfinished)
    throw AppError::invalid(std::string(tr("Eine laufende oder unterbrochene Session lässt sich nicht löschen",
                                           "A running or paused session cannot be deleted")));
  const auto title = store::papierkorb::session_titel(db, session_id);
  store::papierkorb::mit_papierkorb(db, "session", title, [&](SQLite::Database& d) { session_delete(d, session_id, false); });
}

void close_time_log(SQLite::Database& db, std::int64_t session_id) {
  store::sql::execute(db,
               "UPDATE playlist_time_log SET ended_at = datetime('now')\n"
               "      WHERE session_id = ?1 AND ended_at IS NULL",
               session_id);
}

EndOutcome end_record(SQLite::Database& db, std::int64_t session_id) {
  store::sql::execute(db, "UPDATE sessions SET ended_at = datetime('now') WHERE id = ?1", session_id);
  // A question reopened after its close would otherwise keep the older close and a negative duration.
  store::sql::execute(db,
               "UPDATE session_questions SET closed_at = datetime('now')\n"
               " WHERE session_id = ?1 AND opened_at IS NOT NULL AND (closed_at IS NULL OR closed_at < opened_at)",
               session_id);
  try {
    store::sql::in_savepoint(db, "zeitlog", [&] { close_time_log(db, session_id); });
  } catch (...) {
  }
  EndOutcome out;
  if (!is_probe(db, session_id)) return out;
  try {
    store::sql::in_savepoint(db, "probe_weg", [&] { session_delete(db, session_id, true); });
    out.probe_deleted = true;
  } catch (const std::exception& e) {
    out.delete_failure = e.what();
  }
  return out;
}

SQLite::Statement& LiveRows::statement(std::optional<SQLite::Statement>& slot, const char* query) {
  if (!slot) slot.emplace(*db_, query);
  // A failed last run leaves its error to the reset; it is that run's, already reported.
  (void)slot->tryReset();
  slot->clearBindings();
  return *slot;
}

std::int64_t LiveRows::upsert_participant(std::int64_t session_id, std::string_view client_id, std::string_view label,
                                          std::optional<std::int64_t> participant_id) {
  auto& find = statement(find_participant_, "SELECT id FROM session_participants WHERE session_id = ?1 AND client_id = ?2");
  store::sql::bind_all(find, session_id, client_id);
  const bool found = find.executeStep();
  const std::int64_t id = found ? find.getColumn(0).getInt64() : 0;
  (void)find.tryReset();  // no read left open past the row
  if (found) return id;
  auto& insert = statement(insert_participant_,
                           "INSERT INTO session_participants (session_id, participant_id, display_label, client_id, joined_at)\n"
                           "     VALUES (?1, ?2, ?3, ?4, datetime('now'))");
  store::sql::bind_all(insert, session_id, participant_id, label, client_id);
  insert.exec();
  return db_->getLastInsertRowid();
}

void LiveRows::record_answer(std::int64_t sq_row, std::int64_t sp_row, std::string_view payload_json,
                             std::optional<double> time_taken_s, std::optional<std::int64_t> submitted_by) {
  media::upload::merken(*db_, payload_json);
  auto& upsert = statement(upsert_answer_,
                           "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at,\n"
                           "                     updated_at, time_taken_s, submitted_by_sp_id)\n"
                           "     VALUES (?1, ?2, ?3, datetime('now'), datetime('now'), ?4, ?5)\n"
                           "ON CONFLICT (session_question_id, session_participant_id) DO UPDATE SET\n"
                           "     payload_json = excluded.payload_json, time_taken_s = excluded.time_taken_s,\n"
                           "     submitted_by_sp_id = excluded.submitted_by_sp_id, updated_at = datetime('now'),\n"
                           "     excluded_at = NULL, grade = NULL, graded_at = NULL, grade_comment = ''");
  store::sql::bind_all(upsert, sq_row, sp_row, payload_json, time_taken_s, submitted_by);
  upsert.exec();
}

std::int64_t upsert_participant(SQLite::Database& db, std::int64_t session_id, std::string_view client_id,
                                std::string_view label, std::optional<std::int64_t> participant_id) {
  return LiveRows(db).upsert_participant(session_id, client_id, label, participant_id);
}

void record_answer(SQLite::Database& db, std::int64_t sq_row, std::int64_t sp_row, std::string_view payload_json,
                   std::optional<double> time_taken_s, std::optional<std::int64_t> submitted_by) {
  LiveRows(db).record_answer(sq_row, sp_row, payload_json, time_taken_s, submitted_by);
}

void exclude_answer(SQLite::Database& db, std::int64_t sq_row, std::int64_t sp_row, bool excluded) {
  changed_or_not_found(store::sql::execute(db,
                                    "UPDATE answers\n"
                                    "            SET excluded_at = CASE WHEN ?3 THEN COALESCE(excluded_at, datetime('now')) END\n"
                                    "          WHERE session_question_id = ?1 AND session_participant_id = ?2",
                                    sq_row, sp_row, excluded));
}

void grade_answer(SQLite::Database& db, std::int64_t sq_row, std::int64_t sp_row, std::optional<std::int64_t> grade,
                  std::string_view comment) {
  if (grade && (*grade < 0 || *grade > 100))
    throw AppError::invalid(std::string(tr("Die Wertung liegt zwischen 0 und 100 %", "The grade is between 0 and 100%")));
  const std::string text(common::text::trim(comment));
  const bool cleared = !grade && text.empty();
  changed_or_not_found(store::sql::execute(
      db,
      "UPDATE answers SET grade = ?3, grade_comment = ?4, graded_at = CASE WHEN ?5 THEN NULL ELSE datetime('now') END\n"
      " WHERE session_question_id = ?1 AND session_participant_id = ?2",
      sq_row, sp_row, grade, text, cleared));
}

void cluster_answer(SQLite::Database& db, std::int64_t sq_row, std::int64_t sp_row, std::string_view cluster) {
  changed_or_not_found(store::sql::execute(
      db, "UPDATE answers SET cluster = ?3 WHERE session_question_id = ?1 AND session_participant_id = ?2", sq_row,
      sp_row, cluster_text(cluster)));
}

void exclude_question(SQLite::Database& db, std::int64_t sq_row, bool excluded) {
  changed_or_not_found(store::sql::execute(db,
                                    "UPDATE session_questions\n"
                                    "            SET excluded_at = CASE WHEN ?2 THEN COALESCE(excluded_at, datetime('now')) END\n"
                                    "          WHERE id = ?1",
                                    sq_row, excluded));
}

void mark_question(SQLite::Database& db, std::int64_t sq_row, std::string_view event) {
  const char* column = event == "open" ? "opened_at" : event == "closed" ? "closed_at" : event == "revealed" ? "revealed_at" : nullptr;
  if (!column) return;
  store::sql::execute(db, std::string("UPDATE session_questions SET ") + column + " = datetime('now') WHERE id = ?1", sq_row);
}

std::optional<nlohmann::json> json_text_to_value(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto value = common::json::parse(*text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

void to_json(nlohmann::ordered_json& j, const QaRow& r) {
  j = nlohmann::ordered_json::object();
  j["qa_no"] = r.qa_no;
  j["author_label"] = r.author_label;
  j["text"] = r.text;
  j["votes"] = r.votes;
  j["status"] = r.status;
  j["created_at"] = r.created_at;
  j["reach"] = r.reach;
  j["group_name"] = r.group_name ? nlohmann::ordered_json(*r.group_name) : nlohmann::ordered_json();
  const auto file = json_text_to_value(r.file_json);
  j["file"] = file ? nlohmann::ordered_json(*file) : nlohmann::ordered_json();
  j["downvotes"] = r.downvotes;
  j["tag"] = r.tag;
}

std::vector<QaRow> list_qa(SQLite::Database& db, std::int64_t session_id) {
  std::vector<QaRow> rows;
  store::sql::for_each_row(
      db,
      "SELECT qa_no, author_label, text, votes, status, created_at, reach, group_name, file_json, downvotes, tag\n"
      "  FROM session_qa WHERE session_id = ?1\n"
      " ORDER BY CASE status WHEN 'open' THEN 0 WHEN 'answered' THEN 1 ELSE 2 END, votes - downvotes DESC, qa_no",
      [&](const SQLite::Statement& r) {
        rows.push_back({store::sql::get<std::int64_t>(r.getColumn(0)), store::sql::get<std::string>(r.getColumn(1)),
                        store::sql::get<std::string>(r.getColumn(2)), store::sql::get<std::int64_t>(r.getColumn(3)),
                        store::sql::get<std::string>(r.getColumn(4)), store::sql::get<std::string>(r.getColumn(5)),
                        store::sql::get<std::string>(r.getColumn(6)), store::sql::get<std::optional<std::string>>(r.getColumn(7)),
                        store::sql::get<std::optional<std::string>>(r.getColumn(8)), store::sql::get<std::int64_t>(r.getColumn(9)),
                        store::sql::get<std::string>(r.getColumn(10))});
      },
      session_id);
  return rows;
}

// --- archive views ---

namespace {

// Pieces of the view statements; `s` is the session row.
constexpr const char* kPersons = "sp.client_id <> 'plenum' AND sp.client_id NOT LIKE 'group-%'";
constexpr const char* kJoinMode = "CASE WHEN s.join_verified = 1 THEN 'verified' ELSE s.join_mode END";
constexpr const char* kAsked =
    "(sq.opened_at IS NOT NULL OR EXISTS (SELECT 1 FROM answers a WHERE a.session_question_id = sq.id))";
constexpr const char* kRootPlaylist =
    "(WITH RECURSIVE up(id, parent_id) AS (\n"
    "    SELECT id, parent_id FROM playlists WHERE id = s.playlist_id\n"
    "    UNION ALL SELECT p.id, p.parent_id FROM playlists p JOIN up ON p.id = up.parent_id)\n"
    "  SELECT id FROM up WHERE parent_id IS NULL)";

std::string persons_of_session() {
  return std::string("(SELECT count(*) FROM session_participants sp WHERE sp.session_id = s.id AND ") + kPersons + ")";
}

// A suspended session counts as a sample when it belongs to sample content and no real device
// took part: every participant row is a pseudo participant or a simulated sample identity.
std::string sample_session() {
  return std::string(
             "((COALESCE(c.is_sample, 0) = 1 OR COALESCE((SELECT is_sample FROM playlists WHERE id = ") +
         kRootPlaylist +
         "), 0) = 1)\n"
         " AND NOT EXISTS (SELECT 1 FROM session_participants sp WHERE sp.session_id = s.id AND " +
         kPersons + "\n AND sp.client_id NOT GLOB 'demo-[0-9]*-[0-9]*' AND sp.client_id NOT GLOB 'pl-[0-9]*-[0-9]*'))";
}

template <class T>
T col(const SQLite::Statement& r, int i) {
  return store::sql::get<T>(r.getColumn(i));
}

using OptInt = std::optional<std::int64_t>;
using OptText = std::optional<std::string>;

}  // namespace

void to_json(nlohmann::ordered_json& j, const SuspendedPending& p) {
  j = nlohmann::ordered_json{{"playlist_item_id", p.playlist_item_id}, {"state", p.state}};
}

namespace {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const SuspendedSession& s) {
  j = nlohmann::ordered_json::object();
  j["id"] = s.id;
  j["started_at"] = s.started_at;
  j["suspended_at"] = s.suspended_at;
  j["course_name"] = or_null(s.course_name);
  j["course_id"] = or_null(s.course_id);
  j["course_i18n_json"] = or_null(s.course_i18n_json);
  j["playlist_id"] = or_null(s.playlist_id);
  j["playlist_root_id"] = or_null(s.playlist_root_id);
  j["playlist_name"] = or_null(s.playlist_name);
  j["playlist_i18n_json"] = or_null(s.playlist_i18n_json);
  j["join_mode"] = s.join_mode;
  j["participant_count"] = s.participant_count;
  j["question_count"] = s.question_count;
  j["done_count"] = s.done_count;
  j["is_sample"] = s.is_sample;
  j["pending"] = s.pending;
}

std::vector<SuspendedSession> suspended_list(SQLite::Database& db) {
  std::vector<SuspendedSession> list;
  store::sql::for_each_row(
      db,
      std::string("SELECT s.id, s.started_at, s.suspended_at, c.name, s.course_id, c.i18n_json, s.playlist_id, ") +
          kRootPlaylist + ",\n COALESCE(p.name, s.playlist_name), COALESCE(p.i18n_json, s.playlist_i18n_json), " +
          kJoinMode + ",\n " + persons_of_session() +
          ",\n (SELECT count(*) FROM session_questions sq WHERE sq.session_id = s.id),\n"
          " (SELECT count(*) FROM session_questions sq WHERE sq.session_id = s.id\n"
          "     AND (sq.closed_at IS NOT NULL OR sq.revealed_at IS NOT NULL)),\n " +
          sample_session() +
          "\n  FROM sessions s LEFT JOIN courses c ON c.id = s.course_id LEFT JOIN playlists p ON p.id = s.playlist_id\n"
          " WHERE s.ended_at IS NULL AND s.suspended_at IS NOT NULL\n"
          " ORDER BY s.suspended_at DESC, s.id DESC",
      [&](const SQLite::Statement& r) {
        SuspendedSession x;
        x.id = col<std::int64_t>(r, 0);
        x.started_at = col<std::string>(r, 1);
        x.suspended_at = col<std::string>(r, 2);
        x.course_name = col<OptText>(r, 3);
        x.course_id = col<OptInt>(r, 4);
        x.course_i18n_json = col<OptText>(r, 5);
        x.playlist_id = col<OptInt>(r, 6);
        x.playlist_root_id = col<OptInt>(r, 7);
        x.playlist_name = col<OptText>(r, 8);
        x.playlist_i18n_json = col<OptText>(r, 9);
        x.join_mode = col<std::string>(r, 10);
        x.participant_count = col<std::int64_t>(r, 11);
        x.question_count = col<std::int64_t>(r, 12);
        x.done_count = col<std::int64_t>(r, 13);
        x.is_sample = col<bool>(r, 14);
        list.push_back(std::move(x));
      });
  // Per interrupted item: still open somewhere, or its last showing closed without the reveal.
  SQLite::Statement pending(db,
                            "SELECT sq.playlist_item_id,\n"
                            "       MAX(sq.closed_at IS NULL AND sq.revealed_at IS NULL),\n"
                            "       (SELECT l.revealed_at IS NULL FROM session_questions l\n"
                            "         WHERE l.session_id = ?1 AND l.playlist_item_id = sq.playlist_item_id\n"
                            "           AND l.opened_at IS NOT NULL ORDER BY l.id DESC LIMIT 1)\n"
                            "  FROM session_questions sq JOIN questions q ON q.id = sq.question_id\n"
                            " WHERE sq.session_id = ?1 AND sq.playlist_item_id IS NOT NULL\n"
                            "   AND sq.opened_at IS NOT NULL AND q.qtype <> 'info'\n"
                            " GROUP BY sq.playlist_item_id ORDER BY MIN(sq.sort_order)");
  for (auto& x : list) {
    pending.reset();
    store::sql::bind_all(pending, x.id);
    while (pending.executeStep()) {
      const auto item = col<std::int64_t>(pending, 0);
      if (col<bool>(pending, 1))
        x.pending.push_back({item, "open"});
      else if (col<bool>(pending, 2))
        x.pending.push_back({item, "closed"});
    }
  }
  return list;
}

void to_json(nlohmann::ordered_json& j, const SessionSummary& s) {
  j = nlohmann::ordered_json::object();
  j["id"] = s.id;
  j["course_id"] = or_null(s.course_id);
  j["course_name"] = or_null(s.course_name);
  j["playlist_name"] = or_null(s.playlist_name);
  j["playlist_i18n_json"] = or_null(s.playlist_i18n_json);
  j["playlist_root_id"] = or_null(s.playlist_root_id);
  j["join_mode"] = s.join_mode;
  j["join_code"] = s.join_code;
  j["started_at"] = s.started_at;
  j["ended_at"] = or_null(s.ended_at);
  j["suspended_at"] = or_null(s.suspended_at);
  j["question_count"] = s.question_count;
  j["participant_count"] = s.participant_count;
  j["answer_count"] = s.answer_count;
}

std::vector<SessionSummary> session_list(SQLite::Database& db, std::optional<std::int64_t> course_id,
                                         const ListFilter& more) {
  // Bound like the statistics' filter: ?1 from, ?2 to, ?3 course, ?4 topic.
  static const std::string picked = std::string(
                                        "s.probe = 0 AND (?3 IS NULL OR s.course_id = ?3)"
                                        " AND (?1 IS NULL OR date(s.started_at) >= date(?1))"
                                        " AND (?2 IS NULL OR date(s.started_at) <= date(?2)) AND ") +
                                    std::string(stats::sitzungs_thema_bedingung);
  // The counts come from one grouped pass per table over the listed sessions: `session_questions`
  // has no index on its session, so a count per session row would scan it once for every session.
  static const std::string listed = "(SELECT s.id FROM sessions s WHERE " + picked + ")";
  std::vector<SessionSummary> list;
  store::sql::for_each_row(
      db,
      std::string(stats::baum_definitionen) + std::string("SELECT s.id, s.course_id, c.name, COALESCE(p.name, s.playlist_name),\n"
                  "       COALESCE(p.i18n_json, s.playlist_i18n_json), ") +
          kRootPlaylist + ",\n " + kJoinMode +
          ", s.join_code, s.started_at, s.ended_at, s.suspended_at,\n"
          " COALESCE(q.n, 0), COALESCE(pc.n, 0), COALESCE(ac.n, 0)\n"
          "  FROM sessions s LEFT JOIN courses c ON c.id = s.course_id LEFT JOIN playlists p ON p.id = s.playlist_id\n"
          "  LEFT JOIN (SELECT sq.session_id AS sid, count(*) AS n FROM session_questions sq\n"
          "              WHERE sq.session_id IN " + listed + " AND sq.excluded_at IS NULL AND " + kAsked + "\n"
          "              GROUP BY sq.session_id) q ON q.sid = s.id\n"
          "  LEFT JOIN (SELECT sp.session_id AS sid, count(*) AS n FROM session_participants sp\n"
          "              WHERE sp.session_id IN " + listed + " AND " + kPersons + "\n"
          "              GROUP BY sp.session_id) pc ON pc.sid = s.id\n"
          "  LEFT JOIN (SELECT sq.session_id AS sid, count(*) AS n FROM session_questions sq\n"
          "               JOIN answers a ON a.session_question_id = sq.id\n"
          "              WHERE sq.session_id IN " + listed + " AND sq.excluded_at IS NULL AND a.excluded_at IS NULL\n"
          "              GROUP BY sq.session_id) ac ON ac.sid = s.id\n"
          " WHERE " + picked + "\n"
          " ORDER BY s.started_at DESC, s.id DESC",
      [&](const SQLite::Statement& r) {
        SessionSummary x;
        x.id = col<std::int64_t>(r, 0);
        x.course_id = col<OptInt>(r, 1);
        x.course_name = col<OptText>(r, 2);
        x.playlist_name = col<OptText>(r, 3);
        x.playlist_i18n_json = col<OptText>(r, 4);
        x.playlist_root_id = col<OptInt>(r, 5);
        x.join_mode = col<std::string>(r, 6);
        x.join_code = col<std::string>(r, 7);
        x.started_at = col<std::string>(r, 8);
        x.ended_at = col<OptText>(r, 9);
        x.suspended_at = col<OptText>(r, 10);
        x.question_count = col<std::int64_t>(r, 11);
        x.participant_count = col<std::int64_t>(r, 12);
        x.answer_count = col<std::int64_t>(r, 13);
        list.push_back(std::move(x));
      },
      more.from, more.to, course_id, more.topic_id);
  return list;
}

void to_json(nlohmann::ordered_json& j, const ArchiveQuestion& q) {
  j = nlohmann::ordered_json::object();
  j["session_question_id"] = q.session_question_id;
  j["question_id"] = q.question_id;
  j["title"] = q.title;
  j["body_md"] = q.body_md;
  j["qtype"] = q.qtype;
  j["sort_order"] = q.sort_order;
  j["round"] = q.round;
  j["opened_at"] = or_null(q.opened_at);
  j["closed_at"] = or_null(q.closed_at);
  j["revealed_at"] = or_null(q.revealed_at);
  j["answer_count"] = q.answer_count;
  j["excluded"] = q.excluded;
  j["excluded_answers"] = q.excluded_answers;
}

void to_json(nlohmann::ordered_json& j, const SessionDetail& d) {
  j = nlohmann::ordered_json::object();
  j["id"] = d.id;
  j["course_id"] = or_null(d.course_id);
  j["course_name"] = or_null(d.course_name);
  j["join_mode"] = d.join_mode;
  j["join_code"] = d.join_code;
  j["started_at"] = d.started_at;
  j["ended_at"] = or_null(d.ended_at);
  j["participant_count"] = d.participant_count;
  j["participant_ids"] = d.participant_ids;
  j["questions"] = d.questions;
}

SessionDetail session_detail(SQLite::Database& db, std::int64_t session_id) {
  SessionDetail d;
  bool found = false;
  store::sql::for_each_row(
      db,
      std::string("SELECT s.id, s.course_id, c.name, ") + kJoinMode + ", s.join_code, s.started_at, s.ended_at, " +
          persons_of_session() + "\n  FROM sessions s LEFT JOIN courses c ON c.id = s.course_id WHERE s.id = ?1",
      [&](const SQLite::Statement& r) {
        found = true;
        d.id = col<std::int64_t>(r, 0);
        d.course_id = col<OptInt>(r, 1);
        d.course_name = col<OptText>(r, 2);
        d.join_mode = col<std::string>(r, 3);
        d.join_code = col<std::string>(r, 4);
        d.started_at = col<std::string>(r, 5);
        d.ended_at = col<OptText>(r, 6);
        d.participant_count = col<std::int64_t>(r, 7);
      },
      session_id);
  if (!found) throw AppError::not_found();
  store::sql::for_each_row(
      db,
      std::string("SELECT sq.id, sq.question_id, q.title, q.body_md, q.qtype, sq.sort_order, sq.round,\n"
                  "       sq.opened_at, sq.closed_at, sq.revealed_at,\n"
                  "       (SELECT count(*) FROM answers a WHERE a.session_question_id = sq.id AND a.excluded_at IS NULL),\n"
                  "       sq.excluded_at IS NOT NULL,\n"
                  "       (SELECT count(*) FROM answers a WHERE a.session_question_id = sq.id AND a.excluded_at IS NOT NULL)\n"
                  "  FROM session_questions sq JOIN questions q ON q.id = sq.question_id\n"
                  " WHERE sq.session_id = ?1 AND ") +
          kAsked + "\n ORDER BY sq.sort_order, sq.id",
      [&](const SQLite::Statement& r) {
        d.questions.push_back({col<std::int64_t>(r, 0), col<std::int64_t>(r, 1), col<std::string>(r, 2),
                               col<std::string>(r, 3), col<std::string>(r, 4), col<std::int64_t>(r, 5),
                               col<std::int64_t>(r, 6), col<OptText>(r, 7), col<OptText>(r, 8), col<OptText>(r, 9),
                               col<std::int64_t>(r, 10), col<bool>(r, 11), col<std::int64_t>(r, 12)});
      },
      session_id);
  store::sql::for_each_row(
      db, "SELECT id FROM session_participants WHERE session_id = ?1 ORDER BY joined_at, id",
      [&](const SQLite::Statement& r) { d.participant_ids.push_back(col<std::int64_t>(r, 0)); }, session_id);
  return d;
}

void translate_detail(SQLite::Database& db, SessionDetail& detail, std::optional<std::string_view> lang) {
  store::loc::Loc loc(db, lang);
  for (auto& q : detail.questions) {
    loc.titel(q.question_id, q.title);
    loc.fragetext(q.question_id, q.qtype, q.body_md);
  }
}

std::optional<ReviewSource> question_review_source(SQLite::Database& db, std::int64_t sq_row) {
  std::optional<ReviewSource> source;
  store::sql::for_each_row(
      db,
      "SELECT q.qtype, q.title, q.body_md, q.options_json, q.solution_md\n"
      "  FROM session_questions sq JOIN questions q ON q.id = sq.question_id WHERE sq.id = ?1",
      [&](const SQLite::Statement& r) {
        source = ReviewSource{col<std::string>(r, 0), col<std::string>(r, 1), col<std::string>(r, 2),
                              col<OptText>(r, 3), col<std::string>(r, 4), {}};
      },
      sq_row);
  if (!source) return std::nullopt;
  auto st = store::sql::prepare(db,
                         "SELECT a.payload_json FROM answers a\n"
                         "  JOIN session_participants sp ON sp.id = a.session_participant_id\n"
                         " WHERE a.session_question_id = ?1 AND sp.client_id != 'plenum' AND a.excluded_at IS NULL",
                         sq_row);
  try {
    while (st.executeStep()) {
      if (!st.getColumn(0).isText()) continue;
      auto payload = json_text_to_value(st.getColumn(0).getString());
      if (payload) source->payloads.push_back(std::move(*payload));
    }
  } catch (const SQLite::Exception&) {
    // A failure while stepping ends the list; what was read counts.
  }
  return source;
}

void upsert_qa(SQLite::Database& db, std::int64_t session_id, const session::qa::QaItem& item) {
  const auto file_json = item.file ? std::optional<std::string>(common::json::dump(*item.file)) : std::nullopt;
  // The wall row and its file's upload row together, or neither.
  store::sql::in_savepoint(db, "wand_eintrag", [&] {
    store::sql::execute(db,
                 "INSERT INTO session_qa (session_id, qa_no, author_label, text, votes, status, created_at, reach,\n"
                 "                        group_name, file_json, downvotes, tag)\n"
                 "     VALUES (?1, ?2, ?3, ?4, ?5, ?6, datetime('now'), ?7, ?8, ?9, ?10, ?11)\n"
                 "ON CONFLICT (session_id, qa_no) DO UPDATE SET votes = excluded.votes, status = excluded.status,\n"
                 "     downvotes = excluded.downvotes, tag = excluded.tag",
                 session_id, item.id, item.label, item.text, static_cast<std::int64_t>(item.voters.size()),
                 session::qa::to_string(item.status), session::qa::to_string(item.reach), item.group_name, file_json,
                 static_cast<std::int64_t>(item.downvoters.size()), item.tag);
    if (!item.file) return;
    const auto ref = item.file->find("ref");
    if (ref != item.file->end() && ref->is_string()) media::upload::registrieren_in(db, ref->get<std::string>());
  });
}

namespace {

std::int64_t insert_session_question_row(SQLite::Database& db, std::int64_t session_id, std::int64_t question_id,
                                         std::int64_t round, std::int64_t sq_id) {
  store::sql::execute(db,
               "INSERT INTO session_questions (session_id, question_id, round, sort_order, shuffle)\n"
               "         VALUES (?1, ?2, ?3, ?4,\n"
               "                 (SELECT coalesce(json_extract(options_json, '$.shuffle') = 1, 0)\n"
               "                    FROM questions WHERE id = ?2))",
               session_id, question_id, round, sq_id - 1);
  return db.getLastInsertRowid();
}

}  // namespace

std::int64_t insert_session_question(SQLite::Database& db, std::int64_t session_id, std::int64_t question_id,
                                     std::int64_t sq_id) {
  return insert_session_question_row(db, session_id, question_id, 1, sq_id);
}

void link_session_question_item(SQLite::Database& db, std::int64_t row, std::int64_t playlist_item_id) {
  store::sql::execute(db, "UPDATE session_questions SET playlist_item_id = ?2 WHERE id = ?1", row, playlist_item_id);
}

void insert_session_questions(SQLite::Database& db, std::map<std::int64_t, std::int64_t>& sq_rows,
                              std::span<const SessionQuestionRow> items, std::int64_t session_id) {
  for (const auto& item : items) {
    const auto row = insert_session_question_row(db, session_id, item.question_id, item.round, item.sq_id);
    if (item.playlist_item_id) link_session_question_item(db, row, *item.playlist_item_id);
    sq_rows[item.sq_id] = row;
  }
}

std::int64_t prepare_session_rows(SQLite::Database& db, const NewSession& session,
                                  std::span<const SessionQuestionRow> items,
                                  std::map<std::int64_t, std::int64_t>& sq_rows) {
  std::map<std::int64_t, std::int64_t> rows;
  const auto id = store::sql::in_savepoint(db, "vorbereitung", [&] {
    const auto session_id = create_session(db, session.course_id, session.join_mode, session.join_code);
    store::sql::execute(db, "UPDATE sessions SET question_lang = ?2 WHERE id = ?1", session_id, session.question_lang);
    if (session.playlist_id)
      store::sql::execute(db, "UPDATE sessions SET playlist_id = ?2 WHERE id = ?1", session_id, *session.playlist_id);
    if (session.probe) probe_beginnen(db, session_id);
    insert_session_questions(db, rows, items, session_id);
    return session_id;
  });
  sq_rows.merge(rows);
  return id;
}

}  // namespace zv::archive
