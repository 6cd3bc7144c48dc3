// The Moodle XML reader: a realistic export, the conversion rules and hostile documents.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "common/base64.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "media/media.hpp"
#include "helpers.hpp"
#include "transfer/html_text.hpp"
#include "transfer/moodle_cloze.hpp"
#include "transfer/moodle_xml.hpp"

namespace {

using namespace zv::transfer::moodle_xml;
using namespace zv::transfer::moodle_cloze;
using MoodleXml = zv::testing::ImportTest;

std::string quiz(const std::string& questions) {
  return "<?xml version=\"1.0\"?>\n<quiz>\n" + questions + "\n</quiz>\n";
}

// All pieces are inserted unescaped, so a caller can pass markup or a CDATA section, also as the
// name, and has to escape plain text itself.
std::string question(const std::string& type, const std::string& inner, const std::string& name = "N") {
  return "<question type=\"" + type + "\"><name><text>" + name + "</text></name>" + inner + "</question>";
}

// The fraction is a string so that odd spellings such as " 100" can be tested. The extra markup
// lands beside the text element, as a tolerance or a feedback does.
std::string answer(const std::string& fraction, const std::string& text, const std::string& extra = "") {
  return "<answer fraction=\"" + fraction + "\"><text>" + text + "</text>" + extra + "</answer>";
}

// Gives the refusal's message, or a fixed text when the document was accepted, so a comparison
// fails readably instead of by an exception.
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
  // Only the keys named in the expected file are compared, so a candidate may carry further fields
  // without breaking this test.
  zv::testing::expect_candidates(got, nlohmann::json::parse(zv::testing::read_fixture("moodle.expected.json")));
  // The file is read a second time because an error is stored as finished text in the language
  // that is set while parsing; the candidates above keep their English messages. TearDown resets
  // the language.
  zv::common::i18n::set_locale("de");
  EXPECT_EQ(parse_xml(zv::testing::read_fixture("moodle.xml"))[8].error,
            std::optional<std::string>("Fragetyp ddwtos wird nicht unterstützt"));
}

TEST_F(MoodleXml, QuestionTypesFollowTheRules) {
  // The fractions decide between the choice types: 100, 0 and -25 leave one right answer and give
  // mc_single, 50, 50 and 0 give mc_multi with a and b, and no positive fraction gives mc_single
  // with an empty correct list. In a matching question equal right sides share a category, so Rom
  // and Mailand both point to k1 while Paris gets k2.
  struct Case {
    // The solution is filled only for the short answer, which takes the first answer written, here
    // "erste". An answer element without text is skipped and uses up no id, so the choice after it
    // still becomes b.
    std::string doc, qtype, options, solution;
  } cases[] = {
      {quiz(question("category", "<category><text>$course$</text></category>") +
            question("multichoice", answer("100", "a") + answer("0", "b") + answer("-25", "c"))),
       "mc_single",
       R"({"choices":[{"id":"a","text_md":"a"},{"id":"b","text_md":"b"},{"id":"c","text_md":"c"}],"correct":["a"]})",
       ""},
      {quiz(question("multichoice", answer("50", "a") + answer("50", "b") + answer("0", "c"))), "mc_multi",
       R"({"choices":[{"id":"a","text_md":"a"},{"id":"b","text_md":"b"},{"id":"c","text_md":"c"}],"correct":["a","b"]})",
       ""},
      {quiz(question("multichoice", answer("0", "a") + answer("0", "b"))), "mc_single",
       R"({"choices":[{"id":"a","text_md":"a"},{"id":"b","text_md":"b"}],"correct":[]})", ""},
      {quiz(question("truefalse", answer("100", "Wahr") + answer("0", "false"))), "mc_single",
       R"({"choices":[{"id":"a","text_md":"Wahr"},{"id":"b","text_md":"Falsch"}],"correct":["a"]})", ""},
      {quiz(question("truefalse", answer("0", "true"))), "mc_single",
       R"({"choices":[{"id":"a","text_md":"Wahr"},{"id":"b","text_md":"Falsch"}],"correct":["a"]})", ""},
      {quiz(question("numerical", answer("100", "3,5"))), "numeric", R"({"answer":null,"tolerance":0.0,"unit":""})",
       ""},
      {quiz(question("numerical", answer("100", "42", "<tolerance>0.5</tolerance>"))), "numeric",
       R"({"answer":42.0,"tolerance":0.5,"unit":""})", ""},
      {quiz(question("shortanswer", answer("0", "erste") + answer("100", "zweite"))), "open", R"({"max_len":500})",
       "erste"},
      {quiz(question("matching",
                     "<subquestion><text>Rom</text><answer><text>Italien</text></answer></subquestion>"
                     "<subquestion><text>Mailand</text><answer><text>Italien</text></answer></subquestion>"
                     "<subquestion><text>Paris</text><answer><text>Frankreich</text></answer></subquestion>")),
       "matching",
       R"({"categories":[{"id":"k1","text_md":"Italien"},{"id":"k2","text_md":"Frankreich"}],"items":[)"
       R"({"category":"k1","id":"a","text_md":"Rom"},{"category":"k1","id":"b","text_md":"Mailand"},)"
       R"({"category":"k2","id":"c","text_md":"Paris"}]})",
       ""},
      {quiz(question("multichoice", answer("100", "a") + "<answer/>" + answer(" 100", "b"))), "mc_single",
       R"({"choices":[{"id":"a","text_md":"a"},{"id":"b","text_md":"b"}],"correct":["a"]})", ""},
  };
  for (const auto& c : cases) {
    const auto rows = parse_xml(c.doc);
    // One row for each document, also for the first one, which holds two question elements: a
    // category entry never becomes a candidate.
    ASSERT_EQ(rows.size(), 1u) << c.doc;
    EXPECT_EQ(rows[0].qtype, c.qtype) << c.doc;
    // Compared as text, so the order of the keys and the form of numbers count as well: 42.0 would
    // not match 42.
    EXPECT_EQ(rows[0].options_json, c.options) << c.doc;
    EXPECT_EQ(rows[0].solution_md, c.solution) << c.doc;
  }
}

