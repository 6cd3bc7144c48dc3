#pragma once
// Copying the rows of the attached database "zweit" into "main": rows "main" already holds are
// recognised by their content, the others arrive with new ids and rewritten references.
#include <SQLiteCpp/Database.h>

#include "datenordner/zusammenfuehren_katalog.hpp"

namespace zv::datenordner::zusammenfuehren_kopie {

// Runs inside the caller's savepoint, which the caller rolls back when this throws (rows
// written before a failure stay otherwise). The report's `entdoppelt` is 0.
datenordner::zusammenfuehren_katalog::Bericht uebernehmen(SQLite::Database& db);

}  // namespace zv::datenordner::zusammenfuehren_kopie
