/*
 * Exercises how a session draws its next questions from a playlist, how the resume marker and the
 * time log are kept, and how the texts of complex blocks are put together. The feed tests build a
 * tree of nodes and items, start a session on it, then alternate between asking for the next run
 * and recording runs, because a recorded run is what takes an item out of the offer. Commands are
 * called with JSON arguments through ok, fails and code_of, while the pl functions work directly
 * on the database handed in by with. Stored results are mostly read back by SQL, so a check does
 * not lean on the function it tests.
 */
#include <algorithm>
#include <vector>

#include "common/i18n.hpp"
#include "playlists/fixture.hpp"

namespace zv::testing {
namespace {

namespace pl = playlists;
using nlohmann::json;

// Puts the feed query and the recording of a run behind short calls, so that a test reads as a
// sequence of offers and uses.
class LiveFeed : public PlaylistDb {
 protected:
  // Empty when nothing is left to offer, and also for a session without a node or an unknown
  // session id.
  std::optional<pl::NextEntries> next(Id session_id) {
    return with([&](SQLite::Database& db) { return pl::next_open_entries(db, session_id); });
  }
  // The items of the next run, or an empty list when none is offered.
  std::vector<Id> next_items(Id session_id) {
    const auto e = next(session_id);
    return e ? e->item_ids : std::vector<Id>{};
  }
  // Records a run without the time that other tests pass as third argument; that alone is enough
  // to take the item out of the offer.
  void queue(Id session_id, Id item_id) { run(session_id, item_id, std::nullopt); }
};

// The tree reads a, then sub with c, then b. A run holds neighbouring items of one node, so the
// sub-section splits N in two and the offers are {a}, {c}, {b}.
TEST_F(LiveFeed, RunsFollowTheLinearOrderNodeByNode) {
  const Id r = root();
  const Id n = section(r, "N");
  const Id a = item(n, question("a"));
  const Id sub = section(n, "sub");
  const Id c = item(sub, question("c"));
  const Id b = item(n, question("b"));
  const Id sid = session(r);

  const auto e = next(sid);
  // ASSERT and not EXPECT, because the lines below dereference e, which is undefined for an empty
  // optional.
  ASSERT_TRUE(e);
  EXPECT_EQ(e->node_id, n);
  EXPECT_EQ(e->node_name, "N");
  EXPECT_EQ(e->item_ids, std::vector<Id>{a});  // the sub-section's item ends the run
  // The question's id was not kept when a was made, so it is looked up through the item row.
  EXPECT_EQ(e->question_ids, std::vector<Id>{one<Id>("SELECT question_id FROM playlist_items WHERE id = ?1", a)});
  queue(sid, a);
  EXPECT_EQ(next_items(sid), std::vector<Id>{c});
  queue(sid, c);
  EXPECT_EQ(next_items(sid), std::vector<Id>{b});
  queue(sid, b);
  // With the three items used there is no run at all, rather than a run with an empty list.
  EXPECT_FALSE(next(sid));
}

// An item drops out when it has run in a session, when its question is archived or when its
// section is skipped. The first two kinds sit between a and c here and do not split the run.
TEST_F(LiveFeed, UsedArchivedAndSkippedItemsAreNeverOffered) {
  const Id r = root();
  const Id a = item(r, question("a"));
  const Id b = item(r, question("b"));
  Q archived;
  archived.archived = true;
  item(r, question(archived));
  const Id c = item(r, question("c"));
  // Set on the item, not on the question. The offer then names c's question twice: among
  // question_ids and again in pi_question_ids.
  exec("UPDATE playlist_items SET peer_instruction = 1 WHERE id = ?1", c);
  const Id skipped = section(r, "skipped");
  item(skipped, question("hidden"));
  ok("playlist_set_skipped", {{"id", skipped}, {"skipped", true}});

  // This run belongs to another session of the same playlist, so use counts across sessions and
  // not just in the one being fed.
  run(session(r), b);  // used in an earlier session
  const Id sid = session(r);
  const auto e = next(sid);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->item_ids, (std::vector<Id>{a, c}));  // b passed over without ending the run
  EXPECT_EQ(e->pi_question_ids, std::vector<Id>{one<Id>("SELECT question_id FROM playlist_items WHERE id = ?1", c)});
  queue(sid, a);
  queue(sid, c);
  EXPECT_FALSE(next(sid));
  // The comparison is sensitive to order, so the order of the JSON keys is checked along with
  // their names. A type that sorts its keys would put item_ids first and fail.
  EXPECT_EQ(keys_of(pl::to_json(*e)),
            (std::vector<std::string>{"node_id", "node_name", "question_ids", "item_ids", "pi_question_ids"}));
}

// A pool of n offers at most n minus the node's own items already in the session. With n = 2 and
// five items, nothing used gives p0 and p1; p2 used leaves one place, for p0; p2 and p4 used close
// the pool although p0, p1 and p3 never ran.
TEST_F(LiveFeed, PoolsLimitTheirOwnItemsOnly) {
  const Id r = root();
  const Id pool = section(r, "pool");
  std::vector<Id> items;
  for (int k = 0; k < 5; ++k) items.push_back(item(pool, question("p" + std::to_string(k))));
  const Id inner = section(pool, "inner");
  const Id i1 = item(inner, question("i1"));
  const Id i2 = item(inner, question("i2"));
  const Id after = section(r, "after");
  const Id x = item(after, question("x"));
  ok("playlist_set_pool", {{"id", pool}, {"n", 2}});
  const Id sid = session(r);

  EXPECT_EQ(next_items(sid), (std::vector<Id>{items[0], items[1]}));
  queue(sid, items[2]);  // one of the pool's items is already in the session
  EXPECT_EQ(next_items(sid), (std::vector<Id>{items[0]}));
  queue(sid, items[4]);  // two: the pool is spent; the sub-section is not limited by it
  EXPECT_EQ(next_items(sid), (std::vector<Id>{i1, i2}));
  // The limit is set while the session is under way and holds from the next query on: inner now
  // offers one of its two items.
  ok("playlist_set_pool", {{"id", inner}, {"n", 1}});
  EXPECT_EQ(next_items(sid), (std::vector<Id>{i1}));
  // i1 fills inner's pool of one, so i2 is left out and the feed goes on to the next section.
  queue(sid, i1);
  EXPECT_EQ(next_items(sid), (std::vector<Id>{x}));
}

// The session hangs on the section, yet the first offer is the root's own item: the feed starts at
// the top of the tree, not at the session's node.
TEST_F(LiveFeed, TheWholeMainPlaylistFeedsASessionOfASection) {
  const Id r = root();
  const Id first = item(r, question("first"));
  const Id s = section(r);
  item(s, question("in section"));
  EXPECT_EQ(next_items(session(s)), std::vector<Id>{first});
  EXPECT_FALSE(next(session()));  // no node
  EXPECT_FALSE(next(9999));       // no session
}

// The marker is a pair of columns on the main playlist's row. Both targets must lie in the tree of
// rootId, and rootId must itself be a main playlist. A call writes the pair as a whole, and a
// refused call leaves the old pair in place.
TEST_F(LiveFeed, ResumeMarker) {
  // The message compared below is the German one, so the interface language is fixed first.
  common::i18n::set_locale("de");
  const Id r = root("R"), other = root("O");
  const Id s = section(r);
  const Id it = item(s, question());
  const Id foreign = item(other, question());
  // Reads both columns as optionals, so that NULL compares as an empty value and not as some
  // number.
  const auto marker = [&] {
    return std::pair{one<std::optional<Id>>("SELECT next_node_id FROM playlists WHERE id = ?1", r),
                     one<std::optional<Id>>("SELECT next_item_id FROM playlists WHERE id = ?1", r)};
  };
  ok("playlist_set_next", {{"rootId", r}, {"nodeId", s}, {"itemId", it}});
  EXPECT_EQ(marker(), (std::pair<std::optional<Id>, std::optional<Id>>{s, it}));
  EXPECT_EQ(tree(r)["nodes"][0]["next_item_id"], it);

  const json e = fails("playlist_set_next", {{"rootId", r}, {"nodeId", other}});
  EXPECT_EQ(e["code"], "invalid");
  EXPECT_EQ(e["message"], "Die Marke muss in derselben Playlist liegen");
  EXPECT_EQ(code_of("playlist_set_next", {{"rootId", r}, {"itemId", foreign}}), "invalid");
  // A section is not accepted as rootId: the answer is not_found although the row exists.
  EXPECT_EQ(code_of("playlist_set_next", {{"rootId", s}}), "not_found");
  // An item id without a row ends in db, while an existing item of another playlist ends in
  // invalid.
  EXPECT_EQ(code_of("playlist_set_next", {{"rootId", r}, {"itemId", 9999}}), "db");
  // The pair from the first call has outlived all four refusals.
  EXPECT_EQ(marker(), (std::pair<std::optional<Id>, std::optional<Id>>{s, it}));

  // itemId is left out here and its column is cleared too.
  ok("playlist_set_next", {{"rootId", r}, {"nodeId", nullptr}});
  EXPECT_EQ(marker(), (std::pair<std::optional<Id>, std::optional<Id>>{}));
  ok("playlist_set_next", {{"rootId", r}, {"itemId", it}});
  // The unknown id has to be passed over silently; an exception from it would leave the lambda and
  // fail the test.
  with([&](SQLite::Database& db) {
    pl::playlist_clear_next(db, s);  // from any node of the tree
    pl::playlist_clear_next(db, 9999);
  });
  EXPECT_EQ(marker(), (std::pair<std::optional<Id>, std::optional<Id>>{}));
}

// A session has at most one open row, recognised by its missing ended_at. Opening again while it
// runs adds nothing; opening after a close starts a new row.
TEST_F(LiveFeed, TimeLog) {
  const Id r = root();
  const Id s = section(r);
  const Id sid = session(s);
  const auto open_rows = [&] {
    return one<int>("SELECT count(*) FROM playlist_time_log WHERE session_id = ?1 AND ended_at IS NULL", sid);
  };
  with([&](SQLite::Database& db) {
    pl::time_open(db, s, sid);
    pl::time_open(db, s, sid);  // a second un-pause must not book the time twice
  });
  EXPECT_EQ(open_rows(), 1);
  with([&](SQLite::Database& db) { pl::time_close(db, sid); });
  EXPECT_EQ(open_rows(), 0);
  with([&](SQLite::Database& db) { pl::time_open(db, s, sid); });
  // Two rows, one from before the close and one from after it. Had the second time_open ended the
  // first row and begun another, there would be three.
  EXPECT_EQ(one<int>("SELECT count(*) FROM playlist_time_log WHERE session_id = ?1", sid), 2);
  // The session still has an open row at this point, so the node must be checked even when there
  // would be nothing to open.
  EXPECT_THROW(with([&](SQLite::Database& db) { pl::time_open(db, 9999, sid); }), AppError);
}

// The repair ends each open row at the latest activity of its session, but not before the row's
// own start. quiet, early, late and gone each stand for one case.
TEST_F(LiveFeed, StartUpRepairNeverEndsBeforeTheStart) {
  const Id r = root();
  const Id it = item(r, question());
  const Id quiet = session(r), early = session(r), late = session(r), gone = session(r);
  const Id early_run = run(early, it, "2026-01-01 09:00:00", "2026-01-01 09:05:00");
  answer(early_run, participant(early, "p"), "{}");
  // The test makes a single answer, so the update needs no condition.
  exec("UPDATE answers SET submitted_at = '2026-01-01 09:03:00'");
  const Id late_run = run(late, it, "2026-01-01 10:00:00");
  // late now has a run at 10:00, a reveal at 10:30 and a session end at 10:20. The reveal must win
  // although it lies after the end of the session.
  exec("UPDATE session_questions SET revealed_at = '2026-01-01 10:30:00' WHERE id = ?1", late_run);
  exec("UPDATE sessions SET ended_at = '2026-01-01 10:20:00' WHERE id = ?1", late);
  // Each row gets a start time of its own, because the loop at the end finds the rows by that
  // column alone.
  exec(
      "INSERT INTO playlist_time_log (playlist_id, session_id, started_at) VALUES "
      "(?1, ?2, '2026-01-01 08:00:00'), (?1, ?3, '2026-01-01 09:10:00'), (?1, ?4, '2026-01-01 10:00:00'), "
      "(?1, ?5, '2026-01-01 11:00:00'), (?1, NULL, '2026-01-01 12:00:00')",
      r, quiet, early, late, gone);
  exec(
      "INSERT INTO playlist_time_log (playlist_id, session_id, started_at, ended_at) VALUES "
      "(?1, ?2, '2026-01-01 07:00:00', '2026-01-01 07:30:00')",
      r, quiet);
  // Deleted only after its log row was written, so that the row is left with no session to take a
  // time from.
  exec("DELETE FROM sessions WHERE id = ?1", gone);
  with([](SQLite::Database& db) { pl::time_close_orphans(db); });
  struct Case {
    const char* started;
    const char* ended;
  };
  // In the third case the latest activity is 09:05 and the row starts at 09:10; taking the
  // activity as the end would give a duration of minus five minutes.
  const Case cases[] = {
      {"2026-01-01 07:00:00", "2026-01-01 07:30:00"},  // closed rows stay
      {"2026-01-01 08:00:00", "2026-01-01 08:00:00"},  // no activity: its own start
      {"2026-01-01 09:10:00", "2026-01-01 09:10:00"},  // activity before the start: not earlier than it
      {"2026-01-01 10:00:00", "2026-01-01 10:30:00"},  // the latest of answers, questions and the end
      {"2026-01-01 11:00:00", "2026-01-01 11:00:00"},  // session gone
      {"2026-01-01 12:00:00", "2026-01-01 12:00:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(one<std::string>("SELECT ended_at FROM playlist_time_log WHERE started_at = ?1", c.started), c.ended)
        << c.started;
}

// b ran in two sessions but is listed once, and the item that never ran is missing. Sorting frees
// the check from the order of the result; a was made before b and has the lower id.
TEST_F(LiveFeed, UsedItemsOfASubtree) {
  const Id r = root();
  const Id s = section(r);
  const Id a = item(r, question()), b = item(s, question());
  item(s, question());
  const Id sid = session(r);
  run(sid, a);
  run(sid, b);
  run(session(r), b);
  auto all = ok("playlist_used_items", {{"rootId", r}}).get<std::vector<Id>>();
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<Id>{a, b}));
  // Asked from the section, the list leaves out a, which hangs on the root.
  EXPECT_EQ(ok("playlist_used_items", {{"rootId", s}}), json::array({b}));
}

class BlockTexts : public PlaylistDb {};

// The text is the scenario, then the preambles from the outermost node down to the block, joined
// by blank lines: S, P from the section and A from the block give "S\n\nP\n\nA".
TEST_F(BlockTexts, ScenarioThenPreamblesFromTheTopDown) {
  const Id t = topic("T");
  const Id scn = scenario(t, "Fall", "S", 0, R"({"en":{"body_md":"S-en"}})");
  const Id r = root();
  const Id sec = section(r, "Teil");
  exec("UPDATE playlists SET preamble_md = '   ' WHERE id = ?1", r);  // blank: no empty paragraph
  exec("UPDATE playlists SET preamble_md = 'P' WHERE id = ?1", sec);
  const Id blk = section(sec, "Block");
  ok("playlist_set_complex",
     {{"id", blk}, {"complex", true}, {"preambleMd", "A"}, {"scenarioId", scn}, {"i18nJson", "{}"}});
  // The French name equals the base name on purpose: a translation that changes nothing must not
  // turn up in the result.
  ok("playlist_rename",
     {{"id", blk}, {"name", "Block"}, {"i18nJson", R"({"en":{"name":"Block en"},"fr":{"name":"Block"}})"}});
  const Id in_block = item(blk, question());
  const Id in_section = item(sec, question());
  const Id bare = section(r, "bare");
  ok("playlist_set_complex", {{"id", bare}, {"complex", true}, {"i18nJson", "{}"}});
  const Id in_bare = item(bare, question());

  // in_section lies under no complex node and 9999 names no item, so three ids give one entry and
  // no error.
  const auto base = with([&](SQLite::Database& db) { return pl::complex_meta(db, {in_block, in_section, 9999}, ""); });
  ASSERT_EQ(base.size(), 1u);
  EXPECT_EQ(base[0].title, "Block");
  EXPECT_EQ(base[0].preamble_md, "S\n\nP\n\nA");
  EXPECT_EQ(base[0].item_id, in_block);
  EXPECT_EQ(base[0].complex_id, blk);
  EXPECT_TRUE(base[0].i18n.is_null());

  // in_bare is expected first, as in the request, although in_block was created earlier.
  const auto all = with([&](SQLite::Database& db) { return pl::complex_meta_all(db, {in_bare, in_block}); });
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].preamble_md, "");
  EXPECT_TRUE(all[0].i18n.is_null());  // no language differs

  ok("playlist_rename", {{"id", bare}, {"name", "bare"}, {"i18nJson", R"({"en":{"name":"bare en"}})"}});
  const auto renamed = with([&](SQLite::Database& db) { return pl::complex_meta_all(db, {in_bare}); });
  ASSERT_EQ(renamed.size(), 1u);
  // The preamble is empty in English as well, so the entry holds the title alone.
  EXPECT_EQ(renamed[0].i18n, json::parse(R"({"en":{"title":"bare en"}})"));
  // The scenario is translated, P and A are not: the English text takes S-en and fills the rest
  // from the base texts.
  EXPECT_EQ(all[1].i18n, json::parse(R"({"en":{"title":"Block en","preamble_md":"S-en\n\nP\n\nA"}})"));  // fr: same
}

