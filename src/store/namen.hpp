#pragma once
// Name order for people and named things: case-insensitive, accents filed under their base
// letter, and still one total order. Registered on every connection as collation "ZV_NAME".
#include <string>
#include <string_view>

struct sqlite3;

namespace zv::store::namen {

std::string schluessel(std::string_view text);
// Negative, zero or positive like a three-way comparison.
int vergleiche(std::string_view a, std::string_view b);

void register_collation(sqlite3* db);

}  // namespace zv::store::namen
