#pragma once
// The one set of small SQL helpers that every store module uses: binding positional parameters,
// reading a single value or row, running a statement, quoting an identifier.
//
// Parameters are bound as ?1, ?2 … in the order given. Supported argument types: every integer type,
// bool (as 0/1), double, std::string / std::string_view / const char* (as text), std::nullptr_t and
// std::nullopt (as NULL), and std::optional<X> of those (NULL when empty).
// A statement whose parameter count differs from the number of values fails with
// `ParameterCountMismatch` before it runs.
//
// Reading: `get<T>(column)` converts one column; T is std::int64_t, int, double, bool, std::string or
// std::optional<X> of those (empty for SQL NULL). A NULL read as a plain T gives 0 / false / "".
//
// Every failure is a SQLite::Exception (the database's own failures, and the two below), which a
// command boundary turns into the application error "db".
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

struct sqlite3;
struct sqlite3_stmt;

namespace zv::store::sql {

// A single-row read found no row.
class NoRow : public SQLite::Exception {
 public:
  NoRow();
};

// The statement's parameter count differs from the number of values given.
class ParameterCountMismatch : public SQLite::Exception {
 public:
  ParameterCountMismatch(int expected, int given);
};

// "name" with inner double quotes doubled: safe to splice a table or column name into SQL.
std::string quote_identifier(std::string_view name);

// An aggregate like sum(`column`) that cannot fail with "integer overflow": NULL without a value,
// otherwise the total clamped to the 64-bit range. `column` is a fixed expression, never input.
std::string clamped_sum(std::string_view column);

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

void bind_text(SQLite::Statement& st, int index, std::string_view text);
void check_parameter_count(SQLite::Statement& st, int given);

template <class V>
void bind_one(SQLite::Statement& st, int index, const V& v) {
  using T = std::remove_cvref_t<V>;
  if constexpr (is_optional<T>::value) {
    if (v)
      bind_one(st, index, *v);
    else
      st.bind(index);
  } else if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::nullopt_t>) {
    st.bind(index);
  } else if constexpr (std::is_same_v<T, bool>) {
    st.bind(index, static_cast<std::int64_t>(v ? 1 : 0));
  } else if constexpr (std::is_integral_v<T>) {
    st.bind(index, static_cast<std::int64_t>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    st.bind(index, static_cast<double>(v));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    bind_text(st, index, std::string_view(v));
  } else {
    static_assert(!sizeof(T), "unsupported SQL parameter type");
  }
}

}  // namespace detail

// Binds the values as ?1 … ?n after checking the statement's parameter count.
template <class... A>
void bind_all(SQLite::Statement& st, const A&... args) {
  detail::check_parameter_count(st, static_cast<int>(sizeof...(A)));
  int index = 0;
  (detail::bind_one(st, ++index, args), ...);
}

// A prepared statement with the values bound; step it with executeStep().
template <class... A>
SQLite::Statement prepare(SQLite::Database& db, const std::string& query, const A&... args) {
  SQLite::Statement st(db, query);
  bind_all(st, args...);
  return st;
}

template <class T>
T get(const SQLite::Column& c) {
  if constexpr (detail::is_optional<T>::value) {
    if (c.isNull()) return std::nullopt;
    return get<typename T::value_type>(c);
  } else if constexpr (std::is_same_v<T, bool>) {
    return c.getInt64() != 0;
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<T>(c.getInt64());
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(c.getDouble());
  } else if constexpr (std::is_same_v<T, std::string>) {
    return c.getString();
  } else {
    static_assert(!sizeof(T), "unsupported SQL column type");
  }
}

// Column 0 of the first row; no row fails with NoRow.
template <class T, class... A>
T one(SQLite::Database& db, const std::string& query, const A&... args) {
  auto st = prepare(db, query, args...);
  if (!st.executeStep()) throw NoRow();
  return get<T>(st.getColumn(0));
}

