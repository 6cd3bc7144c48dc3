// Playlists: the slots and tree walks every playlist operation builds on, and the tree read with its
// items' scores and times and its nodes' progress.
#include "playlists/playlists.hpp"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "answers/analysis.hpp"
#include "common/text.hpp"
#include "playlists/playlists_shared.hpp"
#include "store/sql.hpp"

namespace zv::playlists {

using nlohmann::json;
using nlohmann::ordered_json;

// Put in front of a SELECT that reads `sub`; the node is bound as ?1, so further parameters start
// at ?2. The node itself is included, even if no such row exists. UNION instead of UNION ALL drops
// ids already seen, which ends the recursion if parents form a circle.
const std::string kSubtreeCte =
    "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION SELECT p.id FROM playlists p JOIN sub ON p.parent_id = sub.id) ";

namespace {

// Seconds of a time-log row `t`, an open one counted up to now.
const std::string kIntervalSeconds = "(julianday(COALESCE(t.ended_at, 'now')) - julianday(t.started_at)) * 86400.0";

// Writes null for an absent value, so the key stays in the object.
ordered_json opt(const auto& v) {
  if (!v) return nullptr;
  return ordered_json(*v);
}

ordered_json finite_or_null(double v) { return std::isfinite(v) ? ordered_json(v) : ordered_json(nullptr); }

ordered_json finite_or_null(const std::optional<double>& v) {
  if (!v) return nullptr;
  return finite_or_null(*v);
}

// Percent of a share, halves away from zero, clamped into an unsigned 32-bit value.
std::uint32_t percent(double share) {
  const double v = std::round(share * 100.0);
  // Written as a negation so that NaN ends here too; casting NaN or a negative value to an
  // unsigned integer is undefined.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// Runs ordered by opening (NULL first, texts byte by byte), then by run id.
struct RunKey {
  std::optional<std::string> opened_at;
  Id run = 0;
  // The run id decides between runs opened in the same second. Without it their order after
  // std::sort would be open, and so would the run that item_scores and item_used_times take as the
  // latest.
  bool operator<(const RunKey& o) const {
    if (opened_at.has_value() != o.opened_at.has_value()) return !opened_at.has_value();
    if (opened_at && *opened_at != *o.opened_at) return *opened_at < *o.opened_at;
    return run < o.run;
  }
};

}  // namespace

// ---- Slots ------------------------------------------------------------------------------------

void ensure_exists(SQLite::Database& db, Id node) {
  // Turns an unknown id into an error where the queries that follow would just return or change no
  // rows.
  if (!store::sql::maybe_one<Id>(db, "SELECT id FROM playlists WHERE id = ?1", node)) throw AppError::not_found();
}

// Items and child nodes share one numbering, so the highest slot of both counts. Items at 0 and 1
// and a child at 2 give 3. Without entries MAX is NULL and the result is 0; gaps are not filled.
std::int64_t next_slot(SQLite::Database& db, Id node) {
  return store::sql::one<std::int64_t>(db,
                                       "SELECT COALESCE(MAX(s) + 1, 0) FROM ("
                                       "SELECT sort_order AS s FROM playlist_items WHERE playlist_id = ?1 "
                                       "UNION ALL SELECT sort_order FROM playlists WHERE parent_id = ?1)",
                                       node);
}

// A child goes to the end of its parent, but a new main playlist goes to the front: with main
// playlists at 0 and 1 it gets -1, so negative values are normal there.
std::int64_t next_sort(SQLite::Database& db, std::optional<Id> parent) {
  if (parent) return next_slot(db, *parent);
  return store::sql::one<std::int64_t>(
      db, "SELECT COALESCE(MIN(sort_order) - 1, 0) FROM playlists WHERE parent_id IS NULL");
}

// On equal slots items come before nodes, then the lower id. linear_items breaks ties between
// items and nodes the same way, so the listed order matches the played one.
std::vector<Slot> slots_of(SQLite::Database& db, Id node) {
  std::vector<Slot> slots;
  store::sql::for_each_row(
      db,
      "SELECT 0 AS k, id, sort_order FROM playlist_items WHERE playlist_id = ?1 "
      "UNION ALL SELECT 1, id, sort_order FROM playlists WHERE parent_id = ?1 "
      "ORDER BY 3, 1, 2",
      [&](const SQLite::Statement& st) {
        slots.push_back(
            {st.getColumn(0).getInt64() != 0 ? SlotKind::Node : SlotKind::Item, st.getColumn(1).getInt64()});
      },
      node);
  return slots;
}

// Renumbers from 0 in list order and sets the parent on each entry, which is also how an entry
// moves in from another node. Pass the parent's complete list: entries left out keep their old
// numbers and can clash with the new ones.
void write_slots(SQLite::Database& db, Id parent, const std::vector<Slot>& slots) {
  SQLite::Statement node_update(db, "UPDATE playlists SET parent_id = ?2, sort_order = ?3 WHERE id = ?1");
  SQLite::Statement item_update(db, "UPDATE playlist_items SET playlist_id = ?2, sort_order = ?3 WHERE id = ?1");
  std::int64_t i = 0;
  for (const auto& slot : slots) {
    // Ids come from two tables and can coincide, so the kind has to pick the statement.
    auto& st = slot.kind == SlotKind::Node ? node_update : item_update;
    st.reset();
    store::sql::bind_all(st, slot.id, parent, i++);
    st.exec();
  }
}

// The position counts in the list without the moved entry: moving A to 1 in A B C first leaves B C
// and then gives B A C. An entry from another parent is not in the list, so nothing is erased and
// write_slots changes its parent. The old parent keeps a gap, which does not disturb the order.
void place(SQLite::Database& db, const Slot& slot, Id parent, std::int64_t position) {
  auto slots = slots_of(db, parent);
  std::erase(slots, slot);
  const auto n = static_cast<std::int64_t>(slots.size());
  // Out-of-range positions are clamped: -5 becomes the front and 99 the end.
  const auto at = std::min(std::max(position, std::int64_t{0}), n);
  slots.insert(slots.begin() + at, slot);
  write_slots(db, parent, slots);
}

// A renumbering is many single updates, grouped here under one savepoint. Unlike BEGIN, a
// savepoint can also be opened inside a running transaction.
void in_reihenfolge(SQLite::Database& db, const std::function<void()>& f) {
  store::sql::in_savepoint(db, "zv_reihenfolge", f);
}

// Both checks come before any write. An unknown item would otherwise use up a number in the parent
// while its own update hits no row.
void playlist_item_place(SQLite::Database& db, Id item, Id parent, std::int64_t position) {
  in_reihenfolge(db, [&] {
    ensure_exists(db, parent);
    if (!store::sql::maybe_one<Id>(db, "SELECT id FROM playlist_items WHERE id = ?1", item))
      throw AppError::not_found();
    place(db, {SlotKind::Item, item}, parent, position);
  });
}

// ---- Tree walks -------------------------------------------------------------------------------

Id root_of(SQLite::Database& db, Id node) {
  // Climbs from the node to the row without a parent; a main playlist is its own root.
  return store::sql::one<Id>(db, kUpCte + "SELECT id FROM up WHERE parent_id IS NULL", node);
}

// ---- Views ------------------------------------------------------------------------------------

std::vector<PlaylistRoot> playlist_roots(SQLite::Database& db) {
  // Both counts cover the items directly in node n; the sums over `m` add them up for the tree. A
  // pool of 3 with 10 items adds 3 to the total, and with 2 of them played it adds 2 to the played
  // count.
  const std::string direct_items = "(SELECT count(*) FROM playlist_items i WHERE i.playlist_id = n.id)";
  // EXISTS counts an item once, however many sessions opened it.
  const std::string played_items =
      "(SELECT count(*) FROM playlist_items i WHERE i.playlist_id = n.id AND EXISTS "
      "(SELECT 1 FROM session_questions sq WHERE sq.playlist_item_id = i.id AND sq.opened_at IS NOT NULL))";
  // `m` pairs each node with its main playlist, so the subqueries pick a whole tree by comparing
  // `root` instead of walking it again.
  const std::string query =
      "WITH RECURSIVE m(id, root) AS (SELECT id, id FROM playlists WHERE parent_id IS NULL "
      "UNION SELECT p.id, m.root FROM playlists p JOIN m ON p.parent_id = m.id) "
      "SELECT p.id, p.name, p.semester, p.course_id, c.name, p.topic_id, t.name, p.created_at, p.updated_at, "
      // A section that draws n of its questions counts as the n a lesson asks.
      "(SELECT COALESCE(SUM(CASE WHEN n.kind <> 'complex' AND n.pool_n > 0 THEN MIN(n.pool_n, " +
      direct_items + ") ELSE " + direct_items +
      " END), 0) FROM m JOIN playlists n ON n.id = m.id WHERE m.root = p.id), "
      // Played likewise: lessons that drew other questions of such a section over time still played n.
      "(SELECT COALESCE(SUM(CASE WHEN n.kind <> 'complex' AND n.pool_n > 0 THEN MIN(n.pool_n, " +
      played_items + ") ELSE " + played_items +
      " END), 0) FROM m JOIN playlists n ON n.id = m.id WHERE m.root = p.id), "
      "(SELECT COALESCE(SUM(" +
      kIntervalSeconds +
      "), 0.0) FROM m JOIN playlist_time_log t ON t.playlist_id = m.id "
      "WHERE m.root = p.id), "
      "(SELECT " +
      store::sql::clamped_sum("q.time_budget_s") +
      " FROM m JOIN playlist_items i ON i.playlist_id = m.id "
      "JOIN questions q ON q.id = i.question_id WHERE m.root = p.id), "
      "p.is_sample, p.archived, p.i18n_json, t.i18n_json, c.i18n_json "
      "FROM playlists p LEFT JOIN courses c ON c.id = p.course_id LEFT JOIN topics t ON t.id = p.topic_id "
      "WHERE p.parent_id IS NULL ORDER BY p.sort_order, p.id";
  std::vector<PlaylistRoot> out;
  store::sql::for_each_row(db, query, [&](const SQLite::Statement& st) {
    // Columns are read by position, so a change to the SELECT list has to be carried through all
    // the indices below.
    PlaylistRoot r;
    r.id = store::sql::get<Id>(st.getColumn(0));
    r.name = store::sql::get<std::string>(st.getColumn(1));
    r.semester = store::sql::get<std::optional<std::string>>(st.getColumn(2));
    r.course_id = store::sql::get<std::optional<Id>>(st.getColumn(3));
    r.course_name = store::sql::get<std::optional<std::string>>(st.getColumn(4));
    r.topic_id = store::sql::get<std::optional<Id>>(st.getColumn(5));
    r.topic_name = store::sql::get<std::optional<std::string>>(st.getColumn(6));
    r.created_at = store::sql::get<std::optional<std::string>>(st.getColumn(7));
    r.updated_at = store::sql::get<std::optional<std::string>>(st.getColumn(8));
    r.total = store::sql::get<std::int64_t>(st.getColumn(9));
    r.used = store::sql::get<std::int64_t>(st.getColumn(10));
    r.time_s = store::sql::get<double>(st.getColumn(11));
    r.plan_s = store::sql::get<std::optional<std::int64_t>>(st.getColumn(12));
    r.is_sample = store::sql::get<bool>(st.getColumn(13));
    r.archived = store::sql::get<bool>(st.getColumn(14));
    r.i18n_json = store::sql::get<std::string>(st.getColumn(15));
    r.topic_i18n_json = store::sql::get<std::optional<std::string>>(st.getColumn(16));
    r.course_i18n_json = store::sql::get<std::optional<std::string>>(st.getColumn(17));
    out.push_back(std::move(r));
  });
  return out;
}

// True only if the English name is a string with more than white space. Invalid JSON, a missing
// key or a value of another type gives false without throwing.
bool hat_en(std::string_view i18n_json) {
  const json v = json::parse(i18n_json, nullptr, false);
  if (!v.is_object()) return false;
  const auto en = v.find("en");
  if (en == v.end() || !en->is_object()) return false;
  const auto name = en->find("name");
  if (name == en->end() || !name->is_string()) return false;
  return !common::text::trim(name->get_ref<const std::string&>()).empty();
}

namespace {

// Siblings come out in slot order, which linear_items relies on because it does not sort. The list
// as a whole is grouped by parent, not depth first. The LEFT JOIN keeps nodes without a scenario,
// whose translations then read as an empty object.
std::vector<PlaylistNode> load_nodes(SQLite::Database& db, Id node) {
  std::vector<PlaylistNode> nodes;
  store::sql::for_each_row(
      db,
      kSubtreeCte +
          "SELECT p.id, p.parent_id, p.kind, p.name, p.topic_id, p.preamble_md, p.scenario_id, s.title, s.body_md, "
          "p.i18n_json, COALESCE(s.i18n_json, '{}'), p.skipped, p.pool_n, p.sort_order, p.note, p.next_node_id, "
          "p.next_item_id FROM playlists p JOIN sub ON sub.id = p.id LEFT JOIN scenarios s ON s.id = p.scenario_id "
          "ORDER BY p.parent_id, p.sort_order, p.id",
      [&](const SQLite::Statement& st) {
        PlaylistNode n;
        n.id = store::sql::get<Id>(st.getColumn(0));
        n.parent_id = store::sql::get<std::optional<Id>>(st.getColumn(1));
        n.kind = store::sql::get<std::string>(st.getColumn(2));
        n.name = store::sql::get<std::string>(st.getColumn(3));
        n.topic_id = store::sql::get<std::optional<Id>>(st.getColumn(4));
        n.preamble_md = store::sql::get<std::optional<std::string>>(st.getColumn(5));
        n.scenario_id = store::sql::get<std::optional<Id>>(st.getColumn(6));
        n.scenario_title = store::sql::get<std::optional<std::string>>(st.getColumn(7));
        n.scenario_md = store::sql::get<std::optional<std::string>>(st.getColumn(8));
        n.i18n_json = store::sql::get<std::string>(st.getColumn(9));
        n.scenario_i18n = store::sql::get<std::string>(st.getColumn(10));
        n.has_en = hat_en(n.i18n_json);
        n.skipped = store::sql::get<std::int64_t>(st.getColumn(11)) != 0;
        n.pool_n = store::sql::get<std::int64_t>(st.getColumn(12));
        n.sort_order = store::sql::get<std::int64_t>(st.getColumn(13));
        n.note = store::sql::get<std::string>(st.getColumn(14));
        n.next_node_id = store::sql::get<std::optional<Id>>(st.getColumn(15));
        n.next_item_id = store::sql::get<std::optional<Id>>(st.getColumn(16));
        nodes.push_back(std::move(n));
      },
      node);
  return nodes;
}

// Sorted by node and slot, as linear_items needs it. The titles form an object from language to
// translated title, with null where a translation has none. `archived`, the time budget, the note
// and the scenario come from the question, so they are the same wherever it is placed.
std::vector<PlaylistItemRow> load_items(SQLite::Database& db, Id node) {
  std::vector<PlaylistItemRow> items;
  store::sql::for_each_row(
      db,
      kSubtreeCte +
          "SELECT i.id, i.playlist_id, i.question_id, q.title, "
          "(SELECT json_group_object(j.key, json_extract(j.value, '$.title')) FROM json_each(q.i18n_json) j), "
          "q.qtype, i.sort_order, i.peer_instruction, i.priority, q.archived, q.time_budget_s, q.note, q.scenario_id "
          "FROM playlist_items i JOIN sub ON sub.id = i.playlist_id JOIN questions q ON q.id = i.question_id "
          "ORDER BY i.playlist_id, i.sort_order, i.id",
      [&](const SQLite::Statement& st) {
        PlaylistItemRow r;
        r.id = store::sql::get<Id>(st.getColumn(0));
        r.playlist_id = store::sql::get<Id>(st.getColumn(1));
        r.question_id = store::sql::get<Id>(st.getColumn(2));
        r.title = store::sql::get<std::string>(st.getColumn(3));
        r.titles_json = store::sql::get<std::optional<std::string>>(st.getColumn(4)).value_or("{}");
        r.qtype = store::sql::get<std::string>(st.getColumn(5));
        r.sort_order = store::sql::get<std::int64_t>(st.getColumn(6));
        r.peer_instruction = store::sql::get<bool>(st.getColumn(7));
        r.priority = store::sql::get<std::int64_t>(st.getColumn(8));
        r.archived = store::sql::get<bool>(st.getColumn(9));
        r.time_budget_s = store::sql::get<std::optional<std::int64_t>>(st.getColumn(10));
        r.note = store::sql::get<std::string>(st.getColumn(11));
        r.scenario_id = store::sql::get<std::optional<Id>>(st.getColumn(12));
        items.push_back(std::move(r));
      },
      node);
  return items;
}

// Gives one row per node of the subtree for its own items and time; nothing is added up from the
// nodes below. The fourth column is the highest number of openings of a single item: items opened
// three times and once give 3. Its COALESCE covers nodes without an opened item, where the grouped
// query returns no row. Pools do not limit the counts here.
std::vector<PlaylistProgress> load_progress(SQLite::Database& db, Id node) {
  std::vector<PlaylistProgress> progress;
  store::sql::for_each_row(
      db,
      kSubtreeCte +
          "SELECT s.id, "
          "(SELECT count(*) FROM playlist_items i WHERE i.playlist_id = s.id), "
          "(SELECT count(*) FROM playlist_items i WHERE i.playlist_id = s.id AND EXISTS "
          "(SELECT 1 FROM session_questions sq WHERE sq.playlist_item_id = i.id AND sq.opened_at IS NOT NULL)), "
          "COALESCE((SELECT count(*) FROM playlist_items i JOIN session_questions sq ON sq.playlist_item_id = i.id "
          "WHERE i.playlist_id = s.id AND sq.opened_at IS NOT NULL GROUP BY i.id ORDER BY 1 DESC LIMIT 1), 0), "
          "(SELECT COALESCE(SUM(" +
          kIntervalSeconds + "), 0.0) FROM playlist_time_log t WHERE t.playlist_id = s.id) FROM sub s",
      [&](const SQLite::Statement& st) {
        progress.push_back({store::sql::get<Id>(st.getColumn(0)), store::sql::get<std::int64_t>(st.getColumn(1)),
                            store::sql::get<std::int64_t>(st.getColumn(2)),
                            store::sql::get<std::int64_t>(st.getColumn(3)), store::sql::get<double>(st.getColumn(4))});
      },
      node);
  return progress;
}

}  // namespace

// Leaves progress empty and the items' scores and times at their defaults. The existence check is
// needed because the subtree query accepts any id and would return an empty tree.
PlaylistTree tree_structure(SQLite::Database& db, Id node) {
  ensure_exists(db, node);
  PlaylistTree tree;
  tree.nodes = load_nodes(db, node);
  tree.items = load_items(db, node);
  return tree;
}

// Adds the computed parts to the bare structure, matched by item id. An item missing from a map
// keeps its defaults, which keeps "never scored" apart from a score of zero.
PlaylistTree playlist_tree(SQLite::Database& db, Id node) {
  PlaylistTree tree = tree_structure(db, node);
  const auto scores = item_scores(db, node);
  const auto times = item_used_times(db, node);
  for (auto& item : tree.items) {
    if (const auto s = scores.find(item.id); s != scores.end()) {
      item.score = s->second.score;
      item.score_all = s->second.score_all;
      item.score_runs = s->second.runs;
    }
    if (const auto t = times.find(item.id); t != times.end()) {
      item.used_time_s = t->second.last_s;
      item.used_time_avg_s = t->second.mean_s;
      item.time_runs = t->second.runs;
    }
  }
  tree.progress = load_progress(db, node);
  return tree;
}

// Averages in two steps: the answers of a run first, then the runs of an item, so a run with few
// answers weighs as much as a full one. A first run with answers 1.0 and 0.0 has the mean 0.5, a
// second with one answer 1.0 has 1.0. The item then gets score 100 from the latest run, score_all
// 75 and 2 runs.
std::unordered_map<Id, ItemScore> item_scores(SQLite::Database& db, Id node) {
  struct RunSum {
    std::optional<std::string> opened_at;
    double sum = 0;
    std::int64_t n = 0;
  };
  // (item, run) -> counted answers. Cloze answers are graded against the solutions of every
  // language version, as the statistics do.
  std::map<std::pair<Id, Id>, RunSum> runs;
  struct Question {
    std::string qtype;
    json options;
    std::string body;
  };
  std::unordered_map<Id, Question> questions;
  // Returns one row per answer, without those of the client 'plenum' and without excluded
  // questions or answers. zv_cloze_body is not built into SQLite, so the connection must have it
  // registered.
  store::sql::for_each_row(
      db,
      kSubtreeCte +
          "SELECT i.id, sq.id, sq.opened_at, q.qtype, q.options_json, "
          "CASE WHEN q.qtype = 'cloze' THEN zv_cloze_body(q.body_md, q.i18n_json) ELSE q.body_md END, "
          "a.payload_json, a.grade "
          "FROM playlist_items i JOIN sub ON sub.id = i.playlist_id JOIN questions q ON q.id = i.question_id "
          "JOIN session_questions sq ON sq.playlist_item_id = i.id JOIN answers a ON a.session_question_id = sq.id "
          "JOIN session_participants sp ON sp.id = a.session_participant_id "
          "WHERE sp.client_id <> 'plenum' AND sq.excluded_at IS NULL AND a.excluded_at IS NULL",
      [&](const SQLite::Statement& st) {
        // Every answer row repeats its question: read the question's part once per item.
        const Id item = st.getColumn(0).getInt64();
        auto q = questions.find(item);
        if (q == questions.end())
          q = questions
                  .emplace(item, Question{st.getColumn(3).getString(), parse_or_null(st.getColumn(4).getString()),
                                          st.getColumn(5).getString()})
                  .first;
        const json payload = parse_or_null(st.getColumn(6).getString());
        const auto auto_score =
            answers::analysis::score_of(q->second.qtype, q->second.options, q->second.body, payload);
        // A stored grade takes precedence over the computed score and is held in percent: 75
        // becomes 0.75. A grade of 0 counts as a grade; just NULL falls back.
        std::optional<double> value;
        if (!st.getColumn(7).isNull())
          value = static_cast<double>(st.getColumn(7).getInt64()) / 100.0;
        else
          value = auto_score;
        // An answer with neither grade nor computed score is left out instead of lowering the mean
        // as a zero.
        if (!value) return;
        // The entry is created only once there is a value to add, so n is at least 1 when the mean
        // is formed.
        auto& run = runs[{item, st.getColumn(1).getInt64()}];
        run.opened_at = store::sql::get<std::optional<std::string>>(st.getColumn(2));
        run.sum += *value;
        ++run.n;
      },
      node);
  std::unordered_map<Id, std::vector<std::pair<RunKey, double>>> per_item;
  for (const auto& [key, run] : runs)
    per_item[key.first].push_back({RunKey{run.opened_at, key.second}, run.sum / static_cast<double>(run.n)});
  std::unordered_map<Id, ItemScore> out;
  for (auto& [item, list] : per_item) {
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    double total = 0;
    for (const auto& r : list) total += r.second;
    out[item] = {percent(list.back().second), percent(total / static_cast<double>(list.size())),
                 static_cast<std::uint32_t>(list.size())};
  }
  return out;
}

// Measures each run from opening to closing, so a run still open is not counted. Two runs of 40
// and then 60 seconds give last_s 60, mean_s 50 and 2 runs.
std::unordered_map<Id, ItemTimes> item_used_times(SQLite::Database& db, Id node) {
  std::unordered_map<Id, std::vector<std::pair<RunKey, double>>> per_item;
  store::sql::for_each_row(
      db,
      kSubtreeCte +
          "SELECT i.id, sq.id, sq.opened_at, (julianday(sq.closed_at) - julianday(sq.opened_at)) * 86400.0 "
          "FROM playlist_items i JOIN sub ON sub.id = i.playlist_id JOIN session_questions sq ON sq.playlist_item_id = "
          "i.id "
          "WHERE sq.opened_at IS NOT NULL AND sq.closed_at IS NOT NULL ORDER BY sq.opened_at, sq.id",
      [&](const SQLite::Statement& st) {
        if (st.getColumn(3).isNull()) return;  // a time text julianday cannot read
        const double seconds = st.getColumn(3).getDouble();
        // Runs closed at or before their opening are dropped and do not count as runs either.
        if (!(seconds > 0)) return;
        per_item[st.getColumn(0).getInt64()].push_back(
            {RunKey{store::sql::get<std::optional<std::string>>(st.getColumn(2)), st.getColumn(1).getInt64()},
             seconds});
      },
      node);
  std::unordered_map<Id, ItemTimes> out;
  for (auto& [item, list] : per_item) {
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    double total = 0;
    for (const auto& r : list) total += r.second;
    out[item] = {list.back().second, total / static_cast<double>(list.size()), static_cast<std::uint32_t>(list.size())};
  }
  return out;
}

// The pointer leads into `nodes` and is valid only while that vector is unchanged.
const PlaylistNode* PlaylistTree::node(Id id) const {
  for (const auto& n : nodes)
    if (n.id == id) return &n;
  return nullptr;
}

// Merges items and child nodes by slot, depth first. The result refers to rows in `items`, so the
// tree must outlive it and stay unchanged. A skipped child drops out with everything below it, but
// the flag of `root` itself is not looked at. An unknown root gives an empty list.
std::vector<std::reference_wrapper<const PlaylistItemRow>> PlaylistTree::linear_items(Id root) const {
  std::vector<std::reference_wrapper<const PlaylistItemRow>> out;
  const PlaylistNode* top = node(root);
  if (!top) return out;
  std::unordered_map<Id, std::vector<const PlaylistNode*>> children;
  std::unordered_map<Id, std::vector<const PlaylistItemRow*>> items_of;
  for (const auto& n : nodes)
    if (n.parent_id) children[*n.parent_id].push_back(&n);
  for (const auto& i : items) items_of[i.playlist_id].push_back(&i);
  // Shared empty lists let the lookups below bind a reference in either case, without copying a
  // vector.
  static const std::vector<const PlaylistNode*> no_nodes;
  static const std::vector<const PlaylistItemRow*> no_items;
  // A lambda cannot name itself, so it receives itself as the first argument to recurse.
  const auto visit = [&](const auto& self, Id id) -> void {
    const auto c = children.find(id);
    const auto& kids = c == children.end() ? no_nodes : c->second;
    const auto it = items_of.find(id);
    const auto& own = it == items_of.end() ? no_items : it->second;
    std::size_t k = 0;
    std::size_t i = 0;
    while (k < kids.size() || i < own.size()) {
      // With items at slots 0 and 2 and a child at 1, the child's items land between the two. The
      // strict comparison puts an item first on equal slots, and testing i first prevents a read
      // past the end of `own`.
      const bool take_node = i == own.size() || (k < kids.size() && kids[k]->sort_order < own[i]->sort_order);
      if (take_node) {
        const PlaylistNode* child = kids[k++];
        if (!child->skipped) self(self, child->id);
      } else {
        out.push_back(std::cref(*own[i++]));
      }
    }
  };
  visit(visit, top->id);
  return out;
}

// Topic and course names are null if the playlist has no such link, since the query joins them
// with LEFT JOIN.
ordered_json to_json(const PlaylistRoot& r) {
  return ordered_json{{"id", r.id},
                      {"name", r.name},
                      {"semester", opt(r.semester)},
                      {"course_id", opt(r.course_id)},
                      {"course_name", opt(r.course_name)},
                      {"topic_id", opt(r.topic_id)},
                      {"topic_name", opt(r.topic_name)},
                      {"created_at", opt(r.created_at)},
                      {"updated_at", opt(r.updated_at)},
                      {"total", r.total},
                      {"used", r.used},
                      {"time_s", finite_or_null(r.time_s)},
                      {"plan_s", opt(r.plan_s)},
                      {"is_sample", r.is_sample},
                      {"archived", r.archived},
                      {"i18n_json", r.i18n_json},
                      {"topic_i18n_json", opt(r.topic_i18n_json)},
                      {"course_i18n_json", opt(r.course_i18n_json)}};
}

ordered_json to_json(const PlaylistNode& n) {
  return ordered_json{{"id", n.id},
                      {"parent_id", opt(n.parent_id)},
                      {"kind", n.kind},
                      {"name", n.name},
                      {"topic_id", opt(n.topic_id)},
                      {"preamble_md", opt(n.preamble_md)},
                      {"scenario_id", opt(n.scenario_id)},
                      {"scenario_title", opt(n.scenario_title)},
                      {"scenario_md", opt(n.scenario_md)},
                      {"i18n_json", n.i18n_json},
                      {"scenario_i18n", n.scenario_i18n},
                      {"has_en", n.has_en},
                      {"skipped", n.skipped},
                      {"pool_n", n.pool_n},
                      {"sort_order", n.sort_order},
                      {"note", n.note},
                      {"next_node_id", opt(n.next_node_id)},
                      {"next_item_id", opt(n.next_item_id)}};
}

// The score and time fields stay null until a run has counted.
ordered_json to_json(const PlaylistItemRow& i) {
  return ordered_json{{"id", i.id},
                      {"playlist_id", i.playlist_id},
                      {"question_id", i.question_id},
                      {"title", i.title},
                      {"titles_json", i.titles_json},
                      {"qtype", i.qtype},
                      {"sort_order", i.sort_order},
                      {"peer_instruction", i.peer_instruction},
                      {"priority", i.priority},
                      {"archived", i.archived},
                      {"time_budget_s", opt(i.time_budget_s)},
                      {"note", i.note},
                      {"scenario_id", opt(i.scenario_id)},
                      {"score", opt(i.score)},
                      {"score_all", opt(i.score_all)},
                      {"score_runs", i.score_runs},
                      {"used_time_s", finite_or_null(i.used_time_s)},
                      {"used_time_avg_s", finite_or_null(i.used_time_avg_s)},
                      {"time_runs", i.time_runs}};
}

ordered_json to_json(const PlaylistProgress& p) {
  return ordered_json{
      {"id", p.id}, {"total", p.total}, {"used", p.used}, {"runs", p.runs}, {"time_s", finite_or_null(p.time_s)}};
}

// For a tree from tree_structure, progress is written as an empty array, so the three keys are
// present in either case.
ordered_json to_json(const PlaylistTree& t) {
  ordered_json nodes = ordered_json::array();
  for (const auto& n : t.nodes) nodes.push_back(to_json(n));
  ordered_json items = ordered_json::array();
  for (const auto& i : t.items) items.push_back(to_json(i));
  ordered_json progress = ordered_json::array();
  for (const auto& p : t.progress) progress.push_back(to_json(p));
  return ordered_json{{"nodes", std::move(nodes)}, {"items", std::move(items)}, {"progress", std::move(progress)}};
}

}  // namespace zv::playlists
