/*
 * Pins down the exact behaviour of a strict JSON parser and of a record reader that fills structs
 * from JSON. One group of tests calls the parser directly; the other reads text into two sample
 * structs through `record_of`, whose tables tie key names to members. Failures are compared by
 * kind, position, key and often full wording, so rewording a message or moving the point where a
 * fault is noticed breaks tests here. The tables are built once and shared between tests, and
 * reading does not depend on test order.
 */
#include "common/json/strict.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zv::common::json {
namespace {

struct Point {
  double x = 0;
  double y = 0;
};

// The initialisers are what a reader must leave in place for absent keys. Values such as "none", 7
// and 1 differ from a zeroed member, so a reader that reset members would be noticed.
struct Item {
  std::string id;
  std::string label = "none";
  bool active = false;
  std::uint32_t weight = 7;
  std::optional<std::uint64_t> limit;
  std::int64_t offset = 1;
  std::vector<std::string> tags;
  std::optional<Point> at;
  std::vector<Point> path;
};

// Both keys are required, which is also what makes two the smallest accepted length when a point
// is written as an array. The table is a function-local static, so the returned reference stays
// valid between calls.
const Record<Point>& record_of(Tag<Point>) {
  static const auto r = Record<Point>("struct Point").required("x", &Point::x).required("y", &Point::y);
  return r;
}

// The order of registration matters twice: an array fills members in this order, and the
// unknown-key message lists the keys in it. Moving or adding a field means changing the expected
// texts below.
const Record<Item>& record_of(Tag<Item>) {
  static const auto r = Record<Item>("struct Item")
                            .required("id", &Item::id)
                            .field("label", &Item::label)
                            .field("active", &Item::active)
                            .field("weight", &Item::weight)
                            .field("limit", &Item::limit)
                            .field("offset", &Item::offset)
                            .field("tags", &Item::tags)
                            .field("at", &Item::at)
                            .field("path", &Item::path);
  return r;
}

// Reads text that must fail and hands back its error. If the read succeeds, the expectation
// records the failure and a default Error is returned, so error() is never called on a successful
// result and the caller's checks can go on.
Error item_error(std::string_view text) {
  auto r = record_of(Tag<Item>{}).read(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? Error{} : r.error();
}

TEST(StrictJson, KeepsNumberKinds) {
  // The last number is 2^64, one more than an unsigned 64-bit integer can hold, so it is kept as
  // floating point. 5.0 and 1e2 are whole numbers but their spelling makes them floating point
  // too.
  auto v = parse(R"({"u": 5, "i": -5, "f": 5.0, "e": 1e2, "big": 18446744073709551616})");
  ASSERT_TRUE(v) << v.error().description;
  EXPECT_TRUE((*v)["u"].is_number_unsigned());
  // is_number_integer is also true for unsigned values, so the second half is needed to show that
  // -5 is stored as signed.
  EXPECT_TRUE((*v)["i"].is_number_integer() && !(*v)["i"].is_number_unsigned());
  EXPECT_TRUE((*v)["f"].is_number_float());
  EXPECT_TRUE((*v)["e"].is_number_float());
  EXPECT_TRUE((*v)["big"].is_number_float());
}

TEST(StrictJson, AllowsOnlyJsonWhiteSpaceAroundTheValue) {
  EXPECT_TRUE(parse(" \t\r\n{\"a\":[1,2]}\n\t "));
  EXPECT_TRUE(parse("5"));
  EXPECT_TRUE(parse(" 5 "));
  struct Case {
    const char* text;
    ErrorKind kind;
    Position at;
  };
  // Lines count from 1, and the column is that of the character where the fault shows: in "01" the
  // 0 is already a whole number, so the 1 at column 2 is trailing. At the end of the text it is
  // the last character read, hence column 0 for empty text. Columns count bytes: in the broken
  // UTF-8 string, the quote is 1, C3 is 2 and the byte that fails to continue it is 3.
  const Case cases[] = {
      {"{} x", ErrorKind::TrailingCharacters, {1, 4}},
      {"{}{}", ErrorKind::TrailingCharacters, {1, 3}},
      {"1-", ErrorKind::TrailingCharacters, {1, 2}},
      {"01", ErrorKind::TrailingCharacters, {1, 2}},
      {"5\n\n  x", ErrorKind::TrailingCharacters, {3, 3}},
      {"\xEF\xBB\xBF{}", ErrorKind::Syntax, {1, 1}},
      {"{} // note", ErrorKind::TrailingCharacters, {1, 4}},
      {"", ErrorKind::EndOfText, {1, 0}},
      {"   ", ErrorKind::EndOfText, {1, 3}},
      {"{\"a\": ", ErrorKind::EndOfText, {1, 6}},
      {"{\"a", ErrorKind::EndOfText, {1, 3}},
      {"[1,\n2", ErrorKind::EndOfText, {2, 1}},
      {"nul", ErrorKind::EndOfText, {1, 3}},
      {"{\"a\" 1}", ErrorKind::Syntax, {1, 6}},
      {"[1,]", ErrorKind::Syntax, {1, 4}},
      {"\"\xC3\x28\"", ErrorKind::Syntax, {1, 3}},
      {"{'a': 1}", ErrorKind::Syntax, {1, 2}},
      {"[1e400]", ErrorKind::NumberOutOfRange, {1, 6}},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().kind, c.kind) << c.text << ": " << v.error().description;
    EXPECT_EQ(v.error().position, c.at) << c.text << ": " << v.error().description;
    const std::string tail = " at line " + std::to_string(c.at.line) + " column " + std::to_string(c.at.column);
    EXPECT_TRUE(v.error().description.ends_with(tail)) << v.error().description;
  }
}

TEST(StrictJson, RefusesRepeatedKeysAtAnyDepth) {
  // The two values are equal, yet the key is still refused. Column 18 is the closing quote of the
  // second `b`, where the key is fully read.
  auto v = parse(R"({"a": {"b": 1, "b": 1}})");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().kind, ErrorKind::RepeatedKey);
  EXPECT_EQ(v.error().key, "b");
  EXPECT_EQ(v.error().path, "a.b");
  EXPECT_EQ(v.error().description, "repeated key `b` in `a` at line 1 column 18");
  // Keys are compared only within their own object, so the same names may recur at other levels.
  EXPECT_TRUE(parse(R"({"a": {"b": 1}, "b": {"a": 2}})"));
}

