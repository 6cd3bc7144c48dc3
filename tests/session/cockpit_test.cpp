/*
 * Checks the JSON snapshot of a session that the cockpit receives, built by one call from the
 * session state and a clock. A test sets items, participants, groups or stations directly in the
 * state, takes a snapshot and compares single members of it, often changing the state and taking
 * another. The clock is fixed, so times can be compared exactly. Part of the input lives outside
 * the session in shared relay state, which the fixture resets around each test. Two tests with big
 * rooms check that rows and counts stay right when the work is split over threads.
 */
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "session/relay_state.hpp"
#include "session/cockpit.hpp"
#include "session/question_view.hpp"
#include "session/state.hpp"

namespace zv::session {
namespace {

using nlohmann::json;
using state::Group;
using state::GroupPhase;
using state::ItemState;
using state::Participant;
using state::PlaylistItem;
using state::SessionState;

constexpr std::uint64_t kNow = 1'700'000'000'000;

// The state is left at its default, which the snapshot reports as "queued". The question id is
// always 100 above the sq_id, so a mix-up of the two shows in a comparison.
PlaylistItem item(std::int64_t sq_id, const std::string& qtype = "mc_single", json options = json::object()) {
  PlaylistItem i;
  i.sq_id = sq_id;
  i.question_id = 100 + sq_id;
  i.qtype = qtype;
  i.title = "Frage " + std::to_string(sq_id);
  i.options = std::move(options);
  return i;
}

Group group(const std::string& slot, const std::string& name, std::vector<std::string> ids = {},
            std::optional<std::string> letter = std::nullopt) {
  std::vector<std::string> labels;
  // Labels get a prefix so that a test can tell them from ids. They have to be built before the
  // next line moves the ids away.
  for (const auto& id : ids) labels.push_back("L-" + id);
  return Group{slot, name, std::move(ids), std::move(labels), std::move(letter)};
}

class Cockpit : public ::testing::Test {
 protected:
  // The relay sets are shared by the whole process. Clearing them before and after keeps a test
  // from seeing another's entries, whichever order they run in.
  void SetUp() override { clear_relay(); }
  void TearDown() override { clear_relay(); }
  static void clear_relay() {
    session::relay_state::ALTE_APP.clear();
    session::relay_state::OHNE_DATEIEN.clear();
    session::relay_state::SPUR_STAND.store(session::relay_state::spur_ohne_relay);
  }

  // Replaces an existing record completely, answers and grades included, and returns the stored
  // one so that a test can go on filling it in the same statement.
  Participant& add(const std::string& id, const std::string& label, bool connected = true) {
    Participant p;
    p.client_id = id;
    p.label = label;
    p.short_code = "C" + id;
    p.connected = connected;
    return s.participants.insert_or_assign(id, std::move(p)).first->second;
  }

  json snap() const {
    return cockpit_snapshot(s, [] { return kNow; });
  }

  SessionState s{"ABC", {}};
};

// The full list of top-level members in byte order. A new member of the snapshot has to be added
// here at its sorted place, and the count in the first test raised, because the comparison allows
// neither gaps nor extras.
const std::vector<std::string> kMembers{"active",
                                        "active_unit",
                                        "answers_not_saved",
                                        "app_stale",
                                        "beamer_only",
                                        "changes_not_saved",
                                        "closed_standing",
                                        "clusters",
                                        "complexes",
                                        "connected",
                                        "discussion_sq",
                                        "excluded_answers",
                                        "excluded_questions",
                                        "files_stale",
                                        "free_grouping",
                                        "grades",
                                        "group_answers",
                                        "group_phase",
                                        "handouts",
                                        "idea_groups",
                                        "join_closed",
                                        "join_code",
                                        "live_chart",
                                        "max_devices",
                                        "participants",
                                        "paused_remaining_ms",
                                        "phase",
                                        "playlist",
                                        "podium",
                                        "qa",
                                        "question_lang",
                                        "rejected_devices",
                                        "rejected_new_devices",
                                        "revealed",
                                        "review",
                                        "server_now_ms",
                                        "standing_stations",
                                        "stations",
                                        "store_failing",
                                        "tempo",
                                        "unit_matrix"};

std::vector<std::string> keys_in_text_order(const json& object) {
  // The serialised text is what the interface receives: read its top-level keys back in order.
  std::vector<std::string> keys;
  // Keys at depth 1 belong to the outermost object, so keys of nested objects are passed over.
  // Returning true tells the parser to keep going with everything; the parsed value itself is not
  // needed.
  json::parser_callback_t collect = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth == 1 && event == json::parse_event_t::key) keys.push_back(parsed.get<std::string>());
    return true;
  };
  [[maybe_unused]] const auto parsed = json::parse(object.dump(), collect);
  return keys;
}

