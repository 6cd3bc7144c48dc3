/*
 * Drives the engine through its command queue and checks what becomes of answers, questions, pace
 * votes and group requests: who gets a reply, what reaches the store, and in which order. A test
 * first builds a complete SessionState, since the state is moved into World and the engine then
 * owns it on its own thread. It then sends commands and looks at the result from up to three
 * sides: messages a Device received, events a Subscriber saw, and operations the StubWriter
 * applied. Because the engine runs beside the test, settle() or eventually() has to come between a
 * command and its check, above all where the check is that nothing happened. Time for the rate
 * limits stands still until a test moves the fake clock.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "device_world.hpp"

namespace zv::session {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::World;
using testing::WorldOptions;

using testing::kChoices;
// Limits for the "ideas" item, whose answers carry a list of texts in place of one choice id.
const json kIdeas = json::parse(R"({"max_ideas":3,"max_len":100})");

// Every item is opened here, whatever state it came with, so a test that needs a closed item has
// to close it on the returned state.
state::SessionState lesson(std::vector<state::PlaylistItem> items) {
  for (auto& i : items) i.state = state::ItemState::Open;
  return state::SessionState("J", std::move(items));
}

// The time taken is fixed at 1.5 s, which the group test expects to find again in its AnswerIn.
// The delivery order is not set here; a test about ordering assigns it on the returned command.
cmd::Answer answer(std::string id, std::int64_t sq, json payload, std::string submit = "s1") {
  return cmd::Answer{std::move(id), sq, std::move(submit), std::move(payload), 1.5};
}

// Other engine errors would be listed here too, so tests compare the code or message and not just
// the count where it matters.
std::vector<json> rejections(testing::Device& d) { return testing::received(d, "error"); }

// Counts afresh over all events gathered so far, so it can be polled in eventually() without
// counting an event twice.
std::size_t answers_in(testing::Subscriber& sub) {
  sub.pump();
  std::size_t n = 0;
  for (const auto& e : sub.events) n += std::holds_alternative<event::AnswerIn>(*e);
  return n;
}

// The writer starts shut, which splits the test in two: first the operations pile up and no device
// may hear anything, then the queue is opened and the acknowledgements follow.
TEST(EngineAnswers, ThousandDevicesEachGetOneAcknowledgementAndTheStoreHearsFirst) {
  // The second option is writer_open: a writer exists, but nothing drains its queue until open()
  // is called.
  World w(lesson({testing::item(1, "mc_single", kChoices), testing::item(2, "ideas", kIdeas)}),
          WorldOptions{true, false, {}});
  std::vector<testing::Device> devices;
  for (int i = 0; i < 1000; ++i) {
    const auto id = "d" + std::to_string(i);
    ASSERT_TRUE(w.join_named(id, "P" + std::to_string(i)).has_value());
  }
  auto sub = w.subscriber();
  auto d7 = w.device("d7");
  // The submit id carries the device number, so the acknowledgement d7 gets can be told from
  // everybody else's: it must name "s7".
  for (int i = 0; i < 1000; ++i) w.send(answer("d" + std::to_string(i), 1, {{"choice", "a"}}, "s" + std::to_string(i)));
  // An idea is the one answer here that leads to two store operations, a RecordAnswer and a
  // ClusterAnswer. With 1000 joins and 1000 choices that makes 1000 + 1000 + 2 = 2002 queued
  // operations.
  w.send(answer("d7", 2, {{"ideas", json::array({"more light"})}}, "idea"));
  ASSERT_TRUE(testing::eventually([&] { return answers_in(sub) == 1001; }));
  // Held shut, the writer already holds every operation the answers produced before their AnswerIn.
  EXPECT_EQ(w.writer.queued(), 1000u /*joins*/ + 1000u + 2u);
  // An acknowledgement promises that the answer is stored, so none may go out while the writer has
  // committed nothing.
  EXPECT_TRUE(testing::received(d7, "answer_ack").empty());
  w.writer.open();
  ASSERT_TRUE(testing::eventually([&] { return testing::received(d7, "answer_ack").size() == 2; }));
  // Acknowledgements keep the order of the answers: "s7" was sent before "idea", so it comes
  // first.
  EXPECT_EQ(testing::received(d7, "answer_ack")[0], json({{"submit_id", "s7"}}));
  const auto ops = w.writer.applied();
  std::size_t records = 0;
  for (std::size_t k = 0; k < ops.size(); ++k)
    if (const auto* r = std::get_if<persist::RecordAnswer>(&ops[k])) {
      ++records;
      // Only d7 answered item 2. The ClusterAnswer has to be the very next operation after its
      // record, so that the store already holds the answer it refers to.
      if (r->sq_id == 2) {
        ASSERT_LT(k + 1, ops.size());
        const auto* cluster = std::get_if<persist::ClusterAnswer>(&ops[k + 1]);
        ASSERT_TRUE(cluster);
        EXPECT_EQ(cluster->client_id, "d7");
        EXPECT_EQ(cluster->cluster, "");
      }
    }
  EXPECT_EQ(records, 1001u);
}

