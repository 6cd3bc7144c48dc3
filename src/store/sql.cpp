/*
 * Implements the non-template part of the SQL helpers, partly through SQLiteCpp and partly through
 * SQLite's C interface on the same connection. Rows owns one prepared statement from its
 * constructor to its destructor, and its column reads are valid only after step() has returned
 * true. The functions in detail serve the templates in the header: binding checks the parameter
 * count first, and a savepoint asks whether a transaction is open, then checks or undoes it at the
 * end.
 */
#include "store/sql.hpp"

#include <sqlite3.h>

#include <string>

namespace zv::store::sql {

NoRow::NoRow() : SQLite::Exception("Query returned no rows", SQLITE_DONE) {}

ParameterCountMismatch::ParameterCountMismatch(int expected, int given)
    : SQLite::Exception("Wrong number of parameters passed to query. Got " + std::to_string(given) + ", needed " +
                            std::to_string(expected),
                        SQLITE_RANGE) {}

// The count test is needed because total() gives 0.0 where sum() gives NULL. Adding as a real
// costs exactness for totals beyond 2^53.
std::string clamped_sum(std::string_view column) {
  // total() adds as a real and never overflows; CAST clamps a real beyond the 64-bit range.
  const std::string c(column);
  return "CASE WHEN count(" + c + ") = 0 THEN NULL ELSE CAST(total(" + c + ") AS INTEGER) END";
}

// For example, a"b becomes "a""b".
std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

Rows::Rows(SQLite::Database& db, const std::string& query) : db_(db.getHandle()) {
  const int rc = sqlite3_prepare_v2(db_, query.c_str(), static_cast<int>(query.size() + 1), &st_, nullptr);
  // A constructor that throws never reaches the destructor, so the statement is finalized here.
  if (rc != SQLITE_OK) {
    (void)sqlite3_finalize(st_);
    throw SQLite::Exception(db_, rc);
  }
}

Rows::~Rows() { (void)sqlite3_finalize(st_); }

bool Rows::step() {
  const int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw SQLite::Exception(db_, rc);
}

bool Rows::is_null(int column) const noexcept { return sqlite3_column_type(st_, column) == SQLITE_NULL; }

std::int64_t Rows::integer(int column) const noexcept { return sqlite3_column_int64(st_, column); }

std::optional<std::int64_t> Rows::optional_integer(int column) const noexcept {
  if (is_null(column)) return std::nullopt;
  return integer(column);
}

std::optional<double> Rows::optional_real(int column) const noexcept {
  if (is_null(column)) return std::nullopt;
  return sqlite3_column_double(st_, column);
}

std::string_view Rows::text(int column) const noexcept {
  // A NULL or an empty blob gives a null pointer, which becomes an empty view.
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(st_, column));
  return bytes ? std::string_view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(st_, column)))
               : std::string_view();
}

bool store_fault(const SQLite::Exception& e) noexcept {
  // Extended codes carry the basic code in their low byte: SQLITE_IOERR_READ is 266, and 266 &
  // 0xff is 10, SQLITE_IOERR.
  switch (e.getErrorCode() & 0xff) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_NOMEM:
    case SQLITE_PROTOCOL: return true;
    default: return false;
  }
}

void reset_statements(SQLite::Database& db) noexcept {
  sqlite3* handle = db.getHandle();
  // Resetting doesn't finalize, so the walk can go on from the same statement. The result repeats
  // an earlier step's error and is ignored.
  for (sqlite3_stmt* st = sqlite3_next_stmt(handle, nullptr); st != nullptr; st = sqlite3_next_stmt(handle, st))
    (void)sqlite3_reset(st);
}

namespace detail {

void bind_text(SQLite::Statement& st, int index, std::string_view text) { st.bind(index, std::string(text)); }

void check_parameter_count(SQLite::Statement& st, int given) {
  // SQLite reports the highest parameter number, so a ?1 used twice counts once.
  const int expected = st.getBindParameterCount();
  if (expected != given) throw ParameterCountMismatch(expected, given);
}

bool in_autocommit(SQLite::Database& db) noexcept { return sqlite3_get_autocommit(db.getHandle()) != 0; }

// Meaningful only for a savepoint that opened the transaction itself, which is when in_savepoint
// calls it.
void still_in_transaction(SQLite::Database& db) {
  if (in_autocommit(db))
    throw SQLite::Exception("the transaction was rolled back by the database before its end", SQLITE_ABORT);
}

void undo_savepoint(SQLite::Database& db, const std::string& name, bool opened_transaction) noexcept {
  sqlite3* handle = db.getHandle();
  if (opened_transaction) {
    // SQLite may already have rolled back by itself after an I/O error.
    if (sqlite3_get_autocommit(handle) == 0) (void)sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
    return;
  }
  // ROLLBACK TO alone would leave the savepoint on the stack, so it is released as well.
  const std::string undo = "ROLLBACK TO " + name + "; RELEASE " + name;
  (void)sqlite3_exec(handle, undo.c_str(), nullptr, nullptr, nullptr);
}

}  // namespace detail

}  // namespace zv::store::sql
