// Handing out a message and files to the running session: the checks before the engine, the
// recipients, and what the devices receive.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/handouts.hpp"
#include "common/i18n.hpp"
#include "live/handouts.hpp"
#include "session/relay_state.hpp"
#include "steer_lesson.hpp"

namespace zv::live {
namespace {

using nlohmann::json;
using session::testing::received;
using testing::Lesson;

namespace relay = session::relay_state;

// Repeats whole pieces, so n counts characters even where one takes several bytes: 600 times "ä"
// is 1200 bytes in UTF-8.
std::string times(const std::string& piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// The ref is 63 zeros and one digit, 64 characters before the ending. Only the last digit of n
// counts, so entry(10) has the same ref as entry(0), while entries(10) holds ten different ones.
json entry(int n, const std::string& name = "Blatt.pdf") {
  return {{"ref", times("0", 63) + std::to_string(n % 10) + ".pdf"},
          {"name", name},
          {"mime", "application/pdf"},
          {"size", 1200}};
}
json entries(int count) {
  json list = json::array();
  for (int i = 0; i < count; ++i) list.push_back(entry(i));
  return list;
}
// The defaults mean no text and no chosen recipients, which addresses everyone in the session.
json handout(const json& files, const json& text = nullptr, const json& groups = json::array(),
             const json& clients = json::array()) {
  return {{"files", files}, {"text", text}, {"groups", groups}, {"clients", clients}};
}

// Anna and Ben are one group each.
struct Files : ::testing::Test {
  // The callback puts the group phase into the session state, so that a handout can address Anna
  // alone by group-r1-g1 and Ben alone by group-r1-g2.
  Files()
      : l([](session::state::SessionState& s) {
          session::state::GroupPhase phase;
          phase.groups = {{"group-r1-g1", "Gruppe 1", {"a"}, {"Anna"}, std::nullopt},
                          {"group-r1-g2", "Gruppe 2", {"b"}, {"Ben"}, std::nullopt}};
          s.group_phase = phase;
        }) {
    ::zv::commands::handouts::bind(l.bench.registry);
  }
  // SPUR_STAND outlives the fixture, so it is put back after each test; otherwise a state set by
  // one test would decide whether the next may send files.
  ~Files() override { relay::SPUR_STAND.store(relay::spur_ohne_relay); }

  // The list keeps growing over a test, as earlier messages stay in it. Tests that send more than
  // once compare sizes or count from the start.
  std::vector<json> got(session::testing::Device& d) {
    l.ok("session_dismiss_discussion");  // a round trip: what was sent has been sent
    return received(d, "files");
  }
  // Whether the cockpit comes to list n handouts.
  bool handouts(std::size_t n) {
    return l.latest([&](const json& snap) { return snap.at("handouts").size() == n; });
  }

  Lesson l;
};

// The command's result is the number of devices addressed, here 2 for Anna and Ben.
TEST_F(Files, TheMessageIsTrimmedAndCutByCharacters) {
  const std::string long_text = "  " + times("ä", 600) + "  ";
  EXPECT_EQ(l.ok("session_send_files", handout(json::array(), long_text)), 2);
  const auto messages = got(*l.anna);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].at("text"), times("ä", 500));
  EXPECT_EQ(messages[0].at("id"), 1);
  // Trimming comes before cutting. Without the space 502 characters remain, and the first 500 are
  // 499 "€" and the "x". Cutting first would spend one place on the space and lose the "x".
  EXPECT_EQ(handout_text(std::string(" ") + times("€", 499) + "xyz"), times("€", 499) + "x");
  EXPECT_EQ(handout_text(std::nullopt), "");
}

TEST_F(Files, FileItemsPointIntoTheFileFolder) {
  const json files = json::array({entry(1, "Übung 1.pdf"), entry(2)});
  EXPECT_EQ(l.ok("session_send_files", handout(files, "Bitte lesen")), 2);
  const auto messages = got(*l.ben);
  ASSERT_EQ(messages.size(), 1u);
  const auto& items = messages[0].at("files");
  ASSERT_EQ(items.size(), 2u);
  // Comparing the whole object also shows that the item has just these four keys: the ref reaches
  // the device only as part of the path.
  EXPECT_EQ(items[0], (json{{"path", "datei/" + entry(1).at("ref").get<std::string>()},
                            {"name", "Übung 1.pdf"},
                            {"mime", "application/pdf"},
                            {"size", 1200}}));
  EXPECT_EQ(items[1].at("path"), "datei/" + entry(2).at("ref").get<std::string>());
  EXPECT_EQ(messages[0].at("text"), "Bitte lesen");
}

// Every refusal comes before the engine: nobody receives anything.
TEST_F(Files, RefusedHandoutsReachNobody) {
  const char* empty = "Nachricht ist leer";
  const char* invalid = "Keine gültigen Dateien (höchstens 10)";
  // An entry must have exactly the four keys of entry(), so one key too many is refused just like
  // a missing one.
  json fifth_key = entry(1);
  fifth_key["extra"] = 1;
  json no_size = entry(1);
  no_size.erase("size");
  // Without files the text must hold more than white space. With files the list is checked even if
  // there is a text, so "elf" does not save the eleven entries.
  const std::vector<std::pair<json, const char*>> cases{
      {handout(json::array()), empty},
      {handout(json::array(), " \t\n "), empty},
      {handout(entries(11), "elf"), invalid},
      {handout(json::array({fifth_key})), invalid},
      {handout(json::array({no_size})), invalid},
      {handout(json::array({entry(1, times("n", 117) + ".pdf")})), invalid},  // 121 characters
      {handout(json::array({entry(1, "")})), invalid},
      {handout(json::array({entry(1), json("datei/x.pdf")})), invalid},  // one bad entry refuses all
  };
  for (const auto& [args, text] : cases) EXPECT_EQ(l.refusal("session_send_files", args), text) << args.dump();
  EXPECT_TRUE(got(*l.anna).empty());
  EXPECT_TRUE(handouts(0));

  // The refusal text follows the locale set at the time of the call. The fixture does not reset
  // the locale, so the test returns to "de" itself for the German texts expected elsewhere.
  common::i18n::set_locale("en");
  EXPECT_EQ(l.refusal("session_send_files", handout(json::array())), "Message is empty");
  EXPECT_EQ(l.refusal("session_send_files", handout(entries(11))), "No valid files (10 at most)");
  common::i18n::set_locale("de");

  // The largest values that still pass: ten files, and a name of 116 + 4 = 120 characters. The
  // counts of 2 below cover just these two handouts, as the refused ones left no trace.
  EXPECT_EQ(l.ok("session_send_files", handout(entries(10))), 2);
  EXPECT_EQ(l.ok("session_send_files", handout(json::array({entry(1, times("n", 116) + ".pdf")}))), 2);
  EXPECT_EQ(got(*l.anna).size(), 2u);
  EXPECT_TRUE(handouts(2));
}

// Only spur_ohne_ablage refuses files, and a text alongside does not help. The other two states
// let them through, so Anna ends up with three messages: the text and one for each of those
// states.
TEST_F(Files, ARelayWithoutFileTrackTakesOnlyText) {
  relay::SPUR_STAND.store(relay::spur_ohne_ablage);
  EXPECT_EQ(l.refusal("session_send_files", handout(entries(1), "mit Datei")),
            "Über dieses Relay lassen sich noch keine Dateien senden");
  common::i18n::set_locale("en");
  EXPECT_EQ(l.refusal("session_send_files", handout(entries(1))), "Files cannot be sent through this relay yet");
  common::i18n::set_locale("de");
  EXPECT_EQ(l.ok("session_send_files", handout(json::array(), "nur Text")), 2);
  for (const int state : {relay::spur_aktiv, relay::spur_ohne_relay}) {
    relay::SPUR_STAND.store(state);
    EXPECT_EQ(l.ok("session_send_files", handout(entries(1))), 2) << state;
  }
  const auto messages = got(*l.anna);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].at("text"), "nur Text");
}

