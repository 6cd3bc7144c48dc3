/*
 * Checks how the JSON options of a question are read into the record for its type tag and then
 * held against the rules of that type. The earlier tests cover defaults, accepted value kinds and
 * the exact reading messages with their positions; the large table covers the rules and which one
 * is reported first. Most checks go through message_of, which turns a refusal into its text. The
 * Options fixture switches the shared interface language to English and back to German, and the
 * helper tests at the end expect German.
 */
#include "question/options.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/i18n.hpp"

namespace zv::question::options {
namespace {

// A stored image name needs exactly 64 hexadecimal digits, which this repeated letter satisfies.
const std::string kHash(64, 'a');
// Relies on kHash being defined above it, because namespace variables in one file are initialized
// in the order of their definition.
const std::string kImage = "media/" + kHash + ".png";

// The string constructor can repeat only a single char, while ä and é take two bytes in UTF-8.
// Repeating whole strings lets the length cases show that limits count characters and not bytes.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The message validate_options gives, or "" when the options pass.
std::string message_of(std::string_view qtype, std::string_view options) {
  // Only AppError is turned into text. Any other exception leaves this function and fails the
  // test, so a crash in the JSON library cannot pass for a refusal.
  try {
    validate_options(qtype, options);
    return "";
  } catch (const AppError& e) {
    // Reading faults and broken rules share one error code, so callers can tell them apart only by
    // the message.
    EXPECT_EQ(e.code(), "invalid");
    return e.message();
  }
}

class Options : public ::testing::Test {
 protected:
  void SetUp() override { common::i18n::set_locale("en"); }
  // The language is state shared by the whole process. Without this reset the helper tests without
  // the fixture could meet English texts when they run after these.
  void TearDown() override { common::i18n::set_locale("de"); }
};

// Reads one record without applying the rules of validate_options, so a test can look at the
// reading step on its own. A text that reads gives an empty string, as in message_of.
template <class T>
std::string parse_message(std::string_view text) {
  try {
    parse<T>(text);
    return "";
  } catch (const AppError& e) {
    return e.message();
  }
}

TEST_F(Options, EmptyObjectReadsWithTheDefaults) {
  // Where zero is a refused value, unset must stay distinguishable from it: with upload on, a
  // missing upload_max_files passes validation but 0 does not.
  const auto open = parse<OpenOptions>("{}");
  EXPECT_EQ(open.max_len, 500u);
  EXPECT_FALSE(open.sketch);
  EXPECT_FALSE(open.upload);
  EXPECT_TRUE(open.upload_types.empty());
  EXPECT_FALSE(open.upload_max_mb);
  EXPECT_FALSE(open.upload_max_files);
  EXPECT_FALSE(open.number_only);
  EXPECT_TRUE(open.accept.empty());

  const auto estimate = parse<EstimateOptions>("{}");
  EXPECT_EQ(estimate.unit, "");
  EXPECT_FALSE(estimate.reference);

  // These defaults also have to lie inside the limits checked later, 1 to 10 ideas and 10 to 280
  // characters, because {} must pass validation for this tag.
  const auto ideas = parse<IdeasOptions>("{}");
  EXPECT_EQ(ideas.max_ideas, 3u);
  EXPECT_EQ(ideas.max_len, 140u);

  const auto grid = parse<GridOptions>("{}");
  EXPECT_TRUE(grid.items.empty());
  // Joining the labels lets one comparison show that all four are empty.
  EXPECT_EQ(grid.x_min + grid.x_max + grid.y_min + grid.y_max, "");
  EXPECT_TRUE(grid.quadrants.empty());
  EXPECT_FALSE(grid.live_result);

  EXPECT_FALSE(parse<ClozeOptions>("{}").confidence);

  const auto info = parse<InfoOptions>("{}");
  EXPECT_EQ(info.ack, "ok");
  EXPECT_EQ(info.url, "");
  EXPECT_EQ(info.url_label + info.ack_yes + info.ack_no, "");

  // The default scale from 1 to 5 has five steps, within the two to eleven that validation allows.
  const auto scale = parse<ScaleOptions>("{}");
  EXPECT_EQ(scale.min, 1);
  EXPECT_EQ(scale.max, 5);
  EXPECT_TRUE(scale.statements.empty());
  EXPECT_EQ(scale.label_min + scale.label_max, "");

  const auto cloud = parse<WordcloudOptions>("{}");
  EXPECT_EQ(cloud.max_words, 3u);
  EXPECT_EQ(cloud.max_len, 30u);
  EXPECT_FALSE(cloud.max_terms);
  EXPECT_FALSE(cloud.live_result);
}

TEST_F(Options, RequiredKeysAloneGiveTheDefaults) {
  // A choice must have the key text_md, but reading accepts an empty value. Whether a choice has a
  // text or an image is decided only by validation, so this single blank choice reads here and
  // would be refused there.
  const auto mc = parse<McOptions>(R"({"choices":[{"id":"a","text_md":""}]})");
  ASSERT_EQ(mc.choices.size(), 1u);
  const Choice& c = mc.choices[0];
  EXPECT_EQ(c.image + c.alt + c.explain, "");
  EXPECT_FALSE(c.free_text);
  EXPECT_TRUE(mc.correct.empty());
  // The flags are joined with or, so the line fails as soon as any one of them defaults to true.
  EXPECT_FALSE(mc.shuffle || mc.all_or_nothing || mc.live_result || mc.confidence || mc.segment);

  const auto numeric = parse<NumericOptions>(R"({"answer":-1.5})");
  EXPECT_EQ(numeric.answer, -1.5);
  EXPECT_EQ(numeric.tolerance, 0.0);
  EXPECT_EQ(numeric.unit, "");
  EXPECT_FALSE(numeric.confidence);

  // The order names an element that the empty item list does not contain, and it still reads.
  // Comparing the two lists is left to validation.
  const auto order = parse<OrderOptions>(R"({"items":[],"correct_order":["a"]})");
  EXPECT_EQ(order.correct_order, std::vector<std::string>{"a"});
  EXPECT_FALSE(order.confidence);
  EXPECT_FALSE(parse<RankingOptions>(R"({"items":[]})").live_result);
  EXPECT_FALSE(parse<BudgetOptions>(R"({"items":[]})").live_result);

  const auto formula = parse<FormulaOptions>(R"({"answers":["x"]})");
  EXPECT_TRUE(formula.variables.empty());
  EXPECT_FALSE(formula.confidence);

  // A category needs nothing but its id, since an area in the image can stand in for its text. An
  // item needs id, text_md and category.
  const auto matching =
      parse<MatchingOptions>(R"({"categories":[{"id":"k"}],"items":[{"id":"i","text_md":"I","category":"k"}]})");
  EXPECT_EQ(matching.image + matching.alt, "");
  EXPECT_FALSE(matching.confidence);
  const MatchingCategory& k = matching.categories[0];
  EXPECT_EQ(k.text_md + k.image + k.alt + k.explain, "");
  EXPECT_FALSE(k.region);
  EXPECT_EQ(matching.items[0].image + matching.items[0].alt, "");

  // Any string reads as an image; whether it names a stored one is checked by validation.
  const auto hotspot = parse<HotspotOptions>(R"({"image":"media/x"})");
  EXPECT_EQ(hotspot.alt, "");
  EXPECT_TRUE(hotspot.regions.empty());
  EXPECT_FALSE(hotspot.confidence);

  // Whole numbers such as 0 and 1 are accepted for the fractional coordinates.
  const auto region = parse<MatchingCategory>(R"({"id":"k","region":{"x":0,"y":0.25,"w":1,"h":0.5}})").region;
  // Stops the test before the optional is dereferenced, which would be undefined without a value.
  ASSERT_TRUE(region);
  EXPECT_EQ(region->y, 0.25);
  EXPECT_EQ(region->h, 0.5);
}

TEST_F(Options, EveryTagReadsItsRecord) {
  // For each tag: a text that reads, and the message of "{}" ("" when it reads).
  struct Case {
    const char* qtype;
    std::string full;
    // The first required key that {} lacks, in the order the reader reports them; nullptr marks a
    // tag for which {} passes. For matching this is categories, although items is required as
    // well.
    const char* missing;
  };
  // Both lists use the ids a and b, so that the correct answers and the correct order in the rows
  // can refer to them.
  const std::string choices = R"("choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}])";
  const std::string items = R"("items":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}])";
  const Case cases[] = {
      {"open", R"({"max_len":100,"sketch":true})", nullptr},
      {"mc_single", "{" + choices + R"(,"correct":["a"]})", "choices"},
      {"mc_multi", "{" + choices + R"(,"correct":["a","b"],"all_or_nothing":true})", "choices"},
      {"poll", "{" + choices + R"(,"segment":true})", "choices"},
      {"poll_multi", "{" + choices + R"(,"live_result":true})", "choices"},
      {"numeric", R"({"answer":3,"tolerance":0.5,"unit":"V"})", "answer"},
      {"estimate", R"({"unit":"m","reference":12.5})", nullptr},
      {"order", "{" + items + R"(,"correct_order":["b","a"]})", "items"},
      {"ranking", "{" + items + "}", "items"},
      {"budget", "{" + items + R"(,"total":50})", "items"},
      {"ideas", R"({"max_ideas":2,"max_len":100})", nullptr},
      {"grid", "{" + items + R"(,"x_min":"low","quadrants":["a","b","c","d"]})", nullptr},
      {"formula", R"({"answers":["2x+1"],"variables":["x"]})", "answers"},
      {"matching",
       R"({"categories":[{"id":"k1","text_md":"K1"},{"id":"k2","region":null,"text_md":"K2"}],)"
       R"("items":[{"id":"i1","text_md":"I1","category":"k1"},{"id":"i2","text_md":"I2","category":"k2"}]})",
       "categories"},
      {"cloze", R"({"confidence":true})", nullptr},
      {"info", R"({"url":"https://example.org","url_label":"Mehr","ack":"yesno","ack_yes":"Ja","ack_no":"Nein"})",
       nullptr},
      {"scale", R"({"min":-3,"max":3,"label_min":"nie","label_max":"immer"})", nullptr},
      {"wordcloud", R"({"max_words":2,"max_terms":20})", nullptr},
      {"hotspot", R"({"image":")" + kImage + R"(","regions":[{"x":0.1,"y":0.1,"w":0.2,"h":0.2}]})", "image"},
  };
  // Ties the table to the list of tags: a tag added without a row here makes the counts differ and
  // stops the test.
  ASSERT_EQ(std::size(cases), type_tags().size());
  for (const auto& c : cases) {
    EXPECT_TRUE(is_type_tag(c.qtype));
    EXPECT_EQ(message_of(c.qtype, c.full), "") << c.qtype;
    const std::string empty = message_of(c.qtype, "{}");
    if (c.missing) {
      // Column 2 is the closing brace of {}, the point at which the reader knows that the key will
      // not come.
      EXPECT_EQ(empty, std::string("Invalid options: missing field `") + c.missing + "` at line 1 column 2") << c.qtype;
    } else {
      EXPECT_EQ(empty, "") << c.qtype;
    }
    // "[]" reads positionally: like "{}" for the tags without required keys.
    const std::string array = message_of(c.qtype, "[]");
    // Only success or failure is compared, because an array that is too short gets a message about
    // its length and not the one about a missing field.
    EXPECT_EQ(array.empty(), c.missing == nullptr) << c.qtype << ": " << array;
    for (const char* other : {"null", "5", "\"x\"", "true"}) {
      // Only the start is compared, since the rest names the value found and the record expected,
      // which differ from row to row.
      EXPECT_TRUE(message_of(c.qtype, other).starts_with("Invalid options: invalid type: ")) << c.qtype << other;
    }
  }
}

