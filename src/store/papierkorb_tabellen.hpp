#pragma once
// What the trash's capture and its restore ask of a table: that it exists, and its declared types
// compared as SQLite compares them.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace zv::store::papierkorb {

inline bool table_exists(SQLite::Database& db, const std::string& table) {
  SQLite::Statement q(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  q.bind(1, table);
  return q.executeStep();
}

inline void require_table(SQLite::Database& db, const std::string& table) {
  if (!table_exists(db, table)) throw AppError::db("no such table: " + table);
}

inline bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace zv::store::papierkorb
