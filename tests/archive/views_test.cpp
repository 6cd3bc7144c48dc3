// The archive list, the detail with its translations, the suspended list and the review source.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "archive/fixture.hpp"
#include "common/error.hpp"

namespace zv::archive_testing {
namespace {

// Each test seeds a few rows through the helpers inherited from ArchiveDb, changes them with plain
// SQL where no helper fits, and then reads them back through the archive queries inside with().
// The expected values follow from those rows, so the seeding order and the sort numbers matter as
// much as the assertions. The suspended() helper runs its query afresh at every call, which lets a
// test change a row and see the effect on the next call. Clients such as "plenum" and "group-1"
// stand beside ordinary ones like "c1" because the queries treat them differently.
class Views : public ArchiveDb {
 protected:
  std::vector<archive::SuspendedSession> suspended() {
    return with([](SQLite::Database& db) { return archive::suspended_list(db); });
  }
};

// Two conditions must meet: the course or the playlist root is marked as sample, and no
// participant looks like a real device. In the sample course "c1" alone turns the answer to false.
// The match on "demo-" is case-sensitive and wants a digit next, so "demo-x-1" and "Demo-3-17"
// count as real, while "demo-3x-1y" still passes.
TEST_F(Views, SampleSessionsAreTheOnesWithoutRealDevices) {
  const auto sample_course = course("Beispiel", true);
  const auto own_course = course("Eigen");
  node(1, std::nullopt, "root", "Plan");
  node(2, 1);
  const struct Case {
    const char* client;
    bool sample;
  } cases[] = {{"demo-3-17", true}, {"demo-3x-1y", true}, {"pl-12-4", true},    {"plenum", true},
               {"group-a", true},   {"demo-x-1", false},  {"Demo-3-17", false}, {"c1", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client);
    // With the earlier sessions gone, at(0) can be none but the session of this case.
    exec("DELETE FROM sessions");
    const auto s = session(sample_course);
    set_suspended(s);
    // These two clients never count as real devices, so the result hangs on c.client alone.
    participant(s, "plenum");
    participant(s, "demo-1-2");
    participant(s, c.client);
    EXPECT_EQ(suspended().at(0).is_sample, c.sample);
  }
  exec("DELETE FROM sessions");
  const auto own = session(own_course, "2025-03-04 09:15:00", 2);
  set_suspended(own);
  participant(own, "demo-1-2");
  EXPECT_FALSE(suspended().at(0).is_sample);
  exec("UPDATE playlists SET is_sample = 1 WHERE id = 1");  // the root, not the session's node
  const auto list = suspended();
  EXPECT_TRUE(list.at(0).is_sample);
  // The session points at node 2; the query has to climb to its parent to report root 1.
  EXPECT_EQ(list.at(0).playlist_root_id, 1);
}

// A playlist item can be shown several times, and its latest showing by sort number decides
// whether it is pending: open, closed but not revealed, or settled and therefore left out.
TEST_F(Views, PendingItemsOfASuspendedSession) {
  question(1);
  question(2, std::nullopt, "", "info");
  node(1, std::nullopt, "root");
  for (std::int64_t i = 1; i <= 6; ++i) item(i, 1, i == 5 ? 2 : 1);
  const auto s = session();
  set_suspended(s);
  const auto show = [&](std::int64_t item_id, int sort, const char* closed, const char* revealed) {
    // Item 5 was created with question 2, so its row has to name that question as well.
    const auto sq = asked(s, item_id == 5 ? 2 : 1, sort, item_id);
    // A null pointer is bound as SQL NULL, meaning not closed or not revealed.
    exec("UPDATE session_questions SET closed_at = ?2, revealed_at = ?3 WHERE id = ?1", sq,
         closed ? std::optional<std::string>(closed) : std::nullopt,
         revealed ? std::optional<std::string>(revealed) : std::nullopt);
  };
  show(1, 10, "t", nullptr);  // closed, then shown again and still open: open
  show(2, 5, "t", nullptr);   // closed twice, second not revealed: closed (sorted first)
  show(3, 7, "t", nullptr);   // first never revealed, second revealed: no entry
  show(1, 11, nullptr, nullptr);
  show(2, 6, "t", "t");
  show(2, 12, "t", nullptr);
  show(3, 8, "t", "t");
  show(5, 1, nullptr, nullptr);  // information slide
  asked(s, 1, 2, 6, false);      // never opened
  asked(s, 1, 3);                // no playlist item
  const auto list = suspended();
  ASSERT_EQ(list.size(), 1u);
  nlohmann::ordered_json pending = list[0].pending;
  // Items are ordered by their first showing: item 2 starts at 5 and item 1 at 10. Their latest
  // showings, 12 and 11, would give the opposite order.
  EXPECT_EQ(pending.dump(), R"([{"playlist_item_id":2,"state":"closed"},{"playlist_item_id":1,"state":"open"}])");
  // Ten is the plain number of rows: eight from show() and two from asked(), with the information
  // slide and the unopened row included.
  EXPECT_EQ(list[0].question_count, 10);
  // Six rows carry a closing time, and repeated showings of one item count separately.
  EXPECT_EQ(list[0].done_count, 6);
}

TEST_F(Views, ListCountsAskedQuestionsAndCountedAnswers) {
  question(1);
  const auto c = course("K");
  const auto s = session(c);
  std::vector<std::int64_t> rows;
  // Of the 31 rows just the first two are opened, so the other 29 must stay out of the counts
  // unless someone answers them.
  for (int i = 0; i < 31; ++i) rows.push_back(asked(s, 1, i, std::nullopt, i < 2));
  const auto a = participant(s, "c1"), b = participant(s, "c2"), plenum = participant(s, "plenum");
  participant(s, "GROUP-1");
  answer(rows[0], a);
  answer(rows[0], plenum);
  answer(rows[1], b);
  answer(rows[5], a);  // never opened, but answered: asked
  exec("UPDATE answers SET excluded_at = 'x' WHERE session_question_id = ?1", rows[1]);
  const auto other = session();
  const auto probe = session(c);
  // The probe session shares the course with s, so both the full list and the list of the course
  // would be one longer if it were let in.
  exec("UPDATE sessions SET probe = 1 WHERE id = ?1", probe);

  const auto all = with([](SQLite::Database& db) { return archive::session_list(db, std::nullopt); });
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, other);  // same start: higher id first
  const auto& x = all[1];
  // Rows 0 and 1 were opened and row 5 was answered, which makes three.
  EXPECT_EQ(x.question_count, 3);
  // The clients "plenum" and "GROUP-1" are not counted as people; the group prefix is recognised
  // in capitals too.
  EXPECT_EQ(x.participant_count, 2);
  // Four answers were given and the one on row 1 is excluded. The plenum's answer counts although
  // the plenum is no counted participant.
  EXPECT_EQ(x.answer_count, 3);
  exec("UPDATE session_questions SET excluded_at = 'x' WHERE id = ?1", rows[0]);
  const auto of_course = with([&](SQLite::Database& db) { return archive::session_list(db, c); });
  ASSERT_EQ(of_course.size(), 1u);
  EXPECT_EQ(of_course[0].question_count, 2);
  // Excluding row 0 drops its two answers as well. Row 1 has no counted answer, so the one on row
  // 5 is left.
  EXPECT_EQ(of_course[0].answer_count, 1);