TEST_F(Options, ReadsValuesByKind) {
  const auto budget = parse<BudgetOptions>(R"({"items": []})");
  EXPECT_EQ(budget.total, 100u);
  EXPECT_TRUE(parse<RankingOptions>(R"({"items": []})").items.empty());
  // Columns count from 1, and the closing brace of this text is its 13th character.
  EXPECT_EQ(parse_message<OrderOptions>(R"({"items": []})"),
            "Invalid options: missing field `correct_order` at line 1 column 13");
  EXPECT_EQ(parse<NumericOptions>(R"({"answer": 3})").answer, 3.0);
  EXPECT_EQ(parse<ScaleOptions>(R"({"min": -3})").min, -3);
  // For an optional field null means the same as leaving the key out. A plain string field such as
  // unit refuses null instead.
  EXPECT_FALSE(parse<EstimateOptions>(R"({"reference": null})").reference);
  EXPECT_FALSE(parse<MatchingCategory>(R"({"id": "k", "region": null})").region);
  EXPECT_EQ(parse<MatchingCategory>(R"({"id": "k"})").text_md, "");
  // An array fills the fields in their declared order: id, text_md, image, alt, explain,
  // free_text. The sixth value therefore sets free_text.
  const auto positional = parse<Choice>(R"(["a", "", "", "", "", true])");
  EXPECT_EQ(positional.id, "a");
  EXPECT_TRUE(positional.free_text);
  // Reads from JSON that is already parsed, so there is no text whose line and column could be
  // reported.
  const auto region = parse_value<HotspotRegion>(nlohmann::json{{"x", 0.1}, {"y", 0.2}, {"w", 0.3}, {"h", 0.4}});
  EXPECT_EQ(region.w, 0.3);
  // The keys come out in alphabetical order and not in the order of the fields, because the JSON
  // library sorts object keys by default.
  EXPECT_EQ(region_json(region).dump(), R"({"h":0.4,"w":0.3,"x":0.1,"y":0.2})");
  EXPECT_THROW(parse_value<HotspotRegion>(nlohmann::json{{"x", 0.1}, {"y", 0.2}, {"w", 0.3}}), AppError);
}

