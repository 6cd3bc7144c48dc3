/*
 * Builds transfer bundles from playlists or from courses by reading the database. A playlist
 * export first walks the chosen trees, handing out question and scenario keys on the way, then
 * collects the topics those questions need, then gives each scenario a place, and finally writes
 * topic records cut down to that material. The order matters, since later steps read the key map,
 * question list and export state that earlier ones filled. Material without a topic to go to lands
 * in one extra topic record at the end. Course exports share none of this state and carry
 * participants instead.
 */
#include "transfer/export_playlists.hpp"

#include <fmt/format.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <algorithm>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "store/sql.hpp"

namespace zv::transfer {

namespace sql = store::sql;

// Emplace leaves a known id at its old index, so adding 40, 7, 40 returns "q1", "q2", "q1" and
// stores two ids.
std::string QuestionList::add(std::int64_t question_id) {
  const auto [it, fresh] = positions_.emplace(question_id, ids_.size());
  if (fresh) ids_.push_back(question_id);
  return "q" + std::to_string(it->second + 1);
}

// The id must have been added before; at() throws std::out_of_range for an unknown one.
std::string QuestionList::key_of(std::int64_t question_id) const {
  return "q" + std::to_string(positions_.at(question_id) + 1);
}

namespace {
std::vector<std::int64_t> ids_of(SQLite::Database& db, const std::string& query) {
  std::vector<std::int64_t> out;
  sql::for_each_row(db, query, [&](const SQLite::Statement& row) { out.push_back(column::integer(row.getColumn(0))); });
  return out;
}

// Recursive worker behind playlist_node. It reads the node, then its items, then its children, and
// keeps the ids between the root and the current node in on_path. Without that check a parent_id
// loop would recurse without end.
PlaylistX playlist_node_guarded(SQLite::Database& db, std::int64_t id, KeyMap& keys, QuestionList& questions,
                                std::set<std::int64_t>& on_path) {
  if (!on_path.insert(id).second) throw AppError::db(fmt::format("the playlist tree has a cycle at node {}", id));
  PlaylistX p;
  std::optional<std::int64_t> scenario_id;
  std::string i18n_text;
  {
    auto st =
        sql::prepare(db,
                     "SELECT name, kind, preamble_md, scenario_id, skipped, i18n_json, archived, pool_n, note, uid\n"
                     "               FROM playlists WHERE id = ?1",
                     id);
    if (!st.executeStep()) throw AppError::not_found();
    p.name = column::text(st.getColumn(0));
    p.kind = column::text(st.getColumn(1));
    p.preamble_md = column::optional_text(st.getColumn(2));
    scenario_id = column::optional_integer(st.getColumn(3));
    p.skipped = column::flag(st.getColumn(4));
    i18n_text = column::text(st.getColumn(5));
    p.archived = column::flag(st.getColumn(6));
    p.pool_n = column::integer(st.getColumn(7));
    p.note = column::text(st.getColumn(8));
    p.uid = column::optional_text(st.getColumn(9));
  }
  // Holds the items' sort_order values next to p.items, because the record itself does not keep
  // them and the children are placed by them below.
  std::vector<std::int64_t> item_positions;
  sql::for_each_row(
      db,
      "SELECT question_id, peer_instruction, priority, sort_order FROM playlist_items\n"
      "              WHERE playlist_id = ?1 ORDER BY sort_order, id",
      [&](const SQLite::Statement& row) {
        item_positions.push_back(column::integer(row.getColumn(3)));
        PlaylistItemX item;
        item.question = questions.add(column::integer(row.getColumn(0)));
        item.peer_instruction = column::flag(row.getColumn(1));
        const std::int64_t priority = column::integer(row.getColumn(2));
        // Priority 2 is expressed by leaving the field unset; another value, such as 1 or 3, is
        // written out.
        if (priority != 2) item.priority = priority;
        p.items.push_back(std::move(item));
      },
      id);
  // The child ids are gathered completely before the recursion, so no row loop is still running
  // while deeper levels issue their own queries.
  std::vector<std::pair<std::int64_t, std::int64_t>> children;
  sql::for_each_row(
      db, "SELECT id, sort_order FROM playlists WHERE parent_id = ?1 ORDER BY sort_order, id",
      [&](const SQLite::Statement& row) {
        children.emplace_back(column::integer(row.getColumn(0)), column::integer(row.getColumn(1)));
      },
      id);
  for (const auto& [child_id, child_position] : children) {
    PlaylistX child = playlist_node_guarded(db, child_id, keys, questions, on_path);
    // Items and child playlists share one sort order, and a child records how many items stand
    // before it. With items at 0, 1 and 3, a child at 2 gets after_items 2. On a tie the item
    // counts as earlier. A child behind all items, here at 3 or later, leaves the field unset.
    const auto before = static_cast<std::uint64_t>(std::count_if(item_positions.begin(), item_positions.end(),
                                                                 [&](std::int64_t s) { return s <= child_position; }));
    if (before < item_positions.size()) child.after_items = before;
    p.children.push_back(std::move(child));
  }
  p.i18n = i18n_value(i18n_text);
  // The key is taken after the children were visited, so a scenario first met in a child gets a
  // lower number than one first met here.
  if (scenario_id) p.scenario = keys.key_for(*scenario_id);
  // Leaving the node takes it off the path again, so the set describes ancestors rather than all
  // nodes seen.
  on_path.erase(id);
  return p;
}

// One column of the single row of the query; no row is a database failure.
template <class F, class... A>
auto single_row(SQLite::Database& db, const std::string& query, F&& read, const A&... args) {
  auto st = sql::prepare(db, query, args...);
  if (!st.executeStep()) throw sql::NoRow();
  // The reader runs while the statement still stands on its row and must return values that
  // outlive it.
  return read(st);
}
}  // namespace

PlaylistX playlist_node(SQLite::Database& db, std::int64_t id, KeyMap& keys, QuestionList& questions) {
  std::set<std::int64_t> on_path;
  return playlist_node_guarded(db, id, keys, questions, on_path);
}

// Writes a topic with just the scenarios and questions placed in it and descends into needed
// children alone. It relies on needed_topics holding the ancestors of each needed topic; with a
// gap there, the material below would never be reached from the root.
TopicX minimal_node(SQLite::Database& db, std::int64_t topic_id, const PlaylistExportState& state, KeyMap& keys) {
  TopicX t = single_row(
      db, "SELECT name, archived, i18n_json, note, uid FROM topics WHERE id = ?1",
      [](SQLite::Statement& st) {
        TopicX out;
        out.name = column::text(st.getColumn(0));
        out.archived = column::flag(st.getColumn(1));
        out.i18n = i18n_value(column::text(st.getColumn(2)));
        out.note = column::text(st.getColumn(3));
        out.uid = column::optional_text(st.getColumn(4));
        return out;
      },
      topic_id);
  for (const auto& [sid, key] : keys.in_key_order()) {
    const auto place = state.scenario_places.find(sid);
    if (place != state.scenario_places.end() && place->second == topic_id)
      t.scenarios.push_back(load_scenario(db, sid, key));
  }
  for (const auto qid : state.questions.ids()) {
    // A question without a topic holds an empty optional, which differs from every topic id, so it
    // is passed over here and written by export_playlists.
    if (state.question_topics.at(qid) != topic_id) continue;
    QuestionX q = load_question(db, qid, keys);
    q.key = state.questions.key_of(qid);
    t.questions.push_back(std::move(q));
  }
  std::vector<std::int64_t> children;
  sql::for_each_row(
      db, "SELECT id FROM topics WHERE parent_id = ?1 ORDER BY sort_order, id",
      [&](const SQLite::Statement& row) { children.push_back(column::integer(row.getColumn(0))); }, topic_id);
  for (const auto child : children)
    if (state.needed_topics.contains(child)) t.children.push_back(minimal_node(db, child, state, keys));
  return t;
}

Bundle export_playlists(SQLite::Database& db, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) throw AppError::invalid(std::string(tr("Keine Playlist ausgewählt", "No playlist selected")));
  KeyMap keys;
  PlaylistExportState state;
  std::vector<PlaylistX> trees;
  // All trees share one key map and one question list, so a question used in two playlists keeps a
  // single key and is exported once.
  for (const auto id : ids) trees.push_back(playlist_node(db, id, keys, state.questions));
  // Copied now because the trees are moved into the bundle at the end.
  const std::string first_name = trees.front().name;