  const auto detail = with([&](SQLite::Database& db) { return archive::session_detail(db, s); });
  // Unlike the list, the detail keeps the excluded question, marks it and still reports its two
  // answers.
  ASSERT_EQ(detail.questions.size(), 3u);
  EXPECT_TRUE(detail.questions[0].excluded);
  EXPECT_EQ(detail.questions[0].answer_count, 2);
  EXPECT_EQ(detail.questions[1].excluded_answers, 1);
  EXPECT_EQ(detail.participant_ids.size(), 4u);
  EXPECT_EQ(detail.participant_count, 2);
}

TEST_F(Views, DetailOfPseudoParticipantsOnlyAndOfAMissingSession) {
  const auto s = session();
  const auto plenum = participant(s, "plenum"), group = participant(s, "group-r1-g1");
  const auto d = with([&](SQLite::Database& db) { return archive::session_detail(db, s); });
  EXPECT_EQ(d.participant_count, 0);
  // The ids list every participant, pseudo ones included, while the count beside it leaves them
  // out.
  EXPECT_EQ(d.participant_ids, (std::vector<std::int64_t>{plenum, group}));
  try {
    with([](SQLite::Database& db) { return archive::session_detail(db, 4711); });
    // Reached only when nothing was thrown, so a silent empty detail for an unknown id fails the
    // test.
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "not_found");
  }
}