TEST(StrictJson, DepthLimit) {
  // The limit is inclusive: five nested arrays pass under a limit of 5 and six do not.
  const std::string ok = std::string(5, '[') + std::string(5, ']');
  EXPECT_TRUE(parse(ok, Limits{5}));
  auto v = parse(std::string(6, '[') + std::string(6, ']'), Limits{5});
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().kind, ErrorKind::TooDeep);
  // Far beyond the default limit: refused, never a stack overflow.
  auto deep = parse(std::string(100000, '[') + std::string(100000, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().kind, ErrorKind::TooDeep);
}

TEST(StrictJson, ValueBudgetCountsEveryValueBeforeItIsBuilt) {
  struct Case {
    std::string text;
    std::size_t values;  // in the text: containers and scalars alike
  };
  // Keys are not counted. In the first text the outer object, the array, its five elements and the
  // empty object make 8.
  const Case cases[] = {
      {R"({"a":[1,"x",true,null,2.5],"b":{}})", 8},
      {R"([[],[],[[]]])", 5},
      {R"([""])", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Limits fits;
    fits.max_values = c.values;
    EXPECT_TRUE(parse(c.text, fits));
    // The exact count fits and one less fails, so the budget is inclusive too. The message gives
    // the budget, not the real count: the first text reports more than 7 values.
    Limits short_by_one;
    short_by_one.max_values = c.values - 1;
    const auto v = parse(c.text, short_by_one);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().kind, ErrorKind::TooManyValues);
    EXPECT_TRUE(v.error().description.starts_with(fmt::format("more than {} values at line 1", c.values - 1)))
        << v.error().description;
  }
  // Values under a key a record passes over count as well: they cost the reading all the same.
  Limits skipping;
  skipping.skip_unknown_keys = true;
  // The object, the 1 and the empty array use up all three values; the 0 inside the skipped array
  // is the fourth.
  skipping.max_values = 3;
  static const auto r = Record<Point>("struct Point").field("x", &Point::x);
  EXPECT_TRUE(r.read(R"({"x":1,"neu":[]})", skipping));
  const auto skipped = r.read(R"({"x":1,"neu":[0]})", skipping);
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error().kind, ErrorKind::TooManyValues);
  // Without a budget the count is not bounded.
  std::string many = "[0";
  for (int i = 0; i < 100'000; ++i) many += ",0";
  const auto all = parse(many + "]");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 100'001u);
}

TEST(StrictJson, ParseOrNullAndDump) {
  EXPECT_TRUE(parse_or_null("{").is_null());
  EXPECT_TRUE(parse_or_null(R"({"a":1,"a":2})").is_null());
  // Object keys come out sorted, since nlohmann::json keeps them in an ordered map, and no white
  // space is written.
  EXPECT_EQ(dump(parse_or_null(R"({ "b": [1, 2.5], "a": "x" })")), R"({"a":"x","b":[1,2.5]})");
  // FF can't occur in UTF-8. It is written as the replacement character U+FFFD, bytes EF BF BD,
  // instead of making the dump throw.
  EXPECT_EQ(dump(nlohmann::json(std::string("a\xFF"))), "\"a\xEF\xBF\xBD\"");
}