TEST_F(Cockpit, NewSessionHasEveryMemberInByteOrder) {
  s.items = {item(1), item(2, "scale"), item(3, "poll")};
  const auto j = snap();
  EXPECT_EQ(kMembers.size(), 41u);
  EXPECT_EQ(keys_in_text_order(j), kMembers);

  // Null and the empty list mean different things to the reader: these members are null as long as
  // there is nothing to show, while the lists in the next loop are present but empty.
  for (const char* key : {"active", "closed_standing", "discussion_sq", "live_chart", "active_unit", "unit_matrix",
                          "paused_remaining_ms", "group_phase", "group_answers", "revealed", "podium"})
    EXPECT_EQ(j.at(key), nullptr) << key;
  for (const char* key : {"participants", "handouts", "files_stale", "app_stale", "stations", "standing_stations",
                          "excluded_questions", "excluded_answers", "grades", "clusters", "idea_groups"})
    EXPECT_EQ(j.at(key), json::array()) << key;
  EXPECT_EQ(j.at("phase"), "lobby");
  EXPECT_EQ(j.at("join_code"), "ABC");
  EXPECT_EQ(j.at("connected"), 0);
  EXPECT_EQ(j.at("server_now_ms"), kNow);
  EXPECT_EQ(j.at("max_devices"), 500);
  EXPECT_EQ(j.at("rejected_new_devices"), 0);
  EXPECT_EQ(j.at("rejected_devices"), 0);
  EXPECT_EQ(j.at("question_lang"), "de");
  EXPECT_EQ(j.at("complexes"), json::object());
  // The wall and the tempo are taken over as their own cockpit views, so these checks hold
  // whatever those views contain.
  EXPECT_EQ(j.at("qa"), s.qa.cockpit());
  EXPECT_EQ(j.at("tempo"), s.tempo.cockpit(kNow));
  for (const char* key : {"beamer_only", "free_grouping", "review", "join_closed"}) EXPECT_EQ(j.at(key), false) << key;

  ASSERT_EQ(j.at("playlist").size(), 3u);
  for (const auto& entry : j.at("playlist")) {
    EXPECT_EQ(entry.at("status"), "queued");
    EXPECT_EQ(entry.at("answers"), 0);
    EXPECT_EQ(entry.at("gone_answered"), 0);
    EXPECT_EQ(entry.at("solution_sent"), false);
    EXPECT_EQ(entry.at("complex_id"), nullptr);
    EXPECT_EQ(entry.at("playlist_item_id"), nullptr);
    EXPECT_EQ(entry.at("titles"), nullptr);
  }
  EXPECT_EQ(j.at("playlist")[1].at("sq_id"), 2);
  EXPECT_EQ(j.at("playlist")[1].at("question_id"), 102);
  EXPECT_EQ(j.at("playlist")[1].at("qtype"), "scale");
}

TEST_F(Cockpit, ConnectedCountsEveryEntryAndPhaseWords) {
  add("a", "A");
  add("b", "B", false);
  add("group-r1-g1", "Gruppe 1");
  add("plenum", "Plenum");
  // The count takes each connected entry, the group and the plenum included: a, the group and the
  // plenum make 3, and b is left out as disconnected. The participant list is stricter and drops
  // the pseudo entries.
  EXPECT_EQ(snap().at("connected"), 3);
  for (const auto& [phase, word] : std::vector<std::pair<state::Phase, std::string>>{
           {state::Phase::Lobby, "lobby"}, {state::Phase::Active, "active"}, {state::Phase::Ended, "ended"}}) {
    s.phase = phase;
    EXPECT_EQ(snap().at("phase"), word);
  }
}

TEST_F(Cockpit, LiveChartByTypeAndSwitch) {
  struct Case {
    std::string qtype;
    json options;
    json wall;  // null: no chart
  };
  // Three outcomes by type. Poll, poll_multi and grid get a chart only with live_result set to
  // true; mc_single and numeric get none even then. The others shown have a chart in any case, and
  // the switch decides about the wall: it must be a real boolean, so the text "true" and the
  // number 1 count as false. For ideas the wall is on without a switch.
  const std::vector<Case> cases{
      {"poll", json::object(), nullptr},
      {"poll", {{"live_result", true}}, true},
      {"poll_multi", {{"live_result", true}}, true},
      {"grid", {{"live_result", false}}, nullptr},
      {"grid", {{"live_result", true}}, true},
      {"ideas", json::object(), true},
      {"scale", {{"live_result", "true"}}, false},
      {"scale", json::object(), false},
      {"budget", json::object(), false},
      {"hotspot", json::object(), false},
      {"ranking", {{"live_result", 1}}, false},
      {"wordcloud", {{"live_result", true}}, true},
      {"mc_single", {{"live_result", true}}, nullptr},
      {"numeric", json::object(), nullptr},
      {"scale", json("not an object"), false},
  };
  for (const auto& c : cases) {
    // A single closed item keeps its chart just as an open one does, although no standing question
    // is set here.
    for (const auto state : {ItemState::Open, ItemState::Closed}) {
      s.items = {item(7, c.qtype, c.options)};
      s.items[0].state = state;
      const auto j = snap();
      const auto& chart = j.at("live_chart");
      const auto where = c.qtype + " " + c.options.dump() + (state == ItemState::Open ? " open" : " closed");
      if (c.wall.is_null()) {
        EXPECT_EQ(chart, nullptr) << where;
        continue;
      }
      ASSERT_TRUE(chart.is_object()) << where;
      EXPECT_EQ(chart.at("sq_id"), 7) << where;
      EXPECT_EQ(chart.at("wall"), c.wall) << where;
      // The figures come unchanged from the session's own chart for that question.
      EXPECT_EQ(chart.at("chart"), s.chart_for(7)) << where;
    }
  }
}

