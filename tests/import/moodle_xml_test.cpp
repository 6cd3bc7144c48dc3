// The Moodle XML reader: a realistic export, the conversion rules and hostile documents.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "helpers.hpp"
#include "transfer/moodle_xml.hpp"

namespace {

using namespace zv::transfer::moodle_xml;
using MoodleXml = zv::testing::ImportTest;

std::string quiz(const std::string& questions) { return "<?xml version=\"1.0\"?>\n<quiz>\n" + questions + "\n</quiz>\n"; }

std::string question(const std::string& type, const std::string& inner, const std::string& name = "N") {
  return "<question type=\"" + type + "\"><name><text>" + name + "</text></name>" + inner + "</question>";
}

std::string answer(const std::string& fraction, const std::string& text, const std::string& extra = "") {
  return "<answer fraction=\"" + fraction + "\"><text>" + text + "</text>" + extra + "</answer>";
}

std::string xml_error_of(const std::string& doc) {
  try {
    parse_xml(doc);
  } catch (const zv::AppError& e) {
    EXPECT_EQ(e.code(), "invalid");
    return e.message();
  }
  return "no error";
}

TEST_F(MoodleXml, ExportFileGivesTheHandWrittenCandidates) {
  const auto got = parse_xml(zv::testing::read_fixture("moodle.xml"));
  zv::testing::expect_candidates(got, nlohmann::json::parse(zv::testing::read_fixture("moodle.expected.json")));
  zv::common::i18n::set_locale("de");
  EXPECT_EQ(parse_xml(zv::testing::read_fixture("moodle.xml"))[8].error,
            std::optional<std::string>("Fragetyp ddwtos wird nicht unterstützt"));
}

TEST_F(MoodleXml, QuestionTypesFollowTheRules) {
  struct Case {
    std::string doc, qtype, options, solution;
  } cases[] = {
      {quiz(question("category", "<category><text>$course$</text></category>") +
            question("multichoice", answer("100", "a") + answer("0", "b") + answer("-25", "c"))),
       "mc_single", R"({"choices":[{"id":"a","text_md":"a"},{"id":"b","text_md":"b"},{"id":"c","text_md":"c"}],"correct":["a"]})", ""},
      {quiz(question("multichoice", answer("50", "a") + answer("50", "b") + answer("0", "c"))), "mc_multi",
       R"({"choices":[{"id":"a","text_md":"a"},{"id":"b","text_md":"b"},{"id":"c","text_md":"c"}],"correct":["a","b"]})", ""},
      {quiz(question("multichoice", answer("0", "a") + answer("0", "b"))), "mc_single",
       R"({"choices":[{"id":"a","text_md":"a"},{"id":"b","text_md":"b"}],"correct":[]})", ""},
      {quiz(question("truefalse", answer("100", "Wahr") + answer("0", "false"))), "mc_single",
       R"({"choices":[{"id":"a","text_md":"Wahr"},{"id":"b","text_md":"Falsch"}],"correct":["a"]})", ""},
      {quiz(question("truefalse", answer("0", "true"))), "mc_single",
       R"({"choices":[{"id":"a","text_md":"Wahr"},{"id":"b","text_md":"Falsch"}],"correct":["a"]})", ""},
      {quiz(question("numerical", answer("100", "3,5"))), "numeric", R"({"answer":null,"tolerance":0.0,"unit":""})", ""},
      {quiz(question("numerical", answer("100", "42", "<tolerance>0.5</tolerance>"))), "numeric",
       R"({"answer":42.0,"tolerance":0.5,"unit":""})", ""},
      {quiz(question("shortanswer", answer("0", "erste") + answer("100", "zweite"))), "open", R"({"max_len":500})", "erste"},
      {quiz(question("matching",
                     "<subquestion><text>Rom</text><answer><text>Italien</text></answer></subquestion>"
                     "<subquestion><text>Mailand</text><answer><text>Italien</text></answer></subquestion>"
                     "<subquestion><text>Paris</text><answer><text>Frankreich</text></answer></subquestion>")),
       "matching",
       R"({"categories":[{"id":"k1","text_md":"Italien"},{"id":"k2","text_md":"Frankreich"}],"items":[)"
       R"({"category":"k1","id":"a","text_md":"Rom"},{"category":"k1","id":"b","text_md":"Mailand"},)"
       R"({"category":"k2","id":"c","text_md":"Paris"}]})", ""},
      {quiz(question("multichoice", answer("100", "a") + "<answer/>" + answer(" 100", "b"))), "mc_single",
       R"({"choices":[{"id":"a","text_md":"a"},{"id":"b","text_md":"b"}],"correct":["a"]})", ""},
  };
  for (const auto& c : cases) {
    const auto rows = parse_xml(c.doc);
    ASSERT_EQ(rows.size(), 1u) << c.doc;
    EXPECT_EQ(rows[0].qtype, c.qtype) << c.doc;
    EXPECT_EQ(rows[0].options_json, c.options) << c.doc;
    EXPECT_EQ(rows[0].solution_md, c.solution) << c.doc;
  }
}

TEST_F(MoodleXml, ClozeGapsBecomeTheSystemsGaps) {
  struct Case {
    std::string text, body;
    std::size_t gaps;
  } cases[] = {
      {"A {1:SHORTANSWER:=Berlin#richtig~=berlin~Paris} B", "A {{Berlin|berlin}} B", 1},
      {"{2:NM:=42:0.5}", "{{42}}", 1},
      {"{1:mc:~=Rot~Blau}", "{{Rot}}", 1},
      {"{1:SA:%50%halb}", "{1:SA:%50%halb}", 0},
      {"{{Berlin}}", "{{Berlin}}", 0},
      {R"({1:SA:=a\}b})", "{{a}b}}", 1},
      {"{:SA:=x|y~%100%z}", "{{x/y|z}}", 1},
      {"{1: SA:=x} {x1:SA:=y} {1:SA}", "{1: SA:=x} {x1:SA:=y} {1:SA}", 0},
      {"{1:SA:=x~=x} {", "{{x}} {", 1},
      {"{{{{{{ {1:SA:=tief}", "{{{{{{ {{tief}}", 1},
  };
  for (const auto& c : cases) {
    const auto [body, gaps] = convert_cloze(c.text);
    EXPECT_EQ(body, c.body) << c.text;
    EXPECT_EQ(gaps, c.gaps) << c.text;
  }
  const auto invalid = parse_xml(quiz(question("cloze", "<questiontext><text>{1:SA:%50%halb}</text></questiontext>")));
  ASSERT_EQ(invalid.size(), 1u);
  EXPECT_EQ(invalid[0].error, std::optional<std::string>("Cloze without recognizable subquestions"));
  EXPECT_EQ(invalid[0].title, "N");
}

TEST_F(MoodleXml, StripHtmlRemovesTagsBeforeDecoding) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"<p><b>fett</b>&nbsp;und</p>", "fett und"},
      {"&lt;b&gt;sichtbar&lt;/b&gt;", "<b>sichtbar</b>"},
      {"&amp;lt;", "<"},
      {"a < b und c > d", "a  d"},
      {"a < b", "a"},
      {"x > y", "x  y"},
      {"&quot;&#228;", "&quot;&#228;"},
      {"<p>eins</p><p>zwei</p>", "einszwei"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_html(c.in), c.out) << c.in;
}

