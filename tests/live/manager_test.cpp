/*
 * Checks that the session manager holds one active session at a time, hands out its command
 * channel, and lets go of it through take or a newer install. No engine runs: Record builds a bare
 * session and keeps the receiving ends of its channel and signals, so a test reads directly what
 * the manager sent. Those ends stay usable after the session itself has been moved into the
 * manager.
 */
#include "live/session_manager.hpp"

#include <gtest/gtest.h>

#include "common/i18n.hpp"

namespace zv::live {
namespace {

using session::EngineCmd;

// A record over a channel the test reads itself, with a watched shutdown signal and relay abort.
struct Record {
  // The sender and the shutdown sender go into the session, while their receivers stay in the
  // record. The relay task is only a callback that sets the shared flag, and without relay the
  // session has no task at all.
  explicit Record(std::int64_t id, bool relay = false, bool zwei = false, std::size_t capacity = 8)
      : engine(rt::mpsc::channel<EngineCmd>(capacity)) {
    auto [tx, rx] = rt::watch::channel<bool>(false);
    shutdown = std::make_shared<rt::watch::Receiver<bool>>(std::move(rx));
    session.cmd = engine.sender;
    session.server.shutdown = std::make_unique<rt::watch::Sender<bool>>(std::move(tx));
    session.session_id = id;
    session.zwei_wege = zwei;
    if (relay) session.relay_task = TaskHandle{[flag = aborted] { *flag = true; }, {}};
  }
  // Takes one command out of the channel, so it answers for the oldest waiting command and a
  // second call looks at the next one.
  bool end_offered() {
    std::optional<EngineCmd> c;
    return engine.receiver.try_recv(c) == rt::mpsc::TryRecv::Value && std::holds_alternative<session::cmd::End>(*c);
  }

  rt::mpsc::Channel<EngineCmd> engine;
  std::shared_ptr<rt::watch::Receiver<bool>> shutdown;
  std::shared_ptr<bool> aborted = std::make_shared<bool>(false);
  ActiveSession session;
};

TEST(SessionManager, EmptyAnswersNoAndRefusesInTheInterfaceLanguage) {
  SessionManager mgr;
  EXPECT_FALSE(mgr.is_active());
  EXPECT_FALSE(mgr.zwei_wege());
  EXPECT_EQ(mgr.active_session_id(), std::nullopt);
  // The code "invalid" stays the same in both languages; only the message follows the locale.
  for (const auto& [tag, text] : {std::pair{"de", "Keine laufende Session"}, std::pair{"en", "No running session"}}) {
    common::i18n::set_locale(tag);
    const auto cmd = active_cmd(mgr);
    ASSERT_FALSE(cmd);
    EXPECT_EQ(cmd.error().to_json(), nlohmann::json({{"code", "invalid"}, {"message", text}}).dump());
  }
  common::i18n::set_locale("de");
}

TEST(SessionManager, ZweiWegeNeedsTheRelayAndTheFlag) {
  struct Row {
    bool relay, flag, expected;
  };
  // All four combinations, so neither the relay task alone nor the flag alone may turn the answer
  // to true.
  for (const auto& row :
       {Row{false, false, false}, Row{false, true, false}, Row{true, false, false}, Row{true, true, true}}) {
    SessionManager mgr;
    Record r(7, row.relay, row.flag);
    mgr.install(std::move(r.session));
    EXPECT_TRUE(mgr.is_active());
    EXPECT_EQ(mgr.zwei_wege(), row.expected) << row.relay << row.flag;
    EXPECT_EQ(mgr.active_session_id(), 7);
  }
}

TEST(SessionManager, TakeEmptiesAtOnce) {
  SessionManager mgr;
  Record r(3);
  mgr.install(std::move(r.session));
  ASSERT_TRUE(active_cmd(mgr));
  auto taken = mgr.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->session_id, 3);
  EXPECT_FALSE(mgr.is_active());
  EXPECT_FALSE(active_cmd(mgr));  // a command arriving meanwhile gets "No running session"
  EXPECT_FALSE(mgr.take());
}

TEST(SessionManager, InstallTearsTheOlderSessionDown) {
  SessionManager mgr;
  Record old(1, true, true);
  mgr.install(std::move(old.session));
  Record fresh(2);
  mgr.install(std::move(fresh.session));
  EXPECT_TRUE(old.shutdown->borrow());
  // This also removes the End from the old channel, which is why that channel reads Empty further
  // down.
  EXPECT_TRUE(old.end_offered());
  EXPECT_TRUE(*old.aborted);
  EXPECT_EQ(mgr.active_session_id(), 2);
  // Commands now reach the new engine only.
  auto cmd = active_cmd(mgr);
  ASSERT_TRUE(cmd);
  ASSERT_EQ(cmd->try_send(EngineCmd(session::cmd::RequestState{})), rt::mpsc::TrySend::Sent);
  std::optional<EngineCmd> got;
  EXPECT_EQ(old.engine.receiver.try_recv(got), rt::mpsc::TryRecv::Empty);
  EXPECT_EQ(fresh.engine.receiver.try_recv(got), rt::mpsc::TryRecv::Value);
}

TEST(SessionManager, InstallDoesNotWaitForAFullOldEngine) {
  SessionManager mgr;
  // Capacity 1, filled by the next line, leaves no room for the End that the second install
  // offers. The shutdown signal does not go through this channel and still arrives.
  Record old(1, false, false, 1);
  ASSERT_EQ(old.engine.sender.try_send(EngineCmd(session::cmd::RequestState{})), rt::mpsc::TrySend::Sent);
  mgr.install(std::move(old.session));
  Record fresh(2);
  mgr.install(std::move(fresh.session));  // the End is dropped, nothing waits
  EXPECT_TRUE(old.shutdown->borrow());
  std::optional<EngineCmd> c;
  ASSERT_EQ(old.engine.receiver.try_recv(c), rt::mpsc::TryRecv::Value);
  EXPECT_TRUE(std::holds_alternative<session::cmd::RequestState>(*c));
  EXPECT_EQ(mgr.active_session_id(), 2);
}

TEST(SessionManager, RemembersWritersStillDraining) {
  SessionManager mgr;
  Record r(5);
  auto finish = std::make_shared<WriterFinish>();
  // The finish handle is kept by the test as well, so the test decides when the writer counts as
  // done.
  r.session.writer_finish = finish;
  mgr.install(std::move(r.session));
  EXPECT_TRUE(mgr.draining().empty());
  (void)mgr.take();
  ASSERT_EQ(mgr.draining().size(), 1u);
  // The writer has not finished, so the wait runs to its deadline of 20 ms and reports false.
  // After finish it returns true, and the finished writer is gone from draining.
  EXPECT_FALSE(mgr.wait_writers(std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
  finish->finish();
  EXPECT_TRUE(mgr.wait_writers(std::chrono::steady_clock::now() + std::chrono::seconds(1)));
  EXPECT_TRUE(mgr.draining().empty());
}

}  // namespace
}  // namespace zv::live
