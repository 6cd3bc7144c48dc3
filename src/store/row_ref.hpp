#pragma once
// A row as the deletion hook reports it and as a trash entry refers to it; kept apart from the
// trash module so that the store handle's header stays light.
#include <compare>
#include <cstdint>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace zv::store::papierkorb {

// Sorted by table name (byte-wise), then rowid.
struct RowRef {
  std::string tabelle;
  std::int64_t rowid = 0;
  friend auto operator<=>(const RowRef&, const RowRef&) = default;
};

// Called by Store::with, still under the store's lock, with the rows deleted during that access
// (in the order the deletion hook saw them, duplicates kept); `failed` tells that the access ended
// with a failure. Notes in every older trash entry which of the rows it refers to are gone.
// Runs no transaction of its own. Defined in store/papierkorb.cpp.
void geloeschtes_vermerken(SQLite::Database& db, const std::vector<RowRef>& geloescht, bool failed);

}  // namespace zv::store::papierkorb