TEST_F(Cockpit, TwoOpenItemsShowNoSingleQuestion) {
  // Each of these would have a chart and an active view if it were open alone. With two open there
  // is no single question to name, and since they share no block there is no active unit either.
  s.items = {item(1, "scale"), item(2, "scale")};
  s.items[0].state = s.items[1].state = ItemState::Open;
  const auto j = snap();
  EXPECT_EQ(j.at("active"), nullptr);
  EXPECT_EQ(j.at("closed_standing"), nullptr);
  EXPECT_EQ(j.at("live_chart"), nullptr);
  EXPECT_EQ(j.at("active_unit"), nullptr);

  // Taking one of the two back is enough to bring the single view back, with the snapshot's own
  // time in it.
  s.items[1].state = ItemState::Pending;
  const auto one = snap();
  EXPECT_EQ(one.at("active").at("sq_id"), 1);
  EXPECT_EQ(one.at("active").at("server_now_ms"), kNow);
  EXPECT_EQ(one.at("closed_standing"), nullptr);
}

TEST_F(Cockpit, ClosedStandingAndRevealed) {
  s.items = {item(1), item(2), item(3)};
  s.items[0].state = ItemState::Revealed;
  s.items[1].state = ItemState::Revealed;
  s.items[2].state = ItemState::Closed;
  // Both fields hold the sq_id and not a position in the playlist.
  s.standing = 3;
  s.last_revealed = 2;
  auto j = snap();
  EXPECT_EQ(j.at("closed_standing").at("sq_id"), 3);
  EXPECT_EQ(j.at("closed_standing").at("closed"), true);
  EXPECT_EQ(j.at("revealed"), question_view::played_question_json(s, s.items[1]));

  // The revealed item was opened again: the last revealed item in playlist order stands instead.
  s.last_revealed = 3;
  s.items[2].state = ItemState::Open;
  j = snap();
  EXPECT_EQ(j.at("revealed").at("sq_id"), 2);
  EXPECT_EQ(j.at("closed_standing"), nullptr);

  s.items[2].state = ItemState::Closed;
  // Dismissing hides both views, although items 1 and 2 are still revealed and item 3 is closed
  // and standing.
  s.dismissed = true;
  j = snap();
  EXPECT_EQ(j.at("revealed"), nullptr);
  EXPECT_EQ(j.at("closed_standing"), nullptr);

  s.dismissed = false;
  // Nothing is revealed any more, so the remembered last_revealed finds no item to stand for it.
  for (auto& i : s.items) i.state = ItemState::Pending;
  EXPECT_EQ(snap().at("revealed"), nullptr);
}

TEST_F(Cockpit, DiscussionIsDueOnlyBeforeTheSecondRound) {
  // One row describes question A with sq_id 1 and question B with sq_id 2. The columns from
  // standing to pending hold the sq_id of the current question and of the one closed last.
  struct Case {
    const char* what;
    ItemState a;
    std::uint64_t b_round;
    ItemState b;
    bool a_last;
    std::optional<std::int64_t> standing;
    std::optional<std::int64_t> pending;
    bool in_block;
    bool due;
  };
  // The first row meets every condition: A is closed, outside a block, current and closed last,
  // and B comes after it, still pending, in round 2. Each further row breaks exactly one of them,
  // so a failing row points at the condition that was lost.
  const std::vector<Case> cases{
      {"closing A", ItemState::Closed, 2, ItemState::Pending, false, 1, 1, false, true},
      {"B opened", ItemState::Closed, 2, ItemState::Open, false, 1, 1, false, false},
      {"A revealed", ItemState::Revealed, 2, ItemState::Pending, false, 1, 1, false, false},
      {"no second round", ItemState::Closed, 1, ItemState::Pending, false, 1, 1, false, false},
      {"A last", ItemState::Closed, 2, ItemState::Pending, true, 1, 1, false, false},
      {"other current", ItemState::Closed, 2, ItemState::Pending, false, 2, 1, false, false},
      {"no pending", ItemState::Closed, 2, ItemState::Pending, false, 1, std::nullopt, false, false},
      {"in a block", ItemState::Closed, 2, ItemState::Pending, false, 1, 1, true, false},
  };
  for (const auto& c : cases) {
    auto a = item(1);
    a.state = c.a;
    if (c.in_block) a.complex_id = 4;
    auto b = item(2);
    b.round = c.b_round;
    b.state = c.b;
    s.items = c.a_last ? std::vector<PlaylistItem>{b, a} : std::vector<PlaylistItem>{a, b};
    s.standing = c.standing;
    s.last_closed = c.pending;
    EXPECT_EQ(snap().at("discussion_sq"), c.due ? json(1) : json(nullptr)) << c.what;
  }
}

TEST_F(Cockpit, PausedRemainingLooksAtTheFirstOpenItemOnly) {
  s.items = {item(1), item(2), item(3)};
  for (auto& i : s.items) i.complex_id = 9;
  s.items[1].state = s.items[2].state = ItemState::Open;
  // Items 2 and 3 are open and a time is parked for 3 alone. Since 2 is the first open item and
  // has none, the result is null and not 5000.
  s.parked_deadlines[3] = 5000;
  auto j = snap();
  EXPECT_EQ(j.at("paused_remaining_ms"), nullptr);
  EXPECT_EQ(j.at("active_unit").at("complex_id"), 9);
  s.parked_deadlines[2] = 1200;
  EXPECT_EQ(snap().at("paused_remaining_ms"), 1200);
  // The parked times are still stored, but without an open item none of them is reported.
  s.items[1].state = s.items[2].state = ItemState::Closed;
  EXPECT_EQ(snap().at("paused_remaining_ms"), nullptr);
}

TEST_F(Cockpit, RejectedDevicesHeldAtTheTop) {
  // The highest 32-bit value must arrive as 4294967295; a signed type of that width on the way
  // would turn it into -1.
  s.rejected_devices = std::numeric_limits<std::uint32_t>::max();
  s.max_devices = 800;
  const auto j = snap();
  EXPECT_EQ(j.at("rejected_devices"), 4294967295u);
  EXPECT_EQ(j.at("max_devices"), 800);
}

