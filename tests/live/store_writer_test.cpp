#include "live/store_writer.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "live/session_manager.hpp"
#include "live_fixture.hpp"
#include "session/engine.hpp"
#include "session/qa.hpp"
#include "rt/memory.hpp"
#include "support/counted_once.hpp"
#include "support/failing_disk.hpp"
#include "support/peak_memory.hpp"

namespace zv::live {
namespace {

using namespace session::persist;
using session::PersistOp;
using testing::SessionDb;

// A writer over a file database; `close` drops the sender and waits until everything is written.
struct Rig {
  explicit Rig(int questions = 3) : db(questions, "writer") {
    auto ch = rt::mpsc::channel<PersistOp>(session::persist_capacity);
    tx = std::move(ch.sender);
    spawn_store_writer({db.store, db.session_id, std::move(ch.receiver), make_sq_rows(db.rows), {}, finish, reports});
  }
  void send(PersistOp op) { ASSERT_TRUE(tx.send_blocking(std::move(op), std::chrono::seconds(30))); }
  void join(const std::string& client, std::optional<std::string> code = std::nullopt, std::string label = "Anna") {
    send(UpsertParticipant{std::nullopt, client, std::move(label), std::move(code)});
  }
  void answer(const std::string& client, std::int64_t sq, nlohmann::json payload, std::optional<std::string> by = {}) {
    RecordAnswer a;
    a.client_id = client;
    a.sq_id = sq;
    a.payload = std::move(payload);
    a.by = std::move(by);
    send(std::move(a));
  }
  // An answer, waited for until it is stored.
  void stored_answer(const std::string& client, std::int64_t sq, nlohmann::json payload) {
    std::promise<void> stored;
    RecordAnswer a;
    a.client_id = client;
    a.sq_id = sq;
    a.payload = std::move(payload);
    a.after_commit = [&] { stored.set_value(); };
    send(std::move(a));
    stored.get_future().wait();
  }
  bool close() {
    tx = rt::mpsc::Sender<PersistOp>{};
    return finish->wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(30));
  }
  std::int64_t answers() { return db.one<std::int64_t>("SELECT COUNT(*) FROM answers"); }

  // Whether the store is failing: after a failed batch, until one is committed with nothing held
  // back. Changes reported lost add up in `changes_lost`.
  bool failing() {
    auto c = reports->collect();
    changes_lost += c.changes_lost;
    return c.failing;
  }
  std::size_t changes_lost = 0;

  SessionDb db;
  std::shared_ptr<WriterFinish> finish = std::make_shared<WriterFinish>();
  std::shared_ptr<session::StoreReports> reports = std::make_shared<session::StoreReports>();
  rt::mpsc::Sender<PersistOp> tx;
};

struct Case {
  const char* name;
  std::function<void(Rig&)> ops;
  std::function<void(Rig&)> check;
  bool writes_line;  // a "StoreWriter: " line on standard error
};

class WriterCases : public ::testing::TestWithParam<Case> {};

TEST_P(WriterCases, WritesWhatTheOperationsSay) {
  Rig rig;
  ::testing::internal::CaptureStderr();
  GetParam().ops(rig);
  ASSERT_TRUE(rig.close());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("StoreWriter: ") != std::string::npos, GetParam().writes_line) << err;
  GetParam().check(rig);
}

