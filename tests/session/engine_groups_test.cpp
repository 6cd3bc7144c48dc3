/*
 * Drives the engine with group commands and checks which device is sent which message when groups
 * are set, replaced, freely formed, changed by the teacher, worked as stations or used as an
 * address for files. A test finishes its SessionState first and then moves it into a World; from
 * there on it changes things through commands. Subscribers are taken before the command under test
 * so that they see its events, and settle() stands between a command and the look at those events.
 * Ids is a multiset, so a comparison ignores order but notices a message sent twice to one device.
 */
#include <gtest/gtest.h>

#include <set>

#include "device_world.hpp"

namespace zv::session {
namespace {

using nlohmann::json;
using state::ItemState;
using state::SessionError;
using Code = SessionError::Code;
using testing::World;
using Ids = std::multiset<std::string>;

using testing::kChoices;

using testing::failed;

// Labels are derived from the ids ("anna" gives "L-anna") and line up with them by index, so the
// loop must run before ids is moved away.
state::Group slot_group(std::string slot, std::vector<std::string> ids) {
  std::vector<std::string> labels;
  for (const auto& id : ids) labels.push_back("L-" + id);
  return state::Group{std::move(slot), "Gruppe", std::move(ids), std::move(labels), {}};
}

// rounds_total stays at 2 whatever the round, and the hint tests expect that figure.
state::GroupPhase phase(std::vector<state::Group> groups, std::uint64_t round = 1) {
  state::GroupPhase p;
  p.groups = std::move(groups);
  p.round = round;
  p.rounds_total = 2;
  return p;
}

// Anna, Ben, Cleo (away) and Dora; items 10 and 11 form block 7.
state::SessionState group_lesson() {
  state::SessionState s("J", {testing::item(1, "mc_single", kChoices), testing::item(10, "mc_single", kChoices),
                              testing::item(11, "mc_single", kChoices)});
  // These are positions, not ids: items[1] and items[2] are questions 10 and 11. Question 1 stays
  // outside the block.
  s.items[1].complex_id = s.items[2].complex_id = 7;
  s.complexes[7] = state::ComplexInfo{"Station", "", nullptr};
  for (const auto& [id, name] : {std::pair{"anna", "Anna"}, {"ben", "Ben"}, {"cleo", "Cleo"}, {"dora", "Dora"}})
    s.join_as(id, std::string(name), {});
  // Cleo joins like the others and is only then marked away, so she has a full record but counts
  // as not connected.
  s.participants["cleo"].connected = false;
  return s;
}

using testing::receivers;

using testing::types;

// An empty optional ends the phase. The lambda moves p out through a reference, so it is good for
// one call.
void set_phase(World& w, std::optional<state::GroupPhase> p) {
  w.ack([&](AckReply r) { return cmd::SetGroupPhase{std::move(p), std::move(r)}; });
}

TEST(EngineGroups, EndingThePhaseSendsConnectedFormerMembersTheirStateAndNoHint) {
  auto s = group_lesson();
  // Anna sits in both groups, yet the expected multiset names her once: one state per person, not
  // one per group.
  s.set_group_phase(
      phase({slot_group("group-r1-g1", {"anna", "ben"}), slot_group("group-r1-g2", {"cleo", "dora", "anna"})}));
  World w(std::move(s));
  auto sub = w.subscriber();
  set_phase(w, std::nullopt);
  w.settle();
  // Cleo was a member too, but she is away and gets nothing.
  EXPECT_EQ(receivers(sub, "state"), (Ids{"anna", "ben", "dora"}));
  EXPECT_TRUE(receivers(sub, "group_info").empty());
  EXPECT_FALSE(sub.snapshots().empty());
}

TEST(EngineGroups, ReplacingThePhaseTellsStayersTheirGroupAndLeaversTheirState) {
  auto s = group_lesson();
  s.set_group_phase(phase({slot_group("group-r1-g1", {"anna", "ben"}), slot_group("group-r1-g2", {"cleo", "dora"})}));
  World w(std::move(s));
  auto sub = w.subscriber();
  auto dora = w.device("dora");
  // Ben and Cleo are left out; Cleo is away.
  set_phase(w, phase({slot_group("group-r2-g1", {"dora", "anna"}), slot_group("group-r2-g2", {})}, 2));
  w.settle();
  EXPECT_EQ(receivers(sub, "state"), Ids{"ben"});
  EXPECT_EQ(receivers(sub, "group_info"), (Ids{"anna", "dora"}));
  // at(0) throws if Dora got no hint, so a missing message fails here and not as a wrong
  // comparison.
  const auto hint = testing::received(dora, "group_info").at(0);
  // Members are given as labels in the order of the new slot's list, with Dora first, and the
  // round is that of the new phase.
  EXPECT_EQ(hint, json({{"round", 2},
                        {"rounds_total", 2},
                        {"group_name", "Gruppe"},
                        {"members", {"L-dora", "L-anna"}},
                        {"slot", "group-r2-g1"}}));
}

TEST(EngineGroups, FreeGroupingOffAlsoSendsTheHintsOnOnlyTheGroups) {
  World w(group_lesson());
  auto sub = w.subscriber();
  w.ack([](AckReply r) { return cmd::SetFreeGrouping{true, std::move(r)}; });
  w.settle();
  EXPECT_EQ(receivers(sub, "free_groups"), (Ids{"anna", "ben", "dora"}));
  EXPECT_TRUE(receivers(sub, "group_info").empty());

  // FreeGroup has no reply to wait for; the acknowledged command queued behind it and settle()
  // make sure that it has been handled.
  w.send(cmd::FreeGroup{"anna", cmd::free_group::Create{}});
  w.ack([](AckReply r) { return cmd::SetFreeGrouping{false, std::move(r)}; });
  w.settle();
  EXPECT_EQ(receivers(sub, "group_info"), Ids{"anna"});  // the group with a member stays
  const auto snaps = sub.snapshots();
  ASSERT_FALSE(snaps.empty());
  EXPECT_EQ(snaps.back()["free_grouping"], false);
}

TEST(EngineGroups, TheTeachersMoveSendsTheStateOnlyOnceFreeGroupingIsClosed) {
  auto s = group_lesson();
  s.set_free_grouping(true);
  // Letters are given in order of creation, and the later expectations on "B" rest on Ben being
  // second.
  ASSERT_EQ(s.free_group_create("anna"), "A");
  ASSERT_EQ(s.free_group_create("ben"), "B");
  World w(std::move(s));
  auto sub = w.subscriber();
  // No target letter means out of the group. While free grouping is open, the connected devices
  // are sent the new list of groups and nobody a state.
  w.ack([](AckReply r) { return cmd::MoveToGroup{"anna", std::nullopt, std::move(r)}; });
  w.settle();
  EXPECT_TRUE(receivers(sub, "state").empty());
  EXPECT_EQ(receivers(sub, "free_groups"), (Ids{"anna", "ben", "dora"}));
  ASSERT_FALSE(sub.snapshots().empty());
  const auto groups = sub.snapshots().back()["group_phase"]["groups"];
  ASSERT_EQ(groups.size(), 1u) << groups;  // Anna's group went with her
  EXPECT_EQ(groups[0]["letter"], "B");

  // Closed: the teacher still moves by letter, and the moved device gets its state.
  w.ack([](AckReply r) { return cmd::SetFreeGrouping{false, std::move(r)}; });
  // " b " finds group B, so blanks around the letter and its case do not matter.
  w.ack([](AckReply r) { return cmd::MoveToGroup{"dora", std::string(" b "), std::move(r)}; });
  w.settle();
  EXPECT_EQ(receivers(sub, "state"), Ids{"dora"});
  // Only Dora is counted, because closing free grouping already gives members such as Ben hints of
  // their own.
  EXPECT_EQ(receivers(sub, "group_info").count("dora"), 1u);
  // A move to a letter nobody has changes nothing and still reports, to a device away too.
  const auto before = sub.snapshots().size();
  w.ack([](AckReply r) { return cmd::MoveToGroup{"cleo", std::string("Q"), std::move(r)}; });
  w.settle();
  // Dora is still in this set from the move before; Cleo is the new entry.
  EXPECT_EQ(receivers(sub, "state"), (Ids{"dora", "cleo"}));
  EXPECT_GT(sub.snapshots().size(), before);
}

TEST(EngineGroups, MovingAMemberRepliesThePlacementOrNothing) {
  auto s = group_lesson();
  s.set_group_phase(phase({slot_group("group-r1-g1", {"anna", "ben"}), slot_group("group-r1-g2", {"dora"})}));
  World w(std::move(s));
  auto sub = w.subscriber();
  // Two layers of optional: the outer one is empty if no reply came, the inner one if the engine
  // found no place for the member.
  const auto nowhere = w.ask<std::optional<MovePlacement>>([](auto r) {
    return cmd::MoveMember{"L-ben", std::string("ben"), std::string("group-x"), std::move(r)};
  });
  ASSERT_TRUE(nowhere);
  EXPECT_FALSE(*nowhere);
  w.settle();
  // An unknown slot leaves no trace in the cockpit, unlike the teacher's move to an unknown
  // letter, which does report.
  EXPECT_TRUE(sub.snapshots().empty());

  const auto moved = w.ask<std::optional<MovePlacement>>([](auto r) {
    return cmd::MoveMember{"L-ben", std::string("ben"), std::string("group-r1-g2"), std::move(r)};
  });
  ASSERT_TRUE(moved && *moved);
  EXPECT_EQ((*moved)->round, 1u);
  EXPECT_EQ((*moved)->member_id, "ben");
  // The target is a zero-based position: group-r1-g2 is the second group, hence 1.
  EXPECT_EQ((*moved)->target_group, 1u);
  w.settle();
  EXPECT_EQ(receivers(sub, "state"), Ids{"ben"});
  // Both groups changed, so Anna, who was left behind, and Dora, who gained a member, are told as
  // well as Ben.
  EXPECT_EQ(receivers(sub, "group_info"), (Ids{"anna", "dora", "ben"}));
  EXPECT_FALSE(sub.snapshots().empty());
}

TEST(EngineGroups, StationsTakeThePodiumDownFirstAndCloseStationByStation) {
  auto s = group_lesson();
  s.set_group_phase(phase({slot_group("group-r1-g1", {"anna"}), slot_group("group-r1-g2", {"ben"})}));
  s.podium = state::Podium{json::object(), false};
  World w(std::move(s));
  auto anna = w.device("anna");
  auto sub = w.subscriber();
  // Block 7 is asked for at group position 5, but only 0 and 1 exist; this gives the same error as
  // having no group phase.
  EXPECT_EQ(w.result([](ResultReply r) {
    return cmd::OpenStations{std::nullopt, {{7, 5}}, std::move(r)};
  }),
            failed(Code::StationsNeedGroupPhase));
  EXPECT_EQ(w.result([](ResultReply r) { return cmd::OpenStations{std::nullopt, {{7, 0}}, std::move(r)}; }), Result());
  w.settle();
  const auto seen = types(anna);
  const auto podium = std::find(seen.begin(), seen.end(), "podium");
  const auto unit = std::find(seen.begin(), seen.end(), "unit_open");
  ASSERT_NE(podium, seen.end());
  ASSERT_NE(unit, seen.end());
  // Both iterators point into the one vector seen, so comparing them compares the order of
  // arrival.
  EXPECT_LT(podium, unit);
  // A null payload is what takes the podium down on the device.
  EXPECT_TRUE(testing::received(anna, "podium").front().is_null());
  EXPECT_EQ(receivers(sub, "unit_open"), Ids{"anna"});  // Ben's group has no station

  EXPECT_EQ(w.result([](ResultReply r) { return cmd::CloseStations{std::move(r)}; }), Result());
  // The first close left no station open, so a second one is refused.
  EXPECT_EQ(w.result([](ResultReply r) { return cmd::CloseStations{std::move(r)}; }),
            failed(Code::TransitionNotAllowed));
  w.settle();
  std::vector<std::string> marks;
  for (const auto& m : w.writer.applied_of<persist::MarkQuestion>()) marks.push_back(std::to_string(m.sq_id) + m.kind);
  // Each mark is the question id joined with its kind. Block 7 is stored question by question,
  // with both openings before both closings.
  EXPECT_EQ(marks, (std::vector<std::string>{"10open", "11open", "10closed", "11closed"}));
  // The device, by contrast, gets one message for the whole block.
  EXPECT_EQ(testing::received(anna, "unit_close"), std::vector<json>{json({{"complex_id", 7}})});
}

TEST(EngineGroups, FilesReachTheirRecipientsAndNobodyStillGivesASnapshot) {
  auto s = group_lesson();
  s.set_group_phase(phase({slot_group("group-r1-g1", {"anna", "cleo"})}));
  World w(std::move(s));
  auto sub = w.subscriber();
  const std::vector<protocol::FileItem> files{{"datei/x.pdf", "x.pdf", "application/pdf", 12}};
  struct Case {
    state::HandoutAn rule;
    std::uint64_t count;
    Ids to;
  };
  const std::vector<Case> cases{
      {state::handout_an::Personen{{"nobody"}}, 0, {}},
      {state::handout_an::Gruppen{{"group-r1-g1"}}, 2, {"anna", "cleo"}},
      {state::handout_an::Alle{}, 4, {"anna", "ben", "cleo", "dora"}},
  };
  std::uint32_t id = 0;
  for (const auto& c : cases) {
    // Without this, the receivers of earlier cases would be counted again.
    sub.events.clear();
    const auto n = w.ask<std::uint64_t>([&](auto r) { return cmd::SendFiles{c.rule, "Blatt", files, std::move(r)}; });
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, c.count);
    w.settle();
    EXPECT_EQ(receivers(sub, "files"), c.to);
    const auto snaps = sub.snapshots();
    ASSERT_FALSE(snaps.empty());
    // Handouts add up over the cases, so 1, 2 and 3 are expected; the one that reached nobody is
    // listed too.
    EXPECT_EQ(snaps.back()["handouts"].size(), ++id);
    EXPECT_EQ(snaps.back()["handouts"].back()["recipients"], c.count);
  }
}

}  // namespace
}  // namespace zv::session
