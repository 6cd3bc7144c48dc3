/*
 * Loads the local state of a topic or playlist branch, so that it can be compared with a package.
 * bestand_lesen gets the ids of the branch, puts them into an SQL list, collects the uids and
 * loads each object into a map keyed by uid; the staffelstab row adds the run and the time of
 * handing over. The single-object readers can also be used alone. json_gleich and geaendert_seit
 * compare values already loaded and do not touch the database.
 */
#include "handover/lokal.hpp"

#include <SQLiteCpp/Database.h>

#include <nlohmann/json.hpp>

#include "common/json/strict.hpp"
#include "handover/stab.hpp"
#include "question/wertung.hpp"
#include "store/sql.hpp"

namespace zv::handover::lokal {

namespace sql = store::sql;
using St = SQLite::Statement;

namespace {

// Answers the first row for the uid bound to ?1, or none. The statement ends with this call, so
// `lesen` has to return values that own their data, not views into the columns.
template <class T, class F>
std::optional<T> eine_zeile(SQLite::Database& db, const std::string& query, std::string_view uid, F&& lesen) {
  auto st = sql::prepare(db, query, uid);
  if (!st.executeStep()) return std::nullopt;
  return lesen(static_cast<const St&>(st));
}

// Columns count from 0 in SELECT order, so a change to a column list must be followed by the
// indexes in its reader.
template <class T>
T spalte(const St& st, int i) {
  return sql::get<T>(st.getColumn(i));
}

}  // namespace

std::optional<LokalTopic> lokal_topic(SQLite::Database& db, std::string_view uid) {
  return eine_zeile<LokalTopic>(
      db, "SELECT id, parent_id, name, i18n_json, archived, updated_at, created_at FROM topics WHERE uid = ?1", uid,
      [](const St& st) {
        // The values fill the struct by position: SELECT list, indexes and field order have to
        // agree.
        return LokalTopic{spalte<std::int64_t>(st, 0), spalte<std::optional<std::int64_t>>(st, 1),
                          spalte<std::string>(st, 2),  spalte<std::string>(st, 3),
                          spalte<bool>(st, 4),         spalte<std::string>(st, 5),
                          spalte<std::string>(st, 6)};
      });
}

std::optional<LokalScenario> lokal_scenario(SQLite::Database& db, std::string_view uid) {
  return eine_zeile<LokalScenario>(
      db,
      "SELECT id, topic_id, title, body_md, i18n_json, archived, updated_at, created_at FROM scenarios WHERE uid = ?1",
      uid, [](const St& st) {
        // title, body_md and i18n_json are neighbours of one type, so swapping two of them would
        // still compile.
        return LokalScenario{spalte<std::int64_t>(st, 0), spalte<std::int64_t>(st, 1), spalte<std::string>(st, 2),
                             spalte<std::string>(st, 3),  spalte<std::string>(st, 4),  spalte<bool>(st, 5),
                             spalte<std::string>(st, 6),  spalte<std::string>(st, 7)};
      });
}

std::optional<LokalQuestion> lokal_question(SQLite::Database& db, std::string_view uid) {
  return eine_zeile<LokalQuestion>(
      db,
      "SELECT id, topic_id, qtype, title, body_md, options_json, solution_md, difficulty, tags, time_budget_s, "
      "scenario_id, i18n_json, archived, updated_at, created_at FROM questions WHERE uid = ?1",
      uid, [](const St& st) {
        using O = std::optional<std::int64_t>;
        // Fields are assigned by name, so only the indexes have to follow the SELECT list, not the
        // order of the struct's fields.
        LokalQuestion q;
        q.id = spalte<std::int64_t>(st, 0);
        q.topic_id = spalte<O>(st, 1);
        q.qtype = spalte<std::string>(st, 2);
        q.title = spalte<std::string>(st, 3);
        q.body_md = spalte<std::string>(st, 4);
        q.options_json = spalte<std::string>(st, 5);
        q.solution_md = spalte<std::string>(st, 6);
        q.difficulty = spalte<O>(st, 7);
        q.tags = spalte<std::string>(st, 8);
        q.time_budget_s = spalte<O>(st, 9);
        q.scenario_id = spalte<O>(st, 10);
        q.i18n_json = spalte<std::string>(st, 11);
        q.archived = spalte<bool>(st, 12);
        q.updated_at = spalte<std::string>(st, 13);
        q.created_at = spalte<std::string>(st, 14);
        return q;
      });
}

std::optional<LokalNode> lokal_node(SQLite::Database& db, std::string_view uid) {
  return eine_zeile<LokalNode>(
      db,
      "SELECT id, parent_id, name, kind, preamble_md, scenario_id, skipped, pool_n, i18n_json, archived, updated_at, "
      "created_at FROM playlists WHERE uid = ?1",
      uid, [](const St& st) {
        using O = std::optional<std::int64_t>;
        // Filled by position again; parent, preamble and scenario may be NULL and are therefore
        // read as optional.
        return LokalNode{spalte<std::int64_t>(st, 0),
                         spalte<O>(st, 1),
                         spalte<std::string>(st, 2),
                         spalte<std::string>(st, 3),
                         spalte<std::optional<std::string>>(st, 4),
                         spalte<O>(st, 5),
                         spalte<bool>(st, 6),
                         spalte<std::int64_t>(st, 7),
                         spalte<std::string>(st, 8),
                         spalte<bool>(st, 9),
                         spalte<std::string>(st, 10),
                         spalte<std::string>(st, 11)};
      });
}

// Joins ids for an IN clause: 3, 7 and 12 become "3,7,12". No ids give an empty string, and SQLite
// accepts "IN ()" as matching nothing.
std::string liste_sql(const std::vector<std::int64_t>& ids) {
  std::string out;
  for (const auto id : ids) {
    if (!out.empty()) out += ',';
    out += std::to_string(id);
  }
  return out;
}

// The query must deliver the uid as its first column. Rows without a uid are left out, since the
// uid is what identifies an object in a package.
std::vector<std::string> bestand(SQLite::Database& db, const std::string& query) {
  std::vector<std::string> uids;
  sql::for_each_row(db, query, [&](const St& st) {
    if (!st.getColumn(0).isNull()) uids.push_back(spalte<std::string>(st, 0));
  });
  return uids;
}

namespace {

// All uids are collected before the first object is loaded, so no row is read inside the listing
// query. An object that `lesen` does not find is skipped, and a uid already in the map keeps its
// first entry.
template <class T, class F>
void eintragen(SQLite::Database& db, const std::string& query, std::map<std::string, T>& karte, F&& lesen) {
  for (const auto& uid : bestand(db, query))
    if (auto zeile = lesen(db, uid)) karte.emplace(uid, std::move(*zeile));
}

}  // namespace

// A "topic" root fills topics, scenarios and questions; any other kind is read as a playlist
// branch and fills only nodes. Without a staffelstab row for the root, run and time keep their
// initial values.
Bestand bestand_lesen(SQLite::Database& db, std::string_view art, std::int64_t wurzel_id, std::string_view wurzel_uid) {
  Bestand b;
  // The ids are integers read from the database: the list holds digits and commas only.
  if (art == "topic") {
    const std::string liste = liste_sql(stab::topic_ast(db, wurzel_id));
    eintragen(db, "SELECT uid FROM topics WHERE id IN (" + liste + ")", b.topics, lokal_topic);
    eintragen(db, "SELECT uid FROM scenarios WHERE topic_id IN (" + liste + ")", b.scenarios, lokal_scenario);
    eintragen(db, "SELECT uid FROM questions WHERE topic_id IN (" + liste + ")", b.questions, lokal_question);
  } else {
    const std::string liste = liste_sql(stab::node_ast(db, wurzel_id));
    eintragen(db, "SELECT uid FROM playlists WHERE id IN (" + liste + ")", b.nodes, lokal_node);
  }
  auto st =
      sql::prepare(db, "SELECT inhaber, weitergegeben_am, lauf FROM staffelstab WHERE wurzel_uid = ?1", wurzel_uid);
  if (st.executeStep()) {
    b.lauf = spalte<std::int64_t>(st, 2);
    const auto am = spalte<std::optional<std::string>>(st, 1);
    // The time counts only while the holder is "andere". Otherwise it is not taken over, and
    // geaendert_seit answers false for an empty time.
    if (spalte<std::string>(st, 0) == "andere" && am) b.weitergegeben_am = *am;
  }
  return b;
}

namespace {

// Compares two JSON values recursively. The order of object keys does not matter, the order of
// array elements does: [1,2] differs from [2,1].
bool gleich_wert(const nlohmann::json& a, const nlohmann::json& b) {
  // The library's own == takes the integer 1 and the float 1.0 as equal; this test keeps different
  // number types apart.
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    // With equal sizes, finding each key of `a` in `b` also proves that `b` has no extra key:
    // {"x":1} and {"x":1,"y":2} already part here.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      const auto other = b.find(it.key());
      if (other == b.end() || !gleich_wert(*it, *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!gleich_wert(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

// Numbers pass through zahl_normiert on both sides before gleich_wert compares their types. Text
// that does not parse becomes JSON null, so it differs from any object or array, and two such
// texts compare equal.
nlohmann::json lesen(std::string_view text) {
  auto v = common::json::parse(text);
  return v ? question::wertung::zahl_normiert(*v) : nlohmann::json();
}

}  // namespace

// Spacing and key order in the texts do not count: {"a":1,"b":2} equals { "b": 2, "a": 1 }.
bool json_gleich(std::string_view a, std::string_view b) { return gleich_wert(lesen(a), lesen(b)); }

// The times are compared as text, which needs one sortable format on both sides. An update at
// exactly the time of handing over is no change, and without that time nothing counts as changed.
bool geaendert_seit(const std::optional<std::string>& weitergegeben_am, std::string_view updated_at) {
  return weitergegeben_am && updated_at > std::string_view(*weitergegeben_am);
}

}  // namespace zv::handover::lokal