TEST_F(Options, FaultyTextsAreRefusedWithTheReadingMessage) {
  struct Case {
    const char* qtype;
    const char* text;
    const char* message;
  };
  // The position marks where a fault becomes certain. A missing key is reported at the closing
  // brace of its object, an unknown or repeated key at the end of its name, and a bad value at its
  // last character: in {"unit":null} the word null fills columns 9 to 12, so column 12 is named.
  // Inside lists the message adds the path, such as choices[0]. A float for an integer field is a
  // wrong type, while -5 is a wrong value, being an integer outside the range.
  const Case cases[] = {
      {"mc_single",
       R"({"choices":[{"id":"a","image":")"
       "x"
       R"("}]})",
       "Invalid options: missing field `text_md` in `choices[0]` at line 1 column 34"},
      {"mc_single", R"({"choices":[{"id":"a","text_md":"","note":1}]})",
       "Invalid options: unknown field `note` in `choices[0]`, expected one of `id`, `text_md`, `image`, `alt`, "
       "`explain`, `free_text` at line 1 column 41"},
      {"matching", R"({"categories":[],"items":[{"id":"i","text_md":"I"}]})",
       "Invalid options: missing field `category` in `items[0]` at line 1 column 50"},
      {"hotspot", R"({"image":"x","regions":[{"x":0,"y":0,"w":1}]})",
       "Invalid options: missing field `h` in `regions[0]` at line 1 column 43"},
      {"hotspot", R"({"image":"x","regions":[{"x":0,"y":0,"w":1,"h":1,"note":""}]})",
       "Invalid options: unknown field `note` in `regions[0]`, expected one of `x`, `y`, `w`, `h` at line 1 column 55"},
      {"estimate", R"({"unit":null})",
       "Invalid options: invalid type for `unit`: null, expected a string at line 1 column 12"},
      {"open", R"({"max_len":500.0})",
       "Invalid options: invalid type for `max_len`: floating point `500.0`, expected an integer from 0 to 4294967295 "
       "at "
       "line 1 column 16"},
      {"budget", R"({"items":[],"total":-5})",
       "Invalid options: invalid value for `total`: integer `-5`, expected an integer from 0 to 4294967295 at line 1 "
       "column 22"},
      {"open", R"({"sketch":1})",
       "Invalid options: invalid type for `sketch`: integer `1`, expected a boolean at line 1 column 11"},
      {"open", R"({"max_len":5,"max_len":5})", "Invalid options: repeated key `max_len` at line 1 column 22"},
      {"open", R"({"note":"x"})",
       "Invalid options: unknown field `note`, expected one of `max_len`, `sketch`, `upload`, `upload_types`, "
       "`upload_max_mb`, `upload_max_files`, `number_only`, `accept` at line 1 column 7"},
      {"open", "{} x", "Invalid options: trailing characters after the value at line 1 column 4"},
      {"open", "", "Invalid options: empty text, expected a value at line 1 column 0"},
      {"open", R"({"max_len":)", "Invalid options: end of text inside a value at line 1 column 11"},
      {"ideas", "[1, 2, 3]",
       "Invalid options: invalid length: more than 2 elements, expected struct IdeasOptions with at most 2 elements at "
       "line 1 column 8"},
      {"numeric", "[]",
       "Invalid options: invalid length 0, expected struct NumericOptions with at least 1 elements (missing field "
       "`answer`) at line 1 column 2"},
      {"cloze", "null", "Invalid options: invalid type: null, expected struct ClozeOptions at line 1 column 4"},
  };
  // These texts go through full validation, yet the reading message comes back, because the rules
  // are applied only to a record that could be read.
  for (const auto& c : cases) EXPECT_EQ(message_of(c.qtype, c.text), c.message) << c.text;
  // Blanks, tabs and line breaks around the value are skipped; anything else after it counts as
  // trailing characters.
  EXPECT_EQ(message_of("open", " \n{}\t\r\n"), "");
  // The column starts again after a line break: two blanks, the quoted key in columns 3 to 11, the
  // colon, a blank, and 0.5 in columns 14 to 16.
  EXPECT_EQ(
      message_of("open", "{\n  \"max_len\": 0.5\n}"),
      "Invalid options: invalid type for `max_len`: floating point `0.5`, expected an integer from 0 to 4294967295 "
      "at line 2 column 16");
}

