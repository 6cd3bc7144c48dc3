// Minimum group size, time rounding and the JSON forms of the rounding and the export scope.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/json/strict.hpp"
#include "transfer/raw_schutz.hpp"

namespace zv::transfer {
namespace {

using raw_data::Cell;
using raw_data::RawData;
using raw_data::Row;
using raw_data::Table;
using namespace raw_schutz;

// A literal that does not parse is recorded as a failure with its text, but the test goes on: the
// caller gets a null JSON value instead of dereferencing an empty result.
nlohmann::json strict(const std::string& text) {
  auto v = common::json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : nlohmann::json();
}

// Answer rows as (session question, person, sent at).
Table answers(const std::vector<std::tuple<Cell, std::string, std::string>>& rows, bool with_person = true) {
  // Tests rely on the column positions: groups_left takes cell 0 as the group key, and the
  // combined rounding test reads cells 1 and 2 as the two time stamps.
  Table t;
  t.name = "Antworten";
  t.header = {"session_frage_id", "session_start_utc", "gesendet_am_utc"};
  // Header and rows take the person column under the same flag, so every row stays as wide as the
  // header.
  if (with_person) t.header.push_back("teilnehmer_id");
  for (const auto& [sq, person, sent] : rows) {
    Row row{sq, Cell::text("2024-03-05 09:15:00"), Cell::text(sent)};
    if (with_person) row.push_back(Cell::text(person));
    t.rows.push_back(std::move(row));
  }
  return t;
}

// Lists the group key of each remaining row in table order. A cell that holds no integer shows as
// -1, so -1 must not serve as a real key in a test.
std::vector<std::int64_t> groups_left(const Table& t) {
  std::vector<std::int64_t> out;
  for (const auto& row : t.rows) out.push_back(row[0].as_integer() ? *row[0].as_integer() : -1);
  return out;
}

// The one-row questions table gives a test something to compare after the protection has run. The
// sessions table stays empty until a test fills it.
RawData with_answers(Table t) {
  RawData d;
  d.antworten = std::move(t);
  d.fragen.name = "Fragen";
  d.fragen.header = {"frage_id"};
  d.fragen.rows = {{Cell::integer(1)}};
  return d;
}

const Cell sq1 = Cell::integer(1), sq2 = Cell::integer(2);

TEST(RawSchutz, SuppressionKeepsGroupsOfAtLeastTheMinimumPeople) {
  // Group 1 was answered by T1 and T2, two people against a minimum of 3, so its rows go; group 2
  // has T1, T2 and T3 and keeps all three rows. T1 and T2 appear in both groups, which shows that
  // people are counted per group.
  auto d =
      with_answers(answers({{sq1, "T1", "a"}, {sq2, "T1", "b"}, {sq1, "T2", "c"}, {sq2, "T2", "d"}, {sq2, "T3", "e"}}));
  schuetzen(d, {3, Rundung::Keine});
  EXPECT_EQ(groups_left(d.antworten), (std::vector<std::int64_t>{2, 2, 2}));
  EXPECT_EQ(d.fragen.rows.size(), 1u) << "the questions table is left alone";
}

TEST(RawSchutz, PeopleCountOnceWhateverTheirRows) {
  // Three people, one of them on two devices (one course key), against a minimum of 4.
  auto devices = with_answers(answers({{sq1, "P7", "a"}, {sq1, "P7", "b"}, {sq1, "S3", "c"}, {sq1, "S4", "d"}}));
  // Four rows, but only the keys P7, S3 and S4: three people stay below 4. Counting rows would
  // have let the group pass.
  schuetzen(devices, {4, Rundung::Keine});
  EXPECT_TRUE(devices.antworten.rows.empty());
  // One person with five ideas does not pass a minimum of 5.
  std::vector<std::tuple<Cell, std::string, std::string>> ideas(5, {sq1, "T1", "x"});
  // All five rows carry T1, so the group counts as one person and is removed.
  auto wall = with_answers(answers(ideas));
  schuetzen(wall, {5, Rundung::Keine});
  EXPECT_TRUE(wall.antworten.rows.empty());
  // Without a person column the rows count.
  auto bare = with_answers(answers(ideas, false));
  // The same five rows without teilnehmer_id count as 5 and just reach the minimum; the comparison
  // is "at least", not "more than".
  schuetzen(bare, {5, Rundung::Keine});
  EXPECT_EQ(bare.antworten.rows.size(), 5u);
}

TEST(RawSchutz, SmallOrMissingMinimumsRemoveNothing) {
  // Each group here has a single person. A minimum of 1 is met by that, while 0, a negative number
  // and no value at all must act as no limit.
  for (const std::optional<std::int64_t> minimum : {std::optional<std::int64_t>(1), std::optional<std::int64_t>(0),
                                                    std::optional<std::int64_t>(-4), std::optional<std::int64_t>()}) {
    auto d = with_answers(answers({{sq1, "T1", "a"}, {sq2, "T2", "b"}}));
    schuetzen(d, {minimum, Rundung::Keine});
    EXPECT_EQ(d.antworten.rows.size(), 2u);
  }
  auto d = with_answers(answers({{sq1, "T1", "a"}}));
  // The rename takes away the column that rows are grouped by. With it in place, one person
  // against a minimum of 5 would have emptied the table.
  d.antworten.header[0] = "frage_id";
  schuetzen(d, {5, Rundung::Keine});
  EXPECT_EQ(d.antworten.rows.size(), 1u) << "no session_frage_id column: no suppression";
}

TEST(RawSchutz, NonIntegerGroupKeysShareOneGroup) {
  // The empty key and the text key fall together, so T1 and T2 make two people and reach the
  // minimum of 2. As separate groups each would have had one person and been removed, as happens
  // to group 1 with T3 alone.
  auto d = with_answers(answers({{Cell::empty(), "T1", "a"}, {Cell::text("x"), "T2", "b"}, {sq1, "T3", "c"}}));
  schuetzen(d, {2, Rundung::Keine});
  EXPECT_EQ(groups_left(d.antworten), (std::vector<std::int64_t>{-1, -1}));
}

TEST(RawSchutz, RoundingCutsTextStampsOnly) {
  struct Case {
    Rundung rundung;
    Cell in;
    Cell out;
  };
  // Rounding to the hour needs 13 characters: "2024-03-05 09" gains ":00:00", while the 12
  // characters of "2024-03-05 0" stay as they are. The separator is kept, T or blank, and a
  // trailing Z is dropped. Rounding to the day keeps the first 10 characters, so the shorter
  // "2024-03" is unchanged. Integers and empty cells pass through.
  const Case cases[] = {
      {Rundung::Stunde, Cell::text("2024-03-05T09:15:42Z"), Cell::text("2024-03-05T09:00:00")},
      {Rundung::Stunde, Cell::text("2024-03-05 0"), Cell::text("2024-03-05 0")},
      {Rundung::Stunde, Cell::text("2024-03-05 09"), Cell::text("2024-03-05 09:00:00")},
      {Rundung::Tag, Cell::text("2024-03-05 09:15:42"), Cell::text("2024-03-05")},
      {Rundung::Tag, Cell::text("2024-03"), Cell::text("2024-03")},
      {Rundung::Tag, Cell::integer(20240305), Cell::integer(20240305)},
      {Rundung::Stunde, Cell::empty(), Cell::empty()},
      {Rundung::Keine, Cell::text("2024-03-05 09:15:42"), Cell::text("2024-03-05 09:15:42")},
  };
  for (const auto& c : cases) {
    Table t;
    // The name "a" stands twice in the header and both of its cells must be rounded, so a lookup
    // that stops at the first match would fail. Column "x" holds the same value and must not
    // change.
    t.header = {"a", "x", "b", "a"};
    t.rows = {{c.in, c.in, c.in, c.in}};
    spalten_runden(t, "a", "b", c.rundung);
    EXPECT_EQ(t.rows[0], (Row{c.out, c.in, c.out, c.out}));
  }
}

TEST(RawSchutz, RoundingFollowsSuppressionInBothTimeTables) {
  // Group 1 has one person and goes; group 2 has T2 and T3 and meets the minimum of 2. Suppression
  // and rounding are thus seen in a single call.
  auto d = with_answers(answers(
      {{sq1, "T1", "2024-03-05 09:59:59"}, {sq2, "T2", "2024-03-05 10:00:01"}, {sq2, "T3", "2024-03-05 10:30:00"}}));
  // A session without an end keeps its empty cell, and the language column is not touched.
  d.sessions.header = {"start_utc", "ende_utc", "fragensprache"};
  d.sessions.rows = {{Cell::text("2024-03-05 09:15:00"), Cell::empty(), Cell::text("de")}};
  // The questions table gets a column named like one that is rounded in the answers. Its stamp
  // must stay whole, because the table decides as well as the column name.
  d.fragen.header = {"gesendet_am_utc"};
  d.fragen.rows = {{Cell::text("2024-03-05 09:15:00")}};
  schuetzen(d, {2, Rundung::Tag});
  ASSERT_EQ(d.antworten.rows.size(), 2u);
  for (const auto& row : d.antworten.rows) {
    EXPECT_EQ(row[1], Cell::text("2024-03-05"));
    EXPECT_EQ(row[2], Cell::text("2024-03-05"));
  }
  EXPECT_EQ(d.sessions.rows[0], (Row{Cell::text("2024-03-05"), Cell::empty(), Cell::text("de")}));
  EXPECT_EQ(d.fragen.rows[0][0], Cell::text("2024-03-05 09:15:00"));
}

TEST(RawSchutz, RundungReadsNamesAndUnitObjects) {
  // A rounding is accepted as a bare name or as an object whose single key is the name and whose
  // value is null.
  const std::pair<const char*, Rundung> accepted[] = {{R"("keine")", Rundung::Keine},
                                                      {R"("stunde")", Rundung::Stunde},
                                                      {R"("tag")", Rundung::Tag},
                                                      {R"({"tag":null})", Rundung::Tag},
                                                      {R"({"stunde":null})", Rundung::Stunde}};
  for (const auto& [text, expected] : accepted) {
    const auto got = rundung_lesen(strict(text));
    ASSERT_TRUE(got) << text << ": " << got.error();
    EXPECT_EQ(*got, expected) << text;
    // Reading from raw text must give the same result as reading the parsed value.
    EXPECT_EQ(rundung_aus_text(text), got) << text;
  }
  // Refused are another letter case, an unknown name, a unit with a value other than null, two
  // keys at once, an empty object, and JSON of another kind.
  for (const char* text :
       {R"("Tag")", R"("woche")", R"({"tag":1})", R"({"tag":null,"stunde":null})", "3", "null", R"(["tag"])", R"({})"})
    EXPECT_FALSE(rundung_lesen(strict(text))) << text;
  EXPECT_NE(rundung_lesen(strict(R"("woche")")).error().find("keine"), std::string::npos)
      << "the refusal names the accepted values";
  // The closing quote is missing, so this is not JSON at all. It goes straight to
  // rundung_aus_text, since strict would record a failure of its own.
  EXPECT_FALSE(rundung_aus_text("\"tag"));
}

TEST(RawSchutz, ScopeReadsItsThreeVariants) {
  // Fields left out of the object are allowed; only those given are checked here.
  const auto filter = scope_lesen(strict(R"({"filter":{"from":"2024-01-01","course_id":3,"include_samples":true}})"));
  ASSERT_TRUE(filter) << filter.error();
  const auto& f = std::get<raw_data::Scope::Filter>(filter->art).filter;
  EXPECT_EQ(f.from, "2024-01-01");
  EXPECT_EQ(f.course_id, 3);
  EXPECT_TRUE(f.include_samples);

  // The filter may also come as an array, where the position names the field: the fourth entry is
  // topic_id, and null leaves a field unset.
  const auto positional = scope_lesen(strict(R"({"filter":[null,"2024-02-01",null,4,false]})"));
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(std::get<raw_data::Scope::Filter>(positional->art).filter.topic_id, 4);

  // A negative id is read as it stands: reading checks that the number is an integer, not whether
  // such a session exists.
  const auto session = scope_lesen(strict(R"({"session":-7})"));
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(std::get<raw_data::Scope::Session>(session->art).id, -7);

  // This variant is an array of exactly two entries, first the filter and then the session id.
  const auto both = scope_lesen(strict(R"({"filter_session":[{"topic_id":2},7]})"));
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(std::get<raw_data::Scope::FilterSession>(both->art).id, 7);
  EXPECT_EQ(std::get<raw_data::Scope::FilterSession>(both->art).filter.topic_id, 2);
}

TEST(RawSchutz, ScopeRefusals) {
  // Each pair holds the input and a piece of text its error must contain. 9223372036854775808 is
  // one above the largest signed 64-bit integer and must be refused rather than wrap round. A bare
  // "session" fails because the variant needs content, and the unknown "sessions" must be answered
  // with the known names.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"filter_session":[{}]})", "tuple variant Scope::FilterSession"},
      {R"({"filter_session":[{},7,8]})", "tuple variant Scope::FilterSession"},
      {R"({"session":7.5})", "i64"},
      {R"({"session":9223372036854775808})", "i64"},
      {R"("session")", "variant"},
      {R"("filter_session")", "variant"},
      {R"({"sessions":7})", "filter_session"},
      {R"({"session":7,"filter":{}})", "Scope"},
      {"7", "Scope"},
      {R"({"filter":{"course_id":"x"}})", "course_id"},
  };
  for (const auto& [text, named] : refused) {
    const auto got = scope_lesen(strict(text));
    ASSERT_FALSE(got) << text;
    EXPECT_NE(got.error().find(named), std::string::npos) << text << ": " << got.error();
  }
}

}  // namespace
}  // namespace zv::transfer
