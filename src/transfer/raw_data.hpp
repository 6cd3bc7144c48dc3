#pragma once
// The raw data of past sessions as three flat tables ("Antworten", "Fragen", "Sessions") for
// outside analysis. `build` only reads, on any connection (the store's inside Store::with, or a
// read-only one of the HTTP API), and returns whole tables or throws AppError ("not_found", "db").
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "stats/stats.hpp"

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace zv::transfer::raw_data {

// One cell: a text, an integer (booleans as 0 and 1), a float, or no value.
class Cell {
 public:
  Cell() = default;
  static Cell text(std::string s) { return Cell(Wert(std::in_place_index<3>, std::move(s))); }
  static Cell integer(std::int64_t n) { return Cell(Wert(std::in_place_index<1>, n)); }
  static Cell real(double x) { return Cell(Wert(std::in_place_index<2>, x)); }
  static Cell empty() { return Cell(); }
  template <class T>
  static Cell text_or_empty(const std::optional<T>& s) {
    return s ? text(std::string(*s)) : empty();
  }
  static Cell integer_or_empty(const std::optional<std::int64_t>& n) { return n ? integer(*n) : empty(); }
  static Cell real_or_empty(const std::optional<double>& x) { return x ? real(*x) : empty(); }

  bool is_empty() const noexcept { return wert_.index() == 0; }
  const std::int64_t* as_integer() const noexcept { return std::get_if<1>(&wert_); }
  const double* as_real() const noexcept { return std::get_if<2>(&wert_); }
  const std::string* as_text() const noexcept { return std::get_if<3>(&wert_); }
  std::string* as_text() noexcept { return std::get_if<3>(&wert_); }

  bool operator==(const Cell&) const = default;

 private:
  using Wert = std::variant<std::monostate, std::int64_t, double, std::string>;
  explicit Cell(Wert w) : wert_(std::move(w)) {}
  Wert wert_;
};

using Row = std::vector<Cell>;

struct Table {
  std::string name;
  std::vector<std::string> header;
  std::vector<Row> rows;  // one cell per header column each

  // Position of the first column of that name.
  std::optional<std::size_t> column(std::string_view name) const;
};

struct RawData {
  Table antworten;
  Table fragen;
  Table sessions;
};

// Who exports; the first two columns of every table.
struct Exporter {
  std::string nutzer_id;
  std::string nutzer;
};

// What an export covers: the ended, real sessions of a statistics filter; one session whatever its
// state; or one session only when it also matches the filter.
struct Scope {
  struct Filter {
    stats::StatsFilter filter;
  };
  struct Session {
    std::int64_t id = 0;
  };
  struct FilterSession {
    stats::StatsFilter filter;
    std::int64_t id = 0;
  };
  std::variant<Filter, Session, FilterSession> art;
};

// Takes one table's rows in order, each as it is made; the sink keeps or drops it.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void begin(const std::string& name, const std::vector<std::string>& header) = 0;
  virtual void row(Row&& row) = 0;
  virtual void end() {}
};

// Keeps the rows in a table.
class TableSink final : public RowSink {
 public:
  explicit TableSink(Table& table) : table_(table) {}
  void begin(const std::string& name, const std::vector<std::string>& header) override;
  void row(Row&& row) override { table_.rows.push_back(std::move(row)); }

 private:
  Table& table_;
};

// A built table's rows, moved into the sink.
void feed(RowSink& sink, Table& table);

class Aufbau;

// The export in two steps, for writers that take the answer rows as they come. The constructor
// reads what the questions and sessions sheets and all three headers need (one row per played
// question, not per answer); `answers` then steps the answer statement once and hands every
// finished row to the sink, keeping only the rows of the session at hand until its last one (its
// standings, a cell of every row, are counted from them). Both steps see one snapshot: inside Store::lesen or
// Store::with they share the caller's, on a connection outside any transaction the builder holds
// a read transaction of its own until it is destroyed. Throws AppError ("not_found", "db").
class Builder {
 public:
  Builder(SQLite::Database& db, const Scope& scope, bool anonymize, const Exporter& exporter);
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  const std::vector<std::string>& antworten_header() const;
  // Once per builder.
  void answers(RowSink& sink);
  Table& fragen();
  Table& sessions();

 private:
  std::unique_ptr<Aufbau> aufbau_;
};

// Which sheets get their rows. Without answers, the answer sheet keeps its header only: the
// sessions and questions sheets need the answer rows only to know which sessions and questions
// they list, and building every answer's cells is the export's bulk in time and memory.
enum class Sheets { all, without_answers };

RawData build(SQLite::Database& db, const Scope& scope, bool anonymize, const Exporter& exporter,
              Sheets sheets = Sheets::all);
// The one statement `build` steps for the answer rows (parameters bound by `build`'s rules).
std::string answer_query(const Scope& scope);

// One row of the answer statement, its columns read by name. Valid only inside the visit.
class AnswerRow {
 public:
  explicit AnswerRow(SQLite::Statement& st) : st_(st) {}
  std::int64_t session_id() const;
  std::string session_start() const;
  std::optional<std::int64_t> course_id() const;
  std::optional<std::string> course_name() const;
  std::int64_t session_participant_id() const;
  // The course participant the session participant is linked to.
  std::optional<std::int64_t> participant_id() const;
  std::string participant_label() const;
  // Throws AppError "db" when the stored client id is no text.
  std::string client_id() const;
  bool is_group_device() const;
  std::int64_t session_question_id() const;

 private:
  SQLite::Statement& st_;
};

// Steps the answer rows of the scope once, in the export's order, handing each row to `visit`; no
// row is kept. The statement selects only what AnswerRow reads, so its sort stays small. SQLite
// errors pass through as SQLite::Exception.
void for_each_answer_row(SQLite::Database& db, const Scope& scope, const std::function<void(const AnswerRow&)>& visit);

// Payload members that name the sender rather than answer; anonymised exports drop them.
bool names_sender(std::string_view payload_key);

}  // namespace zv::transfer::raw_data
