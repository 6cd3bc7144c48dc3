#pragma once
// Shared pieces of the store tests: a temporary folder, files at older schema versions, reading
// the structure of a database through SQLite's own pragmas.
#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "store/migrations.hpp"
#include "store/namen.hpp"
#include "store/sql.hpp"

namespace zv::store::testing {

// Owns a folder for the lifetime of the object. Declare it before the stores and connections that
// use it, so that they are closed by the time the folder is deleted.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    // Two random draws make a name clash between tests running side by side unlikely;
    // create_directories would accept an existing folder without an error.
    path_ = std::filesystem::temp_directory_path() / ("zv-store-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The overload with an error code does not throw for file system errors, which matters in a
    // destructor. If a file cannot be deleted, the folder simply stays behind.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A plain connection (rollback journal, foreign keys on) as an older program would have left it.
inline SQLite::Database plain_connection(const std::filesystem::path& path) {
  SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  // SQLite keeps this setting per connection and not in the file, so it has to be set on each new
  // one.
  db.exec("PRAGMA foreign_keys = ON");
  db.exec("PRAGMA synchronous = OFF");  // test files need no durability, only speed
  // Collations also belong to the connection. Statements that touch a column or index using this
  // one fail where it is not registered.
  namen::register_collation(db.getHandle());
  return db;
}

// A file at schema version k, made by running scripts 1..k on an empty file.
inline void make_file_at(const std::filesystem::path& path, std::uint32_t k) {
  auto db = plain_connection(path);
  migrations::migrate_to(db, k);
}

inline std::string file_bytes(const std::filesystem::path& path) {
  // Binary mode keeps line ends as they are on disk, which a byte comparison depends on. A file
  // that cannot be opened yields an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---- Structure as SQLite reports it ------------------------------------------------------------

struct ColumnInfo {
  std::string name, type;
  bool notnull = false;
  // The default as SQL text, so a string default keeps its quotes; nullopt means that the column
  // declares none.
  std::optional<std::string> dflt;
  // Position within the primary key counted from 1, or 0 for a column outside it.
  int pk = 0;
  bool operator==(const ColumnInfo&) const = default;
};

struct ForeignKey {
  std::string from, table, to, on_delete;
  bool operator==(const ForeignKey&) const = default;
  // Provides the less-than that std::sort needs in table_info.
  auto operator<=>(const ForeignKey&) const = default;
};

struct IndexInfo {
  std::string name;
  bool unique = false;
  std::string origin;  // "c" created, "u" UNIQUE constraint, "pk" primary key
  std::vector<std::string> columns;
  bool operator==(const IndexInfo&) const = default;
};

// gtest finds PrintTo by argument-dependent lookup, so these overloads must stay in the namespace
// of the types they print.
inline void PrintTo(const ColumnInfo& c, std::ostream* os) {
  *os << c.name << " " << c.type << (c.notnull ? " NOT NULL" : "") << " DEFAULT " << c.dflt.value_or("-") << " pk"
      << c.pk;
}
inline void PrintTo(const ForeignKey& f, std::ostream* os) {
  *os << f.from << " -> " << f.table << "(" << f.to << ") ON DELETE " << f.on_delete;
}
inline void PrintTo(const IndexInfo& i, std::ostream* os) {
  *os << i.name << (i.unique ? " unique " : " ") << i.origin << " (";
  for (const auto& c : i.columns) *os << c << " ";
  *os << ")";
}

struct TableInfo {
  std::vector<ColumnInfo> columns;
  std::vector<ForeignKey> foreign_keys;  // sorted
  std::map<std::string, IndexInfo> indexes;
  bool operator==(const TableInfo&) const = default;
};

inline std::vector<ColumnInfo> columns_of(SQLite::Database& db, const std::string& table) {
  std::vector<ColumnInfo> out;
  sql::for_each_row(
      db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1) ORDER BY cid",
      [&](const SQLite::Statement& st) {
        out.push_back({sql::get<std::string>(st.getColumn(0)), sql::get<std::string>(st.getColumn(1)),
                       sql::get<bool>(st.getColumn(2)), sql::get<std::optional<std::string>>(st.getColumn(3)),
                       sql::get<int>(st.getColumn(4))});
      },
      table);
  return out;
}

inline TableInfo table_info(SQLite::Database& db, const std::string& table) {
  TableInfo t;
  t.columns = columns_of(db, table);
  // Yields one row per column of a foreign key, so a key over two columns gives two entries.
  sql::for_each_row(
      db, "SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list(?1)",
      [&](const SQLite::Statement& st) {
        t.foreign_keys.push_back({st.getColumn(0).getString(), st.getColumn(1).getString(), st.getColumn(2).getString(),
                                  st.getColumn(3).getString()});
      },
      table);
  // Makes equality independent of the order in which SQLite lists the keys.
  std::sort(t.foreign_keys.begin(), t.foreign_keys.end());
  sql::for_each_row(
      db, "SELECT name, \"unique\", origin FROM pragma_index_list(?1)",
      [&](const SQLite::Statement& st) {
        // The columns stay empty here and are filled by the loop below, once the index list has
        // been read to its end.
        IndexInfo i{st.getColumn(0).getString(), sql::get<bool>(st.getColumn(1)), st.getColumn(2).getString(), {}};
        t.indexes[i.name] = i;
      },
      table);
  // Sorting by seqno keeps the columns in index order, so an index on (a, b) differs from one on
  // (b, a).
  for (auto& [name, index] : t.indexes)
    sql::for_each_row(
        db, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno",
        [&](const SQLite::Statement& st) { index.columns.push_back(st.getColumn(0).getString()); }, name);
  return t;
}

// The type is matched against sqlite_master, so it is one of "table", "index", "view" or
// "trigger"; another word gives an empty set.
inline std::set<std::string> names_of(SQLite::Database& db, const std::string& type) {
  std::set<std::string> out;
  sql::for_each_row(
      db, "SELECT name FROM sqlite_master WHERE type = ?1",
      [&](const SQLite::Statement& st) { out.insert(st.getColumn(0).getString()); }, type);
  return out;
}

// Trigger name -> table it belongs to.
inline std::map<std::string, std::string> triggers_of(SQLite::Database& db) {
  std::map<std::string, std::string> out;
  sql::for_each_row(
      db, "SELECT name, tbl_name FROM sqlite_master WHERE type = 'trigger'",
      [&](const SQLite::Statement& st) { out[st.getColumn(0).getString()] = st.getColumn(1).getString(); });
  return out;
}

}  // namespace zv::store::testing
