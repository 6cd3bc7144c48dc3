/*
 * Drives the steering commands against a running engine and checks refusals, status changes,
 * device messages and database rows. Most tests build a Lesson, passing a function that alters the
 * session state before the engine starts; commands then go through the dispatcher bench, and
 * effects are read from cockpit snapshots or from the messages of the two devices. Both arrive
 * asynchronously, so expectations on them poll through latest, shows or eventually. The bridge
 * tests also compare the count of commands the engine took, which tells a refusal before the
 * engine from one by it. Tests that need an empty manager, a fixed clock or control over the
 * engine's reply do without a Lesson.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <limits>

#include "common/i18n.hpp"
#include "live/commands.hpp"
#include "live/current.hpp"
#include "rt/runtime.hpp"
#include "shell/freigabe.hpp"
#include "steer_lesson.hpp"
#include "support/live_texts.hpp"

namespace zv::live {
namespace {

using nlohmann::json;
using session::testing::received;
using testing::Lesson;

using testing::kUnknown;
// The engine's texts are fixed constants because they stay German under both locales; texts that
// follow the interface language are chosen with german() in the tests.
constexpr const char* kOtherOpen = "Es ist bereits eine andere Frage geöffnet";
using testing::kTransition;
constexpr const char* kEnded = "Die Session ist beendet";
constexpr const char* kStations = "Stationen brauchen eine aktive Gruppenphase";
using testing::kTooLong;

// Two groups of one member each, so stations have groups 0 and 1.
void two_groups(session::state::SessionState& s) {
  session::state::GroupPhase phase;
  // The members are the client ids that five_items joins. Assignments refer to a group by its
  // position here, so 0 and 1 are valid and 2 is the first index out of range.
  phase.groups = {{"group-r1-g1", "Gruppe 1", {"a"}, {"Anna"}, std::nullopt},
                  {"group-r1-g2", "Gruppe 2", {"b"}, {"Ben"}, std::nullopt}};
  s.group_phase = phase;
}
// Both devices answered the free-text question 2; Anna also the word cloud.
void both_answered(session::state::SessionState& s) {
  // Answers are written straight into the state under question 2, so moderation can be tested
  // without opening a question or sending anything from a device.
  s.participants["a"].answers[2] = {{"text", "Anna"}};
  s.participants["b"].answers[2] = {{"text", "Ben"}};
}
// The phase is set before the engine starts, so the very first command already meets an ended
// session.
void ended(session::state::SessionState& s) { s.phase = session::state::Phase::Ended; }

// One command with its arguments, used for preparation, for the refused call and for the lists of
// bad input.
struct Step {
  std::string name;
  json args;
};

// One refusal with the way to reach it: adjust shapes the state, the steps in before run in order,
// then refused must fail with exactly text. An empty adjust leaves the five items as they are,
// since Lesson tests it before calling it.
struct RefusalCase {
  const char* what;
  std::function<void(session::state::SessionState&)> adjust;
  std::vector<Step> before;  // must succeed
  Step refused;
  const char* text;
};

// Some cases carry two faults at once to pin which check comes first. Opening sqId 99 while
// question 1 is open must report the other open question, and a blank idea group name for sqId 99
// must report the name. The result also depends on the command: block 99 is unknown when opened,
// but a forbidden transition when closed.
const std::vector<RefusalCase>& refusal_cases() {
  static const std::vector<RefusalCase> cases{
      {"unknown sqId while another is open",
       {},
       {{"session_open_question", {{"sqId", 1}}}},
       {"session_open_question", {{"sqId", 99}}},
       kOtherOpen},
      {"unknown sqId", {}, {}, {"session_open_question", {{"sqId", 99}}}, kUnknown},
      {"opening on an ended session", ended, {}, {"session_open_question", {{"sqId", 1}}}, kEnded},
      {"a single question while a block is open",
       {},
       {{"session_open_unit", {{"complexId", 7}}}},
       {"session_open_question", {{"sqId", 1}}},
       kOtherOpen},
      {"closing a pending question", {}, {}, {"session_close_question", {{"sqId", 1}}}, kTransition},
      {"closing an unknown question", {}, {}, {"session_close_question", {{"sqId", 99}}}, kUnknown},
      {"revealing an open question",
       {},
       {{"session_open_question", {{"sqId", 1}}}},
       {"session_reveal", {{"sqId", 1}}},
       kTransition},
      {"revealing an unknown question", {}, {}, {"session_reveal", {{"sqId", 99}}}, kUnknown},
      {"the solution of a closed, unrevealed question",
       {},
       {{"session_open_question", {{"sqId", 1}}}, {"session_close_question", {{"sqId", 1}}}},
       {"session_send_solution", {{"sqId", 1}}},
       kTransition},
      {"a block without items", {}, {}, {"session_open_unit", {{"complexId", 99}}}, kUnknown},
      {"a block while a single question is open",
       {},
       {{"session_open_question", {{"sqId", 1}}}},
       {"session_open_unit", {{"complexId", 7}}},
       kOtherOpen},
      {"closing a block that has no items", {}, {}, {"session_close_unit", {{"complexId", 99}}}, kTransition},
      {"closing a block that is not open", {}, {}, {"session_close_unit", {{"complexId", 7}}}, kTransition},
      {"no stations", two_groups, {}, {"session_open_stations", {{"assignments", json::array()}}}, kUnknown},
      {"stations on an ended session",
       ended,
       {},
       {"session_open_stations", {{"assignments", json::parse("[[7, 0]]")}}},
       kEnded},
      {"stations without a group phase",
       {},
       {},
       {"session_open_stations", {{"assignments", json::parse("[[7, 0]]")}}},
       kStations},
      {"a group index equal to the group count",
       two_groups,
       {},
       {"session_open_stations", {{"assignments", json::parse("[[7, 1], [7, 2]]")}}},
       kStations},
      {"stations while a single question is open",
       two_groups,
       {{"session_open_question", {{"sqId", 1}}}},
       {"session_open_stations", {{"assignments", json::parse("[[7, 0]]")}}},
       kOtherOpen},
      {"excluding an answer never given",
       {},
       {},
       {"session_exclude_answer", {{"sqId", 2}, {"clientId", "a"}, {"excluded", true}}},
       kUnknown},
      {"excluding an answer twice",
       both_answered,
       {{"session_exclude_answer", {{"sqId", 2}, {"clientId", "a"}, {"excluded", true}}}},
       {"session_exclude_answer", {{"sqId", 2}, {"clientId", "a"}, {"excluded", true}}},
       kUnknown},
      {"re-admitting an included answer",
       both_answered,
       {},
       {"session_exclude_answer", {{"sqId", 2}, {"clientId", "a"}, {"excluded", false}}},
       kUnknown},
      {"a cluster for a client without answer",
       both_answered,
       {},
       {"session_cluster_answer", {{"sqId", 2}, {"clientId", "nobody"}, {"name", "Gruppe"}}},
       kUnknown},
      {"renaming a cluster that does not exist",
       both_answered,
       {},
       {"session_cluster_rename", {{"sqId", 2}, {"old", "X"}, {"new", "Y"}}},
       kUnknown},
      {"renaming to an empty name",
       both_answered,
       {{"session_cluster_answer", {{"sqId", 2}, {"clientId", "a"}, {"name", "X"}}}},
       {"session_cluster_rename", {{"sqId", 2}, {"old", "X"}, {"new", "   "}}},
       kTooLong},
      {"an empty idea group is tested before the sqId",
       {},
       {},
       {"session_idea_group_add", {{"sqId", 99}, {"name", " "}}},
       kTooLong},
      {"an idea group for an unknown sqId",
       {},
       {},
       {"session_idea_group_add", {{"sqId", 99}, {"name", "G"}}},
       kUnknown},
      {"removing an idea group not in the list",
       {},
       {{"session_idea_group_add", {{"sqId", 2}, {"name", "G"}}}},
       {"session_idea_group_remove", {{"sqId", 2}, {"name", "H"}}},
       kUnknown},
      {"ideas by no keys",
       both_answered,
       {},
       {"session_idea_group_by_keys", {{"sqId", 2}, {"keys", json::array()}, {"name", "G"}}},
       kUnknown},
      {"hiding a term of another type",
       {},
       {},
       {"session_wordcloud_hide", {{"sqId", 1}, {"key", "x"}, {"hidden", true}}},
       kTransition},
      {"hiding a term of an unknown question",
       {},
       {},
       {"session_wordcloud_hide", {{"sqId", 99}, {"key", "x"}, {"hidden", true}}},
       kUnknown},
      {"an action on a question the wall does not have",
       {},
       {},
       {"session_qa_action", {{"id", 42}, {"action", "show"}}},
       kTransition},
  };
  return cases;
}

// Runs each of its tests under the locale given as parameter, so one body covers both engine texts
// and translated ones.
class SteerLocales : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { common::i18n::set_locale(GetParam()); }
  // German is restored because later tests, such as the one expecting "Eintrag nicht gefunden",
  // compare with German texts without setting a locale.
  void TearDown() override { common::i18n::set_locale("de"); }
  // The parameter is a C string, so it is wrapped in std::string; comparing the pointers would not
  // compare the text.
  bool german() const { return std::string(GetParam()) == "de"; }
};

// The engine's refusals in the order it tests them, German in every interface language.
TEST_P(SteerLocales, RefusalsKeepTheirGermanText) {
  for (const auto& c : refusal_cases()) {
    SCOPED_TRACE(c.what);
    // Each case gets its own engine, so what one case opened or stored cannot change the refusal
    // of the next.
    Lesson l(c.adjust);
    for (const auto& step : c.before) l.ok(step.name, step.args);
    // refusal also checks that the error code is "invalid", so only the text is left to compare
    // here.
    EXPECT_EQ(l.refusal(c.refused.name, c.refused.args), c.text);
  }
}

TEST_P(SteerLocales, RefusedStationsOpenNothing) {
  Lesson l(two_groups);
  // The first pair is valid and only the second has a bad index. Block 7 must stay closed all the
  // same, so the whole list has to be checked before anything opens.
  EXPECT_EQ(l.refusal("session_open_stations", {{"assignments", json::parse("[[7, 0], [7, 2]]")}}), kStations);
  // shows asks for a new snapshot, so "queued" is the status after the refused call and not a
  // leftover from before it.
  EXPECT_TRUE(l.shows(3, "queued"));
  EXPECT_TRUE(l.shows(4, "queued"));
  // The same block for both valid groups is accepted, which shows that the refusal came from index
  // 2 and not from naming block 7 twice.
  l.ok("session_open_stations", {{"assignments", json::parse("[[7, 0], [7, 1]]")}});
  EXPECT_TRUE(l.shows(3, "open"));
}

TEST_P(SteerLocales, NoRunningSession) {
  // Taking the record out of the manager leaves the engine itself running, so the refusals below
  // come from the missing record.
  Lesson l;
  (void)l.mgr->take();
  // Unlike the engine's refusals, this text follows the interface language.
  const std::string none = german() ? "Keine laufende Session" : "No running session";
  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"session_reveal", {{"sqId", 1}}},
           {"session_set_beamer_only", {{"on", true}}},
           {"session_pick", {{"onlyAnsweredActive", false}}},
           {"session_set_question_lang", {{"lang", "en"}}},
           {"session_qa_hide_below", {{"n", 3}}},
           {"session_qa_set", {{"enabled", true}, {"moderated", false}, {"allAllowed", true}}}})
    EXPECT_EQ(l.refusal(name, args), none) << name;
  // These two commands answer null without a session instead of failing.
  EXPECT_EQ(l.ok("session_request_state"), json(nullptr));
  EXPECT_EQ(l.ok("session_next_playlist_entries"), json(nullptr));
}

// The wall's release comes first, before the session is looked at.
TEST_P(SteerLocales, TheWallsReleaseIsAskedFirst) {
  // The manager is empty on purpose. With the release withheld, the release text proves that check
  // ran first; with it granted, the next obstacle is the missing session.
  SessionManager none;
  // The two callables fix the outcome of the release check, so the test does not depend on what
  // this build has released.
  const commands::Release off = [] { return shell::freigabe::rueckfragen_sperre_bei(false); };
  const commands::Release on = [] { return shell::freigabe::rueckfragen_sperre_bei(true); };
  const auto failure = [&](commands::Release release, bool action) {
    // The coroutine lambda captures nothing. Its release is a by-value parameter and so lives in
    // the coroutine frame, and the manager reference stays valid because the caller blocks until
    // the task is done.
    auto task = [](SessionManager& mgr, commands::Release release, bool action) -> boost::asio::awaitable<void> {
      if (action) {
        // The row is picked by name at compile time. A name that is not among the rows yields the
        // tuple's size, so std::get would not compile.
        auto asking = commands::request(std::get<testing::row_index("session_qa_action")>(commands::rows), mgr, release,
                                        std::uint32_t{1}, session::qa::QaAction::Show);
        co_await std::move(asking);
      } else {
        auto asking = commands::request(std::get<testing::row_index("session_qa_set")>(commands::rows), mgr, release,
                                        true, false, true);
        co_await std::move(asking);
      }
    };
    try {
      // The future's get waits for the coroutine and rethrows its exception on this thread, which
      // is why the catch below can see it.
      boost::asio::co_spawn(rt::io(), task(none, release, action), boost::asio::use_future).get();
    } catch (const AppError& e) {
      EXPECT_EQ(e.code(), "invalid");
      return e.message();
    }
    // A call that wrongly succeeds yields this text, so it shows up as a mismatch in the
    // comparison.
    return std::string("(no failure)");
  };
  const std::string held = german() ? "Rückfragen sind in dieser Version noch nicht freigegeben"
                                    : "Questions from participants are not yet available in this version";
  const std::string no_session = german() ? "Keine laufende Session" : "No running session";
  // Both commands of the wall must ask for the release, so each is tried with it withheld and with
  // it granted.
  for (const bool action : {false, true}) {
    EXPECT_EQ(failure(off, action), held);
    EXPECT_EQ(failure(on, action), no_session);
  }
}

INSTANTIATE_TEST_SUITE_P(DeEn, SteerLocales, ::testing::Values("de", "en"));

TEST(SteerFlow, ReopeningKeepsTheFirstDeadlineAndClosedQuestionsOpenAgain) {
  Lesson l;
  // The clock is read before the command and again after the message, which brackets the deadline
  // without a fixed clock.
  const auto before = wall_now_ms();
  l.ok("session_open_question", {{"sqId", 1}, {"timerS", 60}});
  // The second call asks for ten times the limit. It must succeed and be announced again, but keep
  // the first deadline.
  l.ok("session_open_question", {{"sqId", 1}, {"timerS", 600}});
  // Both messages must be there before the second one is indexed below.
  ASSERT_TRUE(testing::eventually([&] { return received(*l.anna, "question_open").size() == 2; }));
  const auto opens = received(*l.anna, "question_open");
  const auto first = opens[0].at("deadline_ms").get<std::uint64_t>();
  // The deadline is the time of opening plus 60 s, so it lies between the earlier reading plus
  // 60000 ms and the later one plus 60000 ms.
  EXPECT_GE(first, before + 60'000);
  EXPECT_LE(first, wall_now_ms() + 60'000);
  EXPECT_EQ(opens[1].at("deadline_ms"), first);

  l.ok("session_close_question", {{"sqId", 1}});
  EXPECT_TRUE(l.shows(1, "closed"));
  // A closed question may be opened again, so closing is not final.
  l.ok("session_open_question", {{"sqId", 1}});
  EXPECT_TRUE(l.shows(1, "open"));
  l.ok("session_close_question", {{"sqId", 1}});
  l.ok("session_reveal", {{"sqId", 1}});
  // Revealing a question that is already revealed is accepted and leaves it revealed.
  l.ok("session_reveal", {{"sqId", 1}});
  EXPECT_TRUE(l.shows(1, "revealed"));
  l.ok("session_send_solution", {{"sqId", 1}});
  // Even after the reveal and the sent solution, the question can go back to open.
  l.ok("session_open_question", {{"sqId", 1}});
  EXPECT_TRUE(l.shows(1, "open"));
}

TEST(SteerFlow, BlocksOpenAndCloseTogether) {
  Lesson l;
  // Items 3 and 4 share block 7, so one command must change the status of both.
  l.ok("session_open_unit", {{"complexId", 7}, {"timerS", 30}});
  EXPECT_TRUE(l.shows(3, "open"));
  EXPECT_TRUE(l.shows(4, "open"));
  // The devices get a single unit_open message for the whole block, although it holds two
  // questions.
  EXPECT_TRUE(testing::eventually([&] { return received(*l.ben, "unit_open").size() == 1; }));
  l.ok("session_close_unit", {{"complexId", 7}});
  EXPECT_TRUE(l.shows(3, "closed"));
  EXPECT_TRUE(l.shows(4, "closed"));
}

TEST(SteerFlow, TheDeadlineLockSendsOnlyAChange) {
  Lesson l;
  l.ok("session_open_question", {{"sqId", 1}, {"timerS", 60}});
  // Reading the messages right after a command could miss one still on its way and make the
  // "nothing sent" checks pass by luck, hence the round trip in this helper.
  const auto deadlines = [&] {
    l.ok("session_dismiss_discussion");  // a round trip: what the lock sent has been sent
    return received(*l.anna, "deadline");
  };
  // The lock is already off, so switching it off succeeds but sends no message.
  EXPECT_EQ(l.ok("session_set_deadline_lock", {{"lock", false}}), json(nullptr));
  EXPECT_TRUE(deadlines().empty());
  l.ok("session_set_deadline_lock", {{"lock", true}});
  ASSERT_TRUE(testing::eventually([&] { return deadlines().size() == 1; }));
  EXPECT_EQ(deadlines()[0].at("deadline_lock"), true);
  // Setting the same value again must leave the count at one.
  l.ok("session_set_deadline_lock", {{"lock", true}});
  EXPECT_EQ(deadlines().size(), 1u);
}

// Bad input is refused by the bridge as a plain text; the engine receives nothing.
TEST(SteerBridge, MalformedArgumentsNeverReachTheEngine) {
  Lesson l;
  // One completed command first, so that the counter is read from an engine already at work and
  // later growth can only come from the calls below.
  l.ok("session_dismiss_discussion");
  const int taken = l.seen->load();
  // Each entry breaks one rule of the argument types: a number given as text, a negative or
  // fractional number, an assignment that is not a pair of numbers, a wrongly cased action name or
  // a missing flag. The value 4294967296 is one more than an unsigned 32-bit number can hold.
  const std::vector<Step> bad{
      {"session_open_question", {{"sqId", "7"}}},
      {"session_open_question", {{"sqId", 7}, {"timerS", -5}}},
      {"session_open_question", {{"sqId", 7}, {"timerS", 2.5}}},
      {"session_open_unit", {{"complexId", 7}, {"timerS", -1}}},
      {"session_open_stations", {{"assignments", json::parse("[[5]]")}}},
      {"session_open_stations", {{"assignments", json::parse("[[5, 1, 2]]")}}},
      {"session_open_stations", {{"assignments", json::parse(R"([{"complexId": 5, "group": 1}])")}}},
      {"session_open_stations", {{"assignments", json::parse("[[5, -1]]")}}},
      {"session_open_stations", {{"assignments", json::parse("[[\"5\", 1]]")}}},
      {"session_qa_action", {{"id", 1}, {"action", "Show"}}},
      {"session_qa_action", {{"id", -1}, {"action", "show"}}},
      {"session_qa_hide_below", {{"n", 4294967296}}},
      {"session_qa_hide_below", {{"n", 1.5}}},
      {"session_podium", {{"show", "true"}}},
      {"session_set_join_closed", json::object()},
      {"session_idea_group_by_keys", {{"sqId", 2}, {"keys", json::parse("[1]")}, {"name", "G"}}},
  };
  for (const auto& step : bad) {
    // The bridge answers with a plain string, whereas a refusal by a command is an object with
    // code and message. The type therefore shows which layer refused.
    const auto f = l.failure(step.name, step.args);
    EXPECT_TRUE(f.is_string()) << step.name << " " << step.args.dump() << ": " << f;
  }
  // An unchanged counter proves that none of the calls got as far as the engine.
  EXPECT_EQ(l.seen->load(), taken);
}

// A timerS whose deadline leaves the signed 64-bit millisecond range is refused before the engine.
TEST(SteerBridge, ADeadlineOutOfRangeIsRefused) {
  // The group phase makes the stations call valid apart from its timer, so the timer is the only
  // possible reason for the refusal.
  Lesson l(two_groups);
  l.ok("session_dismiss_discussion");
  const int taken = l.seen->load();
  // The first value times 1000 still fits and leaves 807 ms below the signed 64-bit maximum, so
  // only adding the current time exceeds it. The second is too large after the multiplication
  // alone, and the third does not even fit into unsigned 64 bits once multiplied.
  for (const std::uint64_t timer : {std::uint64_t{9'223'372'036'854'775}, std::uint64_t{9'223'372'036'854'776},
                                    std::numeric_limits<std::uint64_t>::max()}) {
    for (const auto& step :
         std::vector<Step>{{"session_open_question", {{"sqId", 1}, {"timerS", timer}}},
                           {"session_open_unit", {{"complexId", 7}, {"timerS", timer}}},
                           {"session_open_stations", {{"assignments", json::parse("[[7, 0]]")}, {"timerS", timer}}}}) {
      const auto f = l.failure(step.name, step.args);
      // Here the failure is an error object naming the argument, not the plain string the bridge
      // gives for a wrong type.
      ASSERT_TRUE(f.is_object()) << f;
      EXPECT_EQ(f.at("code"), "invalid");
      EXPECT_NE(f.at("message").get<std::string>().find("timerS"), std::string::npos) << f;
    }
  }
  EXPECT_EQ(l.seen->load(), taken);
  // A long but representable limit is taken.
  l.ok("session_open_question", {{"sqId", 1}, {"timerS", 1'000'000'000}});
  EXPECT_TRUE(l.shows(1, "open"));
}

TEST(SteerBridge, TheDeadlineUsesCheckedArithmetic) {
  constexpr auto top = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Builds a clock that stands still at the given millisecond, so the limits can be hit exactly.
  const auto at = [](std::uint64_t now) { return WallClock([now] { return now; }); };
  // Without a timer there is no deadline, whereas a timer of 0 on the next line gives a deadline
  // equal to the present moment.
  EXPECT_EQ(engine_deadline(std::nullopt, at(5)), std::nullopt);
  EXPECT_EQ(engine_deadline(0, at(1'700'000'000'123)), 1'700'000'000'123u);
  EXPECT_EQ(engine_deadline(60, at(1'700'000'000'123)), 1'700'000'060'123u);
  // top / 1000 is 9223372036854775 s, or 9223372036854775000 ms; the missing 807 ms come from the
  // clock.
  EXPECT_EQ(engine_deadline(top / 1000, at(807)), top);  // exactly the last millisecond
  // One millisecond more on the clock passes the maximum, so the addition has to be checked and
  // not only the multiplication.
  EXPECT_THROW(engine_deadline(top / 1000, at(808)), AppError);
  // One more second is 9223372036854776000 ms, too large even with the clock at zero.
  EXPECT_THROW(engine_deadline(top / 1000 + 1, at(0)), AppError);
  EXPECT_THROW(engine_deadline(std::numeric_limits<std::uint64_t>::max(), at(0)), AppError);
}

// The cluster a snapshot shows for the client's answer to question 2, "(none)" without one.
std::string cluster_in(const json& snap, const std::string& client) {
  // Only clusters of question 2 count; the first entry for the client decides.
  for (const auto& c : snap.at("clusters"))
    if (c.at("sq_id") == 2 && c.at("client_id") == client) return c.at("name");
  return "(none)";
}

// Names are cleaned to single blanks and at most 60 characters; rename and remove compare uncleaned.
TEST(SteerModeration, NamesAreCleanedAndCompared) {
  Lesson l(both_answered);
  // Asks for a fresh snapshot each time, so it also shows that a refused call left the old name in
  // place.
  const auto stored = [&](const std::string& client, const std::string& name) {
    return l.latest([&](const json& snap) { return cluster_in(snap, client) == name; });
  };
  std::string sixty;
  // The letter takes two bytes in UTF-8, so sixty of them are 120 bytes. Accepting this name shows
  // that the limit counts characters and not bytes.
  for (int i = 0; i < 60; ++i) sixty += "\u00e9";
  const std::string fifty_eight = sixty.substr(0, 58 * 2);  // two bytes per letter
  // For a refused case, stored is the name that must still be there from the case before it.
  struct Case {
    std::string name;
    const char* refused;  // nullptr: accepted
    std::string stored;
  };
  // The order matters, since all cases rename the same client's cluster in turn. The fourth name
  // has 65 characters before cleaning but 58 + 1 + 1 = 60 after; the fifth comes to 58 + 1 + 2 =
  // 61 and is refused, so the fourth one's result stays.
  const std::vector<Case> cases{
      {"  Erste   Gruppe  ", nullptr, "Erste Gruppe"},
      {sixty, nullptr, sixty},
      {sixty + "\u00e9", kTooLong, sixty},
      {" " + fifty_eight + " \t x  ", nullptr, fifty_eight + " x"},  // longer before cleaning, 60 after
      {fifty_eight + "  xy", kTooLong, fifty_eight + " x"},          // 61 after cleaning
  };
  for (const auto& c : cases) {
    const json args{{"sqId", 2}, {"clientId", "a"}, {"name", c.name}};
    if (c.refused) {
      EXPECT_EQ(l.refusal("session_cluster_answer", args), c.refused) << c.name;
    } else {
      l.ok("session_cluster_answer", args);
    }
    EXPECT_TRUE(stored("a", c.stored)) << c.name;
  }
  l.ok("session_cluster_answer", {{"sqId", 2}, {"clientId", "b"}, {"name", "X"}});
  EXPECT_TRUE(stored("b", "X"));
  // A blank name is not refused here but takes the answer out of its cluster, unlike renaming a
  // cluster to a blank name.
  l.ok("session_cluster_answer", {{"sqId", 2}, {"clientId", "b"}, {"name", "   "}});
  EXPECT_TRUE(stored("b", "(none)"));

  l.ok("session_cluster_answer", {{"sqId", 2}, {"clientId", "b"}, {"name", "Erste Gruppe"}});
  // The old name is compared as given. Its leading blank keeps it from matching "Erste Gruppe", so
  // the cluster is reported as unknown.
  EXPECT_EQ(l.refusal("session_cluster_rename", {{"sqId", 2}, {"old", " Erste Gruppe"}, {"new", "Neu"}}), kUnknown);
  // Only the new name is cleaned; the old one has to match the stored form exactly.
  l.ok("session_cluster_rename", {{"sqId", 2}, {"old", "Erste Gruppe"}, {"new", "  Neue   Gruppe "}});
  EXPECT_TRUE(stored("b", "Neue Gruppe"));

  l.ok("session_idea_group_add", {{"sqId", 2}, {"name", "  Idee   A "}});
  EXPECT_TRUE(l.latest(
      [](const json& snap) { return snap.at("idea_groups") == json::parse(R"([{"name":"Idee A","sq_id":2}])"); }));
  // Adding cleaned this same text to "Idee A", but removing compares it as typed and finds
  // nothing. A caller must pass the stored name.
  EXPECT_EQ(l.refusal("session_idea_group_remove", {{"sqId", 2}, {"name", "  Idee   A "}}), kUnknown);
  l.ok("session_idea_group_remove", {{"sqId", 2}, {"name", "Idee A"}});
  EXPECT_TRUE(l.latest([](const json& snap) { return snap.at("idea_groups").empty(); }));
}

// Whether some object in the tree has this "key" and this "hidden" flag.
bool term_hidden(const json& tree, const std::string& key, bool hidden) {
  // Both defaults are chosen to fail: a missing key gives null, and a missing flag gives the
  // opposite of the one sought. Only an object that has both entries can match.
  if (tree.is_object() && tree.value("key", json()) == key && tree.value("hidden", !hidden) == hidden) return true;
  // The search goes down through arrays and objects alike, so the test does not depend on where
  // the chart keeps its terms.
  if (tree.is_structured())
    for (const auto& child : tree)
      if (term_hidden(child, key, hidden)) return true;
  return false;
}

TEST(SteerModeration, WordcloudTermsHideByTheirKey) {
  // The words are put into Anna's answer before the engine starts, so the chart has terms without
  // a device sending any.
  Lesson l([](session::state::SessionState& s) { s.participants["a"].answers[5] = {{"words", {"Sonne", "Mond"}}}; });
  l.ok("session_open_question", {{"sqId", 5}});
  // The chart lists the term under its lower-case key "sonne", although the answer says "Sonne".
  const auto chart_shows = [&](bool hidden) {
    return l.latest([&](const json& snap) { return term_hidden(snap.at("live_chart"), "sonne", hidden); });
  };
  EXPECT_TRUE(chart_shows(false));
  // The key given to the command is normalised too: "Sonne!" hides the term "sonne".
  l.ok("session_wordcloud_hide", {{"sqId", 5}, {"key", "Sonne!"}, {"hidden", true}});
  EXPECT_TRUE(chart_shows(true));
  // Hiding a term that is already hidden succeeds. The differently written " SONNE. " then brings
  // the same term back.
  l.ok("session_wordcloud_hide", {{"sqId", 5}, {"key", "sonne"}, {"hidden", true}});
  l.ok("session_wordcloud_hide", {{"sqId", 5}, {"key", " SONNE. "}, {"hidden", false}});
  EXPECT_TRUE(chart_shows(false));
}

TEST(SteerSwitches, BeamerOnlyReachesTheCockpitAndTheRecord) {
  Lesson l;
  l.ok("session_set_beamer_only", {{"on", true}});
  EXPECT_TRUE(l.latest([](const json& snap) { return snap.at("beamer_only") == true; }));
  // The snapshot comes from the engine and session_current from the manager's record, so one
  // command has to update both.
  EXPECT_EQ(l.ok("session_current").at("beamer_only"), true);
  l.ok("session_set_beamer_only", {{"on", false}});
  EXPECT_EQ(l.ok("session_current").at("beamer_only"), false);
  l.ok("session_set_join_closed", {{"closed", true}});
  EXPECT_TRUE(l.latest([](const json& snap) { return snap.at("join_closed") == true; }));
}

TEST(SteerPick, TheLabelComesBackAndOnlyAPickIsAnnounced) {
  // With Ben disconnected, Anna is the only candidate, which makes every pick predictable.
  Lesson l([](session::state::SessionState& s) { s.participants["b"].connected = false; });
  const auto picked_events = [&] {
    // The events are copied under the bench's lock, so the caller can read the copy without
    // holding it.
    std::lock_guard lock(l.bench.app.mutex);
    return l.bench.app.events;
  };
  // Nobody has answered an open question: no candidate, no event.
  EXPECT_EQ(l.ok("session_pick", {{"onlyAnsweredActive", true}}), json(nullptr));
  EXPECT_TRUE(picked_events().empty());
  // Having been picked does not rule Anna out, and each pick is announced to her device once more.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(l.ok("session_pick", {{"onlyAnsweredActive", false}}), "Anna");
    ASSERT_TRUE(testing::eventually([&] { return received(*l.anna, "picked").size() == static_cast<std::size_t>(i); }));
  }
  const auto events = picked_events();
  // Exactly three events for three picks: the call that found no candidate has left none.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].first, "session://picked");
  // The whole payload is compared, so the event carries the label and nothing else.
  EXPECT_EQ(events[0].second, (json{{"label", "Anna"}}));
}

TEST(SteerPick, AnExcludedAnswerIsNoCandidate) {
  Lesson l(both_answered);
  l.ok("session_open_question", {{"sqId", 2}});
  l.ok("session_exclude_answer", {{"sqId", 2}, {"clientId", "a"}, {"excluded", true}});
  // A single pick could land on Ben even if Anna were still a candidate, so it is repeated eight
  // times.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(l.ok("session_pick", {{"onlyAnsweredActive", true}}), "Ben");
  // With both answers excluded nobody is left, and the command answers null instead of failing.
  l.ok("session_exclude_answer", {{"sqId", 2}, {"clientId", "b"}, {"excluded", true}});
  EXPECT_EQ(l.ok("session_pick", {{"onlyAnsweredActive", true}}), json(nullptr));
}

// Five revealed single-choice questions; persons with 5, 5, 3 and 0 right answers.
void ranked(session::state::SessionState& s) {
  // Replaces the whole state, so the five items and two participants that Lesson prepared are
  // gone.
  s = session::state::SessionState("123456", {});
  const json choices = {{"choices", {{{"id", "a"}}, {{"id", "b"}}}}, {"correct", {"a"}}};
  for (std::int64_t q = 1; q <= 5; ++q) {
    auto item = session::testing::item(q, "mc_single", choices);
    // The items start out as revealed, which spares the test from opening, closing and revealing
    // each one.
    item.state = session::state::ItemState::Revealed;
    s.items.push_back(item);
  }
  for (const auto& [id, name, right] :
       {std::tuple{"a", "Anna", 5}, {"b", "Ben", 5}, {"c", "Cleo", 3}, {"d", "Dan", 0}}) {
    s.join_as(id, std::string(name), std::nullopt);
    // The first right questions get the correct "a" and the rest "b": with 3, Cleo is right on
    // questions 1 to 3 and wrong on 4 and 5.
    for (int q = 1; q <= 5; ++q) s.participants[id].answers[q] = {{"choice", q <= right ? "a" : "b"}};
  }
}

TEST(SteerPodium, PlacesLabelsAndHiding) {
  Lesson l(ranked);
  const auto shown = l.ok("session_podium", {{"show", true}});
  EXPECT_EQ(shown.at("graded"), 5);
  EXPECT_EQ(shown.at("total"), 4);
  EXPECT_EQ(shown.at("more"), 0);
  // Four persons count towards the total but only three get a place; Dan, with no right answer, is
  // left out.
  ASSERT_EQ(shown.at("places").size(), 3u);
  std::vector<std::pair<int, std::string>> places;
  for (const auto& p : shown.at("places"))
    places.emplace_back(p.at("place").get<int>(), p.at("label").get<std::string>());
  // Equal results share a place and the next one is skipped: Anna and Ben are both first, so Cleo
  // is third.
  EXPECT_EQ(places, (std::vector<std::pair<int, std::string>>{{1, "Anna"}, {1, "Ben"}, {3, "Cleo"}}));

  // Without names the places are still returned, but with empty labels.
  const auto nameless = l.ok("session_podium", {{"show", true}, {"names", false}});
  for (const auto& p : nameless.at("places")) EXPECT_EQ(p.at("label"), "");
  // An explicit null for names acts as if the argument were left out, so the labels appear.
  EXPECT_EQ(l.ok("session_podium", {{"show", true}, {"names", nullptr}}).at("places")[0].at("label"), "Anna");

  EXPECT_EQ(l.ok("session_podium", {{"show", false}}), json(nullptr));
  // Three calls that showed the podium and one that hid it make four messages; the last carries
  // null.
  ASSERT_TRUE(testing::eventually([&] { return received(*l.ben, "podium").size() == 4; }));
  EXPECT_EQ(received(*l.ben, "podium").back(), json(nullptr));
  EXPECT_FALSE(received(*l.ben, "podium_mine").empty());
}

TEST(SteerPodium, ConfidenceAgainstRightAnswers) {
  Lesson l([](session::state::SessionState& s) {
    s.items[0].state = session::state::ItemState::Revealed;
    s.participants["a"].answers[1] = {{"choice", "b"}, {"confidence", "sure"}};
    // Anna's choice "b" is wrong, yet the grade of 100 makes her count as right. That gives "sure"
    // a share of 1.0, while Ben's ungraded wrong answer gives "unsure" 0.0.
    s.participants["a"].grades[1] = session::state::Grade{100, ""};  // the teacher's grade wins
    s.participants["b"].answers[1] = {{"choice", "b"}, {"confidence", "unsure"}};
    s.participants["b"].answers[2] = {{"text", "ohne Sicherheit"}};
  });
  const auto stats = l.ok("session_confidence", {{"sqId", 1}});
  // The level nobody chose is still listed, with a null share because there is nothing to divide
  // by.
  EXPECT_EQ(stats, json::parse(R"([{"level":"sure","n":1,"p":1.0},{"level":"unsure","n":1,"p":0.0},
                                   {"level":"guess","n":0,"p":null}])"));
  // Answers without a confidence entry give an empty list, and so does an unknown question, which
  // is not refused here.
  EXPECT_EQ(l.ok("session_confidence", {{"sqId", 2}}), json::array());
  EXPECT_EQ(l.ok("session_confidence", {{"sqId", 99}}), json::array());
}

TEST(SteerLanguage, NormalisedIntoEngineRecordAndRow) {
  Lesson l;
  // Blanks are cut off and the case is lowered before the value goes anywhere. The checks below
  // follow "en" to the snapshot, the device, the manager's record and the database row.
  l.ok("session_set_question_lang", {{"lang", " EN "}});
  EXPECT_TRUE(l.latest([](const json& snap) { return snap.at("question_lang") == "en"; }));
  ASSERT_TRUE(testing::eventually([&] { return !received(*l.anna, "question_lang").empty(); }));
  EXPECT_EQ(received(*l.anna, "question_lang").back(), (json{{"lang", "en"}}));
  EXPECT_EQ(session_current(*l.mgr).at("question_lang"), "en");
  EXPECT_EQ(l.db.one<std::string>("SELECT question_lang FROM sessions WHERE id = ?1", l.db.session_id), "en");
  for (const char* other : {"english", "", "abcde"}) {
    // Setting "en" first makes sure that "de" afterwards is the result of the fallback and not a
    // leftover from the previous round.
    l.ok("session_set_question_lang", {{"lang", "en"}});
    l.ok("session_set_question_lang", {{"lang", other}});
    EXPECT_EQ(session_current(*l.mgr).at("question_lang"), "de") << other;
    EXPECT_EQ(l.db.one<std::string>("SELECT question_lang FROM sessions WHERE id = ?1", l.db.session_id), "de");
  }
}

// An engine that ends the session between its work and its answer.
TEST(SteerLanguage, ASessionGoneAfterTheEngineWritesNoRow) {
  testing::SessionDb db(1, "lang-gone");
  // The test holds the receiving end of the command channel and so plays the engine itself, which
  // lets it decide when the reply is sent.
  auto channel = rt::mpsc::channel<session::EngineCmd>(session::command_capacity);
  auto mgr = std::make_shared<SessionManager>();
  ActiveSession record;
  record.cmd = channel.sender;
  record.session_id = db.session_id;
  mgr->install(std::move(record));
  zv::testing::Bench bench;
  ::zv::commands::live_steer::bind(bench.registry);
  bench.state.store = db.store;
  bench.state.session_manager = mgr;
  // The call is started without waiting, because it cannot finish before the test has answered the
  // engine command.
  auto call = bench.start("session_set_question_lang", R"({"lang":"fr"})");
  ASSERT_TRUE(call);
  std::optional<session::EngineCmd> c;
  ASSERT_TRUE(testing::eventually([&] { return channel.receiver.try_recv(c) == rt::mpsc::TryRecv::Value; }));
  auto& lang = std::get<session::cmd::SetQuestionLang>(*c);
  EXPECT_EQ(lang.lang, "fr");
  (void)mgr->take();
  // The record was taken out before this reply is sent. The command therefore resumes to find its
  // session gone; replying first would leave the outcome to chance.
  lang.reply.send(session::Ack{});
  const auto answer = call->get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value().at("code"), "not_found");
  EXPECT_EQ(answer.value().at("message"), "Eintrag nicht gefunden");
  // The row keeps its old language, so the command must notice the missing session before it
  // writes.
  EXPECT_EQ(db.one<std::string>("SELECT question_lang FROM sessions WHERE id = ?1", db.session_id), "de");
}

TEST(SteerWall, SwitchesThresholdAndShowing) {
  Lesson l([](session::state::SessionState& s) {
    s.qa.enabled = true;
    for (std::uint32_t id : {1u, 2u, 3u}) {
      session::qa::QaItem item;
      item.id = id;
      item.client_id = "a";
      item.label = "Anna";
      item.text = "Frage " + std::to_string(id);
      s.qa.items.push_back(item);
    }
    // Question 2 gets a PDF and question 3 an image, so showing a file can be tried on both kinds.
    s.qa.items[1].file = json{{"ref", "abc.pdf"}, {"name", "a.pdf"}, {"size", 10}, {"mime", "application/pdf"}};
    s.qa.items[2].file = json{{"ref", "def.png"}, {"name", "b.png"}, {"size", 10}, {"mime", "image/png"}};
    // The ids 1 to 3 are taken, so the next free id has to be set by hand as well.
    s.qa.next_id = 4;
  });
  const auto wall = [&](const std::function<bool(const json&)>& match) {
    return l.latest([&](const json& snap) { return match(snap.at("qa")); });
  };
  // A threshold above 50 is cut to 50 and not refused, while 0 is kept as it is.
  for (const auto& [n, stored] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{3, 3}, {80, 50}, {0, 0}}) {
    l.ok("session_qa_hide_below", {{"n", n}});
    EXPECT_TRUE(wall([&](const json& qa) { return qa.at("hide_below") == stored; })) << n;
  }
  // The PDF of question 2 cannot be shown as a file, but the image of question 3 can.
  EXPECT_EQ(l.refusal("session_qa_action", {{"id", 2}, {"action", "showfile"}}), kTransition);
  l.ok("session_qa_action", {{"id", 3}, {"action", "showfile"}});
  EXPECT_TRUE(wall([](const json& qa) { return qa.at("shown") == 3 && qa.at("shown_file") == true; }));
  // Question 1 is not the one being shown, so taking it off succeeds and leaves question 3 in
  // place.
  l.ok("session_qa_action", {{"id", 1}, {"action", "unshow"}});
  EXPECT_TRUE(wall([](const json& qa) { return qa.at("shown") == 3; }));
  // Switching the wall off also clears what it was showing.
  l.ok("session_qa_set", {{"enabled", false}, {"moderated", false}, {"allAllowed", true}});
  EXPECT_TRUE(wall([](const json& qa) { return qa.at("shown").is_null() && qa.at("enabled") == false; }));
  // An action on a stored question still works while the wall is off, and its author Anna is told
  // about it.
  l.ok("session_qa_action", {{"id", 1}, {"action", "answer"}});
  ASSERT_TRUE(testing::eventually([&] { return !received(*l.anna, "qa_mine").empty(); }));
  EXPECT_NE(received(*l.anna, "qa_mine").back().dump().find("answered"), std::string::npos);
}

// A playlist whose section of five questions has a pool that allows two more in this session.
TEST(SteerEntries, TheNextRunRespectsThePool) {
  Lesson l;
  EXPECT_EQ(l.ok("session_next_playlist_entries"), json(nullptr));  // no playlist
  auto& db = l.db;
  db.exec("INSERT INTO playlists (parent_id, kind, name) VALUES (NULL, 'root', 'Stunde')");
  // The highest id belongs to the row just inserted, as long as nothing else adds to the table in
  // between; the other ids below are found the same way.
  const auto root = db.one<std::int64_t>("SELECT max(id) FROM playlists");
  // The pool of 3 limits how many of this section's five questions one session may use.
  db.exec("INSERT INTO playlists (parent_id, kind, name, pool_n, sort_order) VALUES (?1, 'section', 'Teil A', 3, 0)",
          root);
  const auto section = db.one<std::int64_t>("SELECT max(id) FROM playlists");
  db.exec("INSERT INTO playlists (parent_id, kind, name, sort_order) VALUES (?1, 'section', 'Teil B', 1)", root);
  const auto next_section = db.one<std::int64_t>("SELECT max(id) FROM playlists");
  std::vector<std::int64_t> questions, items;
  for (int i = 0; i < 6; ++i) {
    db.exec(
        "INSERT INTO questions (created_at, updated_at, qtype, title, body_md) "
        "VALUES (datetime('now'), datetime('now'), 'open', 'Q', '')");
    questions.push_back(db.one<std::int64_t>("SELECT max(id) FROM questions"));
    // The first five questions go into Teil A and the sixth into Teil B, so moving on to the next
    // section too early would show in the result.
    db.exec("INSERT INTO playlist_items (playlist_id, question_id, sort_order) VALUES (?1, ?2, ?3)",
            i < 5 ? section : next_section, questions.back(), i);
    items.push_back(db.one<std::int64_t>("SELECT max(id) FROM playlist_items"));
  }
  db.exec("UPDATE sessions SET playlist_id = ?2 WHERE id = ?1", db.session_id, root);
  // Ties an existing session question to the first entry of Teil A, which uses up one place of its
  // pool.
  db.exec("UPDATE session_questions SET question_id = ?2, playlist_item_id = ?3 WHERE id = ?1", db.rows[1],
          questions[0], items[0]);
  const auto entries = l.ok("session_next_playlist_entries");
  EXPECT_EQ(entries.at("node_id"), section);
  EXPECT_EQ(entries.at("node_name"), "Teil A");
  // Of the pool of 3 one is used, so 3 - 1 = 2 remain: the second and third question in sort
  // order, although four are still unused.
  EXPECT_EQ(entries.at("question_ids"), (json{questions[1], questions[2]}));
  EXPECT_EQ(entries.at("item_ids"), (json{items[1], items[2]}));
  EXPECT_EQ(entries.at("pi_question_ids"), json::array());
}

}  // namespace
}  // namespace zv::live
