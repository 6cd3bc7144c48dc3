#pragma once
// Sample content: which topics, courses and playlists belong to a sample set.
#include <cstdint>
#include <optional>

namespace SQLite {
class Database;
}

namespace zv::archive::samples {

// Marks the topic and then the playlist (each where given) as sample content of the set
// "fragetypen"; stops at the first database failure (SQLite::Exception).
void als_beispiel_markieren(SQLite::Database& db, std::optional<std::int64_t> topic_id,
                            std::optional<std::int64_t> playlist_id);

}  // namespace zv::archive::samples
