/*
 * Feeds client message texts to the decoder and checks which ones it accepts, which tag and fields
 * they yield, and that a refusal carries a diagnostic. One shared table drives the three tests, so
 * a new row is at once decoded as text, compared between the one-pass and the general reading, and
 * decoded as bytes. The first test judges a row in steps: accepted or not, then the tag, then the
 * row's own check of the payload. The rows mark the border between what is tolerated, such as
 * unknown keys, and what is refused, such as a known key given twice.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "session/protocol.hpp"

namespace zv::session::protocol {
namespace {

using Check = std::function<void(const Envelope<ClientMsg>&)>;

// One row of the table. A refused text has no envelope to look at, so its row leaves the tag empty
// and sets no check. The name is printed through SCOPED_TRACE when a row fails, and is the
// quickest way to find it again.
struct Case {
  std::string name;
  std::string text;
  // Speaks of decoding alone. Version 7 counts as accepted, because the number is only read at
  // this stage and not compared with a supported version.
  bool ok;
  std::string tag;  // expected tag when ok
  // May be left out when the tag says enough. Calling an empty std::function throws, so the test
  // asks whether it is set before using it.
  Check check = nullptr;
};

// std::get throws std::bad_variant_access if the message holds another alternative than T. The tag
// comparison that runs before a check does not end the test, so a wrongly decoded message can
// still get here and then fails by exception as well. The reference points into the envelope and
// must not outlive it.
template <class T>
const T& as(const Envelope<ClientMsg>& e) {
  return std::get<T>(e.msg);
}

const std::vector<Case>& cases() {
  // Built on the first call and kept until the program ends, so the tests can hold references to
  // its rows. Number limits come in pairs: v 4294967295 passes and 4294967296, which is 2^32, is
  // refused. The written form counts too, as 2.0 and 1e2 are refused although both are whole. A
  // tag without payload takes a missing or null d but not {} or [], while group_join insists on an
  // object. The nesting rows put 300 brackets in an ignored key, to show that skipped values fall
  // under the depth limit as well.
  static const std::vector<Case> all = {
      // envelope
      {"key order free, d missing", R"({"t":"pong","v":2})", true, "pong"},
      {"d null for payload-less", R"({"v":2,"t":"pong","d":null})", true, "pong"},
      {"d object for payload-less", R"({"v":2,"t":"pong","d":{}})", false, ""},
      {"d array for payload-less", R"({"v":2,"t":"meta_request","d":[]})", false, ""},
      {"unknown keys top and inside d", R"({"v":2,"t":"tempo","d":{"value":"ok","x":1},"extra":true})", true, "tempo",
       [](const auto& e) { EXPECT_EQ(as<client::Tempo>(e).value, "ok"); }},
      {"repeated unknown keys top and inside d",
       R"({"x":1,"v":2,"x":{"a":1,"a":2},"t":"tempo","d":{"y":1,"value":"slow","y":[1]}})", true, "tempo",
       [](const auto& e) { EXPECT_EQ(as<client::Tempo>(e).value, "slow"); }},
      {"tag case matters", R"({"v":2,"t":"Pong"})", false, ""},
      {"unknown tag", R"({"v":2,"t":"hello"})", false, ""},
      {"tag not a string", R"({"v":2,"t":5})", false, ""},
      {"tag missing", R"({"v":2})", false, ""},
      {"v missing", R"({"t":"pong"})", false, ""},
      {"v 7 decodes", R"({"v":7,"t":"pong"})", true, "pong", [](const auto& e) { EXPECT_EQ(e.v, 7u); }},
      {"v max", R"({"v":4294967295,"t":"pong"})", true, "pong", [](const auto& e) { EXPECT_EQ(e.v, 4294967295u); }},
      {"v too large", R"({"v":4294967296,"t":"pong"})", false, ""},
      {"v negative", R"({"v":-1,"t":"pong"})", false, ""},
      {"v fraction", R"({"v":2.0,"t":"pong"})", false, ""},
      {"v exponent", R"({"v":1e2,"t":"pong"})", false, ""},
      {"v string", R"({"v":"2","t":"pong"})", false, ""},
      {"v repeated", R"({"v":2,"v":2,"t":"pong"})", false, ""},
      {"t repeated same tag", R"({"v":2,"t":"pong","t":"pong"})", false, ""},
      {"d repeated", R"({"v":2,"t":"tempo","d":{"value":"ok"},"d":{"value":"ok"}})", false, ""},
      {"leading and trailing white space", " \t\r\n{\"v\":2,\"t\":\"pong\"} \n\t\r ", true, "pong"},
      {"trailing character", R"({"v":2,"t":"pong"}x)", false, ""},
      {"second value", R"({"v":2,"t":"pong"}{})", false, ""},
      {"not an object", R"([2,"pong"])", false, ""},
      {"garbage", "\x01\x02garbage", false, ""},
      {"empty text", "", false, ""},
      {"invalid utf-8 in string", "{\"v\":2,\"t\":\"tempo\",\"d\":{\"value\":\"\xff\xfe\"}}", false, ""},
      {"nesting past the depth limit in ignored key",
       R"({"v":2,"t":"pong","deep":)" + std::string(300, '[') + std::string(300, ']') + "}", false, ""},
      {"nesting past the depth limit in an unknown key of the payload",
       R"({"v":2,"t":"tempo","d":{"value":"ok","deep":)" + std::string(300, '[') + std::string(300, ']') + "}}", false,
       ""},
      {"escaped tag in the client's form", R"({"v":2,"t":"temp\u006f","d":{"value":"ok"}})", true, "tempo"},
      {"tag repeated after the payload", R"({"v":2,"t":"tempo","d":{"value":"ok"},"t":"pong"})", false, ""},
      {"payload repeated as null", R"({"v":2,"t":"tempo","d":{"value":"ok"},"d":null})", false, ""},
      {"v repeated after the payload", R"({"v":2,"t":"tempo","d":{"value":"ok"},"v":3})", false, ""},
      {"client's form with a bad payload and a later syntax fault", R"({"v":2,"t":"tempo","d":{"value":5},"x":})",
       false, ""},
      {"nesting past the depth limit in payload",
       R"({"v":2,"t":"answer_submit","d":{"sq_id":1,"submit_id":"s","payload":)" + std::string(300, '[') +
           std::string(300, ']') + "}}",
       false, ""},
      // payload rules
      {"group_join without d", R"({"v":2,"t":"group_join"})", false, ""},
      {"group_join with array d", R"({"v":2,"t":"group_join","d":["A"]})", false, ""},
      {"group_join with null d", R"({"v":2,"t":"group_join","d":null})", false, ""},
      {"group_join with string d", R"({"v":2,"t":"group_join","d":"A"})", false, ""},
      {"group_join", R"({"v":2,"t":"group_join","d":{"letter":"B"}})", true, "group_join",
       [](const auto& e) { EXPECT_EQ(as<client::GroupJoin>(e).letter, "B"); }},
      {"group_join without letter", R"({"v":2,"t":"group_join","d":{}})", false, ""},
      {"repeated known key inside d", R"({"v":2,"t":"group_join","d":{"letter":"A","letter":"A"}})", false, ""},
      {"group_create", R"({"v":2,"t":"group_create"})", true, "group_create"},
      {"group_leave", R"({"v":2,"t":"group_leave","d":null})", true, "group_leave"},
      {"meta_request", R"({"v":2,"t":"meta_request"})", true, "meta_request"},
      // join
      {"join minimal", R"({"v":2,"t":"join","d":{"client_id":"c1","session_code":"ABC"}})", true, "join",
       [](const auto& e) {
         // Just the two required keys are sent, so the remaining lines pin what a client gets for
         // each key it leaves out.
         const auto& j = as<client::Join>(e);
         EXPECT_EQ(j.client_id, "c1");
         EXPECT_EQ(j.session_code, "ABC");
         EXPECT_FALSE(j.resume);
         EXPECT_TRUE(j.caps.empty());
         // These fields must be unset, not merely empty, so that a missing key can be told from
         // one sent as an empty string.
         EXPECT_FALSE(j.name);
         EXPECT_FALSE(j.participant_id);
         EXPECT_FALSE(j.matrikel);
         EXPECT_FALSE(j.rejoin_code);
       }},
      {"join full, name null",
       R"({"v":2,"t":"join","d":{"client_id":"c","session_code":"S","name":null,"participant_id":-9223372036854775808,)"
       R"("resume":true,"rejoin_code":"K7","matrikel":"123","caps":["media_table","app_1_17"]}})",
       true, "join",
       [](const auto& e) {
         const auto& j = as<client::Join>(e);
         // A null name reads the same as a missing one. That leniency is per key and per type: the
         // rows below refuse a number as name and null as caps.
         EXPECT_FALSE(j.name);
         // The value is -2^63, the low end of the signed 64-bit range. An unset optional never
         // equals a plain value, so the comparison also proves that the field was filled.
         EXPECT_EQ(j.participant_id, INT64_MIN);
         EXPECT_TRUE(j.resume);
         EXPECT_EQ(j.rejoin_code, "K7");
         EXPECT_EQ(j.matrikel, "123");
         // The order of the words is kept. The extra parentheses are needed because the
         // preprocessor would otherwise split the macro's arguments at the comma inside the
         // braces.
         EXPECT_EQ(j.caps, (std::vector<std::string>{"media_table", "app_1_17"}));
       }},
      {"join without session_code", R"({"v":2,"t":"join","d":{"client_id":"c"}})", false, ""},
      {"join without client_id", R"({"v":2,"t":"join","d":{"session_code":"S"}})", false, ""},
      {"join resume not bool", R"({"v":2,"t":"join","d":{"client_id":"c","session_code":"S","resume":1}})", false, ""},
      {"join caps not strings", R"({"v":2,"t":"join","d":{"client_id":"c","session_code":"S","caps":[1]}})", false, ""},
      {"join caps null", R"({"v":2,"t":"join","d":{"client_id":"c","session_code":"S","caps":null}})", false, ""},
      {"join name number", R"({"v":2,"t":"join","d":{"client_id":"c","session_code":"S","name":5}})", false, ""},
      // answer_submit
      {"answer sq_id min",
       R"({"v":2,"t":"answer_submit","d":{"sq_id":-9223372036854775808,"submit_id":"s","payload":1}})", true,
       "answer_submit", [](const auto& e) { EXPECT_EQ(as<client::AnswerSubmit>(e).sq_id, INT64_MIN); }},
      {"answer sq_id max",
       R"({"v":2,"t":"answer_submit","d":{"sq_id":9223372036854775807,"submit_id":"s","payload":1}})", true,
       "answer_submit", [](const auto& e) { EXPECT_EQ(as<client::AnswerSubmit>(e).sq_id, INT64_MAX); }},
      {"answer sq_id 2^63",
       R"({"v":2,"t":"answer_submit","d":{"sq_id":9223372036854775808,"submit_id":"s","payload":1}})", false, ""},
      {"answer sq_id float", R"({"v":2,"t":"answer_submit","d":{"sq_id":3.0,"submit_id":"s","payload":1}})", false, ""},
      {"answer time as integer",
       R"({"v":2,"t":"answer_submit","d":{"sq_id":1,"submit_id":"s","payload":{"choice":"a"},"client_time_taken_s":12}})",
       true, "answer_submit",
       [](const auto& e) {
         // The time was sent as the integer 12 and is expected as 12.0. The opposite direction is
         // closed: an sq_id of 3.0 is refused.
         const auto& a = as<client::AnswerSubmit>(e);
         EXPECT_EQ(a.client_time_taken_s, 12.0);
         // The nested braces build the object {"choice":"a"}, not an array, because nlohmann::json
         // takes a list of pairs that start with a string as an object.
         EXPECT_EQ(a.payload, nlohmann::json({{"choice", "a"}}));
         EXPECT_EQ(a.submit_id, "s");
       }},
      {"answer without time, payload null",
       R"({"v":2,"t":"answer_submit","d":{"sq_id":1,"submit_id":"s","payload":null}})", true, "answer_submit",
       [](const auto& e) {
         const auto& a = as<client::AnswerSubmit>(e);
         EXPECT_FALSE(a.client_time_taken_s);
         // A null payload is a payload. Leaving the key out altogether is refused by a later row,
         // so the decoder has to tell the two apart.
         EXPECT_TRUE(a.payload.is_null());
         EXPECT_FALSE(a.order);
       }},
      {"answer with its order",
       R"({"v":2,"t":"answer_submit","d":{"sq_id":1,"submit_id":"s","payload":1,"order":1798000000123}})", true,
       "answer_submit",
       [](const auto& e) {
         // The number is larger than 2^32 (4294967296), so a 32-bit field would cut it and fail
         // here.
         EXPECT_EQ(as<client::AnswerSubmit>(e).order, 1798000000123u);
         EXPECT_FALSE(as<client::AnswerSubmit>(e).order_malformed);
       }},
      // A malformed order still makes an answer, which the engine refuses with a reply.
      {"answer order negative", R"({"v":2,"t":"answer_submit","d":{"sq_id":1,"submit_id":"s","payload":1,"order":-1}})",
       true, "answer_submit",
       [](const auto& e) {
         // The field stays unset for -1, just as in an answer sent without an order. The flag on
         // the next line is what keeps the two apart, so both must be checked together.
         EXPECT_FALSE(as<client::AnswerSubmit>(e).order);
         EXPECT_TRUE(as<client::AnswerSubmit>(e).order_malformed);
       }},
      {"answer order as text", R"({"v":2,"t":"answer_submit","d":{"sq_id":1,"submit_id":"s","payload":1,"order":"7"}})",
       true, "answer_submit", [](const auto& e) { EXPECT_TRUE(as<client::AnswerSubmit>(e).order_malformed); }},
      {"answer without payload", R"({"v":2,"t":"answer_submit","d":{"sq_id":1,"submit_id":"s"}})", false, ""},
      {"answer without submit_id", R"({"v":2,"t":"answer_submit","d":{"sq_id":1,"payload":1}})", false, ""},
      {"answer time as string",
       R"({"v":2,"t":"answer_submit","d":{"sq_id":1,"submit_id":"s","payload":1,"client_time_taken_s":"1"}})", false,
       ""},
      // qa_ask
      {"qa_ask minimal", R"({"v":2,"t":"qa_ask","d":{"text":"Why?"}})", true, "qa_ask",
       [](const auto& e) {
         // The text alone is enough for a question; reach and file stay unset instead of taking a
         // default value.
         const auto& q = as<client::QaAsk>(e);
         EXPECT_EQ(q.text, "Why?");
         EXPECT_FALSE(q.reach);
         EXPECT_FALSE(q.file);
       }},
      {"qa_ask reach null", R"({"v":2,"t":"qa_ask","d":{"text":"x","reach":null,"file":null}})", true, "qa_ask",
       [](const auto& e) {
         // Null means the same as a missing key for both fields. An unknown word such as
         // "everyone" is an error, though, and does not fall back to unset.
         EXPECT_FALSE(as<client::QaAsk>(e).reach);
         EXPECT_FALSE(as<client::QaAsk>(e).file);
       }},
      {"qa_ask reach group, file", R"({"v":2,"t":"qa_ask","d":{"text":"x","reach":"group","file":{"ref":"r"}}})", true,
       "qa_ask",
       [](const auto& e) {
         // The word is matched exactly, including its case: "group" gives the enumerator, while
         // "All" with a capital is refused.
         EXPECT_EQ(as<client::QaAsk>(e).reach, qa::QaReach::Group);
         EXPECT_EQ(as<client::QaAsk>(e).file, nlohmann::json({{"ref", "r"}}));
       }},
      {"qa_ask unknown reach", R"({"v":2,"t":"qa_ask","d":{"text":"x","reach":"everyone"}})", false, ""},
      {"qa_ask reach upper case", R"({"v":2,"t":"qa_ask","d":{"text":"x","reach":"All"}})", false, ""},
      {"qa_ask without text", R"({"v":2,"t":"qa_ask","d":{"reach":"all"}})", false, ""},
      // votes
      {"qa_vote", R"({"v":2,"t":"qa_vote","d":{"id":3,"up":true}})", true, "qa_vote",
       [](const auto& e) {
         // Ids are unsigned 32-bit numbers: 4294967295 passes, while -1, 4294967296 and the forms
         // 3.0 and 1e2 are refused.
         EXPECT_EQ(as<client::QaVote>(e).id, 3u);
         EXPECT_TRUE(as<client::QaVote>(e).up);
       }},
      {"qa_vote id max", R"({"v":2,"t":"qa_vote","d":{"id":4294967295,"up":false}})", true, "qa_vote"},
      {"qa_vote id -1", R"({"v":2,"t":"qa_vote","d":{"id":-1,"up":true}})", false, ""},
      {"qa_vote id 2^32", R"({"v":2,"t":"qa_vote","d":{"id":4294967296,"up":true}})", false, ""},
      {"qa_vote id 3.0", R"({"v":2,"t":"qa_vote","d":{"id":3.0,"up":true}})", false, ""},
      {"qa_vote id 1e2", R"({"v":2,"t":"qa_vote","d":{"id":1e2,"up":true}})", false, ""},
      {"qa_vote without up", R"({"v":2,"t":"qa_vote","d":{"id":3}})", false, ""},
      {"qa_vote up as number", R"({"v":2,"t":"qa_vote","d":{"id":3,"up":1}})", false, ""},
      {"qa_down", R"({"v":2,"t":"qa_down","d":{"down":true,"id":9}})", true, "qa_down",
       [](const auto& e) {
         // The text gives down before id, so this also shows that the order of keys inside d does
         // not matter.
         EXPECT_EQ(as<client::QaDown>(e).id, 9u);
         EXPECT_TRUE(as<client::QaDown>(e).down);
       }},
      {"qa_down without down", R"({"v":2,"t":"qa_down","d":{"id":9}})", false, ""},
      {"tempo without value", R"({"v":2,"t":"tempo","d":{}})", false, ""},
      {"tempo empty value", R"({"v":2,"t":"tempo","d":{"value":""}})", true, "tempo",
       [](const auto& e) { EXPECT_EQ(as<client::Tempo>(e).value, ""); }},
      // remote control
      {"fern_anmelden default", R"({"v":2,"t":"fern_anmelden","d":{}})", true, "fern_anmelden",
       [](const auto& e) { EXPECT_EQ(as<client::FernAnmelden>(e).code, ""); }},
      {"fern_anmelden code", R"({"v":2,"t":"fern_anmelden","d":{"code":"1234"}})", true, "fern_anmelden",
       [](const auto& e) {
         EXPECT_EQ(as<client::FernAnmelden>(e).code, "1234");
         EXPECT_TRUE(as<client::FernAnmelden>(e).caps.empty()) << "an older remote page sends no words";
       }},
      {"fern_anmelden caps", R"({"v":2,"t":"fern_anmelden","d":{"code":"1234","caps":["nonce_time"]}})", true,
       "fern_anmelden",
       [](const auto& e) { EXPECT_EQ(as<client::FernAnmelden>(e).caps, (std::vector<std::string>{"nonce_time"})); }},
      {"fern_anmelden without d", R"({"v":2,"t":"fern_anmelden"})", false, ""},
      {"fern_stand", R"({"v":2,"t":"fern_stand","d":{"t":"tok"}})", true, "fern_stand",
       [](const auto& e) { EXPECT_EQ(as<client::FernStand>(e).t, "tok"); }},
      {"fern_taste empty", R"({"v":2,"t":"fern_taste","d":{}})", true, "fern_taste",
       [](const auto& e) {
         // Both keys may be missing and then read as empty strings. Null is no substitute for a
         // missing key here, as the last row refuses it.
         EXPECT_EQ(as<client::FernTaste>(e).t, "");
         EXPECT_EQ(as<client::FernTaste>(e).taste, "");
       }},
      {"fern_taste", R"({"v":2,"t":"fern_taste","d":{"taste":"weiter","t":"tok"}})", true, "fern_taste",
       [](const auto& e) {
         EXPECT_EQ(as<client::FernTaste>(e).t, "tok");
         EXPECT_EQ(as<client::FernTaste>(e).taste, "weiter");
       }},
      {"fern_taste taste null", R"({"v":2,"t":"fern_taste","d":{"taste":null}})", false, ""},
  };
  return all;
}

// Walks the table through the text parser, comparing the outcome first, since there is no tag or
// payload to read without a value.
TEST(ProtocolDecode, EveryRuleOfTheEnvelopeAndThePayloads) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto got = parse_client_envelope_str(c.text);
    // ASSERT ends the whole test at the first row with the wrong outcome, because going on could
    // read a value that is not there. The message shows what was found instead: the tag of a text
    // accepted by mistake, or the diagnostic of one wrongly refused.
    ASSERT_EQ(got.has_value(), c.ok) << (got ? std::string(client_tag(got->msg)) : got.error().diagnostic);
    if (!got) {
      // Just the presence of a reason is required here, so its wording can change without touching
      // the table.
      EXPECT_FALSE(got.error().diagnostic.empty());
      continue;
    }
    EXPECT_EQ(client_tag(got->msg), c.tag);
    if (c.check) c.check(*got);
  }
}

// A text in the client's own form is read in one pass; what it yields, and how a refusal is
// described, must equal the general reading.
TEST(ProtocolDecode, OnePassReadingEqualsTheGeneralOne) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto fast = parse_client_envelope_str(c.text);
    const auto general = detail::parse_client_envelope_probed(c.text);
    // Has to be an ASSERT: the lines below read the error or the value from both results, which is
    // valid only if they had the same outcome.
    ASSERT_EQ(fast.has_value(), general.has_value());
    if (!fast) {
      // The wording must match exactly, so changing a diagnostic in one of the two readings means
      // changing it in the other.
      EXPECT_EQ(fast.error().diagnostic, general.error().diagnostic);
      continue;
    }
    // Both results hold a value from here on, as refused rows have left the loop.
    EXPECT_EQ(fast->v, general->v);
    EXPECT_EQ(client_tag(fast->msg), client_tag(general->msg));
  }
}

// Compares the outcome alone; fields and tags are covered by the text tests on the same rows.
TEST(ProtocolDecode, BytesDecodeLikeText) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    // A view of the string's own bytes, with no copy, so the string must stay alive during the
    // call. The length is passed along, and the empty row becomes a span of size zero.
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size());
    EXPECT_EQ(parse_client_envelope_bytes(bytes).has_value(), c.ok);
  }
}

}  // namespace
}  // namespace zv::session::protocol