// A client list that is not empty replaces the groups: group-r1-g1 with client "b" reaches Ben and
// not Anna. Both lists empty means everyone.
TEST_F(Files, ClientsWinOverGroups) {
  struct Case {
    json groups, clients;
    std::uint64_t addressed;
    bool anna, ben;
  };
  const std::vector<Case> cases{
      {json::array({"group-r1-g1"}), json::array({"b"}), 1, false, true},
      {json::array({"group-r1-g1"}), json::array(), 1, true, false},
      {json::array(), json::array(), 2, true, true},
      {json::array(), json::array({"nobody"}), 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.groups.dump() + " " + c.clients.dump());
    // Counted before each send, because the lists still hold the messages of earlier cases.
    const auto anna_before = got(*l.anna).size(), ben_before = got(*l.ben).size();
    EXPECT_EQ(l.ok("session_send_files", handout(json::array(), "Hallo", c.groups, c.clients)), c.addressed);
    EXPECT_EQ(got(*l.anna).size(), anna_before + (c.anna ? 1 : 0));
    EXPECT_EQ(got(*l.ben).size(), ben_before + (c.ben ? 1 : 0));
  }
  // The handout to "nobody" succeeds with 0 recipients and is still listed, which makes four.
  EXPECT_TRUE(handouts(cases.size()));
}

// The leading command is a round trip, so the counter is read after it has been answered. It must
// stand at the same value once all malformed calls have failed.
TEST_F(Files, MalformedArgumentsAndNoSession) {
  l.ok("session_dismiss_discussion");
  const int taken = l.seen->load();
  for (const json& args :
       {json{{"files", json::array()}, {"groups", json::array()}},
        json{{"files", json::object()}, {"groups", json::array()}, {"clients", json::array()}},
        json{{"files", json::array()}, {"text", 5}, {"groups", json::array()}, {"clients", json::array()}},
        json{{"files", json::array()}, {"text", "x"}, {"groups", json::array({1})}, {"clients", json::array()}}}) {
    const auto f = l.failure("session_send_files", args);
    EXPECT_TRUE(f.is_string()) << args.dump() << ": " << f;
  }
  EXPECT_EQ(l.seen->load(), taken);
  (void)l.mgr->take();
  // The arguments are valid here, so the refusal comes from the missing session alone.
  EXPECT_EQ(l.refusal("session_send_files", handout(entries(1), "x")), "Keine laufende Session");
}

}  // namespace
}  // namespace zv::live