// Checks back pressure: a full store queue makes the engine wait, and that must neither drop nor
// reorder answers, nor acknowledge one early.
TEST(EngineAnswers, HeldShutWriterAcknowledgesFiveThousandAnswersOnceItOpensAllInOrder) {
  World w(lesson({testing::item(1, "mc_single", kChoices)}), WorldOptions{true, false, {}});
  for (int i = 0; i < 1000; ++i)
    ASSERT_TRUE(w.join_named("d" + std::to_string(i), "P" + std::to_string(i)).has_value());
  auto sub = w.subscriber();
  // The answers are sent from a thread of their own. Once the engine waits for room it takes no
  // more commands, so these sends block, and the test thread must stay free to open the writer.
  std::thread devices([&] {
    for (int round = 0; round < 5; ++round)
      for (int i = 0; i < 1000; ++i)
        w.send(answer("d" + std::to_string(i), 1, {{"choice", round % 2 ? "b" : "a"}},
                      std::to_string(i) + "/" + std::to_string(round)));
  });
  // The writer's queue fills up and the engine waits for room: nothing is lost, nothing acknowledged.
  ASSERT_TRUE(testing::eventually([&] { return w.writer.queued() == persist_capacity; }));
  std::size_t acks = 0;
  // Starts again from zero over all events at each call, so polling does not add up. It searches
  // the wire text and parses nothing, as it runs over thousands of messages again and again.
  const auto count_acks = [&] {
    sub.pump();
    acks = 0;
    for (const auto& e : sub.events)
      if (const auto* t = std::get_if<event::ToClient>(e.get());
          t && t->wire.find("\"answer_ack\"") != std::string::npos)
        ++acks;
    return acks;
  };
  EXPECT_EQ(count_acks(), 0u);
  // Open first, join second: the sending thread may be blocked behind the waiting engine, and
  // joining it before the writer drains would hold until its sends time out.
  w.writer.open();
  devices.join();
  // Five rounds of 1000 devices give 5000. The stub lists an answer as applied before it runs the
  // completion, so once all acknowledgements are seen the applied list below is complete.
  ASSERT_TRUE(testing::eventually([&] { return count_acks() == 5000; }));
  // Grouped by device, because only the order within one device is promised to the reader of this
  // test; how devices interleave is left open.
  std::map<std::string, std::vector<std::string>> stored;
  for (const auto& r : w.writer.applied_of<persist::RecordAnswer>())
    stored[r.client_id].push_back(r.payload["choice"].get<std::string>());
  ASSERT_EQ(stored.size(), 1000u);
  // Even rounds send "a" and odd ones "b", so rounds 0 to 4 must be stored as a, b, a, b, a. A
  // lost, doubled or swapped answer breaks the pattern.
  for (const auto& [id, choices] : stored)
    EXPECT_EQ(choices, (std::vector<std::string>{"a", "b", "a", "b", "a"})) << id;
}

// With no writer there is no commit to wait for, so the engine acknowledges by itself. The stub is
// still open but has no sender in the engine, which lets settle() find its queue empty and return.
TEST(EngineAnswers, WithoutAWriterTheAcknowledgementGoesOutAtOnce) {
  World w(lesson({testing::item(1, "mc_single", kChoices)}), WorldOptions{false, true, {}});
  ASSERT_TRUE(w.join_named("d", "Dora").has_value());
  auto dev = w.device("d");
  w.send(answer("d", 1, {{"choice", "b"}}, "x1"));
  w.settle();
  EXPECT_EQ(testing::received(dev, "answer_ack"), std::vector<json>{json({{"submit_id", "x1"}})});
}

// Each case starts from a fresh World, so a trace left by one refusal cannot hide in the next.
TEST(EngineAnswers, RefusedAnswersTellTheDeviceAndChangeNothing) {
  // The message is compared in full, as it is the text the device shows; several causes share one
  // text on purpose of the table, such as a closed question and another group's task.
  struct Case {
    const char* what;
    std::string client;
    std::int64_t sq;
    json payload;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"invalid payload", "d", 1, {{"choice", "z"}}, "Die Antwort ist ungültig oder zu lang"},
      {"closed question", "d", 3, {{"choice", "a"}}, "Die Frage ist nicht (mehr) geöffnet"},
      {"another group's task", "d", 2, {{"choice", "a"}}, "Die Frage ist nicht (mehr) geöffnet"},
      {"plenum", "plenum", 1, {{"choice", "a"}}, "Unbekannte Frage"},
      {"listed in a group, never joined", "ghost", 1, {{"choice", "a"}}, "Unbekannte Frage"},
  };
  auto items =
      std::vector<state::PlaylistItem>{testing::item(1, "mc_single", kChoices), testing::item(2, "mc_single", kChoices),
                                       testing::item(3, "mc_single", kChoices)};
  for (const auto& c : cases) {
    auto s = lesson(items);
    // Has to come after lesson(), which opens every item.
    s.items[2].state = state::ItemState::Closed;
    s.join_as("d", std::string("Dora"), std::nullopt);
    s.join_as("e", std::string("Emil"), std::nullopt);
    state::GroupPhase phase;
    // "ghost" is listed as a member but never joins, so being named in a group must not be enough
    // to answer.
    phase.groups.push_back({"group-r1-g1", "Gruppe 1", {"d", "ghost"}, {"Dora", "Geist"}, std::nullopt});
    phase.groups.push_back({"group-r1-g2", "Gruppe 2", {"e"}, {"Emil"}, std::nullopt});
    // Item 2 is given to the second group alone. Device d sits in the first, so for d the item
    // counts as not open although its state is Open.
    phase.task_of[2] = {"group-r1-g2"};
    s.set_group_phase(phase);
    // The plenum is put straight into the map as a participant. It is therefore known to the
    // state, and its answer must be refused for what it is and not for being absent.
    s.participants["plenum"] = state::Participant{"plenum", "Plenum", {}, "", true, {}, false, 0, {}, {}, {}, {}};
    World w(std::move(s));
    auto dev = w.device(c.client);
    // Subscribed before the answer is sent, so that the missing events and snapshots checked below
    // really mean that none were published.
    auto sub = w.subscriber();
    w.send(answer(c.client, c.sq, c.payload, "sub-9"));
    w.settle();
    const auto errors = rejections(dev);
    ASSERT_EQ(errors.size(), 1u) << c.what;
    // The refusal repeats the item and the submit id, which lets a device match it to the answer
    // it sent.
    EXPECT_EQ(errors[0],
              json({{"code", "answer_rejected"}, {"message", c.message}, {"sq_id", c.sq}, {"submit_id", "sub-9"}}))
        << c.what;
    EXPECT_EQ(answers_in(sub), 0u) << c.what;
    EXPECT_TRUE(sub.snapshots().empty()) << c.what;
    EXPECT_TRUE(w.writer.applied_of<persist::RecordAnswer>().empty()) << c.what;
  }
}

