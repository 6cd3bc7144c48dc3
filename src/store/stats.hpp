#pragma once
// Statistics settings and readers shared by the views, the export and the API. Every function
// runs on the borrowed connection inside Store::with or Store::lesen.
#include <cstdint>

namespace SQLite {
class Database;
}

namespace zv::store::stats {

// The smallest number of people a published figure may describe, from the setting
// "auswertung.mindestgroesse"; 5 for a missing, unreadable or out-of-range value. Never fails.
std::int64_t mindestgroesse(SQLite::Database& db) noexcept;
// Stores n (1 to 100) and returns it; otherwise the "invalid" AppError, nothing written.
std::int64_t mindestgroesse_setzen(SQLite::Database& db, std::int64_t n);

}  // namespace zv::store::stats
