/*
 * Orders names so that accented letters sort with their base letters and case matters only as a
 * tie-break. Each name is reduced to a folded key; keys are compared first, then the names' own
 * bytes. The SQLite collation and the in-memory sort both pass names through valid_utf8 first and
 * apply these same two steps, so a list sorted here matches one sorted by SQL. A connection needs
 * the collation registered before it runs a statement that uses it.
 */
#include "store/namen.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "common/text.hpp"

namespace zv::store::namen {
namespace {

// Holds lower-case letters only, so callers must lower the text before the lookup.
const std::unordered_map<char32_t, std::string_view>& folding() {
  static const std::unordered_map<char32_t, std::string_view> table = [] {
    std::unordered_map<char32_t, std::string_view> t;
    const std::pair<std::u32string_view, std::string_view> rows[] = {
        {U"àáâãäåāăą", "a"}, {U"æ", "ae"},   {U"çćĉċč", "c"},     {U"ðďđ", "d"}, {U"èéêëēĕėęě", "e"},
        {U"ĝğġģ", "g"},      {U"ĥħ", "h"},   {U"ìíîïĩīĭįı", "i"}, {U"ĵ", "j"},   {U"ķ", "k"},
        {U"ĺļľŀł", "l"},     {U"ñńņň", "n"}, {U"òóôõöøōŏő", "o"}, {U"œ", "oe"},  {U"ŕŗř", "r"},
        {U"śŝşšș", "s"},     {U"ß", "ss"},   {U"ţťŧț", "t"},      {U"þ", "th"},  {U"ùúûüũūŭůűų", "u"},
        {U"ŵ", "w"},         {U"ýÿŷ", "y"},  {U"źżž", "z"},
    };
    for (const auto& [chars, to] : rows)
      for (char32_t c : chars) t.emplace(c, to);
    return t;
  }();
  return table;
}

int compare_bytes(std::string_view a, std::string_view b) {
  const int c = a.compare(b);  // char_traits<char>::compare works on unsigned bytes
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int collate(void*, int a_len, const void* a, int b_len, const void* b) {
  const auto sa = common::text::valid_utf8({static_cast<const char*>(a), static_cast<std::size_t>(a_len)});
  const auto sb = common::text::valid_utf8({static_cast<const char*>(b), static_cast<std::size_t>(b_len)});
  return vergleiche(sa, sb);
}

}  // namespace

std::string schluessel(std::string_view s) {
  const auto lowered = common::text::to_lower(s);
  const auto& table = folding();
  std::string key;
  key.reserve(lowered.size());
  for (std::size_t i = 0; i < lowered.size();) {
    const std::size_t start = i;
    // Moves i past the code point, so start to i spans its bytes, copied unchanged when the table
    // has no entry.
    const char32_t cp = common::text::next_code_point(lowered, i);
    if (const auto it = table.find(cp); it != table.end())
      key += it->second;
    else
      key.append(lowered, start, i - start);
  }
  return key;
}

int vergleiche(std::string_view a, std::string_view b) {
  // "größe" and "grosse" share the key "grosse"; the byte comparison then puts "grosse" first, so
  // only identical names compare equal.
  if (const int c = compare_bytes(schluessel(a), schluessel(b)); c != 0) return c;
  return compare_bytes(a, b);
}

std::vector<std::size_t> reihenfolge(const std::vector<std::string_view>& names) {
  struct Keyed {
    std::string key;
    std::string name;
    std::size_t at;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto name = common::text::valid_utf8(names[i]);
    // Braced initialisers run left to right, so the key is built before name is moved from.
    keyed.push_back({schluessel(name), std::move(name), i});
  }
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (const int c = compare_bytes(a.key, b.key); c != 0) return c < 0;
    if (const int c = compare_bytes(a.name, b.name); c != 0) return c < 0;
    // std::sort is not stable; the index keeps identical names in input order.
    return a.at < b.at;
  });
  std::vector<std::size_t> out;
  out.reserve(keyed.size());
  for (const auto& k : keyed) out.push_back(k.at);
  return out;
}

void register_collation(sqlite3* db) {
  if (sqlite3_create_collation_v2(db, "ZV_NAME", SQLITE_UTF8, nullptr, &collate, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db));
}

}  // namespace zv::store::namen
