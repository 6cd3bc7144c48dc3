/*
 * Feeds short literal texts to the CSV reader and writer and compares records, line numbers and
 * written text exactly. The two halves check each other: what the writer tests produce is read
 * again with read_all under the same delimiter and has to give the original fields. The closing
 * test covers formula_safe, which works on a single field and is independent of reader and writer.
 * Test state is local to each test, so their order does not matter.
 */
#include "common/csv.hpp"

#include <gtest/gtest.h>

namespace zv::common::csv {
namespace {

using Records = std::vector<std::vector<std::string>>;

TEST(CsvReader, ReadsRecordsAsWritten) {
  struct Case {
    const char* name;
    std::string text;
    char delimiter;
    Records expected;
  };
  const Case cases[] = {
      {"empty text", "", ',', {}},
      {"LF", "a,b\nc,d\n", ',', {{"a", "b"}, {"c", "d"}}},
      {"CRLF without last break", "a;b\r\nc;d", ';', {{"a", "b"}, {"c", "d"}}},
      {"lone CR", "a\rb\r", ',', {{"a"}, {"b"}}},
      {"empty lines yield nothing", "\n\na\r\n\r\n\nb\n", ',', {{"a"}, {"b"}}},
      {"blank line is a record", "a\n \n", ',', {{"a"}, {" "}}},
      {"differing lengths, empty fields", "a,,c\n,\nx\n", ',', {{"a", "", "c"}, {"", ""}, {"x"}}},
      {"not trimmed", " a , b \n", ',', {{" a ", " b "}}},
      {"quoted separator and break", "\"x;y\";\"1\r\n2\"\n", ';', {{"x;y", "1\r\n2"}}},
      {"doubled quote", "\"say \"\"hi\"\"\",z\n", ',', {{"say \"hi\"", "z"}}},
      {"quote inside plain field", "O\"Brien,b\n", ',', {{"O\"Brien", "b"}}},
      {"text after closing quote", "\"ab\"cd,e\n", ',', {{"abcd", "e"}}},
      {"other separator is plain", "a,b;c\n", ';', {{"a,b", "c"}}},
      {"tab separator", "a\tb\n", '\t', {{"a", "b"}}},
      {"two quotes are an empty field", "\"\"\n", ',', {{""}}},
  };
  // skip_empty_lines is left at its default here, and the rows with empty lines rely on that
  // default being on. The case name is printed on failure, since the texts are hard to tell apart.
  for (const auto& c : cases) {
    EXPECT_EQ(read_all(c.text, {.delimiter = c.delimiter}), c.expected) << c.name;
  }
}

TEST(CsvReader, CountsLinesAndKeepsEmptyLinesWhenAsked) {
  Reader reader("h\n\n\"a\nb\"\r\nc\n", {.skip_empty_lines = true});
  std::vector<std::string> fields;
  std::vector<std::size_t> lines;
  while (reader.next(fields)) lines.push_back(reader.line());
  EXPECT_EQ(lines, (std::vector<std::size_t>{1, 3, 5}));

  // A kept empty line is a record of one empty field, not a record without fields. The final line
  // break ends "b" and adds no further record.
  EXPECT_EQ(read_all("a\n\nb\n", {.skip_empty_lines = false}), (Records{{"a"}, {""}, {"b"}}));
}

TEST(CsvReader, RefusesAnOpenQuotedField) {
  try {
    read_all("name\nok\n\"never\nclosed");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.line(), 3u);
    EXPECT_NE(std::string(e.what()).find("line 3"), std::string::npos);
  }
}

TEST(CsvWriter, QuotesOnlyWhereNeededAndReadsBack) {
  Writer writer({.delimiter = ';'});
  const std::vector<std::string> fields{"plain", "a;b", "say \"hi\"", "two\nlines", "cr\r", "a,b", ""};
  writer.write_record(fields);
  // A lone empty field is written as two quotes, because a bare line end would be skipped as an
  // empty line when read back. Two empty fields need none: the separator already marks the record.
  writer.write_record({""});
  writer.write_record({"", ""});
  EXPECT_EQ(writer.text(), "plain;\"a;b\";\"say \"\"hi\"\"\";\"two\nlines\";\"cr\r\";a,b;\n\"\"\n;\n");
  EXPECT_EQ(read_all(writer.text(), {.delimiter = ';'}), (Records{fields, {""}, {"", ""}}));

  Writer crlf({.delimiter = ',', .terminator = "\r\n"});
  crlf.write_record({"x", "y"});
  EXPECT_EQ(crlf.take(), "x,y\r\n");
}

TEST(CsvWriter, FindsWhatNeedsQuotesAtEveryPlaceOfALongField) {
  // Fields are scanned in words of eight bytes and a tail: every place, either side of a word's edge.
  for (const char special : {';', '"', '\r', '\n'}) {
    // Nineteen bytes make two full words and a tail of three, so positions 7, 8, 15 and 16 lie on
    // either side of an edge.
    for (std::size_t at = 0; at < 19; ++at) {
      std::string field(19, 'x');
      field[at] = special;
      Writer writer({.delimiter = ';'});
      writer.write_record({field, std::string(19, special == ';' ? ',' : 'y')});
      SCOPED_TRACE(testing::Message() << "byte " << int(special) << " at " << at);
      EXPECT_EQ(writer.text().front(), '"');
      EXPECT_EQ(read_all(writer.text(), {.delimiter = ';'}),
                (Records{{field, std::string(19, special == ';' ? ',' : 'y')}}));
    }
  }
  // Every other byte value stays unquoted, in any place of a word.
  std::string others;
  // NUL is left out, which leaves 255 - 4 = 251 values. The counter is an int so that it can reach
  // 256 and end the loop.
  for (int b = 1; b < 256; ++b)
    if (b != ';' && b != '"' && b != '\r' && b != '\n') others += static_cast<char>(b);
  // Shifts 0 to 7 bring each of these bytes to each of the eight places of a word.
  for (std::size_t shift = 0; shift < 8; ++shift) {
    Writer plain({.delimiter = ';'});
    const std::string field = std::string(shift, 'x') + others;
    plain.write_record({field});
    EXPECT_EQ(plain.text(), field + "\n") << "shifted by " << shift;
  }
  Writer writer({.delimiter = '\t', .quote = '\''});
  // With other settings the usual special characters become plain: the first field, 19 bytes long,
  // holds a semicolon and a double quote and stays bare, while an apostrophe is now doubled.
  writer.write_record({"a;b\"c,d-long-enough", "it's", "tab\there"});
  EXPECT_EQ(writer.text(), "a;b\"c,d-long-enough\t'it''s'\t'tab\there'\n");
}

TEST(CsvText, StripsByteOrderMarks) {
  EXPECT_EQ(strip_bom("\xEF\xBB\xBF\xEF\xBB\xBFName"), "Name");
  EXPECT_EQ(strip_bom("Na\xEF\xBB\xBFme"), "Na\xEF\xBB\xBFme");
}

}  // namespace
}  // namespace zv::common::csv