TEST_F(MoodleXml, ClozeGapsBecomeTheSystemsGaps) {
  // Right answers are joined with | and wrong ones follow after ~. A short answer loses its wrong
  // answers and the feedback after #, so =Berlin#richtig~=berlin~Paris gives {{Berlin|berlin}},
  // while a choice gap keeps them as in {{Rot~Blau}}. With the weights 50, 25, none and 50 for a,
  // b, c and d, the highest weight marks a and d as right, which gives {{a|d~b~c}}.
  struct Case {
    // Since | separates right answers in the result, one inside an answer becomes a slash: x|y
    // turns into x/y. Repeated right answers are merged, and the tolerance after a number's colon
    // is cut off. The kind may be written in lower case, but a space before it or a missing answer
    // part leaves the source text untouched.
    std::string text, body;
    // Counts the gaps converted by this call. Text that already looks like {{Berlin}} is passed
    // through and not counted, so 0 tells the caller that nothing was recognized.
    std::size_t gaps;
  } cases[] = {
      {"A {1:SHORTANSWER:=Berlin#richtig~=berlin~Paris} B", "A {{Berlin|berlin}} B", 1},
      {"{2:NM:=42:0.5}", "{{42}}", 1},
      {"{1:mc:~=Rot~Blau}", "{{Rot~Blau}}", 1},
      // Answers that all give partial credit: those of the most count as right; none is no gap.
      {"{1:SA:%50%halb}", "{{halb}}", 1},
      {"{1:MC:%50%a~%25%b~c~%50%d}", "{{a|d~b~c}}", 1},
      {"{1:SA:%0%null~%-50%neg}", "{1:SA:%0%null~%-50%neg}", 0},
      {"{{Berlin}}", "{{Berlin}}", 0},
      {R"({1:SA:=a\}b})", "{{a}b}}", 1},
      {"{:SA:=x|y~%100%z}", "{{x/y|z}}", 1},
      {"{1: SA:=x} {x1:SA:=y} {1:SA}", "{1: SA:=x} {x1:SA:=y} {1:SA}", 0},
      {"{1:SA:=x~=x} {", "{{x}} {", 1},
      {"{{{{{{ {1:SA:=tief}", "{{{{{{ {{tief}}", 1},
      {"{1:NM:=%100%5.57:0~%0%5}", "{{5.57}}", 1},
  };
  for (const auto& c : cases) {
    const auto [body, gaps] = convert_cloze(c.text);
    EXPECT_EQ(body, c.body) << c.text;
    EXPECT_EQ(gaps, c.gaps) << c.text;
  }
  // The conversion itself does not fail on a text without gaps; it is the question reader that
  // turns a count of zero into an error. The row is still returned, with its title, so the preview
  // can name it.
  const auto invalid = parse_xml(quiz(question("cloze", "<questiontext><text>{1:SA:%0%null}</text></questiontext>")));
  ASSERT_EQ(invalid.size(), 1u);
  EXPECT_EQ(invalid[0].error, std::optional<std::string>("Cloze without recognizable subquestions"));
  EXPECT_EQ(invalid[0].title, "N");
}

TEST_F(MoodleXml, ARefusedCalculatedQuestionKeepsItsOwnName) {
  // The definition carries a name element of its own. A reader that took any name inside the
  // question as the title would end up with "r" instead of "Circle area".
  const std::string dataset =
      "<dataset_definition><status><text>private</text></status><name><text>r</text></name>"
      "<type>calculated</type><distribution><text>uniform</text></distribution></dataset_definition>";
  const auto rows = parse_xml(
      quiz(question("calculated",
                    "<questiontext format=\"html\"><text>Area for {r}?</text></questiontext>" +
                        answer("100", "{r}*{r}*3.14") + "<dataset_definitions>" + dataset + "</dataset_definitions>",
                    "Circle area")));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title, "Circle area");
  EXPECT_EQ(rows[0].error, std::optional<std::string>("Question type calculated is not supported"));
}

