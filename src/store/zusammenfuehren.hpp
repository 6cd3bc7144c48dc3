#pragma once
// What merging and the data folder need to know of a database's content.
#include <SQLiteCpp/Database.h>

#include <cstdint>

namespace zv::store::zusammenfuehren {

// The teacher's own content: topics outside every sample subtree, courses that are no samples,
// and top-level playlists that are no samples. Throws the database error (e.g. a schema without
// the sample flags).
std::int64_t eigene_inhalte(SQLite::Database& db);

}  // namespace zv::store::zusammenfuehren