// A relay may deliver a device's answers in another order than they were given, and an upload
// may hold an earlier one back: the later answer stands, the one delivered late is dropped
// without a reply, and the device is never told its answer was lost.
TEST(EngineAnswers, AnAnswerDeliveredBehindANewerOneOfItsDeviceNeverReplacesIt) {
  // `order` is the device's own count of when the answer was given, empty for pages that send
  // none. `taken` says whether an acknowledgement is expected; a delivery dropped as late gets
  // neither that nor an error.
  struct Delivery {
    std::string client;
    std::int64_t sq;
    std::string choice;
    std::string submit;
    std::optional<std::uint64_t> order;
    bool taken;
  };
  struct Case {
    const char* what;
    std::vector<Delivery> deliveries;
    std::map<std::pair<std::string, std::int64_t>, std::string> kept;
  };
  // Only a strictly lower order is dropped: 100 after 900 is ignored, while 900 after 900 is taken
  // and acknowledged again. In the last case order 50 on question 2 is taken although the same
  // device already reached 900 on question 1.
  const std::vector<Case> cases = {
      {"in the order given", {{"d", 1, "a", "c1", 100, true}, {"d", 1, "b", "c2", 900, true}}, {{{"d", 1}, "b"}}},
      {"the newer first, the older behind it",
       {{"d", 1, "b", "c2", 900, true}, {"d", 1, "a", "c1", 100, false}},
       {{{"d", 1}, "b"}}},
      {"the held answer sent again after a lost acknowledgement",
       {{"d", 1, "b", "c2", 900, true}, {"d", 1, "b", "c2", 900, true}},
       {{{"d", 1}, "b"}}},
      {"an older page's answers carry no order: the last delivered stands",
       {{"d", 1, "b", "c2", std::nullopt, true}, {"d", 1, "a", "c1", std::nullopt, true}},
       {{{"d", 1}, "a"}}},
      {"each device and each question has its own order",
       {{"d", 1, "b", "c2", 900, true}, {"e", 1, "a", "e1", 100, true}, {"d", 2, "a", "q2", 50, true}},
       {{{"d", 1}, "b"}, {{"e", 1}, "a"}, {{"d", 2}, "a"}}},
  };
  for (const auto& c : cases) {
    auto s = lesson({testing::item(1, "mc_single", kChoices), testing::item(2, "mc_single", kChoices)});
    s.join_as("d", std::string("Dora"), {});
    s.join_as("e", std::string("Emil"), {});
    World w(std::move(s));
    std::map<std::string, testing::Device> devices;
    devices.emplace("d", w.device("d"));
    devices.emplace("e", w.device("e"));
    // The acknowledgements each device should get, in order. A device without deliveries ends up
    // with an empty list, so it is also checked for having received none.
    std::map<std::string, std::vector<json>> acks;
    for (const auto& d : c.deliveries) {
      auto a = answer(d.client, d.sq, {{"choice", d.choice}}, d.submit);
      a.order = d.order;
      w.send(std::move(a));
      if (d.taken) acks[d.client].push_back(json({{"submit_id", d.submit}}));
    }
    w.settle();
    for (auto& [id, dev] : devices) {
      EXPECT_TRUE(testing::eventually([&] { return testing::received(dev, "answer_ack") == acks[id]; }))
          << c.what << " " << id;
      EXPECT_TRUE(rejections(dev).empty()) << c.what << " " << id;
    }
    // Later records overwrite earlier ones, so the map ends with the last value written per device
    // and question. A late answer that slipped through to the store would show up here.
    std::map<std::pair<std::string, std::int64_t>, std::string> kept;
    for (const auto& r : w.writer.applied_of<persist::RecordAnswer>())
      kept[{r.client_id, r.sq_id}] = r.payload["choice"].get<std::string>();
    EXPECT_EQ(kept, c.kept) << c.what;
  }
}