// A Markdown table's cell holds one line and spans no other: a table keeps its caption above it, its
// cells their columns, and says what it loses; a simple table loses nothing.
TEST_F(MoodleXml, TablesKeepTheirCaptionAndNameWhatTheyLose) {
  using zv::transfer::html_text::TableLoss;
  // The first row becomes the heading row even without th cells, because a Markdown table cannot
  // do without one. A cell over two columns is followed by an empty cell, and one over two rows
  // leaves an empty cell in the row below, so that c stays under b. Lists, line breaks and inner
  // tables are flattened to one line, as in "x y z".
  struct Case {
    std::string name, html, markdown;
    // Holds each kind of loss once, and stays empty for a caption or a single paragraph in a cell,
    // since neither loses anything.
    std::vector<TableLoss> losses;
  };
  const Case cases[] = {
      {"a simple table",
       "<table><tr><th>a</th><th>b</th></tr><tr><td><p>1</p></td><td>2</td></tr></table>",
       "| a | b |\n| --- | --- |\n| 1 | 2 |",
       {}},
      {"a caption",
       "<table><caption>Masse <b>in kg</b></caption><tr><td>a</td></tr></table>",
       "Masse **in kg**\n\n| a |\n| --- |",
       {}},
      {"a cell over two columns",
       "<table><tr><td colspan=\"2\">a</td><td>b</td></tr><tr><td>1</td><td>2</td><td>3</td></tr></table>",
       "| a |  | b |\n| --- | --- | --- |\n| 1 | 2 | 3 |",
       {TableLoss::merged_cells}},
      {"a cell over two rows",
       "<table><tr><td rowspan=\"2\">a</td><td>b</td></tr><tr><td>c</td></tr><tr><td>d</td><td>e</td></tr></table>",
       "| a | b |\n| --- | --- |\n|  | c |\n| d | e |",
       {TableLoss::merged_cells}},
      {"a table in a cell",
       "<table><tr><td>a</td><td><table><tr><td>x</td><td>y</td></tr><tr><td>z</td></tr></table></td></tr></table>",
       "| a | x y z |\n| --- | --- |",
       {TableLoss::nested_table}},
      {"a list and lines in cells",
       "<table><tr><td><ul><li>u</li><li>v</li></ul></td><td>l1<br>l2</td></tr></table>",
       "| - u - v | l1 l2 |\n| --- | --- |",
       {TableLoss::list_in_cell, TableLoss::lines_in_cell}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh list for each case keeps the losses of one table out of the next comparison. The
    // converter writes through the pointer in the options, so the list has to outlive the call.
    std::vector<TableLoss> losses;
    zv::transfer::html_text::Options o;
    o.table_losses = &losses;
    EXPECT_EQ(zv::transfer::html_text::to_markdown(c.html, o), c.markdown);
    // The vectors are compared in order, so the list has to be reported before the lines.
    EXPECT_EQ(losses, c.losses);
  }
  // A span claimed in the millions gives at most a hundred columns.
  const std::string wide =
      zv::transfer::html_text::to_markdown("<table><tr><td colspan=\"99999999\">a</td></tr></table>");
  // Counts the separators of the first line only. A row has one more of them than it has columns,
  // as | a | b | shows with three for two, so 101 stands for 100 columns.
  EXPECT_EQ(std::count(wide.begin(), wide.begin() + static_cast<std::ptrdiff_t>(wide.find('\n')), '|'), 101);
  // The phrases are joined in the order given. The warning table_simplified carries the same
  // wording in its parameter "lost", so a change here also shows in the construct tests below.
  EXPECT_EQ(zv::transfer::html_text::describe({TableLoss::merged_cells, TableLoss::list_in_cell}),
            "merged cells, a list inside a cell");
}

// Pins the conversion from HTML to Markdown. Entities are decoded exactly once: the source
// &amp;lt; means the visible text &lt;, and the backslash put before it keeps a renderer from
// decoding it a second time.
TEST_F(MoodleXml, StripHtmlGivesMarkdown) {
  // Only a < that would open a tag or a comment gets a backslash; "<3" and "< x" stay as they are.
  // Stars and underscores from the text are escaped so they do not turn into emphasis, and the
  // content of a script element is dropped. Spaces just inside an emphasis move outside it,
  // because Markdown does not open emphasis before a space.
  struct Case {
    // A short table row is filled with empty cells up to the width of the heading, and a | inside
    // a cell is escaped, since it would otherwise start a new column. Two paragraphs in a cell are
    // joined by a space.
    std::string in, out;
  } cases[] = {
      {"<p><b>fett</b>&nbsp;und</p>", "**fett** und"},
      // A tag written as text stays text where the renderers read a stored text with tags as HTML.
      {"&lt;b&gt;sichtbar&lt;/b&gt;", "\\<b>sichtbar\\</b>"},
      {"&lt;!-- c --&gt; &lt;3 &lt; x", "\\<!-- c --> <3 < x"},
      {"&amp;lt;", "\\&lt;"},
      {"a < b und c > d", "a < b und c > d"},
      {"x > y", "x > y"},
      {"&quot;&#228;&auml;&szlig;", "\"ää\u00df"},
      {"<p>eins</p><p>zwei</p>", "eins\n\nzwei"},
      {"<ul><li>eins<ul><li>tief</li></ul></li><li>zwei</li></ul>", "- eins\n  - tief\n- zwei"},
      {"<p>2 * 3 = 6_</p><script>alert(1)</script>", "2 \\* 3 = 6\\_"},
      {"m<sup>2</sup> <i> schief </i>!", "m² *schief* !"},
      // What Markdown can say is said so; of the rest only the text stays.
      {"<h5>Hygge: the art of simple pleasures</h5><h6>klein</h6>",
       "**Hygge: the art of simple pleasures**\n\n**klein**"},
      {"<p>Er sagte:</p><blockquote><p>eins</p><p>zwei</p></blockquote>danach",
       "Er sagte:\n\n> eins\n>\n> zwei\n\ndanach"},
      {"<small>klein</small> <s>alt</s> <del>weg</del> <foo>fremd</foo>", "klein ~~alt~~ ~~weg~~ fremd"},
      {"<dl><dt>Begriff</dt><dd>Erklärung</dd><dt>zwei</dt><dd>drei</dd></dl>", "Begriff\n\nErklärung\n\nzwei\n\ndrei"},
      {"<p>Masse:</p><table><tr><th>weight</th><th>width</th><th>length</th></tr>"
       "<tr><td>sys1</td><td>1 kg</td></tr><tr><td>a|b</td><td><p>2</p><p>m</p></td><td>3 m</td></tr></table>",
       "Masse:\n\n| weight | width | length |\n| --- | --- | --- |\n| sys1 | 1 kg |  |\n| a\\|b | 2 m | 3 m |"},
      {"<table><thead><tr><td>x</td></tr></thead><tbody><tr><td>1</td></tr></tbody></table>", "| x |\n| --- |\n| 1 |"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_html(c.in), c.out) << c.in;
}

// What older readings lost or garbled, one small question per construct: body, type, options,
// the images taken over and the warnings the preview shows.
TEST_F(MoodleXml, ConstructsAreKeptOrReported) {
  const std::string png = "iVBORw0KGgo=";  // the eight bytes a PNG file starts with
  // The expected name is computed from the decoded bytes, so it has to match whether the picture
  // comes from a file element, the older image_base64 element or a data address.
  const std::string png_name = zv::media::content_name(*zv::common::base64::decode(png), "png");
  // These are the bytes that the percent-encoded address in the SVG case below decodes to.
  const std::string svg_name = zv::media::content_name("<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "svg");
  // CDATA lets the cases write HTML as it is, without a layer of XML escapes. The one case about
  // such escapes therefore builds its questiontext by hand: there the XML parser turns &amp;amp;
  // into &amp; first, and the HTML conversion then turns that into a plain &.
  const auto text = [](const std::string& html, const std::string& format = "html") {
    return "<questiontext format=\"" + format + "\"><text><![CDATA[" + html + "]]></text></questiontext>";
  };
  using zv::testing::warning;
  const std::string ab = R"({"choices":[{"id":"a","text_md":"a"},{"id":"b","text_md":"b"}],"correct":["a"]})";
  // The choices of a true/false question get fixed German texts, whatever the file writes and
  // whichever language is set.
  const std::string tf = R"({"choices":[{"id":"a","text_md":"Wahr"},{"id":"b","text_md":"Falsch"}],"correct":["a"]})";
  struct Case {
    std::string name, doc, qtype, body, options;
    // The default has to be an empty array, not a null value, because the candidate's JSON form
    // lists its warnings as an array and the two are compared directly.
    nlohmann::json warnings = nlohmann::json::array();
    // Names in the order of the candidate's media list. A picture shown three times appears here
    // once, although the body links it three times.
    std::vector<std::string> media = {};
    // Empty means that the candidate must be valid. The decimal comma is the case that sets it:
    // the row is kept with a null answer and a message that quotes the number.
    std::string error = {};
  };
  // An inline image that is not taken is named by position, type and decoded size: eight base64
  // characters give 6 bytes and four give 3. The second one claims to be a PNG, but its three
  // bytes do not start like one. An image without its file leaves its alternative text in escaped
  // brackets, so that Markdown does not take it for a link.
  const Case cases[] = {
      {"list items on lines of their own",
       quiz(question("essay",
                     text("<p>Welche sind Primzahlen?</p><ul><li>2</li><li>4</li></ul><ol><li>a</li><li>b</li></ol>"))),
       "open", "Welche sind Primzahlen?\n\n- 2\n- 4\n\n1. a\n2. b", R"({"max_len":500})"},
      {"every entity decoded, formatting kept",
       quiz(question("essay", text("<p>&quot;Zitat&quot; &auml; &euro; &#228; <b>fett</b><br>neu <a "
                                   "href=\"https://example.org\">Link</a></p>"))),
       "open", "\"Zitat\" ä € ä **fett**\nneu [Link](https://example.org)", R"({"max_len":500})"},
      {"a table's caption kept and what it loses named",
       quiz(question("essay", text("<table><caption>Masse</caption><tr><th>a</th><th>b</th></tr><tr><td>1</td>"
                                   "<td><ul><li>x</li><li>y</li></ul></td></tr></table>"))),
       "open",
       "Masse\n\n| a | b |\n| --- | --- |\n| 1 | - x - y |",
       R"({"max_len":500})",
       {warning("table_simplified", {{"lost", "a list inside a cell"}})}},
      {"HTML written with XML escapes",
       quiz(question(
           "essay",
           "<questiontext format=\"html\"><text>Ein &lt;b&gt;Wort&lt;/b&gt; &amp;amp; mehr</text></questiontext>")),
       "open", "Ein **Wort** & mehr", R"({"max_len":500})"},
      {"embedded image stored through the media folder",
       quiz(question("essay",
                     "<questiontext format=\"html\"><text><![CDATA[<p>Eis <img src=\"@@PLUGINFILE@@/eis.png\" "
                     "alt=\"Würfel\"></p>]]></text>"
                     "<file name=\"eis.png\" path=\"/\" encoding=\"base64\">" +
                         png + "</file></questiontext>")),
       "open",
       "Eis ![Würfel](media/" + png_name + ")",
       R"({"max_len":500})",
       nlohmann::json::array(),
       {png_name}},
      {"one file shown three times is one image",
       quiz(question("essay",
                     "<questiontext format=\"html\"><text><![CDATA[<img src=\"@@PLUGINFILE@@/eis.png\"> "
                     "<img src=\"@@PLUGINFILE@@/eis.png\"> <img src=\"@@PLUGINFILE@@/eis.png\">]]></text>"
                     "<file name=\"eis.png\" path=\"/\" encoding=\"base64\">" +
                         png + "</file></questiontext>")),
       "open",
       "![](media/" + png_name + ") ![](media/" + png_name + ") ![](media/" + png_name + ")",
       R"({"max_len":500})",
       nlohmann::json::array(),
       {png_name}},
      {"the older form's picture carried along",
       quiz(
           question("essay", text("Logo?") + "<image>images/logo.png</image><image_base64>" + png + "</image_base64>")),
       "open",
       "Logo?\n\n![](media/" + png_name + ")",
       R"({"max_len":500})",
       nlohmann::json::array(),
       {png_name}},
      {"the older form's picture named only",
       quiz(question("essay", text("Logo?") + "<image>http://example.org/logo.png</image>")),
       "open",
       "Logo?",
       R"({"max_len":500})",
       {warning("image_dropped", {{"name", "http://example.org/logo.png"}})}},
      {"a description is kept and said",
       quiz(question("description", text("Read the text below."))),
       "open",
       "Read the text below.",
       R"({"max_len":500})",
       {warning("no_answers")}},
      {"an image written into its address is stored as a file is",
       quiz(question("essay", text("Eis <img src=\"data:image/png;base64," + png + "\" alt=\"Würfel\">"))),
       "open",
       "Eis ![Würfel](media/" + png_name + ")",
       R"({"max_len":500})",
       nlohmann::json::array(),
       {png_name}},
      {"an SVG written into its address, percent-encoded",
       quiz(question(
           "essay",
           text("<img "
                "src=\"data:image/svg+xml;charset=utf-8,%3Csvg%20xmlns%3D%22http://www.w3.org/2000/svg%22%2F%3E\">"))),
       "open",
       "![](media/" + svg_name + ")",
       R"({"max_len":500})",
       nlohmann::json::array(),
       {svg_name}},
      {"an inline image of a type not taken is named by its place, type and size",
       quiz(question(
           "essay", text("A <img src=\"data:image/bmp;base64,Qk0AAAAA\"> B <img src=\"data:image/png;base64,AAAA\">"))),
       "open",
       "A B",
       R"({"max_len":500})",
       {warning("image_dropped", {{"name", "inline image 1 (image/bmp, 6 bytes)"}}),
        warning("image_dropped", {{"name", "inline image 2 (image/png, 3 bytes)"}})}},
      {"image without its file",
       quiz(question("essay", text("Eis <img src=\"@@PLUGINFILE@@/fehlt.png\" alt=\"Würfel\">"))),
       "open",
       "Eis \\[Würfel\\]",
       R"({"max_len":500})",
       {warning("image_dropped", {{"name", "fehlt.png"}})}},
      {"a file the text does not use",
       quiz(question("essay",
                     "<questiontext format=\"html\"><text>Karte</text><file name=\"karte.pdf\" encoding=\"base64\">" +
                         png + "</file></questiontext>")),
       "open",
       "Karte",
       R"({"max_len":500})",
       {warning("file_dropped", {{"name", "karte.pdf"}})}},
      {"category not applied",
       quiz(question("category", "<category><text>$course$/top/Erdkunde</text></category>") +
            question("multichoice", text("Q") + answer("100", "a") + answer("0", "b"))),
       "mc_single",
       "Q",
       ab,
       {warning("category_ignored", {{"name", "$course$/top/Erdkunde"}})}},
      {"partial credit",
       quiz(question("multichoice", text("Q") + answer("50", "a") + answer("50", "b") + answer("-100", "c"))),
       "mc_multi",
       "Q",
       R"({"choices":[{"id":"a","text_md":"a"},{"id":"b","text_md":"b"},{"id":"c","text_md":"c"}],"correct":["a","b"]})",
       {warning("weights_ignored", {{"right", "a, b"}})}},
      {"true/false and general feedback",
       quiz(question("truefalse", text("Q") + "<generalfeedback><text>Allgemein</text></generalfeedback>" +
                                      answer("100", "true", "<feedback><text>Ja</text></feedback>") +
                                      answer("0", "false"))),
       "mc_single",
       "Q",
       tf,
       {warning("feedback_dropped")}},
      {"more answers of a short answer",
       quiz(question("shortanswer", text("Fluss?") + answer("100", "Rhein") + answer("50", "Donau"))),
       "open",
       "Fluss?",
       R"({"max_len":500})",
       {warning("answers_ignored", {{"answers", "Donau"}})}},
      {"numerical with a decimal comma",
       quiz(question("numerical", text("Wert?") + answer("100", "3,5"))),
       "numeric",
       "Wert?",
       R"({"answer":null,"tolerance":0.0,"unit":""})",
       nlohmann::json::array(),
       {},
       "The number “3,5” cannot be read (write decimals with a point, as in 3.14)"},
      {"TeX in the renderer's delimiters",
       quiz(question("essay", text("<p>Give an approximated value for \\(\\pi\\) up to 3 digits?</p>"
                                   "<p>For\\(x\\), \\( a &lt; b \\) and \\[\\frac{1}{2}\\]; $$x_1^2$$</p>"))),
       "open",
       "Give an approximated value for $\\pi$ up to 3 digits?\n\nFor $x$, $a < b$ and $$\\frac{1}{2}$$; $$x_1^2$$",
       R"({"max_len":500})"},
      {"a formula does not run over an empty line",
       quiz(question("essay", text("\\(a\n\nb\\) and \\(c\\)", "markdown"))), "open", "\\(a\n\nb\\) and $c$",
       R"({"max_len":500})"},
      {"the unit of multiplier 1 is kept",
       quiz(question("numerical",
                     text("How tall?") + answer("100", "150", "<tolerance>0</tolerance>") +
                         "<units><unit><multiplier>1</multiplier><unit_name>cm</unit_name></unit></units>")),
       "numeric", "How tall?", R"({"answer":150.0,"tolerance":0.0,"unit":"cm"})"},
      {"the other units are named",
       quiz(question("numerical", text("How tall?") + answer("100", "150") +
                                      "<units><unit><multiplier>100</multiplier><unit_name>m</unit_name></unit>"
                                      "<unit><multiplier>1</multiplier><unit_name>cm</unit_name></unit>"
                                      "<unit><multiplier>10</multiplier><unit_name>mm</unit_name></unit></units>")),
       "numeric",
       "How tall?",
       R"({"answer":150.0,"tolerance":0.0,"unit":"cm"})",
       {warning("units_ignored", {{"units", "m (× 100), mm (× 10)"}})}},
      {"matching distractor",
       quiz(question("matching", text("Ordne zu.") +
                                     "<subquestion><text>Eisen</text><answer><text>Fe</text></answer></subquestion>"
                                     "<subquestion><text>Gold</text><answer><text>Au</text></answer></subquestion>"
                                     "<subquestion><text></text><answer><text>Cu</text></answer></subquestion>")),
       "matching", "Ordne zu.",
       R"({"categories":[{"id":"k1","text_md":"Fe"},{"id":"k2","text_md":"Au"},{"id":"k3","text_md":"Cu"}],)"
       R"("items":[{"category":"k1","id":"a","text_md":"Eisen"},{"category":"k2","id":"b","text_md":"Gold"}]})"},
      {"a weight of 100 or 0 in a gap loses nothing",
       quiz(question("cloze",
                     text("Wert {1:NM:%100%5.57:0~%0%5}, Stadt {1:SA:=%100%Paris}, Fluss {1:SA:=Rhein~%50%Rhine}"))),
       "cloze",
       "Wert {{5.57}}, Stadt {{Paris}}, Fluss {{Rhein}}",
       "{}",
       {warning("weights_ignored", {{"right", "Rhein"}})}},
      {"cloze gaps the model holds and those it does not",
       quiz(
           question("cloze", text("Farbe {1:MC:~=Rot~Blau}, Zahl {1:NM:=42:0.5}, Länder {1:MR:~%50%A~%50%B~%-100%C}"))),
       "cloze",
       "Farbe {{Rot~Blau}}, Zahl {{42}}, Länder {1:MR:~%50%A~%50%B~%-100%C}",
       "{}",
       {warning("cloze_tolerance_dropped"), warning("cloze_gap_unsupported", {{"kind", "MR"}})}},
  };
  // Some results are easy to misread. A subquestion with an empty left side adds the category k3
  // but no item. Weights of 100 and 0 cause no warning, while 50 does. The unit with multiplier 1
  // is kept even when it is not listed first, and the others are named with their factors. A gap
  // of the kind MR stays in the body as written, while its neighbours are converted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = parse_xml(c.doc);
    ASSERT_EQ(rows.size(), 1u);
    // The warnings are compared as a whole array, so an extra one or a different order fails too.
    // The body is compared exactly: a formula in \( \) becomes $ with the inner spaces trimmed,
    // and "For\(x\)" gains a space before the dollar sign.
    zv::testing::expect_construct(rows[0], {c.qtype, c.body, c.options, c.warnings, c.error});
    std::vector<std::string> media;
    // Comparing names is enough here, because the expected names were computed from the content of
    // the images.
    for (const auto& m : rows[0].media) media.push_back(m.name);
    EXPECT_EQ(media, c.media);
  }
}

TEST_F(MoodleXml, AFileTooLargeIsRefusedOnceWhateverItsUses) {
  // Declared by its base64 length, refused before it is decoded: one warning for many tags.
  const std::string big((zv::media::kMaxImageBytes / 3 + 2) * 4, 'A');
  // The encoded string has (10485760 / 3 + 2) * 4 = 13981020 characters, which stand for 10485765
  // bytes, five more than the limit. Fifty tags refer to this one file.
  std::string tags;
  for (int i = 0; i < 50; ++i) tags += "<img src=\"@@PLUGINFILE@@/gross.png\">";
  const auto rows = parse_xml(quiz(question("essay", "<questiontext format=\"html\"><text><![CDATA[" + tags +
                                                         "]]></text>"
                                                         "<file name=\"gross.png\" encoding=\"base64\">" +
                                                         big + "</file></questiontext>")));
  ASSERT_EQ(rows.size(), 1u);
  // None of the fifty uses may leave an image behind, and the single warning below shows that the
  // refusal is remembered for the file and not repeated for each tag.
  EXPECT_TRUE(rows[0].media.empty());
  ASSERT_EQ(rows[0].warnings.size(), 1u);
  EXPECT_EQ(rows[0].warnings[0].code, "image_too_large");
}

TEST_F(MoodleXml, ImagesAboveTheMediaLimitAreReportedNotStored) {
  // The picture starts with a PNG signature, so it is its size that gets it refused and not its
  // type. The signature's four bytes come on top of a full kMaxImageBytes. The hex escape ends
  // before the P, which is no hex digit.
  const std::string big = zv::common::base64::encode("\x89PNG" + std::string(zv::media::kMaxImageBytes, 'x'));
  const auto rows = parse_xml(
      quiz(question("essay",
                    "<questiontext format=\"html\"><text><![CDATA[<img src=\"@@PLUGINFILE@@/gross.png\">]]></text>"
                    "<file name=\"gross.png\" encoding=\"base64\">" +
                        big + "</file></questiontext>")));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].media.empty());
  ASSERT_EQ(rows[0].warnings.size(), 1u);
  // The code differs from image_dropped, so the preview can tell a picture that is too large from
  // one that is missing or of a type not taken.
  EXPECT_EQ(rows[0].warnings[0].code, "image_too_large");
}

