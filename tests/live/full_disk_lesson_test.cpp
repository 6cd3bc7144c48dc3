// A lesson on a disk that fills up, through the real engine and the real store writer on a file
// database: 200 devices join, the disk fills, three questions are opened, answered by all and
// closed, the space comes back, a fourth is answered, the session ends. Every answer a device was
// told is stored is in the database and nothing else is, no answer is told both, the teacher's
// commands are answered at once throughout, and the answers after the space came back are stored.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "live/store_writer.hpp"
#include "live_fixture.hpp"
#include "session/engine.hpp"
#include "session/stored_reply.hpp"
#include "support/failing_disk.hpp"

namespace zv::live {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using session::EngineCmd;
using zv::testing::FailingDisk;
namespace cmd = session::cmd;

constexpr int devices = 200;

// What the devices were told, by submit id, read off the engine's events as the wire carries them.
class Outcomes {
 public:
  explicit Outcomes(rt::broadcast::Receiver<session::Event> rx) : rx_(std::move(rx)), thread_([this] { run(); }) {}
  ~Outcomes() {
    stop_ = true;
    thread_.join();
  }
  std::size_t told() {
    std::lock_guard lock(mutex_);
    return acked_.size() + refused_.size();
  }
  std::set<std::string> acked() {
    std::lock_guard lock(mutex_);
    return acked_;
  }
  std::set<std::string> refused() {
    std::lock_guard lock(mutex_);
    return refused_;
  }
  std::size_t told_twice() {
    std::lock_guard lock(mutex_);
    return twice_;
  }
  std::optional<json> last_cockpit() {
    std::lock_guard lock(mutex_);
    return cockpit_;
  }
  bool cockpit_showed_failing() const { return showed_failing_; }
  std::uint64_t lagged() const { return lagged_; }

