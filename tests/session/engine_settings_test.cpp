/*
 * Runs question-wall and pace-vote commands through a World built on one prepared lesson and
 * checks what comes out: the reply, the rows written, the messages to devices and the cockpit
 * snapshots. A test subscribes before it sends, because the assertions count what the subscriber
 * received. It then calls settle before reading, so that absent or repeated output is noticed too.
 * Recipients are compared as multisets, where a message sent twice shows up as a second entry.
 */
#include <gtest/gtest.h>

#include <set>

#include "device_world.hpp"

namespace zv::session {
namespace {

using nlohmann::json;
using state::SessionError;
using Code = SessionError::Code;
using testing::World;

using testing::failed;

// The label is copied from client_id after the move, since author is empty or unspecified by then.
qa::QaItem wall_item(std::uint32_t id, std::string author, std::optional<json> file = std::nullopt) {
  qa::QaItem item;
  item.id = id;
  item.client_id = std::move(author);
  item.label = item.client_id;
  item.text = "Frage " + std::to_string(id);
  item.file = std::move(file);
  return item;
}

// Anna asked item 1 (with a PDF) and Ben item 2; Cleo is away; the wall is on.
state::SessionState wall_lesson() {
  state::SessionState s("J", {});
  for (const auto& [id, name] : {std::pair{"anna", "Anna"}, {"ben", "Ben"}, {"cleo", "Cleo"}})
    s.join_as(id, std::string(name), {});
  // Cleo stays in the roster but is away, so she must be missing from the receiver lists below.
  s.participants["cleo"].connected = false;
  // The projector and the group device are connected without being persons; a broadcast that went
  // by the connected flag alone would list them too.
  s.participants["plenum"].connected = true;
  s.participants["group-r1-g1"].connected = true;
  s.qa.enabled = true;
  s.qa.items = {
      wall_item(
          1, "anna",
          json{{"ref", std::string(64, 'a') + ".pdf"}, {"name", "x.pdf"}, {"mime", "application/pdf"}, {"size", 3}}),
      wall_item(2, "ben")};
  s.qa.next_id = 2;
  return s;
}

using testing::receivers;

// Gives JSON null while no snapshot has arrived; otherwise the newest one, which reflects the
// commands handled so far.
json last_wall(testing::Subscriber& sub) {
  const auto snaps = sub.snapshots();
  return snaps.empty() ? json() : snaps.back()["qa"];
}

TEST(EngineSettings, HideBelowIsCappedAtFifty) {
  // 200 is cut to 50, the limit itself passes, and 7 and 0 stay as sent, so zero is a legal value.
  for (const auto& [sent, kept] : {std::pair{200u, 50u}, {50u, 50u}, {7u, 7u}, {0u, 0u}}) {
    World w(wall_lesson());
    auto sub = w.subscriber();
    w.ack([n = sent](AckReply r) { return cmd::QaHideBelow{n, std::move(r)}; });
    w.settle();
    EXPECT_EQ(last_wall(sub)["hide_below"], kept) << sent;
    EXPECT_EQ(receivers(sub, "qa"), (std::multiset<std::string>{"anna", "ben"})) << sent;
  }
}

TEST(EngineSettings, SwitchingTheWallOffClearsTheProjectorBeforeTheWallGoesOut) {
  auto s = wall_lesson();
  s.qa.shown = 2;
  World w(std::move(s));
  auto sub = w.subscriber();
  w.ack([](AckReply r) { return cmd::QaSet{false, true, true, std::move(r)}; });
  w.settle();
  const auto wall = last_wall(sub);
  EXPECT_EQ(wall["enabled"], false);
  EXPECT_EQ(wall["moderated"], true);
  EXPECT_EQ(wall["all_allowed"], true);
  EXPECT_TRUE(wall["shown"].is_null());
  // Turning it on again does not bring the item back onto the projector.
  w.ack([](AckReply r) { return cmd::QaSet{true, false, false, std::move(r)}; });
  w.ack([](AckReply r) { return cmd::QaAttach{true, std::move(r)}; });
  w.settle();
  EXPECT_TRUE(last_wall(sub)["shown"].is_null());
  EXPECT_EQ(last_wall(sub)["attach_allowed"], true);
  // Three commands, each sending the wall once to the two connected people, make six messages.
  EXPECT_EQ(receivers(sub, "qa"), (std::multiset<std::string>{"anna", "anna", "anna", "ben", "ben", "ben"}));
}

TEST(EngineSettings, AnActionPersistsTheItemOnceAndTellsItsAuthorOnly) {
  World w(wall_lesson());
  auto sub = w.subscriber();
  // No item has id 9; an unknown id is refused with the same code as a forbidden action.
  EXPECT_EQ(w.result([](ResultReply r) {
    return cmd::QaAction{9, qa::QaAction::Answer, std::move(r)};
  }),
            failed(Code::TransitionNotAllowed));
  // Only an image can be shown as a file.
  EXPECT_EQ(w.result([](ResultReply r) {
    return cmd::QaAction{1, qa::QaAction::ShowFile, std::move(r)};
  }),
            failed(Code::TransitionNotAllowed));
  // Settling first gives a wrongly queued write or snapshot time to appear before its absence is
  // checked.
  w.settle();
  EXPECT_TRUE(w.writer.applied_of<persist::UpsertQa>().empty());
  EXPECT_TRUE(sub.snapshots().empty());

  EXPECT_EQ(w.result([](ResultReply r) { return cmd::QaAction{2, qa::QaAction::Answer, std::move(r)}; }), Result());
  w.settle();
  const auto ops = w.writer.applied_of<persist::UpsertQa>();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].item.id, 2u);
  EXPECT_EQ(ops[0].item.status, qa::QaStatus::Answered);
  // The author gets a personal message in addition to the wall, which goes to both connected
  // people.
  EXPECT_EQ(receivers(sub, "qa_mine"), std::multiset<std::string>{"ben"});
  EXPECT_EQ(receivers(sub, "qa"), (std::multiset<std::string>{"anna", "ben"}));
  EXPECT_EQ(sub.snapshots().size(), 1u);
}