// The language is trimmed and lowercased, then looked up exactly: "en-gb" does not fall back to
// "en". Title and text are chosen separately, and a blank translation keeps the original, so
// "en-us" gives "US title" with "Text", not with the English "Body". A cloze question gets its
// title translated but keeps its body, whose gap here is {{a}} and not {{b}}.
TEST_F(Views, DetailTranslatesTitlesAndTextsButNoClozeBody) {
  question(1, std::nullopt, "", "mc_single", "Titel", "Text", "{}",
           R"({"en":{"title":"Title","body_md":"Body"},"en-us":{"title":"US title","body_md":""}})");
  question(2, std::nullopt, "", "cloze", "Lücken", "Die {{a}}", "{}",
           R"({"en":{"title":"Gaps","body_md":"The {{b}}"}})");
  question(3, std::nullopt, "", "mc_single", "Bleibt", "Bleibt", "{}", R"({"en":{"title":"  ","body_md":"Stays"}})");
  const auto s = session();
  asked(s, 1, 0);
  asked(s, 2, 1);
  asked(s, 3, 2);
  const struct Case {
    std::optional<std::string> lang;
    std::vector<std::string> titles, bodies;
  } cases[] = {
      {std::nullopt, {"Titel", "Lücken", "Bleibt"}, {"Text", "Die {{a}}", "Bleibt"}},
      {" EN ", {"Title", "Gaps", "Bleibt"}, {"Body", "Die {{a}}", "Stays"}},
      {"en-us", {"US title", "Lücken", "Bleibt"}, {"Text", "Die {{a}}", "Bleibt"}},
      {"en-gb", {"Titel", "Lücken", "Bleibt"}, {"Text", "Die {{a}}", "Bleibt"}},
      {"?!", {"Titel", "Lücken", "Bleibt"}, {"Text", "Die {{a}}", "Bleibt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang.value_or("none"));
    // The detail is loaded anew for each language because translate_detail changes it in place; a
    // reused one would carry the previous case's texts along.
    const auto d = with([&](SQLite::Database& db) {
      auto detail = archive::session_detail(db, s);
      archive::translate_detail(db, detail, c.lang);
      return detail;
    });
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(d.questions.at(i).title, c.titles[i]);
      EXPECT_EQ(d.questions.at(i).body_md, c.bodies[i]);
    }
  }
}

TEST_F(Views, DeletedPlaylistFallsBackToTheStoredName) {
  node(1, std::nullopt, "root", "Vorlesung");
  node(2, 1, "section", "Woche 1");
  const auto s = session(std::nullopt, "2025-03-04 09:15:00", 2);
  auto x = with([](SQLite::Database& db) { return archive::session_list(db, std::nullopt); }).at(0);
  EXPECT_EQ(x.playlist_name, "Woche 1");
  EXPECT_EQ(x.playlist_root_id, 1);
  // The link is cleared and the name stored before the playlist goes, so the later delete does not
  // decide what the session row holds.
  exec(
      "UPDATE sessions SET playlist_id = NULL, playlist_name = 'Alte Woche', playlist_i18n_json = '{\"en\":{}}' WHERE "
      "id = ?1",
      s);
  exec("DELETE FROM playlists WHERE id = 2");
  x = with([](SQLite::Database& db) { return archive::session_list(db, std::nullopt); }).at(0);
  EXPECT_EQ(x.playlist_name, "Alte Woche");
  EXPECT_EQ(x.playlist_i18n_json, R"({"en":{}})");
  // The stored name and translations survive the playlist, but no root can be found without a
  // link.
  EXPECT_EQ(x.playlist_root_id, std::nullopt);
}

// Excluded answers, the plenum's answer and payloads that do not parse are dropped. A group's
// answer stays, although groups are not counted as participants in the list, so "a" and "d"
// remain.
TEST_F(Views, ReviewSourceCountsWhatCounts) {
  question(1, std::nullopt, "", "mc_single", "T", "B", R"({"choices":[]})");
  const auto s = session();
  const auto sq = asked(s, 1);
  const struct Row {
    const char* client;
    const char* payload;
    bool excluded;
  } rows[] = {{"c1", R"({"choice":"a"})", false},
              {"c2", R"({"choice":"b"})", true},
              {"plenum", R"({"choice":"c"})", false},
              {"group-1", R"({"choice":"d"})", false},
              {"c3", "kein json", false}};
  for (const auto& r : rows) {
    answer(sq, participant(s, r.client), r.payload);
    // The answer is found by its payload text, which works because no two rows share a payload.
    if (r.excluded) exec("UPDATE answers SET excluded_at = 'x' WHERE payload_json = ?1", r.payload);
  }
  const auto source = with([&](SQLite::Database& db) { return archive::question_review_source(db, sq); });
  ASSERT_TRUE(source);
  EXPECT_EQ(source->options_json, R"({"choices":[]})");
  std::vector<std::string> choices;
  for (const auto& p : source->payloads) choices.push_back(p.at("choice"));
  // Sorting keeps the check independent of the order in which the payloads are returned.
  std::sort(choices.begin(), choices.end());
  EXPECT_EQ(choices, (std::vector<std::string>{"a", "d"}));
  // The session has one question row, so the next id does not exist and yields an empty result
  // instead of an exception.
  EXPECT_FALSE(with([&](SQLite::Database& db) { return archive::question_review_source(db, sq + 1); }));
}

}  // namespace
}  // namespace zv::archive_testing
