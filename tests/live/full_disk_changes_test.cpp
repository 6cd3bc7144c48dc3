// The teacher's changes of a running session on a disk that is full, through the bound commands as
// the cockpit calls them, on a prepared session with its real engine and store writer: a change
// the store cannot take is not answered as done; it is said to be held back, stands in the
// session, and reaches the database once space is back.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "commands/live_pause.hpp"
#include "commands/live_start.hpp"
#include "commands/live_steer.hpp"
#include "start_fixture.hpp"
#include "support/failing_disk.hpp"

namespace zv::live {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::StartDb;
namespace cmd = session::cmd;

struct FullDiskChanges : ::testing::Test {
  FullDiskChanges() {
    zv::commands::live_steer::bind(bench.registry);
    zv::commands::live_start::bind(bench.registry);
    zv::commands::live_pause::bind(bench.registry);
    bench.state.store = db.store;
    bench.state.session_manager = std::shared_ptr<SessionManager>(&db.mgr, [](SessionManager*) {});
    bench.app.dir = db.dir;
    db.prepare(db.args({db.open, db.poll}));
    engine = *db.mgr.with_active([](ActiveSession& s) { return s.cmd; });
  }

  zv::testing::Answer call(const std::string& name, const json& args = json::object()) {
    auto a = bench.call(name, args.dump());
    EXPECT_TRUE(a.has_value()) << name;
    return a ? *a : zv::testing::Answer{};
  }
  // A device that joins and answers the open question; its answer is stored.
  void answered(const std::string& client) {
    auto [tx, rx] = rt::oneshot::channel<session::JoinOutcome>();
    cmd::Join join;
    join.client_id = client;
    join.reply = std::move(tx);
    ASSERT_TRUE(engine.send_blocking(session::EngineCmd(std::move(join)), 5000ms));
    ASSERT_TRUE(rx.recv_blocking(5000ms));
    ASSERT_TRUE(engine.send_blocking(
        session::EngineCmd(cmd::Answer{client, 1, client + "/1", json{{"text", "eine Antwort"}}, 2.0}), 5000ms));
    ASSERT_TRUE(testing::eventually([&] { return db.one<std::int64_t>("SELECT count(*) FROM answers") == 1; }));
  }

  zv::testing::FailingDisk disk;
  StartDb db{"full-disk-changes"};
  zv::testing::Bench bench;
  rt::mpsc::Sender<session::EngineCmd> engine;
};

TEST_F(FullDiskChanges, AChangeTheStoreCannotTakeIsHeldBackAndStoredOnceSpaceIsBack) {
  ASSERT_TRUE(call("session_open_question", {{"sqId", 1}}).ok);
  answered("d1");
  const auto stored_state = [&] {
    return db.one<std::string>(
        "SELECT coalesce(a.grade, -1) || '/' || coalesce(a.grade_comment, '') || '/' || (a.excluded_at IS NOT NULL) || "
        "'/' || (q.closed_at IS NOT NULL) || '/' || (q.excluded_at IS NOT NULL) "
        "FROM answers a JOIN session_questions q ON q.id = a.session_question_id");
  };
  ASSERT_EQ(stored_state(), "-1//0/0/0");

  struct Case {
    const char* command;
    json args;
  };
  const std::vector<Case> changes{
      {"session_grade_answer", {{"sqId", 1}, {"clientId", "d1"}, {"grade", 80}, {"comment", "gut"}}},
      {"session_exclude_answer", {{"sqId", 1}, {"clientId", "d1"}, {"excluded", true}}},
      {"session_close_question", {{"sqId", 1}}},
      {"session_exclude_question", {{"sqId", 1}, {"excluded", true}}},
  };
  disk.fail(zv::testing::FailingDisk::Fault::Full);
  ::testing::internal::CaptureStderr();
  for (const auto& c : changes) {
    SCOPED_TRACE(c.command);
    const auto a = call(c.command, c.args);
    EXPECT_FALSE(a.ok) << a.json;
    if (!a.ok) {
      EXPECT_NE(a.value().at("message").get<std::string>().find("Noch nicht gespeichert"), std::string::npos) << a.json;
    }
  }
  EXPECT_EQ(stored_state(), "-1//0/0/0");
  // The change stands in the session: closing again is refused as a closed question's is.
  EXPECT_FALSE(call("session_close_question", {{"sqId", 1}}).ok);
  ::testing::internal::GetCapturedStderr();

  disk.heal();
  EXPECT_TRUE(testing::eventually([&] { return stored_state() == "80/gut/1/1/1"; }, 10s)) << stored_state();
  // With space back a change is answered once it is stored.
  const auto a = call("session_grade_answer", {{"sqId", 1}, {"clientId", "d1"}, {"grade", 60}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(db.one<std::int64_t>("SELECT grade FROM answers"), 60);
  ASSERT_TRUE(call("session_end").ok);
}

}  // namespace
}  // namespace zv::live
