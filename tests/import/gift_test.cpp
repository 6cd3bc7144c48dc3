// The GIFT reader: an export-style file and the reader's rules case by case.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "helpers.hpp"
#include "transfer/gift.hpp"

namespace {

using namespace zv::transfer::gift;
using Gift = zv::testing::ImportTest;

TEST_F(Gift, ExportFileGivesTheHandWrittenCandidates) {
  // Parser and expectation are two fixtures that belong together: a change to export.gift needs
  // the matching change in export.gift.expected.json.
  const auto got = parse_gift(zv::testing::read_fixture("export.gift"));
  const auto expected = nlohmann::json::parse(zv::testing::read_fixture("export.gift.expected.json"));
  zv::testing::expect_candidates(got, expected);
  // No refusal in the words of the options check's reader.
  for (const auto& q : got)
    if (q.error) {
      EXPECT_FALSE(q.error->starts_with("Invalid options")) << *q.error;
    }
}

TEST_F(Gift, CategoryLinesAreDroppedLikeComments) {
  // The empty lines make three blocks here: a category with its question, a category alone, and
  // comments alone. Only the first may give a candidate; the others must not turn up as empty or
  // invalid questions.
  const auto got =
      parse_gift("$CATEGORY: $course$/top\n::T::Frage{=a ~b}\n\n$CATEGORY: other\n\n// only comments\n// here");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].title, "T");
  EXPECT_EQ(got[0].qtype, "mc_single");
}

// One block and the candidate it must become. The fields are filled by position in the table
// below, so their order here is part of every row.
struct EntryCase {
  std::string block;
  // A block without a "::" title takes its title from the text, for plain text from the first
  // line: "Zeile \n neu" has the title "Zeile" but keeps both lines in the body. For an open
  // question the solution joins the answers with " / ", and it also names a partly right one that
  // the accept list leaves out.
  std::string qtype, title, body, options, solution;
  // Stands last with a default, so only rows that expect a refusal need to name it.
  bool valid = true;
};

