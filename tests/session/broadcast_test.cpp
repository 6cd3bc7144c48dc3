#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "session/broadcast.hpp"
#include "session/state.hpp"

namespace zv::session::broadcast {
namespace {

using nlohmann::json;
using state::Group;
using state::GroupPhase;
using state::Participant;
using state::SessionState;

// One message as a device receives it: addressee ("*" for all), tag and payload.
struct Sent {
  std::string to;
  std::string tag;
  json d;
};

class Broadcasts : public ::testing::Test {
 protected:
  void add(const std::string& id, const std::string& label, bool connected = true) {
    Participant p;
    p.client_id = id;
    p.label = label;
    p.connected = connected;
    s.participants.emplace(id, std::move(p));
  }

  // Everything the helpers put on the broadcast since the last call, through a real subscription.
  std::vector<Sent> received() {
    std::vector<Sent> out;
    for (;;) {
      auto r = rx.try_recv();
      auto* item = std::get_if<rt::broadcast::Item<Event>>(&r);
      if (!item) break;
      std::string to = "*";
      std::string wire;
      if (const auto* t = std::get_if<event::ToClient>(item->get())) {
        to = t->client_id;
        wire = t->wire;
      } else if (const auto* b = std::get_if<event::Broadcast>(item->get())) {
        wire = b->wire;
      } else {
        ADD_FAILURE() << "not a device event";
        continue;
      }
      const auto envelope = json::parse(wire);
      out.push_back({to, envelope.at("t").get<std::string>(), envelope.value("d", json())});
    }
    return out;
  }

  static std::set<std::string> addressees(const std::vector<Sent>& sent, const std::string& tag) {
    std::set<std::string> out;
    for (const auto& m : sent)
      if (m.tag == tag) out.insert(m.to);
    return out;
  }

  SessionState s{"ABC", {}};
  rt::broadcast::Sender<Event> events = rt::broadcast::channel<Event>(8192).first;
  rt::broadcast::Receiver<Event> rx = events.subscribe();
  EventSink sink = to_sender(events);
};

// Pseudo participants and disconnected devices get no per-person view; look-alike ids do.
TEST_F(Broadcasts, OnlyConnectedPersonsGetPersonalViews) {
  add("anna", "Anna");
  add("plenumX", "P");
  add("groupA", "G");
  add("plenum", "Plenum");
  add("group-r1-g1", "Gruppe 1");
  add("ben", "Ben", false);
  const std::set<std::string> persons{"anna", "plenumX", "groupA"};

  broadcast_qa(s, sink);
  EXPECT_EQ(addressees(received(), "qa"), persons);
  broadcast_free_groups(s, sink);
  EXPECT_EQ(addressees(received(), "free_groups"), persons);

  for (const auto& [id, connected] : std::vector<std::pair<std::string, bool>>{
           {"anna", true}, {"plenumX", true}, {"groupA", true}, {"plenum", false}, {"group-r1-g1", false},
           {"group-", false}, {"ben", true}})
    EXPECT_EQ(connected_person(id, true), connected) << id;
  EXPECT_FALSE(connected_person("anna", false));
}

TEST_F(Broadcasts, NoParticipantsSendNothing) {
  broadcast_qa(s, sink);
  broadcast_free_groups(s, sink);
  broadcast_group_info(s, sink);
  EXPECT_TRUE(received().empty());
}

TEST_F(Broadcasts, FreeGroupsWithoutGroupPhase) {
  add("anna", "Anna");
  s.free_grouping = true;
  const auto view = free_groups_for(s, "anna");
  EXPECT_TRUE(view.open);
  EXPECT_TRUE(view.groups.empty());
  EXPECT_FALSE(view.mine);

  broadcast_free_groups(s, sink);
  const auto sent = received();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].d, (json{{"open", true}, {"groups", json::array()}}));
}