// One answer has two identities: the member who sent it and the group slot that holds it. The
// checks follow which of the two appears in the store, in the event and on the other members'
// screens.
TEST(EngineAnswers, AGroupAnswerGoesUnderTheSlotAndToTheOtherMembersOnly) {
  auto s = lesson({testing::item(1, "mc_single", kChoices)});
  for (const auto& [id, name] : {std::pair{"a", "Anna"}, {"b", "Ben"}, {"c", "Cleo"}})
    s.join_as(id, std::string(name), {});
  state::GroupPhase phase;
  phase.groups.push_back({"group-r1-g1", "Gruppe 1", {"a", "b", "c"}, {"Anna", "Ben", "Cleo"}, std::nullopt});
  s.set_group_phase(phase);
  World w(std::move(s));
  auto a = w.device("a");
  auto b = w.device("b");
  auto c = w.device("c");
  auto sub = w.subscriber();
  w.send(answer("b", 1, {{"choice", "a"}}, "g1"));
  ASSERT_TRUE(testing::eventually([&] { return testing::received(b, "answer_ack").size() == 1; }));
  w.settle();
  // Members are shown the sender's name, "Ben", while the stored row further down keeps the client
  // id, "b".
  const json shared = {{"sq_id", 1}, {"payload", {{"choice", "a"}}}, {"by", "Ben"}};
  EXPECT_EQ(testing::received(a, "group_answer"), std::vector<json>{shared});
  EXPECT_EQ(testing::received(c, "group_answer"), std::vector<json>{shared});
  EXPECT_TRUE(testing::received(b, "group_answer").empty());
  const auto rows = w.writer.applied_of<persist::RecordAnswer>();
  ASSERT_EQ(rows.size(), 1u);
  // The row is filed under the group's slot, so the three members share one answer; `by` keeps who
  // gave it.
  EXPECT_EQ(rows[0].client_id, "group-r1-g1");
  EXPECT_EQ(rows[0].by, "b");
  sub.pump();
  const event::AnswerIn* in = nullptr;
  for (const auto& e : sub.events)
    if (const auto* x = std::get_if<event::AnswerIn>(e.get())) in = x;
  ASSERT_TRUE(in);
  // The event keeps the sender as client_id and adds the slot as holder, with the group's title as
  // its label.
  EXPECT_EQ(in->client_id, "b");
  EXPECT_EQ(in->holder, "group-r1-g1");
  EXPECT_EQ(in->label, "Gruppe 1");
  EXPECT_EQ(in->time_taken_s, 1.5);
  // The group's members see it as answered by their group, with who answered.
  auto ask_state = w.join_named("c", "Cleo");
  ASSERT_TRUE(ask_state.has_value());
  // Cleo sent nothing herself, yet item 1 counts as answered for her because her group's slot
  // holds an answer.
  EXPECT_EQ(ask_state->answered, std::vector<std::int64_t>{1});
  ASSERT_EQ(ask_state->group_answers.size(), 1u);
  EXPECT_EQ(ask_state->group_answers[0].by, "Ben");
}

// A cockpit that opens after a resume (or a reload) asks for the answers it never saw come in: those
// restored with the state and those given since, each item for itself, the plenum's left out.
TEST(EngineAnswers, TheStandingAnswersOfAnItemListThoseFromBeforeTheBreakAndSince) {
  auto s = lesson({testing::item(1, "open"), testing::item(2, "mc_single", kChoices)});
  for (const auto& [id, name] : {std::pair{"a", "Anna"}, {"b", "Ben"}, {"c", "Cleo"}})
    s.join_as(id, std::string(name), {});
  // Recorded in the state before the engine starts, as after a restore. No time comes with these
  // answers, so time_taken_s is expected as null below.
  ASSERT_TRUE(s.record_answer("b", 1, {{"text", "vor der Pause"}}));
  ASSERT_TRUE(s.record_answer("a", 2, {{"choice", "a"}}));
  state::Participant plenum;
  plenum.client_id = "plenum";
  // The plenum also holds an answer to item 1. It must not be listed, which is why two entries are
  // expected there and not three.
  plenum.answers[1] = {{"text", "gemeinsam"}};
  s.participants.emplace("plenum", std::move(plenum));
  World w(std::move(s));
  auto sub = w.subscriber();
  w.send(answer("c", 1, {{"text", "danach"}}, "n1"));
  // Waits until the engine has taken Cleo's answer, so the list asked for next can contain it.
  ASSERT_TRUE(testing::eventually([&] { return answers_in(sub) == 1; }));
  // Gives JSON null when no reply came. A missing reply thus differs from an empty list, which is
  // what the check on item 9 relies on.
  const auto standing = [&](std::int64_t sq) {
    const auto got = w.ask<json>([sq](auto tx) { return cmd::StandingAnswers{sq, std::move(tx)}; });
    return got ? *got : json();
  };
  const auto first = standing(1);
  ASSERT_EQ(first.size(), 2u) << first;
  EXPECT_EQ(first[0], json({{"client_id", "b"},
                            {"label", "Ben"},
                            {"sq_id", 1},
                            {"time_taken_s", nullptr},
                            {"payload", {{"text", "vor der Pause"}}},
                            {"variant", false}}));
  EXPECT_EQ(first[1]["client_id"], "c");
  EXPECT_EQ(first[1]["payload"], json({{"text", "danach"}}));
  EXPECT_EQ(standing(2), json::array({{{"client_id", "a"},
                                       {"label", "Anna"},
                                       {"sq_id", 2},
                                       {"time_taken_s", nullptr},
                                       {"payload", {{"choice", "a"}}},
                                       {"variant", false}}}));
  // An item the lesson does not have gives an empty array and not an error.
  EXPECT_EQ(standing(9), json::array());
}