// Works on single blocks through parse_gift_entry, so splitting and categories play no part. The
// options are compared as text, character for character: keys stand in alphabetical order and a
// whole number appears as 2.0. A change in how the options are written fails here even if their
// meaning stays the same.
TEST_F(Gift, EntriesFollowTheReaderRules) {
  // A true/false question becomes a single choice whose two choices keep their order and ids; only
  // "correct" tells a true statement from a false one.
  const std::string tf_a = R"({"choices":[{"id":"a","text_md":"Wahr"},{"id":"b","text_md":"Falsch"}],"correct":["a"]})";
  const std::string tf_b = R"({"choices":[{"id":"a","text_md":"Wahr"},{"id":"b","text_md":"Falsch"}],"correct":["b"]})";
  // The options of an open question without accepted answers. Where there are some, an accept list
  // joins the same max_len.
  const std::string open = R"({"max_len":500})";
  // The markers decide the type. One "=" among "~" gives mc_single, two give mc_multi, so {=a =b
  // ~%50%c} has a and b correct and c wrong despite its weight. "=" answers alone give an open
  // question that accepts them. Arrows give a matching question when the right sides differ; with
  // "animal" on both sides the pairs stay plain accepted answers. A choice block inside a sentence
  // leaves "___" in title and body, while one at the end leaves nothing.
  const EntryCase cases[] = {
      {"::Stadt::Hauptstadt?{=Paris ~Lyon ~Nice}", "mc_single", "Stadt", "Hauptstadt?",
       R"({"choices":[{"id":"a","text_md":"Paris"},{"id":"b","text_md":"Lyon"},{"id":"c","text_md":"Nice"}],"correct":["a"]})",
       ""},
      {"Q{=a =b ~%50%c}", "mc_multi", "Q", "Q",
       R"({"choices":[{"id":"a","text_md":"a"},{"id":"b","text_md":"b"},{"id":"c","text_md":"c"}],"correct":["a","b"]})",
       ""},
      {"Q{T}", "mc_single", "Q", "Q", tf_a, ""},
      {"Q{true}", "mc_single", "Q", "Q", tf_a, ""},
      {"Q{FALSE#no}", "mc_single", "Q", "Q", tf_b, ""},
      {"Q{f}", "mc_single", "Q", "Q", tf_b, ""},
      {"Q{#3.14:0.01}", "numeric", "Q", "Q", R"({"answer":3.14,"tolerance":0.01,"unit":""})", ""},
      {"Q{#2}", "numeric", "Q", "Q", R"({"answer":2.0,"tolerance":0.0,"unit":""})", ""},
      {"Q{#=2:1}", "numeric", "Q", "Q", R"({"answer":2.0,"tolerance":1.0,"unit":""})", ""},
      {"Q{#3,14}", "numeric", "Q", "Q", R"({"answer":null,"tolerance":0.0,"unit":""})", "", false},
      {"Q{=cat -> animal =rose -> plant}", "matching", "Q", "Q",
       R"({"categories":[{"id":"k1","text_md":"animal"},{"id":"k2","text_md":"plant"}],)"
       R"("items":[{"category":"k1","id":"a","text_md":"cat"},{"category":"k2","id":"b","text_md":"rose"}]})",
       ""},
      {"Q{=cat -> animal =dog -> animal}", "open", "Q", "Q",
       R"({"accept":["cat -> animal","dog -> animal"],"max_len":500})", "cat -> animal / dog -> animal"},
      {"Q{=eins =zwei}", "open", "Q", "Q", R"({"accept":["eins","zwei"],"max_len":500})", "eins / zwei"},
      // A short answer's right answers are the ones the phones' answers are graded by; a partly right one
      // is not, a wholly right one ("%100%") is.
      {"Q{=Busse =die Busse}", "open", "Q", "Q", R"({"accept":["Busse","die Busse"],"max_len":500})",
       "Busse / die Busse"},
      {"Q{=Rom =%50%Roma =%100%Rome}", "open", "Q", "Q", R"({"accept":["Rom","Rome"],"max_len":500})",
       "Rom / Roma / Rome"},
      {"Q{}", "open", "Q", "Q", open, ""},
      // One bare answer is the right one, at the end of the sentence or inside it.
      {"Four plus one equals {5}", "open", "Four plus one equals", "Four plus one equals",
       R"({"accept":["5"],"max_len":500})", "5"},
      {"Three plus {2} equals five.", "open", "Three plus ___ equals five.", "Three plus ___ equals five.",
       R"({"accept":["2"],"max_len":500})", "2"},
      {"Nur Text", "open", "Nur Text", "Nur Text", open, ""},
      {"Vorher {=x ~y} nachher", "mc_single", "Vorher ___ nachher", "Vorher ___ nachher",
       R"({"choices":[{"id":"a","text_md":"x"},{"id":"b","text_md":"y"}],"correct":["a"]})", ""},
      {"Q{=a\\~b ~c}", "mc_single", "Q", "Q",
       R"({"choices":[{"id":"a","text_md":"a~b"},{"id":"b","text_md":"c"}],"correct":["a"]})", ""},
      {"Q \\{x{=a ~b}", "mc_single", "Q {x", "Q {x",
       R"({"choices":[{"id":"a","text_md":"a"},{"id":"b","text_md":"b"}],"correct":["a"]})", ""},
      {"Q{=a#gut ~b#schlecht####allgemein}", "mc_single", "Q", "Q",
       R"({"choices":[{"explain":"gut","id":"a","text_md":"a"},{"explain":"schlecht","id":"b","text_md":"b"}],"correct":["a"]})",
       ""},
      {"{=a ~b}", "mc_single", "", "",
       R"({"choices":[{"id":"a","text_md":"a"},{"id":"b","text_md":"b"}],"correct":["a"]})", "", false},
      {"::Nur Titel::", "open", "Nur Titel", "", open, ""},
      {"::::Leerer Titel{}", "open", "", "Leerer Titel", open, "", false},
      {"::Ohne Ende Text", "open", "::Ohne Ende Text", "::Ohne Ende Text", open, ""},
      {"Zeile \\n neu", "open", "Zeile", "Zeile \n neu", open, ""},
      {"// Kommentar\nQ\n  // eingerückt\nweiter{}", "open", "Q", "Q\nweiter", open, ""},
      // A text that is not well-formed HTML keeps every character, in the title made of it too.
      {"Is a<b and c>d?{}", "open", "Is a<b and c>d?", "Is a\\<b and c>d?", open, ""},
      {"Is <b>this</b> bold?{}", "open", "Is this bold?", "Is **this** bold?", open, ""},
      // HTML in a title is read as the question's text is; a title that is no HTML stays as written.
      {"::<b>Rom</b> &amp; Ulm::Q{=a ~b}", "mc_single", "Rom & Ulm", "Q",
       R"({"choices":[{"id":"a","text_md":"a"},{"id":"b","text_md":"b"}],"correct":["a"]})", ""},
      {"::<b>Rom</b> oder <i>Ulm::Q{}", "open", "<b>Rom</b> oder <i>Ulm", "Q", open, ""},
      {"::<b>Rom</b>::[markdown]Q{}", "open", "<b>Rom</b>", "Q", open, ""},
      {"::a &lt; b::[html]Q{}", "open", "a < b", "Q", open, ""},
  };
  // Each message carries the block, since a failed row would otherwise not be recognisable. The
  // ASSERT is needed before the arrows: parse_gift_entry may return an empty optional, and reading
  // through it is undefined.
  for (const auto& c : cases) {
    const auto q = parse_gift_entry(c.block);
    ASSERT_TRUE(q) << c.block;
    EXPECT_EQ(q->qtype, c.qtype) << c.block;
    EXPECT_EQ(q->title, c.title) << c.block;
    EXPECT_EQ(q->body_md, c.body) << c.block;
    EXPECT_EQ(q->options_json, c.options) << c.block;
    EXPECT_EQ(q->solution_md, c.solution) << c.block;
    EXPECT_EQ(q->valid, c.valid) << c.block << ": " << q->error.value_or("-");
  }
  // With neither a "::" title nor any text there is nothing to make a title from, so the candidate
  // is returned but refused, with this reason.
  EXPECT_EQ(parse_gift_entry("{=a ~b}")->error, std::optional<std::string>("Title missing"));
  // A title made from an HTML text carries no marks.
  EXPECT_EQ(parse_gift_entry("[html]<p>Ein <b>fettes</b> Wort</p><p>mehr</p>{}")->title, "Ein fettes Wort mehr");
  // The title is made after the HTML is read and the gap is set, so it has "___" in place of the
  // block and no marks for the italics, which the body would show as asterisks.
  EXPECT_EQ(parse_gift_entry("[html]Die <i>Stadt</i> {=Rom ~Ulm} liegt am Tiber.")->title,
            "Die Stadt ___ liegt am Tiber.");
  // A block of nothing but comments gives no candidate at all, which is different from an invalid
  // one: it must not show up in the preview.
  EXPECT_FALSE(parse_gift_entry("// nur\n   // Kommentare"));
}

