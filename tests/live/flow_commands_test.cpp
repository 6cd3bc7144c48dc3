// Deadlines, the pace poll, excluded questions, stations, review data, grading and review mode on
// a real engine, through the dispatcher as the cockpit calls them.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <limits>

#include "live/commands.hpp"
#include "rt/runtime.hpp"
#include "steer_lesson.hpp"
#include "support/live_texts.hpp"

namespace zv::live {
namespace {

using nlohmann::json;
using session::state::ItemState;
using session::state::SessionState;
using session::testing::received;
using testing::Lesson;

using testing::kTooLong;
using testing::kTransition;
using testing::kUnknown;

// 2099-01-01 10:00:00.250 UTC: ahead of the engine's own clock, so the question stays active.
constexpr std::uint64_t kTenAm = 4'070'944'800'250;

// Puts a lesson at an open question by writing the state, without going through
// session_open_question.
void first_open(SessionState& s) { s.items[0].state = ItemState::Open; }

// What the devices got once everything sent before has been handled.
std::vector<json> settled(Lesson& l, session::testing::Device& d, const char* type) {
  // The awaited reply is a barrier: it comes after the engine has handled what was sent before.
  // Without it, a check that a device got no message could pass merely because the message had not
  // been sent yet.
  l.ok("session_dismiss_discussion");
  return received(d, type);
}

// Calls the command itself and not the dispatcher, because only this way can a fixed clock be
// handed in. The coroutine runs on the runtime's io context while get() blocks the test until it
// is done, and an exception from it is rethrown here.
void set_deadline_at(Lesson& l, commands::TimerS timer_s, std::uint64_t now) {
  boost::asio::co_spawn(rt::io(), commands::session_set_deadline(*l.mgr, timer_s, [now] { return now; }),
                        boost::asio::use_future)
      .get();
}

TEST(FlowDeadline, TheClockOfTheCallGivesTheDeadline) {
  struct Case {
    const char* what;
    std::function<void(SessionState&)> adjust;
    commands::TimerS timer_s;
    // An empty optional and a JSON null are different expectations: the first wants no message at
    // all, the second wants one message whose deadline_ms is null.
    std::optional<json> sent;  // the "deadline_ms" the devices receive, none: no message
  };
  // With the clock at 4'070'944'800'250, a timer of 30 gives 4'070'944'830'250 and a timer of 0
  // gives the clock value itself. In the last two cases the timer is valid, but there is no
  // running question it could apply to, so the devices hear nothing.
  const std::vector<Case> cases{
      {"thirty seconds", first_open, 30, json(kTenAm + 30'000)},
      {"zero seconds is now", first_open, 0, json(kTenAm)},
      {"absent clears", first_open, std::nullopt, json(nullptr)},
      {"no open question", {}, 30, std::nullopt},
      {"a paused session",
       [](SessionState& s) {
         first_open(s);
         s.paused = true;
       },
       30, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a lesson of its own, so a deadline or message from one case can't satisfy the
    // next.
    Lesson l(c.adjust);
    set_deadline_at(l, c.timer_s, kTenAm);
    const auto messages = settled(l, *l.anna, "deadline");
    if (!c.sent) {
      EXPECT_TRUE(messages.empty()) << json(messages);
      continue;
    }
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].at("deadline_ms"), *c.sent);
    EXPECT_EQ(messages[0].at("deadline_lock"), false);
    EXPECT_TRUE(messages[0].at("server_now_ms").is_number());
    // The snapshot has to agree with what the device was told. Whether active is an object is
    // asked first, because at() with a key throws on a JSON null.
    EXPECT_TRUE(l.latest([&](const json& snap) {
      return snap.at("active").is_object() && snap.at("active").at("deadline_ms") == *c.sent;
    }));
  }
}

TEST(FlowDeadline, ThroughTheDispatcherOnTheWallClock) {
  Lesson l(first_open);
  // The wall clock is read before the call and again after it. The deadline must lie between the
  // two readings plus 60 seconds, which holds however long the call takes.
  const auto before = wall_now_ms();
  EXPECT_EQ(l.ok("session_set_deadline", {{"timerS", 60}}), json(nullptr));
  const auto messages = settled(l, *l.ben, "deadline");
  ASSERT_EQ(messages.size(), 1u);
  const auto deadline = messages[0].at("deadline_ms").get<std::uint64_t>();
  EXPECT_GE(deadline, before + 60'000);
  EXPECT_LE(deadline, wall_now_ms() + 60'000);
  EXPECT_EQ(l.ok("session_set_deadline", {{"timerS", nullptr}}), json(nullptr));
  // Clearing sends a further message, so the newest one is the one to look at.
  EXPECT_EQ(settled(l, *l.ben, "deadline").back().at("deadline_ms"), json(nullptr));
}

// Paused: the remaining time is kept for the end of the pause instead.
TEST(FlowDeadline, APauseKeepsTheRemainingTime) {
  Lesson l([](SessionState& s) {
    first_open(s);
    s.paused = true;
  });
  EXPECT_EQ(l.ok("session_set_deadline", {{"timerS", 60}}), json(nullptr));
  EXPECT_TRUE(l.latest([&](const json& snap) {
    const auto& rest = snap.at("paused_remaining_ms");
    // Accepts 50 000 to 60 000 ms: the rest can't exceed the timer, and up to ten seconds may pass
    // on a slow machine before the snapshot is taken.
    return rest.is_number() && rest.get<std::uint64_t>() <= 60'000 && rest.get<std::uint64_t>() + 10'000 >= 60'000;
  }));
  // Without timerS the kept remaining time is dropped. Neither this call nor the one before may
  // send the devices a deadline while the session is paused.
  l.ok("session_set_deadline");
  EXPECT_TRUE(l.latest([](const json& snap) { return snap.at("paused_remaining_ms").is_null(); }));
  EXPECT_TRUE(settled(l, *l.anna, "deadline").empty());
}

// A timerS whose deadline leaves the millisecond range is refused before the engine sees it.
TEST(FlowDeadline, AHugeTimerIsRefusedBeforeTheEngine) {
  Lesson l(first_open);
  // Waiting for this reply first lets the engine finish earlier work, so the count read next is a
  // steady starting point.
  l.ok("session_dismiss_discussion");
  const int taken = l.seen->load();
  // The first value is the smallest whole number of seconds whose milliseconds pass the signed
  // 64-bit maximum: times 1000 it is 9'223'372'036'854'776'000, against 9'223'372'036'854'775'807.
  // That product still fits an unsigned 64-bit number; the second value overflows even there.
  for (const std::uint64_t timer : {std::uint64_t{9'223'372'036'854'776}, std::numeric_limits<std::uint64_t>::max()}) {
    const auto f = l.failure("session_set_deadline", {{"timerS", timer}});
    ASSERT_TRUE(f.is_object()) << f;
    EXPECT_EQ(f.at("code"), "invalid");
    EXPECT_NE(f.at("message").get<std::string>().find("timerS"), std::string::npos) << f;
  }
  // This has to come before settled, which sends a command of its own.
  EXPECT_EQ(l.seen->load(), taken);
  EXPECT_TRUE(settled(l, *l.anna, "deadline").empty());
}

TEST(FlowTempo, SwitchingOffForgetsTheVotes) {
  Lesson l([](SessionState& s) { s.tempo.enabled = true; });
  // Switch and number of votes are compared within one snapshot, so a matching count from before
  // the switch changed doesn't pass.
  const auto votes = [&](std::size_t n, bool enabled) {
    return l.latest([&](const json& snap) {
      return snap.at("tempo").at("enabled") == enabled && snap.at("tempo").at("votes").size() == n;
    });
  };
  // The vote goes straight to the engine and carries no reply to wait for; the next check waits
  // for it to show in a snapshot.
  ASSERT_TRUE(l.engine.send_blocking(session::EngineCmd(session::cmd::Tempo{"a", "slow"})));
  EXPECT_TRUE(votes(1, true));
  EXPECT_EQ(l.ok("session_tempo_set", {{"enabled", false}}), json(nullptr));
  EXPECT_TRUE(votes(0, false));
  l.ok("session_tempo_set", {{"enabled", true}});
  // Still no votes after switching on again: they were dropped, not just hidden while the poll was
  // off. The device is told the same through an empty "mine".
  EXPECT_TRUE(votes(0, true));
  const auto polls = settled(l, *l.anna, "tempo");
  ASSERT_FALSE(polls.empty());
  EXPECT_EQ(polls.back(), (json{{"enabled", true}, {"mine", ""}}));
}

TEST(FlowExclude, ExcludingIsIdempotentAndNeedsAKnownQuestion) {
  Lesson l;
  const auto excluded = [&](const json& list) {
    return l.latest([&](const json& snap) { return snap.at("excluded_questions") == list; });
  };
  EXPECT_EQ(l.refusal("session_exclude_question", {{"sqId", 99}, {"excluded", true}}), kUnknown);
  // Each call is made twice. The repeat must succeed as well and leave the list at [2], not [2,
  // 2]; the second removal must likewise accept a question that is no longer listed.
  for (int i = 0; i < 2; ++i) l.ok("session_exclude_question", {{"sqId", 2}, {"excluded", true}});
  EXPECT_TRUE(excluded(json::array({2})));
  for (int i = 0; i < 2; ++i) l.ok("session_exclude_question", {{"sqId", 2}, {"excluded", false}});
  EXPECT_TRUE(excluded(json::array()));
}

// Block 7 holds items 3 and 4, block 8 item 5; both are stations of a group each, only block 7
// has open questions.
void two_stations(SessionState& s) {
  session::state::GroupPhase phase;
  phase.groups = {{"group-r1-g1", "Gruppe 1", {"a"}, {"Anna"}, std::nullopt},
                  {"group-r1-g2", "Gruppe 2", {"b"}, {"Ben"}, std::nullopt}};
  // The keys are question ids, while s.items is indexed from 0: question 3 is items[2], and
  // question 5, moved to block 8 below, is items[4].
  phase.task_of = {{3, {"group-r1-g1"}}, {4, {"group-r1-g1"}}, {5, {"group-r1-g2"}}};
  s.group_phase = phase;
  s.items[4].complex_id = 8;
  s.complexes[8] = session::state::ComplexInfo{"Zweiter Block", "", nullptr};
  s.station_ids = {7, 8};
  s.items[2].state = ItemState::Open;
  s.items[3].state = ItemState::Open;
}

TEST(FlowStations, OnlyAStationThatClosedSomethingStands) {
  Lesson l(two_stations);
  EXPECT_TRUE(l.latest([](const json& snap) { return snap.at("stations").size() == 2; }));
  EXPECT_EQ(l.ok("session_close_stations"), json(nullptr));
  EXPECT_TRUE(l.shows(3, "closed"));
  EXPECT_TRUE(l.shows(4, "closed"));
  // Both blocks leave the list of open stations, but block 8 had no open question to close and so
  // must not appear as standing.
  EXPECT_TRUE(l.latest([](const json& snap) {
    const auto& standing = snap.at("standing_stations");
    return snap.at("stations").empty() && standing.size() == 1 && standing[0].at("complex_id") == 7;
  }));
  const auto closes = settled(l, *l.ben, "unit_close");
  // Two questions were closed, yet the devices get one message for the whole block. Ben receives
  // it although his group's station is block 8.
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].at("complex_id"), 7);
  // Nothing is open any more: refused, and the open list stays empty.
  EXPECT_EQ(l.refusal("session_close_stations"), kTransition);
  EXPECT_TRUE(l.latest([](const json& snap) { return snap.at("stations").empty(); }));
}

TEST(FlowReview, DataOfPlayedQuestionsOnly) {
  Lesson l;
  EXPECT_EQ(l.ok("session_review_data", {{"sqId", 1}}), json(nullptr));  // pending
  l.ok("session_open_question", {{"sqId", 1}});
  // An open question still gives null, just like a pending one; the data is there only once the
  // question is closed.
  EXPECT_EQ(l.ok("session_review_data", {{"sqId", 1}}), json(nullptr));
  l.ok("session_close_question", {{"sqId", 1}});
  const auto closed = l.ok("session_review_data", {{"sqId", 1}});
  ASSERT_TRUE(closed.is_object()) << closed;
  EXPECT_EQ(closed.at("sq_id"), 1);
  EXPECT_EQ(closed.at("qtype"), "mc_single");
  EXPECT_EQ(closed.at("solution_sent"), false);
  for (const char* key : {"title", "round", "body_md", "options", "chart", "solution_md", "lang", "i18n"})
    EXPECT_TRUE(closed.contains(key)) << key;
  l.ok("session_reveal", {{"sqId", 1}});
  l.ok("session_send_solution", {{"sqId", 1}});
  EXPECT_EQ(l.ok("session_review_data", {{"sqId", 1}}).at("solution_sent"), true);
  // An unknown question is answered with null here, whereas excluding one is refused.
  EXPECT_EQ(l.ok("session_review_data", {{"sqId", 99}}), json(nullptr));
}

TEST(FlowReview, ReviewModeReachesEveryDevice) {
  // Both participants are marked as disconnected in the state, yet Anna's device must get both
  // messages: the review mode is sent regardless of that mark.
  Lesson l([](SessionState& s) {
    s.participants["a"].connected = false;
    s.participants["b"].connected = false;
  });
  EXPECT_EQ(l.ok("session_set_review", {{"on", true}}), json(nullptr));
  EXPECT_TRUE(l.latest([](const json& snap) { return snap.at("review") == true; }));
  l.ok("session_set_review", {{"on", false}});
  EXPECT_TRUE(l.latest([](const json& snap) { return snap.at("review") == false; }));
  const auto modes = settled(l, *l.anna, "review");
  // Comparing the whole list also fixes the order and rules out repeated messages.
  EXPECT_EQ(json(modes), json::parse(R"([{"on":true},{"on":false}])"));
}

// Both devices answered the free-text question 2.
void answered(SessionState& s) {
  s.participants["a"].answers[2] = {{"text", "Anna"}};
  s.participants["b"].answers[2] = {{"text", "Ben"}};
}

// The grading the snapshot shows for Anna's answer to question 2, null without one.
json grading_of_anna(const json& snap) {
  for (const auto& g : snap.at("grades"))
    if (g.at("sq_id") == 2 && g.at("client_id") == "a") return {{"grade", g.at("grade")}, {"comment", g.at("comment")}};
  return nullptr;
}

TEST(FlowGrade, GradesCommentsAndRemoval) {
  Lesson l(answered);
  struct Case {
    json args;            // besides sqId 2
    const char* refused;  // nullptr: accepted
    json grading;         // what the snapshot shows afterwards
  };
  const json graded100 = {{"grade", 100}, {"comment", ""}};
  // The cases run in order on one lesson, so each expected grading builds on the ones before it,
  // and a refused call must leave the last accepted one standing. An accepted call replaces grade
  // and comment together: a null grade with "  gut  " removes the 100 and keeps the trimmed "gut".
  // A grade of 0 counts as a grade, but no grade with a blank comment removes the entry.
  const std::vector<Case> cases{
      {{{"clientId", "a"}, {"grade", 100}}, nullptr, graded100},
      {{{"clientId", "a"}, {"grade", 101}}, kTooLong, graded100},
      {{{"clientId", "a"}, {"grade", -1}}, kTooLong, graded100},
      {{{"clientId", "nobody"}, {"grade", 101}}, kTooLong, graded100},  // the grade is checked first
      {{{"clientId", "nobody"}, {"grade", 50}}, kUnknown, graded100},
      {{{"clientId", "a"}, {"grade", nullptr}, {"comment", "  gut  "}},
       nullptr,
       {{"grade", nullptr}, {"comment", "gut"}}},
      {{{"clientId", "a"}, {"grade", 0}, {"comment", nullptr}}, nullptr, {{"grade", 0}, {"comment", ""}}},
      {{{"clientId", "a"}, {"comment", " \t "}}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    json args = c.args;
    args["sqId"] = 2;
    SCOPED_TRACE(args.dump());
    if (c.refused)
      EXPECT_EQ(l.refusal("session_grade_answer", args), c.refused);
    else
      EXPECT_EQ(l.ok("session_grade_answer", args), json(nullptr));
    EXPECT_TRUE(l.latest([&](const json& snap) { return grading_of_anna(snap) == c.grading; }));
  }
}

// Wrong types are refused by the bridge as a text; the engine receives nothing.
TEST(FlowBridge, MalformedArgumentsNeverReachTheEngine) {
  // Question 2 has answers here, so the malformed grading calls below fail for their argument
  // types and not for lack of something to grade.
  Lesson l(answered);
  l.ok("session_dismiss_discussion");
  const int taken = l.seen->load();
  // Each row has one argument of the wrong type or leaves out a required one. Numbers aren't
  // converted: 1.0 is refused as an sqId although it is whole, and 1 doesn't pass for true.
  const std::vector<std::pair<std::string, json>> bad{
      {"session_set_deadline", {{"timerS", -1}}},
      {"session_set_deadline", {{"timerS", 1.5}}},
      {"session_set_deadline", {{"timerS", "30"}}},
      {"session_tempo_set", {{"enabled", "true"}}},
      {"session_tempo_set", json::object()},
      {"session_exclude_question", {{"sqId", "7"}, {"excluded", true}}},
      {"session_exclude_question", {{"sqId", 2}}},
      {"session_review_data", {{"sqId", 1.0}}},
      {"session_grade_answer", {{"sqId", 2}, {"clientId", "a"}, {"grade", 1.5}}},
      {"session_grade_answer", {{"sqId", 2}, {"clientId", "a"}, {"grade", "100"}}},
      {"session_grade_answer", {{"sqId", 2}, {"clientId", 7}}},
      {"session_grade_answer", {{"sqId", 2}, {"clientId", "a"}, {"comment", 5}}},
      {"session_set_review", {{"on", 1}}},
  };
  for (const auto& [name, args] : bad) {
    const auto f = l.failure(name, args);
    // The form of the failure tells where it arose: the bridge gives a bare text, while a timer
    // that is too large comes back as an object with a code.
    EXPECT_TRUE(f.is_string()) << name << " " << args.dump() << ": " << f;
  }
  EXPECT_EQ(l.seen->load(), taken);
}

TEST(FlowBridge, WithoutASessionNothingIsSent) {
  Lesson l;
  (void)l.mgr->take();
  // The arguments are well formed, so each call gets past the bridge and is refused only because
  // the manager no longer holds a session.
  for (const auto& [name, args] :
       std::vector<std::pair<std::string, json>>{{"session_set_deadline", {{"timerS", 5}}},
                                                 {"session_tempo_set", {{"enabled", true}}},
                                                 {"session_exclude_question", {{"sqId", 1}, {"excluded", true}}},
                                                 {"session_close_stations", json::object()},
                                                 {"session_review_data", {{"sqId", 1}}},
                                                 {"session_grade_answer", {{"sqId", 1}, {"clientId", "a"}}},
                                                 {"session_set_review", {{"on", true}}}})
    EXPECT_EQ(l.refusal(name, args), "Keine laufende Session") << name;
}

}  // namespace
}  // namespace zv::live