TEST_F(MoodleXml, AnInlineImageAboveTheMediaLimitIsNamedShortly) {
  // The same oversized picture as in the test before, but placed in the address itself, where no
  // file name exists to put into the warning.
  const std::string big = zv::common::base64::encode("\x89PNG" + std::string(zv::media::kMaxImageBytes, 'x'));
  const auto rows = parse_xml(
      quiz(question("essay", "<questiontext format=\"html\"><text><![CDATA[<img src=\"data:image/png;base64," + big +
                                 "\">]]></text></questiontext>")));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].media.empty());
  ASSERT_EQ(rows[0].warnings.size(), 1u);
  EXPECT_EQ(rows[0].warnings[0].code, "image_too_large");
  // The size is the limit of 10485760 bytes plus the four of the signature. The name has to be
  // this short description: the address itself runs to about 14 million characters and would
  // otherwise end up in the warning.
  EXPECT_EQ(rows[0].warnings[0].params.at(0).second, "inline image 1 (image/png, 10485764 bytes)");
}

TEST_F(MoodleXml, DeeplyNestedHtmlKeepsItsTextWithoutCrashing) {
  std::string deep;
  // Opens 200000 elements and closes none. A converter that called itself for each level could run
  // out of stack here.
  for (int i = 0; i < 100000; ++i) deep += "<span><b>";
  deep += "tief";
  // Only the presence of the text is checked; what becomes of the unclosed bold markers is left
  // open.
  EXPECT_NE(strip_html(deep).find("tief"), std::string::npos);
}

