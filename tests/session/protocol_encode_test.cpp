/*
 * Compares the text written for server messages, byte for byte, with expected strings, and reads
 * file messages back from JSON. Small builders supply sample questions and reveals, which a list
 * of messages and texts combines into larger ones. Two ways of writing are kept apart: the
 * envelope text follows a fixed key order, while the value trees made by to_json sort their keys.
 * Further tests pin which empty parts are left out or written as null, and how strings are escaped
 * and invalid UTF-8 is replaced.
 */
#include <gtest/gtest.h>

#include <string>

#include "session/protocol.hpp"

namespace zv::session::protocol {
namespace {

using nlohmann::json;

// The base sample, to be changed by the caller where a test needs more. It leaves the deadline,
// the lock and the translations unset, and its text is question_text, so the two must be edited
// together.
QuestionOpen question(bool closed = false) {
  QuestionOpen q;
  q.sq_id = 7;
  q.qtype = "mc_single";
  q.title = "T";
  q.body_md = "B";
  q.options = json::parse(R"({"choices":[{"id":"a","text":"x"}]})");
  q.round = 1;
  q.server_now_ms = 1000;
  q.closed = closed;
  q.lang = "de";
  return q;
}

// What question() looks like inside a message. The unset deadline is written as null, while the
// unset lock, closed and i18n do not appear at all. It is spliced into the question, unit and
// followup texts, so a change of format is made here once for all three.
constexpr const char* question_text =
    R"({"sq_id":7,"qtype":"mc_single","title":"T","body_md":"B","options":{"choices":[{"id":"a","text":"x"}]},)"
    R"("round":1,"deadline_ms":null,"server_now_ms":1000,"lang":"de"})";

// Leaves the solution empty, which is still written as "solution_md":"", unlike the unset i18n and
// explain, which vanish from the text.
Reveal reveal() {
  Reveal r;
  r.sq_id = 7;
  r.chart = json::parse(R"({"kind":"none"})");
  return r;
}

// Pairs a message with the complete envelope expected for it, including the key order.
struct Golden {
  std::string name;
  ServerMsg msg;
  std::string text;
};

// Builds the list anew on each call. Beyond plain samples it holds pairs that show a key present
// and absent, and edge values such as the deadline 18446744073709551615, which is 2^64 - 1 and
// must keep every digit. Messages without content carry no d at all, whereas a podium holding null
// is written with "d":null. Embedded JSON comes out sorted: the qa row is parsed with items first
// and written with enabled first.
std::vector<Golden> goldens() {
  // Sets just the plain fields, so the expected text shows which keys stay when nothing is going
  // on: active and group as null, answered as an empty array, discussion as false.
  StateSync minimal;
  minimal.label = "P1";
  minimal.phase = "lobby";
  minimal.lang = "de";
  minimal.server_now_ms = 5;

  UnitOpen unit;
  unit.complex_id = 3;
  unit.title = "U";
  unit.preamble_md = "P";
  unit.questions = {question()};
  unit.deadline_ms = 9000;
  // The lock is written for questions and units only when it is true, but the separate deadline
  // message writes it as false as well.
  unit.deadline_lock = true;
  unit.server_now_ms = 1000;
  unit.closed = true;

  Reveal full_reveal = reveal();
  full_reveal.solution_md = "S";
  full_reveal.i18n = json::parse(R"({"en":{"solution_md":"S"}})");
  full_reveal.explain = json::parse(R"({"a":"because"})");

  // Turns on the optional parts to pin their places: the lock follows the deadline directly, and
  // closed stands between the server time and the language.
  QuestionOpen locked = question();
  locked.deadline_ms = 2000;
  locked.deadline_lock = true;
  locked.closed = true;
  locked.i18n = json::parse(R"({"en":{"title":"T"}})");

  // Each item pairs a question with its reveal, written under the short keys q and r.
  Followup followup{14, {{question(), reveal()}}};

  return {
      {"state minimal", minimal,
       R"({"v":2,"t":"state","d":{"label":"P1","phase":"lobby","active":null,"answered":[],"discussion":false,)"
       R"("server_now_ms":5,"lang":"de","group":null}})"},
      {"question_open", question(), std::string(R"({"v":2,"t":"question_open","d":)") + question_text + "}"},
      {"question_open locked closed i18n", locked,
       R"({"v":2,"t":"question_open","d":{"sq_id":7,"qtype":"mc_single","title":"T","body_md":"B","options":)"
       R"({"choices":[{"id":"a","text":"x"}]},"round":1,"deadline_ms":2000,"deadline_lock":true,"server_now_ms":1000,)"
       R"("closed":true,"lang":"de","i18n":{"en":{"title":"T"}}}})"},
      {"answer_ack", msg::AnswerAck{"s-1"}, R"({"v":2,"t":"answer_ack","d":{"submit_id":"s-1"}})"},
      {"question_close", msg::QuestionClose{7, true},
       R"({"v":2,"t":"question_close","d":{"sq_id":7,"discussion":true}})"},
      {"question_lang", msg::QuestionLang{"en"}, R"({"v":2,"t":"question_lang","d":{"lang":"en"}})"},
      {"deadline none", msg::Deadline{std::nullopt, false, 10},
       R"({"v":2,"t":"deadline","d":{"deadline_ms":null,"deadline_lock":false,"server_now_ms":10}})"},
      {"deadline set", msg::Deadline{18446744073709551615ull, true, 10},
       R"({"v":2,"t":"deadline","d":{"deadline_ms":18446744073709551615,"deadline_lock":true,"server_now_ms":10}})"},
      {"reveal", reveal(), R"({"v":2,"t":"reveal","d":{"sq_id":7,"solution_md":"","chart":{"kind":"none"}}})"},
      {"reveal full", full_reveal,
       R"({"v":2,"t":"reveal","d":{"sq_id":7,"solution_md":"S","chart":{"kind":"none"},)"
       R"("i18n":{"en":{"solution_md":"S"}},"explain":{"a":"because"}}})"},
      {"unit_open", unit,
       std::string(R"({"v":2,"t":"unit_open","d":{"complex_id":3,"title":"U","preamble_md":"P","questions":[)") +
           question_text + R"(],"deadline_ms":9000,"deadline_lock":true,"server_now_ms":1000,"closed":true}})"},
      {"unit_close", msg::UnitClose{3}, R"({"v":2,"t":"unit_close","d":{"complex_id":3}})"},
      {"session_suspended", msg::SessionSuspended{}, R"({"v":2,"t":"session_suspended"})"},
      {"replaced", msg::Replaced{}, R"({"v":2,"t":"replaced"})"},
      {"removed", msg::Removed{}, R"({"v":2,"t":"removed"})"},
      {"upload_rejected", msg::UploadRejected{-4, "too_big"},
       R"({"v":2,"t":"upload_rejected","d":{"sq_id":-4,"reason":"too_big"}})"},
      {"session_end", msg::SessionEnd{}, R"({"v":2,"t":"session_end"})"},
      {"followup", followup,
       std::string(R"({"v":2,"t":"followup","d":{"days":14,"items":[{"q":)") + question_text +
           R"(,"r":{"sq_id":7,"solution_md":"","chart":{"kind":"none"}}}]}})"},
      {"group_info", GroupHint{2, 3, "Gruppe 1", {"Anna", "Ben"}},
       R"({"v":2,"t":"group_info","d":{"round":2,"rounds_total":3,"group_name":"Gruppe 1","members":["Anna","Ben"]}})"},
      {"free_groups without mine", FreeGroups{true, {{"A", {"x"}}}, std::nullopt},
       R"({"v":2,"t":"free_groups","d":{"open":true,"groups":[{"letter":"A","members":["x"]}]}})"},
      {"free_groups mine", FreeGroups{false, {}, "B"},
       R"({"v":2,"t":"free_groups","d":{"open":false,"groups":[],"mine":"B"}})"},
      {"files empty text", FilesMsg{1, "", {{"datei/x", "a.pdf", "application/pdf", 12}}},
       R"({"v":2,"t":"files","d":{"id":1,"files":[{"path":"datei/x","name":"a.pdf","mime":"application/pdf","size":12}]}})"},
      {"files text", FilesMsg{4294967295u, "Hallo", {}},
       R"({"v":2,"t":"files","d":{"id":4294967295,"text":"Hallo","files":[]}})"},
      {"group_answer without by", GroupAnswer{7, json::parse(R"({"choice":"a"})"), ""},
       R"({"v":2,"t":"group_answer","d":{"sq_id":7,"payload":{"choice":"a"}}})"},
      {"group_answer by", GroupAnswer{7, nullptr, "Anna"},
       R"({"v":2,"t":"group_answer","d":{"sq_id":7,"payload":null,"by":"Anna"}})"},
      {"picked", msg::Picked{}, R"({"v":2,"t":"picked"})"},
      {"dismiss", msg::Dismiss{}, R"({"v":2,"t":"dismiss"})"},
      {"ping", msg::Ping{}, R"({"v":2,"t":"ping"})"},
      {"error plain", msg::Error{"full", "Die Session ist voll", std::nullopt, std::nullopt},
       R"({"v":2,"t":"error","d":{"code":"full","message":"Die Session ist voll"}})"},
      {"error with question", msg::Error{"answer_rejected", "m", 7, "s"},
       R"({"v":2,"t":"error","d":{"code":"answer_rejected","message":"m","sq_id":7,"submit_id":"s"}})"},
      {"meta", JoinMeta{"named", {{5, "Anna"}}, true, false, 1767225600123},
       R"({"v":2,"t":"meta","d":{"mode":"named","participants":[{"id":5,"name":"Anna"}],"allow_guests":true,"codes":false,)"
       R"("server_now_ms":1767225600123}})"},
      {"review", msg::Review{true}, R"({"v":2,"t":"review","d":{"on":true}})"},
      {"pause", msg::Pause{true}, R"({"v":2,"t":"pause","d":{"paused":true}})"},
      {"score ungraded", msg::Score{7, std::nullopt, 1, 2},
       R"({"v":2,"t":"score","d":{"sq_id":7,"correct":null,"right":1,"graded":2}})"},
      {"score right", msg::Score{7, true, 2, 2},
       R"({"v":2,"t":"score","d":{"sq_id":7,"correct":true,"right":2,"graded":2}})"},
      {"podium null", msg::Podium{nullptr}, R"({"v":2,"t":"podium","d":null})"},
      {"podium_mine", msg::PodiumMine{json::parse(R"({"rank":1})")}, R"({"v":2,"t":"podium_mine","d":{"rank":1}})"},
      {"qa", msg::Qa{json::parse(R"({"items":[],"enabled":true})")},
       R"({"v":2,"t":"qa","d":{"enabled":true,"items":[]}})"},
      {"tempo", msg::Tempo{nullptr}, R"({"v":2,"t":"tempo","d":null})"},
      {"qa_mine", msg::QaMine{json::parse(R"({"own":[]})")}, R"({"v":2,"t":"qa_mine","d":{"own":[]}})"},
      {"qa_reply accepted", msg::QaReply{true, 3, false, ""},
       R"({"v":2,"t":"qa_reply","d":{"ok":true,"id":3,"pending":false}})"},
      {"qa_reply refused", msg::QaReply{false, std::nullopt, false, "qa_too_fast"},
       R"({"v":2,"t":"qa_reply","d":{"ok":false,"pending":false,"reason":"qa_too_fast"}})"},
      {"fern_zugang ok", msg::FernZugang{true, "tok", std::nullopt},
       R"({"v":2,"t":"fern_zugang","d":{"ok":true,"token":"tok"}})"},
      {"fern_zugang refused", msg::FernZugang{false, std::nullopt, "code"},
       R"({"v":2,"t":"fern_zugang","d":{"ok":false,"fehler":"code"}})"},
      {"fern_stand", msg::FernStand{json::parse(R"({"b":1,"a":2})")},
       R"({"v":2,"t":"fern_stand","d":{"stand":{"a":2,"b":1}}})"},
      {"clock", msg::Clock{1767225600123, "AAAAAAAAAAAAAAAA"},
       R"({"v":2,"t":"clock","d":{"server_now_ms":1767225600123,"nonce":"AAAAAAAAAAAAAAAA"}})"},
  };
}

TEST(ProtocolEncode, EveryMessageHasItsExactText) {
  // Collects the variant index of each message seen, so that several samples of one kind count
  // once.
  std::set<std::size_t> covered;
  for (const auto& g : goldens()) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(g.msg.to_envelope_json(), g.text);
    // The tag is obtained in two ways, from the text and from tag(), and both must agree.
    EXPECT_EQ(json::parse(g.text)["t"], g.msg.tag());
    covered.insert(g.msg.value.index());
  }
  // Fails when a kind is added to ServerVariant without a sample in goldens(), which keeps the
  // list complete.
  EXPECT_EQ(covered.size(), std::variant_size_v<ServerVariant>);
}

// Fills the optional parts so that each key appears, then compares the sequence of keys with the
// expected one.
TEST(ProtocolEncode, StateSyncKeysInOrderWithEveryPartPresent) {
  StateSync s;
  s.label = "L";
  s.phase = std::string(phase_word(1));
  s.active = question();
  UnitOpen unit;
  unit.complex_id = 1;
  s.active_unit = unit;
  s.answered = {1, -2};
  s.discussion = true;
  s.server_now_ms = 3;
  s.reveal = reveal();
  // The list of reveals has its own key beside the single reveal, and both are written when both
  // are set.
  s.reveals = {reveal()};
  s.free_groups = FreeGroups{true, {}, std::nullopt};
  s.lang = "en";
  s.my_code = "K1";
  s.group = GroupHint{1, 2, "G", {}};
  s.group_answers = {GroupAnswer{1, 2, ""}};
  s.files = {FilesMsg{1, "", {}}};
  s.qa = json::object();
  s.tempo = json::object({{"enabled", true}});
  s.review = true;
  s.score = json::object();
  s.podium = json::array();
  // A bare number will do, since only the place of the key is tested here.
  s.podium_mine = 1;
  s.run = -5;
  const std::string text = ServerMsg(s).to_envelope_json();
  const std::vector<std::string> order = {
      "label",         "phase",         "active",      "active_unit", "answered", "discussion",
      "server_now_ms", "reveal",        "reveals",     "free_groups", "lang",     "my_code",
      "group",         "group_answers", "files",       "qa",          "tempo",    "review",
      "score",         "podium",        "podium_mine", "run"};
  // ordered_json keeps keys as they stood in the text. Plain json would sort them, and the
  // comparison below would then say nothing about the writer.
  const auto d = nlohmann::ordered_json::parse(text)["d"];
  std::vector<std::string> keys;
  for (const auto& [k, v] : d.items()) keys.push_back(k);
  EXPECT_EQ(keys, order);
  // The two closing braces belong to d and to the envelope, so run is the very last key.
  EXPECT_TRUE(text.ends_with(R"("run":-5}})"));
  // An unset own group leaves no trace in the object: its brace closes right after the groups, and
  // lang follows.
  EXPECT_NE(text.find(R"("free_groups":{"open":true,"groups":[]},"lang")"), std::string::npos);
  EXPECT_NE(text.find(R"("active":{"sq_id":7)"), std::string::npos);
  // The quote and colon are part of the search, so "active_unit" and "reveals" cannot be mistaken
  // for the keys meant.
  EXPECT_LT(text.find(R"("active":)"), text.find(R"("reveal":)"));
}

// The counterpart to the test above: the parts not set here must leave no key behind, except
// active and group, which are written as null.
TEST(ProtocolEncode, StateSyncLeavesOutEmptyPartsButKeepsNullKeys) {
  StateSync s;
  s.label = "L";
  s.phase = "ended";
  s.server_now_ms = 1;
  s.lang = "de";
  s.run = 9;
  EXPECT_EQ(ServerMsg(s).to_envelope_json(),
            R"({"v":2,"t":"state","d":{"label":"L","phase":"ended","active":null,"answered":[],"discussion":false,)"
            R"("server_now_ms":1,"lang":"de","group":null,"run":9}})");
}

TEST(ProtocolEncode, StringsAreEscapedAndInvalidUtf8Replaced) {
  // The expected side includes the surrounding quotes. Inputs with control bytes give their
  // length, because a plain literal would end at the zero byte: "nul\0x" has 5 characters. A stray
  // 0xFF and a sequence cut off after 0xC3 each become one U+FFFD, the bytes EF BF BD, and a
  // U+FFFD already in the input is kept as it is.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"a\nb\tc\rd\be\ff", R"("a\nb\tc\rd\be\ff")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"Grüße €", "\"Grüße €\""},
      {"bad \xff end", "\"bad \xEF\xBF\xBD end\""},
      {"cut \xC3", "\"cut \xEF\xBF\xBD\""},
      {"\xEF\xBF\xBD kept", "\"\xEF\xBF\xBD kept\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const std::string text = ServerMsg(msg::AnswerAck{c.in}).to_envelope_json();
    EXPECT_EQ(text, R"({"v":2,"t":"answer_ack","d":{"submit_id":)" + c.out + "}}");
    // Confirms that the whole line is valid JSON, apart from matching the expected bytes.
    EXPECT_TRUE(json::accept(text));
  }
  // An embedded JSON value with invalid UTF-8 is written with the replacement too.
  const std::string text = ServerMsg(msg::Qa{json("x\xff")}).to_envelope_json();
  // nlohmann's dump() throws on invalid UTF-8 by default, so embedded values need the replacing
  // mode asked for when they are written.
  EXPECT_EQ(text, "{\"v\":2,\"t\":\"qa\",\"d\":\"x\xEF\xBF\xBD\"}");
}

TEST(ProtocolEncode, ValueTreesListKeysInByteOrder) {
  QuestionOpen q = question();
  q.closed = true;
  // The same question as in the envelope texts, but sorted by key, since nlohmann::json keeps its
  // objects in a sorted map. Compare body_md, which comes first here and fourth in question_text.
  const std::string dumped = to_json(q).dump();
  EXPECT_EQ(
      dumped,
      R"({"body_md":"B","closed":true,"deadline_ms":null,"lang":"de","options":{"choices":[{"id":"a","text":"x"}]},)"
      R"("qtype":"mc_single","round":1,"server_now_ms":1000,"sq_id":7,"title":"T"})");
  UnitOpen u;
  u.complex_id = 2;
  u.questions = {question()};
  const json unit = to_json(u);
  // False or empty parts are left out of the tree too, so a reader must take a missing key as the
  // default.
  EXPECT_FALSE(unit.contains("closed"));
  EXPECT_FALSE(unit.contains("deadline_lock"));
  EXPECT_FALSE(unit.contains("i18n"));
  // A question nested in a unit has the same form as one converted by itself.
  EXPECT_EQ(unit["questions"][0], to_json(question()));
  EXPECT_EQ(to_json(FilesMsg{2, "", {{"p", "n", "m", 3}}}).dump(),
            R"({"files":[{"mime":"m","name":"n","path":"p","size":3}],"id":2})");
}

TEST(ProtocolFilesMsg, ReadBackByTheHandoutRules) {
  // The extra keys x, inside a file, and y, at the top, are ignored.
  const auto full = files_msg_from_json(
      json::parse(R"({"id":3,"text":"T","files":[{"path":"p","name":"n","mime":"m","size":4,"x":1}],"y":2})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->id, 3u);
  EXPECT_EQ(full->text, "T");
  ASSERT_EQ(full->files.size(), 1u);
  EXPECT_EQ(full->files[0].size, 4u);
  EXPECT_EQ(full->files[0].path, "p");

  const auto no_text = files_msg_from_json(json::parse(R"({"id":3,"files":[]})"));
  ASSERT_TRUE(no_text);
  // A missing text reads as empty, which matches the writer, as it leaves out an empty text.
  EXPECT_EQ(no_text->text, "");

  // One fault per text: no files, a file without size, a negative id, a text that is a number, no
  // id, a negative size. A single bad file entry refuses the whole message.
  for (const char* bad : {R"({"id":3})", R"({"id":3,"files":[{"path":"p","name":"n","mime":"m"}]})",
                          R"({"id":-1,"files":[]})", R"({"id":3,"text":5,"files":[]})", R"({"files":[]})",
                          R"({"id":3,"files":[{"path":"p","name":"n","mime":"m","size":-1}]})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(files_msg_from_json(json::parse(bad)));
  }
  // The written form reads back unchanged.
  const FilesMsg m{7, "Hallo", {{"datei/a", "a.png", "image/png", 10}}};
  const auto again = files_msg_from_json(to_json(m));
  ASSERT_TRUE(again);
  // Comparing the written texts covers all the written fields at once, without a comparison
  // operator for the type.
  EXPECT_EQ(ServerMsg(*again).to_envelope_json(), ServerMsg(m).to_envelope_json());
}

}  // namespace
}  // namespace zv::session::protocol