TEST(EngineSettings, TagsLongerThanThirtyCharactersAfterNormalisingAreRefused) {
  World w(wall_lesson());
  EXPECT_EQ(w.result([](ResultReply r) {
    return cmd::QaTag{std::string(31, 'x'), 1, std::move(r)};
  }),
            failed(Code::TransitionNotAllowed));
  EXPECT_EQ(w.result([](ResultReply r) {
    return cmd::QaTag{"ok", 7, std::move(r)};
  }),
            failed(Code::TransitionNotAllowed));
  w.settle();
  EXPECT_TRUE(w.writer.applied_of<persist::UpsertQa>().empty());
  // Runs of blanks count as one: thirty characters after normalising pass.
  const std::string spaced = "  " + std::string(14, 'a') + "    " + std::string(15, 'b') + " ";
  EXPECT_EQ(w.result([&](ResultReply r) { return cmd::QaTag{spaced, 1, std::move(r)}; }), Result());
  w.settle();
  const auto ops = w.writer.applied_of<persist::UpsertQa>();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].item.tag, std::string(14, 'a') + " " + std::string(15, 'b'));
}

TEST(EngineSettings, SwitchingThePaceVoteOffForgetsTheVotesAndTellsEveryConnectedPerson) {
  auto s = wall_lesson();
  s.tempo.enabled = true;
  s.tempo.votes["anna"] = {"fast", 1'700'000'000'000};
  World w(std::move(s));
  auto sub = w.subscriber();
  auto anna = w.device("anna");
  w.ack([](AckReply r) { return cmd::TempoSet{false, std::move(r)}; });
  w.settle();
  EXPECT_EQ(receivers(sub, "tempo"), (std::multiset<std::string>{"anna", "ben"}));
  // Switching off is announced to the device as a single null, not as an object with enabled
  // false.
  EXPECT_EQ(testing::received(anna, "tempo"), std::vector<json>{json(nullptr)});
  ASSERT_FALSE(sub.snapshots().empty());
  EXPECT_EQ(sub.snapshots().back()["tempo"]["votes"], json::array());

  w.ack([](AckReply r) { return cmd::TempoSet{true, std::move(r)}; });
  w.settle();
  // An empty "mine" shows that the earlier "fast" did not survive the off and on.
  EXPECT_EQ(testing::received(anna, "tempo").back(), json({{"enabled", true}, {"mine", ""}}));
}

}  // namespace
}  // namespace zv::session