// Unlike commands that are dropped silently over the limit, these have a device waiting for an
// answer, so each must still get one, and without the request taking effect.
TEST(EngineAnswers, ARateLimitedAskOrGroupRequestIsStillAnswered) {
  auto s = lesson({testing::item(1, "mc_single", kChoices)});
  s.join_as("d", std::string("Dora"), {});
  s.qa.enabled = true;
  s.free_grouping = true;
  World w(std::move(s));
  auto dev = w.device("d");
  // The bucket's 40 commands go to answers; what follows is over the limit.
  for (int i = 0; i < 40; ++i) w.send(answer("d", 1, {{"choice", "a"}}, "ok" + std::to_string(i)));
  struct Case {
    std::string what;
    std::function<EngineCmd()> make;
    std::string reply;
    json payload;
  };
  const std::vector<Case> cases = {
      {"qa_ask",
       [] {
         return EngineCmd(cmd::QaAsk{"d", "Warum?", std::nullopt, std::nullopt});
       },
       "qa_reply", json({{"ok", false}, {"pending", false}, {"reason", "qa_too_fast"}})},
      {"group_create",
       [] {
         return EngineCmd(cmd::FreeGroup{"d", cmd::free_group::Create{}});
       },
       "free_groups", json({{"open", true}, {"groups", json::array()}})},
      {"group_join",
       [] {
         return EngineCmd(cmd::FreeGroup{"d", cmd::free_group::JoinLetter{"A"}});
       },
       "free_groups", json({{"open", true}, {"groups", json::array()}})},
  };
  for (const auto& c : cases) {
    // Both group cases are answered with "free_groups", so the count before each send is needed to
    // see that this very command brought one more.
    const auto before = testing::received(dev, c.reply).size();
    w.send(c.make());
    w.settle();
    const auto got = testing::received(dev, c.reply);
    ASSERT_EQ(got.size(), before + 1) << c.what;
    // Only the listed keys are compared; a reply may carry others. The empty group list shows that
    // the refused create made no group.
    for (const auto& [key, value] : c.payload.items()) EXPECT_EQ(got.back()[key], value) << c.what << " " << key;
  }
}

// The stub's `lose` hook decides for each answer whether its write fails and what the database
// still holds. The engine must then tell the device and put its own state back to that value.
TEST(EngineAnswers, AnAnswerTheStoreLostIsTakenBackToWhatTheStoreHolds) {
  json live = kChoices;
  // Makes the cockpit's snapshot carry the poll's chart, through which the test can see the
  // engine's current answer.
  live["live_result"] = true;
  auto s = lesson({testing::item(1, "poll", live)});
  s.join_as("d", std::string("Dora"), {});
  World w(std::move(s));
  auto dev = w.device("d");
  auto sub = w.subscriber();
  std::mutex m;
  std::set<std::string> failing;  // payload choices whose write fails
  // The last answer whose write succeeded. It stays empty until one does, so a first loss leads
  // back to no answer at all.
  std::optional<persist::StoredAnswer> in_store;
  // Runs on the engine's thread while the test thread changes `failing`, hence the lock. Returning
  // false lets the write through and remembers it; returning true fails it and hands over the last
  // kept answer.
  w.writer.lose = [&](const persist::RecordAnswer& a, std::optional<persist::StoredAnswer>& stored) {
    std::lock_guard lock(m);
    if (!failing.contains(a.payload.value("choice", ""))) {
      in_store = persist::StoredAnswer{a.payload, false, std::nullopt, ""};
      return false;
    }
    stored = in_store;
    return true;
  };
  // The live chart of the poll in the cockpit's last snapshot.
  std::function<const json*(const json&)> chart_in = [&](const json& v) -> const json* {
    // Searches the snapshot depth first for an object with a chart for item 1, so the test does
    // not depend on where in the view the chart sits.
    if (v.is_object() && v.contains("chart") && v.value("sq_id", 0) == 1) return &v["chart"];
    if (v.is_structured())
      for (const auto& e : v)
        if (const auto* c = chart_in(e)) return c;
    return nullptr;
  };
  // Looks only at the newest snapshot and compares the counts as text in the order of the choices:
  // "[1,0]" is one vote for "a" and none for "b".
  const auto chart_counts = [&](const std::string& want) {
    return testing::eventually([&] {
      const auto snaps = sub.snapshots();
      if (snaps.empty()) return false;
      const auto* chart = chart_in(snaps.back());
      return chart && (*chart)["counts"].dump() == want;
    });
  };
  // `rejected` is the running total over all steps so far, as the device keeps its messages. The
  // third step raises it from 1 to 2, the fourth with its two losses to 4.
  struct Step {
    std::string what;
    std::vector<std::string> sent;  // in order; names ending in "!" fail in the store
    std::string counts;
    std::size_t rejected;
  };
  // The steps build on each other: "a" kept in the second is what the third and fourth fall back
  // to. In the last one "b" is kept after the lost "a", so the failure of "a" must not bring the
  // older answer back over it.
  const std::vector<Step> steps = {
      {"a lost first answer leaves nothing", {"a!"}, "[0,0]", 1},
      {"a kept answer stands", {"a"}, "[1,0]", 1},
      {"a lost replacement goes back to the kept one", {"b!"}, "[1,0]", 2},
      {"two lost in a row still go back to the kept one", {"b!", "b!"}, "[1,0]", 4},
      {"a lost answer already replaced by a kept one changes nothing", {"a!", "b"}, "[0,1]", 5},
  };
  for (const auto& step : steps) {
    for (const auto& name : step.sent) {
      const bool fails = name.ends_with('!');
      const std::string choice = fails ? name.substr(0, name.size() - 1) : name;
      {
        std::lock_guard lock(m);
        if (fails)
          failing.insert(choice);
        else
          failing.erase(choice);
      }
      w.send(answer("d", 1, {{"choice", choice}}, step.what + name));
      // The writer must have judged this answer before `failing` changes for the next one;
      // otherwise a write meant to fail could go through.
      w.settle();
    }
    // The stub reports a failure from another thread, which settle() does not wait for, so the
    // rejection has to be polled.
    ASSERT_TRUE(testing::eventually([&] { return rejections(dev).size() == step.rejected; })) << step.what;
    // Asks for a new snapshot after the rollback, so the chart is not read from a view published
    // earlier.
    w.send(cmd::RequestState{});
    EXPECT_TRUE(chart_counts(step.counts)) << step.what;
  }
  EXPECT_EQ(rejections(dev).back()["message"], "Die Antwort konnte nicht gespeichert werden");
}