// The section is looked up by name among the root's children, under either language's name, so
// switching the interface does not make a second one.
TEST_F(BlockTexts, InstantQuestionSectionUnderEitherLanguage) {
  const auto names = common::i18n::tr_alle("Sofortfragen", "Instant questions");
  // names was built once above, while tr runs at each call, so the name given to a new section
  // follows the language set just before.
  const auto node_for = [&](Id from) {
    return with([&](SQLite::Database& db) {
      return pl::instant_question_node(db, from, std::string(common::i18n::tr("Sofortfragen", "Instant questions")),
                                       names);
    });
  };
  const Id r = root();
  const Id s = section(r, "S");
  item(r, question());

  common::i18n::set_locale("en");
  // Asked from s, but the section is made directly below the root.
  const Id made = node_for(s);
  EXPECT_EQ(one<std::string>("SELECT name FROM playlists WHERE id = ?1", made), "Instant questions");
  EXPECT_EQ(one<Id>("SELECT parent_id FROM playlists WHERE id = ?1", made), r);
  // Nodes and items share one numbering below a parent: s has 0 and the item 1, so the new section
  // gets 2.
  EXPECT_EQ(one<std::int64_t>("SELECT sort_order FROM playlists WHERE id = ?1", made), 2);
  common::i18n::set_locale("de");
  EXPECT_EQ(node_for(r), made);  // found again under the other interface language
  EXPECT_EQ(one<int>("SELECT count(*) FROM playlists WHERE parent_id = ?1", r), 2);

  // Of two children named "Sofortfragen" the lower id; a block of that name counts too.
  const Id r2 = root("R2");
  const Id b1 = section(r2, "Sofortfragen");
  ok("playlist_set_complex", {{"id", b1}, {"complex", true}, {"i18nJson", "{}"}});
  section(r2, "Sofortfragen");
  EXPECT_EQ(node_for(r2), b1);
  // An unknown node surfaces as the database library's exception here, not as the AppError that
  // time_open throws.
  EXPECT_THROW(node_for(9999), SQLite::Exception);
}

}  // namespace
}  // namespace zv::testing
