/*
 * Each test fills a session state by hand, moves it into a World, sends commands through result or
 * ask and checks the reply. It then looks at the side effects: persistence operations applied by
 * the writer, messages received by a device, and snapshots or events seen by a subscriber. The
 * order matters: state is prepared before the move, devices and subscribers are created before the
 * command, and settle runs before the side effects are read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "device_world.hpp"
#include "answers/ideas_chart.hpp"

namespace zv::session {
namespace {

using nlohmann::json;
using state::ItemState;
using state::SessionError;
using Code = SessionError::Code;
using testing::World;

using testing::kGradedChoices;

using testing::failed;

using testing::types;

// The count is cumulative, so a test that has already sent commands must compare it with an
// earlier value.
std::size_t cockpits(testing::Subscriber& sub) { return sub.snapshots().size(); }

// Anna and Ben answered question 1 (a and b); Cleo stays away.
state::SessionState lesson(ItemState st) {
  // Commands address questions by id, 1 to 4, while the items vector is indexed from zero:
  // question 2 is items[1].
  state::SessionState s("J",
                        {testing::item(1, "mc_single", kGradedChoices), testing::item(2, "mc_single", kGradedChoices),
                         testing::item(3, "open"), testing::item(4, "ideas", json{{"max_ideas", 3}})});
  s.items[0].state = st;
  for (const auto& [id, name] : {std::pair{"anna", "Anna"}, {"ben", "Ben"}, {"cleo", "Cleo"}})
    s.join_as(id, std::string(name), {});
  // Cleo has joined, so she is a known participant, but she has neither a connection nor an
  // answer. Tests use her for both of these gaps.
  s.participants["cleo"].connected = false;
  s.participants["anna"].answers[1] = {{"choice", "a"}};
  s.participants["ben"].answers[1] = {{"choice", "b"}};
  // Writing the item state directly leaves these two ids untouched, so a revealed lesson has to
  // name question 1 in both itself.
  if (st == ItemState::Revealed) s.last_revealed = s.standing = 1;
  return s;
}

// Runs the same exclusion against three states. The scores depend on question 1 having been
// revealed; the reveal message additionally needs no other question to be open.
TEST(EngineJudge, ExcludingReSendsTheRevealOnlyWhereItStandsThenTheScores) {
  struct Case {
    const char* name;
    ItemState state;
    bool other_open;  // a question opened since takes the devices' screens
    bool reveal;
    bool score;
  };
  const std::vector<Case> cases{
      {"before the reveal", ItemState::Closed, false, false, false},
      {"revealed and standing", ItemState::Revealed, false, true, true},
      {"revealed, another question open", ItemState::Revealed, true, false, true},
  };
  for (const auto& c : cases) {
    auto s = lesson(c.state);
    // Opens question 2 while the standing id set by lesson stays 1, so the open question alone
    // must hold back the reveal.
    if (c.other_open) s.items[1].state = ItemState::Open;
    // The expected chart comes from a copy with the exclusion applied directly. The copy must be
    // taken here because s is moved into the World below.
    auto judged = s;
    ASSERT_TRUE(judged.set_answer_excluded("anna", 1, true));
    // Guards the later comparison: if both charts were equal, a reveal carrying the old chart
    // would pass unnoticed.
    ASSERT_NE(judged.chart_public(1), s.chart_public(1)) << "the exclusion changes the chart";
    World w(std::move(s));
    auto anna = w.device("anna");
    EXPECT_EQ(w.result([](ResultReply r) {
      return cmd::ExcludeAnswer{"anna", 1, true, std::move(r)};
    }),
              Result())
        << c.name;
    w.settle();
    const auto seen = types(anna);
    const auto reveal = std::find(seen.begin(), seen.end(), "reveal");
    const auto score = std::find(seen.begin(), seen.end(), "score");
    EXPECT_EQ(reveal != seen.end(), c.reveal) << c.name;
    EXPECT_EQ(score != seen.end(), c.score) << c.name;
    // Comparing positions makes sense only when both messages were found, since a missing one is
    // represented by the end iterator.
    if (c.reveal && c.score) {
      EXPECT_LT(reveal, score) << c.name;
    }
    if (c.reveal) {
      EXPECT_EQ(testing::received(anna, "reveal").front()["chart"], judged.chart_public(1)) << c.name;
    }
    if (c.score) {
      // An excluded answer is reported as null, neither right nor wrong.
      EXPECT_TRUE(testing::received(anna, "score").front()["correct"].is_null()) << c.name;
    }
    // The exclusion is persisted exactly once in all three cases, even where no device is told
    // anything.
    const auto ops = w.writer.applied_of<persist::ExcludeAnswer>();
    ASSERT_EQ(ops.size(), 1u) << c.name;
    EXPECT_EQ(ops[0].client_id, "anna");
    EXPECT_TRUE(ops[0].excluded);
  }
}

TEST(EngineJudge, JudgementsArePersistedUnderTheKeyThatHoldsTheAnswer) {
  auto s = lesson(ItemState::Closed);
  state::GroupPhase phase;
  phase.groups = {state::Group{"group-r1-g1", "Gruppe 1", {"ben"}, {"Ben"}, {}}};
  s.set_group_phase(phase);
  // The answer to question 3 is stored under the group's id and ben has none of his own. Commands
  // that name ben must therefore be resolved to the group before anything is persisted.
  s.participants["group-r1-g1"].answers[3] = {{"text", "gemeinsam"}};
  World w(std::move(s));
  auto sub = w.subscriber();
  EXPECT_EQ(w.result([](ResultReply r) { return cmd::GradeAnswer{80, "ben", "  gut  ", 3, std::move(r)}; }), Result());
  // Unlike the grade comment above, a cluster label is normalised: outer spaces go and inner runs
  // shrink to one, giving "Idee A".
  EXPECT_EQ(w.result([](ResultReply r) { return cmd::ClusterAnswer{"ben", " Idee   A ", 3, std::move(r)}; }), Result());
  // An empty label removes the assignment and is still an operation of its own, hence two cluster
  // operations below.
  EXPECT_EQ(w.result([](ResultReply r) { return cmd::ClusterAnswer{"ben", "", 3, std::move(r)}; }), Result());
  w.settle();
  const auto grades = w.writer.applied_of<persist::GradeAnswer>();
  ASSERT_EQ(grades.size(), 1u);
  EXPECT_EQ(grades[0].client_id, "group-r1-g1");
  EXPECT_EQ(grades[0].grade, 80);
  EXPECT_EQ(grades[0].comment, "  gut  ");  // as the command gave it
  const auto clusters = w.writer.applied_of<persist::ClusterAnswer>();
  ASSERT_EQ(clusters.size(), 2u);
  EXPECT_EQ(clusters[0].client_id, "group-r1-g1");
  EXPECT_EQ(clusters[0].cluster, "Idee A");
  EXPECT_EQ(clusters[1].cluster, "");  // cleared
  EXPECT_GE(cockpits(sub), 1u);
}

// The cases share one World, so a refusal that changed state could also disturb the cases after
// it.
TEST(EngineJudge, RefusalsChangeNothingAndPersistNothing) {
  World w(lesson(ItemState::Revealed));
  auto sub = w.subscriber();
  const std::vector<std::pair<std::function<EngineCmd(ResultReply)>, Code>> cases{
      {[](ResultReply r) {
         // Cleo gave no answer to question 1, so there is nothing to exclude.
         return cmd::ExcludeAnswer{"cleo", 1, true, std::move(r)};
       },
       Code::UnknownQuestion},
      {[](ResultReply r) {
         // Anna's answer is not excluded, so taking the exclusion back is refused rather than
         // accepted as a no-op.
         return cmd::ExcludeAnswer{"anna", 1, false, std::move(r)};
       },
       Code::UnknownQuestion},
      {[](ResultReply r) {
         return cmd::GradeAnswer{101, "anna", "", 1, std::move(r)};
       },
       Code::InvalidAnswer},
      {[](ResultReply r) {
         return cmd::GradeAnswer{-1, "anna", "", 1, std::move(r)};
       },
       Code::InvalidAnswer},
      {[](ResultReply r) {
         return cmd::ClusterAnswer{"anna", std::string(61, 'x'), 1, std::move(r)};
       },
       Code::InvalidAnswer},
      {[](ResultReply r) {
         // No answer carries the cluster "nie", so the rename has no target although question 1
         // exists.
         return cmd::ClusterRename{"nie", "neu", 1, std::move(r)};
       },
       Code::UnknownQuestion},
      {[](ResultReply r) {
         return cmd::WordcloudHide{"x", 99, true, std::move(r)};
       },
       Code::UnknownQuestion},
  };
  for (const auto& [make, code] : cases) EXPECT_EQ(w.result(make), failed(code));
  w.settle();
  EXPECT_TRUE(w.writer.applied_of<persist::ExcludeAnswer>().empty());
  EXPECT_TRUE(w.writer.applied_of<persist::GradeAnswer>().empty());
  EXPECT_TRUE(w.writer.applied_of<persist::ClusterAnswer>().empty());
  // The subscriber was there before the first command, so zero means that no refusal produced a
  // snapshot.
  EXPECT_EQ(cockpits(sub), 0u);
}

TEST(EngineJudge, IdeaGroupsPersistTheChangedListsOnly) {
  auto s = lesson(ItemState::Closed);
  s.participants["anna"].answers[4] = {{"ideas", {"Licht", "Luft"}}};
  World w(std::move(s));
  auto sub = w.subscriber();
  // This key means the second idea, "Luft", while IdeaGroup below takes index 0, "Licht". Each
  // command therefore changes anna's list and yields one operation.
  const auto key = answers::charts::idea_key("anna", 4, 1);
  EXPECT_EQ(w.result([](ResultReply r) { return cmd::IdeaGroup{"anna", "Natur", 4, 0, std::move(r)}; }), Result());
  EXPECT_EQ(w.result([&](ResultReply r) { return cmd::IdeaGroupByKeys{{key}, "Natur", 4, std::move(r)}; }), Result());
  w.settle();
  ASSERT_EQ(w.writer.applied_of<persist::ClusterAnswer>().size(), 2u);
  const auto before = cockpits(sub);
  // The same keys once more change nothing: success, nothing persisted, a snapshot all the same.
  EXPECT_EQ(w.result([&](ResultReply r) { return cmd::IdeaGroupByKeys{{key}, "Natur", 4, std::move(r)}; }), Result());
  w.settle();
  EXPECT_EQ(w.writer.applied_of<persist::ClusterAnswer>().size(), 2u);
  EXPECT_GT(cockpits(sub), before);

  // Both ideas are in "Natur", but they belong to one participant's list, so the rename adds a
  // single operation and the total goes from 2 to 3.
  EXPECT_EQ(w.result([](ResultReply r) { return cmd::IdeaGroupRename{"Natur", "Umwelt", 4, std::move(r)}; }), Result());
  w.settle();
  const auto ops = w.writer.applied_of<persist::ClusterAnswer>();
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops.back().client_id, "anna");
  // The operation carries the list as text, so the test looks for the new name inside it instead
  // of fixing the whole format.
  EXPECT_NE(ops.back().cluster.find("Umwelt"), std::string::npos);
}

TEST(EngineJudge, IdeaGroupRemoveTakesEveryEqualNameAndNothingElse) {
  auto s = lesson(ItemState::Closed);
  s.idea_group_names[4] = {"A", "B", "A"};
  World w(std::move(s));
  EXPECT_EQ(w.result([](ResultReply r) { return cmd::IdeaGroupAdd{"C", 4, std::move(r)}; }), Result());
  // The list is now A, B, A, C. One removal must leave B, C, which the refused second removal of
  // "A" confirms.
  EXPECT_EQ(w.result([](ResultReply r) { return cmd::IdeaGroupRemove{"A", 4, std::move(r)}; }), Result());
  EXPECT_EQ(w.result([](ResultReply r) {
    return cmd::IdeaGroupRemove{"A", 4, std::move(r)};
  }),
            failed(Code::UnknownQuestion));
  EXPECT_EQ(w.result([](ResultReply r) {
    return cmd::IdeaGroupRemove{"a", 4, std::move(r)};
  }),
            failed(Code::UnknownQuestion));
  EXPECT_EQ(w.result([](ResultReply r) {
    // "B" still exists for question 4, so this refusal shows that names are looked up per
    // question.
    return cmd::IdeaGroupRemove{"B", 3, std::move(r)};
  }),
            failed(Code::UnknownQuestion));
  EXPECT_EQ(w.result([](ResultReply r) { return cmd::IdeaGroupRemove{"B", 4, std::move(r)}; }), Result());
  EXPECT_EQ(w.result([](ResultReply r) { return cmd::IdeaGroupRemove{"C", 4, std::move(r)}; }), Result());
  EXPECT_EQ(w.result([](ResultReply r) {
    return cmd::IdeaGroupRemove{"C", 4, std::move(r)};
  }),
            failed(Code::UnknownQuestion));
  w.settle();
  // No idea was assigned to a group here, so changing the names alone must not write any answer's
  // cluster.
  EXPECT_TRUE(w.writer.applied_of<persist::ClusterAnswer>().empty());
}

TEST(EngineJudge, APodiumBeforeAnythingCountsHasNoPlacesAndEveryConnectedPersonIsFirst) {
  auto s = lesson(ItemState::Closed);
  s.participants["plenum"].connected = true;  // never a person, whatever its flag says
  s.participants["group-r1-g1"].connected = true;
  World w(std::move(s));
  auto sub = w.subscriber();
  auto anna = w.device("anna");
  const auto shown = w.ask<json>([](auto r) { return cmd::Podium{true, true, std::move(r)}; });
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["places"], json::array());
  w.settle();
  EXPECT_EQ(testing::received(anna, "podium"), std::vector<json>{*shown});
  std::set<std::string> mine;
  // Events are pumped before the list is read directly.
  sub.pump();
  for (const auto& e : sub.events)
    if (const auto* t = std::get_if<event::ToClient>(e.get()); t && json::parse(t->wire)["t"] == "podium_mine") {
      mine.insert(t->client_id);
      // With no places to rank by, everyone addressed shares place 1.
      EXPECT_EQ(json::parse(t->wire)["d"]["place"], 1);
    }
  // Cleo is missing because she is disconnected; the plenum and group entries are missing despite
  // their connected flags.
  EXPECT_EQ(mine, (std::set<std::string>{"anna", "ben"}));
  ASSERT_FALSE(sub.snapshots().empty());
  EXPECT_FALSE(sub.snapshots().back()["podium"].is_null());

  const auto hidden = w.ask<json>([](auto r) { return cmd::Podium{false, true, std::move(r)}; });
  ASSERT_TRUE(hidden);
  // Hiding still produces a reply, whose JSON value is null. Devices likewise get a podium message
  // with null, not silence.
  EXPECT_TRUE(hidden->is_null());
  w.settle();
  EXPECT_TRUE(testing::received(anna, "podium").back().is_null());
  EXPECT_TRUE(sub.snapshots().back()["podium"].is_null());
}

TEST(EngineJudge, PickRepliesTheLabelAndTellsOnlyThePickedDevice) {
  {
    auto s = lesson(ItemState::Closed);
    for (auto& [id, p] : s.participants) p.connected = false;
    World w(std::move(s));
    auto sub = w.subscriber();
    const auto none = w.ask<std::optional<std::string>>([](auto r) { return cmd::Pick{false, std::move(r)}; });
    // Two layers: the outer value says that a reply arrived, the inner one whether somebody was
    // picked.
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    w.settle();
    sub.pump();
    EXPECT_TRUE(sub.events.empty()) << "nobody picked, nothing sent, no snapshot";
  }
  auto s = lesson(ItemState::Closed);
  // Cleo is already disconnected, so anna is the only candidate left and the picked label is
  // predictable.
  s.participants["ben"].connected = false;
  World w(std::move(s));
  auto anna = w.device("anna");
  auto ben = w.device("ben");
  const auto picked = w.ask<std::optional<std::string>>([](auto r) { return cmd::Pick{false, std::move(r)}; });
  ASSERT_TRUE(picked && *picked);
  EXPECT_EQ(**picked, "Anna");
  w.settle();
  EXPECT_EQ(testing::received(anna, "picked").size(), 1u);
  EXPECT_TRUE(testing::received(ben, "picked").empty());
}

TEST(EngineJudge, ConfidenceIsAReadOnlyReply) {
  auto s = lesson(ItemState::Revealed);
  s.participants["anna"].answers[1]["confidence"] = "sure";
  s.participants["ben"].answers[1]["confidence"] = "sure";
  World w(std::move(s));
  auto sub = w.subscriber();
  const auto stats = w.ask<std::vector<state::ConfidenceStat>>([](auto r) { return cmd::Confidence{1, std::move(r)}; });
  ASSERT_TRUE(stats);
  ASSERT_FALSE(stats->empty());
  EXPECT_EQ(stats->front().level, "sure");
  EXPECT_EQ(stats->front().n, 2u);
  // Anna chose a and ben chose b, both "sure", and one of the two is correct: 1 / 2 = 0.5, which a
  // double holds exactly, so plain equality works.
  EXPECT_EQ(stats->front().p, 0.5);
  w.settle();
  EXPECT_EQ(cockpits(sub), 0u);
}

TEST(EngineJudge, HidingAWordCloudTermRefreshesTheStandingReveal) {
  state::SessionState s("J", {testing::item(5, "wordcloud")});
  s.items[0].state = ItemState::Revealed;
  s.last_revealed = s.standing = 5;
  s.join_as("anna", std::string("Anna"), {});
  s.participants["anna"].answers[5] = {{"words", {"Sonne"}}};
  World w(std::move(s));
  auto anna = w.device("anna");
  // The term is given in lower case while the answer says "Sonne"; hiding must match it all the
  // same.
  EXPECT_EQ(w.result([](ResultReply r) { return cmd::WordcloudHide{"sonne", 5, true, std::move(r)}; }), Result());
  w.settle();
  const auto reveals = testing::received(anna, "reveal");
  ASSERT_EQ(reveals.size(), 1u);
  EXPECT_EQ(reveals[0]["sq_id"], 5);
  // Leaving out the first letter catches both "Sonne" and "sonne" anywhere in the chart.
  EXPECT_EQ(reveals[0]["chart"].dump().find("onne"), std::string::npos) << reveals[0]["chart"];
}

}  // namespace
}  // namespace zv::session