// Over the limit an answer is refused with a message, since the device must know it was not taken,
// while a pace vote is dropped without a word.
TEST(EngineAnswers, TheBucketRefusesAnswersAndIgnoresOtherCommandsUntilItRefills) {
  auto s = lesson({testing::item(1, "mc_single", kChoices)});
  s.join_as("d", std::string("Dora"), {});
  s.tempo.enabled = true;
  World w(std::move(s));
  auto dev = w.device("d");
  // Uses up the whole bucket. The fake clock does not move meanwhile, so nothing is refilled and
  // the 41st command is the first one over the limit.
  for (int i = 0; i < 40; ++i) w.send(answer("d", 1, {{"choice", "a"}}, "ok" + std::to_string(i)));
  w.send(answer("d", 1, {{"choice", "a"}}, "over"));
  w.send(cmd::Tempo{"d", "slow"});
  w.settle();
  const auto errors = rejections(dev);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["message"], "Zu viele Antworten in kurzer Zeit");
  EXPECT_EQ(errors[0]["submit_id"], "over");
  EXPECT_TRUE(testing::received(dev, "tempo").empty());
  // 100 ms give back one command.
  w.clock.now += 100;
  w.send(cmd::Tempo{"d", "slow"});
  // One refilled command pays for "slow" only, so this second vote is dropped and a single "tempo"
  // message is expected.
  w.send(cmd::Tempo{"d", "fast"});
  w.settle();
  EXPECT_EQ(testing::received(dev, "tempo").size(), 1u);
  // The 40 accepted answers and no more: "over" never reached the store.
  EXPECT_EQ(w.writer.applied_of<persist::RecordAnswer>().size(), 40u);
}

// The plenum is a participant in the state but not a person. The ask is refused with a reason, the
// vote is answered with the plenum's unchanged own votes, and the pace vote gets no reply.
TEST(EngineAnswers, ThePlenumCannotAskVoteOrVoteOnThePace) {
  auto s = lesson({});
  s.participants["plenum"] = state::Participant{"plenum", "Plenum", {}, "", true, {}, false, 0, {}, {}, {}, {}};
  s.qa.enabled = true;
  s.tempo.enabled = true;
  World w(std::move(s));
  auto dev = w.device("plenum");
  auto sub = w.subscriber();
  w.send(cmd::QaAsk{"plenum", "Warum?", std::nullopt, std::nullopt});
  w.send(cmd::QaVote{"plenum", 1, true});
  w.send(cmd::Tempo{"plenum", "slow"});
  w.settle();
  EXPECT_EQ(testing::received(dev, "qa_reply"),
            std::vector<json>{json({{"ok", false}, {"pending", false}, {"reason", "qa_not_person"}})});
  EXPECT_EQ(testing::received(dev, "qa_mine").size(), 1u);
  EXPECT_TRUE(testing::received(dev, "tempo").empty());
  // None of the three commands changed anything, so the cockpit gets no new view.
  EXPECT_TRUE(sub.snapshots().empty());
}

