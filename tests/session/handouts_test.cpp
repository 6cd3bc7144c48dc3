/*
 * Checks how a session hands out texts and files: who receives them, what is stored, what the
 * cockpit list shows and how the stored form is read back. The fixture builds a session with three
 * people, a plenum and a free group phase, and its tests call add_handout and then look at the
 * returned message and recipients or at the stored handouts. The last test needs no session and
 * feeds JSON texts straight to the reader.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/i18n.hpp"
#include "session/state.hpp"

namespace zv::session::state {
namespace {

using nlohmann::json;
using Ids = std::vector<std::string>;

class Handouts : public ::testing::Test {
 protected:
  void SetUp() override {
    common::i18n::set_locale("de");
    // The joining order c, a, b differs from the sorted order expected of the recipients later on.
    for (const auto& [id, name] :
         std::vector<std::pair<std::string, std::string>>{{"c", "Cem"}, {"a", "Anna"}, {"b", "Bert"}})
      s.join_as(id, name, std::nullopt);
    // Bert stays a participant while disconnected, which lets the tests show that a lost
    // connection does not cost him a handout.
    s.participants.at("b").connected = false;
    s.join_as("plenum", std::string("Plenum"), std::nullopt);
    s.group_phase = GroupPhase{{Group{"group-free-A", "A", {"c", "a"}, {"Cem", "Anna"}, "A"},
                                Group{"group-free-B", "B", {"b"}, {"Bert"}, "B"}},
                               {},
                               1,
                               1};
    // The plenum and this group slot are entered among the participants like people, so a handout
    // to everybody has something to leave out.
    s.join_as("group-free-A", std::string("A"), std::nullopt);
  }
  // Returns only the recipients' ids; the handout itself is appended to the session, so repeated
  // calls in one test add up.
  Ids send(HandoutAn rule) { return s.add_handout("Blatt", {}, std::move(rule), 1000).second; }

  SessionState s{"J", {}};
};

TEST_F(Handouts, RecipientsByRule) {
  struct Case {
    std::string name;
    HandoutAn rule;
    Ids recipients;
  };
  // Unknown slots and unknown persons are dropped without an error, and a handout that reaches
  // nobody is still stored.
  const std::vector<Case> cases = {
      {"everybody, sorted, groups and plenum left out", handout_an::Alle{}, {"a", "b", "c"}},
      {"a group", handout_an::Gruppen{{"group-free-A"}}, {"a", "c"}},
      {"a dissolved group", handout_an::Gruppen{{"group-free-Z"}}, {}},
      {"persons, also when disconnected", handout_an::Personen{{"b", "c", "ghost"}}, {"b", "c"}},
      {"nobody", handout_an::Personen{{}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(send(c.rule), c.recipients) << c.name;
  ASSERT_EQ(s.handouts.size(), cases.size());
  // The cases ran on one session, so case i must have received id i + 1. The stored count equals
  // the number of recipients at sending, zero included.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(s.handouts[i].msg.id, i + 1);
    EXPECT_EQ(s.handouts[i].empfaenger, cases[i].recipients.size());
  }
}

TEST_F(Handouts, GroupMembershipIsDecidedWhenAsked) {
  s.add_handout("", {}, handout_an::Gruppen{{"group-free-B"}}, 5);
  EXPECT_FALSE(s.handout_fuer(s.handouts[0], "a"));
  // Anna moves from group A to group B after the handout was sent. The rule is evaluated against
  // the current groups, so she now gets it, and loses it again once the group phase is gone.
  EXPECT_TRUE(s.free_group_join("a", "B", true));
  EXPECT_TRUE(s.handout_fuer(s.handouts[0], "a"));
  s.group_phase.reset();
  EXPECT_FALSE(s.handout_fuer(s.handouts[0], "a"));
}

TEST_F(Handouts, AddingReturnsTheMessage) {
  const protocol::FileItem file{"datei/abc.pdf", "abc.pdf", "application/pdf", 1234};
  const auto [msg, recipients] = s.add_handout("Aufgabe", {file}, handout_an::Personen{{"a"}}, 77);
  EXPECT_EQ(msg.id, 1u);
  EXPECT_EQ(msg.text, "Aufgabe");
  ASSERT_EQ(msg.files.size(), 1u);
  EXPECT_EQ(msg.files[0].path, "datei/abc.pdf");
  EXPECT_EQ(recipients, Ids{"a"});
  EXPECT_EQ(s.handouts[0].sent_ms, 77u);
  // Ids run on across rules: the second handout of this session gets 2.
  EXPECT_EQ(s.add_handout("", {}, handout_an::Alle{}, 78).first.id, 2u);
}

TEST_F(Handouts, CockpitList) {
  s.add_handout("Alle", {}, handout_an::Alle{}, 10);
  s.add_handout("G", {protocol::FileItem{"p", "f.pdf", "application/pdf", 9}},
                handout_an::Gruppen{{"group-free-B", "group-free-Z"}}, 11);
  s.add_handout("P", {}, handout_an::Personen{{"a", "ghost"}}, 12);
  // The list shows a file's name and size but not its path or type. Slots and ids are turned into
  // display names where they are known and otherwise appear as they are, as with group-free-Z and
  // ghost; these do not add to the recipient count, so both handouts show 1.
  EXPECT_EQ(s.handouts_cockpit(), json::parse(R"([
    {"id": 1, "text": "Alle", "files": [], "to": "alle", "names": [], "recipients": 3, "sent_ms": 10},
    {"id": 2, "text": "G", "files": [{"name": "f.pdf", "size": 9}], "to": "gruppen", "names": ["B", "group-free-Z"],
     "recipients": 1, "sent_ms": 11},
    {"id": 3, "text": "P", "files": [], "to": "personen", "names": ["Anna", "ghost"], "recipients": 1, "sent_ms": 12}
  ])"));
}

TEST_F(Handouts, SuspendFormRoundTrip) {
  s.add_handout("Alle", {protocol::FileItem{"datei/x.png", "x.png", "image/png", 3}}, handout_an::Alle{}, 10);
  s.add_handout("G", {}, handout_an::Gruppen{{"group-free-B"}}, 11);
  s.add_handout("P", {}, handout_an::Personen{{"a", "b"}}, 12);
  json list = json::array();
  for (const auto& h : s.handouts) list.push_back(to_json(h));
  // The rule without data is written as plain text, the other two as an object with a single key
  // that holds the ids.
  EXPECT_EQ(list[0]["an"], "Alle");
  EXPECT_EQ(list[1]["an"], json::parse(R"({"Gruppen": ["group-free-B"]})"));
  EXPECT_EQ(list[2]["an"], json::parse(R"({"Personen": ["a", "b"]})"));
  const auto back = handouts_from_json(list);
  ASSERT_TRUE(back);
  json again = json::array();
  for (const auto& h : *back) again.push_back(to_json(h));
  // Comparing the JSON written before and after reading covers the fields of the stored form at
  // once.
  EXPECT_EQ(again, list);
}

TEST(HandoutReading, AcceptedAndRefusedShapes) {
  const std::string msg = R"({"id": 4, "text": "T", "files": [{"path": "p", "name": "n", "mime": "m", "size": 2}]})";
  struct Case {
    std::string name;
    std::string list;
    bool readable;
  };
  // A handout may be an object or an array in the order msg, an, sent_ms, empfaenger. Unknown keys
  // are tolerated, but a missing field, a wrong type or a negative time makes it unreadable, and
  // one unreadable handout rejects the whole list instead of being skipped.
  const std::vector<Case> cases = {
      {"object, rule as text", "[{\"msg\": " + msg + ", \"an\": \"Alle\", \"sent_ms\": 5, \"empfaenger\": 1}]", true},
      {"rule as object with null",
       "[{\"msg\": " + msg + ", \"an\": {\"Alle\": null}, \"sent_ms\": 5, \"empfaenger\": 1}]", true},
      {"handout as array", "[[" + msg + ", {\"Personen\": [\"a\"]}, 5, 1]]", true},
      {"other keys ignored", "[{\"msg\": " + msg + ", \"an\": \"Alle\", \"sent_ms\": 5, \"empfaenger\": 1, \"x\": 0}]",
       true},
      {"empty list", "[]", true},
      {"missing field", "[{\"msg\": " + msg + ", \"an\": \"Alle\", \"sent_ms\": 5}]", false},
      {"negative time", "[{\"msg\": " + msg + ", \"an\": \"Alle\", \"sent_ms\": -5, \"empfaenger\": 1}]", false},
      {"count as text", "[{\"msg\": " + msg + ", \"an\": \"Alle\", \"sent_ms\": 5, \"empfaenger\": \"1\"}]", false},
      {"unknown rule", "[{\"msg\": " + msg + ", \"an\": \"Keiner\", \"sent_ms\": 5, \"empfaenger\": 1}]", false},
      {"rule with two keys",
       "[{\"msg\": " + msg + ", \"an\": {\"Gruppen\": [], \"Personen\": []}, \"sent_ms\": 5, \"empfaenger\": 1}]",
       false},
      {"slots not texts", "[{\"msg\": " + msg + ", \"an\": {\"Gruppen\": [1]}, \"sent_ms\": 5, \"empfaenger\": 1}]",
       false},
      {"message without files", "[{\"msg\": {\"id\": 1}, \"an\": \"Alle\", \"sent_ms\": 5, \"empfaenger\": 1}]", false},
      {"array of three", "[[" + msg + ", \"Alle\", 5]]", false},
      {"one bad handout spoils the list",
       "[{\"msg\": " + msg + ", \"an\": \"Alle\", \"sent_ms\": 5, \"empfaenger\": 1}, 7]", false},
      {"not a list", "{}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(handouts_from_json(json::parse(c.list)).has_value(), c.readable) << c.name;

  // The table only tells readable from unreadable, so the array form is read once more to check
  // that each position lands in its field: 5 is the time and 1 the count.
  const auto read = handouts_from_json(json::parse("[[" + msg + ", {\"Personen\": [\"a\"]}, 5, 1]]"));
  ASSERT_TRUE(read && read->size() == 1);
  const auto& h = (*read)[0];
  EXPECT_EQ(h.msg.id, 4u);
  EXPECT_EQ(h.msg.files.at(0).size, 2u);
  ASSERT_TRUE(std::holds_alternative<handout_an::Personen>(h.an));
  EXPECT_EQ(std::get<handout_an::Personen>(h.an).client_ids, Ids{"a"});
  EXPECT_EQ(h.sent_ms, 5u);
  EXPECT_EQ(h.empfaenger, 1u);
}

}  // namespace
}  // namespace zv::session::state