TEST_F(Cockpit, PodiumAndSwitches) {
  s.podium = state::Podium{json{{"places", json::array()}, {"more", 0}}, true};
  s.beamer_only = s.review = s.free_grouping = s.join_closed = true;
  s.question_lang = "en";
  const auto j = snap();
  // The view is nested beside the names switch and not merged with it, so the public view stays as
  // it was stored.
  EXPECT_EQ(j.at("podium"), (json{{"view", {{"places", json::array()}, {"more", 0}}}, {"names", true}}));
  for (const char* key : {"beamer_only", "free_grouping", "review", "join_closed"}) EXPECT_EQ(j.at(key), true) << key;
  EXPECT_EQ(j.at("question_lang"), "en");
}

TEST_F(Cockpit, ParticipantsSortedByLabelInTheNameCollation) {
  add("c1", "Ben");
  add("c2", "anna", false);
  add("c3", "Anna");
  add("c4", "özlem Yildiz");
  add("c5", "Zoe");
  add("c6", "Otto");
  add("group-r1-g1", "Gruppe 1");
  add("plenum", "Plenum");
  // Starts like the pseudo id "plenum" but is a person, so she appears in the list while the real
  // plenum and the group do not.
  add("plenumX", "Zora").guest = true;
  s.group_phase =
      GroupPhase{{group("group-r1-g1", "Gruppe 1", {"c1"}), group("group-r1-g2", "Gruppe 2", {"c1", "c3"})}, {}, 1, 1};
  const auto list = snap().at("participants");
  std::vector<std::string> labels;
  // "özlem" sorts as if it began with a plain o, so it lands between "Otto" and "Zoe". Sorting by
  // raw bytes would put it after "Zora", and "anna" behind all the capitals.
  for (const auto& p : list) labels.push_back(p.at("label"));
  // Case and accents fold; equal keys keep byte order ("Anna" before "anna").
  EXPECT_EQ(labels, (std::vector<std::string>{"Anna", "anna", "Ben", "Otto", "özlem Yildiz", "Zoe", "Zora"}));
  EXPECT_EQ(list[0], (json{{"client_id", "c3"},
                           {"label", "Anna"},
                           {"code", "Cc3"},
                           {"connected", true},
                           {"guest", false},
                           {"group", "Gruppe 2"},
                           {"group_slot", "group-r1-g2"}}));
  EXPECT_EQ(list[2].at("group"), "Gruppe 1") << "the first group in group order";
  EXPECT_EQ(list[6].at("guest"), true);
  EXPECT_EQ(list[6].at("group"), nullptr);
  EXPECT_EQ(list[1].at("connected"), false);
  EXPECT_EQ(list[1].at("group_slot"), nullptr);
}

// After its rounds a member's row names the groups it answered in, so the cockpit can tick it for
// its group's answer; the person in no group beside it names none, and a running round's group stays.
TEST_F(Cockpit, AMemberNamesTheGroupsOfEndedRounds) {
  add("c1", "Ada");
  add("c2", "Ben");
  add("c3", "Cem");
  // Maps the slot of an ended round's group to its members. The running group stays out of it and
  // is reported separately as group_slot.
  s.former_groups["group-r1-g1"] = {"c1", "c2"};
  s.former_groups["group-r2-g1"] = {"c1"};
  s.group_phase = GroupPhase{{group("group-r3-g1", "Gruppe 1", {"c2"})}, {}, 3, 3};
  const auto list = snap().at("participants");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].at("former_slots"), (json{"group-r1-g1", "group-r2-g1"}));
  EXPECT_EQ(list[0].at("group_slot"), nullptr);
  EXPECT_EQ(list[1].at("former_slots"), (json{"group-r1-g1"}));
  EXPECT_EQ(list[1].at("group_slot"), "group-r3-g1");
  // The key is missing altogether for someone who was in no group, so a reader must not expect an
  // empty list.
  EXPECT_FALSE(list[2].contains("former_slots"));
}

// A big room's rows are built in slices on several threads: every person once, in label order
// across the slices' seams, each row its own person's, and the room's other parts beside them.
TEST_F(Cockpit, ABigRoomListsEveryPersonOnceInOrder) {
  s.items = {item(1), item(2, "scale", {{"min", 1}, {"max", 5}})};
  s.items[1].state = ItemState::Open;
  constexpr int kPersons = 1500;
  for (int n = 0; n < kPersons; ++n) {
    const auto id = "d" + std::to_string(n);
    // Labels run against the ids, from P1500 down to P1, so the rows really have to be sorted.
    // Every third person, starting with n = 0, is disconnected.
    auto& p = add(id, "P" + std::to_string(kPersons - n), n % 3 != 0);
    p.answers[2] = {{"value", 1 + n % 5}};
    if (n % 100 == 0) p.grades[2] = state::Grade{50, "ok"};
  }
  const auto snapshot = snap();
  const auto& list = snapshot.at("participants");
  ASSERT_EQ(list.size(), static_cast<std::size_t>(kPersons));
  std::set<std::string> seen;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Compares the row with the record of the id it names itself. A row put together from two
    // people would fail here even if the order were right.
    const std::string id = list[i].at("client_id");
    seen.insert(id);
    const auto& record = s.participants.at(id);
    EXPECT_EQ(list[i].at("label"), record.label) << i;
    EXPECT_EQ(list[i].at("code"), record.short_code) << i;
    EXPECT_EQ(list[i].at("connected"), record.connected) << i;
    if (i > 0) {
      // These labels are plain ASCII, a P followed by digits, so the byte order compared here
      // agrees with the name collation.
      EXPECT_LE(list[i - 1].at("label").get<std::string>(), record.label) << i;
    }
  }
  // As many different ids as rows means that nobody is listed twice and nobody is missing.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kPersons));
  EXPECT_EQ(snapshot.at("playlist")[1].at("answers"), kPersons);
  // Grades were given for n = 0, 100, 200 up to 1400, which makes 15.
  EXPECT_EQ(snapshot.at("grades").size(), 15u);
  EXPECT_EQ(snapshot.at("live_chart").at("sq_id"), 2);
  // The disconnected third is rounded up: (1500 + 2) / 3 gives 500 in whole numbers, which leaves
  // 1000 connected.
  EXPECT_EQ(snapshot.at("connected"), kPersons - (kPersons + 2) / 3);
}