TEST(RecordReader, DefaultsComeFromTheStruct) {
  auto r = record_of(Tag<Item>{}).read(R"({"id": "a"})");
  ASSERT_TRUE(r) << r.error().description;
  EXPECT_EQ(r->id, "a");
  EXPECT_EQ(r->label, "none");
  EXPECT_FALSE(r->active);
  EXPECT_EQ(r->weight, 7u);
  EXPECT_FALSE(r->limit);
  EXPECT_EQ(r->offset, 1);
  EXPECT_TRUE(r->tags.empty());
  EXPECT_FALSE(r->at);
}

TEST(RecordReader, ReadsEveryKind) {
  // The integers sit at the edges of their member types. The path mixes both spellings of a point,
  // an array and an object with its keys in reverse order, and whole numbers are accepted for
  // double members.
  auto r =
      record_of(Tag<Item>{})
          .read(R"({"id":"a","label":"L","active":true,"weight":4294967295,"limit":18446744073709551615,)"
                R"("offset":-9223372036854775808,"tags":["x","y"],"at":{"x":0.5,"y":1},"path":[[1,2],{"y":4,"x":3}]})");
  ASSERT_TRUE(r) << r.error().description;
  EXPECT_EQ(r->label, "L");
  EXPECT_TRUE(r->active);
  EXPECT_EQ(r->weight, 4294967295u);
  EXPECT_EQ(r->limit, 18446744073709551615u);
  EXPECT_EQ(r->offset, INT64_MIN);
  EXPECT_EQ(r->tags, (std::vector<std::string>{"x", "y"}));
  ASSERT_TRUE(r->at);
  EXPECT_EQ(r->at->x, 0.5);
  EXPECT_EQ(r->at->y, 1.0);
  ASSERT_EQ(r->path.size(), 2u);
  EXPECT_EQ(r->path[0].x, 1.0);
  EXPECT_EQ(r->path[1].x, 3.0);
  EXPECT_EQ(r->path[1].y, 4.0);
}

TEST(RecordReader, NullOnlyForOptionalKeys) {
  auto r = record_of(Tag<Item>{}).read(R"({"id":"a","limit":null,"at":null})");
  ASSERT_TRUE(r) << r.error().description;
  EXPECT_FALSE(r->limit);
  EXPECT_FALSE(r->at);
  const auto e = item_error(R"({"id":"a","label":null})");
  EXPECT_EQ(e.kind, ErrorKind::WrongKind);
  EXPECT_EQ(e.key, "label");
  EXPECT_EQ(e.description, "invalid type for `label`: null, expected a string at line 1 column 22");
}

TEST(RecordReader, PositionalArrays) {
  // Elements go to `id`, `label` and `active` by position; the array may stop early because the
  // remaining fields are not required.
  auto r = record_of(Tag<Item>{}).read(R"(["a", "L", true])");
  ASSERT_TRUE(r) << r.error().description;
  EXPECT_EQ(r->id, "a");
  EXPECT_TRUE(r->active);
  EXPECT_EQ(r->weight, 7u);
  auto short_point = record_of(Tag<Point>{}).read("[1]");
  ASSERT_FALSE(short_point);
  EXPECT_EQ(short_point.error().kind, ErrorKind::WrongLength);
  EXPECT_EQ(short_point.error().key, "y");
  EXPECT_EQ(short_point.error().description,
            "invalid length 1, expected struct Point with at least 2 elements (missing field `y`) at line 1 column 3");
  // The fault is raised at the first surplus element, the 3 at column 8, before the full length is
  // known, so the message says only "more than 2".
  auto long_point = record_of(Tag<Point>{}).read("[1, 2, 3]");
  ASSERT_FALSE(long_point);
  EXPECT_EQ(long_point.error().kind, ErrorKind::WrongLength);
  EXPECT_EQ(long_point.error().description,
            "invalid length: more than 2 elements, expected struct Point with at most 2 elements at line 1 column 8");
}

