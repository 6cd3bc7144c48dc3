#pragma once
// Name order for people and named things: case-insensitive, accents filed under their base
// letter, and still one total order. Registered on every connection as collation "ZV_NAME".
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;

namespace zv::store::namen {

std::string schluessel(std::string_view text);
// Negative, zero or positive like a three-way comparison.
int vergleiche(std::string_view a, std::string_view b);

void register_collation(sqlite3* db);

// The positions of `names` in the order of ZV_NAME. Each key is computed once: an ORDER BY with
// the collation computes both keys on every comparison, which thousands of names feel.
std::vector<std::size_t> reihenfolge(const std::vector<std::string_view>& names);

// Puts items into the order of ZV_NAME by name(item).
template <class T, class Name>
void sortiere(std::vector<T>& items, Name&& name) {
  std::vector<std::string_view> names;
  names.reserve(items.size());
  for (const auto& item : items) names.push_back(name(item));
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (const auto at : reihenfolge(names)) sorted.push_back(std::move(items[at]));
  items = std::move(sorted);
}

}  // namespace zv::store::namen
