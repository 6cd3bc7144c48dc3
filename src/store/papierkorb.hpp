#pragma once
// The trash: keeps every deletion restorable for a retention period and keeps track of later
// deletions of the rows an entry refers to. For now only the hand-over that every store access
// calls exists; it does nothing until the trash bookkeeping is built.
#include <compare>
#include <cstdint>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace zv::store::papierkorb {

// One row of one table, as the deletion hook reports it and as a trash entry refers to it.
struct RowRef {
  std::string tabelle;
  std::int64_t rowid = 0;
  friend auto operator<=>(const RowRef&, const RowRef&) = default;
};

// Called by Store::with, still under the store's lock, with the rows deleted during that access
// (in the order the deletion hook saw them, duplicates kept); `failed` tells that the access ended
// with a failure. Notes in every older trash entry which of the rows it refers to are gone.
// Runs no transaction of its own. Currently a no-op.
void geloeschtes_vermerken(SQLite::Database& db, const std::vector<RowRef>& geloescht, bool failed);

}  // namespace zv::store::papierkorb