TEST(RecordReader, FaultsNameKindKeyAndPosition) {
  struct Case {
    const char* text;
    ErrorKind kind;
    const char* key;
    const char* description;
  };
  // A missing key is noticed at the closing brace, an unknown or repeated one at the end of its
  // name. WrongKind covers two wordings: 500.0 has an invalid type for an integer member, while -5
  // and 4294967296 are integers with an invalid value. The key is the innermost field name and the
  // message has the path: `at[1]` is reported under key `y`, but `tags[1]` under `tags`. It is
  // empty when the fault belongs to no field.
  const Case cases[] = {
      {R"({})", ErrorKind::MissingKey, "id", "missing field `id` at line 1 column 2"},
      {R"({"id":"a","path":[{"x":1}]})", ErrorKind::MissingKey, "y",
       "missing field `y` in `path[0]` at line 1 column 25"},
      {R"({"id":"a","note":1})", ErrorKind::UnknownKey, "note",
       "unknown field `note`, expected one of `id`, `label`, `active`, `weight`, `limit`, `offset`, `tags`, `at`, "
       "`path` at line 1 column 16"},
      {R"({"id":"a","at":{"x":1,"y":2,"z":3}})", ErrorKind::UnknownKey, "z",
       "unknown field `z` in `at`, expected one of `x`, `y` at line 1 column 31"},
      {R"({"id":"a","id":"a"})", ErrorKind::RepeatedKey, "id", "repeated key `id` at line 1 column 14"},
      {R"({"id":5})", ErrorKind::WrongKind, "id",
       "invalid type for `id`: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":"a","weight":500.0})", ErrorKind::WrongKind, "weight",
       "invalid type for `weight`: floating point `500.0`, expected an integer from 0 to 4294967295 at line 1 column "
       "24"},
      {R"({"id":"a","weight":-5})", ErrorKind::WrongKind, "weight",
       "invalid value for `weight`: integer `-5`, expected an integer from 0 to 4294967295 at line 1 column 21"},
      {R"({"id":"a","weight":4294967296})", ErrorKind::WrongKind, "weight",
       "invalid value for `weight`: integer `4294967296`, expected an integer from 0 to 4294967295 at line 1 column "
       "29"},
      {R"({"id":"a","offset":9223372036854775808})", ErrorKind::WrongKind, "offset",
       "invalid value for `offset`: integer `9223372036854775808`, expected an integer from -9223372036854775808 to "
       "9223372036854775807 at line 1 column 38"},
      {R"({"id":"a","tags":["x",1]})", ErrorKind::WrongKind, "tags",
       "invalid type for `tags[1]`: integer `1`, expected a string at line 1 column 23"},
      {R"({"id":"a","tags":"x"})", ErrorKind::WrongKind, "tags",
       "invalid type for `tags`: string \"x\", expected an array of a string at line 1 column 20"},
      {R"({"id":"a","at":[1,"2"]})", ErrorKind::WrongKind, "y",
       "invalid type for `at[1]`: string \"2\", expected a number at line 1 column 21"},
      {"null", ErrorKind::WrongKind, "", "invalid type: null, expected struct Item at line 1 column 4"},
      {"\"x\"", ErrorKind::WrongKind, "", "invalid type: string \"x\", expected struct Item at line 1 column 3"},
      {"{\"id\":\"a\"} x", ErrorKind::TrailingCharacters, "",
       "trailing characters after the value at line 1 column 12"},
      {"{\"id\":\"a\",", ErrorKind::EndOfText, "", "end of text inside a value at line 1 column 10"},
  };
  for (const auto& c : cases) {
    const auto e = item_error(c.text);
    EXPECT_EQ(e.kind, c.kind) << c.text;
    EXPECT_EQ(e.key, c.key) << c.text;
    EXPECT_EQ(e.description, c.description) << c.text;
  }
}

// Each text holds more than one fault, and reading stops at the first one met. The absent `id` in
// the last text could only be noticed at the closing brace, after the second `label`.
TEST(RecordReader, FirstFaultFromLeftToRight) {
  // The unknown key comes before the end of the text, so it is the fault reported.
  EXPECT_EQ(item_error(R"({"note": 1, )").kind, ErrorKind::UnknownKey);
  // A wrong kind comes before trailing characters.
  EXPECT_EQ(item_error(R"({"id": 1} x)").kind, ErrorKind::WrongKind);
  // A repeated key comes before a missing one.
  EXPECT_EQ(item_error(R"({"label":"a","label":"b"})").kind, ErrorKind::RepeatedKey);
}

TEST(RecordReader, ReadsParsedValuesByTheSameRules) {
  // An initialiser list made up solely of pairs that start with a string becomes a JSON object,
  // not an array of arrays.
  auto ok = record_of(Tag<Point>{}).read_value(nlohmann::json{{"x", 1}, {"y", 2.5}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->y, 2.5);
  // Both required keys are present, which leaves `note` as the only possible fault.
  auto bad = record_of(Tag<Point>{}).read_value(nlohmann::json{{"x", 1}, {"y", 2}, {"note", 3}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ErrorKind::UnknownKey);
}

}  // namespace
}  // namespace zv::common::json
