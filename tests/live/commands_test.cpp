/*
 * Calls commands by name through a registry bound by session_core and checks each JSON reply
 * together with its effect on the session store or the overlay. The fixture's database and state
 * are shared between test body and commands, so rows written directly through the store are the
 * ones the commands then work on. The session manager starts without a session, and a test that
 * needs a running one installs it first; the overlay test relies on that order to see the refusal
 * and then the success.
 */
#include <gtest/gtest.h>

#include "commands/session_core.hpp"
#include "live/session_manager.hpp"
#include "live_fixture.hpp"
#include "shell/overlay.hpp"
#include "support/command_bench.hpp"

namespace zv::live {
namespace {

struct Commands : ::testing::Test {
  Commands() {
    zv::commands::session_core::bind(bench.registry);
    bench.state.store = db.store;
    bench.state.session_manager = std::make_shared<SessionManager>();
    bench.state.overlay = std::make_shared<shell::overlay::Overlay>();
  }
  // Only the id is set, taken from the fixture's database; the other fields keep their defaults.
  void start_session() {
    ActiveSession s;
    s.session_id = db.session_id;
    bench.state.session_manager->install(std::move(s));
  }
  testing::SessionDb db{2, "commands"};
  zv::testing::Bench bench;
};

TEST_F(Commands, SecondWindowIsRefusedDuringASession) {
  start_session();
  const auto a = bench.call("second_window_open", R"({"route":"/cockpit/bank"})");
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->value().at("message"), "Während einer Session gibt es kein zweites Fenster");
}

TEST_F(Commands, OverlayActivatesOnlyDuringASession) {
  // Both calls send these same arguments, so the first refusal can only come from the missing
  // session.
  const std::string args = R"({"ecke":"oben-links","bildschirm":"haupt","grossAnteil":80,"grossLage":"unten-mitte"})";
  auto a = bench.call("overlay_aktivieren", args);
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->value().at("message"), "Keine laufende Session");
  start_session();
  ::testing::internal::CaptureStderr();  // no shortcut facility here
  a = bench.call("overlay_aktivieren", args);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(a && a->ok) << a->json;
  EXPECT_EQ(bench.state.overlay->lesen().ecke, "oben-links");
  EXPECT_TRUE(bench.state.overlay->lesen().aktiv);
}

TEST_F(Commands, ArchiveExclusionOfAnswersAndQuestions) {
  std::int64_t sp = 0;
  db.store->with([&](SQLite::Database& c) {
    sp = archive::upsert_participant(c, db.session_id, "a", "Anna", std::nullopt);
    archive::record_answer(c, db.rows[1], sp, R"({"text":"x"})", std::nullopt, std::nullopt);
  });
  const auto args = [&](std::int64_t sq, bool excluded) {
    return nlohmann::json{{"sessionQuestionId", sq}, {"sessionParticipantId", sp}, {"excluded", excluded}}.dump();
  };
  auto a = bench.call("archive_exclude_answer", args(db.rows[1], true));
  ASSERT_TRUE(a && a->ok) << a->json;
  EXPECT_EQ(db.one<std::int64_t>("SELECT excluded_at IS NOT NULL FROM answers"), 1);
  // The participant answered db.rows[1] only, so the same call for db.rows[2] has to report
  // not_found instead of succeeding without a change.
  a = bench.call("archive_exclude_answer", args(db.rows[2], true));
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->value().at("code"), "not_found");

  a = bench.call("archive_exclude_question",
                 nlohmann::json{{"sessionQuestionId", db.rows[2]}, {"excluded", true}}.dump());
  ASSERT_TRUE(a && a->ok) << a->json;
  a = bench.call("archive_exclude_question", R"({"sessionQuestionId":999999,"excluded":false})");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->value().at("code"), "not_found");
  EXPECT_EQ(db.one<std::int64_t>("SELECT COUNT(*) FROM session_questions WHERE excluded_at IS NOT NULL"), 1);
}

}  // namespace
}  // namespace zv::live
