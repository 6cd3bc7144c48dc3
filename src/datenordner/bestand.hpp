#pragma once
// How much of the teacher's own content a database holds, sample content left out.
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

namespace zv::datenordner::bestand {

struct Zaehlung {
  std::int64_t fragen = 0;
  std::int64_t themen = 0;
  std::int64_t kurse = 0;
  std::int64_t sessions = 0;
  std::int64_t playlists = 0;
};

// Five counts, in this order: questions outside the sample topics (one without a topic counts
// unless a session of a sample course asked it), topics outside the sample subtrees, courses that
// are no samples, sessions outside the sample courses, top-level playlists that are no samples.
// Throws the database error of the first failing count.
Zaehlung zaehlen(SQLite::Database& db);

// {"fragen","themen","kurse","sessions","playlists"}, members in this order.
nlohmann::ordered_json zaehlung_json(const Zaehlung& z);

}  // namespace zv::datenordner::bestand
