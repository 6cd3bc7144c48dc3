/*
 * Puts export documents through the reader and the writer: JSON text becomes a Bundle through the
 * bundle_from functions or read_ok, and bundle_to_json turns it back into text. The tests compare
 * the parsed fields, the cause of a refusal or the written keys and bytes. Small helpers build a
 * minimal valid head and paste further keys into it, so that a case shows just the part it is
 * about. Later tests turn to the head check, uid and translation conversions and the written
 * layout. Tests that switch the message language set it back to German at their end, because it
 * outlasts a single call.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "transfer/bundle.hpp"

namespace zv::transfer {
namespace {

using testing::read_ok;

// The rest is pasted straight after the version, so it must be empty or start with a comma.
// head_with("") gives {"format":"zentavio-export","version":2}.
std::string head_with(std::string_view rest) {
  return R"({"format":"zentavio-export","version":2)" + std::string(rest) + "}";
}
// Closes the topics list only; the brace that ends the document comes from head_with.
std::string with_topic(std::string_view record) { return head_with(R"(,"topics":[)" + std::string(record) + "]"); }

// The written form of the first topic record, with its keys in written order.
nlohmann::ordered_json written_topic(const Bundle& b) {
  // ordered_json keeps the keys as they stand in the text. Plain nlohmann::json sorts them, which
  // would hide a change in the writer's key order.
  return nlohmann::ordered_json::parse(bundle_to_json(b))["topics"][0];
}

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

// A text that reads after all is recorded as a failure without ending the test. The empty
// ReadError returned then lets the caller go on comparing fields instead of reaching for an error
// that is not there.
ReadError read_fails(std::string_view text) {
  auto b = bundle_from_json_text(text);
  EXPECT_FALSE(b) << text;
  return b ? ReadError{} : b.error();
}

std::string file_text(const std::string& name) {
  // Binary mode, because the content is compared byte for byte with the writer's output. A file
  // that cannot be opened gives an empty string, which the caller has to check for.
  std::ifstream in(std::string(ZV_TEST_FIXTURES) + "/transfer/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(BundleDocument, HandCheckedFixtureReadsAndWritesBackUnchanged) {
  const std::string text = file_text("small.json");
  ASSERT_FALSE(text.empty());
  const Bundle b = read_ok(text);
  ASSERT_EQ(b.topics.size(), 1u);
  // JSON allows no raw control characters in a string, so the line break, the tab and \x01 stand
  // as escapes in the fixture and are decoded here.
  EXPECT_EQ(b.topics[0].questions[0].body_md, "Wähle „eine“\n\"Zitat\"\t\x01");
  EXPECT_EQ(b.topics[0].questions[0].options_json["weight"], 0.5);
  EXPECT_TRUE(b.topics[0].scenarios[0].archived);
  EXPECT_FALSE(b.courses[0].participants[0].active);
  EXPECT_EQ(b.playlists[0].children[0].after_items, 0u);
  ASSERT_TRUE(b.staffelstab);
  EXPECT_EQ(b.staffelstab->lauf, 4);
  // The fixture must be in the writer's own layout: a change to indentation, key order or escaping
  // shows here, even if the content stays the same.
  EXPECT_EQ(bundle_to_json(b), text);
  EXPECT_EQ(bundle_to_json(read_ok(bundle_to_json(b))), text);
}

TEST(BundleDocument, VersionValues) {
  struct Case {
    const char* value;
    ReadKind kind;
    bool out_of_range;
  };
  // Both 2.0 and "2" are well-formed JSON of the wrong kind, so they are content errors without
  // the range flag. -1 and 4294967296 are whole numbers outside the field's range and set it.
  // 1e400 is too large for a double and fails as syntax before the field is looked at.
  const Case cases[] = {
      {"2.0", ReadKind::Content, false},       {"\"2\"", ReadKind::Content, false}, {"-1", ReadKind::Content, true},
      {"4294967296", ReadKind::Content, true}, {"1e400", ReadKind::Syntax, false},
  };
  for (const auto& c : cases) {
    const auto e = read_fails(std::string(R"({"format":"zentavio-export","version":)") + c.value + "}");
    EXPECT_EQ(e.kind, c.kind) << c.value << ": " << e.message;
    EXPECT_EQ(e.cause.out_of_range, c.out_of_range) << c.value;
    EXPECT_EQ(e.line, 1u);
  }
  // The largest unsigned 32-bit value still reads; the table above holds the next one, 4294967296,
  // as refused. Whether a version is too new is decided by check_head, not by the reader.
  EXPECT_EQ(read_ok(R"({"format":"zentavio-export","version":4294967295})").version, 4294967295u);
}

TEST(BundleDocument, KeysRepeatedUnknownAndAbsent) {
  // The second version has the same value as the first and is refused all the same: the repetition
  // counts, not a contradiction.
  const auto twice = read_fails(R"({"format":"zentavio-export","version":2,"version":2})");
  EXPECT_EQ(twice.kind, ReadKind::Content);
  EXPECT_EQ(twice.cause.kind, common::json::ErrorKind::RepeatedKey);
  EXPECT_EQ(twice.cause.key, "version");

  // Unknown keys are passed over with whatever they hold, at the top and inside a record.
  // "comment" even stands twice at the top, which a known key may not.
  const Bundle skipped = read_ok(head_with(
      R"(,"comment":{"a":[1,{"b":null}]},"comment":"again","staffelstab":{"wurzel":"ABC","art":"topic","von":"x",)"
      R"("stab":false,"lauf":1,"gesendet":"g","comment":1})"));
  ASSERT_TRUE(skipped.staffelstab);
  // Reading lower-cases wurzel, "ABC" to "abc". von_name, which the text does not give, stays
  // empty and adds no key to the written form below.
  EXPECT_EQ(skipped.staffelstab->wurzel, "abc");
  EXPECT_EQ(skipped.staffelstab->von_name, "");
  const auto written = nlohmann::ordered_json::parse(bundle_to_json(skipped))["staffelstab"];
  EXPECT_EQ(keys_of(written), (std::vector<std::string>{"wurzel", "art", "von", "stab", "lauf", "gesendet"}));

  struct Case {
    const char* rest;
    const char* key;
    common::json::ErrorKind kind;
  };
  // The key expected is that of the field at fault, not of the record around it. Null for a list
  // is of the wrong kind rather than absent, and lauf refuses 1.0 although its value is whole.
  const Case refused[] = {
      {R"(,"topics":null)", "topics", common::json::ErrorKind::WrongKind},
      {R"(,"source_path":null)", "source_path", common::json::ErrorKind::WrongKind},
      {R"(,"staffelstab":{"wurzel":"a","art":"t","von":"x","stab":true,"gesendet":"g"})", "lauf",
       common::json::ErrorKind::MissingKey},
      {R"(,"staffelstab":{"wurzel":"a","art":"t","von":"x","stab":true,"lauf":1.0,"gesendet":"g"})", "lauf",
       common::json::ErrorKind::WrongKind},
      {R"(,"staffelstab":{"wurzel":null,"art":"t","von":"x","stab":true,"lauf":1,"gesendet":"g"})", "wurzel",
       common::json::ErrorKind::WrongKind},
  };
  for (const auto& c : refused) {
    const auto e = read_fails(head_with(c.rest));
    EXPECT_EQ(e.kind, ReadKind::Content) << c.rest;
    EXPECT_EQ(e.cause.kind, c.kind) << c.rest;
    EXPECT_EQ(e.cause.key, c.key) << c.rest;
  }
  const auto no_format = read_fails(R"({"version":2})");
  EXPECT_EQ(no_format.cause.key, "format");
  // Here null means absent, unlike for topics and source_path in the table above: exported_at and
  // staffelstab are optional fields.
  const Bundle nulls = read_ok(head_with(R"(,"exported_at":null,"staffelstab":null)"));
  EXPECT_FALSE(nulls.exported_at);
  EXPECT_FALSE(nulls.staffelstab);
}

TEST(BundleDocument, PositionalForm) {
  // A record may also be written as an array whose values fill the fields in their order. Fields
  // after the last value get their defaults, as long as they are not required.
  const Bundle b = read_ok(R"(["zentavio-export", 2])");
  EXPECT_EQ(b.version, 2u);
  EXPECT_TRUE(b.topics.empty());
  // The third and fourth places are taken by null and "1.0", so the fifth value lands in
  // source_path.
  EXPECT_TRUE(read_ok(R"(["zentavio-export", 2, null, "1.0", ["a"]])").source_path == std::vector<std::string>{"a"});

  const auto empty = read_fails("[]");
  // An array that ends before the required fields is a content error, and its cause tells how many
  // values were read and how many fields the record has: 0 of 11 here, 1 read in the case after
  // it.
  EXPECT_EQ(empty.kind, ReadKind::Content);
  EXPECT_TRUE(empty.cause.too_short);
  EXPECT_EQ(empty.cause.elements_read, 0u);
  EXPECT_EQ(empty.cause.record_fields, 11u);
  EXPECT_NE(empty.message.find("0 values"), std::string::npos) << empty.message;
  EXPECT_NE(empty.message.find("11 fields"), std::string::npos) << empty.message;
  EXPECT_EQ(read_fails(R"(["zentavio-export"])").cause.elements_read, 1u);

  // Twelve values for eleven fields. Unlike too few values, one too many is a syntax error.
  const auto twelve = read_fails(R"(["zentavio-export",2,null,null,[],[],[],[],[],[],null,1])");
  EXPECT_EQ(twelve.kind, ReadKind::Syntax);
  EXPECT_EQ(read_fails(R"("zentavio-export")").kind, ReadKind::Content);

  // "s1" fills the key, so the missing field reported is title, the next one. A topic needs its
  // name only, which is why the single value further down is enough.
  const auto short_scenario = read_fails(head_with(R"(,"scenarios":[["s1"]])"));
  EXPECT_EQ(short_scenario.cause.key, "title");
  const Bundle items = read_ok(with_topic(R"(["T"])"));
  EXPECT_EQ(items.topics[0].name, "T");
}

TEST(BundleDocument, TrailingTextAndWhiteSpace) {
  EXPECT_TRUE(bundle_from_json_text(head_with("") + " \n\t\r\n"));
  EXPECT_EQ(read_fails(head_with("") + " x").kind, ReadKind::Syntax);
  const std::string bytes = head_with("");
  const std::vector<std::uint8_t> raw(bytes.begin(), bytes.end());
  EXPECT_TRUE(bundle_from_json_bytes(raw));
  // A complete document followed by a second value and by text that is no JSON. The strict reader
  // refuses the whole; bundle_from_first_json_value stops after the first value and does not judge
  // the rest.
  const std::string two = head_with("") + " {\"second\": 1} garbage";
  const std::vector<std::uint8_t> both(two.begin(), two.end());
  EXPECT_FALSE(bundle_from_json_bytes(both));
  EXPECT_TRUE(bundle_from_first_json_value(both));
  // \xC3 opens a two-byte UTF-8 sequence, but \x28 is no continuation byte.
  const std::string bad_utf8 = head_with(",\"source_path\":[\"\xC3\x28\"]");
  EXPECT_EQ(bundle_from_json_bytes(std::vector<std::uint8_t>(bad_utf8.begin(), bad_utf8.end())).error().kind,
            ReadKind::Syntax);
}

// Builds the chain from the innermost topic outwards, so that the finished outer topic can be
// moved into the next one. Depth 3 starts with T3, wraps it in T2 and then in T1, which becomes
// the only topic at the top.
Bundle topic_chain(int depth) {
  Bundle b;
  b.format = "zentavio-export";
  b.version = 2;
  TopicX inner;
  inner.name = "T" + std::to_string(depth);
  for (int i = depth - 1; i >= 1; --i) {
    TopicX outer;
    outer.name = "T" + std::to_string(i);
    outer.children.push_back(std::move(inner));
    inner = std::move(outer);
  }
  b.topics.push_back(std::move(inner));
  return b;
}

TEST(BundleDocument, TopicChainsOf63ReadAnd64AreRefusedAtExport) {
  const Bundle ok = topic_chain(63);
  // Each topic adds two levels, the list it stands in and its own object, and the document's
  // object adds one: 2 * 63 + 1 = 127.
  EXPECT_EQ(bundle_depth(ok), 127u);
  const Bundle back = read_ok(bundle_to_json(ok));
  const TopicX* t = &back.topics[0];
  int levels = 1;
  while (!t->children.empty()) {
    t = &t->children[0];
    ++levels;
  }
  EXPECT_EQ(levels, 63);
  EXPECT_NO_THROW(ensure_readable_depth(ok));

  // By the same count 64 topics come to 129 levels. The writer still produces the text but the
  // reader refuses it, so an export has to ask ensure_readable_depth, which throws, before it
  // hands out a file nobody can read back.
  const Bundle deep = topic_chain(64);
  const auto e = read_fails(bundle_to_json(deep));
  EXPECT_EQ(e.kind, ReadKind::Syntax);
  EXPECT_EQ(e.cause.kind, common::json::ErrorKind::TooDeep);
  common::i18n::set_locale("en");
  EXPECT_EQ(testing::error_of([&] { ensure_readable_depth(deep); }), "The tree is too deep for an export file");
  common::i18n::set_locale("de");
  EXPECT_EQ(testing::error_of([&] { ensure_readable_depth(deep); }), "Der Baum ist zu tief für eine Exportdatei");
}

TEST(BundleDocument, BadInputFailsWithKindLineAndByteColumn) {
  struct Case {
    std::string text;
    ReadKind kind;
  };
  // PrematureEnd stands for text that stops too early, the empty text included. The others are
  // wrong at a certain byte: a number beyond double, a lone surrogate, a short or unknown escape,
  // a raw control character and broken UTF-8.
  const Case cases[] = {
      {R"({"format":"zentavio-export","vers)", ReadKind::PrematureEnd},
      {R"({"format":"zentavio-export","version":2,"topics":[{"name":"a")", ReadKind::PrematureEnd},
      {"", ReadKind::PrematureEnd},
      {R"({"format":"zentavio-export","version":1e400})", ReadKind::Syntax},
      {R"({"format":"\ud800","version":2})", ReadKind::Syntax},
      {R"({"format":"\u12","version":2})", ReadKind::Syntax},
      {"{\"format\":\"a\x01\",\"version\":2}", ReadKind::Syntax},
      {R"({"format":"a\x","version":2})", ReadKind::Syntax},
      {"{\"format\":\"\xC3\x28\",\"version\":2}", ReadKind::Syntax},
  };
  for (const auto& c : cases) {
    const auto e = read_fails(c.text);
    EXPECT_EQ(e.kind, c.kind) << c.text << ": " << e.message;
    EXPECT_EQ(e.line, 1u);
    // The message must carry the same column as the field, so a position changed in one place only
    // is noticed.
    EXPECT_TRUE(e.message.ends_with(" at line 1 column " + std::to_string(e.column))) << e.message;
  }
  // The word "escape" belongs to a faulty escape sequence alone; a raw control character must be
  // described differently.
  EXPECT_NE(read_fails(R"({"format":"a\x"})").message.find("escape"), std::string::npos);
  EXPECT_EQ(read_fails("{\"format\":\"a\x01\"}").message.find("escape"), std::string::npos)
      << read_fails("{\"format\":\"a\x01\"}").message;

  // Columns count bytes: two two-byte letters before the fault.
  const std::string umlaut = "{\"format\":\"ÄÄ\",\n  \"version\": x}";
  const auto e = read_fails(umlaut);
  EXPECT_EQ(e.line, 2u);
  // The column starts at 1 and points at the faulty byte itself, so it equals the length of the
  // line up to and including x, here 14.
  EXPECT_EQ(e.column, std::string("  \"version\": x").size());
  const std::string first_line = "{\"format\":\"ÄÄ\" x";
  // The x is the 18th byte but only the 16th character, as each Ä takes two bytes.
  EXPECT_EQ(read_fails(first_line).column, first_line.size());
}

TEST(BundleDocument, DeepNestingUnderASkippedKey) {
  // With a million open brackets, a skipper that called itself once per level would be likely to
  // exhaust the stack.
  const std::size_t n = 1'000'000;
  const std::string closed = head_with(",\"skip\":" + std::string(n, '[') + std::string(n, ']'));
  const Bundle b = read_ok(closed);
  EXPECT_EQ(b.version, 2u);
  // Without the closing brackets the skipped value ends with the text, so the error is the early
  // end and not the depth.
  const auto open = read_fails(R"({"format":"zentavio-export","version":2,"skip":)" + std::string(n, '['));
  EXPECT_EQ(open.kind, ReadKind::PrematureEnd);
  // Outside a skipped key the depth limit holds.
  EXPECT_EQ(read_fails(with_topic(R"({"name":"a","i18n":)" + std::string(n, '['))).kind, ReadKind::Syntax);
}

TEST(BundleRecords, MinimalRecordsAndWhatIsWrittenBack) {
  const Bundle topic = read_ok(with_topic(R"({"name":"A"})"));
  const TopicX& t = topic.topics[0];
  EXPECT_FALSE(t.uid);
  EXPECT_TRUE(t.i18n.is_null());
  EXPECT_FALSE(t.archived);
  // Absent fields and those at their default are left out, archived among them as it is false.
  EXPECT_EQ(keys_of(written_topic(topic)), std::vector<std::string>{"name"});

  // options_json is free JSON: its repeated "text" is accepted and the last value wins, while a
  // repeated field of a record is refused. sort_order and id are unknown keys and are dropped.
  const Bundle q = read_ok(head_with(
      R"(,"questions":[{"title":"T","qtype":"open","options_json":{"text":1,"choices":[],"shuffle":true,"text":2},)"
      R"("uid":null,"scenario":null,"key":null,"difficulty":null,"time_budget_s":null,"i18n":{},"sort_order":5,"id":[1]}])"));
  const QuestionX& question = q.questions[0];
  EXPECT_EQ(question.options_json["text"], 2);
  EXPECT_TRUE(question.i18n.is_object());
  const auto wq = nlohmann::ordered_json::parse(bundle_to_json(q))["questions"][0];
  // body_md and solution_md are written although the input lacks them, whereas the fields given as
  // null disappear. An empty i18n object is kept apart from an absent one and written.
  EXPECT_EQ(keys_of(wq),
            (std::vector<std::string>{"qtype", "title", "body_md", "options_json", "solution_md", "i18n"}));
  // The keys inside options_json come out sorted, not in the order of the input.
  EXPECT_EQ(keys_of(wq["options_json"]), (std::vector<std::string>{"choices", "shuffle", "text"}));
  EXPECT_EQ(wq["i18n"], nlohmann::ordered_json::object());

  const Bundle text_options =
      read_ok(head_with(R"(,"questions":[{"title":"T","qtype":"open","options_json":"{\"a\":1}"}])"));
  // Text that happens to hold JSON stays a string; the reader does not unpack it.
  EXPECT_TRUE(text_options.questions[0].options_json.is_string());
  const Bundle null_options = read_ok(head_with(R"(,"questions":[{"title":"T","qtype":"open","options_json":null}])"));
  EXPECT_TRUE(null_options.questions[0].options_json.is_null());
  // Unlike the optional fields, a null here is written out: options_json is required, and a
  // document without it would not read again.
  EXPECT_NE(bundle_to_json(null_options).find("\"options_json\": null"), std::string::npos);

  const Bundle pl = read_ok(head_with(R"(,"playlists":[{"name":"P","items":[{"question":"q1"}]}])"));
  EXPECT_EQ(pl.playlists[0].kind, "section");
  const auto wp = nlohmann::ordered_json::parse(bundle_to_json(pl))["playlists"][0];
  EXPECT_EQ(keys_of(wp), (std::vector<std::string>{"name", "kind", "items"}));
  EXPECT_EQ(keys_of(wp["items"][0]), std::vector<std::string>{"question"});

  const Bundle course = read_ok(
      head_with(R"(,"courses":[{"name":"K","uid":"x","sort_order":1,"participants":[{"display_name":"A","note":null},)"
                R"({"display_name":"B","note":"","active":false,"uid":"y"}]}])"));
  const auto wc = nlohmann::ordered_json::parse(bundle_to_json(course))["courses"][0];
  // The uids and sort_order of the input are not written for courses and participants. semester
  // and description appear even when the input has none.
  EXPECT_EQ(keys_of(wc), (std::vector<std::string>{"name", "semester", "description", "participants"}));
  EXPECT_EQ(keys_of(wc["participants"][0]), std::vector<std::string>{"display_name"});
  // An empty note is kept, while the null note of the first participant is dropped. active is
  // written only for the participant where it is false, since true is the default.
  EXPECT_EQ(keys_of(wc["participants"][1]), (std::vector<std::string>{"display_name", "note", "active"}));
}

TEST(BundleRecords, RefusedValues) {
  struct Case {
    std::string rest;
    const char* key;
  };
  // Whether null passes depends on the field: a topic's or playlist's note refuses it, a
  // participant's note takes it. options_json may be null but not missing, and difficulty may be
  // null but not 3.0.
  const Case cases[] = {
      {R"(,"topics":[{"name":"A","note":null}])", "note"},
      {R"(,"topics":[{"name":"A","archived":1}])", "archived"},
      {R"(,"topics":[{"name":"A","children":null}])", "children"},
      {R"(,"topics":[{"name":"A","name":"A"}])", "name"},
      {R"(,"questions":[{"qtype":"open","title":"T","options_json":{},"difficulty":3.0}])", "difficulty"},
      {R"(,"questions":[{"qtype":"open","title":"T"}])", "options_json"},
      {R"(,"questions":[{"qtype":"open","options_json":{}}])", "title"},
      {R"(,"scenarios":[{"title":"T"}])", "key"},
      {R"(,"playlists":[{"name":"P","kind":null}])", "kind"},
      {R"(,"playlists":[{"name":"P","pool_n":null}])", "pool_n"},
      {R"(,"playlists":[{"name":"P","note":null}])", "note"},
      {R"(,"playlists":[{"name":"P","skipped":1}])", "skipped"},
      {R"(,"playlists":[{"name":"P","after_items":-1}])", "after_items"},
      {R"(,"playlists":[{"name":"P","after_items":2.5}])", "after_items"},
      {R"(,"playlists":[{"name":"P","items":null}])", "items"},
      {R"(,"playlists":[{"name":"P","items":[{"question":"q1","priority":"2"}]}])", "priority"},
      {R"(,"courses":[{"name":"K","participants":[{"display_name":"A","active":null}]}])", "active"},
      {R"(,"topics":[{"name":"A","uid":12}])", "uid"},
  };
  for (const auto& c : cases) {
    const auto e = read_fails(head_with(c.rest));
    EXPECT_EQ(e.kind, ReadKind::Content) << c.rest << ": " << e.message;
    EXPECT_EQ(e.cause.key, c.key) << c.rest << ": " << e.message;
  }
}

TEST(BundleRecords, UidsLowerCaseKeysKeepTheirCase) {
  // Mixes records written as objects and as arrays. Uids are lower-cased on reading; keys such as
  // S1 and Q1 keep their case, because scenario and question refer to them by the same text.
  const Bundle b = read_ok(head_with(
      R"(,"topics":[{"name":"A","uid":"ABCDEF0123","scenarios":[{"key":"S1","title":"t","uid":"AB"}],)"
      R"("questions":[{"qtype":"open","title":"T","options_json":{},"uid":"CD","scenario":"S1","key":"Q1"}]}],)"
      R"("playlists":[{"name":"P","uid":"EF","scenario":"S1","items":[{"question":"Q1","priority":7},)"
      R"(["Q1",true,3]]}],"courses":[{"name":"K","participants":[["A","r","e","n"],{"display_name":"B","short_code":"a123"}]}])"));
  EXPECT_EQ(b.topics[0].uid, "abcdef0123");
  EXPECT_EQ(b.topics[0].scenarios[0].uid, "ab");
  EXPECT_EQ(b.topics[0].scenarios[0].key, "S1");
  EXPECT_EQ(b.topics[0].questions[0].uid, "cd");
  EXPECT_EQ(b.topics[0].questions[0].scenario, "S1");
  EXPECT_EQ(b.playlists[0].uid, "ef");
  EXPECT_EQ(b.playlists[0].items[0].priority, 7);
  EXPECT_TRUE(b.playlists[0].items[1].peer_instruction);
  // From ["Q1",true,3]: the order of an item's fields is question, peer_instruction, priority.
  EXPECT_EQ(b.playlists[0].items[1].priority, 3);
  // The array ["A","r","e","n"] ends with note, so active falls back to its default, true.
  EXPECT_TRUE(b.courses[0].participants[0].active);
  EXPECT_EQ(b.courses[0].participants[0].note, "n");
  EXPECT_EQ(b.courses[0].participants[1].short_code, "a123");
}

TEST(BundleConversions, KennungUidAndTranslations) {
  // Only ASCII letters are lowered; the bytes of Ä pass through unchanged.
  EXPECT_EQ(kennung_klein("ABCDEF09Ä"), "abcdef09Ä");
  EXPECT_EQ(kennung_klein(""), "");
  // A uid is valid with exactly 32 hexadecimal digits of either case.
  const std::string hex32 = "0123456789abcdefABCDEF0123456789";
  EXPECT_TRUE(uid_gueltig(hex32));
  EXPECT_FALSE(uid_gueltig(hex32.substr(1)));
  EXPECT_FALSE(uid_gueltig(hex32 + "0"));
  EXPECT_FALSE(uid_gueltig("g" + hex32.substr(1)));
  // Ä takes two bytes, so this text still has 32 bytes and a check of the length alone would
  // accept it.
  EXPECT_FALSE(uid_gueltig("\xC3\x84" + hex32.substr(2)));

  // Whatever is not an object with at least one entry counts as no translation: empty or other
  // values, broken JSON, and a good object with text after it.
  for (const char* none : {"{}", "[]", "null", "", "nicht json", R"({"a":1} x)", "\"t\""})
    EXPECT_TRUE(i18n_value(none).is_null()) << none;
  EXPECT_EQ(i18n_value(R"( {"en":{"title":"x"}} )"), nlohmann::json::parse(R"({"en":{"title":"x"}})"));

  // The way back turns null into "{}", so the result is an object in text form even without
  // translations. Keys are sorted, no spaces are written, ü and / stay unescaped, and an empty
  // language is kept.
  EXPECT_EQ(i18n_string(nullptr), "{}");
  EXPECT_EQ(i18n_string(nlohmann::json::parse(R"({"en": {"b": "ü/\"", "a": 1}, "de": {}})")),
            R"({"de":{},"en":{"a":1,"b":"ü/\""}})");
}

TEST(BundleHead, CheckHeadInBothLanguages) {
  struct Case {
    std::string text;
    const char* de;
    const char* en;
  };
  const std::string topic = R"(,"topics":[{"name":"A"}])";
  // The order of the checks shows in the text with a trailing space in its format and version 9:
  // it is reported as a foreign file, not as a newer one. Versions 0 to 3 pass and 4 is too new.
  // Scenarios or a staffelstab alone are no content, while a topic or a course is. An empty
  // message means that check_head accepts the head.
  const Case cases[] = {
      {R"({"format":"zentavio-export","version":2})", "Die Datei enthält keine Inhalte",
       "The file contains no content"},
      {R"({"format":"zentavio-export","version":2,"scenarios":[{"key":"s1","title":"t"}]})",
       "Die Datei enthält keine Inhalte", "The file contains no content"},
      {R"({"format":"zentavio-export","version":2,"staffelstab":{"wurzel":"a","art":"topic","von":"x","stab":true,"lauf":1,"gesendet":"g"}})",
       "Die Datei enthält keine Inhalte", "The file contains no content"},
      {R"({"format":"zentavio-export","version":4)" + topic + "}",
       "Der Export stammt aus einer neueren ZentaVio-Version — bitte dort aktualisieren",
       "This export comes from a newer ZentaVio version — please update"},
      {R"({"format":"Zentavio-export","version":2)" + topic + "}", "Das ist keine ZentaVio-Exportdatei",
       "This is not a ZentaVio export file"},
      {R"({"format":"zentavio-export ","version":9)" + topic + "}", "Das ist keine ZentaVio-Exportdatei",
       "This is not a ZentaVio export file"},
      {R"({"format":"zentavio-export","version":3)" + topic + "}", "", ""},
      {R"({"format":"zentavio-export","version":0,"courses":[{"name":"K"}]})", "", ""},
  };
  for (const auto& c : cases) {
    const Bundle b = read_ok(c.text);
    common::i18n::set_locale("de");
    EXPECT_EQ(testing::error_of([&] { check_head(b); }), c.de) << c.text;
    common::i18n::set_locale("en");
    EXPECT_EQ(testing::error_of([&] { check_head(b); }), c.en) << c.text;
  }
  common::i18n::set_locale("de");
}

class BundleHeadStore : public testing::StoreFixture {};

TEST_F(BundleHeadStore, FreshHeadHasFourKeysAndNoContent) {
  const Bundle b = with([](SQLite::Database& db) { return bundle_head(db); });
  ASSERT_TRUE(b.exported_at);
  // The length, the T at index 10 and the Z at the end fit the form YYYY-MM-DDTHH:MM:SSZ, 10 + 1 +
  // 8 + 1 = 20 characters.
  EXPECT_EQ(b.exported_at->size(), 20u);
  EXPECT_EQ(b.exported_at->back(), 'Z');
  EXPECT_EQ((*b.exported_at)[10], 'T');
  const auto written = nlohmann::ordered_json::parse(bundle_to_json(b));
  // Empty lists and the empty source_path are not written, so a head alone has just these keys.
  EXPECT_EQ(keys_of(written), (std::vector<std::string>{"format", "version", "exported_at", "app_version"}));
  EXPECT_EQ(testing::error_of([&] { check_head(read_ok(bundle_to_json(b))); }), "Die Datei enthält keine Inhalte");
}

TEST(BundleWriter, LayoutNumbersAndBrokenText) {
  Bundle b;
  b.format = "zentavio-export";
  b.version = 2;
  QuestionX q;
  q.qtype = "open";
  // The byte \xFF does not occur in UTF-8. The writer puts U+FFFD, the bytes EF BF BD, in its
  // place rather than failing the whole export.
  q.title = "kaputt \xFF";
  q.options_json = nlohmann::json::parse(R"({"a":[],"b":{},"c":2.0,"d":-3,"e":1e21,"f":0.1})");
  b.questions.push_back(q);
  const std::string text = bundle_to_json(b);
  EXPECT_NE(text.find("\"title\": \"kaputt \xEF\xBF\xBD\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"a\": [],\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"b\": {},\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"c\": 2.0,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"d\": -3,"), std::string::npos) << text;
  // f is the last key of its object, hence the line break without a comma. Empty lists and objects
  // stay on one line.
  EXPECT_NE(text.find("\"f\": 0.1\n"), std::string::npos) << text;
  const Bundle back = read_ok(text);
  EXPECT_EQ(back.questions[0].options_json, q.options_json);
  // nlohmann::json compares 2 and 2.0 as equal, so the comparison above would not notice a float
  // that came back as an integer.
  EXPECT_TRUE(back.questions[0].options_json["c"].is_number_float());
  EXPECT_FALSE(text.ends_with("\n"));
}

}  // namespace
}  // namespace zv::transfer
