/*
 * Recursive SQL queries follow the parent links up from a topic or playlist node, or down from a
 * topic. Each walk counts its depth in the query, with the start id bound as ?1 and the bound as
 * ?2. A row that reaches the bound sets a flag, and the error is thrown once the query has run
 * out, so a caller gets a complete result or an exception.
 */
#include "store/topic_walk.hpp"

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "store/sql.hpp"

namespace zv::store::topic_walk {
namespace {

[[noreturn]] void damaged() {
  throw AppError::invalid(std::string(tr("Die Baumstruktur ist beschädigt (die Oberknoten bilden einen Kreis)",
                                         "The tree is damaged (the parent links form a cycle)")));
}

// The query must yield id, kind, name, i18n_json, note and depth in this column order.
std::vector<Glied> chain(SQLite::Database& db, const std::string& query, std::int64_t id) {
  std::vector<Glied> out;
  bool too_deep = false;
  sql::for_each_row(
      db, query,
      [&](const SQLite::Statement& r) {
        // The SQL steps on while d < 1000, so a loop ends with a row at d = 1000. A node with 999
        // ancestors passes, one with 1000 is refused.
        if (sql::get<std::int64_t>(r.getColumn(5)) >= kMaxDepth) too_deep = true;
        out.push_back({sql::get<std::int64_t>(r.getColumn(0)), sql::get<std::string>(r.getColumn(1)),
                       sql::get<std::string>(r.getColumn(2)), sql::get<std::string>(r.getColumn(3)),
                       sql::get<std::string>(r.getColumn(4))});
      },
      id, kMaxDepth);
  if (too_deep) damaged();
  return out;
}

}  // namespace

std::vector<Glied> topic_chain(SQLite::Database& db, std::int64_t topic_id) {
  // The final join promises no order, hence ORDER BY up.d. A parent_id that is NULL or matches no
  // row ends the chain.
  return chain(db,
               "WITH RECURSIVE up(id, parent_id, d) AS ("
               " SELECT id, parent_id, 0 FROM topics WHERE id = ?1"
               " UNION ALL SELECT t.id, t.parent_id, up.d + 1 FROM topics t JOIN up ON t.id = up.parent_id"
               " WHERE up.d < ?2) "
               "SELECT t.id, 'topic', t.name, t.i18n_json, t.note, up.d FROM up JOIN topics t ON t.id = up.id "
               "ORDER BY up.d",
               topic_id);
}

std::vector<Glied> playlist_chain(SQLite::Database& db, std::int64_t node_id) {
  return chain(db,
               "WITH RECURSIVE up(id, parent_id, d) AS ("
               " SELECT id, parent_id, 0 FROM playlists WHERE id = ?1"
               " UNION ALL SELECT p.id, p.parent_id, up.d + 1 FROM playlists p JOIN up ON p.id = up.parent_id"
               " WHERE up.d < ?2) "
               "SELECT p.id, p.kind, p.name, p.i18n_json, p.note, up.d FROM up JOIN playlists p ON p.id = up.id "
               "ORDER BY up.d",
               node_id);
}

std::vector<std::int64_t> subtree(SQLite::Database& db, std::int64_t topic_id) {
  std::vector<std::int64_t> out;
  bool too_deep = false;
  // ORDER BY 2 inside the recursion makes SQLite expand the pending row with the smallest depth
  // first, which puts parents before their children.
  sql::for_each_row(
      db,
      "WITH RECURSIVE down(id, d) AS ("
      " SELECT id, 0 FROM topics WHERE id = ?1"
      " UNION ALL SELECT t.id, down.d + 1 FROM topics t JOIN down ON t.parent_id = down.id WHERE down.d < ?2"
      " ORDER BY 2) "
      "SELECT id, d FROM down",
      [&](const SQLite::Statement& r) {
        if (sql::get<std::int64_t>(r.getColumn(1)) >= kMaxDepth) too_deep = true;
        out.push_back(sql::get<std::int64_t>(r.getColumn(0)));
      },
      topic_id, kMaxDepth);
  if (too_deep) damaged();
  return out;
}

// Ids 3 and 7 give [3,7]; an empty list gives [].
std::string ids_json(const std::vector<std::int64_t>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(ids[i]);
  }
  out += ']';
  return out;
}

}  // namespace zv::store::topic_walk
