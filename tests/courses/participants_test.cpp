/*
 * Exercises the participants of a course: adding and changing them with trimmed, checked names,
 * listing them in name order, and giving them four-character short codes. The fixture's wrappers
 * pass each call through run, while direct SQL builds states that would be slow or awkward to
 * reach through the functions. Listing is more than a read: it draws the codes still absent and
 * stores them, so several tests list first and then inspect what was written. The ShortCodes tests
 * call the drawing and normalising functions without a database, and the last two tests fill a
 * course to the limit of 24,000 codes and one beyond.
 */
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "helpers.hpp"
#include "courses/courses.hpp"

namespace zv::courses {
namespace {

using testing::expect_app_error;
using Opt = std::optional<std::string>;

class Participants : public testing::CourseTest {
 protected:
  std::int64_t add(std::int64_t course_id, const std::string& name, Opt ref = std::nullopt, Opt email = std::nullopt,
                   Opt note = std::nullopt) {
    return run([&](SQLite::Database& db) { return participant_add(db, course_id, name, ref, email, note); });
  }
  // An argument left out arrives as nullopt, and that clears the stored field instead of keeping
  // it, so a caller must repeat each value it wants to keep.
  void update(std::int64_t id, const std::string& name, Opt ref = std::nullopt, Opt email = std::nullopt,
              Opt note = std::nullopt) {
    run([&](SQLite::Database& db) { participant_update(db, id, name, ref, email, note); });
  }
  std::vector<Participant> list(std::int64_t course_id) {
    return run([&](SQLite::Database& db) { return participant_list(db, course_id); });
  }
};

TEST_F(Participants, AddTrimsAndRefusesTakenNames) {
  const auto physik = course("Physik");
  const auto chemie = course("Chemie");
  // The email consists of blanks alone: once trimmed, nothing is left, and it is stored as absent,
  // not as an empty string.
  const auto id = add(physik, "  Test Person  ", " R1 ", "   ", " hi ");
  auto p = list(physik).at(0);
  EXPECT_EQ(p.id, id);
  EXPECT_EQ(p.display_name, "Test Person");
  EXPECT_EQ(p.import_ref, "R1");
  EXPECT_FALSE(p.email.has_value());
  EXPECT_EQ(p.note, "hi");
  EXPECT_TRUE(p.active);
  EXPECT_FALSE(p.source.has_value());

  expect_app_error([&] { add(physik, "Test Person"); }, "invalid", "Test Person: is already on the participant list");
  common::i18n::set_locale("de");
  // Trimming comes before the search for a clash, so the leading blank does not make a new name,
  // and the message quotes the trimmed form in the current locale's language.
  expect_app_error([&] { add(physik, " Test Person"); }, "invalid", "Test Person: steht schon auf der Teilnehmerliste");
  expect_app_error([&] { add(physik, " \t "); }, "invalid", "Der Name darf nicht leer sein");
  expect_app_error([&] { add(999, " "); }, "not_found");  // the course is tested first
  // A name has to be unique within its course only.
  add(chemie, "Test Person");
  add(physik, "test person");  // exact comparison when adding by hand
  EXPECT_EQ(list(physik).size(), 2u);
}

TEST_F(Participants, UpdateChecksOtherNamesAndClearsAbsentFields) {
  const auto c = course();
  const auto anna = add(c, "Anna", "R", "a@x", "note");
  add(c, "Ben");
  // Anna's own row must be left out of the search for a clash, or saving her under an unchanged
  // name would be refused.
  update(anna, " Anna ", std::nullopt, " a@y ");
  auto p = list(c).at(0);
  EXPECT_EQ(p.display_name, "Anna");
  EXPECT_FALSE(p.import_ref.has_value());
  EXPECT_EQ(p.email, "a@y");
  EXPECT_FALSE(p.note.has_value());
  expect_app_error([&] { update(anna, "Ben"); }, "invalid", "Ben: is already on the participant list");
  expect_app_error([&] { update(anna, ""); }, "invalid", "The name must not be empty");
  expect_app_error([&] { update(anna + 100, "Carla"); }, "not_found");
}

TEST_F(Participants, ListingGivesEveryoneALastingDistinctCode) {
  const auto c = course();
  const auto other = course("Chemie");
  for (int i = 0; i < 60; ++i) participant(c, "P" + std::to_string(i));
  exec("UPDATE participants SET active = 0 WHERE display_name = 'P7'");
  // A code that is already set has to survive the listing, and no other participant may draw it;
  // 60 distinct codes including K042 show both.
  exec("UPDATE participants SET short_code = 'K042' WHERE display_name = 'P3'");
  participant(other, "Elsewhere");

  const auto first = list(c);
  ASSERT_EQ(first.size(), 60u);
  const std::regex form("[A-HJ-NP-Z][0-9]{3}");
  std::set<std::string> codes;
  for (const auto& p : first) {
    ASSERT_TRUE(p.short_code.has_value());
    EXPECT_TRUE(std::regex_match(*p.short_code, form)) << *p.short_code;
    codes.insert(*p.short_code);
  }
  EXPECT_EQ(codes.size(), 60u);
  EXPECT_TRUE(codes.contains("K042"));
  const auto second = list(c);
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(second[i].short_code, first[i].short_code);
  // The one row without a code is "Elsewhere": listing a course leaves the participants of other
  // courses untouched.
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM participants WHERE short_code IS NULL"), 1);  // other course

  // Inactive participants are left out of this result although the listing gave them codes too: 60
  // rows less P7 make 59.
  const auto active = run([&](SQLite::Database& db) { return ensure_short_codes(db, c); });
  EXPECT_EQ(active.size(), 59u);
  // An unknown course gives an empty list here, whereas adding to it fails with not_found.
  EXPECT_TRUE(run([&](SQLite::Database& db) { return participant_list(db, 999); }).empty());
}

TEST_F(Participants, ListIsInNameOrderWithDeclaredKeys) {
  const auto c = course();
  // Plain byte order would give Bert, Zoe, anna, émile; the expected order ignores case and
  // accents.
  for (const char* n : {"émile", "Zoe", "anna", "Bert"}) participant(c, n);
  std::vector<std::string> names;
  for (const auto& p : list(c)) names.push_back(p.display_name);
  EXPECT_EQ(names, (std::vector<std::string>{"anna", "Bert", "émile", "Zoe"}));
  std::vector<std::string> keys;
  // ordered_json keeps the order of insertion; the default json type sorts its keys and would hide
  // the declared order.
  const nlohmann::ordered_json first = list(c).at(0);
  for (const auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "display_name", "import_ref", "email", "note", "active", "created_at",
                                            "updated_at", "source", "short_code"}));
}