// What older readings lost or garbled, one small source per construct: body, type, options,
// the reader's refusal and the warnings the preview shows.
TEST_F(Gift, ConstructsAreKeptOrReported) {
  // One construct per row, with the name used only for the trace. The last two fields have
  // defaults, so a row that stops after the options expects a valid question without a single
  // warning.
  struct Case {
    std::string name, block, qtype, body, options;
    // Compared as a whole list, so a row also fails if the reader reports something that is not
    // named here.
    nlohmann::json warnings = nlohmann::json::array();
    std::string error = {};  // empty: valid
  };
  const std::string open = R"({"max_len":500})";
  // Shared by the rows whose point lies in the text or the warnings and not in the choices: they
  // use the block {=a ~b} or a variant that must come to the same options.
  const std::string ab = R"({"choices":[{"id":"a","text_md":"a"},{"id":"b","text_md":"b"}],"correct":["a"]})";
  using zv::testing::warning;
  // Some numbers worked out. The range 1..5 becomes its middle and half its width, (1 + 5) / 2 = 3
  // and (5 - 1) / 2 = 2; 3.141..3.142 gives 3.1415 and 0.0005 in the same way. An inline picture
  // of 8 base64 characters is reported with 8 / 4 * 3 = 6 bytes. Feedback of 301 characters is cut
  // to 299 plus the ellipsis, 300 in all. A numeric block keeps its first answer and names the
  // others in a warning, 9.8:1 as "9.8 ± 1 (50 %)".
  const Case cases[] = {
      {"escaped braces are text", "::M::Die Menge \\{1, 2\\} hat wie viele Elemente?{#2}", "numeric",
       "Die Menge {1, 2} hat wie viele Elemente?", R"({"answer":2.0,"tolerance":0.0,"unit":""})"},
      {"numeric block followed by more answers",
       "::G::Erdbeschleunigung in m/s²?{#9.81:0.5 ~%50%9.8:1}",
       "numeric",
       "Erdbeschleunigung in m/s²?",
       R"({"answer":9.81,"tolerance":0.5,"unit":""})",
       {warning("answers_ignored", {{"answers", "9.8 ± 1 (50 %)"}})}},
      {"numeric block of several answers",
       "::G::Erdbeschleunigung?{# =9.81:0 =%50%9.81:0.5}",
       "numeric",
       "Erdbeschleunigung?",
       R"({"answer":9.81,"tolerance":0.0,"unit":""})",
       {warning("answers_ignored", {{"answers", "9.81 ± 0.5 (50 %)"}})}},
      {"numeric range", "::R::Eine Zahl zwischen 1 und 5{#1..5}", "numeric", "Eine Zahl zwischen 1 und 5",
       R"({"answer":3.0,"tolerance":2.0,"unit":""})"},
      {"numeric with a decimal comma", "::K::Pi?{#3,14}", "numeric", "Pi?",
       R"({"answer":null,"tolerance":0.0,"unit":""})", nlohmann::json::array(),
       "The number “3,14” cannot be read (write decimals with a point, as in 3.14)"},
      {"numeric without number", "::L::Leer?{#}", "numeric", "Leer?", R"({"answer":null,"tolerance":0.0,"unit":""})",
       nlohmann::json::array(), "The numeric question names no right number"},
      {"missing word", "Die Hauptstadt {=Berlin ~Bonn} liegt an der Spree.", "mc_single",
       "Die Hauptstadt ___ liegt an der Spree.",
       R"({"choices":[{"id":"a","text_md":"Berlin"},{"id":"b","text_md":"Bonn"}],"correct":["a"]})"},
      {"html marker",
       "::H::[html]<p>Ein <b>fettes</b> und "
       "<i>schiefes</i>&nbsp;&quot;Wort&quot;</p><ul><li>eins</li><li>zwei</li></ul>{}",
       "open", "Ein **fettes** und *schiefes* \"Wort\"\n\n- eins\n- zwei", open},
      {"html marker in the answers too", "::H::[html]Welche <b>Farbe</b>?{=<i>Rot</i> ~Blau&amp;Grün}", "mc_single",
       "Welche **Farbe**?",
       R"({"choices":[{"id":"a","text_md":"*Rot*"},{"id":"b","text_md":"Blau&Grün"}],"correct":["a"]})"},
      {"a heading the list of common tags misses", "::Hy::<h5>Hygge: the art of simple pleasures</h5>{}", "open",
       "**Hygge: the art of simple pleasures**", open},
      {"a quotation and small print", "::Q::<blockquote>Zitat</blockquote><small>klein</small> Text{}", "open",
       "> Zitat\n\nklein Text", open},
      {"an angle bracket never closed is no tag", "::L::Ist a <b oder c?{}", "open", "Ist a \\<b oder c?", open},
      {"markdown marker", "::M::[markdown]Ein **fettes** Wort{}", "open", "Ein **fettes** Wort", open},
      {"plain marker", "::P::[plain]2*3*4 <b>{}", "open", "2\\*3\\*4 \\<b>", open},
      {"moodle marker", "::Mo::[moodle]Zeile eins\nZeile <b>zwei</b>{}", "open", "Zeile eins\nZeile **zwei**", open},
      {"line break escape", "::N::Zeile eins\\nZeile zwei{}", "open", "Zeile eins\nZeile zwei", open},
      {"matching distractor line", "::Z::Ordne zu.{=Eisen -> Fe =Gold -> Au = -> Cu}", "matching", "Ordne zu.",
       R"({"categories":[{"id":"k1","text_md":"Fe"},{"id":"k2","text_md":"Au"},{"id":"k3","text_md":"Cu"}],)"
       R"("items":[{"category":"k1","id":"a","text_md":"Eisen"},{"category":"k2","id":"b","text_md":"Gold"}]})"},
      {"category line",
       "$CATEGORY: $course$/Chemie\n::C::Frage{=a ~b}",
       "mc_single",
       "Frage",
       ab,
       {warning("category_ignored", {{"name", "$course$/Chemie"}})}},
      {"weight on a wrong answer",
       "::W::Q{=a ~%50%b}",
       "mc_single",
       "Q",
       ab,
       {warning("weights_ignored", {{"right", "a"}}), warning("weights_wrong", {{"wrong", "b"}})}},
      {"weighted wrong answers stay wrong",
       "::W::Q{~%50%a ~%50%b ~%-100%c}",
       "mc_single",
       "Q",
       R"({"choices":[{"id":"a","text_md":"a"},{"id":"b","text_md":"b"},{"id":"c","text_md":"c"}],"correct":[]})",
       {warning("weights_wrong", {{"wrong", "a, b"}})},
       "Mark exactly one correct choice"},
      {"a weight of 100 on a right answer loses nothing", "::H::Q{=%100%a ~b}", "mc_single", "Q", ab},
      {"gaps whose right answers weigh 100",
       "::C:: Pi is {=%100%3.14 =%50%3.1} and e is {=%100%2.72}.",
       "cloze",
       "Pi is {{3.14|3.1}} and e is {{2.72}}.",
       "{}",
       {warning("weights_ignored", {{"right", "3.14, 3.1"}})}},
      {"a weighted wrong answer beside a right one",
       "::V::Speed?{=Velocity ~%50%Speed ~Mass}",
       "mc_single",
       "Speed?",
       R"({"choices":[{"id":"a","text_md":"Velocity"},{"id":"b","text_md":"Speed"},{"id":"c","text_md":"Mass"}],"correct":["a"]})",
       {warning("weights_ignored", {{"right", "Velocity"}}), warning("weights_wrong", {{"wrong", "Speed"}})}},
      {"a web picture in an HTML text",
       "::S::[html]Which switch?<br><img src=\"http://example.org/switch.jpg\"/>{=a ~b}",
       "mc_single",
       "Which switch?",
       ab,
       {warning("image_dropped", {{"name", "http://example.org/switch.jpg"}})}},
      {"pictures in their own addresses are named by place, type and size",
       "::I::[html]<p><img src=\"data:image/bmp;base64,Qk0AAAAA\"> x <img src=\"data:image/png;base64,iVBORw0K\"></p>"
       "{=a ~b}",
       "mc_single",
       "x",
       ab,
       {warning("image_dropped", {{"name", "inline image 1 (image/bmp, 6 bytes)"}}),
        warning("image_dropped", {{"name", "inline image 2 (image/png, 6 bytes)"}})}},
      {"a picture of the file's own",
       "::B::Bullet <img src=\"@@PLUGINFILE@@/bullet-1.gif\" /> here{=a ~b}",
       "mc_single",
       "Bullet here",
       ab,
       {warning("image_dropped", {{"name", "@@PLUGINFILE@@/bullet-1.gif"}})}},
      {"a text without answers",
       "::D::Read the text below.",
       "open",
       "Read the text below.",
       open,
       {warning("no_answers")}},
      {"a range keeps the file's digits", "::P::Pi?{#3.141..3.142}", "numeric", "Pi?",
       R"({"answer":3.1415,"tolerance":0.0005,"unit":""})"},
      {"true/false feedback",
       "::T::Q{TRUE#Ja, richtig.#Nein.}",
       "mc_single",
       "Q",
       R"({"choices":[{"id":"a","text_md":"Wahr"},{"id":"b","text_md":"Falsch"}],"correct":["a"]})",
       {warning("feedback_dropped")}},
      {"general feedback", "::F::Q{=a ~b####Allgemein}", "mc_single", "Q", ab, {warning("feedback_dropped")}},
      {"several embedded answers make a gap text",
       "::Gaps::The cat {1:MC:~=sat~sit} on the mat and {1:MC:~=ate~eat} the fish.", "cloze",
       "The cat {{sat~sit}} on the mat and {{ate~eat}} the fish.", "{}"},
      {"one embedded answer is a gap text too",
       "::E::The capital is {1:SHORTANSWER:=Berlin#right~Bonn}.",
       "cloze",
       "The capital is {{Berlin}}.",
       "{}",
       {warning("feedback_dropped")}},
      {"several plain answer blocks become gaps", "::P::Berlin is {=the capital ~a village} of {=Germany =germany}.",
       "cloze", "Berlin is {{the capital~a village}} of {{Germany|germany}}.", "{}"},
      {"a block no gap holds refuses the text", "::R::Two {1:MC:~=a~b} and {TRUE}", "open", "", "{}",
       nlohmann::json::array(), "Gap text: the answer block “{TRUE}” fits no gap"},
      {"an embedded kind without a gap refuses the text", "::M::Pick {1:MR:~%50%A~%50%B~C}", "open", "", "{}",
       nlohmann::json::array(), "Gap text: the answer block “{1:MR:~%50%A~%50%B~C}” fits no gap"},
      {"TeX in the file's delimiters", "::Pi::Give an approximated value for \\(\\pi\\) up to 3 digits?{#3.14:0.005}",
       "numeric", "Give an approximated value for $\\pi$ up to 3 digits?",
       R"({"answer":3.14,"tolerance":0.005,"unit":""})"},
      {"TeX set apart and in escaped braces", "::Q::Solve \\[\\frac\\{x\\}\\{2\\} = 4\\] for\\(x\\).{}", "open",
       "Solve $$\\frac{x}{2} = 4$$ for $x$.", open},
      {"an opening without its close stays text", "::U::From \\(a to \\[b, $$c{}", "open", "From \\(a to \\[b, $$c",
       open},
      // Private-use characters of the text are its own, never the reader's marks.
      {"a private-use character before the gaps", "::T:: Zeichen \uE000 hier {=eins} und {=zwei}", "cloze",
       "Zeichen \uE000 hier {{eins}} und {{zwei}}", "{}"},
      {"a private-use character in a missing-word question", "::M:: Ein \uE000 Wort {=a ~b} hier", "mc_single",
       "Ein \uE000 Wort ___ hier", ab},
      {"private-use characters beside a formula", "::F:: Zeichen \uE001 und \uE002g mit \\(x\\){}", "open",
       "Zeichen \uE001 und \uE002g mit $x$", open},
      {"an essay with general feedback",
       "::E::Describe your town.{####Thank you for writing.}",
       "open",
       "Describe your town.",
       open,
       {warning("feedback_dropped")}},
      {"feedback longer than an explanation holds",
       "::F::Q{=a ~b#" + std::string(301, 'x') + "}",
       "mc_single",
       "Q",
       R"({"choices":[{"id":"a","text_md":"a"},{"explain":")" + std::string(299, 'x') +
           R"(…","id":"b","text_md":"b"}],"correct":["a"]})",
       {warning("feedback_shortened", {{"limit", "300"}})}},
      {"a tag never closed is no HTML", "::L::Is a<b and c>d?{}", "open", "Is a\\<b and c>d?", open},
      {"tags never closed as choices", "::L::Which is larger?{=<big> ~<small>}", "mc_single", "Which is larger?",
       R"({"choices":[{"id":"a","text_md":"\\<big>"},{"id":"b","text_md":"\\<small>"}],"correct":["a"]})"},
      {"tags closed out of order are no HTML", "::L::<b>a <i>b</b> c</i> &amp;{}", "open",
       "\\<b>a \\<i>b\\</b> c\\</i> \\&amp;", open},
      {"a well-formed text beside a comparison", "::L::Is <i>x</i> < y<br/>or <!-- no --> more?{}", "open",
       "Is *x* < y\nor more?", open},
      {"a gap whose answers all give partial credit",
       "::C:: The {~%50%colour ~%50%color} of {=sky ~sea}.",
       "cloze",
       "The {{colour|color}} of {{sky~sea}}.",
       "{}",
       {warning("weights_ignored", {{"right", "colour, color"}})}},
      {"full credit on a tilde answer is right", "::H::Q{~%100%a ~b}", "mc_single", "Q", ab},
      {"full credit on two tilde answers", "::H::Q{~%100%a ~%100%b ~c}", "mc_multi", "Q",
       R"({"choices":[{"id":"a","text_md":"a"},{"id":"b","text_md":"b"},{"id":"c","text_md":"c"}],"correct":["a","b"]})"},
      // A block that never closes holds answers: it is no text without answers.
      {"an answer block never closed", "::D::Capital? {=Paris ~Lyon", "open", "Capital? {=Paris ~Lyon", open,
       nlohmann::json::array(), "The answer block “{=Paris ~Lyon” is never closed"},
      {"an answer block never closed after one that is", "::D::From {=a ~b} to {=c ~d", "open",
       "From {=a ~b} to {=c ~d", open, nlohmann::json::array(), "The answer block “{=c ~d” is never closed"},
      {"a table keeps its caption and says what it loses",
       "::T::<table><caption>Masse</caption><tr><th>a</th><th>b</th></tr><tr><td colspan=\"2\">c</td></tr></table>{}",
       "open",
       "Masse\n\n| a | b |\n| --- | --- |\n| c |  |",
       open,
       {warning("table_simplified", {{"lost", "merged cells"}})}},
  };
  // Weights are read differently in the two kinds of question above. In a gap, {~%50%colour
  // ~%50%color} makes both answers right, because no other is. In a choice block, answers with
  // "~%50%" stay wrong, so "correct" can end up empty and the question is refused. Only a full 100
  // turns a "~" answer into a right one there.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows go through parse_gift and not parse_gift_entry, because the category warning
    // depends on what stands around a question. Each source must come out as exactly one question,
    // even where a block is never closed.
    const auto got = parse_gift(c.block);
    ASSERT_EQ(got.size(), 1u);
    // In a gap text the right answers are joined by "|" and the wrong ones follow after "~", so
    // {=Germany =germany} becomes {{Germany|germany}}. If one block fits no gap, the whole text is
    // refused: the body is empty, the options are "{}" and the error quotes the block.
    zv::testing::expect_construct(got[0], {c.qtype, c.body, c.options, c.warnings, c.error});
  }
}

