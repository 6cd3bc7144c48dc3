// Question usage, deletion through the trash, archiving, scenarios of several questions, swapping.
#include "usage_fixture.hpp"

namespace zv::bank::usage_testing {
namespace {

// Checks how questions behave once playlists, sessions or scenarios refer to them, and what
// deleting, archiving and swapping do to their rows. The fixture builds the references, a command
// runs, and both its answer and the stored rows are compared. Where a command must write, or must
// not, the test first sets an old updated_at or notes the sort_order values, so that the
// difference can be seen.
class Usage : public BankUsageTest {};

TEST_F(Usage, CountsNodesAndNamesMainPlaylistsOncePerNameInCollationOrder) {
  const auto t = topic("Mechanik");
  const auto q = question(t, "Kraft");
  // One main playlist "Physik" holding the question in two sections.
  const auto p1 = playlist("Physik");
  // The items hang on the sections, not on the main playlist. Both sections count as nodes, but
  // they lead up to the same main playlist, whose name appears once and without a number.
  item(playlist("A", p1, "section"), q);
  item(playlist("B", p1, "section"), q);
  auto u = ok("question_usage", {{"id", q}});
  EXPECT_EQ(u["playlists"], 2);
  EXPECT_EQ(u["playlist_names"], json::array({"Physik"}));

  // A second main playlist of the same name, one named Chemie, one named Ähre (folded like "Ahre").
  const auto p2 = playlist("Physik");
  item(p2, q);
  item(p2, q);  // twice in one node counts once
  item(playlist("Chemie"), q);
  item(playlist("Ähre"), q);
  u = ok("question_usage", {{"id", q}});
  // The five nodes are the sections A and B, the second Physik, Chemie and Ähre.
  EXPECT_EQ(u["playlists"], 5);
  // The number in brackets counts main playlists of that name, not nodes: Physik has three nodes
  // but two playlists. A plain byte comparison would put Ähre last, because its first letter lies
  // beyond ASCII.
  EXPECT_EQ(u["playlist_names"], json::array({"Ähre", "Chemie", "Physik (2×)"}));
  EXPECT_EQ(u["sessions"], 0);
  EXPECT_EQ(u["session_list"], json::array());
}

TEST_F(Usage, ListsSessionsNewestFirstWithTheirDisplayTitle) {
  const auto q = question(std::nullopt, "Frage");
  const auto pl = playlist("Optik");
  const auto course =
      insert("INSERT INTO courses (name, semester, created_at) VALUES ('Kurs 7a', 'WS', datetime('now'))");
  // The stored name differs from the playlist's present one. The title below says "Optik", so a
  // playlist that still exists wins over the name saved with the session.
  const auto s_playlist = session("2025-03-01 09:00:00", pl, std::string("Alter Name"));
  // With no playlist linked, the saved name is used.
  const auto s_stored = session("2025-03-02 09:00:00", std::nullopt, std::string("Gespeichert"));
  const auto s_course = session("2025-03-03 09:00:00");
  // The builder has no course parameter, so the link is set afterwards. The course name serves as
  // title when the session has neither a playlist nor a saved name; without a course as well, the
  // title is just "Session".
  exec("UPDATE sessions SET course_id = " + std::to_string(course) + " WHERE id = " + std::to_string(s_course));
  const auto s_plain_a = session("2025-03-04 09:00:00");
  // Both sessions start at the same second, so the id has to decide: the later one comes first in
  // the expected list.
  const auto s_plain_b = session("2025-03-04 09:00:00");
  for (auto s : {s_playlist, s_stored, s_course, s_plain_a, s_plain_b}) asked(s, q);
  // Adds a second row for one session. The count must stay at 5, so sessions are counted and not
  // rows.
  asked(s_plain_a, q, 2);  // a second round in the same session

  const auto u = ok("question_usage", {{"id", q}});
  EXPECT_EQ(u["sessions"], 5);
  const std::string dot = " \u00b7 ";
  const json expected = json::array({
      {{"id", s_plain_b}, {"titel", "Session" + dot + local("2025-03-04 09:00:00")}},
      {{"id", s_plain_a}, {"titel", "Session" + dot + local("2025-03-04 09:00:00")}},
      {{"id", s_course}, {"titel", "Kurs 7a" + dot + local("2025-03-03 09:00:00")}},
      {{"id", s_stored}, {"titel", "Gespeichert" + dot + local("2025-03-02 09:00:00")}},
      {{"id", s_playlist}, {"titel", "Optik" + dot + local("2025-03-01 09:00:00")}},
  });
  EXPECT_EQ(u["session_list"], expected);
  // Keys in the declared order.
  EXPECT_EQ(raw("question_usage", {{"id", 999}}),
            R"({"sessions":0,"playlists":0,"session_list":[],"playlist_names":[]})");
}

TEST_F(Usage, DeletionRefusesUsedQuestionsAndTrashesUnusedOnesRestorably) {
  const auto t = topic("Mechanik");
  const auto q = question(t, "Kraft");
  const auto node = playlist("Physik");
  const auto it = item(node, q);

  const json refused = fails("question_delete", {{"id", q}});
  EXPECT_EQ(refused["code"], "invalid");
  EXPECT_EQ(refused["message"], "The question is used in sessions or playlists and can only be archived");
  // The message follows the locale at the time of the call. English has to be set again for the
  // rest of the test.
  common::i18n::set_locale("de");
  EXPECT_EQ(fails("question_delete", {{"id", q}})["message"],
            "Die Frage wird in Sessions oder Playlists verwendet und kann nur archiviert werden");
  common::i18n::set_locale("en");
  // Neither refusal may leave an entry in the trash.
  EXPECT_EQ(trash_count(), 0);

  const auto s = session("2025-01-01 08:00:00");
  const auto asked_only = question(t, "Asked");
  // This question stands in no playlist, so having been asked in a session is enough to block
  // deletion.
  asked(s, asked_only);
  EXPECT_EQ(code_of("question_delete", {{"id", asked_only}}), "invalid");

  // Removes the only reference to the question, after which the same command succeeds.
  exec("DELETE FROM playlist_items WHERE id = " + std::to_string(it));
  EXPECT_TRUE(ok("question_delete", {{"id", q}}).is_null());
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM questions WHERE id = ?1", q), 0);
  // Has to stop the test on failure, because the queries below read the trash without a condition
  // and rely on there being one row.
  ASSERT_EQ(trash_count(), 1);
  EXPECT_EQ(one<std::string>("SELECT art FROM papierkorb"), "question");
  EXPECT_EQ(one<std::string>("SELECT titel FROM papierkorb"), "Kraft");

  // The question is gone from its table, so a second deletion finds nothing and adds no further
  // trash entry.
  EXPECT_EQ(code_of("question_delete", {{"id", q}}), "not_found");
  EXPECT_EQ(trash_count(), 1);

  ok("papierkorb_restore", {{"id", one<std::int64_t>("SELECT id FROM papierkorb")}});
  // The question comes back under its old id, so references by id would fit again.
  EXPECT_EQ(ok("question_get", {{"id", q}})["title"], "Kraft");
  // The search index follows the restored row.
  EXPECT_EQ(ok("question_search", {{"filter", {{"query", "Kraft"}}}}).size(), 1u);
}

TEST_F(Usage, ArchiveWorksEitherWayForUsedQuestionsToo) {
  const auto q = question(std::nullopt, "Frage");
  item(playlist("P"), q);
  exec("UPDATE questions SET updated_at = '2000-01-01 00:00:00'");
  ok("question_archive", {{"id", q}, {"archived", true}});
  EXPECT_EQ(one<std::int64_t>("SELECT archived FROM questions WHERE id = ?1", q), 1);
  EXPECT_NE(one<std::string>("SELECT updated_at FROM questions WHERE id = ?1", q), "2000-01-01 00:00:00");
  // Archiving what is already archived is accepted and not treated as an error.
  ok("question_archive", {{"id", q}, {"archived", true}});
  ok("question_archive", {{"id", q}, {"archived", false}});
  EXPECT_EQ(one<std::int64_t>("SELECT archived FROM questions WHERE id = ?1", q), 0);
  EXPECT_EQ(code_of("question_archive", {{"id", 999}, {"archived", true}}), "not_found");
  // The flag has no default; leaving it out is refused.
  EXPECT_EQ(code_of("question_archive", {{"id", q}}), "refused");
}

TEST_F(Usage, SetScenarioCountsChangedRowsAndChecksTheScenarioFirst) {
  const auto t = topic("T");
  const auto other = topic("Anderes");
  const auto sc = scenario(other, "Fall");
  const auto a = question(t, "A");
  const auto b = question(t, "B");
  // The result adds up the changes id by id: a counts twice, b once and the unknown 999 not at
  // all, which gives 3 although two questions carry the scenario. The scenario comes from another
  // topic, which is allowed.
  EXPECT_EQ(ok("questions_set_scenario", {{"ids", {a, b, a, 999}}, {"scenarioId", sc}}), 3);
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM questions WHERE scenario_id = ?1", sc), 2);
  // The scenario is checked even when there is no question to change. Leaving scenarioId out, as
  // in the next call, means no scenario, so nothing has to be looked up.
  EXPECT_EQ(code_of("questions_set_scenario", {{"ids", json::array()}, {"scenarioId", 999}}), "not_found");
  EXPECT_EQ(ok("questions_set_scenario", {{"ids", json::array()}}), 0);
  exec("UPDATE questions SET updated_at = '2000-01-01 00:00:00'");
  // A null scenarioId takes the scenario off the question, and this counts as a change with a new
  // updated_at.
  EXPECT_EQ(ok("questions_set_scenario", {{"ids", {a}}, {"scenarioId", nullptr}}), 1);
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM questions WHERE scenario_id IS NULL AND id = ?1", a), 1);
  EXPECT_NE(one<std::string>("SELECT updated_at FROM questions WHERE id = ?1", a), "2000-01-01 00:00:00");
}

TEST_F(Usage, SwapExchangesPlacesWithinOneTopicOnly) {
  const auto t = topic("T");
  const auto a = question(t, "A");
  const auto b = question(t, "B");
  const auto loose_a = question(std::nullopt, "X");
  const auto loose_b = question(std::nullopt, "Y");
  const auto elsewhere = question(topic("U"), "C");
  // The values come from question_create, so they are read before the swap and compared crosswise
  // instead of being written down here.
  const auto order_a = one<std::int64_t>("SELECT sort_order FROM questions WHERE id = ?1", a);
  const auto order_b = one<std::int64_t>("SELECT sort_order FROM questions WHERE id = ?1", b);
  ok("question_swap_order", {{"a", a}, {"b", b}});
  EXPECT_EQ(one<std::int64_t>("SELECT sort_order FROM questions WHERE id = ?1", a), order_b);
  EXPECT_EQ(one<std::int64_t>("SELECT sort_order FROM questions WHERE id = ?1", b), order_a);
  // Two questions without a topic count as being in the same one. In SQL, NULL = NULL is not true,
  // so this case depends on a comparison that handles null. Swapping a question with itself is
  // accepted too.
  ok("question_swap_order", {{"a", loose_a}, {"b", loose_b}});
  ok("question_swap_order", {{"a", a}, {"b", a}});

  // Taken after the successful swaps, so that both refused calls below can be checked against one
  // state.
  const std::string before = one<std::string>("SELECT group_concat(sort_order) FROM questions");
  const json across = fails("question_swap_order", {{"a", a}, {"b", elsewhere}});
  EXPECT_EQ(across["message"], "The questions are not in the same topic");
  EXPECT_EQ(code_of("question_swap_order", {{"a", a}, {"b", 999}}), "not_found");
  EXPECT_EQ(one<std::string>("SELECT group_concat(sort_order) FROM questions"), before);
}

}  // namespace
}  // namespace zv::bank::usage_testing