TEST(ShortCodes, DrawingFindsTheLastFreeCodeAndStopsWhenNoneIsLeft) {
  std::unordered_set<std::string> all;
  const std::string letters = "ABCDEFGHJKLMNPQRSTUVWXYZ";
  for (char l : letters) {
    for (int n = 0; n < 1000; ++n) all.insert(fmt::format("{}{:03}", l, n));
  }
  ASSERT_EQ(all.size(), kennungen_gesamt);
  // With 23,999 codes taken, blind random draws would need about 24,000 tries on average, so the
  // function has to find the single free code in another way.
  all.erase("Q123");
  EXPECT_EQ(neue_kennung(all), "Q123");
  all.insert("Q123");
  all.insert("junk");  // not a code: does not hide that every code is taken
  EXPECT_THROW(neue_kennung(all), AppError);
  const auto code = neue_kennung({});
  EXPECT_TRUE(std::regex_match(code, std::regex("[A-HJ-NP-Z][0-9]{3}")));
}

TEST(ShortCodes, DrawsAreSpreadOverLettersAndNumbers) {
  std::set<char> letters;
  std::set<std::string> digits;
  for (int i = 0; i < 2000; ++i) {
    const auto code = neue_kennung({});
    letters.insert(code[0]);
    digits.insert(code.substr(1));
  }
  // An even draw misses a given letter 2,000 times with a chance of (23/24)^2000, which is
  // practically nil.
  EXPECT_EQ(letters.size(), 24u);  // every letter shows up; I and O never do
  EXPECT_FALSE(letters.contains('I'));
  EXPECT_FALSE(letters.contains('O'));
  // About 865 different numbers are expected from 2,000 even draws out of 1,000, so 800 leaves
  // room for chance.
  EXPECT_GT(digits.size(), 800u);
}

