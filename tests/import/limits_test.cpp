// What one import may produce: a bound on the questions of a file and on each text, held by
// every reader before a file of tiny questions can swamp memory.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/error.hpp"
#include "helpers.hpp"
#include "question/text_limit.hpp"
#include "transfer/import_parse.hpp"
#include "transfer/import_record.hpp"

namespace {

using zv::transfer::import_record::max_questions;
using Limits = zv::testing::ImportTest;

// A text of `n` tiny questions in the given format.
std::string tiny_questions(std::string_view format, std::size_t n) {
  std::string s;
  if (format == "csv") {
    s = "Frage\n";
    for (std::size_t i = 0; i < n; ++i) s += "a\n";
  } else if (format == "gift") {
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
    const std::string_view shape = std::string_view(format) == "auto" ? "csv" : format;
    EXPECT_EQ(zv::transfer::import_parse::parse(format, tiny_questions(shape, max_questions)).size(), max_questions);
    EXPECT_EQ(refusal(format, tiny_questions(shape, max_questions + 1)),
              "The file holds more than 10000 questions; please import it in smaller parts");
  }
}

TEST_F(Limits, ATextOverTheBoundMakesItsQuestionInvalid) {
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
      {"Moodle title", "xml",
       "<quiz><question type=\"essay\"><name><text>" + big + "</text></name></question></quiz>", false,
       "Title: text longer than 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = zv::transfer::import_parse::parse(c.format, c.text);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].valid, c.valid) << got[0].error.value_or("-");
    EXPECT_EQ(got[0].error.value_or(""), c.error);
  }
}

}  // namespace