TEST_F(Cockpit, UnitMatrixRowsArePersonsOrGroups) {
  s.items = {item(1), item(2), item(3), item(4)};
  // Items 1 to 3 form the open block 5. Item 4 stays outside it, so an answer to it must not
  // appear in the matrix.
  for (int n : {1, 2, 3}) {
    s.items[n - 1].complex_id = 5;
    s.items[n - 1].state = ItemState::Open;
  }
  add("a", "Bert", false).answers[3] = json::object();
  s.participants.at("a").answers[1] = json::object();
  s.participants.at("a").answers[4] = json::object();
  add("b", "Anna");
  add("group-r1-g1", "Gruppe 1", false).answers[2] = json::object();
  add("plenum", "Plenum");

  auto rows = snap().at("unit_matrix");
  ASSERT_EQ(rows.size(), 2u);
  // Rows go by label and not by id, so Anna with id "b" comes first. Without an answer she still
  // has a row, with an empty list.
  EXPECT_EQ(rows[0], (json{{"label", "Anna"}, {"connected", true}, {"answered", json::array()}}));
  // Bert answered 3, 1 and 4. The list leaves out 4, which is not in the block, and follows the
  // order of the questions. Being disconnected does not remove his row.
  EXPECT_EQ(rows[1], (json{{"label", "Bert"}, {"connected", false}, {"answered", {1, 3}}}));

  // In a group phase the rows are the groups' pseudo participants that exist, all connected.
  s.group_phase =
      GroupPhase{{group("group-r1-g1", "Gruppe 1", {"a"}), group("group-r1-g2", "Gruppe 2", {"b"})}, {}, 1, 1};
  // The second group has no participant entry and so gets no row. The first one is reported as
  // connected although its record says otherwise.
  rows = snap().at("unit_matrix");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (json{{"label", "Gruppe 1"}, {"connected", true}, {"answered", {2}}}));

  for (auto& i : s.items) i.state = ItemState::Closed;
  EXPECT_EQ(snap().at("unit_matrix"), nullptr);
}

TEST_F(Cockpit, GroupPhaseTasksAsGroupIndices) {
  GroupPhase phase;
  phase.round = 2;
  phase.rounds_total = 3;
  phase.groups = {group("A", "Gruppe A", {"x"}, "A"), group("B", "Gruppe B", {"y"})};
  // Names groups by slot, the first and the last known and the middle one unknown. The snapshot
  // turns them into positions in the group list: B is 1 and A is 0, and X is dropped.
  phase.task_of[1] = {"B", "X", "A"};
  phase.task_of[2] = {};
  phase.task_of[10] = {"X"};
  s.group_phase = phase;
  const auto gp = snap().at("group_phase");
  EXPECT_EQ(gp.at("round"), 2);
  EXPECT_EQ(gp.at("rounds_total"), 3);
  // Gives one group per question, the first that could be resolved. Questions 2 and 10 have none
  // and are left out here, whereas task_groups keeps them with an empty list.
  EXPECT_EQ(gp.at("task_of"), (json{{"1", 1}}));
  EXPECT_EQ(gp.at("task_groups"), (json{{"1", {1, 0}}, {"2", json::array()}, {"10", json::array()}}));
  EXPECT_EQ(gp.at("groups")[0],
            (json{{"slot", "A"}, {"name", "Gruppe A"}, {"letter", "A"}, {"members", {"L-x"}}, {"member_ids", {"x"}}}));
  EXPECT_EQ(gp.at("groups")[1].at("letter"), nullptr);
}