TEST_F(Options, MessagesFollowTheInterfaceLanguage) {
  // Replaces the English that the fixture has just set; its TearDown sets German anyway, so
  // nothing has to be undone here.
  common::i18n::set_locale("de");
  // Only the lead-in is translated. The detail about the field and its position stays English in
  // both languages.
  EXPECT_EQ(message_of("mc_single", "{}"), "Optionen ungültig: missing field `choices` at line 1 column 2");
  // The type tag is checked before the text is read, so the broken JSON goes unmentioned. Tags are
  // case-sensitive, which makes Open an unknown one.
  EXPECT_EQ(message_of("Open", "{"), "Unbekannter Fragetyp");
  EXPECT_EQ(message_of("scale", R"({"min":-11})"), "Die Skala reicht höchstens von −10 bis 10");
  EXPECT_EQ(message_of("grid", R"({"items":[{"id":"p","text_md":"P"}]})"), "Die Kennung „p“ ist reserviert");
}

// The order of the checks is part of what is tested, since authors see one message at a time.
// Several rows break two rules at once and expect only the earlier: max_len 0 together with the
// file type x reports the length, and a poll with one faulty flag reports that flag before its
// missing details.
TEST_F(Options, ValidationReportsTheFirstFailingRule) {
  // With these choices, marking z is reported as an unknown choice, although the number of marks
  // is right. Single choice then needs exactly one mark, multiple choice at least one, and polls
  // none.
  const std::string two = R"("choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}])";
  // Builds n choices with the ids c0, c1 and so on. The extra text and the image go only into the
  // first, so one faulty entry has to be enough for a refusal. Nine choices pass without images,
  // but a single image lowers the limit to eight.
  auto choices = [](std::string_view extra_first, std::size_t n = 2, std::string_view image = "") {
    std::string out = R"("choices":[)";
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out += ",";
      out += R"({"id":"c)" + std::to_string(i) + R"(","text_md":"T")";
      // The extra text has to bring its own leading comma, as it is appended behind text_md within
      // the same object.
      if (i == 0) out += extra_first;
      if (i == 0 && !image.empty()) out += R"(,"image":")" + std::string(image) + "\"";
      out += "}";
    }
    return out + "]";
  };
  // The same for lists of elements, with ids e0, e1 and so on; the key is a parameter because a
  // scale calls its list statements. The limits differ by type: ranking stops at twelve elements,
  // a grid and a scale at eight, while twenty elements in an order get past the list rules and
  // fail only on the empty correct_order.
  auto elements = [](std::string_view key, std::size_t n, std::string_view extra_first = "") {
    std::string out = "\"" + std::string(key) + "\":[";
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out += ",";
      out += R"({"id":"e)" + std::to_string(i) + R"(","text_md":"E")" + (i == 0 ? std::string(extra_first) : "") + "}";
    }
    return out + "]";
  };
  // Two categories and two items are the least that matching accepts, so rows can break one
  // further rule at a time. Explanations and images are checked before the counts: a lone category
  // with an explanation is told about the explanation, not about the missing second category.
  const std::string cats = R"("categories":[{"id":"k1","text_md":"K1"},{"id":"k2","text_md":"K2"}])";
  const std::string items =
      R"("items":[{"id":"i1","text_md":"I1","category":"k1"},{"id":"i2","text_md":"I2","category":"k2"}])";
  // Lies well inside the image, whose sides run from 0 to 1: 0.1 + 0.2 = 0.3 in both directions.
  // The failing area starts at 0.9 with width 0.2 and ends at 1.1. Hotspot areas have a small
  // tolerance for rounding: 0.5 + 0.5000000005 passes, but 0.5 + 0.5000001 does not, and a width
  // of 0 is refused.
  const std::string region = R"("region":{"x":0.1,"y":0.1,"w":0.2,"h":0.2})";
  // One character more than the 300 allowed for alternative texts and for explanations of choices.
  const std::string long301 = repeat("x", 301);
  // Besides polls this covers a hotspot without target areas, which has no correct answer either.
  // It is reported even before the unusable image in that row, and a hotspot with an area may ask
  // for confidence.
  const std::string confidence = "The confidence rating is only available for questions with a correct answer";
  // Shared by polls, element lists and matching categories. In the order row that carries both an
  // explanation and an image, the explanation is reported first.
  const std::string explain = "Explanations of choices are only available for single and multiple choice";
  // Order and ranking refuse any image on an element. Matching allows images and checks instead
  // that they are stored ones, so it has a message of its own.
  const std::string images = "Images are only available for choice and poll options";
  // Order, ranking, budget and matching need two elements to have anything to arrange. A grid gets
  // by with fewer and even accepts an empty list.
  const std::string twoElements = "Provide at least two elements";
  // Answers and the correct order refer to elements by id, so a doubled id would be ambiguous. The
  // correct order itself may repeat an entry: b, a, a passes for the elements a and b, because
  // only the sets of ids are compared.
  const std::string uniqueElements = "Elements need unique IDs";
  // A text made of blanks counts as empty. Choices are more lenient, as an image can take the
  // place of the text.
  const std::string emptyElements = "Elements must not be empty";
  // Applies to choices, to the matching image and to hotspots. Matching checks it even when there
  // is no image for the text to describe.
  const std::string alt = "An alternative text for an image may be at most 300 characters long";
  struct Case {
    // The members own their text because many rows are put together from temporary strings, which
    // would be gone before the loop reads them if only pointers were kept.
    std::string qtype;
    std::string options;
    std::string message;  // "" = passes
  };
  // The rows probe both sides of each limit. Whether blanks count depends on the field: an
  // accepted answer of 200 characters passes with blanks around it, but a quadrant label of one
  // blank and 80 letters is too long at 81. Links are trimmed, yet their scheme must be lower
  // case. A scale from -10 to 0 has the full eleven steps; bounds at the two ends of the 64-bit
  // range must give the step message, so their difference must not be left to overflow. Formulas
  // may use e without declaring it.
  const Case cases[] = {
      {"Open", "{}", "Unknown question type"},
      {"unknown", "not json", "Unknown question type"},
      // open
      {"open", R"({"max_len":0,"upload_types":["x"]})", "Maximum length must be between 1 and 10000"},
      {"open", R"({"max_len":10001})", "Maximum length must be between 1 and 10000"},
      {"open", R"({"max_len":10000,"upload":true,"upload_types":["pdf","zip"]})", ""},
      {"open", R"({"upload":true,"upload_types":["pdf","pdf"]})",
       "upload_types names an unknown or duplicate file type, or upload is missing"},
      {"open", R"({"upload":true,"upload_types":["PDF"]})",
       "upload_types names an unknown or duplicate file type, or upload is missing"},
      {"open", R"({"upload_types":["pdf"]})",
       "upload_types names an unknown or duplicate file type, or upload is missing"},
      {"open", R"({"upload":true,"upload_max_mb":15})", "upload_max_mb must be 5, 10, 20 or 50 and needs upload"},
      {"open", R"({"upload_max_mb":50})", "upload_max_mb must be 5, 10, 20 or 50 and needs upload"},
      {"open", R"({"upload":true,"upload_max_mb":50,"upload_max_files":5})", ""},
      {"open", R"({"upload":true,"upload_max_files":0})", "upload_max_files must be between 1 and 5 and needs upload"},
      {"open", R"({"upload_max_files":1})", "upload_max_files must be between 1 and 5 and needs upload"},
      {"open", R"({"accept":[" "]})", "At most 20 accepted answers of 1 to 200 characters each"},
      {"open", R"({"accept":[")" + repeat("ä", 201) + R"("]})",
       "At most 20 accepted answers of 1 to 200 characters each"},
      {"open", R"({"accept":[)" + repeat(R"("a",)", 20) + R"("b"]})",
       "At most 20 accepted answers of 1 to 200 characters each"},
      {"open", R"({"accept":[" )" + repeat("ä", 200) + R"( "],"sketch":true,"number_only":true})", ""},
      // choices
      {"mc_single", "{" + two + R"(,"correct":["a"],"confidence":true,"shuffle":true})", ""},
      {"poll", "{" + two + R"(,"confidence":true,"segment":true})", confidence},
      {"poll", "{" + two + R"(,"segment":true,"live_result":true})", ""},
      {"poll_multi", "{" + two + R"(,"segment":true,"live_result":true})",
       "Only a single-choice poll can serve as a segment"},
      {"mc_single", "{" + two + R"(,"correct":["a"],"live_result":true})",
       "A live result on the wall is only available for questions without a correct answer"},
      {"mc_single", R"({"choices":[{"id":"a","text_md":"A"}],"correct":["a"]})", "Provide at least two choices"},
      {"mc_single", R"({"choices":[{"id":"a","text_md":"A"},{"id":"a","text_md":"B"}]})", "Choices need unique IDs"},
      {"mc_single", R"({"choices":[{"id":"","text_md":"A"},{"id":"a","text_md":"B"}]})", "Choices need unique IDs"},
      {"mc_single", R"({"choices":[{"id":"a","text_md":" "},{"id":"b","text_md":"B"}]})",
       "Choices need a text or an image"},
      {"mc_single",
       R"({"choices":[{"id":"a","text_md":" ","image":")" + kImage + R"("},{"id":"b","text_md":"B"}],"correct":["a"]})",
       ""},
      {"mc_single", "{" + choices("", 2, "media/abc.png") + "}", "Image of a choice is not a stored image"},
      {"mc_single", "{" + choices("", 9) + R"(,"correct":["c0"]})", ""},
      {"mc_single", "{" + choices("", 9, kImage) + R"(,"correct":["c0"]})",
       "With images, at most eight choices are possible"},
      {"mc_single", "{" + choices(R"(,"alt":")" + long301 + "\"") + "}", alt},
      {"poll", "{" + choices(R"(,"explain":"why")") + "}", explain},
      {"mc_single", "{" + choices(R"(,"free_text":true)") + "}",
       "A free-text field for a choice is only available for polls"},
      {"poll", R"({"choices":[{"id":"a","text_md":"A","free_text":true},{"id":"b","text_md":"B","free_text":true}]})",
       "At most one choice with a free-text field"},
      {"poll", "{" + choices(R"(,"free_text":true)") + "}", ""},
      {"mc_single", "{" + choices(R"(,"explain":")" + long301 + "\"") + R"(,"correct":["c0"]})",
       "An explanation of a choice may be at most 300 characters long"},
      {"mc_single", "{" + two + R"(,"correct":["z"]})", "Correct marker refers to an unknown choice"},
      {"mc_single", "{" + two + R"(,"correct":[]})", "Mark exactly one correct choice"},
      {"mc_single", "{" + two + R"(,"correct":["a","b"]})", "Mark exactly one correct choice"},
      {"mc_multi", "{" + two + "}", "Mark at least one correct choice"},
      {"poll_multi", "{" + two + R"(,"correct":["a"]})", "Polls have no correct choice"},
      {"mc_single", "{" + two + R"(,"correct":["a"],"all_or_nothing":true})",
       "all_or_nothing is only available for multiple choice (mc_multi)"},
      {"mc_multi", "{" + two + R"(,"correct":["a"],"all_or_nothing":true})", ""},
      // numeric, estimate
      {"numeric", R"({"answer":1e400})", "Invalid options: number out of range for `answer` at line 1 column 15"},
      {"numeric", R"({"answer":2,"tolerance":-0.5})", "Tolerance must not be negative"},
      {"numeric", R"({"answer":2,"tolerance":-0.0})", ""},
      {"estimate", R"({"reference":-1e400})",
       "Invalid options: number out of range for `reference` at line 1 column 19"},
      // order
      {"order", "{" + elements("items", 2, R"(,"explain":"x","image":"y")") + R"(,"correct_order":[]})", explain},
      {"order", "{" + elements("items", 2, R"(,"image":"y")") + R"(,"correct_order":[]})", images},
      {"order", "{" + elements("items", 1) + R"(,"correct_order":["e0"]})", twoElements},
      {"order", "{" + elements("items", 20) + R"(,"correct_order":[]})",
       "The correct order must contain exactly all elements"},
      {"order", R"({"items":[{"id":"a","text_md":"A"},{"id":"a","text_md":"B"}],"correct_order":["a"]})",
       uniqueElements},
      {"order", R"({"items":[{"id":"a","text_md":"A"},{"id":"b","text_md":"  "}],"correct_order":["a","b"]})",
       emptyElements},
      {"order", R"({"items":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}],"correct_order":["b","a","a"]})", ""},
      {"order", R"({"items":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}],"correct_order":["a"]})",
       "The correct order must contain exactly all elements"},
      // ranking, budget: the element-list rules
      {"ranking", "{" + elements("items", 2, R"(,"explain":"x")") + "}", explain},
      {"ranking", "{" + elements("items", 2, R"(,"image":"x")") + "}", images},
      {"ranking", "{" + elements("items", 1) + "}", twoElements},
      {"ranking", "{" + elements("items", 13) + "}", "At most twelve elements"},
      {"ranking", "{" + elements("items", 12) + "}", ""},
      {"ranking", R"({"items":[{"id":"a","text_md":"A"},{"id":"a","text_md":"B"}]})", uniqueElements},
      {"ranking", R"({"items":[{"id":"a","text_md":"A"},{"id":"b","text_md":""}]})", emptyElements},
      {"budget", "{" + elements("items", 1) + R"(,"total":5})", twoElements},
      {"budget", "{" + elements("items", 2) + R"(,"total":9})", "The point budget must be between 10 and 1000"},
      {"budget", "{" + elements("items", 2) + R"(,"total":1001})", "The point budget must be between 10 and 1000"},
      {"budget", "{" + elements("items", 2) + R"(,"total":1000})", ""},
      // ideas
      {"ideas", R"({"max_ideas":0})", "Idea wall: 1 to 10 ideas per person, 10 to 280 characters each"},
      {"ideas", R"({"max_ideas":10,"max_len":281})", "Idea wall: 1 to 10 ideas per person, 10 to 280 characters each"},
      {"ideas", R"({"max_ideas":10,"max_len":10})", ""},
      // grid
      {"grid", "{" + elements("items", 9) + "}", "At most eight elements"},
      {"grid", R"({"items":[{"id":"a","text_md":" "}]})", emptyElements},
      {"grid", R"({"items":[{"id":"a","text_md":"A","explain":"x"}]})", emptyElements},
      {"grid", R"({"items":[{"id":"p","text_md":"P"}]})", "The ID “p” is reserved"},
      {"grid", "{" + elements("items", 2, R"(,"explain":"x")") + "}", explain},
      {"grid", R"({"items":[{"id":"p","text_md":"P"},{"id":"q","text_md":"Q"}]})", "The ID “p” is reserved"},
      {"grid", R"({"quadrants":["a","b","c"]})", "Four quadrant labels or none"},
      {"grid", R"({"quadrants":["a","b","c","d"]})", ""},
      {"grid", R"({"x_max":")" + repeat("x", 81) + R"("})", "Labels at most 80 characters"},
      {"grid", R"({"quadrants":["a","b","c"," )" + repeat("x", 79) + R"("]})", ""},
      {"grid", R"({"quadrants":["a","b","c"," )" + repeat("x", 80) + R"("]})", "Labels at most 80 characters"},
      // formula
      {"formula", R"({"answers":[]})", "Provide one to ten solutions"},
      {"formula", R"({"answers":[)" + repeat(R"("x",)", 10) + R"("x"]})", "Provide one to ten solutions"},
      {"formula", R"({"answers":["x*Weg+e"],"variables":["x","Weg","e"]})", ""},
      {"formula", R"({"answers":["x"],"variables":["sin"]})", "Variables: names made of letters, no function names"},
      {"formula", R"({"answers":["x"],"variables":["x1"]})", "Variables: names made of letters, no function names"},
      {"formula", R"({"answers":["x"],"variables":["abcdefghijk"]})",
       "Variables: names made of letters, no function names"},
      {"formula", R"({"answers":["2ä"],"variables":["ä"]})", ""},
      {"formula", R"({"answers":[""]})", "Solutions: 1 to 200 characters"},
      {"formula", R"({"answers":["x+"]})", "Solution cannot be read: „x+“"},
      {"formula", R"({"answers":["x+y"],"variables":["x"]})", "A solution uses a variable that is not in the list"},
      {"formula", R"({"answers":["x+e"],"variables":["x"]})", ""},
      // matching
      {"matching", R"({"categories":[{"id":"k1","text_md":"K","explain":"x"}],"items":[]})", explain},
      {"matching", "{" + cats + R"(,"items":[{"id":"i1","text_md":"I1","category":"k1","image":"x"}]})",
       "Image of a category or element is not a stored image"},
      {"matching", "{" + cats + "," + items + R"(,"alt":")" + long301 + "\"}", alt},
      {"matching", R"({"categories":[{"id":"k1","text_md":"K1"}],)" + items + "}", "Provide at least two categories"},
      {"matching", R"({"categories":[{"id":"k1","text_md":"K1"},{"id":"k1","text_md":"K2"}],)" + items + "}",
       "Categories need unique IDs"},
      {"matching", R"({"image":"bad",)" + cats + "," + items + "}", "The image for labeling is not a stored image"},
      {"matching", R"({"image":")" + kImage + "\"," + cats + "," + items + "}",
       "When labeling, every category needs an area within the image"},
      {"matching",
       R"({"image":")" + kImage + R"(","categories":[{"id":"k1",)" + region +
           R"(},{"id":"k2","region":{"x":0.9,"y":0,"w":0.2,"h":0.1}}],)" + items + "}",
       "When labeling, every category needs an area within the image"},
      {"matching",
       R"({"image":")" + kImage + R"(","categories":[{"id":"k1",)" + region + R"(},{"id":"k2",)" + region + "}]," +
           items + "}",
       ""},
      {"matching",
       R"({"image":")" + kImage + R"(","categories":[)" +
           [&] {
             // Eleven categories, one more than the ten areas allowed. They carry no text, which
             // is fine here because each has its area in the labeled image, and the area itself is
             // valid, so only the count can be at fault.
             std::string out;
             for (int i = 0; i < 11; ++i)
               out += std::string(i ? "," : "") + R"({"id":"k)" + std::to_string(i) + "\"," + region + "}";
             return out;
           }() +
           "]," + items + "}",
       "At most ten areas in the image"},
      {"matching",
       R"({"categories":[{"id":"k1","text_md":"K1",)" + region + R"(},{"id":"k2","text_md":"K2"}],)" + items + "}",
       "Areas only exist with an image for labeling"},
      {"matching", R"({"categories":[{"id":"k1","text_md":" "},{"id":"k2","text_md":"K2"}],)" + items + "}",
       "Categories must not be empty"},
      {"matching", "{" + cats + R"(,"items":[{"id":"i1","text_md":"I1","category":"k1"}]})", twoElements},
      {"matching",
       "{" + cats +
           R"(,"items":[{"id":"i1","text_md":"I1","category":"k1"},{"id":"i1","text_md":"I2","category":"k1"}]})",
       uniqueElements},
      {"matching",
       "{" + cats +
           R"(,"items":[{"id":"i1","text_md":"I1","category":"k1"},{"id":"i2","text_md":"","category":"k1"}]})",
       emptyElements},
      {"matching",
       "{" + cats +
           R"(,"items":[{"id":"i1","text_md":"I1","category":"k1"},{"id":"i2","text_md":"I2","category":"k3"}]})",
       "Each element needs a known category"},
      {"matching", "{" + cats + "," + items + R"(,"confidence":true})", ""},
      // cloze
      {"cloze", R"({"confidence":false})", ""},
      // info
      {"info", R"({"url":"ftp://example.org"})", "The link must start with http://, https:// or mailto:"},
      {"info", R"({"url":"HTTPS://example.org"})", "The link must start with http://, https:// or mailto:"},
      {"info", R"({"url":"mailto:lehrer"})", "The link must start with http://, https:// or mailto:"},
      {"info", R"({"url":"https://a b"})", "The link must start with http://, https:// or mailto:"},
      {"info", R"({"url":"  mailto:a@b  ","url_label":"Schreiben"})", ""},
      {"info", R"({"url":"https://a","url_label":")" + repeat("x", 61) + R"("})",
       "The link label may be at most 60 characters long"},
      {"info", R"({"url_label":"Mehr"})", "Without a link there must be no link label"},
      {"info", R"({"ack":" ok"})", "Unknown acknowledgment for the announcement"},
      {"info", R"({"ack":"yesno","ack_yes":")" + repeat("x", 41) + R"("})",
       "A button label may be at most 40 characters long"},
      {"info", R"({"ack":"yesno","ack_no":"Nein"})", "Without the first label there is no second button"},
      {"info", R"({"ack":"ok","ack_yes":"Ja","ack_no":"Nein"})", "A single button has only the first label"},
      {"info", R"({"ack":"none","ack_yes":"Ja"})", "Without acknowledgment there must be no button label"},
      {"info", R"({"ack":"none"})", ""},
      // scale
      {"scale", R"({"min":-11,"max":0})", "The scale ranges from −10 to 10 at most"},
      {"scale", R"({"min":0,"max":11})", "The scale ranges from −10 to 10 at most"},
      {"scale", R"({"min":1,"max":1})", "The scale needs two to eleven steps"},
      {"scale", R"({"min":9223372036854775807,"max":-9223372036854775808})", "The scale needs two to eleven steps"},
      {"scale", R"({"min":-10,"max":0})", ""},
      {"scale", R"({"label_max":")" + repeat("x", 41) + R"("})", "A scale label may be at most 40 characters long"},
      {"scale", "{" + elements("statements", 1) + "}", "A scale with statements needs two to eight statements"},
      {"scale", "{" + elements("statements", 9) + "}", "A scale with statements needs two to eight statements"},
      {"scale", "{" + elements("statements", 2, R"(,"image":"x")") + "}",
       "Statements of a scale carry neither image nor explanation"},
      {"scale", R"({"statements":[{"id":"a","text_md":"A"},{"id":"a","text_md":"B"}]})", "Statements need unique IDs"},
      {"scale", R"({"statements":[{"id":"a","text_md":"A"},{"id":"b","text_md":" "}]})",
       "Statements must not be empty"},
      {"scale", "{" + elements("statements", 8) + "}", ""},
      // wordcloud
      {"wordcloud", R"({"max_words":6})", "Each person may enter one to five terms"},
      {"wordcloud", R"({"max_len":1})", "A term may be 2 to 60 characters long"},
      {"wordcloud", R"({"max_terms":4})", "The wall shows 5 to 100 terms"},
      {"wordcloud", R"({"max_words":5,"max_len":60,"max_terms":100})", ""},
      // hotspot
      {"hotspot", R"({"image":"x","confidence":true})", confidence},
      {"hotspot", R"({"image":"media/x.png"})", "The image question needs an image"},
      {"hotspot",
       R"({"image":")" + kImage + R"(","regions":[)" + repeat(R"({"x":0,"y":0,"w":1,"h":1},)", 10) +
           R"({"x":0,"y":0,"w":1,"h":1}]})",
       "At most ten target areas"},
      {"hotspot", R"({"image":")" + kImage + R"(","regions":[{"x":0.5,"y":0,"w":0.5000001,"h":1}]})",
       "Target areas must lie within the image"},
      {"hotspot", R"({"image":")" + kImage + R"(","regions":[{"x":0.5,"y":0,"w":0,"h":1}]})",
       "Target areas must lie within the image"},
      {"hotspot",
       R"({"image":")" + kImage + R"(","regions":[{"x":0.5,"y":0,"w":0.5000000005,"h":1}],"confidence":true})", ""},
      {"hotspot", R"({"image":")" + kImage + R"(","alt":")" + long301 + R"("})", alt},
  };
  // Prints the options along with the tag, because many rows share a tag and would otherwise be
  // hard to tell apart.
  for (const auto& c : cases) EXPECT_EQ(message_of(c.qtype, c.options), c.message) << c.qtype << " " << c.options;
}

TEST(OptionsHelpers, StoredImageReference) {
  // Upper-case digits are accepted as well, and both cases may be mixed within one name.
  const std::string upper(64, 'F');
  EXPECT_TRUE(image_ref_ok("media/" + upper + ".png"));
  // The first part has 22 digits, so 42 zeros fill it up to 64. The ending may contain another
  // dot, but it must not be missing or empty.
  EXPECT_TRUE(image_ref_ok("media/0123456789abcdefABCDEF" + std::string(42, '0') + ".x.y"));
  EXPECT_FALSE(image_ref_ok("media/" + std::string(63, 'a') + ".png"));
  EXPECT_FALSE(image_ref_ok("media/" + std::string(65, 'a') + ".png"));
  EXPECT_FALSE(image_ref_ok("media/" + upper + "."));
  EXPECT_FALSE(image_ref_ok("media/" + upper));
  EXPECT_FALSE(image_ref_ok("media/" + std::string(63, 'a') + "g.png"));
  // The reference is not trimmed, so a leading blank is enough to refuse it; the alternative text
  // below is trimmed before its characters are counted.
  EXPECT_FALSE(image_ref_ok(" media/" + upper + ".png"));
  EXPECT_TRUE(alt_ok(" " + repeat("é", 300) + " "));
  EXPECT_FALSE(alt_ok(repeat("é", 301)));
}

TEST(OptionsHelpers, NumberTest) {
  // Either decimal mark may appear once, with digits on at least one side of it. Surrounding
  // blanks may be Unicode ones, such as a no-break space.
  for (const char* yes : {" 42 ", "3,5", "-.5", "5.", "0", "-0,25", "\u00a07\u2003"}) {
    EXPECT_TRUE(ist_zahl(yes)) << yes;
  }
  // Too large and too small are treated differently: 400 nines exceed the range of a double and
  // are refused, while a value too small for one merely becomes zero and still counts as a number.
  const std::string huge = std::string(400, '9');
  const std::string tiny = "0." + std::string(400, '0') + "1";
  EXPECT_FALSE(ist_zahl(huge));
  EXPECT_TRUE(ist_zahl(tiny));
  // A minus is the only sign allowed, and exponents and thousands separators are refused, so
  // 1.000,5 fails for having two marks.
  for (const char* no : {"1.000,5", "1e3", "-", "", "  ", "12 a", "1-2", "--5", ".", "-,", "+5"}) {
    EXPECT_FALSE(ist_zahl(no)) << no;
  }
}

TEST(OptionsHelpers, SharedErrorsAndTags) {
  // These tests run without the Options fixture and rely on German being the current language.
  EXPECT_EQ(keine_konfidenz().message(), "Die Konfidenz-Angabe gibt es nur bei Fragen mit richtiger Antwort");
  EXPECT_EQ(erklaerung_fremd().message(),
            "Erklärungen zu den Antwortoptionen gibt es nur bei Einzel- und Mehrfachauswahl");
  // A fixed count, so adding or removing a tag has to be confirmed here as well as in the table
  // with one row per tag.
  EXPECT_EQ(type_tags().size(), 19u);
  EXPECT_FALSE(is_type_tag("MC_SINGLE"));
  // An empty list is refused by an exception and not by a return value, so callers need no check
  // of their own before passing one.
  EXPECT_THROW(pruefe_elemente({}), AppError);
}

}  // namespace
}  // namespace zv::question::options
