/*
 * Checks what the session's broadcast helpers put on the event channel: who is addressed, under
 * which tag and with which payload. A test fills the fixture's session state, calls a helper with
 * the sink, and then drains a real subscription into plain messages to compare. Draining empties
 * the channel, so a check sees what was sent since the drain before it. For the question wall,
 * change messages are also replayed as a page would apply them and compared with the whole view. A
 * derived fixture adds graded answers for the score and podium messages.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <tuple>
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
  // Uses emplace, so a second call with an id that is already there leaves the first record as it
  // was. To change a person later, a test goes through s.participants.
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
    // Ends at the first result that is not an item, so the call returns at once on an empty
    // channel instead of waiting for more.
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
        // Records the failure but goes on draining, so the leftovers of one odd event can't spill
        // into the next check.
        ADD_FAILURE() << "not a device event";
        continue;
      }
      const auto envelope = json::parse(wire);
      // A missing tag throws and fails the test, while a missing payload becomes null, as a
      // message without "d" is still a message.
      out.push_back({to, envelope.at("t").get<std::string>(), envelope.value("d", json())});
    }
    return out;
  }

  // Returns a set, so two messages to the same device look like one. Tests that care about repeats
  // compare the size of the received list instead.
  static std::set<std::string> addressees(const std::vector<Sent>& sent, const std::string& tag) {
    std::set<std::string> out;
    for (const auto& m : sent)
      if (m.tag == tag) out.insert(m.to);
    return out;
  }

  SessionState s{"ABC", {}};
  // Members are initialised in the order they are declared, and both the subscription and the sink
  // need the sender, so this line has to stay above them. The channel's own receiver is dropped;
  // rx subscribes before a test body runs and so misses nothing the body sends.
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
  // "plenumX" and "groupA" merely start like the pseudo ids. The exact id "plenum" and the prefix
  // "group-" are what shuts an entry out, so these two still count as persons, while "ben" is
  // missing because he is disconnected.
  const std::set<std::string> persons{"anna", "plenumX", "groupA"};

  broadcast_qa(s, sink);
  EXPECT_EQ(addressees(received(), "qa"), persons);
  broadcast_free_groups(s, sink);
  EXPECT_EQ(addressees(received(), "free_groups"), persons);

  // connected_person judges the id and the flag it is handed, not the stored record: "ben" passes
  // here with true although his entry is disconnected. The bare prefix "group-" is already enough
  // to be refused.
  for (const auto& [id, connected] : std::vector<std::pair<std::string, bool>>{{"anna", true},
                                                                               {"plenumX", true},
                                                                               {"groupA", true},
                                                                               {"plenum", false},
                                                                               {"group-r1-g1", false},
                                                                               {"group-", false},
                                                                               {"ben", true}})
    EXPECT_EQ(connected_person(id, true), connected) << id;
  EXPECT_FALSE(connected_person("anna", false));
}

// With nobody in the session the helpers must stay silent altogether; a message to "*" would make
// this fail as well.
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
  // No group phase means no own letter, and the optional stays empty even though the switch for
  // free grouping is on.
  EXPECT_FALSE(view.mine);

  broadcast_free_groups(s, sink);
  const auto sent = received();
  ASSERT_EQ(sent.size(), 1u);
  // Compares the whole payload, so it also proves that an empty own letter is left out of the
  // message and not sent as null.
  EXPECT_EQ(sent[0].d, (json{{"open", true}, {"groups", json::array()}}));
}

TEST_F(Broadcasts, FreeGroupsListLetterGroupsAndTheOwnLetter) {
  GroupPhase phase;
  // The fields are slot, name, member ids, member labels and the optional letter. The first group
  // has no letter, which keeps it out of the list of free groups but not out of the search for a
  // person's own group.
  phase.groups = {Group{"group-r1-g1", "Gruppe 1", {"cara"}, {"Cara"}, std::nullopt},
                  Group{"group-free-A", "Gruppe A", {"anna", "ben", "cara"}, {"Anna", "Ben", "Cara"}, "A"},
                  Group{"group-free-B", "Gruppe B", {"dora"}, {"Dora"}, "B"}};
  s.group_phase = phase;

  struct Case {
    std::string client_id;
    std::optional<std::string> mine;
  };
  // cara's first group has no letter, so she has none although group A lists her too.
  for (const auto& c :
       std::vector<Case>{{"anna", "A"}, {"ben", "A"}, {"dora", "B"}, {"cara", std::nullopt}, {"emil", std::nullopt}}) {
    const auto view = free_groups_for(s, c.client_id);
    EXPECT_FALSE(view.open);
    // Three groups exist but two carry a letter. The list is the same whoever asks, even for emil,
    // who is in no group; the own letter is the part that differs.
    ASSERT_EQ(view.groups.size(), 2u);
    EXPECT_EQ(view.groups[0].letter, "A");
    // The view carries the labels of the members, not their client ids.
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
  // "gone" is a member without any participant record. The message goes out by the group's member
  // list, so neither a missing record nor a lost connection stops it.
  phase.groups = {Group{"group-r2-g1", "Gruppe 1", {"anna", "ben"}, {"Anna", "Ben"}, std::nullopt},
                  Group{"group-r2-g2", "Gruppe 2", {"gone"}, {"Gone"}, std::nullopt}};
  s.group_phase = phase;
  broadcast_group_info(s, sink);
  const auto sent = received();
  ASSERT_EQ(sent.size(), 3u);
  const std::vector<std::string> order{sent[0].to, sent[1].to, sent[2].to};
  // Messages follow the order of the groups and, within a group, the order of its member ids. The
  // checks by index below rely on that.
  EXPECT_EQ(order, (std::vector<std::string>{"anna", "ben", "gone"}));
  for (const auto& m : sent) EXPECT_EQ(m.tag, "group_info");
  // This is the message to ben, who is disconnected and still gets the full group data. The
  // members are labels, and the slot is the group's own key.
  EXPECT_EQ(sent[1].d, (json{{"round", 2},
                             {"rounds_total", 3},
                             {"group_name", "Gruppe 1"},
                             {"members", {"Anna", "Ben"}},
                             {"slot", "group-r2-g1"}}));
  EXPECT_EQ(sent[2].d.at("group_name"), "Gruppe 2");
  EXPECT_EQ(sent[2].d.at("slot"), "group-r2-g2") << "each member hears its own group's key";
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
  // Copied from the group's post, so author and label stay ben's. The group's slot and name must
  // be cleared below, or the item for everyone would still carry a group.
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
  // Collects the item ids each device was shown. A device that got no message reads as an empty
  // set in the checks below and so fails them.
  std::map<std::string, std::set<std::uint32_t>> seen;
  for (const auto& m : received()) {
    ASSERT_EQ(m.tag, "qa");
    EXPECT_EQ(m.d.at("enabled"), true);
    for (const auto& item : m.d.at("items")) seen[m.to].insert(item.at("id").get<std::uint32_t>());
  }
  // Anna sees ben's group post 1 because she shares his group, and post 2 because it is for
  // everyone. Cara sees 2 and her own post 3 to the teacher; dan, with no group and no posts, sees
  // 2 alone.
  EXPECT_EQ(seen["anna"], (std::set<std::uint32_t>{1, 2}));
  EXPECT_EQ(seen["ben"], (std::set<std::uint32_t>{1, 2}));
  EXPECT_EQ(seen["cara"], (std::set<std::uint32_t>{2, 3}));
  EXPECT_EQ(seen["dan"], (std::set<std::uint32_t>{2}));
}

// What a page that takes changes shows after a message: the whole view replaces its items, a
// change message updates them, and the page orders them as the wall does.
json page_after(const json& shown, const json& message) {
  // A message without the flag is a whole view and replaces whatever the page held, so the old
  // content is not looked at.
  if (!message.value("changes", false)) return message;
  std::map<std::uint32_t, json> items;
  if (shown.is_object())
    for (const auto& item : shown.at("items")) items[item.at("id").get<std::uint32_t>()] = item;
  // Removal comes before the update, so an id named in both lists would end up shown with its new
  // content.
  for (const auto& id : message.at("gone")) items.erase(id.get<std::uint32_t>());
  for (const auto& item : message.at("changed")) items[item.at("id").get<std::uint32_t>()] = item;
  std::vector<json> list;
  for (auto& [id, item] : items) list.push_back(std::move(item));
  // Sorts unanswered items first, then by net votes from high to low, then by id from low to high.
  // With one vote up and two down the net is -1, negated to 1, so the item falls behind one
  // without votes, whose key is 0. Ids are unique here, so no two keys are equal.
  const auto key = [](const json& i) {
    return std::tuple(i.at("answered").get<bool>(),
                      -(i.at("votes").get<std::int64_t>() - i.at("down").get<std::int64_t>()),
                      i.at("id").get<std::uint32_t>());
  };
  std::stable_sort(list.begin(), list.end(), [&](const json& a, const json& b) { return key(a) < key(b); });
  // The switches are taken from the message and not from the old page, so a change message has to
  // carry all three even when no item changed.
  json out = {{"enabled", message.at("enabled")},
              {"all_allowed", message.at("all_allowed")},
              {"attach_allowed", message.at("attach_allowed")},
              {"items", json::array()}};
  for (auto& item : list) out["items"].push_back(std::move(item));
  return out;
}

// Starts without votes, so items made here stand in order of their ids until a step adds some. The
// author's id doubles as the label.
qa::QaItem wall_item(std::uint32_t id, const std::string& by, qa::QaReach reach = qa::QaReach::All) {
  qa::QaItem item;
  item.id = id;
  item.client_id = by;
  item.label = by;
  item.text = "Frage " + std::to_string(id);
  item.reach = reach;
  return item;
}

// Pages that announced changes get what differs from what each holds, and after every step show
// the wall as a whole view would; a page without the word keeps getting whole views.
TEST_F(Broadcasts, QaChangesBringEachPageToTheWholeView) {
  for (const auto* id : {"anna", "ben", "cara", "dan", "old"}) add(id, id);
  GroupPhase phase;
  phase.groups = {Group{"group-r1-g1", "Gruppe 1", {"dan"}, {"dan"}, std::nullopt}};
  s.group_phase = phase;
  s.qa.enabled = true;
  s.qa.items = {wall_item(1, "anna"), wall_item(2, "ben"), wall_item(3, "cara", qa::QaReach::Teacher)};
  s.qa.next_id = 4;
  std::map<std::string, json> shown;
  for (const auto* id : {"anna", "ben", "cara", "dan"}) {
    // The session is told the very view the page holds, since later change messages are worked out
    // against it. A page starting from something else would drift from the whole view.
    shown[id] = s.qa_for(id);
    s.qa_joined(id, true, shown[id]);
  }
  s.qa_joined("old", false, s.qa_for("old"));

  // The steps run one after another on the same state, so each starts from what the earlier ones
  // left behind; moving one changes the votes and items the later ones meet.
  struct Step {
    const char* what;
    std::function<void()> change;
    std::set<std::string> reached;  // besides "old", which gets every view
  };
  // Looks the item up afresh on each use, because steps in between append to the list and a
  // reference kept from before could be left dangling.
  const auto item = [&](std::uint32_t id) { return s.qa.find(id); };
  const std::vector<Step> steps = {
      {"nothing changed", [] {}, {}},
      {"an up-vote", [&] { item(2)->voters.insert("anna"); }, {"anna", "ben", "cara", "dan"}},
      {"a down-vote reorders",
       [&] {
         // Anna's vote from the step before still stands, so the net is 1 - 2 = -1 and item 2
         // drops behind item 1, which has 0.
         item(2)->downvoters = {"cara", "dan"};
       },
       {"anna", "ben", "cara", "dan"}},
      {"a group's post",
       [&] {
         auto g = wall_item(4, "dan", qa::QaReach::Group);
         g.group_slot = "group-r1-g1";
         g.group_name = "Gruppe 1";
         s.qa.items.push_back(g);
       },
       {"dan"}},
      {"answered", [&] { item(1)->status = qa::QaStatus::Answered; }, {"anna", "ben", "cara", "dan"}},
      {"hidden", [&] { item(2)->status = qa::QaStatus::Hidden; }, {"anna", "ben", "cara", "dan"}},
      {"a tag on an item only its author sees", [&] { item(3)->tag = "später"; }, {"cara"}},
      {"posts pushing past the view's size",
       [&] {
         // Adds the ids 10 to 114, so 105 posts with a net of 1 each, ahead of the items without
         // votes. The tie is settled by id, which leaves 114 behind the other 104.
         for (std::uint32_t id = 10; id < 115; ++id) {
           s.qa.items.push_back(wall_item(id, "p" + std::to_string(id)));
           s.qa.items.back().voters = {"x"};
         }
       },
       {"anna", "ben", "cara", "dan"}},
      {"the last one climbs into the view",
       [&] {
         // Two votes against one lift 114 from behind the other new posts to the front of them.
         item(114)->voters = {"x", "y"};
       },
       {"anna", "ben", "cara", "dan"}},
      {"posting to all allowed", [&] { s.qa.all_allowed = true; }, {"anna", "ben", "cara", "dan"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    broadcast_qa(s, sink);
    std::set<std::string> reached;
    for (const auto& m : received()) {
      ASSERT_EQ(m.tag, "qa");
      if (m.to == "old") {
        EXPECT_FALSE(m.d.contains("changes"));
        EXPECT_EQ(m.d, s.qa_public_for("old"));
        continue;
      }
      reached.insert(m.to);
      // A page that announced changes must not be sent a whole view, however much a step altered.
      EXPECT_TRUE(m.d.value("changes", false)) << m.to;
      shown[m.to] = page_after(shown[m.to], m.d);
    }
    EXPECT_EQ(reached, step.reached);
    for (const auto* id : {"anna", "ben", "cara", "dan"}) {
      // Compares pages that got no message in this step too, so a page that was wrongly passed
      // over shows up here as out of date.
      const auto whole = s.qa_public_for(id);
      EXPECT_EQ(shown[id].at("items"), whole.at("items")) << id;
      EXPECT_EQ(shown[id].at("all_allowed"), whole.at("all_allowed")) << id;
    }
  }
  // A page that joins again without the word gets whole views from then on.
  s.qa_joined("anna", false, s.qa_for("anna"));
  // Takes the votes away again so that the wall differs from what the pages hold.
  item(114)->voters.clear();
  broadcast_qa(s, sink);
  for (const auto& m : received()) {
    if (m.to == "anna") EXPECT_EQ(m.d, s.qa_public_for("anna"));
  }
}

// The options name "a" as the correct choice, which the answers in the Scores fixture build on.
state::PlaylistItem choice_item(std::int64_t sq_id, state::ItemState st) {
  state::PlaylistItem i;
  i.sq_id = sq_id;
  i.question_id = 100 + sq_id;
  i.qtype = "mc_single";
  i.options = {{"choices", json::array({{{"id", "a"}}, {{"id", "b"}}})}, {"correct", json::array({"a"})}};
  i.state = st;
  return i;
}

// Sets up four persons and two pseudo participants with answers and grades already in place. Right
// answers are 2 for anna and ben, 1 for cara and 3 for dora, who is disconnected; three questions
// are revealed and the fourth is closed.
class Scores : public Broadcasts {
 protected:
  // `rights` of the three revealed questions answered correctly, the rest wrongly.
  void answered(const std::string& id, int rights) {
    // Throws for an unknown id, so a person has to be added before the answers are filled in.
    auto& p = s.participants.at(id);
    // The right answers come first: with rights = 2, questions 1 and 2 get "a" and 100 points, and
    // question 3 gets "b" and 0.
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
  // Question 1 was cara's one right answer. Without it she has no result for that question, which
  // must read as null and not as wrong.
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
  // Her count of right answers falls to 0, yet graded stays 3: it counts the revealed questions
  // and not the ones she answered.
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

  // Starts from a stale view to show that the call computes a new one, while the choice to show
  // names must survive it.
  s.podium = state::Podium{json("stale"), true};
  podium_neu(s, sink);
  const auto sent = received();
  ASSERT_FALSE(sent.empty());
  // The podium for everyone goes first and the personal places follow, which the loop below relies
  // on by starting at index 1.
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
  // Dora gets no message of her own because she is disconnected, but she still counts in the
  // ranking and in the total of 4. The two pseudo participants count in neither.
  EXPECT_EQ(mine.size(), 3u);
  EXPECT_EQ(mine["anna"], (json{{"place", 2}, {"total", 4}, {"right", 2}, {"graded", 3}}));
  EXPECT_EQ(mine["ben"].at("place"), 2);
  // A place is one more than the number of people with more right answers: three are ahead of
  // cara, so she is fourth and place 3 stays empty.
  EXPECT_EQ(mine["cara"].at("place"), 4);
}

}  // namespace
}  // namespace zv::session::broadcast
