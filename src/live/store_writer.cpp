#include "live/store_writer.hpp"

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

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

void line(const std::string& text) { std::fprintf(stderr, "StoreWriter: %s\n", text.c_str()); }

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

// What runs once the batch's fate is known: `ok` after a commit, else `failed` with the cause.
struct Completion {
  std::function<void()> ok;
  // `kept` when the operation waits to be written again.
  std::function<void(const std::string&, bool kept)> failed;
  // A lost answer: told what the database still holds of it.
  std::function<void(std::optional<StoredAnswer>)> lost;
};

class Writer {
 public:
  explicit Writer(WriterSetup s) : setup_(std::move(s)) {}

  rt::mpsc::Receiver<session::PersistOp>& ops() { return setup_.ops; }
  WriterFinish* finish() { return setup_.finish.get(); }

  // Applies the batch in one transaction; completions run after the store is released. A batch
  // whose commit fails leaves nothing in the database: its answers are lost, its waiters told, and
  // its other operations kept to be written again.
  void write(std::vector<session::PersistOp>& batch) noexcept {
    std::vector<Completion> completions;
    completions.reserve(batch.size());
    for (auto& op : batch) completions.push_back(completion_of(op));
    std::vector<std::optional<Failure>> failures(batch.size());
    row_changes_.clear();
    std::optional<std::string> commit_failure;
    bool reported = false;  // its line is written
    try {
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
      commit_failure = e.what();
      reported = true;
    } catch (const std::exception& e) {
      commit_failure = e.what();
    } catch (...) {
      commit_failure = "unknown failure";
    }
    if (commit_failure) {
      if (!reported) line(*commit_failure);
      undo_row_changes();
    }
    if (setup_.reports) setup_.reports->batch_written(!commit_failure);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const auto& failure = failures[i];
      const std::optional<std::string> cause = commit_failure ? commit_failure
                                               : failure         ? std::optional<std::string>(failure->text)
                                                                 : std::nullopt;
      const bool kept = cause && written_again(batch[i]) && (commit_failure || failure->store);
      if (kept) keep_for_later(std::move(batch[i]));
      auto& c = completions[i];
      try {
        if (!cause && c.ok) c.ok();
        if (cause && c.failed) c.failed(*cause, kept);
        if (cause && c.lost)
          if (const auto* a = std::get_if<RecordAnswer>(&batch[i])) c.lost(stored_answer(*a));
      } catch (...) {
      }
    }
  }

  // Operations to be written again; they go first into the next batch.
  bool holds_retries() const noexcept { return !retries_.empty(); }
  void take_retries(std::vector<session::PersistOp>& batch) {
    for (auto& op : retries_) batch.push_back(std::move(op));
    retries_.clear();
  }
  // The channel has closed: what is still kept is given up.
  void give_up_retries() {
    if (retries_.empty()) return;
    line("store still failing at the end, " + std::to_string(retries_.size()) + " operations not written");
    retries_.clear();
  }

 private:
  static Completion completion_of(session::PersistOp& op) {
    Completion c;
    if (auto* a = std::get_if<RecordAnswer>(&op)) {
      c.ok = std::move(a->after_commit);
      c.lost = std::move(a->after_failure);
    } else if (auto* s = std::get_if<Suspend>(&op)) {
      if (s->done) {
        c.ok = [d = s->done] { d(std::nullopt); };
        c.failed = [d = s->done](const std::string& why, bool) { d(why); };
      }
    } else if (auto* e = std::get_if<End>(&op)) {
      if (e->done) {
        c.ok = [d = e->done] { d(std::nullopt); };
        c.failed = [d = e->done](const std::string& why, bool) { d(why); };
      }
    } else {
      std::visit([&c](auto& o) { tell_teacher(c, o); }, op);
    }
    return c;
  }

  // A teacher's change learns its fate once; a copy kept to be written again has no one to tell.
  template <class Op>
  static void tell_teacher(Completion& c, Op& op) {
    if constexpr (requires { op.done = session::persist::StoredDone(); }) {
      if (!op.done) return;
      auto d = std::exchange(op.done, nullptr);
      c.ok = [d] { d(session::persist::Stored::yes); };
      c.failed = [d](const std::string&, bool kept) {
        d(kept ? session::persist::Stored::held_back : session::persist::Stored::failed);
      };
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
  void undo_row_changes() {
    for (auto it = row_changes_.rbegin(); it != row_changes_.rend(); ++it) {
      if (it->before)
        participants_[it->client_id] = *it->before;
      else
        participants_.erase(it->client_id);
    }
    row_changes_.clear();
  }

  void keep_for_later(session::PersistOp op) {
    if (retries_.size() >= retry_limit) {
      line("store failing, an operation kept to be written again was given up");
      retries_.erase(retries_.begin());
    }
    retries_.push_back(std::move(op));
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
        db, "SELECT id FROM session_questions WHERE session_id = ?1 AND sort_order = ?2", setup_.session_id,
        sq_id - 1);
    if (!row) throw Missing("no question " + std::to_string(sq_id) + " in session " + std::to_string(setup_.session_id));
    setup_.sq_rows->put(sq_id, *row);
    return *row;
  }

  std::optional<std::int64_t> find_participant(SQLite::Database& db, const std::string& client_id) {
    if (const auto it = participants_.find(client_id); it != participants_.end()) return it->second;
    const auto row = sql::maybe_one<std::int64_t>(
        db, "SELECT id FROM session_participants WHERE session_id = ?1 AND client_id = ?2", setup_.session_id,
        client_id);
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
  std::map<std::string, std::int64_t>& participants_ = setup_.participant_rows;
  std::optional<OpSavepoint> savepoint_;
  std::optional<archive::LiveRows> live_rows_;
  std::vector<session::PersistOp> retries_;
  struct RowChange {
    std::string client_id;
    std::optional<std::int64_t> before;
  };
  std::vector<RowChange> row_changes_;  // of the batch being written
};

// Join rows beside the other operations: a room joining at once fills one batch, not several.
class BatchRoom {
 public:
  explicit BatchRoom(const std::vector<session::PersistOp>& batch) {
    for (const auto& op : batch) count(op);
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

// Runs the batch on the blocking pool, never on the runtime's threads, and resumes afterwards.
asio::awaitable<void> write_blocking(Writer& w, std::vector<session::PersistOp>& batch) {
  auto arm = [&w, &batch](rt::resume::Resumer<> resume) {
    rt::post_blocking([&w, &batch, resume = std::move(resume)] {
      w.write(batch);
      resume();
    });
  };
  auto wait = rt::resume::until(std::move(arm));
  co_await std::move(wait);
}

// The next operation; with operations kept to be written again, none once `retry_pause` has passed.
asio::awaitable<std::optional<session::PersistOp>> next_op(Writer& w, bool& closed) {
  closed = false;
  if (!w.holds_retries()) {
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

asio::awaitable<void> run(std::shared_ptr<Writer> w) {
  std::vector<session::PersistOp> batch;
  batch.reserve(batch_limit + join_batch_limit);
  for (;;) {
    bool closed = false;
    auto receiving = next_op(*w, closed);
    auto first = co_await std::move(receiving);
    w->take_retries(batch);
    if (closed) {
      // One last try for what was kept, then the end.
      if (!batch.empty()) {
        auto writing = write_blocking(*w, batch);
        co_await std::move(writing);
        batch.clear();
      }
      w->give_up_retries();
      break;
    }
    if (first) batch.push_back(std::move(*first));
    BatchRoom room(batch);
    std::optional<session::PersistOp> more;
    while (room.takes_more() && w->ops().try_recv(more) == rt::mpsc::TryRecv::Value) {
      room.count(*more);
      batch.push_back(std::move(*more));
      more.reset();
    }
    if (auto* f = w->finish()) f->set_backlog(w->ops().queued());
    auto writing = write_blocking(*w, batch);
    co_await std::move(writing);
    batch.clear();
  }
  if (auto* f = w->finish()) f->finish();
}

}  // namespace

void spawn_store_writer(WriterSetup setup) {
  auto w = std::make_shared<Writer>(std::move(setup));
  asio::co_spawn(rt::io(), run(std::move(w)), asio::detached);
}

}  // namespace zv::live