  std::vector<std::int64_t> loose_questions;
  for (const auto qid : state.questions.ids()) {
    // Two levels of optional: the outer one is empty when the question row does not exist, the
    // inner one when the question has no topic.
    const auto topic =
        sql::maybe_one<std::optional<std::int64_t>>(db, "SELECT topic_id FROM questions WHERE id = ?1", qid);
    if (!topic) throw AppError::not_found();
    state.question_topics[qid] = *topic;
    if (!*topic) {
      loose_questions.push_back(qid);
      continue;
    }
    std::optional<std::int64_t> t = *topic;
    // Climbs towards the root and stops at the first topic already in the set, whose ancestors
    // were added along with it. If one question brought in C, B and A, a second one in D under B
    // adds D and stops at B. The same test ends a loop in the parent links.
    while (t && state.needed_topics.insert(*t).second) {
      t = single_row(
          db, "SELECT parent_id FROM topics WHERE id = ?1",
          [](SQLite::Statement& st) { return column::optional_integer(st.getColumn(0)); }, *t);
    }
  }
  std::map<std::int64_t, std::optional<std::int64_t>> question_scenarios;
  for (const auto qid : state.questions.ids()) {
    const auto sid = single_row(
        db, "SELECT scenario_id FROM questions WHERE id = ?1",
        [](SQLite::Statement& st) { return column::optional_integer(st.getColumn(0)); }, qid);
    question_scenarios[qid] = sid;
    // Scenarios known only through questions get their numbers after those the playlists named.
    // This must be finished before the next loop, which walks the keys handed out so far.
    if (sid) keys.key_for(*sid);
  }
  std::vector<std::int64_t> loose_scenarios;
  for (const auto& [sid, key] : keys.in_key_order()) {
    const std::int64_t own_topic = single_row(
        db, "SELECT topic_id FROM scenarios WHERE id = ?1",
        [](SQLite::Statement& st) { return column::integer(st.getColumn(0)); }, sid);
    std::optional<std::int64_t> place;
    // A scenario stays in its own topic if that topic is exported anyway. Otherwise it goes to the
    // topic of the first listed question that uses it, even when that question has none; then, or
    // when no question uses it, the scenario is loose.
    if (state.needed_topics.contains(own_topic)) {
      place = own_topic;
    } else {
      for (const auto qid : state.questions.ids()) {
        if (question_scenarios[qid] == sid) {
          place = state.question_topics[qid];
          break;
        }
      }
    }
    state.scenario_places[sid] = place;
    if (!place) loose_scenarios.push_back(sid);
  }