namespace zv::common::csv {
namespace {

TEST(CsvFormula, FieldsThatWouldRunAsFormulasGetAnApostrophe) {
  struct Case {
    std::string_view field;
    std::string_view written;
  };
  // The first character decides, then an exception for numbers: a sign followed by digits with at
  // most one comma or point, and an exponent if digits precede it. So "-1,2,3" and "-e5" are
  // marked, "-0,25" is not.
  const Case cases[] = {
      {"=SUMME(A1:A9)", "'=SUMME(A1:A9)"},
      {"+49 170 1234", "'+49 170 1234"},
      {"-2+3", "'-2+3"},
      {"@SUM(1)", "'@SUM(1)"},
      {"\tx", "'\tx"},
      {"\r=1", "'\r=1"},
      {"-", "'-"},
      {"-1,2,3", "'-1,2,3"},
      {"-e5", "'-e5"},
      // numbers stay numbers
      {"-3", "-3"},
      {"+1.5", "+1.5"},
      {"-0,25", "-0,25"},
      {"-.5", "-.5"},
      {"-1e-3", "-1e-3"},
      // anything else is left alone
      {"Anna", "Anna"},
      {"3=3", "3=3"},
      {" =1", " =1"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(formula_safe(c.field), c.written) << c.field;
}

}  // namespace
}  // namespace zv::common::csv