TEST(ShortCodes, NormalForm) {
  // The escape takes exactly four hex digits, so the 2 behind it is a character of its own. Blanks
  // go wherever they stand, the no-break space included.
  EXPECT_EQ(kennung_norm(" k 04\u00A02 "), "K042");
  EXPECT_EQ(kennung_norm(""), "");
  // Upper-casing can lengthen the text, as ß becomes two letters.
  EXPECT_EQ(kennung_norm("ß1"), "SS1");
}

TEST_F(Participants, ACourseOfMoreThanEveryCodeFailsInsteadOfHanging) {
  const auto c = course();
  // Every code is taken by the course already; one more participant cannot get one.
  run([&](SQLite::Database& db) {
    // One transaction spans all the inserts; otherwise SQLite would commit 24,000 times.
    db.exec("BEGIN");
    SQLite::Statement st(db, "INSERT INTO participants (course_id, display_name, short_code) VALUES (?1, ?2, ?3)");
    const std::string letters = "ABCDEFGHJKLMNPQRSTUVWXYZ";
    for (std::size_t i = 0; i < kennungen_gesamt; ++i) {
      st.bind(1, c);
      st.bind(2, "P" + std::to_string(i));
      // The quotient picks the letter and the remainder the number: i = 9123 gives letters[9] and
      // 123, so K123, and the last i, 23999, gives Z999.
      st.bind(3, fmt::format("{}{:03}", letters[i / 1000], i % 1000));
      st.exec();
      st.reset();
    }
    db.exec("COMMIT");
  });
  participant(c, "One too many");
  expect_app_error([&] { list(c); }, "invalid", "All 24,000 short codes are taken");
}

TEST_F(Participants, CodesForTheWholeRangeAreDrawnAcrossTheHalfWayMark) {
  // 23,999 participants without codes: the draws pass the point where free codes are listed, and
  // still every one is distinct; the 24,001st then finds none.
  const auto c = course();
  // The recursion adds a row while i is below 23999, so it yields 1 to 23999 and leaves exactly
  // one code free.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 23999) "
      "INSERT INTO participants (course_id, display_name) SELECT ?1, 'P' || i FROM n",
      c);
  const auto coded = run([&](SQLite::Database& db) { return ensure_short_codes(db, c); });
  ASSERT_EQ(coded.size(), 23999u);
  const std::regex shape("[A-HJ-NP-Z][0-9]{3}");
  std::set<std::string> codes;
  for (const auto& p : coded) {
    EXPECT_TRUE(std::regex_match(p.short_code, shape)) << p.short_code;
    codes.insert(p.short_code);
  }
  EXPECT_EQ(codes.size(), 23999u);
  // This is participant 24,000, who must receive the one code nobody holds yet.
  const auto last = participant(c, "Last");
  run([&](SQLite::Database& db) { ensure_short_codes(db, c); });
  const auto last_code = one<std::string>("SELECT short_code FROM participants WHERE id = ?1", last);
  EXPECT_FALSE(codes.contains(last_code));
  participant(c, "One too many");
  expect_app_error([&] { list(c); }, "invalid", "All 24,000 short codes are taken");
}

}  // namespace
}  // namespace zv::courses
