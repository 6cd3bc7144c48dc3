#pragma once
// Building a handover package of a topic or playlist tree and recording that it was handed over.
#include <cstdint>
#include <string>
#include <string_view>

#include "transfer/bundle.hpp"

namespace SQLite {
class Database;
}

namespace zv::handover::weitergabe {

struct Weitergabe {
  transfer::Bundle bundle;  // version 3, with the handover block
  std::string uid;          // of the root
  std::string name;         // of the root, as stored
  std::int64_t lauf = 0;
};

// Exports the tree ("topic" or "playlist") and sets the handover block. Refuses a root whose baton
// lies with the colleague, and a topic that overlaps another shared topic tree. Reads only.
Weitergabe weitergabe_bauen(SQLite::Database& db, std::string_view art, std::int64_t id, std::string_view partner,
                            bool stab, std::string_view von, std::string_view von_name);

// Moves the root's row and appends "weitergegeben" or "lesefassung", in one transaction.
void weitergabe_vermerken(SQLite::Database& db, std::string_view art, std::string_view uid, std::string_view partner,
                          bool stab, std::int64_t lauf);

}  // namespace zv::handover::weitergabe