TEST_F(Cockpit, GroupAnswersPerItemInGroupOrder) {
  // Mixes usable choices with odd ones. Just the objects whose id is a text count, so "a" and "d"
  // remain, while the number 2 and the bare "c" are skipped.
  s.items = {item(1, "mc_single", json::parse(R"({"choices": [{"id": "a"}, {"id": 2}, "c", {"id": "d"}]})")),
             item(2, "mc_single", json::parse(R"({"choices": [{"id": 1}, {"id": 2}]})")),
             item(3, "text", json("odd options"))};
  s.group_phase =
      GroupPhase{{group("group-r1-g1", "Eins"), group("group-r1-g2", "Zwei"), group("group-r1-g3", "Drei")}, {}, 1, 1};
  // With a group phase but no answers the member is an empty object. Without a group phase it is
  // null, as checked at the end.
  EXPECT_EQ(snap().at("group_answers"), json::object()) << "no group has answered yet";

  // The second group is entered first, to show that the answers follow the order of the groups and
  // not the order of arrival. The third never answers and gets no entry.
  add("group-r1-g2", "Zwei").answers[1] = json{{"choice", "a"}};
  add("group-r1-g1", "Eins").answers[1] = json{{"choice", "d"}};
  s.participants.at("group-r1-g1").answers[2] = json{{"choice", 1}};
  s.participants.at("group-r1-g1").answers[3] = json{{"text", "t"}};
  add("x", "Person").answers[1] = json{{"choice", "a"}};  // persons are no groups
  const auto ga = snap().at("group_answers");
  EXPECT_EQ(ga.at("1"), json::parse(R"([{"name": "Eins", "payload": {"choice": "d"}, "choice_ids": ["a", "d"]},
                                          {"name": "Zwei", "payload": {"choice": "a"}, "choice_ids": ["a", "d"]}])"));
  // The choice ids of question 2 are all numbers, and the options of question 3 are no object.
  // Both give an empty list, and the answers are still reported.
  EXPECT_EQ(ga.at("2")[0].at("choice_ids"), json::array());
  EXPECT_EQ(ga.at("3")[0].at("choice_ids"), json::array());

  s.group_phase.reset();
  EXPECT_EQ(snap().at("group_answers"), nullptr);
  EXPECT_EQ(snap().at("group_phase"), nullptr);
}

TEST_F(Cockpit, JudgementsCountPseudoParticipantsToo) {
  add("a", "A").excluded_answers[1] = json::object();
  add("group-r1-g1", "G").grades[2] = state::Grade{std::nullopt, "ohne Note"};
  s.participants.at("a").grades[1] = state::Grade{80, ""};
  // The cluster a person's idea was put into is kept with the participant, while the names of the
  // clusters are kept per question in the session. They leave as two members, clusters and
  // idea_groups.
  add("plenum", "P").idea_groups[3] = "Cluster";
  s.excluded_questions = {4};
  s.idea_group_names[3] = {"Z", "A"};
  const auto j = snap();
  EXPECT_EQ(j.at("excluded_answers"), json::parse(R"([{"sq_id": 1, "client_id": "a"}])"));
  // Compared as a set because the order of the grades is left open here. A grade without a number
  // must arrive as null and keep its comment.
  std::set<json> grades(j.at("grades").begin(), j.at("grades").end());
  EXPECT_EQ(
      grades,
      (std::set<json>{json::parse(R"({"sq_id": 2, "client_id": "group-r1-g1", "grade": null, "comment": "ohne Note"})"),
                      json::parse(R"({"sq_id": 1, "client_id": "a", "grade": 80, "comment": ""})")}));
  EXPECT_EQ(j.at("clusters"), json::parse(R"([{"sq_id": 3, "client_id": "plenum", "name": "Cluster"}])"));
  EXPECT_EQ(j.at("excluded_questions"), json::array({4}));
  // The names stay in the order they were stored, Z before A, and are not sorted.
  EXPECT_EQ(j.at("idea_groups"), json::parse(R"([{"sq_id": 3, "name": "Z"}, {"sq_id": 3, "name": "A"}])"));
}

TEST_F(Cockpit, PlaylistCountsAndTitles) {
  s.items = {item(1), item(2), item(3)};
  // Only entries with a title count: "en" and "it" stay, even with the number 7 as title, and "fr"
  // with nothing but a body falls out. The plain text on the next item is no table of languages
  // and gives null.
  s.items[0].i18n = json::parse(R"({"en": {"title": "Question"}, "fr": {"body_md": "Texte"}, "it": {"title": 7}})");
  s.items[1].i18n = json::parse(R"("odd")");
  s.items[1].complex_id = 4;
  s.items[1].playlist_item_id = 77;
  s.items[2].solution_md = "Lösung";
  s.items[2].state = ItemState::Revealed;
  // Holds sq_ids, so this marks the third item.
  s.solution_sent = {3};
  add("a", "A", false).answers[1] = json::object();  // answered, then left
  add("b", "B").answers[1] = json::object();
  add("group-r1-g1", "G", false).answers[1] = json::object();  // a group's answer is nobody gone
  s.participants.at("a").answers[99] = json::object();         // an answer to no item counts nowhere

  const auto list = snap().at("playlist");
  // Answers count for a, b and the group, connected or not, which makes 3. Of the two that are
  // disconnected, the group does not count as gone, so 1 remains.
  EXPECT_EQ(list[0].at("answers"), 3);
  EXPECT_EQ(list[0].at("gone_answered"), 1);
  EXPECT_EQ(list[0].at("titles"), json::parse(R"({"en": "Question", "it": 7})"));
  EXPECT_EQ(list[0].at("has_solution"), false);
  EXPECT_EQ(list[1].at("titles"), nullptr);
  EXPECT_EQ(list[1].at("complex_id"), 4);
  EXPECT_EQ(list[1].at("playlist_item_id"), 77);
  EXPECT_EQ(list[1].at("answers"), 0);
  EXPECT_EQ(list[2].at("status"), "revealed");
  EXPECT_EQ(list[2].at("has_solution"), true);
  EXPECT_EQ(list[2].at("solution_sent"), true);
}