TEST_F(Broadcasts, FreeGroupsListLetterGroupsAndTheOwnLetter) {
  GroupPhase phase;
  phase.groups = {Group{"group-r1-g1", "Gruppe 1", {"cara"}, {"Cara"}, std::nullopt},
                  Group{"group-free-A", "Gruppe A", {"anna", "ben", "cara"}, {"Anna", "Ben", "Cara"}, "A"},
                  Group{"group-free-B", "Gruppe B", {"dora"}, {"Dora"}, "B"}};
  s.group_phase = phase;

  struct Case {
    std::string client_id;
    std::optional<std::string> mine;
  };
  // cara's first group has no letter, so she has none although group A lists her too.
  for (const auto& c : std::vector<Case>{{"anna", "A"}, {"ben", "A"}, {"dora", "B"}, {"cara", std::nullopt},
                                          {"emil", std::nullopt}}) {
    const auto view = free_groups_for(s, c.client_id);
    EXPECT_FALSE(view.open);
    ASSERT_EQ(view.groups.size(), 2u);
    EXPECT_EQ(view.groups[0].letter, "A");
    EXPECT_EQ(view.groups[0].members, (std::vector<std::string>{"Anna", "Ben", "Cara"}));
    EXPECT_EQ(view.groups[1].letter, "B");
    EXPECT_EQ(view.mine, c.mine) << c.client_id;
  }
}

TEST_F(Broadcasts, GroupInfoReachesEveryMemberConnectedOrNot) {
  add("anna", "Anna");
  add("ben", "Ben", false);
  broadcast_group_info(s, sink);
  EXPECT_TRUE(received().empty()) << "no group phase, no group_info";

  GroupPhase phase;
  phase.round = 2;
  phase.rounds_total = 3;
  phase.groups = {Group{"group-r2-g1", "Gruppe 1", {"anna", "ben"}, {"Anna", "Ben"}, std::nullopt},
                  Group{"group-r2-g2", "Gruppe 2", {"gone"}, {"Gone"}, std::nullopt}};
  s.group_phase = phase;
  broadcast_group_info(s, sink);
  const auto sent = received();
  ASSERT_EQ(sent.size(), 3u);
  const std::vector<std::string> order{sent[0].to, sent[1].to, sent[2].to};
  EXPECT_EQ(order, (std::vector<std::string>{"anna", "ben", "gone"}));
  for (const auto& m : sent) EXPECT_EQ(m.tag, "group_info");
  EXPECT_EQ(sent[1].d, (json{{"round", 2}, {"rounds_total", 3}, {"group_name", "Gruppe 1"}, {"members", {"Anna", "Ben"}}}));
  EXPECT_EQ(sent[2].d.at("group_name"), "Gruppe 2");
}

// A group's post shows only on its members' walls: the helper passes each device's group slot.
TEST_F(Broadcasts, QaCarriesEachDevicesOwnWall) {
  add("anna", "Anna");
  add("ben", "Ben");
  add("cara", "Cara");
  GroupPhase phase;
  phase.groups = {Group{"group-r1-g1", "Gruppe 1", {"anna", "ben"}, {"Anna", "Ben"}, std::nullopt}};
  s.group_phase = phase;
  s.qa.enabled = true;
  qa::QaItem mine;
  mine.id = 1;
  mine.client_id = "ben";
  mine.label = "Ben";
  mine.text = "Nur für die Gruppe";
  mine.reach = qa::QaReach::Group;
  mine.group_slot = "group-r1-g1";
  mine.group_name = "Gruppe 1";
  qa::QaItem all = mine;
  all.id = 2;
  all.text = "Für alle";
  all.reach = qa::QaReach::All;
  all.group_slot.reset();
  all.group_name.reset();
  qa::QaItem to_teacher = all;
  to_teacher.id = 3;
  to_teacher.client_id = "cara";
  to_teacher.text = "Nur für die Lehrkraft";
  to_teacher.reach = qa::QaReach::Teacher;
  add("dan", "Dan");
  s.qa.items = {mine, all, to_teacher};

  // Devices without a group and without items of their own share one view; the others get theirs.
  broadcast_qa(s, sink);
  std::map<std::string, std::set<std::uint32_t>> seen;
  for (const auto& m : received()) {
    ASSERT_EQ(m.tag, "qa");
    EXPECT_EQ(m.d.at("enabled"), true);
    for (const auto& item : m.d.at("items")) seen[m.to].insert(item.at("id").get<std::uint32_t>());
  }
  EXPECT_EQ(seen["anna"], (std::set<std::uint32_t>{1, 2}));
  EXPECT_EQ(seen["ben"], (std::set<std::uint32_t>{1, 2}));
  EXPECT_EQ(seen["cara"], (std::set<std::uint32_t>{2, 3}));
  EXPECT_EQ(seen["dan"], (std::set<std::uint32_t>{2}));
}