  std::vector<TopicX> topics;
  for (const auto root : ids_of(db, "SELECT id FROM topics WHERE parent_id IS NULL ORDER BY sort_order, id"))
    if (state.needed_topics.contains(root)) topics.push_back(minimal_node(db, root, state, keys));
  if (!loose_questions.empty() || !loose_scenarios.empty()) {
    TopicX loose;
    loose.name = first_name;
    // key_for returns the key given earlier, since the loose ids were taken from this map.
    for (const auto sid : loose_scenarios) loose.scenarios.push_back(load_scenario(db, sid, keys.key_for(sid)));
    for (const auto qid : loose_questions) {
      QuestionX q = load_question(db, qid, keys);
      q.key = state.questions.key_of(qid);
      loose.questions.push_back(std::move(q));
    }
    topics.push_back(std::move(loose));
  }

  Bundle b = bundle_head(db);
  b.source_path = {first_name};
  b.topics = std::move(topics);
  b.playlists = std::move(trees);
  ensure_readable_depth(b);
  return b;
}

Bundle export_all_playlists(SQLite::Database& db) {
  // Roots are enough, because playlist_node brings the whole subtree along.
  const auto ids = ids_of(db, "SELECT id FROM playlists WHERE parent_id IS NULL ORDER BY sort_order, id");
  if (ids.empty()) throw AppError::invalid(std::string(tr("Es gibt keine Playlists", "There are no playlists")));
  return export_playlists(db, ids);
}

namespace {
CourseX course_record(SQLite::Database& db, std::int64_t course_id) {
  CourseX c;
  {
    auto st = sql::prepare(
        db, "SELECT name, semester, description, purge_after, archived, i18n_json FROM courses WHERE id = ?1",
        course_id);
    if (!st.executeStep()) throw AppError::not_found();
    c.name = column::text(st.getColumn(0));
    c.semester = column::text(st.getColumn(1));
    c.description = column::text(st.getColumn(2));
    c.purge_after = column::optional_text(st.getColumn(3));
    c.archived = column::flag(st.getColumn(4));
    c.i18n = i18n_value(column::text(st.getColumn(5)));
  }
  // Ties under ZV_NAME by id, so that two exports of the same course are the same text.
  sql::for_each_row(
      db,
      "SELECT display_name, import_ref, email, note, active, short_code\n"
      "           FROM participants WHERE course_id = ?1 ORDER BY display_name COLLATE ZV_NAME, id",
      [&](const SQLite::Statement& row) {
        ParticipantX p;
        p.display_name = column::text(row.getColumn(0));
        p.import_ref = column::optional_text(row.getColumn(1));
        p.email = column::optional_text(row.getColumn(2));
        p.note = column::optional_text(row.getColumn(3));
        p.active = column::flag(row.getColumn(4));
        p.short_code = column::optional_text(row.getColumn(5));
        c.participants.push_back(std::move(p));
      },
      course_id);
  return c;
}
}  // namespace

Bundle export_course(SQLite::Database& db, std::int64_t course_id) {
  CourseX c = course_record(db, course_id);
  Bundle b = bundle_head(db);
  b.courses.push_back(std::move(c));
  return b;
}

// Courses come in name order with ties broken by id, which keeps the bundle's order stable between
// exports.
Bundle export_all_courses(SQLite::Database& db) {
  const auto ids = ids_of(db, "SELECT id FROM courses ORDER BY name COLLATE ZV_NAME, id");
  if (ids.empty()) throw AppError::invalid(std::string(tr("Es gibt keine Kurse", "There are no courses")));
  Bundle b = bundle_head(db);
  for (const auto id : ids) b.courses.push_back(course_record(db, id));
  return b;
}

}  // namespace zv::transfer