TEST_F(Cockpit, ABigRoomCountsEveryItemsAnswersOnce) {
  // Enough people that the answers are counted in slices on several threads.
  s.items = {item(7), item(3), item(7), item(11)};  // an item twice gets the same counts
  constexpr int kPersons = 1300;
  for (int n = 0; n < kPersons; ++n) {
    auto& p = add("d" + std::to_string(n), "P" + std::to_string(n), n % 4 != 0);
    p.answers[7] = json::object();
    if (n % 2 == 0) p.answers[3] = json::object();
    p.answers[500] = json::object();  // no item of the playlist
  }
  for (int n = 0; n < 40; ++n) add("e" + std::to_string(n), "E", n % 2 == 0);  // nothing answered
  // The groups are disconnected and have answered, so they add 30 answers to question 11 and still
  // nobody to those gone.
  for (int g = 0; g < 30; ++g) add("group-r1-g" + std::to_string(g), "G", false).answers[11] = json::object();

  const auto list = snap().at("playlist");
  ASSERT_EQ(list.size(), 4u);
  struct Expected {
    // A position in the playlist and not an sq_id, because question 7 is there twice and both
    // entries have to be checked.
    std::size_t at;
    std::int64_t sq_id;
    int answers;
    int gone;
  };
  // Every fourth person is gone, so 325 of the 1300 who answered question 7. Question 3 has the
  // even numbers, 650 people; each multiple of 4 is even, so its number of gone people is 325 as
  // well.
  for (const auto& e : {Expected{0, 7, kPersons, kPersons / 4}, Expected{1, 3, kPersons / 2, kPersons / 4},
                        Expected{2, 7, kPersons, kPersons / 4}, Expected{3, 11, 30, 0}}) {
    SCOPED_TRACE(e.at);
    EXPECT_EQ(list[e.at].at("sq_id"), e.sq_id);
    EXPECT_EQ(list[e.at].at("answers"), e.answers);
    EXPECT_EQ(list[e.at].at("gone_answered"), e.gone);
  }
}

TEST_F(Cockpit, ComplexesKeyedAsText) {
  s.complexes[9] = state::ComplexInfo{"Neun", "Vorwort", nullptr};
  s.complexes[10] = state::ComplexInfo{"Zehn", "", json{{"en", {{"title", "Ten"}}}}};
  const auto j = snap();
  const auto text = j.at("complexes").dump();
  // The ids become text keys and sort as text, where "10" comes before "9", unlike the numbers in
  // the session's own table.
  EXPECT_LT(text.find("\"10\""), text.find("\"9\""));
  EXPECT_EQ(j.at("complexes").at("9"), (json{{"title", "Neun"}, {"preamble_md", "Vorwort"}, {"i18n", nullptr}}));
  EXPECT_EQ(j.at("complexes").at("10").at("i18n").at("en").at("title"), "Ten");
}

// Two blocks of two questions serve as stations, 20 and 30. Just 20 is in the table of blocks,
// slot g9 of the other has no group, and station 40 has no questions. The groups of a block are
// entered under its first question, 1 or 3.
class Stations : public Cockpit {
 protected:
  void SetUp() override {
    // Must be called here, as this override would otherwise skip the reset of the shared relay
    // state.
    Cockpit::SetUp();
    s.items = {item(1), item(2), item(3), item(4)};
    for (int n : {1, 2}) s.items[n - 1].complex_id = 20;
    for (int n : {3, 4}) s.items[n - 1].complex_id = 30;
    s.complexes[20] = state::ComplexInfo{"Station Blau", "", json{{"en", {{"title", "Blue"}}}}};
    GroupPhase phase;
    phase.groups = {group("group-r1-g1", "Eins"), group("group-r1-g2", "Zwei")};
    phase.task_of[1] = {"group-r1-g1", "group-r1-g2"};
    phase.task_of[3] = {"group-r1-g9", "group-r1-g2"};
    s.group_phase = phase;
    s.station_ids = {20, 30, 40};
  }
};

TEST_F(Stations, ViewsOfRunningStations) {
  s.items[1].state = ItemState::Open;
  s.items[1].deadline_ms = 123;
  add("group-r1-g1", "Eins").answers[1] = json::object();
  s.participants.at("group-r1-g1").answers[2] = json::object();
  add("group-r1-g2", "Zwei").answers[2] = json::object();
  s.participants.at("group-r1-g2").answers[3] = json::object();
  const auto list = snap().at("stations");
  ASSERT_EQ(list.size(), 2u) << "block 40 has no items";
  // A question counts as answered once all groups of the station have answered it: both did for 2,
  // but only the first did for 1. The deadline comes from the open question, and "slot" is the
  // first of the slots.
  EXPECT_EQ(list[0], json::parse(R"({"complex_id": 20, "title": "Station Blau", "i18n": {"en": {"title": "Blue"}},
      "slot": "group-r1-g1", "slots": ["group-r1-g1", "group-r1-g2"], "group_names": ["Eins", "Zwei"],
      "group_name": "Eins, Zwei", "questions": [{"sq_id": 1, "title": "Frage 1"}, {"sq_id": 2, "title": "Frage 2"}],
      "answered": [2], "deadline_ms": 123})"));
  // A slot without a group stays in the assignment, has no name, and never answers.
  EXPECT_EQ(list[1].at("title"), "") << "block missing from the table";
  EXPECT_EQ(list[1].at("i18n"), nullptr);
  EXPECT_EQ(list[1].at("slots"), json::parse(R"(["group-r1-g9", "group-r1-g2"])"));
  EXPECT_EQ(list[1].at("group_names"), json::parse(R"(["Zwei"])"));
  EXPECT_EQ(list[1].at("group_name"), "Zwei");
  // The second group did answer question 3, but the slot without a group can't, so the question
  // never counts as complete.
  EXPECT_EQ(list[1].at("answered"), json::array());
  EXPECT_EQ(list[1].at("deadline_ms"), nullptr);
  EXPECT_EQ(snap().at("standing_stations"), json::array()) << "stations are running";
}