state::PlaylistItem choice_item(std::int64_t sq_id, state::ItemState st) {
  state::PlaylistItem i;
  i.sq_id = sq_id;
  i.question_id = 100 + sq_id;
  i.qtype = "mc_single";
  i.options = {{"choices", json::array({{{"id", "a"}}, {{"id", "b"}}})}, {"correct", json::array({"a"})}};
  i.state = st;
  return i;
}

class Scores : public Broadcasts {
 protected:
  // `rights` of the three revealed questions answered correctly, the rest wrongly.
  void answered(const std::string& id, int rights) {
    auto& p = s.participants.at(id);
    for (std::int64_t q = 1; q <= 3; ++q) {
      p.answers[q] = {{"choice", q <= rights ? "a" : "b"}};
      p.grades[q] = state::Grade{q <= rights ? 100 : 0, ""};
    }
  }
  void SetUp() override {
    s.items = {choice_item(1, state::ItemState::Revealed), choice_item(2, state::ItemState::Revealed),
               choice_item(3, state::ItemState::Revealed), choice_item(4, state::ItemState::Closed)};
    add("anna", "Anna");
    add("ben", "Ben");
    add("cara", "Cara");
    add("dora", "Dora", false);
    add("group-r1-g1", "Gruppe");
    add("plenum", "Plenum");
    answered("anna", 2);
    answered("ben", 2);
    answered("cara", 1);
    answered("dora", 3);
  }
};

TEST_F(Scores, ScoreOfARevealedQuestionToConnectedPersons) {
  s.participants.at("cara").answers.erase(1);
  s.participants.at("cara").grades.erase(1);
  sende_bilanz(s, 1, sink);
  std::map<std::string, json> got;
  for (const auto& m : received()) {
    EXPECT_EQ(m.tag, "score");
    got[m.to] = m.d;
  }
  EXPECT_EQ(got.size(), 3u) << "neither the disconnected person nor the pseudo participants";
  EXPECT_EQ(got["anna"], (json{{"sq_id", 1}, {"correct", true}, {"right", 2}, {"graded", 3}}));
  EXPECT_EQ(got["ben"].at("right"), 2);
  EXPECT_EQ(got["cara"], (json{{"sq_id", 1}, {"correct", nullptr}, {"right", 0}, {"graded", 3}}));

  sende_bilanz(s, 3, sink);
  std::map<std::string, json> third;
  for (const auto& m : received()) third[m.to] = m.d;
  EXPECT_EQ(third.at("anna").at("correct"), false);
  EXPECT_EQ(third.at("cara").at("correct"), false);

  for (const std::int64_t nothing : {4, 5}) {  // closed, unknown
    sende_bilanz(s, nothing, sink);
    EXPECT_TRUE(received().empty()) << nothing;
  }
}

TEST_F(Scores, PodiumWithCompetitionRanking) {
  podium_neu(s, sink);
  EXPECT_TRUE(received().empty()) << "no podium shown";
  EXPECT_FALSE(s.podium);

  s.podium = state::Podium{json("stale"), true};
  podium_neu(s, sink);
  const auto sent = received();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].to, "*");
  EXPECT_EQ(sent[0].tag, "podium");
  EXPECT_EQ(sent[0].d, s.podium->view);
  EXPECT_TRUE(s.podium->names);
  // dora (3, disconnected) ranks first; anna and ben share place 2; cara is fourth.
  EXPECT_EQ(s.podium->view.at("places"),
            json::parse(R"([{"place": 1, "label": "Dora", "right": 3}, {"place": 2, "label": "Anna", "right": 2},
                            {"place": 2, "label": "Ben", "right": 2}])"));
  std::map<std::string, json> mine;
  for (std::size_t i = 1; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].tag, "podium_mine");
    mine[sent[i].to] = sent[i].d;
  }
  EXPECT_EQ(mine.size(), 3u);
  EXPECT_EQ(mine["anna"], (json{{"place", 2}, {"total", 4}, {"right", 2}, {"graded", 3}}));
  EXPECT_EQ(mine["ben"].at("place"), 2);
  EXPECT_EQ(mine["cara"].at("place"), 4);
}

}  // namespace
}  // namespace zv::session::broadcast