TEST_F(Gift, ACategoryHoldsForTheQuestionsAfterIt) {
  // "eins" stands in a block of its own and "zwei" directly above its question; both ways must set
  // the category. It stays in force over empty lines until the next category line replaces it.
  const auto got = parse_gift("$CATEGORY: eins\n\n::A::Q{}\n\n::B::Q{}\n\n$CATEGORY: zwei\n::C::Q{}");
  ASSERT_EQ(got.size(), 3u);
  // Takes the value of the first parameter of the first warning. at() throws when a question has
  // no warning, so a missing one fails the test instead of reading past the end.
  const auto name = [](const auto& q) { return q.warnings.at(0).params.at(0).second; };
  EXPECT_EQ(name(got[0]), "eins");
  EXPECT_EQ(name(got[1]), "eins");
  EXPECT_EQ(name(got[2]), "zwei");
}

TEST_F(Gift, ACategoryLineEndsTheQuestionBeforeIt) {
  // No empty line separates the first question from the category line, so the line itself has to
  // end the block. Otherwise both questions would be read as one text with two answer blocks.
  const auto got = parse_gift("::Q1:: One? {=a ~b}\n$CATEGORY: Part 2\n::Q2:: Two? {=c ~d}");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].title, "Q1");
  EXPECT_EQ(got[0].body_md, "One?");
  // The category comes after this question and must not reach back to it.
  EXPECT_TRUE(got[0].warnings.empty());
  EXPECT_EQ(got[1].title, "Q2");
  EXPECT_EQ(got[1].body_md, "Two?");
  // Choice ids start again at "a" for each question, so c and d get the ids a and b.
  EXPECT_EQ(got[1].options_json, R"({"choices":[{"id":"a","text_md":"c"},{"id":"b","text_md":"d"}],"correct":["a"]})");
  ASSERT_EQ(got[1].warnings.size(), 1u);
  EXPECT_EQ(got[1].warnings[0].params.at(0).second, "Part 2");
}