TEST_F(MoodleXml, SplitUnescapedKeepsEscapes) {
  // The backslash stays in the piece, because splitting does not unescape. A later step can still
  // tell an escaped ~ from a separator.
  EXPECT_EQ(split_unescaped(R"(a\~b~c)", '~'), (std::vector<std::string>{R"(a\~b)", "c"}));
  // A backslash at the very end has no character after it; it is kept and nothing is read past the
  // end.
  EXPECT_EQ(split_unescaped("x\\", '~'), (std::vector<std::string>{"x\\"}));
  // An empty text gives one empty piece, not an empty list, so a caller can count on a first
  // element.
  EXPECT_EQ(split_unescaped("", '~'), (std::vector<std::string>{""}));
}

TEST_F(MoodleXml, TextRunsAreTrimmedAndJoined) {
  // The comment splits the body into two runs of text. Each run is trimmed on its own before they
  // are joined, so no space is left between them. The title shows that a CDATA section is trimmed
  // in the same way.
  const auto rows = parse_xml(quiz(
      question("essay", "<questiontext><text>  eins <!-- c --> zwei  </text></questiontext>", "<![CDATA[  Titel ]]>")));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].body_md, "einszwei");
  EXPECT_EQ(rows[0].title, "Titel");
}

TEST_F(MoodleXml, NestedQuestionStartDiscardsTheOuterOne) {
  // The inner question starts before the outer one has ended. The outer one is given up with its
  // name, and its closing tag must not produce a second row.
  const auto rows = parse_xml(quiz("<question type=\"essay\"><name><text>aussen</text></name>" +
                                   question("essay", "", "innen") + "</question>"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title, "innen");
  // A well-formed document without questions is not an error here; it gives an empty list.
  EXPECT_TRUE(parse_xml("<root/>").empty());
}

TEST_F(MoodleXml, MalformedDocumentsAreRefusedWithoutRows) {
  // The name element is closed by the wrong tag. The whole document is refused, although the
  // question before the broken one is complete, so no partial list reaches the caller.
  const std::string mismatch = xml_error_of(quiz(question("essay", "") + "<question type=\"essay\"><name></question>"));
  EXPECT_TRUE(mismatch.starts_with("XML error: ")) << mismatch;
  // The wrapper puts the questions on the third line of the document, and the message has to lead
  // the user there.
  EXPECT_NE(mismatch.find("line 3"), std::string::npos) << mismatch;
  // Here the tags do not contradict each other; the document simply ends while two elements are
  // still open.
  const std::string unclosed = xml_error_of("<quiz><question type=\"essay\">");
  EXPECT_TRUE(unclosed.starts_with("XML error: ")) << unclosed;
  // The prefix follows the language set at the time of parsing, as the other messages do.
  zv::common::i18n::set_locale("de");
  EXPECT_TRUE(xml_error_of("<a><b></a>").starts_with("XML-Fehler: "));
}

TEST_F(MoodleXml, DocumentTypeDeclarationsAreRefused) {
  // Covers an internal entity, entities that multiply, an external document type and an external
  // entity. In the second document lol3 stands for eight lol2 of eight lol each, so 64 copies from
  // one reference, and each further level would multiply that by eight.
  const std::string docs[] = {
      "<?xml version=\"1.0\"?><!DOCTYPE quiz [<!ENTITY x \"y\">]><quiz>&x;</quiz>",
      "<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
      "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">]><quiz><question type=\"essay\">"
      "<name><text>&lol3;</text></name></question></quiz>",
      "<!DOCTYPE quiz SYSTEM \"file:///etc/passwd\"><quiz/>",
      "<!DOCTYPE quiz [<!ENTITY ext SYSTEM \"http://example.org/x\">]><quiz>&ext;</quiz>",
  };
  // All four give the same message, so it is the declaration itself that is refused, whatever it
  // contains and whether or not an entity is used.
  for (const auto& d : docs)
    EXPECT_EQ(xml_error_of(d), "XML error: document type declarations (DOCTYPE) are not accepted") << d;
}