 private:
  void run() {
    while (!stop_) {
      auto r = rx_.try_recv();
      if (auto* item = std::get_if<rt::broadcast::Item<session::Event>>(&r)) {
        take(**item);
      } else if (auto* lag = std::get_if<rt::broadcast::Lagged>(&r)) {
        lagged_ += lag->missed;
      } else if (std::holds_alternative<rt::broadcast::Closed>(r)) {
        return;
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
  }
  void take(const session::Event& e) {
    std::lock_guard lock(mutex_);
    if (const auto* c = std::get_if<session::event::Cockpit>(&e)) {
      cockpit_ = *c->snapshot;
      if (cockpit_->value("store_failing", false)) showed_failing_ = true;
      return;
    }
    const auto* t = std::get_if<session::event::ToClient>(&e);
    if (t == nullptr) return;
    const auto env = json::parse(t->wire);
    const auto type = env.value("t", "");
    if (type != "answer_ack" && type != "error") return;
    const auto id = env["d"].value("submit_id", "");
    auto& into = type == "answer_ack" ? acked_ : refused_;
    const auto& other = type == "answer_ack" ? refused_ : acked_;
    if (other.contains(id) || !into.insert(id).second) ++twice_;
  }

  rt::broadcast::Receiver<session::Event> rx_;
  std::mutex mutex_;
  std::set<std::string> acked_, refused_;
  std::size_t twice_ = 0;
  std::optional<json> cockpit_;
  std::atomic<bool> showed_failing_{false};
  std::atomic<std::uint64_t> lagged_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string device(int i) { return "dev" + std::to_string(i); }
std::string submit(int q, int i) { return std::to_string(q) + "/" + device(i); }

TEST(FullDiskLesson, EveryAnswerToldStoredIsStoredAndTheLessonGoesOn) {
  FailingDisk disk;
  testing::SessionDb db(4, "full-disk-lesson");
  auto ops = rt::mpsc::channel<session::PersistOp>(session::persist_capacity);
  auto finish = std::make_shared<WriterFinish>();
  spawn_store_writer({db.store, db.session_id, std::move(ops.receiver), make_sq_rows(db.rows), {}, finish});
  auto engine = session::spawn(session::state::SessionState("123456", testing::choice_items(4)), std::move(ops.sender));
  Outcomes outcomes(engine.subscribe());

  // The teacher's command, and the longest it took to be answered. While the disk is full a
  // change that goes to the store is answered as held back, not as done.
  std::chrono::steady_clock::duration slowest{};
  bool full = false;
  const auto teacher = [&](auto make, bool stored = false) {
    const auto start = std::chrono::steady_clock::now();
    auto [tx, rx] = rt::oneshot::channel<session::Result>();
    ASSERT_TRUE(engine.send_blocking(make(std::move(tx)), 5000ms));
    const auto reply = rx.recv_blocking(5000ms);
    slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(reply);
    if (stored && full) {
      ASSERT_FALSE(reply->has_value());
      EXPECT_EQ(reply->error().code(), session::state::SessionError::Code::HeldBack);
    } else {
      ASSERT_TRUE(reply->has_value());
    }
  };
  const auto roster = [&] {
    const auto start = std::chrono::steady_clock::now();
    auto [tx, rx] = rt::oneshot::channel<std::vector<session::PersonEntry>>();
    ASSERT_TRUE(engine.send_blocking(EngineCmd(cmd::People{std::move(tx)}), 5000ms));
    const auto people = rx.recv_blocking(5000ms);
    slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(people);
  };
  const auto question = [&](std::int64_t sq) {
    teacher([&](session::ResultReply r) { return EngineCmd(cmd::OpenQuestion{std::nullopt, sq, std::move(r)}); });
    for (int i = 0; i < devices; ++i) {
      ASSERT_TRUE(engine.send_blocking(EngineCmd(cmd::Answer{device(i), sq, submit(static_cast<int>(sq), i),
                                                             json{{"choice", i % 2 ? "a" : "b"}}, 2.0}),
                                       5000ms));
      if (i % 25 == 0) roster();
    }
    teacher([&](session::ResultReply r) { return EngineCmd(cmd::CloseQuestion{sq, std::move(r)}); }, true);
  };

  for (int i = 0; i < devices; ++i) {
    auto [tx, rx] = rt::oneshot::channel<session::JoinOutcome>();
    cmd::Join join;
    join.client_id = device(i);
    join.name = "P" + std::to_string(i);
    join.reply = std::move(tx);
    ASSERT_TRUE(engine.send_blocking(EngineCmd(std::move(join)), 5000ms));
    const auto joined = rx.recv_blocking(5000ms);
    ASSERT_TRUE(joined && joined->has_value());
  }
  ASSERT_TRUE(testing::eventually(
      [&] { return db.one<std::int64_t>("SELECT count(*) FROM session_participants") == devices; }));

  disk.fail(FailingDisk::Fault::Full);
  full = true;
  ::testing::internal::CaptureStderr();
  for (std::int64_t sq = 1; sq <= 3; ++sq) question(sq);
  ASSERT_TRUE(testing::eventually([&] { return outcomes.told() == 3u * devices; }, 30s)) << outcomes.told();
  // The cockpit's snapshots are paced, so the one showing the failure may come a little later.
  EXPECT_TRUE(testing::eventually([&] {
    roster();
    return outcomes.cockpit_showed_failing();
  }));

  disk.heal();
  full = false;
  question(4);
  ASSERT_TRUE(testing::eventually([&] { return outcomes.told() == 4u * devices; }, 30s)) << outcomes.told();
  ASSERT_TRUE(testing::eventually([&] {
    roster();
    const auto c = outcomes.last_cockpit();
    return c && !c->value("store_failing", true);
  }));
  ASSERT_TRUE(engine.send_blocking(EngineCmd(cmd::End{}), 5000ms));
  ASSERT_TRUE(finish->wait_until(std::chrono::steady_clock::now() + 30s));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("StoreWriter: "), std::string::npos);

  // What the devices were told against what the database holds.
  EXPECT_EQ(outcomes.told_twice(), 0u);
  EXPECT_EQ(outcomes.lagged(), 0u);
  std::set<std::string> stored;
  db.store->with([&](SQLite::Database& c) {
    store::sql::for_each_row(
        c,
        "SELECT q.sort_order + 1, p.client_id FROM answers a JOIN session_questions q ON q.id = a.session_question_id "
        "JOIN session_participants p ON p.id = a.session_participant_id",
        [&](const SQLite::Statement& row) {
          stored.insert(std::to_string(row.getColumn(0).getInt64()) + "/" + row.getColumn(1).getString());
        });
  });
  const auto acked = outcomes.acked();
  EXPECT_EQ(stored, acked);
  std::size_t after_space_returned = 0;
  for (int i = 0; i < devices; ++i) after_space_returned += acked.contains(submit(4, i));
  EXPECT_EQ(after_space_returned, static_cast<std::size_t>(devices));
  EXPECT_EQ(outcomes.refused().size() + acked.size(), 4u * devices);
  // What failed beside the answers was written again once the space came back.
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM session_questions WHERE opened_at IS NOT NULL AND "
                                 "closed_at IS NOT NULL"),
            4);
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM sessions WHERE ended_at IS NOT NULL"), 1);
  // Not a speed goal: an engine that waited on the failing store, or a change answered only once the
  // writer gave up on it, would take the held-back wait or the 5 s the check allows.
  EXPECT_LT(slowest, session::held_back_after)
      << std::chrono::duration_cast<std::chrono::microseconds>(slowest).count() << " us";
  std::printf("acknowledged %zu, refused %zu, stored %zu; slowest teacher command %lld us\n", acked.size(),
              outcomes.refused().size(), stored.size(),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(slowest).count()));
}

}  // namespace
}  // namespace zv::live