TEST_F(Gift, BlocksSplitAtEmptyLinesAndLinesOfWhiteSpace) {
  // A line holding only spaces or tabs counts as empty.
  EXPECT_EQ(parse_gift("A{}\n  \nB{}").size(), 2u);
  // Three blank lines in a row still make a single break, so no empty question appears between B
  // and C.
  EXPECT_EQ(parse_gift("A{}\n\t \nB{}\n \n\n \nC{=x ~y}").size(), 3u);
  // A single line end does not separate: the second line belongs to the same question, although
  // the first already has a closed block.
  EXPECT_EQ(parse_gift("A{}\nB{}").size(), 1u);
  EXPECT_EQ(parse_gift("A{}\n\nB{}").size(), 2u);
  // An empty line is recognised with CRLF and with lone CR line ends, here both in one text.
  EXPECT_EQ(parse_gift("A{}\r\n\r\nB{}\r\rC{}").size(), 3u);
}

// A blank line ends a question only outside an open answer block; inside one it belongs to the
// block, with LF and with CRLF line ends alike. A block that never closes still ends at a blank line.
TEST_F(Gift, BlankLinesInsideAnOpenBlockBelongToIt) {
  // The titles tell how many questions must come out and in which order, which shows whether a
  // blank line was taken for a break.
  struct Case {
    std::string name, text;
    std::vector<std::string> titles;
    std::string options;  // of the first question
  };
  // Two rows look alike but differ in why the block stays open. The "}" inside a comment and the
  // "}" after a backslash do not close it, so the blank line there still belongs to the block. In
  // the last row a "}" does follow, but only after another "{" has opened, so Q5 ends at its blank
  // line and Q6 survives.
  const Case cases[] = {
      {"blank line before the closing brace",
       "::Q6:: Which is right? {\n  ~wrong one\n  =right one\n\n}\n\n::Q7:: Next {=a ~b}",
       {"Q6", "Q7"},
       R"({"choices":[{"id":"a","text_md":"wrong one"},{"id":"b","text_md":"right one"}],"correct":["b"]})"},
      {"blank line between the answers",
       "::Q1:: Capital? {\n~Lyon\n\n=Paris\n~Nice\n}",
       {"Q1"},
       R"({"choices":[{"id":"a","text_md":"Lyon"},{"id":"b","text_md":"Paris"},{"id":"c","text_md":"Nice"}],"correct":["b"]})"},
      {"several blank lines of spaces and a comment",
       "::Q2:: Capital? {\n~Lyon\n  \n\n// a note }\n=Paris\n}\n\n::Q3:: {}",
       {"Q2", "Q3"},
       R"({"choices":[{"id":"a","text_md":"Lyon"},{"id":"b","text_md":"Paris"}],"correct":["b"]})"},
      {"an escaped brace does not close",
       "::Q4:: Set? {\n=\\{1\\}\n\n~2\n}",
       {"Q4"},
       R"({"choices":[{"id":"a","text_md":"{1}"},{"id":"b","text_md":"2"}],"correct":["a"]})"},
      {"a block that never closes ends at the blank line",
       "::Q5:: Open {=a ~b\n\n::Q6:: Next {=c ~d}",
       {"Q5", "Q6"},
       R"({"max_len":500})"},
  };
  for (const auto& c : cases) {
    for (const bool crlf : {false, true}) {
      SCOPED_TRACE(c.name + (crlf ? " (CRLF)" : " (LF)"));
      std::string text = c.text;
      // Every LF becomes CRLF. Stepping on by 2 skips the pair just written: an LF at 5 moves to 6
      // and the search goes on at 7, where a smaller step would find the same LF again and never
      // finish.
      if (crlf)
        for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.replace(at, 1, "\r\n");
      const auto got = parse_gift(text);
      ASSERT_EQ(got.size(), c.titles.size());
      // The sizes were asserted equal above, so the same index is valid in both lists.
      for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].title, c.titles[i]);
      EXPECT_EQ(got[0].options_json, c.options);
      // The row with the block that never closes has no choices and is left out here: it falls
      // back to an open question and is not expected to be valid.
      if (c.options.find("choices") != std::string::npos) {
        EXPECT_TRUE(got[0].valid) << got[0].error.value_or("-");
        EXPECT_TRUE(got[0].warnings.empty());
      }
    }
  }
}