// Column 0 of the first row, or nothing when there is no row.
template <class T, class... A>
std::optional<T> maybe_one(SQLite::Database& db, const std::string& query, const A&... args) {
  auto st = prepare(db, query, args...);
  if (!st.executeStep()) return std::nullopt;
  return get<T>(st.getColumn(0));
}

// Runs one statement to its end; returns the number of rows it changed.
template <class... A>
int execute(SQLite::Database& db, const std::string& query, const A&... args) {
  auto st = prepare(db, query, args...);
  return st.exec();
}

// Calls f(statement) for every row of the query.
template <class F, class... A>
void for_each_row(SQLite::Database& db, const std::string& query, F&& f, const A&... args) {
  auto st = prepare(db, query, args...);
  while (st.executeStep()) f(static_cast<const SQLite::Statement&>(st));
}

// A statement without parameters stepped through SQLite's own calls, its columns read in place:
// for the loops over every answer of the archive, where SQLiteCpp's column object per read costs
// more than the read. Reads convert as `get` does (NULL as 0, "" or nothing); a text view lasts
// until the next step. A failed prepare or step is a SQLite::Exception of the connection.
class Rows {
 public:
  Rows(SQLite::Database& db, const std::string& query);
  ~Rows();
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;

  // The next row; false at the end.
  bool step();
  bool is_null(int column) const noexcept;
  std::int64_t integer(int column) const noexcept;
  std::optional<std::int64_t> optional_integer(int column) const noexcept;
  std::optional<double> optional_real(int column) const noexcept;
  // The bytes of a text or blob, as stored.
  std::string_view text(int column) const noexcept;

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

}  // namespace zv::store::sql

namespace zv::store::sql {

// Resets every statement of the connection. A statement kept prepared across accesses whose step
// failed (a locked file) stays in progress until reset, and while it does SQLite refuses to open or
// release a transaction ("SQL statements in progress"); one that failed keeps its error for the
// next reset to report. Only where nothing of the connection may be running any more: at the end
// of an access.
void reset_statements(SQLite::Database& db) noexcept;

// True for a failure of the store itself rather than of the statement: a full disk, an I/O error,
// a file locked by another program, read-only or gone, memory running out.
bool store_fault(const SQLite::Exception& e) noexcept;

namespace detail {
// True when no transaction is open on the connection.
bool in_autocommit(SQLite::Database& db) noexcept;
// Fails when the transaction a savepoint opened is gone before its end: SQLite rolls a whole
// transaction back after some failures (a full disk, an I/O error) even where the caller went on,
// and what ran afterwards ran on its own, so the savepoint's work is not what it says.
void still_in_transaction(SQLite::Database& db);
// Undoes the savepoint `name` after a failure, never throwing: the whole transaction when the
// savepoint opened it (a failed RELEASE that would have committed leaves it open), else only the
// savepoint's own changes.
void undo_savepoint(SQLite::Database& db, const std::string& name, bool opened_transaction) noexcept;
}  // namespace detail

// Runs f() inside the savepoint `name` (a fixed identifier): released when f returns, rolled back
// before f's failure propagates. Nests inside a caller's savepoint or transaction. When the
// release that commits fails (a full disk, an I/O error), the transaction is rolled back and the
// failure propagates: nothing stays open for a later write to nest into.
template <class F>
auto in_savepoint(SQLite::Database& db, std::string_view name, F&& f) {
  const std::string n(name);
  const bool opens_transaction = detail::in_autocommit(db);
  db.exec("SAVEPOINT " + n);
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      f();
      if (opens_transaction) detail::still_in_transaction(db);
      db.exec("RELEASE " + n);
    } else {
      auto result = f();
      if (opens_transaction) detail::still_in_transaction(db);
      db.exec("RELEASE " + n);
      return result;
    }
  } catch (...) {
    detail::undo_savepoint(db, n, opens_transaction);
    throw;
  }
}

}  // namespace zv::store::sql
