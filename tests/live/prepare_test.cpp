/*
 * Covers the steps between choosing questions and having a stored session: build_plan turns the
 * arguments into numbered items, order_choices shuffles their choices, and the archive functions
 * write the rows. Each test opens its own StartDb, whose ready-made questions, playlist items and
 * block the expectations refer to by id. The first tests look only at the plan in memory; the
 * later ones pass rows to the archive directly, without a plan, and read them back with SQL.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "archive/archive.hpp"
#include "start_fixture.hpp"

namespace zv::live {
namespace {

using testing::StartDb;

// One planned item in short form; the letters are turned into the fixture's ids when the case is
// compared, since those ids exist only once the database does.
struct ExpectedItem {
  std::int64_t sq_id;
  char question;  // 'm' mc_single, 'p' poll, 'o' open
  std::uint64_t round;
  bool has_correct;
  bool has_solution;
  bool in_block;
  char link;  // 'b' the block's item, 'r' the root's item, '-' none
};

TEST(Plan, RoundsBlocksAndLinks) {
  StartDb db("plan");
  struct Case {
    const char* name;
    std::vector<char> questions;
    std::vector<char> peer;
    std::optional<std::vector<std::int64_t>> links;  // 'b'/'r' replaced below; 0 and -1 stay
    std::vector<ExpectedItem> expected;
  };
  // Negative so that they cannot be mistaken for the literal 0 in the links, which has to reach
  // build_plan unchanged.
  const std::int64_t B = -100, R = -200;  // placeholders for the two playlist items
  // The last case shows the rules together. Question m is linked to the root and listed for peer
  // instruction, so it becomes sq_id 1 in round 1 and 2 in round 2, both with the root link.
  // Question p has link 0 and gets none, and o lies beyond the end of the two links and gets none
  // either. In the block case m is listed for peer instruction too, yet it runs once.
  const std::vector<Case> cases = {
      {"peer instruction runs twice",
       {'m'},
       {'m'},
       std::nullopt,
       {{1, 'm', 1, false, false, false, '-'}, {2, 'm', 2, true, true, false, '-'}}},
      {"a poll runs once", {'p'}, {'p'}, std::nullopt, {{1, 'p', 1, false, false, false, '-'}}},
      {"the same question twice",
       {'o', 'o'},
       {},
       std::nullopt,
       {{1, 'o', 1, false, true, false, '-'}, {2, 'o', 1, false, true, false, '-'}}},
      {"inside a block once",
       {'m', 'p'},
       {'m'},
       std::vector<std::int64_t>{B},
       {{1, 'm', 1, true, true, true, 'b'}, {2, 'p', 1, false, false, false, '-'}}},
      {"short and non-positive links",
       {'m', 'p', 'o'},
       {'m'},
       std::vector<std::int64_t>{R, 0},
       {{1, 'm', 1, false, false, false, 'r'},
        {2, 'm', 2, true, true, false, 'r'},
        {3, 'p', 1, false, false, false, '-'},
        {4, 'o', 1, false, true, false, '-'}}},
  };
  const auto id_of = [&](char c) { return c == 'm' ? db.mc : c == 'p' ? db.poll : db.open; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrepareArgs a;
    for (char q : c.questions) a.question_ids.push_back(id_of(q));
    for (char q : c.peer) a.peer_instruction_ids.push_back(id_of(q));
    // Without links the optional stays empty, which is a different input from a list that is too
    // short.
    if (c.links) {
      a.playlist_item_ids.emplace();
      for (auto l : *c.links) a.playlist_item_ids->push_back(l == B ? db.in_block : l == R ? db.in_root : l);
    }
    const Plan plan = db.store->with([&](SQLite::Database& conn) { return build_plan(conn, a); });
    ASSERT_EQ(plan.items.size(), c.expected.size());
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
      const auto& got = plan.items[i];
      const auto& want = c.expected[i];
      EXPECT_EQ(got.sq_id, want.sq_id);
      EXPECT_EQ(got.question_id, id_of(want.question));
      EXPECT_EQ(got.round, want.round);
      // Round 1 of a peer question must carry neither the correct answer nor the solution; both
      // come with round 2.
      EXPECT_EQ(got.options.contains("correct"), want.has_correct);
      EXPECT_EQ(!got.solution_md.empty(), want.has_solution);
      EXPECT_EQ(got.complex_id, want.in_block ? std::optional<std::int64_t>(db.block) : std::nullopt);
      const std::optional<std::int64_t> link = want.link == 'b'   ? std::optional(db.in_block)
                                               : want.link == 'r' ? std::optional(db.in_root)
                                                                  : std::nullopt;
      EXPECT_EQ(got.playlist_item_id, link);
      EXPECT_FALSE(got.deadline_ms);
    }
    // Only the case inside the block may list the block in the plan. The std::string makes this a
    // comparison of text rather than of pointers.
    EXPECT_EQ(plan.complexes.contains(db.block), c.name == std::string("inside a block once"));
  }
}

TEST(Plan, UnreadableTextsAndMissingQuestions) {
  StartDb db("plan-texts");
  const auto broken = db.question("open", "not json", "");
  db.exec("UPDATE questions SET i18n_json = '{}' WHERE id = ?1", broken);
  const auto translated = db.question("open", "{}", "");
  db.exec(R"(UPDATE questions SET i18n_json = '{"en":{"title":"Q"}}' WHERE id = ?1)", translated);
  auto a = db.args({broken, translated});
  const Plan plan = db.store->with([&](SQLite::Database& c) { return build_plan(c, a); });
  // Options that do not parse become an empty object instead of failing the plan, and an empty
  // translation object becomes null.
  EXPECT_EQ(plan.items[0].options, nlohmann::json::object());
  EXPECT_TRUE(plan.items[0].i18n.is_null());
  EXPECT_EQ(plan.items[1].i18n.at("en").at("title"), "Q");

  // An id that no question has. Unlike the unreadable texts above, this fails the whole plan with
  // "not_found".
  a.question_ids.push_back(987654);
  try {
    db.store->with([&](SQLite::Database& c) { return build_plan(c, a); });
    FAIL() << "a missing question was planned";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "not_found");
  }
}

TEST(Plan, BothPeerRoundsShareOneChoiceOrder) {
  StartDb db("plan-order");
  auto a = db.args({db.mc});
  a.peer_instruction_ids = {db.mc};
  const auto original = nlohmann::json::parse(R"(["a","b","c","d","e","f"])");
  // A shuffle may by chance give back the original order, so one moved order among the five seeds
  // is enough, while the two rounds must agree for each seed.
  bool moved = false;
  for (std::uint64_t seed = 1; seed <= 5; ++seed) {
    Plan plan = db.store->with([&](SQLite::Database& c) { return build_plan(c, a); });
    order_choices(plan, seed);
    EXPECT_EQ(plan.items[0].options.at("choices"), plan.items[1].options.at("choices"));
    moved = moved || plan.items[0].options.at("choices") != original;
  }
  EXPECT_TRUE(moved) << "no seed changed the order";
}

TEST(JoinCode, SixDigitsWithLeadingZeros) {
  EXPECT_EQ(six_digits(0), "000000");
  EXPECT_EQ(six_digits(42), "000042");
  EXPECT_EQ(six_digits(999999), "999999");
  // A code drawn from a small number would be shorter than six if its zeros were dropped; drawing
  // fifty makes that likely to show.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(draw_join_code().size(), 6u);
}

// SQLite calls this at each commit. Returning 0 lets the commit go on; another value would turn it
// into a rollback.
int count_commits(void* n) {
  ++*static_cast<int*>(n);
  return 0;
}

TEST(SessionRows, OneSavepointWithSortOrderFromSqId) {
  StartDb db("rows");
  const auto shuffled = db.mc;  // its options ask for shuffling
  std::vector<archive::SessionQuestionRow> rows;
  // Odd numbers use the shuffled question and even ones the open question, each third is in round
  // 2, and only number 2 has a playlist link. Row 3, for example, is shuffled and in round 2.
  for (std::int64_t sq = 1; sq <= 5000; ++sq)
    rows.push_back({sq, sq % 2 ? shuffled : db.open, sq % 3 == 0 ? 2 : 1,
                    sq == 2 ? std::optional<std::int64_t>(db.in_root) : std::nullopt});
  std::map<std::int64_t, std::int64_t> map;
  int commits = 0;
  const archive::NewSession s{std::nullopt, "verified", "001234", "en", db.root, true};
  const auto id = db.store->with([&](SQLite::Database& c) {
    // The hook is removed again before the lambda returns, because it holds a pointer to the local
    // counter and the connection lives on.
    sqlite3_commit_hook(c.getHandle(), count_commits, &commits);
    const auto out = archive::prepare_session_rows(c, s, rows, map);
    sqlite3_commit_hook(c.getHandle(), nullptr, nullptr);
    return out;
  });
  // One commit for the session and its 5000 questions. Without a surrounding savepoint each insert
  // would commit by itself.
  EXPECT_EQ(commits, 1);
  EXPECT_EQ(map.size(), 5000u);
  std::map<std::int64_t, std::int64_t> sort_of_row;
  db.store->with([&](SQLite::Database& c) {
    store::sql::for_each_row(
        c, "SELECT id, sort_order FROM session_questions WHERE session_id = ?1",
        [&](const SQLite::Statement& st) { sort_of_row[st.getColumn(0).getInt64()] = st.getColumn(1).getInt64(); }, id);
  });
  ASSERT_EQ(sort_of_row.size(), 5000u);
  // Sort order counts from 0 and sq_id from 1, so sq_id 1 is stored as 0 and 5000 as 4999.
  for (const auto& [sq, row] : map) EXPECT_EQ(sort_of_row.at(row), sq - 1);
  for (const auto& [sq, row] : map) {
    // The map is ordered by sq_id, so stopping here checks exactly the first four, which include
    // each kind of row.
    if (sq > 4) break;
    EXPECT_EQ(db.one<std::int64_t>("SELECT sort_order FROM session_questions WHERE id = ?1", row), sq - 1);
    EXPECT_EQ(db.one<std::int64_t>("SELECT shuffle FROM session_questions WHERE id = ?1", row), sq % 2 ? 1 : 0);
    EXPECT_EQ(db.one<std::int64_t>("SELECT round FROM session_questions WHERE id = ?1", row), sq % 3 == 0 ? 2 : 1);
    EXPECT_EQ(db.one<std::optional<std::int64_t>>("SELECT playlist_item_id FROM session_questions WHERE id = ?1", row),
              sq == 2 ? std::optional<std::int64_t>(db.in_root) : std::nullopt);
  }
  // The mode "verified" is stored as two columns, join_mode "named" and join_verified 1. Joined
  // with the language, the playlist and the probe flag this reads "named", "1", "en", the root's
  // id, "1".
  EXPECT_EQ(db.one<std::string>("SELECT join_mode || join_verified || question_lang || playlist_id || probe FROM "
                                "sessions WHERE id = ?1",
                                id),
            "named1en" + std::to_string(db.root) + "1");
}

TEST(SessionRows, AFailingRowLeavesNoSession) {
  StartDb db("rows-fail");
  std::map<std::int64_t, std::int64_t> map;
  // The first row is valid and the second names a missing question, so the failure comes when
  // there is already something to undo. The map must stay empty too, or it would point at rows
  // that were rolled back.
  const std::vector<archive::SessionQuestionRow> rows = {{1, db.open, 1, {}}, {2, 987654, 1, {}}};
  EXPECT_ANY_THROW(db.store->with([&](SQLite::Database& c) {
    return archive::prepare_session_rows(c, {std::nullopt, "anonymous", "000001", "de", std::nullopt, false}, rows,
                                         map);
  }));
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM sessions"), 0);
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM session_questions"), 0);
  EXPECT_TRUE(map.empty());
}

TEST(SessionRows, AppendedQuestions) {
  StartDb db("rows-append");
  std::map<std::int64_t, std::int64_t> map;
  const auto id = db.store->with([&](SQLite::Database& c) {
    return archive::prepare_session_rows(c, {std::nullopt, "anonymous", "000001", "de", std::nullopt, false},
                                         std::vector<archive::SessionQuestionRow>{{1, db.open, 1, {}}}, map);
  });
  // Appends to a session that already has sort order 0. The 2 passed here ends up as sort order 1,
  // and the link is set in a second step.
  const auto instant = db.store->with([&](SQLite::Database& c) {
    const auto row = archive::insert_session_question(c, id, db.mc, 2);
    archive::link_session_question_item(c, row, db.in_root);
    return row;
  });
  EXPECT_EQ(db.one<std::string>("SELECT round || '/' || sort_order || '/' || shuffle || '/' || playlist_item_id FROM "
                                "session_questions WHERE id = ?1",
                                instant),
            "1/1/1/" + std::to_string(db.in_root));
  // Stops at the first failing row; what came before stays.
  const std::vector<archive::SessionQuestionRow> more = {
      {3, db.poll, 1, db.in_block}, {4, 987654, 1, {}}, {5, db.open, 1, {}}};
  // Unlike prepare_session_rows this is not all or nothing: 3 is stored and mapped, 4 fails, and 5
  // is never tried.
  EXPECT_ANY_THROW(db.store->with([&](SQLite::Database& c) { archive::insert_session_questions(c, map, more, id); }));
  EXPECT_TRUE(map.contains(3));
  EXPECT_FALSE(map.contains(4));
  EXPECT_FALSE(map.contains(5));
  EXPECT_EQ(db.one<std::int64_t>("SELECT sort_order FROM session_questions WHERE id = ?1", map.at(3)), 2);
}

}  // namespace
}  // namespace zv::live
