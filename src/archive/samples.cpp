#include "archive/samples.hpp"

#include <SQLiteCpp/Database.h>

#include "store/sql.hpp"

namespace zv::archive::samples {

void als_beispiel_markieren(SQLite::Database& db, std::optional<std::int64_t> topic_id,
                            std::optional<std::int64_t> playlist_id) {
  if (topic_id) {
    store::sql::execute(db, "UPDATE topics SET is_sample = 1 WHERE id = ?1", *topic_id);
    store::sql::execute(db,
                        "INSERT OR REPLACE INTO sample_sets (entity, entity_id, set_name) VALUES ('topic', ?1, 'fragetypen')",
                        *topic_id);
  }
  if (playlist_id) {
    store::sql::execute(db, "UPDATE playlists SET is_sample = 1 WHERE id = ?1", *playlist_id);
    store::sql::execute(
        db, "INSERT OR REPLACE INTO sample_sets (entity, entity_id, set_name) VALUES ('playlist', ?1, 'fragetypen')",
        *playlist_id);
  }
}

}  // namespace zv::archive::samples
