// The archive's commands over the dispatcher: deletion into the trash and back, review edits,
// the lists, the replay of an asked question, and refusals before the store is touched.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "archive/fixture.hpp"
#include "commands/archive.hpp"
#include "commands/session_core.hpp"
#include "session/question_view.hpp"
#include "store/papierkorb.hpp"
#include "support/command_bench.hpp"

namespace zv::archive_testing {
namespace {

// Calls the commands by name with JSON arguments, as a client would, while the helpers of
// ArchiveDb prepare and inspect the rows directly. Both sides work on the same store, so a
// command's effect can be checked without asking another command.
class ArchiveCommands : public ArchiveDb {
 protected:
  testing::Bench b;
  // An aliasing pointer with an empty owner: it points at the fixture's store but does not own it,
  // so dropping it deletes nothing. The store belongs to the base class and therefore outlives
  // this member.
  std::shared_ptr<store::Store> shared{std::shared_ptr<store::Store>{}, &store};
  void SetUp() override {
    ArchiveDb::SetUp();
    b.state.store = shared;
    commands::archive::bind(b.registry);
    commands::session_core::bind(b.registry);
  }
  // Dereferences the bench's result directly, so the name has to be one the bench can answer.
  testing::Answer call(const std::string& name, const std::string& args) { return *b.call(name, args); }
  std::string id_args(std::int64_t id) { return R"({"id":)" + std::to_string(id) + "}"; }
};

TEST_F(ArchiveCommands, DeletionRefusesUnfinishedAndMissingSessions) {
  // Both states count as unfinished and must give the same refusal, with the session left in
  // place.
  const auto running = session(), paused = session();
  set_running(running);
  set_suspended(paused);
  common::i18n::set_locale("en");
  for (const auto id : {running, paused}) {
    const auto a = call("session_delete", id_args(id));
    EXPECT_FALSE(a.ok);
    // Compares the whole error object, so an additional member would be noticed as well as a
    // changed text.
    EXPECT_EQ(a.value(),
              (nlohmann::json{{"code", "invalid"}, {"message", "A running or paused session cannot be deleted"}}));
    EXPECT_TRUE(exists("sessions", id));
  }
  common::i18n::set_locale("de");
  EXPECT_EQ(call("session_delete", id_args(running)).value()["message"],
            "Eine laufende oder unterbrochene Session lässt sich nicht löschen");
  // An unknown id gets its own code, so a caller can tell it from a session that exists but may
  // not be deleted.
  EXPECT_EQ(call("session_delete", id_args(4711)).value()["code"], "not_found");
  // Refused by the bridge: nothing is deleted.
  const auto ended = session();
  // An id as text, a fractional id and a missing one. The empty trash checked at the end also
  // covers the refusals further up.
  for (const char* bad : {R"({"id":"1"})", R"({"id":1.5})", "{}"}) {
    EXPECT_FALSE(call("session_delete", bad).ok) << bad;
  }
  EXPECT_TRUE(exists("sessions", ended));
  EXPECT_EQ(count("papierkorb"), 0);
}

TEST_F(ArchiveCommands, DeletedSessionComesBackWholeFromTheTrash) {
  question(1);
  node(1, std::nullopt, "root");
  const auto s = session(std::nullopt, "2025-03-04 09:15:00");
  const auto sq = asked(s, 1);
  // "plenum" is stored as a participant like any other, so its answer has to survive the round
  // trip too.
  const auto a = participant(s, "c1"), p = participant(s, "plenum");
  answer(sq, a);
  answer(sq, p);
  exec("INSERT INTO session_qa (session_id, qa_no, text, status, created_at) VALUES (?1, 1, 'F', 'open', 'x')", s);
  exec("INSERT INTO playlist_time_log (playlist_id, session_id, started_at) VALUES (1, ?1, 'x')", s);
  // Counts the session's row and the tables that hang on it in a fixed order, so the two snapshots
  // can be compared as vectors.
  const auto counts = [&] {
    std::vector<std::int64_t> n;
    for (const char* t :
         {"sessions", "session_questions", "session_participants", "answers", "session_qa", "playlist_time_log"})
      n.push_back(count(t));
    return n;
  };
  const auto before = counts();
  // The title shows local time, so the expected text is computed rather than written out. Cutting
  // after 16 characters drops the seconds: on a machine set to UTC this gives "2025-03-04 09:15".
  const auto local_start = one<std::string>("SELECT substr(datetime('2025-03-04 09:15:00', 'localtime'), 1, 16)");

  const auto deleted = call("session_delete", id_args(s));
  ASSERT_TRUE(deleted.ok) << deleted.json;
  EXPECT_EQ(deleted.json, "null");
  EXPECT_EQ(count("sessions"), 0);
  EXPECT_EQ(count("answers"), 0);
  EXPECT_EQ(one<std::string>("SELECT art || '|' || titel FROM papierkorb"), "session|Session · " + local_start);

  // Needs no condition because the deletion above made the sole entry in the trash.
  const auto entry = one<std::int64_t>("SELECT id FROM papierkorb");
  with([&](SQLite::Database& db) { store::papierkorb::wiederherstellen(db, entry); });
  EXPECT_EQ(counts(), before);
}

TEST_F(ArchiveCommands, ReviewEditsThroughTheCommands) {
  question(1);
  const auto s = session();
  const auto sq = asked(s, 1);
  const auto sp = participant(s, "c1");
  answer(sq, sp);
  // An answer is addressed by question and participant together; this fragment is shared by the
  // calls below, which add their own members.
  const auto pair = R"("sessionQuestionId":)" + std::to_string(sq) + R"(,"sessionParticipantId":)" + std::to_string(sp);
  ASSERT_TRUE(call("archive_grade_answer", "{" + pair + R"(,"grade":80,"comment":" ok "})").ok);
  // Grade and comment are joined into one text: 80 and the trimmed " ok " give "80ok".
  EXPECT_EQ(one<std::string>("SELECT grade || grade_comment FROM answers"), "80ok");
  // Taking the grade back also clears the comment and the time of grading, although the call names
  // just the grade.
  ASSERT_TRUE(call("archive_grade_answer", "{" + pair + R"(,"grade":null})").ok);
  EXPECT_EQ(one<bool>("SELECT grade IS NULL AND grade_comment = '' AND graded_at IS NULL FROM answers"), true);
  EXPECT_FALSE(call("archive_grade_answer", "{" + pair + R"(,"grade":50.5})").ok);
  // The grade was null before the refused 50.5 and has to be null still, neither rounded nor cut
  // to 50.
  EXPECT_EQ(one<bool>("SELECT grade IS NULL FROM answers"), true);
  ASSERT_TRUE(call("archive_cluster_answer", "{" + pair + R"(,"name":"  Idee   A "})").ok);
  // Blanks at the ends go and runs inside shrink to one, so different spacing does not create a
  // second cluster.
  EXPECT_EQ(one<std::string>("SELECT cluster FROM answers"), "Idee A");
  const auto excluded = call("archive_exclude_answer", "{" + pair + R"(,"excluded":true})");
  ASSERT_TRUE(excluded.ok) << excluded.json;
  // The question exists but participant 999 has no answer to it, which is reported instead of
  // passing as a change to zero rows.
  EXPECT_EQ(call("archive_exclude_answer",
                 R"({"sessionQuestionId":)" + std::to_string(sq) + R"(,"sessionParticipantId":999,"excluded":true})")
                .value()["code"],
            "not_found");
  ASSERT_TRUE(
      call("archive_exclude_question", R"({"sessionQuestionId":)" + std::to_string(sq) + R"(,"excluded":true})").ok);
  EXPECT_EQ(one<bool>("SELECT excluded_at IS NOT NULL FROM session_questions"), true);
}

TEST_F(ArchiveCommands, ListsDetailAndWall) {
  question(1, std::nullopt, "", "mc_single", "Titel", "Text", "{}", R"({"en":{"title":"Title"}})");
  const auto c = course("Kurs");
  const auto s = session(c), other = session();
  asked(s, 1);
  // Two columns become one value in the list: join_mode "named" together with join_verified gives
  // "verified".
  exec("UPDATE sessions SET join_mode = 'named', join_verified = 1 WHERE id = ?1", s);
  const auto all = call("archive_sessions", "{}");
  ASSERT_TRUE(all.ok) << all.json;
  ASSERT_EQ(all.value().size(), 2u);
  // Session s was created first and yet stands second, so the order of the list is not that of
  // creation.
  EXPECT_EQ(all.value()[1]["join_mode"], "verified");
  EXPECT_EQ(all.value()[1]["question_count"], 1);
  // An explicit null means the same as leaving the course out, whereas a course id given as text
  // is refused below.
  EXPECT_EQ(call("archive_sessions", R"({"courseId":null})").value().size(), 2u);
  const auto of_course = call("archive_sessions", R"({"courseId":)" + std::to_string(c) + "}").value();
  ASSERT_EQ(of_course.size(), 1u);
  EXPECT_EQ(of_course[0]["course_name"], "Kurs");
  EXPECT_FALSE(call("archive_sessions", R"({"courseId":"1"})").ok);

  const auto detail = call("archive_session_detail", R"({"id":)" + std::to_string(s) + R"(,"lang":"EN"})");
  ASSERT_TRUE(detail.ok) << detail.json;
  // The language code is matched without regard to case: "EN" finds the translation stored under
  // "en".
  EXPECT_EQ(detail.value()["questions"][0]["title"], "Title");
  // Checked on the raw text because parsing into nlohmann::json sorts the members and would hide
  // which one came first.
  EXPECT_EQ(detail.json.substr(0, 6), R"({"id":)");
  EXPECT_EQ(call("archive_session_detail", R"({"id":4711})").value()["code"], "not_found");

  EXPECT_EQ(call("archive_session_qa", id_args(other)).json, "[]");
}

// The cockpit's first start asks only whether the teacher ran a session of their own.
TEST_F(ArchiveCommands, OwnSessionRanIgnoresTestRunsAndSampleCourses) {
  // Returns the raw answer, so the checks compare with "true" and "false" as text, and a failing
  // call is reported with its content.
  const auto ran = [&] {
    const auto a = call("archive_own_session_ran", "{}");
    EXPECT_TRUE(a.ok) << a.json;
    return a.json;
  };
  EXPECT_EQ(ran(), "false");
  // The flag marks the first course as a sample; a session held in it must not count as the
  // teacher's own.
  const auto sample = course("Beispielkurs", true), own = course("Physik");
  const auto probe = session();
  exec("UPDATE sessions SET probe = 1 WHERE id = ?1", probe);
  session(sample);
  EXPECT_EQ(ran(), "false");
  struct Case {
    const char* label;
    std::optional<std::int64_t> course;
  };
  for (const auto& c : {Case{"own course", own}, Case{"no course", std::nullopt}}) {
    SCOPED_TRACE(c.label);
    const auto s = session(c.course);
    EXPECT_EQ(ran(), "true");
    // Without this deletion the second case would pass because of the first one's session,
    // whatever its own did.
    exec("DELETE FROM sessions WHERE id = ?1", s);
    EXPECT_EQ(ran(), "false");
  }
}

TEST_F(ArchiveCommands, ReviewDataReplaysTheCountedAnswers) {
  const std::string options = R"({"choices":[{"id":"a","text":"A","correct":true},{"id":"b","text":"B"}]})";
  question(1, std::nullopt, "", "mc_single", "Frage", "Welche?", options);
  const auto s = session();
  const auto sq = asked(s, 1);
  answer(sq, participant(s, "c1"), R"({"choice":"a"})");
  answer(sq, participant(s, "c2"), R"({"choice":"b"})");
  // The plenum's answer is stored but must not be counted: the expected payloads hold one "a" and
  // one "b", not two "b".
  answer(sq, participant(s, "plenum"), R"({"choice":"b"})");
  const auto a = call("archive_review_data", R"({"sessionQuestionId":)" + std::to_string(sq) + "}");
  ASSERT_TRUE(a.ok) << a.json;
  // The command has to run on a thread other than the caller's.
  EXPECT_NE(a.thread, std::this_thread::get_id());
  std::vector<nlohmann::json> payloads{nlohmann::json::parse(R"({"choice":"a"})"),
                                       nlohmann::json::parse(R"({"choice":"b"})")};
  // The expected value is built with the function for archived questions from the same options and
  // payloads, so the test pins which answers go in, not the layout of the result.
  EXPECT_EQ(a.value(), session::question_view::archived_question_json("mc_single", "Frage", "Welche?",
                                                                      nlohmann::json::parse(options), "", payloads));
  // An unknown question gives null, where archive_session_detail reports not_found for an unknown
  // session.
  EXPECT_EQ(call("archive_review_data", R"({"sessionQuestionId":4711})").json, "null");
  EXPECT_FALSE(call("archive_review_data", R"({"sessionQuestionId":true})").ok);
}

}  // namespace
}  // namespace zv::archive_testing