// A class of a hundred posts its ten questions each and fills the wall's places: a late pupil's
// post is refused with its reason, and once the teacher hides one item it is taken.
TEST(EngineAnswers, AFullWallNamesItsReasonAndTheTeachersHidingReopensIt) {
  auto s = lesson({});
  for (int d = 0; d < 100; ++d) s.join_as("d" + std::to_string(d), "P" + std::to_string(d), {});
  s.join_as("late", std::string("Lea"), {});
  s.qa.enabled = true;
  // Lets posts reach the whole class and not only the teacher.
  s.qa.all_allowed = true;
  World w(std::move(s));
  for (int i = 0; i < 10; ++i) {
    // The texts differ by round, because the same text from the same device would be answered with
    // its first item and fill no further place. Ten rounds of 100 devices give 1000 items.
    for (int d = 0; d < 100; ++d)
      w.send(cmd::QaAsk{"d" + std::to_string(d), "Frage " + std::to_string(i), std::nullopt, std::nullopt});
    w.settle();
    w.clock.now += 3000;
  }
  auto late = w.device("late");
  w.send(cmd::QaAsk{"late", "Meine Frage", std::nullopt, std::nullopt});
  w.settle();
  // Item ids start at 1, so this hides the very first post and frees one place.
  const auto hidden = w.result([](ResultReply tx) { return cmd::QaAction{1, qa::QaAction::Hide, std::move(tx)}; });
  ASSERT_TRUE(hidden.has_value());
  w.clock.now += 3000;
  w.send(cmd::QaAsk{"late", "Meine Frage", std::nullopt, std::nullopt});
  w.settle();
  const auto replies = testing::received(late, "qa_reply");
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], json({{"ok", false}, {"pending", false}, {"reason", "qa_wall_full"}}));
  EXPECT_EQ(replies[1]["ok"], true);
}

// A repeated question is treated as the same one: the device gets the first item's id again, and
// nothing new is stored or shown.
TEST(EngineAnswers, AskingTwiceAnswersTheFirstItemAndATeacherQuestionStaysWithItsAuthor) {
  auto s = lesson({});
  s.join_as("a", std::string("Anna"), {});
  s.join_as("b", std::string("Ben"), {});
  s.qa.enabled = true;
  World w(std::move(s));
  auto a = w.device("a");
  auto b = w.device("b");
  auto sub = w.subscriber();
  w.send(cmd::QaAsk{"a", "Wie weiter?", std::nullopt, std::nullopt});
  w.settle();
  // A minute passes, so the second ask is not held back by a limit and its reply shows the
  // handling of the repeat itself.
  w.clock.now += 60'000;
  w.send(cmd::QaAsk{"a", "Wie weiter?", std::nullopt, std::nullopt});
  w.settle();
  const auto replies = testing::received(a, "qa_reply");
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0]["ok"], true);
  EXPECT_EQ(replies[1]["id"], replies[0]["id"]);
  EXPECT_EQ(w.writer.applied_of<persist::UpsertQa>().size(), 1u);
  const auto stored = w.writer.applied_of<persist::UpsertQa>()[0].item;
  // No reach was asked for and posts to all are not allowed in this state, so the item goes to the
  // teacher. Only its author sees it on a device; Ben gets no view.
  EXPECT_EQ(stored.reach, qa::QaReach::Teacher);
  EXPECT_EQ(testing::received(a, "qa").size(), 1u);
  EXPECT_TRUE(testing::received(b, "qa").empty());
  // One snapshot for the first ask. The repeat changed nothing and must not publish another.
  EXPECT_EQ(sub.snapshots().size(), 1u);
}

// A busy wall: the first change goes out at once, the ones behind it as one view when the wall's
// pace allows, which shows them all; no device gets a view per post and vote.
TEST(EngineAnswers, TheWallsViewsGoOutAtThePaceWithTheLatestState) {
  auto s = lesson({});
  const std::vector<std::string> ids = {"a", "b", "c", "d", "e"};
  for (const auto& id : ids) s.join_as(id, "P" + id, {});
  s.qa.enabled = true;
  s.qa.all_allowed = true;
  WorldOptions o;
  // This period runs in real time, not on the fake clock. It has to be long enough for the whole
  // burst to be sent and settled before the next view is due.
  o.wall_period = 400ms;
  World w(std::move(s), o);
  std::vector<testing::Device> devices;
  for (const auto& id : ids) devices.push_back(w.device(id));
  w.send(cmd::QaAsk{"a", "Erste Frage", std::nullopt, qa::QaReach::All});
  w.settle();
  for (auto& d : devices) EXPECT_EQ(testing::received(d, "qa").size(), 1u) << "the first post at once";
  // Starts at 1, leaving out the author of the first post: four more posts, then four votes for
  // item 1, eight changes in all.
  for (std::size_t i = 1; i < ids.size(); ++i)
    w.send(cmd::QaAsk{ids[i], "Frage " + ids[i], std::nullopt, qa::QaReach::All});
  for (std::size_t i = 1; i < ids.size(); ++i) w.send(cmd::QaVote{ids[i], 1, true});
  w.settle();
  for (auto& d : devices) EXPECT_EQ(testing::received(d, "qa").size(), 1u) << "the burst waits for the pace";
  ASSERT_TRUE(testing::eventually([&] { return testing::received(devices[0], "qa").size() == 2; }));
  // Leaves a moment for a surplus view to arrive, so that the count of two is not merely read too
  // early.
  std::this_thread::sleep_for(100ms);
  for (auto& d : devices) {
    const auto views = testing::received(d, "qa");
    ASSERT_EQ(views.size(), 2u) << "one view for the whole burst";
    const auto& items = views.back()["items"];
    // The second view holds the first post and the four of the burst. Item 1 has the votes of b,
    // c, d and e.
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0]["id"], 1);
    EXPECT_EQ(items[0]["votes"], 4);
  }
}

