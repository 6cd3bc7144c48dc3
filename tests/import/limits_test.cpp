// What one import may produce: a bound on the questions of a file and on each text, held by
// every reader before a file of tiny questions can swamp memory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <set>
#include <string>

#include "common/error.hpp"
#include "helpers.hpp"
#include "question/text_limit.hpp"
#include "support/peak_memory.hpp"
#include "transfer/import_parse.hpp"
#include "transfer/import_record.hpp"

namespace {

using zv::transfer::import_record::max_questions;
using Limits = zv::testing::ImportTest;

// A text of `n` tiny questions in the given format.
std::string tiny_questions(std::string_view format, std::size_t n) {
  // A name that matches none of the three text formats falls through to the XML form, so a caller
  // must turn "auto" into a concrete format first.
  std::string s;
  if (format == "csv") {
    // The header row names the column and is no question itself, so n rows below it give exactly n
    // questions.
    s = "Frage\n";
    for (std::size_t i = 0; i < n; ++i) s += "a\n";
  } else if (format == "gift") {
    // The blank line ends a GIFT question; without it the repeated pieces would run together as
    // one.
    for (std::size_t i = 0; i < n; ++i) s += "a{}\n\n";
  } else if (format == "aiken") {
    for (std::size_t i = 0; i < n; ++i) s += "a\nA. x\nB. y\nANSWER: A\n\n";
  } else {
    s = "<quiz>";
    for (std::size_t i = 0; i < n; ++i) s += "<question type=\"essay\"><name><text>a</text></name></question>";
    s += "</quiz>";
  }
  return s;
}

// Returns the message of the refusal. The fallback text makes a missing refusal show up as a
// readable mismatch, and an exception of another type passes through and fails the test.
std::string refusal(std::string_view format, const std::string& text) {
  try {
    zv::transfer::import_parse::parse(format, text);
  } catch (const zv::AppError& e) {
    EXPECT_EQ(e.code(), "invalid");
    return e.message();
  }
  return "no error";
}

TEST_F(Limits, EveryReaderRefusesMoreQuestionsThanTheBound) {
  for (const char* format : {"csv", "gift", "aiken", "xml", "auto"}) {
    SCOPED_TRACE(format);
    // For "auto" the reader gets a CSV text, so the bound is also checked on the path that has to
    // detect the format.
    const std::string_view shape = std::string_view(format) == "auto" ? "csv" : format;
    EXPECT_EQ(zv::transfer::import_parse::parse(format, tiny_questions(shape, max_questions)).size(), max_questions);
    // One question more throws for the whole file instead of returning a shortened list. The
    // wording is the English one that the fixture's SetUp selects.
    EXPECT_EQ(refusal(format, tiny_questions(shape, max_questions + 1)),
              "The file holds more than 10000 questions; please import it in smaller parts");
  }
}

TEST_F(Limits, ATextOverTheBoundMakesItsQuestionInvalid) {
  // The letter y takes one byte, so these two strings lie exactly one byte over the bound and
  // exactly on it.
  const std::string big(zv::question::text_limit::max_text_bytes + 1, 'y');
  const std::string fits(zv::question::text_limit::max_text_bytes, 'y');
  struct Case {
    std::string name, format, text;
    bool valid;
    std::string error;
  } cases[] = {
      {"GIFT body", "gift", "::T::" + big + "{}", false, "Question text: text longer than 1 MiB"},
      {"GIFT body at the bound", "gift", "::T::" + fits + "{}", true, ""},
      {"GIFT solution", "gift", "::T::Q{=" + big + "}", false, "Solution: text longer than 1 MiB"},
      {"table body", "csv", "Titel;Frage\nT;\"" + big + "\"", false, "Row 2: Question text: text longer than 1 MiB"},
      {"Moodle title", "xml", "<quiz><question type=\"essay\"><name><text>" + big + "</text></name></question></quiz>",
       false, "Title: text longer than 1 MiB"},
  };
  // Unlike too many questions, a text that is too long does not throw: the question stays in the
  // result, marked invalid, with the field named in its error. For the table the header counts as
  // row 1, so the first question is row 2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = zv::transfer::import_parse::parse(c.format, c.text);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].valid, c.valid) << got[0].error.value_or("-");
    EXPECT_EQ(got[0].error.value_or(""), c.error);
  }
}