TEST_F(Gift, HelperFunctions) {
  // The raw text ends in a single backslash with nothing after it, which escapes nothing and is
  // kept. The pair \n turns into a real line end.
  EXPECT_EQ(gift_unescape(R"(\: \= \~ \# \{ \} \\ \n x\)"), ": = ~ # { } \\ \n x\\");
  // Unescaping is one pass from left to right: the first two characters give a backslash and the
  // colon after them is plain. A second pass over the result would lose the backslash too, so a
  // text must be unescaped only once.
  EXPECT_EQ(gift_unescape(R"(\\:)"), R"(\:)");
  // Text before the first marker is joined to the first answer instead of being dropped. An
  // escaped "=" does not split, and it keeps its backslash because unescaping is a later step. The
  // lone "~" at the end still counts as an answer, an empty one.
  const auto answers = split_gift_answers(R"(vorab =eins ~zwei\=drei ~)");
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].marker, '=');
  EXPECT_EQ(answers[0].text, "vorab eins");
  EXPECT_EQ(answers[1].text, R"(zwei\=drei)");
  EXPECT_EQ(answers[2].marker, '~');
  EXPECT_EQ(answers[2].text, "");
  // Without a marker the list is empty, so a caller has to handle a bare answer such as {5}
  // itself.
  EXPECT_TRUE(split_gift_answers("ohne Marker").empty());
  // The split is at the first "#" that has no backslash; both halves are trimmed and the escape is
  // kept for later. Without such a "#" the feedback is empty.
  EXPECT_EQ(split_gift_feedback(R"( a\#b # fb )"), (std::pair<std::string, std::string>{R"(a\#b)", "fb"}));
  EXPECT_EQ(split_gift_feedback(" nur "), (std::pair<std::string, std::string>{"nur", ""}));
  EXPECT_EQ(strip_gift_weight(" %50% halb "), "halb");
  // A weight needs its closing percent sign. Without it the text is an answer that merely begins
  // with "%", and nothing may be cut off.
  EXPECT_EQ(strip_gift_weight("%50 ohne Ende"), "%50 ohne Ende");
}

// Blank lines inside an open block belong to it, so one brace that never closes could swallow the
// 2500 questions after it. Only the broken entry may suffer.
TEST_F(Gift, UnterminatedBraceAmongManyBlocksStaysLocal) {
  std::string text;
  for (int i = 0; i < 5000; ++i) {
    // Added ahead of question 2500, so it takes index 2500 in the result and the questions from
    // there on move up by one: 5000 + 1 = 5001 in all, with Q2500 at index 2501.
    if (i == 2500) text += "::Kaputt::Offen {=a ~b\n\n";
    text += "::Q" + std::to_string(i) + "::Frage " + std::to_string(i) + "{=a ~b}\n\n";
  }
  const auto got = parse_gift(text);
  ASSERT_EQ(got.size(), 5001u);
  EXPECT_EQ(got[2500].qtype, "open");
  // The unclosed block stays in the body as it was written, so the author can see in the preview
  // where the brace is missing.
  EXPECT_EQ(got[2500].body_md, "Offen {=a ~b");
  EXPECT_EQ(got[2501].title, "Q2500");
  EXPECT_EQ(got[2501].qtype, "mc_single");
}

}  // namespace
