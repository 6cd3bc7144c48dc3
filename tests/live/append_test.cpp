/*
 * Checks how questions are appended to a running session, from the pure block renaming up to a
 * participant's stored answer. Most tests drive the bound commands on a bench and then compare
 * three places that must agree: the answer with its sq_ids, the session_questions rows found
 * through sq_rows, and the plan in the newest cockpit snapshot. The sq_id comes from the session's
 * next_sq_id counter, which some tests set beforehand to make the numbers predictable. Snapshots
 * and answers arrive asynchronously, so they are awaited rather than read once. Refusals are
 * checked for their message and for what they leave behind.
 */
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <set>

#include "append_lesson.hpp"
#include "common/error.hpp"
#include "live/append.hpp"
#include "live/exit.hpp"
#include "server/server_harness.hpp"
#include "steer_lesson.hpp"

namespace zv::live {
namespace {

using nlohmann::json;
using testing::AddLesson;
using testing::InterfaceLanguage;
namespace state = session::state;

// Expected both from the direct call and from the command, and valid while the interface language
// is German.
constexpr const char* kRepeat_de = "Wiederholen geht nur für genau einen Fragenblock";

// Makes one item per entry, numbered from 13, with the given block or none. The tests that use 13
// as the new block's number rely on this start.
std::vector<state::PlaylistItem> in_block(std::vector<std::optional<std::int64_t>> blocks) {
  std::vector<state::PlaylistItem> items;
  std::int64_t n = 13;
  for (const auto& b : blocks) {
    state::PlaylistItem item;
    item.sq_id = n++;
    item.complex_id = b;
    items.push_back(std::move(item));
  }
  return items;
}

// A repeated run gets a block of its own under the negated first number: 7 becomes -13, and the
// old key is gone. The base title takes the interface language's suffix, while each overlay entry
// takes the one of its own language. The "de" entry has no title, so it starts from the base title
// "Mechanik"; an overlay that is null or an array is replaced by one with an English title.
TEST(RepeatedRun, TitlesPerLanguageAndTheNewId) {
  struct Case {
    const char* what;
    json overlay;
    json expected;
  };
  const std::vector<Case> cases{
      {"no overlay gets an English one", nullptr, json{{"en", {{"title", "Mechanik · run 2"}}}}},
      {"own titles, the base title where none, non-objects left alone",
       json{{"en", {{"title", "Mechanics"}, {"preamble_md", "P"}}}, {"de", json::object()}, {"xx", "odd"}},
       json{{"en", {{"title", "Mechanics · run 2"}, {"preamble_md", "P"}}},
            {"de", {{"title", "Mechanik · Durchlauf 2"}}},
            {"xx", "odd"}}},
      {"an overlay that is no object starts empty", json::array({1}), json{{"en", {{"title", "Mechanik · run 2"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Three items, so that moving just the first one to the new block would show.
    auto items = in_block({7, 7, 7});
    std::map<std::int64_t, state::ComplexInfo> blocks{{7, {"Mechanik", "intro", c.overlay}}};
    append::mark_repeated_run(items, blocks, 2, 13);
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_TRUE(blocks.contains(-13));
    EXPECT_EQ(blocks.at(-13).title, "Mechanik · Durchlauf 2");
    EXPECT_EQ(blocks.at(-13).preamble, "intro");
    EXPECT_EQ(blocks.at(-13).i18n, c.expected);
    for (const auto& item : items) EXPECT_EQ(item.complex_id, -13);
  }
  // Now the base title must follow the interface language too. The object sets German again at the
  // end of the scope, which later tests count on.
  InterfaceLanguage english("en");
  auto items = in_block({7});
  std::map<std::int64_t, state::ComplexInfo> blocks{{7, {"Mechanik", "", nullptr}}};
  append::mark_repeated_run(items, blocks, 3, 20);
  EXPECT_EQ(blocks.at(-20).title, "Mechanik · run 3");
}

// A repeat is accepted when all items share one block. Two blocks, an item outside, or no block at
// all are refused with the same message.
TEST(RepeatedRun, OnlyOneBlockHoldingEveryItem) {
  struct Case {
    const char* what;
    std::vector<std::optional<std::int64_t>> items;
    std::vector<std::int64_t> blocks;
  };
  const std::vector<Case> cases{
      {"two blocks", {7, 8}, {7, 8}},
      {"one item outside", {7, std::nullopt}, {7}},
      {"no block", {std::nullopt}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto items = in_block(c.items);
    std::map<std::int64_t, state::ComplexInfo> blocks;
    for (const auto id : c.blocks) blocks[id] = {"B", "", nullptr};
    try {
      append::mark_repeated_run(items, blocks, 2, 13);
      ADD_FAILURE() << "accepted";
    } catch (const AppError& e) {
      EXPECT_EQ(e.message(), kRepeat_de);
    }
    // After a refusal the map still holds as many blocks as before, so none was added or renamed
    // on the way.
    EXPECT_EQ(blocks.size(), c.blocks.size());
  }
}

// A second block "Mechanik" with three questions beside the fixture's block.
struct Mechanik {
  explicit Mechanik(testing::StartDb& db) {
    block = db.node(db.root, "complex", "Mechanik");
    // The questions are the fixture's own, placed a second time. The playlist item, not the
    // question, therefore tells which block is meant, and the two lists must stay parallel.
    for (const auto q : {db.open, db.poll, db.mc}) {
      questions.push_back(q);
      items.push_back(db.item(block, q));
    }
  }
  std::int64_t block = 0;
  std::vector<std::int64_t> questions, items;
};

TEST(AppendItems, NumbersRowsAndTheEndOfThePlan) {
  AddLesson l("append-numbers");
  // Moves the counter past the plan's 1 and 2, so that numbers taken from the plan's length would
  // be noticed.
  l.set_next_sq_id(13);
  // The lists are read in pairs: poll with its item, open with 0, which stands for no playlist
  // item and is stored as null.
  const auto added = l.ok("session_append_playlist_items",
                          {{"questionIds", {l.db.poll, l.db.open}}, {"playlistItemIds", {l.db.in_root, 0}}});
  EXPECT_EQ(added, json::parse(R"([{"sq_id":13,"complex_id":null},{"sq_id":14,"complex_id":null}])"));
  EXPECT_EQ(l.next_sq_id(), 15);
  const auto rows = l.sq_rows();
  ASSERT_TRUE(rows.contains(13) && rows.contains(14));
  const auto row_text = [&](std::int64_t sq) {
    return l.db.one<std::string>(
        "SELECT session_id || '/' || question_id || '/' || round || '/' || sort_order || '/' "
        "|| coalesce(playlist_item_id, '-') FROM session_questions WHERE id = ?1",
        rows.at(sq));
  };
  const auto sid = std::to_string(l.session_id);
  // The sort order is the sq_id minus one: 13 is stored with 12 and 14 with 13. The row's own id
  // is a different number, which is why it is looked up through rows.
  EXPECT_EQ(row_text(13), sid + "/" + std::to_string(l.db.poll) + "/1/12/" + std::to_string(l.db.in_root));
  EXPECT_EQ(row_text(14), sid + "/" + std::to_string(l.db.open) + "/1/13/-");
  l.ok("session_open_question", {{"sqId", 1}});
  // The appended numbers come after the planned ones, and the gap from 2 to 13 stays visible.
  EXPECT_TRUE(l.plan_is({1, 2, 13, 14}));
}

// Three questions become four items. The first mc_single is asked in two rounds, 3 and 4, that
// share a playlist item. The poll is listed for peer instruction too but is added once, and so is
// the second mc_single, because it belongs to a block.
TEST(AppendItems, PeerPairsAndSingleItems) {
  AddLesson l("append-peer");
  const auto added = l.ok("session_append_playlist_items", {{"questionIds", {l.db.mc, l.db.poll, l.db.mc}},
                                                            {"playlistItemIds", {l.db.in_root, 0, l.db.in_block}},
                                                            {"peerInstructionIds", {l.db.mc, l.db.poll}}});
  // The pair, the poll once, the block's question once and in its block.
  EXPECT_EQ(added, json::parse(R"([{"sq_id":3,"complex_id":null},{"sq_id":4,"complex_id":null},
                                   {"sq_id":5,"complex_id":null},{"sq_id":6,"complex_id":)" +
                               std::to_string(l.db.block) + "}]"));
  const auto rows = l.sq_rows();
  const auto round_and_item = [&](std::int64_t sq) {
    return l.db.one<std::string>(
        "SELECT round || '/' || coalesce(playlist_item_id, '-') FROM session_questions "
        "WHERE id = ?1",
        rows.at(sq));
  };
  EXPECT_EQ(round_and_item(3), "1/" + std::to_string(l.db.in_root));
  EXPECT_EQ(round_and_item(4), "2/" + std::to_string(l.db.in_root));
  EXPECT_EQ(round_and_item(5), "1/-");
  EXPECT_EQ(round_and_item(6), "1/" + std::to_string(l.db.in_block));
  EXPECT_TRUE(l.latest([&](const json& snap) {
    std::map<std::int64_t, json> by_sq;
    for (const auto& e : snap.at("playlist")) by_sq[e.at("sq_id").get<std::int64_t>()] = e;
    // Two planned items plus four new ones make six. The size is tested first because an older
    // snapshot lacks the new numbers, and reading a field of a missing entry would throw. Of the
    // pair, the second round alone is marked as having a solution.
    return by_sq.size() == 6 && by_sq[3].at("round") == 1 && by_sq[4].at("round") == 2 &&
           !by_sq[3].at("has_solution").get<bool>() && by_sq[4].at("has_solution").get<bool>() &&
           by_sq[6].at("complex_id") == l.db.block && snap.at("complexes").contains(std::to_string(l.db.block));
  }));
}

// The whole path of a repeat: the first number, 13, names the block -13, all three items carry it,
// and the counter ends at 16. The snapshot must also hold the renamed block with its title in both
// languages.
TEST(AppendItems, ARepeatedRunIsAUnitOfItsOwn) {
  AddLesson l("append-repeat");
  const Mechanik m(l.db);
  l.set_next_sq_id(13);
  const auto added = l.ok("session_append_playlist_items",
                          {{"questionIds", m.questions}, {"playlistItemIds", m.items}, {"repeatRun", 2}});
  EXPECT_EQ(
      added,
      json::parse(R"([{"sq_id":13,"complex_id":-13},{"sq_id":14,"complex_id":-13},{"sq_id":15,"complex_id":-13}])"));
  EXPECT_TRUE(l.latest([](const json& snap) {
    const auto& blocks = snap.at("complexes");
    // The snapshot looked at may date from before the append. Returning false keeps the wait
    // going, where at() would throw.
    if (!blocks.contains("-13")) return false;
    const auto& b = blocks.at("-13");
    return b.at("title") == "Mechanik · Durchlauf 2" && b.at("i18n").at("en").at("title") == "Mechanik · run 2";
  }));
  EXPECT_EQ(l.next_sq_id(), 16);
}

TEST(AppendItems, RefusalsWriteNothing) {
  AddLesson l("append-refused");
  const Mechanik m(l.db);
  // Taken after the second block is set up and before the first refused call, as the baseline for
  // all the row counts below.
  const auto sessions_rows = l.count("session_questions");
  struct Case {
    const char* what;
    json args;
    const char* de;
    const char* en;
  };
  // In the last two cases the lists are valid in themselves, and the repeat alone makes them fail.
  // The question outside is db.open again, but with item 0, so it has no block.
  const std::vector<Case> cases{
      {"no questions",
       {{"questionIds", json::array()}, {"playlistItemIds", json::array()}},
       "Keine Fragen zum Nachlegen",
       "No questions to append"},
      {"lists of different length",
       {{"questionIds", {l.db.open, l.db.poll}}, {"playlistItemIds", {0}}},
       "Keine Fragen zum Nachlegen",
       "No questions to append"},
      {"a repeat over two blocks",
       {{"questionIds", {m.questions[0], l.db.mc}}, {"playlistItemIds", {m.items[0], l.db.in_block}}, {"repeatRun", 2}},
       kRepeat_de,
       "Repeating works for exactly one question block"},
      {"a repeat with a question outside",
       {{"questionIds", {m.questions[0], l.db.open}}, {"playlistItemIds", {m.items[0], 0}}, {"repeatRun", 2}},
       kRepeat_de,
       "Repeating works for exactly one question block"},
  };
  // Each case runs in both languages, since the message follows the interface language at the time
  // of the call.
  for (const char* locale : {"de", "en"}) {
    InterfaceLanguage language(locale);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(locale) + ": " + c.what);
      EXPECT_EQ(l.refusal("session_append_playlist_items", c.args), std::string(locale) == "de" ? c.de : c.en);
    }
  }
  // An unknown question is the store's refusal, before any number is drawn.
  const auto unknown =
      l.failure("session_append_playlist_items", {{"questionIds", {l.db.open, 987654}}, {"playlistItemIds", {0, 0}}});
  EXPECT_EQ(unknown.value("code", ""), "not_found");
  EXPECT_EQ(l.count("session_questions"), sessions_rows);
  // The plan holds 1 and 2, so 3 shows that none of the refused calls drew a number.
  EXPECT_EQ(l.next_sq_id(), 3);
  EXPECT_TRUE(l.plan_is({1, 2}));

  // Once the session has ended, the same command must refuse with a message of its own and still
  // write no row. The language is German again here, as the loop's object has gone out of scope.
  end_session_on_exit(l.db.mgr, *l.db.store);
  EXPECT_EQ(l.refusal("session_append_playlist_items", {{"questionIds", {l.db.open}}, {"playlistItemIds", {0}}}),
            "Keine laufende Session");
  EXPECT_EQ(l.count("session_questions"), sessions_rows);
}

// An engine that refuses keeps nothing, but the rows and numbers stay used.
TEST(AppendItems, AfterAnEngineRefusalTheRowsStay) {
  // The session is already in its ended phase, so the engine turns the question down after its row
  // has been written.
  testing::Lesson l([](state::SessionState& s) { s.phase = state::Phase::Ended; });
  ::zv::commands::live_add::bind(l.bench.registry);
  (void)l.mgr->with_active([](ActiveSession& s) { return s.next_sq_id = 6; });
  const auto question = l.db.one<std::int64_t>("SELECT min(id) FROM questions");
  EXPECT_EQ(l.refusal("session_append_playlist_items", {{"questionIds", {question}}, {"playlistItemIds", {0}}}),
            "Die Session ist beendet");
  // The number drawn was 6, so the row left behind has the sort order 5.
  EXPECT_EQ(l.db.one<std::int64_t>("SELECT count(*) FROM session_questions WHERE session_id = ?1 AND sort_order = 5",
                                   l.db.session_id),
            1);
  // The counter is not set back, so a later addition gets 7 and cannot collide with the row that
  // stayed.
  EXPECT_EQ(l.mgr->with_active([](ActiveSession& s) { return s.next_sq_id; }), 7);
}

// Two instant questions and an append at the same time draw different numbers.
TEST(AppendItems, AdditionsAtOnceNeverShareANumber) {
  AddLesson l("append-race");
  std::vector<std::future<zv::testing::Answer>> calls;
  for (int round = 0; round < 3; ++round) {
    // start returns without waiting for the answer, so all nine calls can overlap. The futures are
    // collected and read further down.
    calls.push_back(*l.bench.start("session_add_instant_question", R"({"qtype":"open"})"));
    calls.push_back(*l.bench.start("session_add_instant_question", R"({"qtype":"poll"})"));
    calls.push_back(*l.bench.start("session_append_playlist_items",
                                   json{{"questionIds", {l.db.open, l.db.poll}}, {"playlistItemIds", {0, 0}}}.dump()));
  }
  // A multiset keeps duplicates, so a number drawn twice stays visible in the comparison.
  std::multiset<std::int64_t> numbers;
  for (auto& c : calls) {
    ASSERT_EQ(c.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto a = c.get();
    ASSERT_TRUE(a.ok) << a.json;
    const auto v = a.value();
    // An instant question answers with a bare number, an append with a list of items.
    if (v.is_number()) {
      numbers.insert(v.get<std::int64_t>());
    } else {
      for (const auto& item : v) numbers.insert(item.at("sq_id").get<std::int64_t>());
    }
  }
  std::multiset<std::int64_t> expected;
  // Three rounds of one, one and two new items make twelve numbers, 3 to 14, and leave the counter
  // at 15. Which call gets which number is open.
  for (std::int64_t n = 3; n < 15; ++n) expected.insert(n);
  EXPECT_EQ(numbers, expected);
  EXPECT_EQ(l.next_sq_id(), 15);
  const auto rows = l.sq_rows();
  for (const auto n : expected) {
    ASSERT_TRUE(rows.contains(n)) << n;
    // The rule that the sort order is the sq_id minus one must hold under concurrency too, or rows
    // and plan would be ordered differently.
    EXPECT_EQ(l.db.one<std::int64_t>("SELECT sort_order FROM session_questions WHERE id = ?1", rows.at(n)), n - 1);
  }
}

// Follows an answer from a connected device to the answers table, for both rounds of a pair and
// for a question with free text. It shows that each new number leads to its own session_questions
// row.
TEST(AppendItems, AParticipantsAnswerToEachNewItemIsStored) {
  AddLesson l("append-answer");
  server::testing::Device phone(l.info.port);
  ASSERT_TRUE(phone.open());
  phone.join("phone-1", l.info.code);
  // The device must have joined and received its state before the first question opens.
  ASSERT_TRUE(phone.read_until("state", std::chrono::seconds(5)));

  const auto mc = l.db.question(
      "mc_single",
      R"({"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"},{"id":"c","text_md":"C"}],"correct":["a"]})",
      "because a");
  const auto added =
      l.ok("session_append_playlist_items",
           {{"questionIds", {mc, l.db.open}}, {"playlistItemIds", {0, 0}}, {"peerInstructionIds", {mc}}});
  ASSERT_EQ(added.size(), 3u);
  const auto rows = l.sq_rows();
  // In the order of the added items: round one, round two, free text. The rounds get different
  // choices, b and c, so an answer stored under the wrong round would not match.
  const std::vector<json> payloads{{{"choice", "b"}}, {{"choice", "c"}}, {{"text", "drei"}}};
  for (std::size_t i = 0; i < added.size(); ++i) {
    const auto sq = added[i].at("sq_id").get<std::int64_t>();
    SCOPED_TRACE(sq);
    l.ok("session_open_question", {{"sqId", sq}});
    // The answer is sent once the device has seen the question open, so the submission cannot
    // overtake the opening.
    ASSERT_TRUE(phone.read_until("question_open", std::chrono::seconds(5)));
    phone.send(json{{"v", 2},
                    {"t", "answer_submit"},
                    {"d", {{"sq_id", sq}, {"submit_id", "s" + std::to_string(sq)}, {"payload", payloads[i]}}}}
                   .dump());
    // Storing happens after the send returns, hence the wait. The query compares the payload as
    // text and wants exactly one row, so a lost or doubled answer fails.
    EXPECT_TRUE(testing::eventually([&] {
      return l.db.one<std::int64_t>("SELECT count(*) FROM answers WHERE session_question_id = ?1 AND payload_json = ?2",
                                    rows.at(sq), payloads[i].dump()) == 1;
    }));
    // Closed before the next round of the loop opens another question.
    l.ok("session_close_question", {{"sqId", sq}});
  }
}

}  // namespace
}  // namespace zv::live
