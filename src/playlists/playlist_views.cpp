/*
 * Reads playlist nodes and what hangs on them into plain structs and writes the structs out as
 * JSON with a fixed key order; note_set is the one function that changes data. Ancestors and
 * descendants are found by recursive queries or by a loop over parent ids, while topics are loaded
 * whole and walked in memory. print_data builds on node_info for its path and on tree_structure
 * for its nodes. Nothing is kept between calls, so they can come in any order. Several views run
 * more than one query, so a caller who needs a single consistent state against other connections
 * must hold a transaction.
 */
#include "playlists/playlist_views.hpp"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "common/error.hpp"
#include "question/qlang.hpp"
#include "store/sql.hpp"
#include "common/text.hpp"

namespace zv::playlists::playlist_views {

namespace pl = playlists;
using bank::questions::MerkZiel;
using nlohmann::ordered_json;

namespace {

// Expects id, kind, name, i18n_json and note in columns 0 to 4; both queries in note_targets must
// keep that order. The depth is passed in because the upward query does not select one.
MerkZiel node_target(const SQLite::Statement& st, std::int64_t tiefe) {
  return {"node",
          st.getColumn(0).getInt64(),
          st.getColumn(1).getString(),
          st.getColumn(2).getString(),
          st.getColumn(3).getString(),
          st.getColumn(4).getString(),
          tiefe};
}

struct Topic {
  std::optional<Id> parent;
  std::string name;
  std::string i18n_json;
  std::string note;
  std::int64_t sort = 0;
};

using TopicPath = std::vector<std::pair<std::int64_t, Id>>;  // (sort_order, id), topmost first

// Ends the walk if parent ids form a circle. A longer chain keeps the 64 topics nearest to the
// start and loses its top.
constexpr std::size_t kMaxTopicPath = 64;

// Collects from the topic upwards, then reverses. Topic 7 (sort 2) below topic 3 (sort 1) gives
// (1,3), (2,7). An unknown start gives an empty path, and a parent missing from the map ends it
// early.
TopicPath topic_path(const std::unordered_map<Id, Topic>& topics, Id start) {
  TopicPath path;
  auto at = topics.find(start);
  while (at != topics.end() && path.size() < kMaxTopicPath) {
    path.emplace_back(at->second.sort, at->first);
    if (!at->second.parent) break;
    at = topics.find(*at->second.parent);
  }
  std::reverse(path.begin(), path.end());
  return path;
}

// The topic tree of the questions in the subtree: every topic in use and the topics above it,
// depth first, siblings by sort_order then id.
std::vector<MerkZiel> topic_targets(SQLite::Database& db, Id node) {
  std::vector<Id> used;
  store::sql::for_each_row(
      db,
      pl::kSubtreeCte +
          "SELECT DISTINCT q.topic_id FROM playlist_items i JOIN sub ON sub.id = i.playlist_id "
          "JOIN questions q ON q.id = i.question_id WHERE q.topic_id IS NOT NULL",
      [&](const SQLite::Statement& st) { used.push_back(st.getColumn(0).getInt64()); }, node);
  if (used.empty()) return {};

  std::unordered_map<Id, Topic> topics;
  store::sql::for_each_row(
      db, "SELECT id, parent_id, name, i18n_json, note, sort_order FROM topics", [&](const SQLite::Statement& st) {
        topics[st.getColumn(0).getInt64()] = {
            store::sql::get<std::optional<Id>>(st.getColumn(1)), store::sql::get<std::string>(st.getColumn(2)),
            store::sql::get<std::string>(st.getColumn(3)), store::sql::get<std::string>(st.getColumn(4)),
            store::sql::get<std::int64_t>(st.getColumn(5))};
      });

  std::vector<TopicPath> paths;
  for (const Id topic : used) {
    const auto path = topic_path(topics, topic);
    // Each leading part of a path is the path of an ancestor, so this adds the topics above as
    // well, once each. The paths A-B and A-C yield A, A-B and A-C.
    for (std::size_t len = 1; len <= path.size(); ++len) {
      TopicPath lead(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(len));
      if (std::find(paths.begin(), paths.end(), lead) == paths.end()) paths.push_back(std::move(lead));
    }
  }
  // Vectors compare element by element and a prefix sorts before its extensions. That alone puts a
  // parent ahead of its children and siblings in sort_order, then id.
  std::stable_sort(paths.begin(), paths.end());

  std::vector<MerkZiel> out;
  for (const auto& path : paths) {
    const Id id = path.back().second;
    const Topic& t = topics.at(id);
    out.push_back({"topic", id, "topic", t.name, t.i18n_json, t.note, static_cast<std::int64_t>(path.size()) - 1});
  }
  return out;
}

// Text that is not valid JSON is handed on as null instead of throwing, so one damaged row does
// not fail the whole view.
std::string node_name(const std::string& name, const std::string& i18n_json, const std::optional<std::string>& lang) {
  if (!lang) return name;
  const auto i18n = nlohmann::json::parse(i18n_json, nullptr, /*allow_exceptions=*/false);
  return question::qlang::overlay_field(*lang, name, i18n.is_discarded() ? nlohmann::json() : i18n, "name");
}

}  // namespace

// ---- Notes ----------------------------------------------------------------------------------

void note_set(SQLite::Database& db, Id node, std::string_view note) {
  // SQLite counts matched rows, not altered ones, so saving an unchanged note still succeeds and
  // zero means an unknown node.
  if (store::sql::execute(db, "UPDATE playlists SET note = ?2 WHERE id = ?1", node, common::text::trim(note)) == 0)
    throw AppError::not_found();
}

// The depth tells the three blocks apart: the node and its ancestors carry 0, the nodes below
// start at 1, and topics start again at 0. The path key is padded with zeros because it is
// compared as text: unpadded, slot 10 would sort before slot 2.
std::vector<MerkZiel> note_targets(SQLite::Database& db, Id node) {
  pl::ensure_exists(db, node);
  std::vector<MerkZiel> out;
  store::sql::for_each_row(
      db,
      "WITH RECURSIVE kette(id, parent_id, kind, name, i18n_json, note, hoch) AS ("
      "SELECT id, parent_id, kind, name, i18n_json, note, 0 FROM playlists WHERE id = ?1 "
      "UNION ALL SELECT p.id, p.parent_id, p.kind, p.name, p.i18n_json, p.note, k.hoch + 1 "
      "FROM playlists p JOIN kette k ON p.id = k.parent_id) "
      "SELECT id, kind, name, i18n_json, note FROM kette ORDER BY hoch",
      [&](const SQLite::Statement& st) { out.push_back(node_target(st, 0)); }, node);
  // The path key orders depth first by slot; the id after each slot keeps siblings that share a
  // slot value apart.
  store::sql::for_each_row(
      db,
      "WITH RECURSIVE unter(id, kind, name, i18n_json, note, tiefe, pfad) AS ("
      "SELECT id, kind, name, i18n_json, note, 1, printf('%08d', sort_order) || ':' || printf('%020d', id) "
      "FROM playlists WHERE parent_id = ?1 "
      "UNION ALL SELECT p.id, p.kind, p.name, p.i18n_json, p.note, u.tiefe + 1, "
      "u.pfad || '/' || printf('%08d', p.sort_order) || ':' || printf('%020d', p.id) "
      "FROM playlists p JOIN unter u ON p.parent_id = u.id) "
      "SELECT id, kind, name, i18n_json, note, tiefe FROM unter ORDER BY pfad",
      [&](const SQLite::Statement& st) { out.push_back(node_target(st, st.getColumn(5).getInt64())); }, node);
  auto topics = topic_targets(db, node);
  out.insert(out.end(), std::make_move_iterator(topics.begin()), std::make_move_iterator(topics.end()));
  return out;
}

// ---- Node info, print data, node list ---------------------------------------------------------

NodeInfo node_info(SQLite::Database& db, Id node, const std::optional<std::string>& lang) {
  pl::ensure_exists(db, node);
  std::vector<std::string> names;
  NodeInfo info;
  std::optional<Id> at = node;
  SQLite::Statement read(db, "SELECT name, parent_id, i18n_json FROM playlists WHERE id = ?1");
  while (at) {
    read.reset();
    store::sql::bind_all(read, *at);
    if (!read.executeStep()) throw store::sql::NoRow();
    names.push_back(node_name(read.getColumn(0).getString(), read.getColumn(2).getString(), lang));
    // Overwritten at each step up, so the topmost id remains after the loop.
    info.root_id = *at;
    at = store::sql::get<std::optional<Id>>(read.getColumn(1));
  }
  std::reverse(names.begin(), names.end());
  for (std::size_t i = 0; i < names.size(); ++i) info.path += (i ? " › " : "") + names[i];
  // Counts the node's own rows, not those of nodes below it, with an open row running up to now.
  // julianday gives days, hence the factor 86400.
  info.time_s =
      store::sql::one<double>(db,
                              "SELECT COALESCE(SUM((julianday(COALESCE(ended_at, datetime('now'))) - "
                              "julianday(started_at)) * 86400.0), 0.0) FROM playlist_time_log WHERE playlist_id = ?1",
                              node);
  return info;
}

// Yields one question entry per item, so a question placed in two nodes of the subtree appears
// twice. An unknown node already fails in node_info.
PrintData print_data(SQLite::Database& db, Id node, const std::optional<std::string>& lang) {
  PrintData data;
  data.path = node_info(db, node, lang).path;
  data.nodes = pl::tree_structure(db, node).nodes;
  const std::string language = lang.value_or("");
  store::sql::for_each_row(
      db,
      pl::kSubtreeCte +
          "SELECT i.playlist_id, q.title, q.qtype, q.body_md, q.options_json, q.solution_md, i.sort_order, "
          "i.question_id, q.i18n_json FROM playlist_items i JOIN sub ON sub.id = i.playlist_id "
          "JOIN questions q ON q.id = i.question_id ORDER BY i.playlist_id, i.sort_order, i.id",
      [&](const SQLite::Statement& st) {
        // The solution (column 5) is passed before the options (column 4), unlike the order in the
        // SELECT. All arguments are strings, so the compiler would not notice a swap.
        const auto texts = question::qlang::overlay_stored(language, st.getColumn(1).getString(),
                                                           st.getColumn(3).getString(), st.getColumn(5).getString(),
                                                           st.getColumn(4).getString(), st.getColumn(8).getString());
        data.questions.push_back({st.getColumn(0).getInt64(), st.getColumn(7).getInt64(), texts.title,
                                  st.getColumn(2).getString(), texts.body_md, texts.options_json, texts.solution_md,
                                  st.getColumn(6).getInt64()});
      },
      node);
  return data;
}

// Carries the main playlist's id down from each top-level row. SQLite sorts NULL first, so the
// main playlist leads its group; the rest is grouped by parent id, not depth first, and a reader
// has to rebuild the tree from parent_id.
std::vector<PlaylistNodeFlat> playlist_nodes_all(SQLite::Database& db) {
  std::vector<PlaylistNodeFlat> out;
  store::sql::for_each_row(
      db,
      "WITH RECURSIVE sub(id, root) AS (SELECT id, id FROM playlists WHERE parent_id IS NULL "
      "UNION ALL SELECT p.id, sub.root FROM playlists p JOIN sub ON p.parent_id = sub.id) "
      "SELECT p.id, p.parent_id, s.root, p.kind, p.name, p.sort_order, p.i18n_json "
      "FROM sub s JOIN playlists p ON p.id = s.id ORDER BY s.root, p.parent_id, p.sort_order, p.id",
      [&](const SQLite::Statement& st) {
        out.push_back({st.getColumn(0).getInt64(), store::sql::get<std::optional<Id>>(st.getColumn(1)),
                       st.getColumn(2).getInt64(), st.getColumn(3).getString(), st.getColumn(4).getString(),
                       st.getColumn(5).getInt64(), st.getColumn(6).getString()});
      });
  return out;
}

ordered_json to_json(const NodeInfo& i) {
  ordered_json j;
  j["path"] = i.path;
  j["time_s"] = i.time_s;
  j["root_id"] = i.root_id;
  return j;
}

ordered_json to_json(const PrintQuestion& q) {
  ordered_json j;
  j["node_id"] = q.node_id;
  j["question_id"] = q.question_id;
  j["title"] = q.title;
  j["qtype"] = q.qtype;
  j["body_md"] = q.body_md;
  j["options_json"] = q.options_json;
  j["solution_md"] = q.solution_md;
  j["sort_order"] = q.sort_order;
  return j;
}

ordered_json to_json(const PrintData& d) {
  ordered_json j;
  j["path"] = d.path;
  // Set up as arrays beforehand, so an empty list is written as an empty array and not as null.
  j["nodes"] = ordered_json::array();
  for (const auto& n : d.nodes) j["nodes"].push_back(pl::to_json(n));
  j["questions"] = ordered_json::array();
  for (const auto& q : d.questions) j["questions"].push_back(to_json(q));
  return j;
}

ordered_json to_json(const PlaylistNodeFlat& n) {
  ordered_json j;
  j["id"] = n.id;
  j["parent_id"] = n.parent_id ? ordered_json(*n.parent_id) : ordered_json(nullptr);
  j["root_id"] = n.root_id;
  j["kind"] = n.kind;
  j["name"] = n.name;
  j["sort_order"] = n.sort_order;
  j["i18n_json"] = n.i18n_json;
  return j;
}

}  // namespace zv::playlists::playlist_views
