#include "live/store_writer.hpp"

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <functional>
#include <new>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/json/release.hpp"
#include "common/json/strict.hpp"
#include "rt/resume.hpp"
#include "rt/runtime.hpp"
#include "archive/archive.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

namespace zv::live {

namespace {

namespace asio = boost::asio;
namespace sql = store::sql;
using namespace session::persist;

void line(std::string_view text) noexcept {
  std::fprintf(stderr, "StoreWriter: %.*s\n", static_cast<int>(text.size()), text.data());
}

// A row the operation needs is neither in its map nor in the database.
struct Missing : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Ends a batch whose store failed under one of its operations.
struct StoreFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Why one operation was not written; `store` when the store itself failed (a full disk, an I/O
// error, a locked file), not the operation.
struct Failure {
  std::string text;
  bool store = false;
};

// Operations without a waiter that a failing store does not lose: they are written again with the
// next batch. Answers are taken back instead (their devices are told), and a suspension or an end
// tells its command.
bool written_again(const session::PersistOp& op) {
  return !std::holds_alternative<RecordAnswer>(op) && !std::holds_alternative<Suspend>(op) &&
         !std::holds_alternative<End>(op);
}

// Whether a failed operation is kept to be written again: `refused` when it would be, but what is
// held back is at its bound.
enum class Keep { no, yes, refused };

std::atomic<std::size_t> given_up_total{0};

std::string_view kind_of(const session::PersistOp& op) {
  static constexpr std::string_view kinds[] = {
      "Beitritt",         "Gerätewechsel", "Antwort",           "Ausschluss",    "Bewertung", "Ideengruppe",
      "Fragenausschluss", "Fragenstand",   "Frage an der Wand", "Unterbrechung", "Ende"};
  static_assert(std::size(kinds) == std::variant_size_v<session::PersistOp>);
  return kinds[op.index()];
}

// The group an idea answer is written with, right behind it; it has no meaning without it. Held back
// after its answer was lost, thousands of them would be written again with every batch while a
// disk is full, and the answers behind them would wait.
bool idea_group_of(const session::PersistOp& answer, const session::PersistOp& op) {
  const auto* a = std::get_if<RecordAnswer>(&answer);
  const auto* c = std::get_if<ClusterAnswer>(&op);
  return a && c && a->client_id == c->client_id && a->sq_id == c->sq_id;
}

// Joins and a device's new id are never given up: every later answer of the device needs its row,
// and there are never more of them than devices.
bool identity(const session::PersistOp& op) {
  return std::holds_alternative<UpsertParticipant>(op) || std::holds_alternative<RebindClient>(op);
}

// Why a batch was not committed. Set while memory may be short: a text that cannot be copied
// leaves the memory message, made while there was memory.
struct CommitFailure {
  explicit CommitFailure(const std::string& no_memory) : no_memory_(no_memory) {}
  bool failed = false;
  const std::string& text() const noexcept { return copied_ ? text_ : no_memory_; }
  void set(const char* what) noexcept {
    failed = true;
    try {
      text_ = what;
      copied_ = true;
    } catch (...) {
      copied_ = false;
    }
  }
  void set_current() noexcept {
    try {
      set(AppError::from_current_exception().message().c_str());
    } catch (...) {
      failed = true;
      copied_ = false;
    }
  }

 private:
  const std::string& no_memory_;
  std::string text_;
  bool copied_ = false;
};

class Writer {
 public:
  explicit Writer(WriterSetup s) : setup_(std::move(s)) {}

  rt::mpsc::Receiver<session::PersistOp>& ops() { return setup_.ops; }
  WriterFinish* finish() { return setup_.finish.get(); }

  // Applies the batch in one transaction; its operations learn their fate after the store is
  // released. A batch whose commit fails leaves nothing in the database: its answers are lost, its
  // waiters told, and its other operations kept to be written again. Memory running out fails the
  // batch the same way, never the process.
  void write(std::vector<session::PersistOp>& batch) noexcept {
    row_changes_.clear();
    std::vector<std::optional<Failure>> failures;
    CommitFailure commit(no_memory_);
    bool reported = false;  // its line is written
    try {
      failures.resize(batch.size());
      setup_.store->with([&](SQLite::Database& db) {
        sql::in_savepoint(db, "stapel", [&] {
          for (std::size_t i = 0; i < batch.size(); ++i) {
            failures[i] = apply_one(db, batch[i]);
            // The store itself failed: the rest would fail alike, each after the busy timeout on
            // a locked file, so the batch ends here as a failed commit does.
            if (failures[i] && failures[i]->store) throw StoreFailed(failures[i]->text);
          }
        });
      });
    } catch (const StoreFailed& e) {
      commit.set(e.what());
      reported = true;
    } catch (...) {
      commit.set_current();
    }
    if (commit.failed) {
      if (!reported) line(commit.text());
      undo_row_changes();
    }
    room_for_retries(batch.size());
    std::size_t lost = 0;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const Failure* f = !commit.failed && failures[i] ? &*failures[i] : nullptr;
      const std::string* cause = commit.failed ? &commit.text() : f ? &f->text : nullptr;
      const bool after_lost_answer =
          i > 0 ? lost_answer_before(batch[i - 1], i - 1 < failures.size() && failures[i - 1], commit.failed)
                : lost_tail_;
      lost_tail_ = false;
      if (after_lost_answer && idea_group_of(i > 0 ? batch[i - 1] : tail_answer_, batch[i]))
        continue;  // goes with its answer, which the device is told was not saved
      lost += settle(batch[i], cause, commit.failed || (f && f->store), i < retried_);
    }
    remember_tail(batch, failures, commit.failed);
    retried_ = 0;
    probe_ = commit.failed && retries_.empty();
    report(!commit.failed && retries_.empty(), lost);
    last_written_ = std::chrono::steady_clock::now();
  }

  // The last batch's commit ended a moment ago: operations keep coming, a burst is on.
  bool amid_burst() const noexcept { return std::chrono::steady_clock::now() - last_written_ < burst_gap; }
  // Operations to be written again; they go first into the next batch.
  bool holds_retries() const noexcept { return !retries_.empty(); }
  // How many of the batch's first operations are written again.
  std::size_t retried() const noexcept { return retried_; }
  // Nothing is held back, but the last batch failed: a try with nothing to write tells when the
  // store works again, so that the cockpit stops showing it as failing.
  bool wants_probe() const noexcept { return probe_; }
  // A batch left unwritten keeps its own count of them at its front.
  void take_retries(std::vector<session::PersistOp>& batch) noexcept {
    const bool fresh = batch.empty();
    if (fresh) retried_ = 0;
    // Room for a full batch besides them, so that adding the next operations never allocates.
    try {
      batch.reserve(batch.size() + retries_.size() + batch_limit + join_batch_limit + 1);
    } catch (...) {
      return;  // kept for the batch after, when memory allows
    }
    if (fresh) retried_ = retries_.size();
    for (auto& op : retries_) batch.push_back(std::move(op));
    retries_.clear();
  }
  // Writes one row unchanged; a full disk or a locked file fails it as it fails every write.
  void probe() noexcept {
    bool ok = true;
    try {
      setup_.store->with([&](SQLite::Database& db) {
        sql::in_savepoint(db, "probe", [&] {
          sql::execute(db, "UPDATE sessions SET join_code = join_code WHERE id = ?1", setup_.session_id);
        });
      });
    } catch (...) {
      ok = false;
    }
    probe_ = !ok;
    if (ok) report(true, 0);
  }
  // The channel has closed and the store still fails: what is kept is given up, said on standard
  // error by kind, and counted for the program's exit.
  void give_up_retries() noexcept {
    if (retries_.empty()) return;
    try {
      std::map<std::string_view, std::size_t> kinds;
      for (const auto& op : retries_) ++kinds[kind_of(op)];
      std::string text;
      for (const auto& [kind, n] : kinds)
        text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + std::string(kind);
      std::fprintf(stderr, "StoreWriter: beim Ende nicht gespeichert (Datenbank nicht beschreibbar): %s\n",
                   text.c_str());
    } catch (...) {
    }
    given_up_total.fetch_add(retries_.size(), std::memory_order_relaxed);
    retries_.clear();
  }

 private:
  static bool lost_answer_before(const session::PersistOp& op, bool failed, bool commit_failed) noexcept {
    return std::holds_alternative<RecordAnswer>(op) && (failed || commit_failed);
  }
  // An idea's group may come first in the next batch, behind its answer lost in this one.
  void remember_tail(const std::vector<session::PersistOp>& batch, const std::vector<std::optional<Failure>>& failures,
                     bool commit_failed) noexcept {
    lost_tail_ = false;
    if (batch.empty()) return;
    const auto* a = std::get_if<RecordAnswer>(&batch.back());
    if (!a || !lost_answer_before(batch.back(), failures.size() == batch.size() && failures.back(), commit_failed))
      return;
    try {
      tail_answer_ = RecordAnswer{};
      auto& t = std::get<RecordAnswer>(tail_answer_);
      t.client_id = a->client_id;
      t.sq_id = a->sq_id;
      lost_tail_ = true;
    } catch (...) {
    }
  }

  void report(bool stored, std::size_t lost) noexcept {
    if (!setup_.reports) return;
    try {
      if (lost) setup_.reports->changes_lost(lost);
      setup_.reports->batch_written(stored);
    } catch (...) {
    }
  }

  Keep keep_of(const session::PersistOp& op, const std::string* cause, bool store) const noexcept {
    if (!cause || !store || !written_again(op)) return Keep::no;
    if (identity(op)) return Keep::yes;
    return held_back_changes() < retry_limit ? Keep::yes : Keep::refused;
  }
  std::size_t held_back_changes() const noexcept {
    return static_cast<std::size_t>(
        std::count_if(retries_.begin(), retries_.end(), [](const auto& op) { return !identity(op); }));
  }

  // Tells the operation's waiter its fate and keeps it when it is written again; 1 when a change
  // the teacher may have been told was held back is now lost.
  std::size_t settle(session::PersistOp& op, const std::string* cause, bool store, bool retried) noexcept {
    const Keep keep = keep_of(op, cause, store);
    try {
      std::visit([&](auto& o) { tell(o, cause, keep); }, op);
    } catch (...) {
    }
    if (keep == Keep::yes) {
      try {
        retries_.push_back(std::move(op));
      } catch (...) {
        line("out of memory, an operation kept to be written again was given up");
        return 1;
      }
      return 0;
    }
    if (keep == Keep::refused) line("store failing and too much held back, a change was refused");
    const bool change = !identity(op) && !std::holds_alternative<RecordAnswer>(op) &&
                        !std::holds_alternative<Suspend>(op) && !std::holds_alternative<End>(op);
    return change && cause && (keep == Keep::refused || retried) ? 1 : 0;
  }

  // Kept operations go back into the list one by one after a failed batch; room for all of them
  // is made first, so that one is not lost to memory running out halfway.
  void room_for_retries(std::size_t more) noexcept {
    try {
      retries_.reserve(retries_.size() + more);
    } catch (...) {
    }
  }

  void tell(RecordAnswer& a, const std::string* cause, Keep) {
    if (!cause) {
      if (a.after_commit) a.after_commit();
    } else if (a.after_failure) {
      a.after_failure(stored_answer(a));
    }
  }
  template <class Op>
  requires(std::is_same_v<Op, Suspend> || std::is_same_v<Op, End>) void tell(Op& o, const std::string* cause, Keep) {
    if (o.done) o.done(cause ? std::optional<std::string>(*cause) : std::nullopt);
  }
  // A teacher's change learns its fate once; a copy kept to be written again has no one to tell.
  template <class Op>
  void tell(Op& op, const std::string* cause, Keep keep) {
    // NOLINTNEXTLINE(bugprone-assignment-in-if-condition): the requires-expression only asks whether it compiles
    if constexpr (requires { op.done = session::persist::StoredDone(); }) {
      if (!op.done) return;
      auto d = std::exchange(op.done, nullptr);
      d(!cause              ? session::persist::Stored::yes
        : keep == Keep::yes ? session::persist::Stored::held_back
                            : session::persist::Stored::failed);
    }
  }

  // What the database holds of an answer whose write failed; nothing when it holds none or
  // cannot be read.
  std::optional<StoredAnswer> stored_answer(const RecordAnswer& a) noexcept {
    try {
      return setup_.store->with([&](SQLite::Database& db) -> std::optional<StoredAnswer> {
        const auto sq = setup_.sq_rows->find(a.sq_id);
        const auto sp = participants_.find(a.client_id);
        if (!sq || sp == participants_.end()) return std::nullopt;
        auto st = sql::prepare(db,
                               "SELECT payload_json, excluded_at IS NOT NULL, grade, grade_comment FROM answers "
                               "WHERE session_question_id = ?1 AND session_participant_id = ?2",
                               *sq, sp->second);
        if (!st.executeStep()) return std::nullopt;
        StoredAnswer out;
        out.payload = common::json::parse_or_null(st.getColumn(0).getText());
        if (!out.payload.is_object()) return std::nullopt;
        out.excluded = st.getColumn(1).getInt() != 0;
        if (!st.getColumn(2).isNull()) out.grade = st.getColumn(2).getInt64();
        if (!st.getColumn(3).isNull()) out.comment = st.getColumn(3).getText();
        return out;
      });
    } catch (...) {
      return std::nullopt;
    }
  }

  // The savepoint of one operation, prepared once: a batch opens and releases a thousand.
  struct OpSavepoint {
    explicit OpSavepoint(SQLite::Database& db)
        : conn(&db), begin(db, "SAVEPOINT op"), release(db, "RELEASE op"), rollback(db, "ROLLBACK TO op") {}
    SQLite::Database* conn;
    SQLite::Statement begin, release, rollback;
  };
  static void run(SQLite::Statement& st) {
    // A failed last run leaves its error to the reset; it is that run's, already reported.
    (void)st.tryReset();
    st.exec();
  }
  OpSavepoint& savepoint(SQLite::Database& db) {
    if (!savepoint_ || savepoint_->conn != &db) savepoint_.emplace(db);
    return *savepoint_;
  }
  // The join and answer writes, likewise prepared once: preparing them costs more than running them.
  archive::LiveRows& live_rows(SQLite::Database& db) {
    if (!live_rows_ || &live_rows_->db() != &db) live_rows_.emplace(db);
    return *live_rows_;
  }

  // The client-id map follows the batch's writes; a batch rolled back takes its changes back, so
  // no client keeps a row the database does not hold (or that a later insert reuses).
  void set_row(const std::string& client_id, std::int64_t row) {
    remember_row(client_id);
    participants_[client_id] = row;
  }
  void drop_row(const std::string& client_id) {
    remember_row(client_id);
    participants_.erase(client_id);
  }
  void remember_row(const std::string& client_id) {
    const auto it = participants_.find(client_id);
    row_changes_.push_back({client_id, it == participants_.end() ? std::nullopt : std::optional(it->second)});
  }
  // Memory running out while the map is put back leaves it empty: the rows are then looked up in
  // the database again, never taken from a half-restored map.
  void undo_row_changes() noexcept {
    try {
      for (auto it = row_changes_.rbegin(); it != row_changes_.rend(); ++it) {
        if (it->before)
          participants_[it->client_id] = *it->before;
        else
          participants_.erase(it->client_id);
      }
    } catch (...) {
      participants_.clear();
    }
    row_changes_.clear();
  }

  // One operation in its own savepoint; the failure that counts, or none. Refusals of values by
  // the moderation operations roll back silently; every other failure writes its line.
  std::optional<Failure> apply_one(SQLite::Database& db, session::PersistOp& op) {
    const bool quiet = std::holds_alternative<ExcludeAnswer>(op) || std::holds_alternative<GradeAnswer>(op) ||
                       std::holds_alternative<ClusterAnswer>(op) || std::holds_alternative<ExcludeQuestion>(op);
    auto& sp = savepoint(db);
    auto undo = [&] {
      try {
        run(sp.rollback);
        run(sp.release);
      } catch (...) {
      }
    };
    try {
      run(sp.begin);
      std::visit([&](auto& o) { apply(db, o); }, op);
      run(sp.release);
      return std::nullopt;
    } catch (const std::bad_alloc&) {
      // Memory, like the store, fails the whole batch: what it held back stays kept.
      undo();
      return Failure{AppError::from_current_exception().message(), true};
    } catch (const Missing& m) {
      undo();
      line(m.what());
      return Failure{m.what(), false};
    } catch (const SQLite::Exception& e) {
      undo();
      const bool store = sql::store_fault(e);
      if (!quiet || store) line(e.what());
      return Failure{e.what(), store};
    } catch (const std::exception& e) {
      undo();
      if (!quiet) line(e.what());
      return Failure{e.what(), false};
    } catch (...) {
      undo();
      line("unknown failure");
      return Failure{"unknown failure", false};
    }
  }

  std::int64_t question_row(SQLite::Database& db, std::int64_t sq_id) {
    if (auto row = setup_.sq_rows->find(sq_id)) return *row;
    const auto row = sql::maybe_one<std::int64_t>(
        db, "SELECT id FROM session_questions WHERE session_id = ?1 AND sort_order = ?2", setup_.session_id, sq_id - 1);
    if (!row)
      throw Missing("no question " + std::to_string(sq_id) + " in session " + std::to_string(setup_.session_id));
    setup_.sq_rows->put(sq_id, *row);
    return *row;
  }

  std::optional<std::int64_t> find_participant(SQLite::Database& db, const std::string& client_id) {
    if (const auto it = participants_.find(client_id); it != participants_.end()) return it->second;
    const auto row =
        sql::maybe_one<std::int64_t>(db, "SELECT id FROM session_participants WHERE session_id = ?1 AND client_id = ?2",
                                     setup_.session_id, client_id);
    if (row) set_row(client_id, *row);
    return row;
  }

  std::int64_t participant_row(SQLite::Database& db, const std::string& client_id) {
    if (auto row = find_participant(db, client_id)) return *row;
    throw Missing("no participant \"" + client_id + "\" in session " + std::to_string(setup_.session_id));
  }

  void apply(SQLite::Database& db, UpsertParticipant& o) {
    const auto row = live_rows(db).upsert_participant(setup_.session_id, o.client_id, o.label, o.participant_id);
    if (o.short_code)
      sql::execute(db, "UPDATE session_participants SET short_code = ?2 WHERE id = ?1", row, *o.short_code);
    set_row(o.client_id, row);
  }

  void apply(SQLite::Database& db, RebindClient& o) {
    const auto row = participant_row(db, o.old_client_id);
    drop_row(o.old_client_id);
    sql::execute(db, "UPDATE session_participants SET client_id = ?2 WHERE id = ?1", row, o.new_client_id);
    set_row(o.new_client_id, row);
  }

  void apply(SQLite::Database& db, RecordAnswer& o) {
    const auto sq = question_row(db, o.sq_id);
    const auto sp = participant_row(db, o.client_id);
    if (!o.payload.is_object())
      throw Missing("answer of \"" + o.client_id + "\" to question " + std::to_string(o.sq_id) + " is no object");
    std::optional<std::int64_t> by;
    if (o.by) {
      by = find_participant(db, *o.by);
      if (!by) line("submitter \"" + *o.by + "\" unknown; answer stored without submitter");
    }
    live_rows(db).record_answer(sq, sp, common::json::dump(o.payload), o.time_taken_s, by);
  }

  void apply(SQLite::Database& db, ExcludeAnswer& o) {
    archive::exclude_answer(db, question_row(db, o.sq_id), participant_row(db, o.client_id), o.excluded);
  }
  void apply(SQLite::Database& db, GradeAnswer& o) {
    archive::grade_answer(db, question_row(db, o.sq_id), participant_row(db, o.client_id), o.grade,
                          o.comment.value_or(""));
  }
  void apply(SQLite::Database& db, ClusterAnswer& o) {
    archive::cluster_answer(db, question_row(db, o.sq_id), participant_row(db, o.client_id), o.cluster);
  }
  void apply(SQLite::Database& db, ExcludeQuestion& o) {
    archive::exclude_question(db, question_row(db, o.sq_id), o.excluded);
  }
  void apply(SQLite::Database& db, MarkQuestion& o) { archive::mark_question(db, question_row(db, o.sq_id), o.kind); }
  void apply(SQLite::Database& db, UpsertQa& o) { archive::upsert_qa(db, setup_.session_id, o.item); }

  void apply(SQLite::Database& db, Suspend& o) {
    sql::execute(db, "UPDATE sessions SET suspended_at = datetime('now'), suspend_json = ?2 WHERE id = ?1",
                 setup_.session_id, common::json::dump(o.value));
    try {
      sql::in_savepoint(db, "zeitlog", [&] { archive::close_time_log(db, setup_.session_id); });
    } catch (...) {
    }
  }

  void apply(SQLite::Database& db, End&) {
    const auto outcome = archive::end_record(db, setup_.session_id);
    if (outcome.delete_failure) line(*outcome.delete_failure);
  }

  WriterSetup setup_;
  const std::string no_memory_ = AppError::out_of_memory().message();
  std::map<std::string, std::int64_t>& participants_ = setup_.participant_rows;
  std::optional<OpSavepoint> savepoint_;
  std::optional<archive::LiveRows> live_rows_;
  std::vector<session::PersistOp> retries_;
  std::size_t retried_ = 0;  // the batch's first operations, taken from `retries_`
  // The last batch ended with an answer not written: which one.
  bool lost_tail_ = false;
  session::PersistOp tail_answer_;
  bool probe_ = false;
  std::chrono::steady_clock::time_point last_written_{};
  struct RowChange {
    std::string client_id;
    std::optional<std::int64_t> before;
  };
  std::vector<RowChange> row_changes_;  // of the batch being written
};

// Join rows beside the other operations: a room joining at once fills one batch, not several.
// Operations written again do not count: thousands held back on a full disk would otherwise let one
// new operation into each batch, and the answers behind them would wait for minutes.
class BatchRoom {
 public:
  BatchRoom(const std::vector<session::PersistOp>& batch, std::size_t retried) {
    for (std::size_t i = std::min(retried, batch.size()); i < batch.size(); ++i) count(batch[i]);
  }
  bool takes_more() const { return others_ < batch_limit && joins_ < join_batch_limit; }
  void count(const session::PersistOp& op) {
    if (std::holds_alternative<UpsertParticipant>(op))
      ++joins_;
    else
      ++others_;
  }