// `n` copies of `part` joined.
std::string times(std::string_view part, std::size_t n) {
  std::string out;
  out.reserve(part.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += part;
  return out;
}

// One question whose parts (choices, pairs, gap answers) number `n`, in each reader's form.
struct PartShape {
  std::string name, format;
  // A function instead of a finished string, because the tests need the same shape at the bound,
  // one past it and at 200'000 parts.
  std::function<std::string(std::size_t)> text;
};

const std::vector<PartShape>& part_shapes() {
  // Built once and shared by both tests. Most shapes repeat identical parts, so the bound has to
  // count parts as written, not distinct ones. GIFT choices start with one right answer, hence n -
  // 1 wrong ones.
  static const std::vector<PartShape> shapes = {
      {"GIFT choices", "gift", [](std::size_t n) { return "a{=r" + times("~b", n - 1) + "}"; }},
      {"GIFT matching pairs", "gift", [](std::size_t n) { return "a{" + times("=x->y ", n) + "}"; }},
      {"GIFT numeric answers", "gift", [](std::size_t n) { return "a{#" + times("=1 ", n) + "}"; }},
      {"Aiken options", "aiken", [](std::size_t n) { return "a\n" + times("A. x\n", n) + "ANSWER: A\n"; }},
      {"Moodle answers", "xml",
       [](std::size_t n) {
         return "<quiz><question type=\"multichoice\"><name><text>a</text></name><questiontext><text>q</text>"
                "</questiontext>" +
                times("<answer fraction=\"100\"><text>x</text></answer>", n) + "</question></quiz>";
       }},
      {"Moodle matching", "xml",
       [](std::size_t n) {
         return "<quiz><question type=\"matching\"><name><text>a</text></name>" +
                times("<subquestion><text>l</text><answer><text>r</text></answer></subquestion>", n) +
                "</question></quiz>";
       }},
      {"Moodle cloze gap", "xml",
       [](std::size_t n) {
         std::string gap = "{1:MULTICHOICE:=r0";
         // Starts at 1 because r0 is already the first part: n = 3 gives =r0~w1~w2. This shape
         // counts answers inside a single gap, the next one counts gaps.
         for (std::size_t i = 1; i < n; ++i) gap += "~w" + std::to_string(i);
         return "<quiz><question type=\"cloze\"><name><text>a</text></name><questiontext><text>" + gap +
                "}</text></questiontext></question></quiz>";
       }},
      {"Moodle cloze gaps", "xml",
       [](std::size_t n) {
         return "<quiz><question type=\"cloze\"><name><text>a</text></name><questiontext><text>" +
                times("{1:SHORTANSWER:=x} ", n) + "</text></questiontext></question></quiz>";
       }},
      {"table solution pieces", "csv",
       [](std::size_t n) { return "Typ;Frage;Lösung\nopen;a;" + times("x|", n) + "\n"; }},
  };
  return shapes;
}

TEST_F(Limits, EveryReaderRefusesAQuestionOfMorePartsThanTheBound) {
  using zv::transfer::import_record::max_parts;
  const std::string refused = "A question of the file has more than 100 answers, pairs or gaps";
  for (const auto& shape : part_shapes()) {
    SCOPED_TRACE(shape.name);
    EXPECT_EQ(refusal(shape.format, shape.text(max_parts + 1)), refused);
    // Exactly max_parts must still be read as one question; whether that question is valid is not
    // checked here. The table shape ends in a separator at this point, and the empty piece after
    // it must not count.
    const auto at_bound = zv::transfer::import_parse::parse(shape.format, shape.text(max_parts));
    EXPECT_EQ(at_bound.size(), 1u);
  }
}

// Past the bound nothing is built: a megabyte of answers costs a bounded share of memory, not
// hundreds of bytes per byte.
TEST_F(Limits, AQuestionOfAMillionPartsIsRefusedBeforeItIsBuilt) {
  for (const auto& shape : part_shapes()) {
    SCOPED_TRACE(shape.name);
    const std::string text = shape.text(200'000);
    // Created after the text, so that building the input is not charged to the reader.
    const zv::testing::PeakGrowth peak(::getpid());
    EXPECT_NE(refusal(shape.format, text), "no error");
    // The allowance is eight times the input plus 16 MiB. The GIFT choices text has 400'003 bytes,
    // so about 20 million bytes are allowed, roughly 100 for each part.
    EXPECT_LT(peak.bytes(), 8 * text.size() + (std::uint64_t{16} << 20)) << text.size() << " bytes";
  }
}

// Choice ids below the bound are distinct, so distinct answers never collide.
TEST_F(Limits, ChoicesUpToTheBoundKeepDistinctIds) {
  std::string gift = "a{=r0";
  // Adds w1 to w99 to r0. A hundred choices are more than the alphabet has letters, so
  // single-letter ids cannot be enough.
  for (std::size_t i = 1; i < zv::transfer::import_record::max_parts; ++i) gift += "~w" + std::to_string(i);
  gift += "}";
  const auto got = zv::transfer::import_parse::parse("gift", gift);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].valid) << got[0].error.value_or("-");
  std::set<std::string> ids;
  const auto options = zv::testing::options_of(got[0]);
  for (const auto& c : options.at("choices")) ids.insert(c.at("id").get<std::string>());
  // The set swallows duplicates, so two choices sharing an id would leave it smaller than
  // max_parts.
  EXPECT_EQ(ids.size(), zv::transfer::import_record::max_parts);
}

}  // namespace
