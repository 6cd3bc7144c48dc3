/*
 * Counts in a single query how much of a database is not sample content.
 */
#include "store/zusammenfuehren.hpp"

#include "store/sql.hpp"

namespace zv::store::zusammenfuehren {

std::int64_t eigene_inhalte(SQLite::Database& db) {
  // UNION drops ids already found, so the recursion ends even if parent links form a cycle. A
  // topic below a sample topic counts as sample whatever its own flag says.
  return sql::one<std::int64_t>(db,
                                "WITH RECURSIVE probe(id) AS ("
                                "  SELECT id FROM topics WHERE is_sample = 1"
                                "  UNION SELECT t.id FROM topics t JOIN probe p ON t.parent_id = p.id) "
                                "SELECT (SELECT COUNT(*) FROM topics WHERE id NOT IN (SELECT id FROM probe))"
                                " + (SELECT COUNT(*) FROM courses WHERE is_sample = 0)"
                                " + (SELECT COUNT(*) FROM playlists WHERE is_sample = 0 AND parent_id IS NULL)");
}

}  // namespace zv::store::zusammenfuehren