 private:
  std::size_t joins_ = 0;
  std::size_t others_ = 0;
};

// Runs a store access on the blocking pool, never on the runtime's threads, and resumes afterwards.
template <class F>
asio::awaitable<void> on_blocking_pool(F job) {
  auto arm = [&job](rt::resume::Resumer<> resume) {
    rt::post_blocking([&job, resume = std::move(resume)] {
      job();
      rt::resume::resume_surely(resume);
    });
  };
  auto wait = rt::resume::until(std::move(arm));
  co_await std::move(wait);
}

// A written batch is let go while memory may still be short: its values are emptied first, without
// allocating, as their destruction would otherwise.
void let_go(std::vector<session::PersistOp>& batch) noexcept {
  for (auto& op : batch) {
    if (auto* a = std::get_if<RecordAnswer>(&op))
      common::json::release(a->payload);
    else if (auto* s = std::get_if<Suspend>(&op))
      common::json::release(s->value);
  }
  batch.clear();
}

// Writes the batch and empties it, on the pool: a batch still full afterwards was never written.
asio::awaitable<void> write_blocking(Writer& w, std::vector<session::PersistOp>& batch) {
  auto writing = on_blocking_pool([&w, &batch] {
    w.write(batch);
    let_go(batch);
  });
  co_await std::move(writing);
}

// The next operation; with operations waiting to be written again (kept, or a batch memory kept
// from its write) or a store to probe, none once `retry_pause` has passed.
asio::awaitable<std::optional<session::PersistOp>> next_op(Writer& w, bool waiting, bool& closed) {
  closed = false;
  if (!waiting && !w.holds_retries() && !w.wants_probe()) {
    auto receiving = w.ops().recv();
    auto op = co_await std::move(receiving);
    closed = !op;
    co_return op;
  }
  bool timed_out = false;
  auto receiving = w.ops().recv_until(std::chrono::steady_clock::now() + retry_pause, timed_out);
  auto op = co_await std::move(receiving);
  closed = !op && !timed_out;
  co_return op;
}

asio::awaitable<void> pause_for(std::chrono::milliseconds how_long) {
  asio::steady_timer pause(co_await asio::this_coro::executor, how_long);
  auto waiting = pause.async_wait(asio::use_awaitable);
  co_await std::move(waiting);
}

// The channel has closed: what was kept is tried again for as long as the end may take, then
// given up.
asio::awaitable<void> last_rounds(Writer& w, std::vector<session::PersistOp>& batch) {
  const auto until = std::chrono::steady_clock::now() + closing_retry_limit;
  while (!batch.empty()) {
    auto writing = write_blocking(w, batch);
    co_await std::move(writing);
    if (!w.holds_retries() || std::chrono::steady_clock::now() + closing_retry_pause >= until) break;
    auto pausing = pause_for(closing_retry_pause);
    co_await std::move(pausing);
    w.take_retries(batch);
  }
  w.give_up_retries();
}

// What is queued, as far as the batch has room.
void take_queued(Writer& w, std::vector<session::PersistOp>& batch, BatchRoom& room) {
  std::optional<session::PersistOp> more;
  while (room.takes_more() && w.ops().try_recv(more) == rt::mpsc::TryRecv::Value) {
    room.count(*more);
    batch.push_back(std::move(*more));
    more.reset();
  }
}

// Amid a burst what keeps coming joins the batch while it comes, for at most `gather_limit`: a
// room's answers, however they reach the engine (a hall's connections side by side, or one relay
// link's frames one after another), are committed in a few syncs instead of one per handful. A lone
// operation, or the first of a burst, is written at once; the wait ends a tick after the last one
// came, so a burst's last answers wait no longer than before.
asio::awaitable<void> gather_burst(Writer& w, std::vector<session::PersistOp>& batch, BatchRoom& room) {
  if (!w.amid_burst() || w.holds_retries() || w.retried() > 0) co_return;
  const auto until = std::chrono::steady_clock::now() + gather_limit;
  asio::steady_timer tick(co_await asio::this_coro::executor);
  while (room.takes_more() && std::chrono::steady_clock::now() + gather_tick <= until) {
    tick.expires_after(gather_tick);
    auto waiting = tick.async_wait(asio::use_awaitable);
    co_await std::move(waiting);
    const auto before = batch.size();
    take_queued(w, batch, room);
    if (batch.size() == before) break;
  }
}

// One batch written, or the store probed; true once the writer ends.
asio::awaitable<bool> one_round(Writer& w, std::vector<session::PersistOp>& batch) {
  bool closed = false;
  auto receiving = next_op(w, !batch.empty(), closed);
  auto first = co_await std::move(receiving);
  w.take_retries(batch);
  if (closed) {
    auto ending = last_rounds(w, batch);
    co_await std::move(ending);
    co_return true;
  }
  if (!first && batch.empty()) {
    auto probing = on_blocking_pool([&w] { w.probe(); });
    co_await std::move(probing);
    co_return false;
  }
  // Within the batch's capacity (see take_retries): no operation is lost to a failed allocation.
  if (first) batch.push_back(std::move(*first));
  BatchRoom room(batch, w.retried());
  take_queued(w, batch, room);
  auto gathering = gather_burst(w, batch, room);
  co_await std::move(gathering);
  if (auto* f = w.finish()) f->set_backlog(w.ops().queued());
  auto writing = write_blocking(w, batch);
  co_await std::move(writing);
  co_return false;
}

// Memory running out around a store access (a coroutine's frame, the hand-over to the pool) costs
// a pause, never the writer: an unwritten batch stays and is written with the next round.
asio::awaitable<void> run(std::shared_ptr<Writer> w) {
  std::vector<session::PersistOp> batch;
  batch.reserve(batch_limit + join_batch_limit + 1);
  for (;;) {
    bool ended = false;
    bool failed = false;
    try {
      auto round = one_round(*w, batch);
      ended = co_await std::move(round);
    } catch (...) {
      failed = true;
    }
    if (ended) break;
    if (!failed) continue;
    try {
      auto pausing = pause_for(std::chrono::milliseconds(50));
      co_await std::move(pausing);
    } catch (...) {
    }
  }
  if (auto* f = w->finish()) f->finish();
}

}  // namespace

std::size_t changes_given_up() noexcept { return given_up_total.load(std::memory_order_relaxed); }

void spawn_store_writer(WriterSetup setup) {
  auto w = std::make_shared<Writer>(std::move(setup));
  asio::co_spawn(rt::io(), run(std::move(w)), asio::detached);
}

}  // namespace zv::live