// A device whose connection lost events gets the wall's whole view and its own votes once, and
// the changes since that view afterwards; a page that takes whole views anyway, or a device that
// is not there, gets nothing extra.
TEST(EngineAnswers, ADeviceThatLostEventsGetsTheWallWholeThenChangesAgain) {
  auto s = lesson({});
  for (const auto* id : {"a", "b", "old"}) s.join_as(id, std::string("P") + id, {});
  s.qa.enabled = true;
  s.qa.all_allowed = true;
  // Devices a and b are registered as taking changes from their present view on. "old" is not, so
  // it keeps getting whole views.
  s.qa_joined("a", true, s.qa_for("a"));
  s.qa_joined("b", true, s.qa_for("b"));
  WorldOptions o;
  // Keeps the pace out of the way, so each change goes out almost at once.
  o.wall_period = 1ms;
  World w(std::move(s), o);
  auto a = w.device("a");
  auto b = w.device("b");
  auto old = w.device("old");
  w.send(cmd::QaAsk{"b", "Wie weiter?", std::nullopt, qa::QaReach::All});
  w.settle();
  ASSERT_EQ(testing::received(a, "qa").size(), 1u);
  EXPECT_TRUE(testing::received(a, "qa")[0].value("changes", false));

  // Own votes may have been sent before, so only the increase after the request is checked.
  const auto mine_before = testing::received(a, "qa_mine").size();
  // Three requests with different outcomes: a gets the whole view and its votes, "old" takes whole
  // views anyway and gets nothing extra, and "nobody" is not a participant and must be ignored.
  w.send(cmd::QaWhole{"a"});
  w.send(cmd::QaWhole{"old"});
  w.send(cmd::QaWhole{"nobody"});
  w.settle();
  const auto views = testing::received(a, "qa");
  ASSERT_EQ(views.size(), 2u);
  // A whole view is told from an update by the absence of "changes".
  EXPECT_FALSE(views[1].contains("changes")) << "the whole view";
  ASSERT_EQ(views[1]["items"].size(), 1u);
  EXPECT_EQ(views[1]["items"][0]["text"], "Wie weiter?");
  EXPECT_EQ(testing::received(a, "qa_mine").size(), mine_before + 1);
  EXPECT_EQ(testing::received(b, "qa").size(), 1u);
  EXPECT_EQ(testing::received(old, "qa").size(), 1u) << "only the post's view";

  const auto id = views[1]["items"][0]["id"];
  // The whole view became the new base for a, so the next change must again arrive as an update
  // that names only the item voted on, with nothing gone.
  w.send(cmd::QaVote{"a", id.get<std::uint32_t>(), true});
  ASSERT_TRUE(testing::eventually([&] { return testing::received(a, "qa").size() == 3; }));
  const auto change = testing::received(a, "qa")[2];
  EXPECT_TRUE(change.value("changes", false)) << "changes again, from the whole view";
  ASSERT_EQ(change["changed"].size(), 1u);
  EXPECT_EQ(change["changed"][0]["votes"], 1);
  EXPECT_TRUE(change["gone"].empty());
}

// A refused group request is still answered with the current groups, so the device's display stays
// right, but it may not touch the store or the cockpit.
TEST(EngineAnswers, FreeGroupRefusalsShowTheUnchangedGroups) {
  auto s = lesson({});
  s.join_as("a", std::string("Anna"), {});
  s.participants["plenum"] = state::Participant{"plenum", "Plenum", {}, "", true, {}, false, 0, {}, {}, {}, {}};
  s.set_free_grouping(true);
  World w(std::move(s));
  auto a = w.device("a");
  auto plenum = w.device("plenum");
  auto sub = w.subscriber();
  // No group has the letter Q, and the plenum is no person who could open one, so both requests
  // fail.
  w.send(cmd::FreeGroup{"a", cmd::free_group::JoinLetter{"Q"}});
  w.send(cmd::FreeGroup{"plenum", cmd::free_group::Create{}});
  w.settle();
  EXPECT_EQ(testing::received(a, "free_groups"), std::vector<json>{json({{"open", true}, {"groups", json::array()}})});
  EXPECT_EQ(testing::received(plenum, "free_groups").size(), 1u);
  EXPECT_TRUE(sub.snapshots().empty());
  // The participants were placed in the state before the engine started, so not even a join has
  // been written and the list must be wholly empty.
  EXPECT_TRUE(w.writer.applied().empty());
  w.send(cmd::FreeGroup{"a", cmd::free_group::Create{}});
  w.settle();
  const auto rows = w.writer.applied_of<persist::UpsertParticipant>();
  ASSERT_EQ(rows.size(), 1u);
  // The first group gets the letter A, so the refused requests before it have used none up.
  EXPECT_EQ(rows[0].client_id, "group-free-A");
  EXPECT_EQ(rows[0].label, "A");
  EXPECT_EQ(sub.snapshots().size(), 1u);
}

}  // namespace
}  // namespace zv::session
