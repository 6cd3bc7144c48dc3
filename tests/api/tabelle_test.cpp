// The two text forms of a table, compared as text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "api/tabelle.hpp"

namespace zv::api {
namespace {

using transfer::raw_data::Cell;
using transfer::raw_data::Table;

// Takes both vectors by value and moves them in, so tests can pass braced lists. Nothing checks
// that a row is as long as the header; the caller keeps them matched.
Table tabelle(std::vector<std::string> header, std::vector<transfer::raw_data::Row> rows) {
  Table t;
  t.name = "T";
  t.header = std::move(header);
  t.rows = std::move(rows);
  return t;
}

TEST(TableText, CellsInBothForms) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Fall {
    Cell cell;
    std::string json;
    std::string csv;
  };
  // JSON keeps the type visible, CSV the plain value: 2.0 stays "2.0" in JSON and becomes "2" in
  // CSV. JSON has no literal for NaN or infinity, hence null. An empty cell and an empty text look
  // alike in CSV but differ in JSON (null against ""). Comma, quote, LF and CR force CSV quotes,
  // semicolon and tab do not. The text "-3" starts like a formula but reads as a number, so it
  // gets no apostrophe.
  const Fall faelle[] = {
      {Cell::real(2.0), "2.0", "2"},
      {Cell::real(0.25), "0.25", "0.25"},
      {Cell::real(0.1), "0.1", "0.1"},
      {Cell::real(-1.5), "-1.5", "-1.5"},
      {Cell::real(1e21), "1e+21", "1000000000000000000000"},
      {Cell::real(nan), "null", "NaN"},
      {Cell::real(inf), "null", "inf"},
      {Cell::real(-inf), "null", "-inf"},
      {Cell::integer(-3), "-3", "-3"},
      {Cell::integer(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808", "-9223372036854775808"},
      {Cell::empty(), "null", ""},
      {Cell::text("Grüße → ✓"), "\"Grüße → ✓\"", "Grüße → ✓"},
      {Cell::text("a,b"), "\"a,b\"", "\"a,b\""},
      {Cell::text("sagt \"ja\""), "\"sagt \\\"ja\\\"\"", "\"sagt \"\"ja\"\"\""},
      {Cell::text("zwei\nZeilen"), "\"zwei\\nZeilen\"", "\"zwei\nZeilen\""},
      {Cell::text("cr\r"), "\"cr\\r\"", "\"cr\r\""},
      {Cell::text("a;b\tc"), "\"a;b\\tc\"", "a;b\tc"},
      {Cell::text("back\\slash/\x01"), "\"back\\\\slash/\\u0001\"", "back\\slash/\x01"},
      {Cell::text(""), "\"\"", ""},
      // A text that a spreadsheet program would run gets an apostrophe in the CSV; numbers stay.
      {Cell::text("=HYPERLINK(\"http://x\")"), "\"=HYPERLINK(\\\"http://x\\\")\"", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {Cell::text("@SUMME(A1)"), "\"@SUMME(A1)\"", "'@SUMME(A1)"},
      {Cell::text("-3"), "\"-3\"", "-3"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.json);
    // The second cell makes the end of the first one visible: an empty cell must give ",1" in CSV,
    // not a shorter row.
    const auto t = tabelle({"x", "y"}, {{f.cell, Cell::integer(1)}});
    // Compared as text because nlohmann::json treats 2.0 and 2 as equal once parsed.
    EXPECT_EQ(als_json(t), "[{\"x\":" + f.json + ",\"y\":1}]");
    EXPECT_EQ(als_csv(t), "x,y\n" + f.csv + ",1\n");
  }
}

TEST(TableText, JsonSortsMembersByNameWhileCsvKeepsColumns) {
  const auto t = tabelle(
      {"session_id", "kurs", "semester", "beitrittsmodus", "Zahl", "ä"},
      {{Cell::integer(7), Cell::text("K"), Cell::text("WS"), Cell::text("named"), Cell::real(1.0), Cell::empty()},
       {Cell::integer(8), Cell::empty(), Cell::text("SS"), Cell::text("anonymous"), Cell::real(0.5), Cell::text("ü")}});
  // The order is by bytes: "Z" sorts before the lower-case names, and "ä", whose UTF-8 form starts
  // above ASCII, comes last.
  EXPECT_EQ(als_json(t),
            R"([{"Zahl":1.0,"beitrittsmodus":"named","kurs":"K","semester":"WS","session_id":7,"ä":null},)"
            R"({"Zahl":0.5,"beitrittsmodus":"anonymous","kurs":null,"semester":"SS","session_id":8,"ä":"ü"}])");
  EXPECT_EQ(als_csv(t), "session_id,kurs,semester,beitrittsmodus,Zahl,ä\n7,K,WS,named,1,\n8,,SS,anonymous,0.5,ü\n");
}

TEST(TableText, OfTwoEqualColumnNamesTheLaterWinsInJson) {
  const auto t = tabelle({"a", "b", "a"}, {{Cell::integer(1), Cell::integer(2), Cell::integer(3)}});
  // A JSON object holds one value per name, so the 1 is lost and 3 stays; the CSV keeps all three
  // columns.
  EXPECT_EQ(als_json(t), R"([{"a":3,"b":2}])");
  EXPECT_EQ(als_csv(t), "a,b,a\n1,2,3\n");
}

TEST(TableText, WithoutRowsJsonIsEmptyAndCsvKeepsTheHeader) {
  const auto t = tabelle({"frage_id", "titel, kurz"}, {});
  EXPECT_EQ(als_json(t), "[]");
  EXPECT_EQ(als_csv(t), "frage_id,\"titel, kurz\"\n");
}

TEST(TableText, BrokenTextBecomesReplacementCharactersInJson) {
  // The literal is split because "\xffb" would be read as a single hex escape.
  const auto t = tabelle({"x"}, {{Cell::text("a\xff"
                                             "b")}});
  const auto text = als_json(t);
  EXPECT_EQ(text,
            "[{\"x\":\"a\xef\xbf\xbd"
            "b\"}]");
  // The non-throwing parse reports bad input as discarded, and it rejects invalid UTF-8, so this
  // also proves the encoding.
  EXPECT_FALSE(nlohmann::json::parse(text, nullptr, false).is_discarded());
}

TEST(TableText, CellValues) {
  EXPECT_EQ(zelle_json(Cell::text("t")), nlohmann::json("t"));
  EXPECT_EQ(zelle_json(Cell::integer(5)), nlohmann::json(5));
  // Equality alone would let a float 5.0 pass as 5, so the number kind is checked separately.
  EXPECT_TRUE(zelle_json(Cell::integer(5)).is_number_integer());
  EXPECT_TRUE(zelle_json(Cell::real(5)).is_number_float());
  EXPECT_TRUE(zelle_json(Cell::real(std::nan(""))).is_null());
  EXPECT_TRUE(zelle_json(Cell::empty()).is_null());
}

}  // namespace
}  // namespace zv::api
