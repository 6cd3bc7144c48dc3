// Recorded answers and their review edits, and the question-and-answer wall as the archive lists it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "archive/fixture.hpp"
#include "common/error.hpp"
#include "session/qa.hpp"

namespace zv::archive_testing {
namespace {

// One ended session with one question, one participant and one answer. As that is the sole row in
// answers, the tests can update the table without a WHERE.
class ReviewEdits : public ArchiveDb {
 protected:
  std::int64_t s = 0, sq = 0, sp = 0;
  void SetUp() override {
    ArchiveDb::SetUp();
    question(1);
    s = session();
    sq = asked(s, 1);
    sp = participant(s, "c1");
    answer(sq, sp);
  }
  // The column is joined into the query as text, so it can be a whole expression such as
  // "graded_at IS NOT NULL", read as bool.
  template <class T>
  T answer_column(const std::string& column) {
    return one<T>("SELECT " + column + " FROM answers WHERE session_question_id = ?1 AND session_participant_id = ?2",
                  sq, sp);
  }
  // Returns the code of the AppError that f throws, or "none" if it returns normally. Other
  // exceptions pass through and fail the test.
  std::string failure_code(const std::function<void(SQLite::Database&)>& f) {
    try {
      with(f);
    } catch (const AppError& e) {
      return std::string(e.code());
    }
    return "none";
  }
};

// The old stamp from 2020 makes an overwrite visible: excluding again must not replace it with the
// current time. Taking the exclusion back clears it, and doing so twice is no error. sp + 1 names
// no participant, which gives not_found.
TEST_F(ReviewEdits, ExclusionKeepsTheFirstTime) {
  exec("UPDATE answers SET excluded_at = '2020-01-01 00:00:00'");
  with([&](SQLite::Database& db) { archive::exclude_answer(db, sq, sp, true); });
  EXPECT_EQ(answer_column<std::string>("excluded_at"), "2020-01-01 00:00:00");
  with([&](SQLite::Database& db) { archive::exclude_answer(db, sq, sp, false); });
  EXPECT_EQ(answer_column<std::optional<std::string>>("excluded_at"), std::nullopt);
  with([&](SQLite::Database& db) { archive::exclude_answer(db, sq, sp, false); });
  EXPECT_EQ(answer_column<std::optional<std::string>>("excluded_at"), std::nullopt);
  EXPECT_EQ(failure_code([&](SQLite::Database& db) { archive::exclude_answer(db, sq, sp + 1, true); }), "not_found");

  // An excluded question leaves its answers' own exclusion alone.
  with([&](SQLite::Database& db) { archive::exclude_question(db, sq, true); });
  EXPECT_TRUE(one<bool>("SELECT excluded_at IS NOT NULL FROM session_questions WHERE id = ?1", sq));
  EXPECT_EQ(answer_column<std::optional<std::string>>("excluded_at"), std::nullopt);
  EXPECT_EQ(failure_code([&](SQLite::Database& db) { archive::exclude_question(db, sq + 7, true); }), "not_found");
}

// The cases run one after another on the same answer, so each must also replace what the one
// before left: the third clears grade 100 and "gut" along with the grading time.
TEST_F(ReviewEdits, GradesAndComments) {
  // A grade of 0 is a grade and sets graded_at, and so does a comment without a grade. With no
  // grade and a comment of mere spaces, graded_at is NULL again.
  const struct Case {
    std::optional<std::int64_t> grade;
    const char* comment;
    std::optional<std::int64_t> stored_grade;
    const char* stored_comment;
    bool graded_at;
  } cases[] = {
      {0, "", 0, "", true},
      {100, "  gut ", 100, "gut", true},
      {std::nullopt, "   ", std::nullopt, "", false},
      {std::nullopt, " nachfragen ", std::nullopt, "nachfragen", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    with([&](SQLite::Database& db) { archive::grade_answer(db, sq, sp, c.grade, c.comment); });
    EXPECT_EQ(answer_column<std::optional<std::int64_t>>("grade"), c.stored_grade);
    EXPECT_EQ(answer_column<std::string>("grade_comment"), c.stored_comment);
    EXPECT_EQ(answer_column<bool>("graded_at IS NOT NULL"), c.graded_at);
  }
  // The message is compared in English; TearDown returns to "de".
  common::i18n::set_locale("en");
  for (std::int64_t bad : {-1, 101}) {
    try {
      with([&](SQLite::Database& db) { archive::grade_answer(db, sq, sp, bad, "x"); });
      // Without this, a grade that is wrongly accepted would throw nothing and the loop would pass
      // unnoticed.
      ADD_FAILURE() << bad << " accepted";
    } catch (const AppError& e) {
      EXPECT_EQ(e.code(), "invalid");
      EXPECT_EQ(e.message(), "The grade is between 0 and 100%");
    }
  }
  // The last valid case stored this text, so the refused calls with comment "x" wrote nothing.
  EXPECT_EQ(answer_column<std::string>("grade_comment"), "nachfragen");
}

// Names are trimmed and inner whitespace becomes one space before the length is checked, so sixty
// letters with blanks around them still fit. A JSON array of strings is cleaned entry by entry,
// with the limit applied to each name, and empty entries stay so that positions keep matching the
// ideas. If all entries are blank, the result is an empty string.
TEST_F(ReviewEdits, GroupNamesAreCleanedAndLimited) {
  std::string sixty;
  // "ä" takes two bytes in UTF-8, so this is 60 characters but 120 bytes. A limit counted in bytes
  // would refuse it.
  for (int i = 0; i < 60; ++i) sixty += "ä";
  // The last case is an array with a number in it, so it is treated as ordinary text: its spaces
  // shrink to one, where a rewrite as JSON would have left none after the comma.
  const struct Case {
    std::string given;
    std::optional<std::string> stored;  // none: refused
  } cases[] = {
      {"  zwei   Wörter ", "zwei Wörter"},
      {sixty, sixty},
      {sixty + "ä", std::nullopt},
      {"   " + sixty + "\t\n ", sixty},
      {"   ", ""},
      // An idea-wall answer: one name per idea, each on its own.
      {R"([" erste  Idee ", "", "zweite"])", R"(["erste Idee","","zweite"])"},
      {"[\"" + sixty + "\", \"" + sixty + "\"]", "[\"" + sixty + "\",\"" + sixty + "\"]"},
      {"[\"" + sixty + "ä\"]", std::nullopt},
      {R"(["  ", ""])", ""},
      {R"([1,   "a"])", R"([1, "a"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    // A known value before each case shows that a refusal leaves the old name, and that a stored
    // name does not stem from the case before.
    exec("UPDATE answers SET cluster = 'vorher'");
    const auto code = failure_code([&](SQLite::Database& db) { archive::cluster_answer(db, sq, sp, c.given); });
    if (c.stored) {
      EXPECT_EQ(code, "none");
      EXPECT_EQ(answer_column<std::string>("cluster"), *c.stored);
    } else {
      EXPECT_EQ(code, "invalid");
      EXPECT_EQ(answer_column<std::string>("cluster"), "vorher");
    }
  }
  EXPECT_EQ(failure_code([&](SQLite::Database& db) { archive::cluster_answer(db, sq + 1, sp, "x"); }), "not_found");
}

// A second submission updates the same row. Exclusion, grade and comment judged the old payload
// and are cleared, while the group and the first submission time stay. The 2020 stamps make it
// visible which of the two times moved.
TEST_F(ReviewEdits, NewSubmissionCountsAgainButKeepsItsGroup) {
  exec(
      "UPDATE answers SET submitted_at = '2020-01-01 00:00:00', updated_at = '2020-01-01 00:00:00',"
      " excluded_at = 'x', grade = 40, grade_comment = 'c', graded_at = 'x', cluster = 'Gruppe'");
  with([&](SQLite::Database& db) { archive::record_answer(db, sq, sp, R"({"choice":"b"})", 2.5, sp); });
  EXPECT_EQ(answer_column<std::string>("payload_json"), R"({"choice":"b"})");
  EXPECT_EQ(answer_column<bool>("excluded_at IS NULL AND grade IS NULL AND graded_at IS NULL AND grade_comment = ''"),
            true);
  EXPECT_EQ(answer_column<std::string>("cluster"), "Gruppe");
  EXPECT_EQ(answer_column<std::string>("submitted_at"), "2020-01-01 00:00:00");
  EXPECT_NE(answer_column<std::string>("updated_at"), "2020-01-01 00:00:00");
  EXPECT_EQ(answer_column<double>("time_taken_s"), 2.5);
}

// The same client key in the same session yields the same participant, and the later label "Berta"
// is dropped.
TEST_F(ArchiveDb, ParticipantKeepsItsFirstLabel) {
  const auto s = session();
  const auto first =
      with([&](SQLite::Database& db) { return archive::upsert_participant(db, s, "dev", "Anna", std::nullopt); });
  const auto again = with([&](SQLite::Database& db) { return archive::upsert_participant(db, s, "dev", "Berta", 3); });
  EXPECT_EQ(first, again);
  EXPECT_EQ(one<std::string>("SELECT display_label FROM session_participants WHERE id = ?1", first), "Anna");
  EXPECT_EQ(count("session_participants"), 1);
}

// Status outranks votes: question 1 has 9 votes but is pending, so it comes after the answered
// question 3 with none. Among the open ones, 6 with 5 votes leads 2 with 3 and 4 with 2.
TEST_F(ArchiveDb, WallListsOpenThenAnsweredThenTheRest) {
  const auto s = session();
  const struct Row {
    int no;
    const char* status;
    int votes, down;
    const char* file;
  } rows[] = {{1, "pending", 9, 0, nullptr}, {2, "open", 3, 1, R"({"ref":"abc.png"})"},
              {3, "answered", 0, 0, "{"},    {4, "open", 2, 0, nullptr},
              {5, "hidden", 5, 0, nullptr},  {6, "open", 5, 0, nullptr}};
  // A null file pointer becomes an empty optional and so an SQL NULL, not an empty text.
  for (const auto& r : rows)
    exec(
        "INSERT INTO session_qa (session_id, qa_no, text, votes, status, created_at, downvotes, file_json)"
        " VALUES (?1, ?2, 'Frage', ?3, ?4, 'x', ?5, ?6)",
        s, r.no, r.votes, r.status, r.down, r.file ? std::optional<std::string>(r.file) : std::nullopt);
  const auto list = with([&](SQLite::Database& db) { return archive::list_qa(db, s); });
  std::vector<std::int64_t> order;
  for (const auto& r : list) order.push_back(r.qa_no);
  EXPECT_EQ(order, (std::vector<std::int64_t>{6, 2, 4, 3, 1, 5}));
  // ordered_json keeps keys in the order they were written, so the dump also fixes the field
  // order; the plain json type would sort them by name.
  const nlohmann::ordered_json second = list[1];
  EXPECT_EQ(second.dump(), R"({"qa_no":2,"author_label":"","text":"Frage","votes":3,"status":"open","created_at":"x",)"
                           R"("reach":"all","group_name":null,"file":{"ref":"abc.png"},"downvotes":1,"tag":""})");
  EXPECT_TRUE(nlohmann::ordered_json(list[3])["file"].is_null());  // "{" does not parse
}

// A repeated item 7 updates its row: the tag follows the second call, the text stays "erste".
// Votes are the sizes of the voter lists, 3 and 1. The file is registered in uploads once, despite
// two calls.
TEST_F(ArchiveDb, WallItemKeepsItsFirstTextAndRegistersItsFileOnce) {
  const auto s = session();
  session::qa::QaItem item;
  item.id = 7;
  item.text = "erste";
  item.voters = {"a", "b", "c"};
  item.downvoters = {"d"};
  item.file = nlohmann::json{{"ref", "bild.png"}};
  with([&](SQLite::Database& db) { archive::upsert_qa(db, s, item); });
  item.text = "zweite";
  item.tag = "wichtig";
  with([&](SQLite::Database& db) { archive::upsert_qa(db, s, item); });
  EXPECT_EQ(one<std::string>("SELECT text || '|' || votes || '|' || downvotes || '|' || tag FROM session_qa"),
            "erste|3|1|wichtig");
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM uploads WHERE file_ref = 'bild.png'"), 1);
  item.id = 8;
  // A ref that is not a string is still stored with the item but adds no row to uploads, so the
  // count stays at 1.
  item.file = nlohmann::json{{"ref", 5}};
  with([&](SQLite::Database& db) { archive::upsert_qa(db, s, item); });
  EXPECT_EQ(one<std::string>("SELECT file_json FROM session_qa WHERE qa_no = 8"), R"({"ref":5})");
  EXPECT_EQ(count("uploads"), 1);
}

}  // namespace
}  // namespace zv::archive_testing