TEST_F(Stations, MissingAssignmentHidesTheStation) {
  s.group_phase->task_of.erase(3);
  // An empty assignment hides station 20 just as the erased one hides 30. There is no station
  // without a group to work at it.
  s.group_phase->task_of[1] = {};
  EXPECT_EQ(snap().at("stations"), json::array());
  s.group_phase->task_of.clear();
  EXPECT_EQ(snap().at("stations"), json::array());
}

TEST_F(Stations, NoneWithoutGroupPhaseAndStandingOnesAfterwards) {
  s.standing_station_ids = {20};
  auto j = snap();
  EXPECT_EQ(j.at("stations").size(), 2u);
  // Standing stations wait as long as others run, even though 20 is already entered among them.
  EXPECT_EQ(j.at("standing_stations"), json::array());

  s.station_ids.clear();
  j = snap();
  ASSERT_EQ(j.at("standing_stations").size(), 1u);
  EXPECT_EQ(j.at("standing_stations")[0].at("complex_id"), 20);

  s.station_ids = {20};
  // Both lists depend on the group phase: without it neither the running nor the standing ids lead
  // to an entry.
  s.group_phase.reset();
  j = snap();
  EXPECT_EQ(j.at("stations"), json::array());
  EXPECT_EQ(j.at("standing_stations"), json::array());
}

TEST_F(Cockpit, RelayListsOfParticipants) {
  namespace rs = session::relay_state;
  add("a", "A");
  add("b", "B");
  // The relay sets also hold ids that are not in this session. The snapshot names those of its own
  // participants alone.
  rs::ALTE_APP.insert("a");
  rs::ALTE_APP.insert("not-here");
  rs::OHNE_DATEIEN.insert("b");
  rs::OHNE_DATEIEN.insert("gone");
  // In this state the file track is off, so b must not be reported although the entry is there.
  // Once the state is active, the same entry appears.
  rs::SPUR_STAND.store(rs::spur_ohne_ablage);
  auto j = snap();
  EXPECT_EQ(j.at("app_stale"), json::array({"a"}));
  EXPECT_EQ(j.at("files_stale"), json::array()) << "no file track";
  rs::SPUR_STAND.store(rs::spur_aktiv);
  j = snap();
  EXPECT_EQ(j.at("files_stale"), json::array({"b"}));
}

TEST_F(Cockpit, HandoutsAndWall) {
  add("a", "A");
  s.add_handout("Blatt", {protocol::FileItem{"datei/x.pdf", "x.pdf", "application/pdf", 10}}, state::handout_an::Alle{},
                kNow);
  s.qa.enabled = true;
  s.tempo.set_enabled(true);
  // The vote lies 10 ms before the snapshot's time and so still shows in the tempo view.
  s.tempo.vote("a", "fast", kNow - 10);
  const auto j = snap();
  EXPECT_EQ(j.at("handouts"), s.handouts_cockpit());
  EXPECT_EQ(j.at("handouts").size(), 1u);
  EXPECT_EQ(j.at("qa"), s.qa.cockpit());
  EXPECT_EQ(j.at("tempo").at("votes").size(), 1u);
}

// Odd state content yields nulls and empty lists, never an exception, and every member stays.
TEST_F(Cockpit, OddContentStillBuildsACompleteSnapshot) {
  // The options are a list, a text and null where an object is expected. The open poll therefore
  // has no usable switch and gets no chart.
  s.items = {item(1, "poll", json::array({1, 2})), item(2, "mc_single", json("x")), item(3, "scale", nullptr)};
  s.items[0].state = ItemState::Open;
  s.items[0].i18n = json::array();
  // None of these choices has a text as id: null, a list and a bare number. The group's answer is
  // kept with an empty list of choices.
  s.items[1].options = json::parse(R"({"choices": [{"id": null}, {"id": ["a"]}, 3]})");
  s.items[2].complex_id = 99;  // a block missing from the table
  s.items[2].state = ItemState::Revealed;
  GroupPhase phase;
  phase.groups = {group("group-r1-g1", "Eins")};
  phase.task_of[1] = {"group-r1-g7"};  // a slot without group
  s.group_phase = phase;
  // Block 99 does have a question, but no groups are assigned to it, so it is left out of the
  // stations.
  s.station_ids = {99};
  add("group-r1-g1", "Eins").answers[2] = json("loose");
  json j;
  ASSERT_NO_THROW(j = snap());
  // Compares the complete list again, so a part that can't be built must still leave its key in
  // the snapshot.
  EXPECT_EQ(keys_in_text_order(j), kMembers);
  EXPECT_EQ(j.at("live_chart"), nullptr);
  EXPECT_EQ(j.at("group_answers").at("2")[0].at("choice_ids"), json::array());
  EXPECT_EQ(j.at("group_phase").at("task_groups").at("1"), json::array());
  // The slot leads to no group, so the question has no first group to name here, while its empty
  // list in task_groups remains.
  EXPECT_FALSE(j.at("group_phase").at("task_of").contains("1"));
  EXPECT_EQ(j.at("stations"), json::array());
  EXPECT_EQ(j.at("playlist")[0].at("titles"), nullptr);
}

}  // namespace
}  // namespace zv::session