TEST_F(MoodleXml, SplitUnescapedKeepsEscapes) {
  EXPECT_EQ(split_unescaped(R"(a\~b~c)", '~'), (std::vector<std::string>{R"(a\~b)", "c"}));
  EXPECT_EQ(split_unescaped("x\\", '~'), (std::vector<std::string>{"x\\"}));
  EXPECT_EQ(split_unescaped("", '~'), (std::vector<std::string>{""}));
}

TEST_F(MoodleXml, TextRunsAreTrimmedAndJoined) {
  const auto rows = parse_xml(quiz(question("essay", "<questiontext><text>  eins <!-- c --> zwei  </text></questiontext>",
                                            "<![CDATA[  Titel ]]>")));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].body_md, "einszwei");
  EXPECT_EQ(rows[0].title, "Titel");
}

TEST_F(MoodleXml, NestedQuestionStartDiscardsTheOuterOne) {
  const auto rows = parse_xml(quiz("<question type=\"essay\"><name><text>aussen</text></name>" +
                                   question("essay", "", "innen") + "</question>"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title, "innen");
  EXPECT_TRUE(parse_xml("<root/>").empty());
}

TEST_F(MoodleXml, MalformedDocumentsAreRefusedWithoutRows) {
  const std::string mismatch = xml_error_of(quiz(question("essay", "") + "<question type=\"essay\"><name></question>"));
  EXPECT_TRUE(mismatch.starts_with("XML error: ")) << mismatch;
  EXPECT_NE(mismatch.find("line 3"), std::string::npos) << mismatch;
  const std::string unclosed = xml_error_of("<quiz><question type=\"essay\">");
  EXPECT_TRUE(unclosed.starts_with("XML error: ")) << unclosed;
  zv::common::i18n::set_locale("de");
  EXPECT_TRUE(xml_error_of("<a><b></a>").starts_with("XML-Fehler: "));
}

TEST_F(MoodleXml, DocumentTypeDeclarationsAreRefused) {
  const std::string docs[] = {
      "<?xml version=\"1.0\"?><!DOCTYPE quiz [<!ENTITY x \"y\">]><quiz>&x;</quiz>",
      "<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
      "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">]><quiz><question type=\"essay\">"
      "<name><text>&lol3;</text></name></question></quiz>",
      "<!DOCTYPE quiz SYSTEM \"file:///etc/passwd\"><quiz/>",
      "<!DOCTYPE quiz [<!ENTITY ext SYSTEM \"http://example.org/x\">]><quiz>&ext;</quiz>",
  };
  for (const auto& d : docs)
    EXPECT_EQ(xml_error_of(d), "XML error: document type declarations (DOCTYPE) are not accepted") << d;
}

TEST_F(MoodleXml, DeepNestingIsAnErrorNotACrash) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  for (int i = 0; i < 100000; ++i) deep += "</a>";
  EXPECT_NE(xml_error_of(deep).find("nesting deeper than 256 elements"), std::string::npos);
  std::string ok;
  for (int i = 0; i < 256; ++i) ok += "<a>";
  for (int i = 0; i < 256; ++i) ok += "</a>";
  EXPECT_TRUE(parse_xml(ok).empty());
}

TEST_F(MoodleXml, HugeTextRunIsRead) {
  const std::string big(100u << 20, 'x');
  const auto rows = parse_xml(quiz(question("essay", "<questiontext><text>" + big + "</text></questiontext>")));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].body_md.size(), big.size());
}

}  // namespace