TEST_F(MoodleXml, DeepNestingIsAnErrorNotACrash) {
  std::string deep;
  // Well-formed but 100000 levels deep, so only the depth can be the reason for the refusal.
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  for (int i = 0; i < 100000; ++i) deep += "</a>";
  EXPECT_NE(xml_error_of(deep).find("nesting deeper than 256 elements"), std::string::npos);
  std::string ok;
  // Exactly 256 levels are still accepted, which fixes the bound as inclusive. The elements
  // contain no question, hence the empty result.
  for (int i = 0; i < 256; ++i) ok += "<a>";
  for (int i = 0; i < 256; ++i) ok += "</a>";
  EXPECT_TRUE(parse_xml(ok).empty());
}

TEST_F(MoodleXml, HugeTextRunIsRead) {
  // 100 MiB in a single run of text, which a reader may receive in many pieces and has to put
  // together without loss.
  const std::string big(100u << 20, 'x');
  const auto rows = parse_xml(quiz(question("essay", "<questiontext><text>" + big + "</text></questiontext>")));
  ASSERT_EQ(rows.size(), 1u);
  // Only the sizes are compared, so a failure does not print two strings of 100 MiB. Whether the
  // candidate is valid is not checked: the bound of 1 MiB for a text is tested through
  // import_parse in the limits test, and this test calls the XML reader directly.
  EXPECT_EQ(rows[0].body_md.size(), big.size());
}

}  // namespace
