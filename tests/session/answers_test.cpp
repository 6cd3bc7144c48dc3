/*
 * Checks how a session judges and stores one participant's answer. Each test builds a session with
 * a single question and the participant "c1", calls record_answer and looks at the returned error
 * and the participant's record. A large table covers the rules for each question type; the
 * remaining tests cover the order of the checks, what a second answer replaces or keeps, and input
 * of the wrong shape. File answers are accepted just for references that have been made known
 * beforehand, so the table test registers two of them first.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "media/upload.hpp"
#include "support/fresh_upload_register.hpp"
#include "session/state.hpp"
#include "support/strings.hpp"

namespace zv::session::state {
namespace {

using nlohmann::json;
using zv::testing::ref_of;
using Code = SessionError::Code;

constexpr std::int64_t kSq = 7;

// The question is open unless a test says otherwise, since answers to any other state are refused
// before their payload is looked at.
PlaylistItem item(std::string qtype, json options, ItemState st = ItemState::Open) {
  PlaylistItem i;
  i.sq_id = kSq;
  i.qtype = std::move(qtype);
  i.options = std::move(options);
  i.state = st;
  return i;
}

// The participant has to be created here, because record_answer does not create a record for an
// unknown id.
SessionState session_with(PlaylistItem it) {
  SessionState s("K7Q2", {std::move(it)});
  s.participants["c1"].client_id = "c1";
  return s;
}

// The size is what the entry claims. The rows on size limits change this number and keep the same
// reference, so no large file is needed.
json upload_entry(const std::string& ref, std::uint64_t size = 1000) {
  return {{"ref", ref}, {"name", "bild"}, {"mime", "image/png"}, {"size", size}};
}

// One row of the table: a question, an answer to it and the expected outcome. The text in what
// names the row when a check fails.
struct Case {
  const char* what;
  std::string qtype;
  json options;
  json payload;
  std::optional<Code> error;  // none: accepted
};

// Only "b" allows free text with it. The last choice has no id, so no answer can name it, and its
// presence must not disturb the others.
const json kChoices = {
    {"choices", json::array({{{"id", "a"}}, {{"id", "b"}, {"free_text", true}}, {{"text", "no id"}}})}};
const json kItems = {{"items", json::array({{{"id", "a"}}, {{"id", "b"}}, {{"id", "c"}}})}};
const json kTwoItems = {{"items", json::array({{{"id", "a"}}, {{"id", "b"}}})}};
// The limit of two counts the entry in "file" as well: one more in "more_files" is accepted, two
// more are refused.
const json kUpload = {{"upload", true}, {"upload_max_files", 2}};

// Some rows rest on arithmetic. The JSON around the text, {"text":""}, takes 11 bytes, so 32768 -
// 11 letters make a payload of exactly 32768 bytes, the largest accepted. In the wrapping budget
// row, 18446744073709551615 + 101 comes to 100 in 64 bits, which equals the default total; the sum
// must be guarded against overflow, or this answer would pass.
std::vector<Case> cases() {
  const auto known = upload_entry(ref_of('a', "png"));
  const auto known2 = upload_entry(ref_of('b', "jpg"));
  // This reference is not registered by the test, which makes it the file that is not stored.
  const auto unknown = upload_entry(ref_of('c', "png"));
  // Holds no error, so a row that ends in bad is one that must be accepted.
  const auto bad = std::nullopt;
  const std::optional<Code> invalid = Code::InvalidAnswer;
  // Neighbouring rows mark both sides of a limit. Whole numbers are checked by JSON type as well
  // as value: 60.0 points and a scale value of 3.0 are refused. Ideas are measured with their
  // blanks, so a blank plus 140 letters is too long, while words are trimmed first and 30 letters
  // between blanks pass. Files may have 20 MiB (20971520 bytes) by default; a limit of 50 raises
  // that, but 30 has no effect.
  return {
      {"payload no object", "info", json::object(), json::array(), invalid},
      {"payload 32768 bytes", "info", json::object(), {{"text", std::string(32768 - 11, 'x')}}, bad},
      {"payload 32769 bytes", "info", json::object(), {{"text", std::string(32769 - 11, 'x')}}, invalid},

      {"single: known id", "mc_single", kChoices, {{"choice", "a"}}, bad},
      {"single: unknown id", "mc_single", kChoices, {{"choice", "z"}}, invalid},
      {"single: number", "poll", kChoices, {{"choice", 1}}, invalid},
      {"single: free text next to a plain choice",
       "mc_single",
       kChoices,
       {{"choice", "a"}, {"other_text", "x"}},
       invalid},
      {"single: free text next to a free choice", "mc_single", kChoices, {{"choice", "b"}, {"other_text", "x"}}, bad},
      {"multi: empty", "mc_multi", kChoices, {{"choices", json::array()}}, bad},
      {"multi: repeated id", "poll_multi", kChoices, {{"choices", {"a", "a"}}}, bad},
      {"multi: number among ids", "mc_multi", kChoices, {{"choices", {"a", 1}}}, invalid},
      {"multi: not an array", "mc_multi", kChoices, {{"choices", "a"}}, invalid},

      {"ranking c a b", "ranking", kItems, {{"order", {"c", "a", "b"}}}, bad},
      {"ranking a b", "ranking", kItems, {{"order", {"a", "b"}}}, invalid},
      {"ranking a b b", "ranking", kItems, {{"order", {"a", "b", "b"}}}, invalid},
      {"ranking with a number", "ranking", kItems, {{"order", {"a", "b", "c", 1}}}, invalid},
      {"ranking without items", "ranking", json::object(), {{"order", json::array()}}, invalid},

      {"budget 60/40", "budget", kTwoItems, {{"points", {{"a", 60}, {"b", 40}}}}, bad},
      {"budget 60/39", "budget", kTwoItems, {{"points", {{"a", 60}, {"b", 39}}}}, invalid},
      {"budget 60.0/40", "budget", kTwoItems, {{"points", {{"a", 60.0}, {"b", 40}}}}, invalid},
      {"budget -10/110", "budget", kTwoItems, {{"points", {{"a", -10}, {"b", 110}}}}, invalid},
      {"budget third key", "budget", kTwoItems, {{"points", {{"a", 60}, {"b", 40}, {"c", 0}}}}, invalid},
      {"budget sum wraps to the total",
       "budget",
       kTwoItems,
       {{"points", {{"a", std::uint64_t{18446744073709551615u}}, {"b", 101}}}},
       invalid},
      {"budget own total",
       "budget",
       json{{"items", kTwoItems["items"]}, {"total", 10}},
       {{"points", {{"a", 10}, {"b", 0}}}},
       bad},

      {"grid 0/1", "grid", json::object(), {{"points", {{"p", {0, 1}}}}}, bad},
      {"grid 1.0000001", "grid", json::object(), {{"points", {{"p", {1.0000001, 0}}}}}, invalid},
      {"grid one coordinate", "grid", json::object(), {{"points", {{"p", {0.5}}}}}, invalid},
      {"grid missing item key", "grid", kTwoItems, {{"points", {{"a", {0.5, 0.5}}, {"p", {0.5, 0.5}}}}}, invalid},

      {"scale 5", "scale", {{"min", 1}, {"max", 5}}, {{"value", 5}}, bad},
      {"scale 6", "scale", {{"min", 1}, {"max", 5}}, {{"value", 6}}, invalid},
      {"scale 3.0", "scale", {{"min", 1}, {"max", 5}}, {{"value", 3.0}}, invalid},
      {"scale statements",
       "scale",
       {{"statements", json::array({{{"id", "s1"}}, {{"id", "s2"}}})}},
       {{"values", {{"s1", 1}, {"s2", 5}}}},
       bad},
      {"scale statement missing",
       "scale",
       {{"statements", json::array({{{"id", "s1"}}, {{"id", "s2"}}})}},
       {{"values", {{"s1", 1}, {"s3", 5}}}},
       invalid},

      {"ideas three", "ideas", json::object(), {{"ideas", {"a", "b", "c"}}}, bad},
      {"ideas four", "ideas", json::object(), {{"ideas", {"a", "b", "c", "d"}}}, invalid},
      {"ideas none", "ideas", json::object(), {{"ideas", json::array()}}, invalid},
      {"ideas blank", "ideas", json::object(), {{"ideas", {"   "}}}, invalid},
      {"ideas max 0", "ideas", {{"max_ideas", 0}}, {{"ideas", {"a"}}}, invalid},
      {"idea 140 chars with a blank (untrimmed)",
       "ideas",
       json::object(),
       {{"ideas", {" " + std::string(140, 'x')}}},
       invalid},
      {"idea 140 umlauts",
       "ideas",
       json::object(),
       {{"ideas", {[] {
           std::string s;
           // Each "ä" takes two bytes in UTF-8, so the idea has 280 bytes but 140 characters. It
           // is accepted, which shows that the limit counts characters and not bytes.
           for (int i = 0; i < 140; ++i) s += "ä";
           return s;
         }()}}},
       bad},
      {"word 30 chars in blanks (trimmed)",
       "wordcloud",
       json::object(),
       {{"words", {"  " + std::string(30, 'w') + "  "}}},
       bad},
      {"word 31 chars", "wordcloud", json::object(), {{"words", {std::string(31, 'w')}}}, invalid},
      {"words four", "wordcloud", json::object(), {{"words", {"a", "b", "c", "d"}}}, invalid},

      {"formula", "formula", json::object(), {{"text", "x^2"}}, bad},
      {"formula blank", "formula", json::object(), {{"text", " "}}, invalid},
      {"formula 201", "formula", json::object(), {{"text", std::string(201, 'x')}}, invalid},
      {"hotspot", "hotspot", json::object(), {{"x", 0.2}, {"y", 1}}, bad},
      {"hotspot outside", "hotspot", json::object(), {{"x", 1.5}, {"y", 0.5}}, invalid},

      {"open 500", "open", json::object(), {{"text", std::string(500, 'x')}}, bad},
      {"open 501", "open", json::object(), {{"text", std::string(501, 'x')}}, invalid},
      {"open max_len 0 means 500", "open", {{"max_len", 0}}, {{"text", std::string(500, 'x')}}, bad},
      {"open 12,5", "open", {{"number_only", true}}, {{"text", "12,5"}}, bad},
      {"open blank number", "open", {{"number_only", true}}, {{"text", "  "}}, bad},
      {"open 12a", "open", {{"number_only", true}}, {{"text", "12a"}}, invalid},

      {"confidence without the option", "mc_single", kChoices, {{"choice", "a"}, {"confidence", "sure"}}, invalid},
      {"confidence null",
       "mc_single",
       json{{"choices", kChoices["choices"]}, {"confidence", true}},
       {{"choice", "a"}, {"confidence", nullptr}},
       invalid},
      {"confidence sure",
       "mc_single",
       json{{"choices", kChoices["choices"]}, {"confidence", true}},
       {{"choice", "a"}, {"confidence", "sure"}},
       bad},
      {"confidence other word", "open", {{"confidence", true}}, {{"confidence", "maybe"}}, invalid},

      {"sketch not allowed", "open", json::object(), {{"sketch", json::object()}}, invalid},
      {"sketch on another type", "info", {{"sketch", true}}, {{"sketch", json::object()}}, invalid},

      {"file on another type", "info", kUpload, {{"file", known}}, invalid},
      {"file without upload", "open", json::object(), {{"file", known}}, invalid},
      {"file", "open", kUpload, {{"file", known}}, bad},
      {"file not stored", "open", kUpload, {{"file", unknown}}, invalid},
      {"file of a type not allowed",
       "open",
       json{{"upload", true}, {"upload_types", {"pdf"}}},
       {{"file", known}},
       invalid},
      {"more_files empty", "open", kUpload, {{"file", known}, {"more_files", json::array()}}, invalid},
      {"more_files without file", "open", kUpload, {{"more_files", {known2}}}, invalid},
      {"file plus one", "open", kUpload, {{"file", known}, {"more_files", {known2}}}, bad},
      {"file plus two", "open", kUpload, {{"file", known}, {"more_files", {known2, known}}}, invalid},
      {"file 20 MiB", "open", kUpload, {{"file", upload_entry(ref_of('a', "png"), 20971520)}}, bad},
      {"file 20 MiB + 1", "open", kUpload, {{"file", upload_entry(ref_of('a', "png"), 20971521)}}, invalid},
      {"file 20 MiB + 1, limit 30 ignored",
       "open",
       json{{"upload", true}, {"upload_max_mb", 30}},
       {{"file", upload_entry(ref_of('a', "png"), 20971521)}},
       invalid},
      {"file 20 MiB + 1, limit 50",
       "open",
       json{{"upload", true}, {"upload_max_mb", 50}},
       {{"file", upload_entry(ref_of('a', "png"), 20971521)}},
       bad},
  };
}

TEST(RecordAnswer, ChecksThePayloadByType) {
  // Without these two registrations the rows that expect a file to be accepted would fail, as the
  // reference would count as not stored.
  media::upload::als_bekannt(ref_of('a', "png"));
  media::upload::als_bekannt(ref_of('b', "jpg"));
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.what);
    // A new session for each row, so that an answer stored by one row cannot hide a missing one in
    // the next.
    auto s = session_with(item(c.qtype, c.options));
    const auto result = s.record_answer("c1", kSq, c.payload);
    if (!c.error) {
      EXPECT_TRUE(result.has_value());
      // The answer is stored exactly as sent. The word that was trimmed for its length check keeps
      // its blanks, and an id given twice stays in the list twice.
      EXPECT_EQ(s.participants["c1"].answers.at(kSq), c.payload);
    } else {
      // Has to be an ASSERT, because the next line reads the error, which exists only if the call
      // failed.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().code(), *c.error);
      // A refused answer must leave no trace in the record.
      EXPECT_FALSE(s.participants["c1"].answers.contains(kSq));
    }
  }
}

TEST(RecordAnswer, TakesAnswersOnlyWhileTheItemIsOpen) {
  for (const auto st : {ItemState::Pending, ItemState::Closed, ItemState::Revealed}) {
    auto s = session_with(item("info", json::object(), st));
    // An array would be refused as InvalidAnswer if the question were open. Getting
    // QuestionNotOpen instead shows that the state is checked before the payload.
    const auto result = s.record_answer("c1", kSq, json::array());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), Code::QuestionNotOpen);
  }
  auto s = session_with(item("info", json::object()));
  // A number that belongs to no question is reported in the same way as a closed one, even though
  // the existing question is open.
  EXPECT_EQ(s.record_answer("c1", kSq + 1, json::object()).error().code(), Code::QuestionNotOpen);
}

TEST(RecordAnswer, UnknownRecordIsRefusedOnlyAfterAValidPayload) {
  auto s = session_with(item("formula", json::object()));
  // The payload is fine, so the missing participant is what gets reported. With the blank text in
  // the next call the payload error wins, which fixes the order of the two checks.
  EXPECT_EQ(s.record_answer("nobody", kSq, {{"text", "x"}}).error().code(), Code::UnknownQuestion);
  EXPECT_EQ(s.record_answer("nobody", kSq, {{"text", ""}}).error().code(), Code::InvalidAnswer);
  // Looks with contains(), since participants["nobody"] would itself create the record.
  EXPECT_FALSE(s.participants.contains("nobody"));
}

TEST(RecordAnswer, ResubmitClearsExclusionAndGradeKeepsCluster) {
  auto s = session_with(item("open", json::object()));
  // The reference is used again after the call, so the record must be changed in place and not
  // removed and inserted anew.
  auto& r = s.participants["c1"];
  // Sets up what a teacher's side could have left on an earlier answer: an exclusion, a grade and
  // a group.
  r.excluded_answers[kSq] = {{"text", "alt"}};
  r.grades[kSq] = Grade{80, "gut"};
  r.idea_groups[kSq] = "Cluster A";
  ASSERT_TRUE(s.record_answer("c1", kSq, {{"text", "neu"}}));
  EXPECT_EQ(r.answers.at(kSq), (json{{"text", "neu"}}));
  // Exclusion and grade were given to the old text and say nothing about the new one, so both go
  // when the new answer is stored.
  EXPECT_FALSE(r.excluded_answers.contains(kSq));
  EXPECT_FALSE(r.grades.contains(kSq));
  // For an open question the group is a plain string for the whole answer and is kept. Idea
  // questions store a list and carry it over entry by entry.
  EXPECT_EQ(r.idea_groups.at(kSq), "Cluster A");
}

TEST(RecordAnswer, ReplacesAPreviousAnswerWhole) {
  auto s = session_with(item("open", {{"confidence", true}}));
  ASSERT_TRUE(s.record_answer("c1", kSq, {{"text", "a"}, {"confidence", "sure"}}));
  ASSERT_TRUE(s.record_answer("c1", kSq, {{"text", "b"}}));
  // The confidence of the first answer is gone. Merging the two objects would have left "sure"
  // next to a text it was not given for.
  EXPECT_EQ(s.participants["c1"].answers.at(kSq), (json{{"text", "b"}}));
}

TEST(RecordAnswer, CarriesIdeaGroupsOverByIdeaText) {
  auto s = session_with(item("ideas", json::object()));
  auto& r = s.participants["c1"];
  ASSERT_TRUE(s.record_answer("c1", kSq, {{"ideas", {"a", "b"}}}));
  // For ideas the string holds a JSON array with one group per idea at the same index, and "" for
  // no group. Here "a" is in "G" and "b" in none.
  r.idea_groups[kSq] = json::array({"G", ""}).dump();

  ASSERT_TRUE(s.record_answer("c1", kSq, {{"ideas", {"b", "a", "c"}}}));
  // Groups follow the text of an idea, not its position: "b" brings its "" to the front, "a" takes
  // "G" to index 1, and the new "c" starts with "". Carrying over by index would have put "b" into
  // "G".
  EXPECT_EQ(json::parse(r.idea_groups.at(kSq)), json::array({"", "G", ""}));

  ASSERT_TRUE(s.record_answer("c1", kSq, {{"ideas", {"x"}}}));
  // No idea of the old answer is left, so the entry is removed as a whole instead of being kept as
  // a list of empty groups.
  EXPECT_FALSE(r.idea_groups.contains(kSq));
}

TEST(RecordAnswer, OddShapesGetASessionErrorNeverAnException) {
  // Each set gives known option keys a value of the wrong type, sign or size, or is not an object
  // at all. 1e300 fits no integer type, so it has to be checked before it is converted.
  const std::vector<json> options = {
      nullptr,
      json::array({1}),
      {{"choices", "x"}, {"items", 5}, {"statements", json::object()}},
      {{"choices", json::array({1, nullptr, {{"id", 3}}, {{"id", "a"}, {"free_text", "yes"}}})}},
      {{"items", json::array({1, {{"id", json::array()}}})}, {"total", -5}, {"min", "a"}, {"max", json::array()}},
      {{"max_ideas", -1}, {"max_len", "x"}, {"max_words", 1e300}, {"number_only", 1}},
      {{"upload", true}, {"upload_max_files", 1e300}, {"upload_types", "png"}, {"upload_max_mb", -1}},
      {{"regions", "x"}, {"confidence", "true"}, {"sketch", 1}},
  };
  // The same for the answers: lists where objects belong, numbers where texts belong, and null in
  // places where an entry is expected. The empty object stands for an answer with every key
  // missing.
  const std::vector<json> payloads = {
      json::object(),
      {{"choice", json::object()}, {"other_text", 1}},
      {{"choices", json::object()}},
      {{"order", json::object()}},
      {{"points", json::array()}},
      {{"points", {{"a", "x"}, {"b", json::array({1, "x"})}}}},
      {{"points", {{"a", -1e300}}}},
      {{"values", 1}, {"value", 1e308}},
      {{"ideas", "x"}, {"words", json::array({1})}},
      {{"text", 5}, {"x", "a"}, {"y", nullptr}},
      {{"file", 5}, {"more_files", json::object()}},
      {{"file", {{"ref", 1}, {"name", nullptr}, {"mime", 2}, {"size", -1}}}, {"more_files", json::array({nullptr})}},
      {{"sketch", 1}, {"confidence", 1}},
  };
  // Runs each type with each pair of options and payload, 18 * 8 * 13 = 1872 calls, including the
  // many pairs that do not belong together.
  for (const char* qtype :
       {"mc_single", "poll", "mc_multi", "poll_multi", "ranking", "budget", "grid", "scale", "ideas", "wordcloud",
        "formula", "hotspot", "open", "numeric", "order", "matching", "cloze", "info"})
    for (const auto& o : options)
      for (const auto& p : payloads) {
        // Built anew for each call, so a payload that happens to be accepted leaves no earlier
        // answer behind for the next one.
        auto s = session_with(item(qtype, o));
        // Whether the answer is accepted does not matter here, hence the discarded result. What
        // counts is that the call returns and does not throw, for example from reading a JSON
        // value as the wrong type.
        EXPECT_NO_THROW((void)s.record_answer("c1", kSq, p)) << qtype << " " << o.dump() << " " << p.dump();
      }
}

}  // namespace
}  // namespace zv::session::state
