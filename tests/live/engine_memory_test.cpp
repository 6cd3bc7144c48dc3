// Memory running out at each allocation of a lesson's live path through the real engine and the
// real store writer (a join, a question opened, answered, closed and revealed, the roster, the
// lesson's state stored as a suspension while it runs on): the process must go on, and the lesson
// after it must work.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include <nlohmann/json.hpp>

#include "live/store_writer.hpp"
#include "live_fixture.hpp"
#include "rt/memory.hpp"
#include "session/engine.hpp"
#include "support/counted_once.hpp"

namespace zv::live {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using session::EngineCmd;
namespace cmd = session::cmd;

struct MemoryLesson {
  testing::SessionDb db{2, "engine-memory"};
  std::shared_ptr<WriterFinish> finish = std::make_shared<WriterFinish>();
  std::optional<session::EngineHandle> engine;

  MemoryLesson() {
    auto ops = rt::mpsc::channel<session::PersistOp>(session::persist_capacity);
    spawn_store_writer({db.store, db.session_id, std::move(ops.receiver), make_sq_rows(db.rows), {}, finish});
    engine.emplace(
        session::spawn(session::state::SessionState("123456", testing::choice_items(2)), std::move(ops.sender)));
  }
  // Sends and waits for the answer; false when either failed (memory may be short).
  template <class Reply, class Make>
  bool ask(Make make) {
    try {
      auto [tx, rx] = rt::oneshot::channel<Reply>();
      if (!engine->send_blocking(make(std::move(tx)), 5000ms)) return false;
      return rx.recv_blocking(5000ms).has_value();
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  bool join(const std::string& id) {
    return ask<session::JoinOutcome>([&](auto tx) {
      cmd::Join j;
      j.client_id = id;
      j.name = id;
      j.reply = std::move(tx);
      return EngineCmd(std::move(j));
    });
  }
  bool teacher(const std::function<EngineCmd(session::ResultReply)>& make) { return ask<session::Result>(make); }
  void answer(const std::string& id, std::int64_t sq) {
    try {
      (void)engine->send_blocking(EngineCmd(cmd::Answer{id, sq, id + std::to_string(sq), json{{"choice", "a"}}, 1.0}),
                                  5000ms);
    } catch (const std::bad_alloc&) {
    }
  }
  bool close() {
    if (!engine->send_blocking(EngineCmd(cmd::End{}), 5000ms)) return false;
    return finish->wait_until(std::chrono::steady_clock::now() + 30s);
  }
  bool roster() {
    return ask<std::vector<session::PersonEntry>>([](auto tx) { return EngineCmd(cmd::People{std::move(tx)}); });
  }
  // The lesson's state stored as a suspension while it runs on (as a pause keeps it); true when the
  // writer told it stored.
  bool store_suspension() {
    auto told = std::make_shared<std::atomic<int>>(0);
    try {
      cmd::Suspend c;
      c.value = json::object();
      c.stop = false;
      c.written = [told](std::optional<std::string> failure) { *told = failure ? 2 : 1; };
      if (!engine->send_blocking(EngineCmd(std::move(c)), 5000ms)) return false;
    } catch (const std::bad_alloc&) {
      return false;
    }
    const std::function<bool()> heard = [told] { return *told != 0; };
    return testing::eventually(heard, 10s) && *told == 1;
  }
  std::int64_t answers_of(const std::string& id, std::int64_t sq) {
    return db.one<std::int64_t>(
        "SELECT count(*) FROM answers a JOIN session_participants p ON p.id = a.session_participant_id "
        "WHERE p.client_id = ?1 AND a.session_question_id = ?2",
        id, db.rows[sq]);
  }
};

// The live path with the `n`th allocation from the join on failing, in a process of its own; exits
// 0 when the lesson goes on afterwards (the roster answers, the next question is answered and stored).
[[noreturn]] void lesson_with_failing_allocation(long n) {
  MemoryLesson l;
  if (!l.join("a")) std::_Exit(2);
  const std::function<bool()> stored = [&] { return l.answers_of("a", 2) == 1; };
  zv::rt::fail_allocation_in(n);
  (void)l.join("b");
  (void)l.teacher([](auto r) { return EngineCmd(cmd::OpenQuestion{std::nullopt, 1, std::move(r)}); });
  l.answer("a", 1);
  l.answer("b", 1);
  (void)l.teacher([](auto r) { return EngineCmd(cmd::CloseQuestion{1, std::move(r)}); });
  (void)l.teacher([](auto r) { return EngineCmd(cmd::Reveal{1, std::move(r)}); });
  (void)l.roster();
  (void)l.store_suspension();
  zv::rt::fail_allocation_in(0);
  const char* wrong = nullptr;
  if (!l.roster())
    wrong = "the roster was not answered";
  else if (!l.teacher([](auto r) { return EngineCmd(cmd::OpenQuestion{std::nullopt, 2, std::move(r)}); }))
    wrong = "the next question did not open";
  l.answer("a", 2);
  if (!wrong && !testing::eventually(stored, 10s)) wrong = "the next answer was not stored";
  if (wrong) std::fprintf(stderr, "allocation %ld: %s\n", n, wrong);
  // The child ends without its destructors: its database goes with it.
  std::error_code ec;
  std::filesystem::remove_all(l.db.dir, ec);
  std::_Exit(wrong ? 1 : 0);
}

// How many allocations the live path above makes, measured once in this process.
void allocations_of_the_live_path(long& used) {
  constexpr long far = 1L << 40;
  {
    MemoryLesson l;
    ASSERT_TRUE(l.join("a"));
    zv::rt::fail_allocation_in(far);
    ASSERT_TRUE(l.join("b"));
    ASSERT_TRUE(l.teacher([](auto r) { return EngineCmd(cmd::OpenQuestion{std::nullopt, 1, std::move(r)}); }));
    l.answer("a", 1);
    l.answer("b", 1);
    ASSERT_TRUE(l.teacher([](auto r) { return EngineCmd(cmd::CloseQuestion{1, std::move(r)}); }));
    ASSERT_TRUE(l.teacher([](auto r) { return EngineCmd(cmd::Reveal{1, std::move(r)}); }));
    ASSERT_TRUE(l.roster());
    ASSERT_TRUE(l.store_suspension());
    used = far - zv::rt::allocations_before_failure();
    zv::rt::fail_allocation_in(0);
    ASSERT_TRUE(l.close());
  }
  ASSERT_GT(used, 0);
}

// About `steps` of the live path's allocations, each failing in a child of its own, from the first
// or from half a stride on: every child ends cleanly.
void sweep_the_live_path(long steps, long min_stride, bool offset_half, const char* fault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const zv::testing::CountedOnce counted("ZV_TEST_LIVE_PATH_ALLOCATIONS");
  long used = counted.inherited();
  if (used == 0) {
    ASSERT_NO_FATAL_FAILURE(allocations_of_the_live_path(used));
  }
  ASSERT_GT(used, 0);
  counted.hand_down(used);
  const long stride = std::max(min_stride, used / steps);
  for (long n = offset_half ? stride / 2 : 1; n <= used; n += stride)
    EXPECT_EXIT(lesson_with_failing_allocation(n), ::testing::ExitedWithCode(0), "")
        << "allocation " << n << " of about " << used << fault;
}

TEST(EngineMemory, AFailedAllocationAtAnyStepOfTheLivePathLeavesTheLessonGoingOn) {
  if (!zv::rt::fail_allocation_in(0)) GTEST_SKIP() << "built without the program's allocator (sanitizers)";
  sweep_the_live_path(100, 1, false, " failed");
}

// The engine itself never stops for a failed allocation: whatever step it hits (a command, its
// results going out, a snapshot, the wall), the next commands are answered and stored. The steps
// between those of the check above.
TEST(EngineMemory, AFailedAllocationAtAnyStepOfTheLivePathNeverStopsTheEngine) {
  if (!zv::rt::fail_allocation_in(0)) GTEST_SKIP() << "built without the program's allocator (sanitizers)";
  sweep_the_live_path(50, 2, true, ": the engine stopped");
}

}  // namespace
}  // namespace zv::live