const std::string long_name(61, 'x');

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, WriterCases,
    ::testing::Values(
        Case{"UnknownQuestion",
             [](Rig& r) {
               r.join("a");
               r.answer("a", 99, {{"text", "x"}});
             },
             [](Rig& r) { EXPECT_EQ(r.answers(), 0); }, true},
        Case{"UnknownClient",
             [](Rig& r) {
               r.answer("nobody", 1, {{"text", "x"}});
             },
             [](Rig& r) { EXPECT_EQ(r.answers(), 0); }, true},
        Case{"QuestionOnlyInDatabase",  // sq_rows lacks it, its row is found by sort order
             [](Rig& r) {
               r.db.exec(
                   "INSERT INTO session_questions (session_id, question_id, sort_order) "
                   "SELECT session_id, question_id, 3 FROM session_questions WHERE sort_order = 0");
               r.join("a");
               r.answer("a", 4, {{"text", "x"}});
             },
             [](Rig& r) { EXPECT_EQ(r.answers(), 1); }, false},
        Case{"PayloadNoObject",
             [](Rig& r) {
               r.join("a");
               r.answer("a", 1, 42);
               r.answer("a", 2, {{"text", "after"}});
             },
             [](Rig& r) {
               EXPECT_EQ(r.answers(), 1);
               EXPECT_EQ(r.db.one<std::string>("SELECT payload_json FROM answers"), R"({"text":"after"})");
             },
             true},
        Case{"NewAnswerReplacesAndCountsAgain",
             [](Rig& r) {
               r.join("a");
               r.answer("a", 1, {{"text", "first"}});
               r.send(GradeAnswer{40, "a", "so so", 1});
               r.send(ExcludeAnswer{"a", 1, true});
               r.answer("a", 1, {{"text", "second"}});
             },
             [](Rig& r) {
               EXPECT_EQ(r.answers(), 1);
               EXPECT_EQ(r.db.one<std::string>("SELECT payload_json || '|' || grade_comment || '|' || "
                                               "COALESCE(grade, -1) || '|' || (excluded_at IS NULL) FROM answers"),
                         R"({"text":"second"}||-1|1)");
             },
             false},
        Case{"AnswerRefusedByTheDatabaseLeavesTheNextOneStored",
             [](Rig& r) {
               r.join("a");
               r.db.exec("PRAGMA foreign_keys = OFF");
               r.db.exec("DELETE FROM session_questions WHERE sort_order = 1");
               r.db.exec("PRAGMA foreign_keys = ON");
               r.answer("a", 2, {{"text", "to a question gone"}});
               r.answer("a", 1, {{"text", "after"}});
               r.answer("a", 3, {{"text", "and on"}});
             },
             [](Rig& r) {
               EXPECT_EQ(r.db.one<std::string>("SELECT group_concat(payload_json, ' ') FROM "
                                               "(SELECT payload_json FROM answers ORDER BY session_question_id)"),
                         R"({"text":"after"} {"text":"and on"})");
             },
             true},
        Case{"SubmitterUnknown",
             [](Rig& r) {
               r.join("a");
               r.answer("a", 1, {{"text", "x"}}, "ghost");
             },
             [](Rig& r) {
               EXPECT_EQ(r.db.one<std::int64_t>("SELECT COUNT(*) FROM answers WHERE submitted_by_sp_id IS NULL"), 1);
             },
             true},
        Case{"SubmitterKnown",
             [](Rig& r) {
               r.join("a");
               r.join("b", std::nullopt, "Ben");
               r.answer("a", 1, {{"text", "x"}}, "b");
             },
             [](Rig& r) {
               EXPECT_EQ(r.db.one<std::string>("SELECT p.display_label FROM answers a JOIN session_participants p "
                                               "ON p.id = a.submitted_by_sp_id"),
                         "Ben");
             },
             false},
        Case{"RebindUnknownChangesNothing",
             [](Rig& r) {
               r.send(RebindClient{"old", "new"});
             },
             [](Rig& r) { EXPECT_EQ(r.db.one<std::int64_t>("SELECT COUNT(*) FROM session_participants"), 0); }, true},
        Case{"RebindThenAnswerReachesTheSameRow",
             [](Rig& r) {
               r.join("old");
               r.send(RebindClient{"old", "new"});
               r.answer("new", 1, {{"text", "x"}});
             },
             [](Rig& r) {
               EXPECT_EQ(r.db.one<std::string>("SELECT p.client_id FROM answers a JOIN session_participants p "
                                               "ON p.id = a.session_participant_id"),
                         "new");
               EXPECT_EQ(r.db.one<std::int64_t>("SELECT COUNT(*) FROM session_participants"), 1);
             },
             false},
        Case{"SecondUpsertKeepsLabelTakesCode",
             [](Rig& r) {
               r.join("a", std::nullopt, "Anna");
               r.join("a", "K7", "Other");
             },
             [](Rig& r) {
               EXPECT_EQ(r.db.one<std::string>("SELECT display_label || '/' || short_code FROM session_participants"),
                         "Anna/K7");
             },
             false},
        Case{"MarkOpenAgainTakesTheLaterTime",
             [](Rig& r) {
               r.db.exec("UPDATE session_questions SET opened_at = '2000-01-01 00:00:00', closed_at = 'c'");
               r.send(MarkQuestion{"open", 1});
               r.send(MarkQuestion{"bogus", 1});
             },
             [](Rig& r) {
               EXPECT_EQ(r.db.one<std::int64_t>("SELECT opened_at > '2020' AND closed_at = 'c' FROM session_questions "
                                                "WHERE sort_order = 0"),
                         1);
             },
             false},
        Case{"GradeOutOfRangeAndLongClusterChangeNothingQuietly",
             [](Rig& r) {
               r.join("a");
               r.answer("a", 1, {{"text", "x"}});
               r.send(GradeAnswer{101, "a", "too much", 1});
               r.send(ClusterAnswer{"a", long_name, 1});
               r.answer("a", 2, {{"text", "still written"}});
             },
             [](Rig& r) {
               EXPECT_EQ(r.db.one<std::string>("SELECT COALESCE(grade, -1) || '|' || cluster FROM answers "
                                               "WHERE session_question_id = ?1",
                                               r.db.rows[1]),
                         "-1|");
               EXPECT_EQ(r.answers(), 2);
             },
             false},
        Case{"IdeaWallClusterOfFourNames",
             [](Rig& r) {
               r.join("a");
               r.answer("a", 1, {{"ideas", {"a", "b", "c", "d"}}});
               const std::string n(20, 'n');
               r.send(ClusterAnswer{"a", nlohmann::json({n, n, n, n}).dump(), 1});
             },
             [](Rig& r) { EXPECT_EQ(r.db.one<std::int64_t>("SELECT length(cluster) FROM answers"), 4 * 22 + 3 + 2); },
             false},
        Case{"ExcludeQuestionAndQa",
             [](Rig& r) {
               r.send(ExcludeQuestion{2, true});
               session::qa::QaItem item;
               item.id = 3;
               item.label = "Anna";
               item.text = "Why?";
               item.voters = {"x", "y"};
               r.send(UpsertQa{item});
               item.voters.insert("z");
               item.tag = "wichtig";
               r.send(UpsertQa{item});
             },
             [](Rig& r) {
               EXPECT_EQ(r.db.one<std::int64_t>("SELECT COUNT(*) FROM session_questions WHERE excluded_at IS NOT NULL"),
                         1);
               EXPECT_EQ(r.db.one<std::string>("SELECT votes || tag || status FROM session_qa WHERE qa_no = 3"),
                         "3wichtigopen");
             },
             false},
        Case{"EndOfAnOrdinarySession",
             [](Rig& r) {
               r.db.exec("INSERT INTO playlists (kind, name) VALUES ('root', 'P')");
               r.db.exec(
                   "INSERT INTO playlist_time_log (playlist_id, session_id, started_at) "
                   "VALUES (last_insert_rowid(), ?1, datetime('now'))",
                   r.db.session_id);
               // Question 1 reopened after its close, question 2 never closed, question 3 never opened.
               r.db.exec(
                   "UPDATE session_questions SET opened_at = '2020-01-01 10:05:00', closed_at = '2020-01-01 10:01:00' "
                   "WHERE sort_order = 0");
               r.db.exec("UPDATE session_questions SET opened_at = '2020-01-01 10:00:00' WHERE sort_order = 1");
               r.send(End{});
             },
             [](Rig& r) {
               EXPECT_EQ(r.db.one<std::int64_t>("SELECT COUNT(*) FROM sessions WHERE ended_at IS NOT NULL"), 1);
               EXPECT_EQ(r.db.one<std::int64_t>("SELECT COUNT(*) FROM playlist_time_log WHERE ended_at IS NULL"), 0);
               EXPECT_EQ(r.db.one<std::int64_t>("SELECT COUNT(*) FROM session_questions WHERE closed_at IS NULL"), 1);
               EXPECT_EQ(
                   r.db.one<std::int64_t>(
                       "SELECT COUNT(*) FROM session_questions WHERE opened_at IS NOT NULL AND closed_at < opened_at"),
                   0);
             },
             false},
        Case{"EndOfATestRunLeavesNoSession",
             [](Rig& r) {
               r.db.store->with([&](SQLite::Database& db) { archive::probe_beginnen(db, r.db.session_id); });
               r.join("a");
               r.answer("a", 1, {{"text", "x"}});
               r.send(End{});
             },
             [](Rig& r) {
               EXPECT_EQ(r.db.one<std::int64_t>("SELECT COUNT(*) FROM sessions"), 0);
               EXPECT_EQ(r.answers(), 0);
             },
             false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StoreWriter, KeepsOrderAndWritesWhatWasQueuedBeforeTheChannelClosed) {
  Rig rig;
  rig.join("a");
  for (int i = 0; i < 2500; ++i) rig.answer("a", 1 + i % 3, {{"n", i}});
  ASSERT_TRUE(rig.close());  // the sender is gone before most of this is written
  for (std::int64_t sq = 1; sq <= 3; ++sq) {
    const int last = 2499 - static_cast<int>((2499 - (sq - 1)) % 3);
    EXPECT_EQ(
        rig.db.one<std::string>("SELECT payload_json FROM answers WHERE session_question_id = ?1", rig.db.rows[sq]),
        nlohmann::json({{"n", last}}).dump());
  }
}

TEST(StoreWriter, AcknowledgesOnlyWhatIsCommittedAndRejectsWhatFailed) {
  Rig rig;
  rig.join("a");
  std::atomic<int> visible_at_ack{-1};
  std::atomic<int> rejected{0};
  RecordAnswer good;
  good.client_id = "a";
  good.sq_id = 1;
  good.payload = {{"text", "x"}};
  const auto path = rig.db.dir / "zentavio.db";
  good.after_commit = [&] {
    auto reader = store::Store::nur_lesend(path);
    visible_at_ack = store::sql::one<int>(reader, "SELECT COUNT(*) FROM answers");
  };
  good.after_failure = [&](std::optional<StoredAnswer>) { ++rejected; };
  RecordAnswer bad = good;
  bad.sq_id = 77;
  bad.after_commit = [&] { visible_at_ack = 100; };
  ::testing::internal::CaptureStderr();
  rig.send(std::move(bad));
  rig.send(std::move(good));
  ASSERT_TRUE(rig.close());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(visible_at_ack.load(), 1);  // another connection already sees the row
  EXPECT_EQ(rejected.load(), 1);
}

TEST(StoreWriter, FailedSuspendAndEndReachTheirWaiters) {
  Rig rig;
  rig.db.exec("CREATE TRIGGER kaputt BEFORE UPDATE ON sessions BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
  std::promise<std::optional<std::string>> suspended, ended;
  ::testing::internal::CaptureStderr();
  rig.send(Suspend{nlohmann::json::object(), [&](std::optional<std::string> f) { suspended.set_value(f); }});
  rig.send(End{[&](std::optional<std::string> f) { ended.set_value(f); }});
  ASSERT_TRUE(rig.close());
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("StoreWriter: gesperrt"), std::string::npos);
  const auto s = suspended.get_future().get();
  const auto e = ended.get_future().get();
  ASSERT_TRUE(s && e);
  EXPECT_NE(s->find("gesperrt"), std::string::npos);
  EXPECT_NE(e->find("gesperrt"), std::string::npos);

  Rig fine;
  std::promise<std::optional<std::string>> done;
  fine.send(Suspend{{{"beamer_only", true}}, [&](std::optional<std::string> f) { done.set_value(f); }});
  ASSERT_TRUE(fine.close());
  EXPECT_EQ(done.get_future().get(), std::nullopt);
  EXPECT_EQ(fine.db.one<std::string>("SELECT suspend_json FROM sessions"), R"({"beamer_only":true})");
}

TEST(StoreWriter, AStoreHeldForSecondsDelaysButLosesNoAnswer) {
  Rig rig(100);
  for (int d = 0; d < 50; ++d) rig.join("d" + std::to_string(d));
  std::atomic<int> acked{0};
  std::promise<void> holding;
  std::thread holder([&] {
    rig.db.store->with([&](SQLite::Database&) {
      holding.set_value();
      std::this_thread::sleep_for(std::chrono::seconds(3));
    });
  });
  holding.get_future().wait();
  for (int i = 0; i < 5000; ++i) {
    RecordAnswer a;
    a.client_id = "d" + std::to_string(i % 50);
    a.sq_id = 1 + i / 50;
    a.payload = {{"n", i}};
    a.after_commit = [&] { ++acked; };
    rig.send(std::move(a));  // waits for room while the store is held
  }
  holder.join();
  ASSERT_TRUE(rig.close());
  EXPECT_EQ(acked.load(), 5000);
  EXPECT_EQ(rig.answers(), 5000);
}

// The store's connection watched while it lives: its commits, and the statement that took the most
// steps of SQLite's machine in one run.
class Watch {
 public:
  explicit Watch(store::Store& store) : store_(store) {
    store_.with([&](SQLite::Database& db) {
      sqlite3_commit_hook(db.getHandle(), &Watch::committed, this);
      sqlite3_trace_v2(db.getHandle(), SQLITE_TRACE_PROFILE, &Watch::finished, this);
    });
  }
  ~Watch() {
    store_.with([&](SQLite::Database& db) {
      sqlite3_commit_hook(db.getHandle(), nullptr, nullptr);
      sqlite3_trace_v2(db.getHandle(), 0, nullptr, nullptr);
    });
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  int commits() const { return commits_.load(); }
  std::string busiest() {
    std::lock_guard lock(mutex_);
    return std::to_string(most_steps_) + " steps: " + busiest_;
  }
  int most_steps() {
    std::lock_guard lock(mutex_);
    return most_steps_;
  }

 private:
  static int committed(void* self) {
    ++static_cast<Watch*>(self)->commits_;
    return 0;
  }
  static int finished(unsigned, void* self, void* statement, void*) {
    auto* stmt = static_cast<sqlite3_stmt*>(statement);
    auto& w = *static_cast<Watch*>(self);
    const int steps = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 1);
    std::lock_guard lock(w.mutex_);
    if (steps <= w.most_steps_) return 0;
    w.most_steps_ = steps;
    w.busiest_ = sqlite3_sql(stmt) ? sqlite3_sql(stmt) : "?";
    return 0;
  }
  store::Store& store_;
  std::atomic<int> commits_{0};
  std::mutex mutex_;
  int most_steps_ = 0;
  std::string busiest_;
};

// Holds the store from another thread until `release`, so that what is sent meanwhile queues up.
class StoreHold {
 public:
  explicit StoreHold(store::Store& store)
      : thread_([this, &store] {
          store.with([&](SQLite::Database&) {
            held_.set_value();
            release_.get_future().wait();
          });
        }) {
    held_.get_future().wait();
  }
  ~StoreHold() { release(); }
  void release() {
    if (released_) return;
    released_ = true;
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> held_, release_;
  bool released_ = false;
  std::thread thread_;
};

TEST(StoreWriter, ARoomJoiningAtOnceHoldsUpTheAnswersBehindItByOneBatch) {
  constexpr int joining = 3096;
  constexpr int answering = 500;
  Rig rig(1);
  Watch watch(*rig.db.store);
  std::vector<int> acked_at_commit(answering, 0);
  std::atomic<int> acked{0};
  {
    StoreHold hold(*rig.db.store);
    for (int d = 0; d < joining; ++d) rig.join("d" + std::to_string(d));
    for (int d = 0; d < answering; ++d) {
      RecordAnswer a;
      a.client_id = "d" + std::to_string(d);
      a.sq_id = 1;
      a.payload = {{"choice", "a"}};
      a.after_commit = [&, d] {
        acked_at_commit[static_cast<std::size_t>(d)] = watch.commits();
        ++acked;
      };
      rig.send(std::move(a));
    }
  }
  ASSERT_TRUE(rig.close());
  ASSERT_EQ(acked.load(), answering);
  // What the writer had taken before the hold, if anything, is one batch; the rest is the next.
  EXPECT_LE(*std::max_element(acked_at_commit.begin(), acked_at_commit.end()), 2);
  EXPECT_EQ(rig.db.one<std::int64_t>("SELECT COUNT(*) FROM session_participants"), joining);
  EXPECT_EQ(rig.answers(), answering);
  // Each join finds its device among thousands by an index, not by walking the earlier joins.
  EXPECT_LT(watch.most_steps(), 500) << watch.busiest();
}

// A room's answers reaching the writer one after another, as a relay link's frames reach the engine
// (beside the hall's, which come side by side): amid the burst they are committed in a few
// batches, not one per handful, and each is acknowledged once its batch is on disk. The lone answer
// after a pause (the neighbour case) is written by itself.
TEST(StoreWriter, AnswersComingOneAfterAnotherAmidABurstAreCommittedInFewBatches) {
  constexpr int answering = 200;
  Rig rig(1);
  for (int d = 0; d <= answering; ++d) rig.join("d" + std::to_string(d));
  rig.stored_answer("d0", 1, {{"choice", "a"}});  // the burst's first commit
  Watch watch(*rig.db.store);
  std::atomic<int> acked{0};
  std::atomic<int> acked_uncommitted{0};
  for (int d = 1; d <= answering; ++d) {
    RecordAnswer a;
    a.client_id = "d" + std::to_string(d);
    a.sq_id = 1;
    a.payload = {{"choice", "a"}};
    a.after_commit = [&, before = watch.commits()] {
      if (watch.commits() == before) ++acked_uncommitted;
      ++acked;
    };
    rig.send(std::move(a));
    if (d % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (acked.load() < answering && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(acked.load(), answering);
  EXPECT_EQ(acked_uncommitted.load(), 0);
  EXPECT_LE(watch.commits(), answering / 16);

  std::this_thread::sleep_for(2 * burst_gap);
  const int before = watch.commits();
  rig.stored_answer("d1", 1, {{"choice", "b"}});
  EXPECT_EQ(watch.commits(), before + 1);
  ASSERT_TRUE(rig.close());
  EXPECT_EQ(rig.answers(), answering + 1);
}

TEST(StoreWriter, AFailedBatchLeavesNoRowBehindAndItsJoinsAreWrittenWithTheNext) {
  zv::testing::FailingDisk disk;
  Rig rig;
  std::promise<void> first_stored;
  RecordAnswer first;
  first.client_id = "a";
  first.sq_id = 1;
  first.payload = {{"text", "before"}};
  first.after_commit = [&] { first_stored.set_value(); };
  rig.join("a");
  rig.send(std::move(first));
  first_stored.get_future().wait();

  std::atomic<int> lost{0}, lost_with_a_stored_answer{0};
  ::testing::internal::CaptureStderr();
  {
    StoreHold hold(*rig.db.store);
    rig.join("b", std::nullopt, "Ben");
    rig.send(RebindClient{"a", "a2"});
    for (const auto& [client, sq] : {std::pair{"b", 2}, std::pair{"a2", 2}}) {
      RecordAnswer a;
      a.client_id = client;
      a.sq_id = sq;
      a.payload = {{"text", "lost"}};
      a.after_commit = [] { ADD_FAILURE() << "acknowledged on a full disk"; };
      a.after_failure = [&](std::optional<StoredAnswer> stored) {
        lost_with_a_stored_answer += stored.has_value();
        ++lost;
      };
      rig.send(std::move(a));
    }
    disk.fail(zv::testing::FailingDisk::Fault::Full);
  }
  ASSERT_TRUE(testing::eventually([&] { return lost.load() == 2; }, std::chrono::seconds(30)));
  EXPECT_EQ(lost_with_a_stored_answer.load(), 0);
  disk.heal();

  std::atomic<int> acked{0};
  for (const auto* client : {"b", "a2"}) {
    RecordAnswer a;
    a.client_id = client;
    a.sq_id = 3;
    a.payload = {{"text", std::string("after ") + client}};
    a.after_commit = [&] { ++acked; };
    rig.send(std::move(a));
  }
  ASSERT_TRUE(rig.close());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(acked.load(), 2);
  EXPECT_EQ(rig.db.one<std::string>("SELECT group_concat(client_id || ':' || display_label, ',') FROM "
                                    "(SELECT client_id, display_label FROM session_participants ORDER BY client_id)"),
            "a2:Anna,b:Ben");
  EXPECT_EQ(rig.db.one<std::string>(
                "SELECT group_concat(p.client_id || '@' || a.session_question_id || '=' || a.payload_json, ' ') FROM "
                "(SELECT * FROM answers ORDER BY session_question_id, session_participant_id) a "
                "JOIN session_participants p ON p.id = a.session_participant_id"),
            "a2@" + std::to_string(rig.db.rows[1]) + R"(={"text":"before"} a2@)" + std::to_string(rig.db.rows[3]) +
                R"(={"text":"after a2"} b@)" + std::to_string(rig.db.rows[3]) + R"(={"text":"after b"})");
}

// Another program (a sync tool, a second ZentaVio) holds the file locked longer than the busy timeout
// and then lets go: what came during the lock is refused or kept, what comes after is stored.
TEST(StoreWriter, AFileLockedBeyondTheBusyTimeoutIsWaitedOutAndTheNextAnswersAreStored) {
  Rig rig;
  rig.join("a");
  rig.join("b");
  const auto answer = [&](const std::string& client, std::int64_t sq, std::promise<bool>& told) {
    RecordAnswer a;
    a.client_id = client;
    a.sq_id = sq;
    a.payload = {{"text", client}};
    a.after_commit = [&told] { told.set_value(true); };
    a.after_failure = [&told](std::optional<StoredAnswer>) { told.set_value(false); };
    rig.send(std::move(a));
  };
  std::promise<bool> before;
  answer("a", 1, before);
  ASSERT_TRUE(before.get_future().get());

  ::testing::internal::CaptureStderr();
  SQLite::Database other(rig.db.dir / "zentavio.db", SQLite::OPEN_READWRITE);
  other.exec("BEGIN EXCLUSIVE");
  std::promise<bool> during;
  auto during_told = during.get_future();
  answer("b", 1, during);
  rig.send(MarkQuestion{"closed", 1});
  ASSERT_EQ(during_told.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(during_told.get()) << "acknowledged while the file was locked";
  other.exec("COMMIT");

  for (std::int64_t sq : {2, 3}) {
    std::promise<bool> after;
    auto after_told = after.get_future();
    answer("b", sq, after);
    ASSERT_EQ(after_told.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(after_told.get()) << "refused after the lock ended, question " << sq;
  }
  ASSERT_TRUE(rig.close());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("statements in progress"), std::string::npos) << err;
  EXPECT_EQ(rig.answers(), 3);
  EXPECT_EQ(
      rig.db.one<std::int64_t>("SELECT closed_at IS NOT NULL FROM session_questions WHERE id = ?1", rig.db.rows[1]), 1);
}

// The teacher's judgements and a question's close on a full disk: held back, shown as failing for
// as long as they are, and stored once space is back, with nothing new coming in meanwhile.
TEST(StoreWriter, HeldBackJudgementsShowAsFailingUntilStoredAndNeedNoNewAnswer) {
  zv::testing::FailingDisk disk;
  Rig rig;
  std::promise<void> stored;
  RecordAnswer a;
  a.client_id = "a";
  a.sq_id = 1;
  a.payload = {{"text", "x"}};
  a.after_commit = [&] { stored.set_value(); };
  rig.join("a");
  rig.join("b");
  rig.send(std::move(a));
  rig.answer("b", 1, {{"text", "y"}});
  stored.get_future().wait();
  ASSERT_TRUE(testing::eventually([&] { return rig.answers() == 2; }));
  EXPECT_FALSE(rig.failing());

  ::testing::internal::CaptureStderr();
  disk.fail(zv::testing::FailingDisk::Fault::Full);
  rig.send(GradeAnswer{80, "a", "gut", 1});
  rig.send(ExcludeAnswer{"b", 1, true});
  rig.send(MarkQuestion{"closed", 1});
  ASSERT_TRUE(testing::eventually([&] { return rig.failing(); }));
  // Written again after the pause and failing again: still shown.
  std::this_thread::sleep_for(retry_pause + retry_pause / 2);
  EXPECT_TRUE(rig.failing());
  disk.heal();
  ASSERT_TRUE(testing::eventually([&] { return !rig.failing(); }, std::chrono::seconds(10)));
  EXPECT_EQ(rig.db.one<std::string>("SELECT grade || ' ' || grade_comment FROM answers a JOIN session_participants p "
                                    "ON p.id = a.session_participant_id WHERE p.client_id = 'a'"),
            "80 gut");
  EXPECT_EQ(rig.db.one<std::int64_t>("SELECT excluded_at IS NOT NULL FROM answers a JOIN session_participants p "
                                     "ON p.id = a.session_participant_id WHERE p.client_id = 'b'"),
            1);
  EXPECT_EQ(
      rig.db.one<std::int64_t>("SELECT closed_at IS NOT NULL FROM session_questions WHERE id = ?1", rig.db.rows[1]), 1);
  ASSERT_TRUE(rig.close());
  ::testing::internal::GetCapturedStderr();
}

// A full disk under a teacher who keeps grading: what is held back is bounded by refusing the newest
// changes (their waiters are told "not stored" and the cockpit counts them), never by dropping
// ones already told "held back"; joins are never refused, so the devices that came meanwhile can
// answer once space is back.
TEST(StoreWriter, PastTheBoundNewChangesAreRefusedAndTheHeldBackOnesAndJoinsAreStored) {
  zv::testing::FailingDisk disk;
  Rig rig;
  for (const auto* client : {"a", "b", "c"}) rig.join(client);
  rig.answer("a", 1, {{"text", "x"}});
  rig.answer("b", 1, {{"text", "y"}});
  rig.stored_answer("c", 1, {{"text", "z"}});

  ::testing::internal::CaptureStderr();
  disk.fail(zv::testing::FailingDisk::Fault::Full);
  std::mutex m;
  std::map<Stored, int> told;
  std::vector<Stored> first_two;
  const auto waiter = [&](bool first) {
    return [&, first](Stored s) {
      std::lock_guard lock(m);
      ++told[s];
      if (first) first_two.push_back(s);
    };
  };
  rig.send(GradeAnswer{99, "a", "erste", 1, waiter(true)});
  rig.send(ExcludeAnswer{"b", 1, true, waiter(true)});
  for (int i = 0; i < 10; ++i) rig.join("neu" + std::to_string(i), std::nullopt, "Neu " + std::to_string(i));
  const int more = 4200;
  for (int i = 0; i < more; ++i) rig.send(GradeAnswer{i % 100, "c", std::nullopt, 1, waiter(false)});
  const int changes = more + 2;
  ASSERT_TRUE(testing::eventually(
      [&] {
        std::lock_guard lock(m);
        return told[Stored::held_back] + told[Stored::failed] == changes;
      },
      std::chrono::seconds(60)));
  {
    std::lock_guard lock(m);
    EXPECT_EQ(told[Stored::held_back], static_cast<int>(retry_limit));
    EXPECT_EQ(told[Stored::failed], changes - static_cast<int>(retry_limit));
    EXPECT_EQ(told[Stored::yes], 0);
    EXPECT_EQ(first_two, (std::vector{Stored::held_back, Stored::held_back}));
  }
  EXPECT_TRUE(rig.failing());
  // Written again and failing again: still shown, and nothing more is lost.
  std::this_thread::sleep_for(retry_pause * 2);
  EXPECT_TRUE(rig.failing());
  EXPECT_EQ(rig.changes_lost, static_cast<std::size_t>(changes) - retry_limit);

  disk.heal();
  ASSERT_TRUE(testing::eventually([&] { return !rig.failing(); }, std::chrono::seconds(30)));
  EXPECT_EQ(rig.changes_lost, static_cast<std::size_t>(changes) - retry_limit);
  const auto judged = [&](const char* client, const char* column) {
    return rig.db.one<std::string>(std::string("SELECT COALESCE(") + column +
                                       ", 'NULL') FROM answers a JOIN session_participants p ON "
                                       "p.id = a.session_participant_id WHERE p.client_id = ?1",
                                   client);
  };
  EXPECT_EQ(judged("a", "grade || ' ' || grade_comment"), "99 erste");
  EXPECT_EQ(judged("b", "excluded_at IS NOT NULL"), "1");
  // The last grade kept, not a refused one.
  EXPECT_EQ(judged("c", "grade"), std::to_string((retry_limit - 3) % 100));
  EXPECT_EQ(rig.db.one<std::int64_t>("SELECT COUNT(*) FROM session_participants WHERE client_id LIKE 'neu%'"), 10);

  std::atomic<int> acked{0}, refused{0};
  for (int i = 0; i < 10; ++i) {
    RecordAnswer a;
    a.client_id = "neu" + std::to_string(i);
    a.sq_id = 2;
    a.payload = {{"text", "danach"}};
    a.after_commit = [&] { ++acked; };
    a.after_failure = [&](std::optional<StoredAnswer>) { ++refused; };
    rig.send(std::move(a));
  }
  ASSERT_TRUE(rig.close());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(acked.load(), 10);
  EXPECT_EQ(refused.load(), 0);
}

// An ideas question on a full disk: each idea's group goes with its answer, so a refused answer
// leaves nothing held back behind it that every later batch would write again before the next
// answers. Every answer is told it was not saved, and the end gives nothing up.
TEST(StoreWriter, RefusedIdeasLeaveNothingHeldBack) {
  zv::testing::FailingDisk disk;
  Rig rig;
  const int phones = 30, ideas = 20;
  for (int p = 0; p < phones; ++p) rig.join("p" + std::to_string(p));
  ASSERT_TRUE(testing::eventually(
      [&] { return rig.db.one<std::int64_t>("SELECT COUNT(*) FROM session_participants") == phones; }));
  ::testing::internal::CaptureStderr();
  disk.fail(zv::testing::FailingDisk::Fault::Full);
  std::atomic<int> refused{0}, acked{0};
  for (int i = 0; i < ideas; ++i)
    for (int p = 0; p < phones; ++p) {
      RecordAnswer a;
      a.client_id = "p" + std::to_string(p);
      a.sq_id = 1;
      a.payload = {{"ideas", nlohmann::json::array({"Idee " + std::to_string(i)})}};
      a.after_commit = [&] { ++acked; };
      a.after_failure = [&](std::optional<StoredAnswer>) { ++refused; };
      rig.send(std::move(a));
      rig.send(ClusterAnswer{"p" + std::to_string(p), "", 1});
    }
  ASSERT_TRUE(testing::eventually([&] { return refused + acked == phones * ideas; }, std::chrono::seconds(60)));
  EXPECT_EQ(refused.load(), phones * ideas);
  const auto given_up = changes_given_up();
  ASSERT_TRUE(rig.close());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(changes_given_up(), given_up);
  EXPECT_EQ(err.find("beim Ende nicht gespeichert"), std::string::npos) << err.substr(0, 2000);
  EXPECT_EQ(err.find("not written"), std::string::npos) << err.substr(0, 2000);
  (void)rig.failing();
  EXPECT_EQ(rig.changes_lost, 0u);
}

// The session's end (the program quits) with a grade held back and the disk still full: tried
// again until the end's limit, then said on standard error by kind and counted for the exit status.
TEST(StoreWriter, WhatIsStillHeldBackAtTheEndIsSaidAndCounted) {
  zv::testing::FailingDisk disk;
  Rig rig;
  rig.join("a");
  rig.stored_answer("a", 1, {{"text", "x"}});
  ::testing::internal::CaptureStderr();
  disk.fail(zv::testing::FailingDisk::Fault::Full);
  std::promise<Stored> told;
  rig.send(GradeAnswer{80, "a", "gut", 1, [&](Stored s) { told.set_value(s); }});
  EXPECT_EQ(told.get_future().get(), Stored::held_back);
  const auto given_up = changes_given_up();
  const long refused_before = disk.refused();
  ASSERT_TRUE(rig.close());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("StoreWriter: beim Ende nicht gespeichert (Datenbank nicht beschreibbar): 1 Bewertung"),
            std::string::npos)
      << err;
  EXPECT_EQ(changes_given_up(), given_up + 1);
  // Tried more than once after the channel closed.
  EXPECT_GT(disk.refused(), refused_before + 1);
  disk.heal();
  EXPECT_EQ(rig.db.one<std::int64_t>("SELECT COUNT(*) FROM answers WHERE grade IS NOT NULL"), 0);
}

// A file locked for a while with nothing held back: answers are refused meanwhile, and the cockpit
// stops showing the store as failing once the lock is gone, without waiting for the next answer.
TEST(StoreWriter, AfterALockWithNothingHeldBackTheStoreIsShownWorkingAgainWithoutANewWrite) {
  Rig rig;
  rig.join("a");
  std::promise<bool> told;
  RecordAnswer a;
  a.client_id = "a";
  a.sq_id = 1;
  a.payload = {{"text", "x"}};
  a.after_commit = [&] { told.set_value(true); };
  a.after_failure = [&](std::optional<StoredAnswer>) { told.set_value(false); };
  ::testing::internal::CaptureStderr();
  SQLite::Database other(rig.db.dir / "zentavio.db", SQLite::OPEN_READWRITE);
  // The join may still be being written: wait for it rather than fail to take the lock.
  other.setBusyTimeout(30'000);
  other.exec("BEGIN EXCLUSIVE");
  rig.send(std::move(a));
  auto answer = told.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(answer.get());
  // The batch's report follows the phones' replies.
  EXPECT_TRUE(testing::eventually([&] { return rig.failing(); }, std::chrono::seconds(30)));
  other.exec("COMMIT");
  EXPECT_TRUE(testing::eventually([&] { return !rig.failing(); }, std::chrono::seconds(30)));
  ASSERT_TRUE(rig.close());
  ::testing::internal::GetCapturedStderr();
}

// A lesson's writes after its answers are in (judgements, a close, a device joining and answering,
// a suspension, the end) with the `n`th write, sync or write lock from then on failing, and every
// later one until the fault is removed. Returns what differs between what was told and what the
// database holds afterwards; empty when nothing does.
std::string lesson_under_failing_step(zv::testing::FailingDisk& disk, zv::testing::FailingDisk::Step step, long n,
                                      bool& reached) {
  Rig rig;
  // A lock failing from one step on is waited for by the busy timeout at every try; a short one
  // keeps the sweep short and changes nothing else.
  rig.db.store->with([](SQLite::Database& db) { db.setBusyTimeout(20); });
  rig.join("a");
  rig.join("b");
  rig.answer("a", 1, {{"text", "von a"}});
  rig.stored_answer("b", 1, {{"text", "von b"}});

  enum { waiting = -1, failed_end = 100 };
  std::atomic<int> grade{waiting}, exclusion{waiting}, close{waiting}, answer{waiting}, suspend{waiting}, end{waiting};
  const auto told = [](std::atomic<int>& to) { return [&to](Stored s) { to = static_cast<int>(s); }; };
  const auto written = [](std::atomic<int>& to) {
    return [&to](std::optional<std::string> failure) { to = failure ? failed_end : 0; };
  };
  disk.fail_from(step, n);
  rig.send(GradeAnswer{80, "a", "gut", 1, told(grade)});
  rig.send(ExcludeAnswer{"b", 1, true, told(exclusion)});
  rig.send(MarkQuestion{"closed", 1, told(close)});
  rig.join("c");
  RecordAnswer c;
  c.client_id = "c";
  c.sq_id = 2;
  c.payload = {{"text", "von c"}};
  c.after_commit = [&] { answer = 1; };
  c.after_failure = [&](std::optional<StoredAnswer>) { answer = 0; };
  rig.send(std::move(c));
  rig.send(Suspend{nlohmann::json::object(), written(suspend)});
  rig.send(End{written(end)});
  std::string wrong;
  if (!testing::eventually(
          [&] {
            return grade != waiting && exclusion != waiting && close != waiting && answer != waiting &&
                   suspend != waiting && end != waiting;
          },
          std::chrono::seconds(60)))
    wrong += " not every waiter was told;";
  reached = disk.step_reached();
  disk.heal();
  if (!testing::eventually([&] { return !rig.failing(); }, std::chrono::seconds(30)))
    wrong += " still failing once the fault was gone;";
  if (!rig.close()) wrong += " the writer did not finish;";
  if (rig.changes_lost != 0) wrong += " changes held back were lost;";

  const auto in_db = [&](const std::string& query) { return rig.db.one<std::int64_t>(query) != 0; };
  const auto check = [&](const char* what, bool stored, bool expected) {
    if (stored != expected) wrong += std::string(" ") + what + (stored ? " stored, told otherwise;" : " missing;");
  };
  const auto kept = [](int t) {
    return t == static_cast<int>(Stored::yes) || t == static_cast<int>(Stored::held_back);
  };
  const std::string of =
      " FROM answers x JOIN session_participants p ON p.id = x.session_participant_id WHERE p.client_id = ";
  check("grade", in_db("SELECT COALESCE(MAX(grade = 80), 0)" + of + "'a'"), kept(grade));
  check("exclusion", in_db("SELECT COALESCE(MAX(excluded_at IS NOT NULL), 0)" + of + "'b'"), kept(exclusion));
  check("close",
        in_db("SELECT closed_at IS NOT NULL FROM session_questions WHERE id = " + std::to_string(rig.db.rows[1])),
        kept(close));
  check("join", in_db("SELECT COUNT(*) FROM session_participants WHERE client_id = 'c'"), true);
  check("answer", in_db("SELECT COUNT(*)" + of + "'c'"), answer == 1);
  check("answers before", rig.db.one<std::int64_t>("SELECT COUNT(*) FROM answers") == 2 + (answer == 1), true);
  const auto id = std::to_string(rig.db.session_id);
  check("suspension", in_db("SELECT suspended_at IS NOT NULL FROM sessions WHERE id = " + id), suspend == 0);
  check("end", in_db("SELECT ended_at IS NOT NULL FROM sessions WHERE id = " + id), end == 0);
  return wrong;
}

// Every write, sync and write lock of a lesson's later writes failing in turn, from then on, until
// the fault is removed: afterwards the database holds every change told stored or held back and
// every acknowledged answer, and nothing that was refused. The failure names the step.
TEST(StoreWriterDisk, AFailingStepAtAnyPointLeavesTheDatabaseAsTold) {
  using Step = zv::testing::FailingDisk::Step;
  zv::testing::FailingDisk disk;
  ::testing::internal::CaptureStderr();
  const std::pair<Step, const char*> steps[] = {{Step::Write, "write"}, {Step::Sync, "sync"}, {Step::Lock, "lock"}};
  for (const auto& [step, name] : steps) {
    bool reached = true;
    long n = 1;
    // Every step among the first, then every third.
    for (; reached && n < 2000; n += n < 24 ? 1 : 3) {
      const std::string wrong = lesson_under_failing_step(disk, step, n, reached);
      EXPECT_EQ(wrong, "") << name << " " << n << " failed";
    }
    EXPECT_GT(n, 2) << "no " << name << " reached";
  }
  ::testing::internal::GetCapturedStderr();
}

// Takes the memory reserve and limits the address space so that it cannot be set aside again:
// the next shortage throws, as it does once other work has spent the reserve.
void spend_the_reserve() {
  zv::rt::fail_allocation_in(1);
  delete new int(0);
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = zv::testing::status_bytes(::getpid(), "VmSize") + (std::size_t{80} << 20);
  ::setrlimit(RLIMIT_AS, &limit);
}

// One store-writer batch (a join, its answer, a grade, an exclusion, a close) with the `n`th
// allocation from its first send on failing and the `count` - 1 after it, in a process of its
// own; `spent`: with the reserve already spent. Exits 0 when every waiter heard once, the database
// holds what they were told and nothing else, every line the writer wrote says what failed, and
// the next answer is stored; else names what differs.
[[noreturn]] void batch_with_failing_allocation(long n, long count = 1, bool spent = false) {
  ::testing::internal::CaptureStderr();
  Rig rig;
  rig.join("a");
  rig.stored_answer("a", 1, {{"text", "x"}});
  if (spent) spend_the_reserve();

  enum { unsent = -2, waiting = -1 };
  std::atomic<int> answer{waiting}, grade{waiting}, exclusion{waiting}, close{waiting};
  std::vector<PersistOp> ops;
  ops.reserve(5);
  ops.push_back(UpsertParticipant{std::nullopt, "b", "Ben", std::nullopt});
  RecordAnswer b;
  b.client_id = "b";
  b.sq_id = 1;
  b.payload = {{"text", "von b"}};
  b.after_commit = [&] { answer = 1; };
  b.after_failure = [&](std::optional<StoredAnswer>) { answer = 0; };
  ops.push_back(std::move(b));
  const auto told = [](std::atomic<int>& to) { return [&to](Stored s) { to = static_cast<int>(s); }; };
  ops.push_back(GradeAnswer{99, "a", "gut", 1, told(grade)});
  ops.push_back(ExcludeAnswer{"a", 1, true, told(exclusion)});
  ops.push_back(MarkQuestion{"closed", 1, told(close)});
  std::atomic<int>* waiter_of[] = {nullptr, &answer, &grade, &exclusion, &close};
  bool join_sent = false;
  // Made before the switch is set: only the writer's allocations are counted, not the check's own.
  const std::function<bool()> every_waiter_told = [&] {
    return answer != waiting && grade != waiting && exclusion != waiting && close != waiting;
  };
  zv::rt::fail_allocation_in(n, count);
  for (std::size_t i = 0; i < ops.size(); ++i) {
    bool sent = false;
    try {
      sent = rig.tx.send_blocking(std::move(ops[i]), std::chrono::seconds(30));
    } catch (const std::bad_alloc&) {
    }
    if (i == 0) join_sent = sent;
    if (!sent && waiter_of[i]) *waiter_of[i] = unsent;
  }
  const bool all_told = testing::eventually(every_waiter_told, std::chrono::seconds(30));
  zv::rt::fail_allocation_in(0);
  std::string wrong;
  if (!all_told) wrong += " not every waiter was told;";

  std::promise<bool> next;
  RecordAnswer after;
  after.client_id = "a";
  after.sq_id = 2;
  after.payload = {{"text", "danach"}};
  after.after_commit = [&] { next.set_value(true); };
  after.after_failure = [&](std::optional<StoredAnswer>) { next.set_value(false); };
  rig.send(std::move(after));
  auto next_told = next.get_future();
  if (next_told.wait_for(std::chrono::seconds(30)) != std::future_status::ready || !next_told.get())
    wrong += " the next answer was not stored;";
  if (!rig.close()) wrong += " the writer did not finish;";

  const auto stored_as_told = [](int told_as) {
    return told_as == static_cast<int>(Stored::yes) || told_as == static_cast<int>(Stored::held_back);
  };
  const auto check = [&](const char* what, bool in_db, bool expected) {
    if (in_db != expected) wrong += std::string(" ") + what + (in_db ? " stored" : " missing") + ";";
  };
  check("join", rig.db.one<std::int64_t>("SELECT COUNT(*) FROM session_participants WHERE client_id = 'b'") == 1,
        join_sent);
  check("answer",
        rig.db.one<std::int64_t>("SELECT COUNT(*) FROM answers a JOIN session_participants p ON p.id = "
                                 "a.session_participant_id WHERE p.client_id = 'b'") == 1,
        answer == 1);
  const auto of_a = [&](const std::string& column) {
    return rig.db.one<std::int64_t>(
               "SELECT " + column +
                   " FROM answers a JOIN session_participants p ON p.id = a.session_participant_id "
                   "WHERE p.client_id = 'a' AND a.session_question_id = ?1",
               rig.db.rows[1]) != 0;
  };
  check("grade", of_a("grade IS NOT NULL"), stored_as_told(grade));
  check("exclusion", of_a("excluded_at IS NOT NULL"), stored_as_told(exclusion));
  check("close",
        rig.db.one<std::int64_t>("SELECT closed_at IS NOT NULL FROM session_questions WHERE id = ?1", rig.db.rows[1]) !=
            0,
        stored_as_told(close));
  const std::string err = ::testing::internal::GetCapturedStderr();
  if (err.starts_with("StoreWriter: \n") || err.find("\nStoreWriter: \n") != std::string::npos)
    wrong += " a line says nothing of what failed;";
  if (!wrong.empty()) std::fprintf(stderr, "%s\n%s\n", wrong.c_str(), err.c_str());
  // The child ends without its destructors: its database goes with it.
  std::error_code ec;
  std::filesystem::remove_all(rig.db.dir, ec);
  std::_Exit(wrong.empty() ? 0 : 1);
}

// Memory running out at each allocation of a batch in turn (a stride of them when there are many):
// the process goes on, every waiter learns the truth, and the next answer is stored.
TEST(StoreWriterMemory, AFailedAllocationAtAnyStepFailsTheBatchNotTheProcess) {
  if (!zv::rt::fail_allocation_in(0)) GTEST_SKIP() << "built without the program's allocator (sanitizers)";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // How many allocations the batch makes, counted with a switch set too far to be reached.
  constexpr long far = 1L << 40;
  const zv::testing::CountedOnce counted("ZV_TEST_WRITER_BATCH_ALLOCATIONS");
  long used = counted.inherited();
  if (used == 0) {
    std::atomic<int> told{0};
    Rig rig;
    rig.join("a");
    zv::rt::fail_allocation_in(far);
    rig.join("b");
    RecordAnswer b;
    b.client_id = "b";
    b.sq_id = 1;
    b.payload = {{"text", "von b"}};
    b.after_commit = [&] { ++told; };
    rig.send(std::move(b));
    rig.send(GradeAnswer{99, "b", "gut", 1, [&](Stored) { ++told; }});
    rig.send(ExcludeAnswer{"b", 1, true, [&](Stored) { ++told; }});
    rig.send(MarkQuestion{"closed", 1, [&](Stored) { ++told; }});
    ASSERT_TRUE(testing::eventually([&] { return told == 4; }));
    used = far - zv::rt::allocations_before_failure();
    zv::rt::fail_allocation_in(0);
    ASSERT_TRUE(rig.close());
  }
  ASSERT_GT(used, 0);
  counted.hand_down(used);
  const long stride = std::max(1L, used / 150);
  for (long n = 1; n <= used + stride; n += stride)
    EXPECT_EXIT(batch_with_failing_allocation(n), ::testing::ExitedWithCode(0), "")
        << "allocation " << n << " of about " << used << " failed";
}

// Memory gone for four allocations in a row, from each of a batch's allocations in turn (a stride
// of them), with the reserve spent by other work before, so that the failure's own text cannot be
// copied: as with one failed allocation beside the reserve, every waiter learns the truth, and the
// writer's line says that memory ran out. Where the shortage meets a path that must not fail, the
// process ends at once as a kill would (137), which is the other allowed end.
TEST(StoreWriterMemory, AShortageWithTheReserveSpentTellsEveryWaiterAndSaysWhy) {
  if (!zv::rt::fail_allocation_in(0)) GTEST_SKIP() << "built without the program's allocator (sanitizers)";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto told_or_ended_as_a_kill = [](int status) {
    return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 137);
  };
  for (long n = 1; n <= 400; n += n < 40 ? 1 : 9)
    EXPECT_EXIT(batch_with_failing_allocation(n, 4, true), told_or_ended_as_a_kill, "")
        << "allocations " << n << " to " << n + 3 << " failed";
}

TEST(ArchivedExclusion, KeepsTheFirstTimeAndReportsAMissingAnswer) {
  SessionDb db;
  std::int64_t sp = 0;
  db.store->with([&](SQLite::Database& c) {
    sp = archive::upsert_participant(c, db.session_id, "a", "Anna", std::nullopt);
    archive::record_answer(c, db.rows[1], sp, R"({"text":"x"})", std::nullopt, std::nullopt);
    archive::exclude_answer(c, db.rows[1], sp, true);
  });
  db.exec("UPDATE answers SET excluded_at = '2001-01-01 00:00:00'");
  db.store->with([&](SQLite::Database& c) { archive::exclude_answer(c, db.rows[1], sp, true); });
  EXPECT_EQ(db.one<std::string>("SELECT excluded_at FROM answers"), "2001-01-01 00:00:00");
  try {
    db.store->with([&](SQLite::Database& c) { archive::exclude_answer(c, db.rows[2], sp, true); });
    FAIL() << "no answer row";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "not_found");
  }
  db.store->with([&](SQLite::Database& c) { archive::exclude_answer(c, db.rows[1], sp, false); });
  EXPECT_EQ(db.one<std::int64_t>("SELECT excluded_at IS NULL FROM answers"), 1);
}

}  // namespace
}  // namespace zv::live
