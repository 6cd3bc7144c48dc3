/*
 * Checks the judgements passed on stored answers: excluding them, grading them, sorting them into
 * clusters, and what follows for counts, verdicts, scoring and the confidence figures. Tests build
 * a session around one question, place answers directly in its participants and then call the
 * session's methods. Those that change an answer return the key where it was found, or an error
 * code. A verdict is 1 for right, 0 for not right and 2 for none.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "session/state.hpp"

namespace zv::session::state {
namespace {

using nlohmann::json;
using Code = SessionError::Code;

constexpr std::int64_t kJudgedSq = 7;

// Items are revealed by default because a question that is merely closed does not count for
// scoring.
PlaylistItem judged_item(std::string qtype, ItemState st = ItemState::Revealed, json options = json::object()) {
  PlaylistItem i;
  i.sq_id = kJudgedSq;
  i.question_id = 70;
  i.qtype = std::move(qtype);
  i.options = std::move(options);
  i.state = st;
  return i;
}

// Passing nullopt creates a participant without an answer. Some tests hold the returned reference
// while adding further participants, so the container must not move its elements when it grows.
Participant& add(SessionState& s, const std::string& key, std::optional<json> answer = json{{"text", "x"}}) {
  auto& r = s.participants[key];
  r.client_id = key;
  if (answer) r.answers[kJudgedSq] = *answer;
  return r;
}

TEST(AnswerPlaces, CurrentGroupThenFormerSlotsByByteOrderThenClient) {
  SessionState s("K", {judged_item("open")});
  s.group_phase = GroupPhase{{Group{"group-r2-g1", "A", {"c1"}, {}, {}}}, {}, 2, 2};
  // The former slots containing c1 follow the current group in byte order, which puts group-r1-g10
  // before group-r1-g2 because '1' sorts before '2'. group-r1-g1 is left out, as it held only c2.
  s.former_groups = {{"group-r1-g2", {"c1"}}, {"group-r1-g10", {"x", "c1"}}, {"group-r1-g1", {"c2"}}};
  EXPECT_EQ(s.antwort_plaetze("c1"), (std::vector<std::string>{"group-r2-g1", "group-r1-g10", "group-r1-g2", "c1"}));

  add(s, "c1");
  add(s, "group-r1-g2");
  add(s, "group-r2-g1", std::nullopt);
  // The current group has no answer and group-r1-g10 is no participant, so the first place with an
  // answer is group-r1-g2. The answer of c1 itself stays where it is.
  EXPECT_EQ(s.set_answer_excluded("c1", kJudgedSq, true), "group-r1-g2");
  EXPECT_TRUE(s.participants["c1"].answers.contains(kJudgedSq));
}

TEST(Exclusion, MovesTheAnswerAndKeepsGradeAndCluster) {
  SessionState s("K", {judged_item("open")});
  auto& r = add(s, "c1");
  r.grades[kJudgedSq] = Grade{50, "halb"};
  r.idea_groups[kJudgedSq] = "C";
  EXPECT_EQ(s.set_answer_excluded("c1", kJudgedSq, true), "c1");
  // The answer has already moved to excluded_answers, so a second exclusion finds none and fails;
  // bringing it back twice fails the same way.
  EXPECT_EQ(s.set_answer_excluded("c1", kJudgedSq, true).error().code(), Code::UnknownQuestion);
  EXPECT_FALSE(r.answers.contains(kJudgedSq));
  EXPECT_EQ(r.excluded_answers.at(kJudgedSq), (json{{"text", "x"}}));
  EXPECT_EQ(s.answer_count(kJudgedSq), 0u);
  // The grade of 50 is still stored, but an excluded answer has no verdict.
  EXPECT_EQ(s.urteil_gezaehlt("c1", s.items[0]), 2);
  EXPECT_EQ(s.set_answer_excluded("c1", kJudgedSq, false), "c1");
  EXPECT_EQ(s.set_answer_excluded("c1", kJudgedSq, false).error().code(), Code::UnknownQuestion);
  EXPECT_EQ(r.grades.at(kJudgedSq).comment, "halb");
  EXPECT_EQ(r.idea_groups.at(kJudgedSq), "C");
  EXPECT_EQ(s.set_answer_excluded("nobody", kJudgedSq, true).error().code(), Code::UnknownQuestion);
}

TEST(Grades, DecideTheVerdict) {
  struct Case {
    std::optional<std::uint64_t> grade;
    std::string comment;
    std::optional<Code> error;
    bool kept;
    std::string stored;
    std::uint8_t verdict;
  };
  // Only the full 100 gives verdict 1; 99 already gives 0. A comment without a grade is kept but
  // leaves the verdict at 2, no grade and a blank comment remove the entry, and 101 is refused
  // with nothing stored.
  const std::vector<Case> cases = {
      {100, "", {}, true, "", 1},
      {99, " gut ", {}, true, "gut", 0},
      {0, "", {}, true, "", 0},
      {101, "", Code::InvalidAnswer, false, "", 2},
      {std::nullopt, "  \t ", {}, false, "", 2},
      {std::nullopt, "nur Kommentar", {}, true, "nur Kommentar", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grade ? std::to_string(*c.grade) : "none");
    SessionState s("K", {judged_item("open")});
    auto& r = add(s, "c1");
    // Where the entry is expected to disappear, an old grade is put there first; otherwise its
    // absence would prove nothing.
    if (!c.kept && !c.error) r.grades[kJudgedSq] = Grade{10, "alt"};
    const auto result = s.set_answer_grade("c1", kJudgedSq, c.grade, c.comment);
    if (c.error) {
      EXPECT_EQ(result.error().code(), *c.error);
    } else {
      EXPECT_EQ(result, "c1");
    }
    EXPECT_EQ(r.grades.contains(kJudgedSq), c.kept);
    if (c.kept) {
      EXPECT_EQ(r.grades.at(kJudgedSq).comment, c.stored);
    }
    EXPECT_EQ(s.urteil_gezaehlt("c1", s.items[0]), c.verdict);
  }
}

TEST(Clusters, NormaliseSetRemoveAndRename) {
  SessionState s("K", {judged_item("open")});
  auto& r1 = add(s, "c1");
  auto& r2 = add(s, "c2");
  // The answer of c2 is moved to the excluded ones by hand, to show that clusters can still be set
  // and renamed on it.
  r2.excluded_answers[kJudgedSq] = r2.answers[kJudgedSq];
  r2.answers.erase(kJudgedSq);
  EXPECT_EQ(s.set_answer_cluster("c1", kJudgedSq, " \t zwei \t  Wörter\t"), "c1");
  EXPECT_EQ(r1.idea_groups.at(kJudgedSq), "zwei Wörter");
  EXPECT_EQ(s.set_answer_cluster("c2", kJudgedSq, "zwei Wörter"), "c2");
  // 61 letters are refused and the earlier name stays; further down, 60 are accepted.
  EXPECT_EQ(s.set_answer_cluster("c1", kJudgedSq, std::string(61, 'x')).error().code(), Code::InvalidAnswer);
  EXPECT_EQ(s.set_answer_cluster("c3", kJudgedSq, "y").error().code(), Code::UnknownQuestion);
  EXPECT_EQ(r1.idea_groups.at(kJudgedSq), "zwei Wörter");

  // The old name is compared as given, so the doubled space finds no cluster, while the new name
  // is normalised before it is stored.
  EXPECT_EQ(s.rename_cluster(kJudgedSq, "zwei  Wörter", "neu").error().code(), Code::UnknownQuestion);
  EXPECT_EQ(s.rename_cluster(kJudgedSq, "zwei Wörter", "  ").error().code(), Code::InvalidAnswer);
  auto keys = s.rename_cluster(kJudgedSq, "zwei Wörter", " neuer   Name ");
  ASSERT_TRUE(keys);
  std::ranges::sort(*keys);
  EXPECT_EQ(*keys, (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(r2.idea_groups.at(kJudgedSq), "neuer Name");

  EXPECT_EQ(s.set_answer_cluster("c1", kJudgedSq, std::string(60, 'x')), "c1");
  EXPECT_EQ(s.set_answer_cluster("c1", kJudgedSq, " "), "c1");
  EXPECT_FALSE(r1.idea_groups.contains(kJudgedSq));
}

TEST(AnswerCount, CountsPseudoParticipantsButNoExcludedAnswer) {
  SessionState s("K", {judged_item("open")});
  add(s, "plenum");
  add(s, "group-r1-g1");
  add(s, "c1");
  // c2 has nothing but an excluded answer, so the count is made up of the plenum, the group and
  // c1.
  add(s, "c2", std::nullopt).excluded_answers[kJudgedSq] = json::object();
  EXPECT_EQ(s.answer_count(kJudgedSq), 3u);
}

TEST(Zaehlt, ScoringFilter) {
  struct Case {
    const char* what;
    PlaylistItem it;
    std::function<void(SessionState&)> setup;
    bool counts;
  };
  const auto none = [](SessionState&) {};
  // Key and grade are captured by value because the returned setup runs later, after the arguments
  // are gone.
  const auto graded = [](std::string key, std::int64_t g) {
    return [key, g](SessionState& s) { add(s, key).grades[kJudgedSq] = Grade{g, ""}; };
  };
  // It has its own sq_id but the same question_id as the first item, and is still pending; merely
  // planning it stops the first round from counting.
  PlaylistItem second_round = judged_item("mc_single", ItemState::Pending);
  second_round.sq_id = kJudgedSq + 1;
  second_round.round = 2;
  // An open question counts once a person's answer is graded, even with 0; a grade on a group's
  // answer is not enough. One excluded group answer takes the question out although c1 has
  // answered, and a hotspot needs at least one region.
  const std::vector<Case> cases = {
      {"gradable revealed", judged_item("mc_single"), none, true},
      {"gradable closed", judged_item("mc_single", ItemState::Closed), none, false},
      {"open without grade", judged_item("open"), none, false},
      {"open with grade 0 on a person", judged_item("open"), graded("c1", 0), true},
      {"open with grade only on a group", judged_item("open"), graded("group-r1-g1", 100), false},
      {"group answer excluded", judged_item("mc_single"),
       [](SessionState& s) { add(s, "group-r1-g1", std::nullopt).excluded_answers[kJudgedSq] = json::object(); },
       false},
      {"question excluded", judged_item("mc_single"), [](SessionState& s) { s.excluded_questions.insert(kJudgedSq); },
       false},
      {"first round with a second round planned", judged_item("mc_single"),
       [second_round](SessionState& s) { s.items.push_back(second_round); }, false},
      {"hotspot with regions",
       judged_item("hotspot", ItemState::Revealed, {{"regions", json::array({json::object()})}}), none, true},
      {"hotspot without regions", judged_item("hotspot"), none, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SessionState s("K", {c.it});
    add(s, "c1");
    // The setup runs after c1 has answered and may append items, so the question is looked up by
    // index only afterwards.
    c.setup(s);
    EXPECT_EQ(s.zaehlt(s.items[0]), c.counts);
  }
}

TEST(ConfidenceFor, FiguresPerLevel) {
  SessionState s("K", {judged_item("open")});
  EXPECT_TRUE(s.confidence_for(kJudgedSq).empty());
  add(s, "c1", json{{"text", "a"}});
  add(s, "c2", json{{"text", "b"}, {"confidence", "unsure"}});
  // The answers to this open question have no grades yet, so there is no right or wrong to report
  // and the result is empty.
  EXPECT_TRUE(s.confidence_for(kJudgedSq).empty()) << "nothing gradable";

  s.participants["c1"].grades[kJudgedSq] = Grade{100, ""};
  s.participants["c2"].grades[kJudgedSq] = Grade{0, ""};
  add(s, "group-r1-g1", json{{"text", "c"}, {"confidence", "unsure"}}).grades[kJudgedSq] = Grade{100, ""};
  // The plenum's graded guess must not count, which the zero under "guess" below confirms.
  add(s, "plenum", json{{"text", "d"}, {"confidence", "guess"}}).grades[kJudgedSq] = Grade{100, ""};
  auto stats = s.confidence_for(kJudgedSq);
  // Levels without answers are listed too, with no share instead of 0. For "unsure", c2 with 0 and
  // the group with 100 give 1 right of 2, so 0.5; c1 stated no level and falls under "none".
  ASSERT_EQ(stats.size(), 4u);
  EXPECT_EQ(stats[0].level, "sure");
  EXPECT_EQ(stats[0].n, 0u);
  EXPECT_FALSE(stats[0].p);
  EXPECT_EQ(stats[1].level, "unsure");
  EXPECT_EQ(stats[1].n, 2u);
  EXPECT_EQ(stats[1].p, 0.5);
  EXPECT_EQ(stats[2].level, "guess");
  EXPECT_EQ(stats[2].n, 0u);
  EXPECT_EQ(stats[3].level, "none");
  EXPECT_EQ(stats[3].n, 1u);
  EXPECT_EQ(stats[3].p, 1.0);

  // With a level for c1, no counted answer lacks one and "none" disappears, while "guess" stays
  // listed without answers.
  s.participants["c1"].answers[kJudgedSq]["confidence"] = "sure";
  stats = s.confidence_for(kJudgedSq);
  ASSERT_EQ(stats.size(), 3u) << "no \"none\" when every answer has a level";
  EXPECT_EQ(stats[0].n, 1u);
  EXPECT_EQ(stats[0].p, 1.0);
}

}  // namespace
}  // namespace zv::session::state
