/*
 * Checks that a suspended session can be rebuilt from its database rows and its JSON snapshot, and
 * that resuming it either succeeds as a whole or leaves it suspended. Archive writes the rows by
 * hand, restore turns them into a Restored value, and the table of cases compares that value with
 * what the rows should mean. The Resume tests go through session_resume with a manager and a
 * participant server, so they also cover the time log and a failing launch. The last test closes
 * the circle: engine, store writer, database and restore have to hand back the snapshot they were
 * given.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "live/resume.hpp"
#include "live/store_writer.hpp"
#include "session/engine.hpp"
#include "session/qa.hpp"
#include "start_fixture.hpp"

namespace zv::live::resume {
namespace {

using live::testing::StartDb;
using nlohmann::json;
namespace state = session::state;
using OptText = std::optional<std::string>;

// Rows of suspended sessions written by hand.
struct Archive : StartDb {
  Archive() : StartDb("resume") {}

  // Creates the session through the normal archive call and then marks it suspended with a direct
  // UPDATE. The fixed time lets EdgeCases prove that restore leaves the row alone. A snapshot of
  // nullopt is stored as NULL, while the default is an empty JSON object.
  std::int64_t session(const std::string& mode = "anonymous", std::optional<std::int64_t> course = std::nullopt,
                       OptText snapshot = std::string("{}")) {
    const auto id =
        store->with([&](SQLite::Database& c) { return archive::create_session(c, course, mode, "424242"); });
    exec("UPDATE sessions SET suspended_at = '2026-01-05 10:00:00', suspend_json = ?2 WHERE id = ?1", id, snapshot);
    return id;
  }
  // Times left out are stored as NULL, which is how a test says that something never happened. The
  // result is the database row id, not the number the question gets in the restored session;
  // restore derives that number from sort_order.
  std::int64_t plan_row(std::int64_t s, std::int64_t q, std::int64_t sort_order, std::int64_t round = 1,
                        OptText opened = {}, OptText closed = {}, OptText revealed = {},
                        std::optional<std::int64_t> group = {}) {
    exec(
        "INSERT INTO session_questions (session_id, question_id, sort_order, round, opened_at, closed_at, revealed_at, "
        "group_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        s, q, sort_order, round, opened, closed, revealed, group);
    return one<std::int64_t>("SELECT max(id) FROM session_questions");
  }
  // The client string matters beyond identity: the cases below expect plenum and names of the form
  // group-r1-g1 to be treated differently from ordinary devices. Without pid the row has no link
  // to a course participant.
  std::int64_t person(std::int64_t s, const std::string& client, const std::string& label,
                      std::optional<std::int64_t> pid = {}, std::int64_t picked = 0) {
    exec(
        "INSERT INTO session_participants (session_id, client_id, display_label, participant_id, picked_count, "
        "joined_at) VALUES (?1, ?2, ?3, ?4, ?5, datetime('now'))",
        s, client, label, pid, picked);
    return one<std::int64_t>("SELECT max(id) FROM session_participants");
  }
  // The payload is written as given, so a test can store text that is not JSON. The flag goes in
  // as 1 or 0, and the CASE without ELSE leaves excluded_at NULL for 0.
  void answer(std::int64_t sq, std::int64_t sp, const std::string& payload, std::optional<std::int64_t> grade = {},
              const std::string& comment = "", const std::string& cluster = "", bool excluded = false) {
    exec(
        "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at, grade, "
        "grade_comment, cluster, excluded_at) VALUES (?1, ?2, ?3, datetime('now'), ?4, ?5, ?6, "
        "CASE WHEN ?7 THEN datetime('now') END)",
        sq, sp, payload, grade, comment, cluster, excluded ? 1 : 0);
  }
  // sp is the participant row that stands for the group itself; its client string becomes the
  // group's slot. Members are inserted in the order given, so a test can tell insertion order from
  // the order restore produces. Neither sp nor the members have to belong to session s, which the
  // cases with a stranger rely on.
  std::int64_t group(std::int64_t s, std::int64_t round, const std::string& name, std::int64_t sp,
                     const std::vector<std::int64_t>& members) {
    exec("INSERT INTO session_groups (session_id, round, name, group_sp_id) VALUES (?1, ?2, ?3, ?4)", s, round, name,
         sp);
    const auto g = one<std::int64_t>("SELECT max(id) FROM session_groups");
    for (const auto m : members)
      exec("INSERT INTO session_group_members (group_id, session_participant_id) VALUES (?1, ?2)", g, m);
    return g;
  }
  // Takes raw text instead of a json value so that broken or unexpected snapshots can be stored
  // too.
  void snapshot(std::int64_t s, const std::string& text) {
    exec("UPDATE sessions SET suspend_json = ?2 WHERE id = ?1", s, text);
  }
  Restored restored(std::int64_t s) {
    return store->with([&](SQLite::Database& c) { return restore(c, s); });
  }
};

// The reference points into r, so r has to outlive it. An unknown number throws with that number
// in the message, which ends the test there instead of dereferencing null.
const state::PlaylistItem& item(const Restored& r, std::int64_t sq_id) {
  const auto* i = r.state.item(sq_id);
  if (!i) throw std::runtime_error("no item " + std::to_string(sq_id));
  return *i;
}

TEST(Restore, RefusesWhatIsNotSuspended) {
  Archive db;
  const auto ended = db.session();
  db.exec("UPDATE sessions SET ended_at = datetime('now') WHERE id = ?1", ended);
  const auto never = db.session();
  db.exec("UPDATE sessions SET suspended_at = NULL WHERE id = ?1", never);
  // Both sessions exist and still hold a snapshot. What rules them out is ended_at being set in
  // one and suspended_at being NULL in the other, and both get the same message. An id without a
  // row is reported differently, as not_found.
  for (const auto id : {ended, never}) {
    try {
      db.restored(id);
      ADD_FAILURE() << "restored " << id;
    } catch (const AppError& e) {
      EXPECT_EQ(e.message(), "Diese Session ist nicht unterbrochen");
    }
  }
  try {
    db.restored(999999);
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "not_found");
  }
}

TEST(Restore, EdgeCases) {
  // setup writes rows into a fresh database, check looks at the restored result. mode and course
  // come last with defaults, so a case names them only when it needs a named session with a course
  // list.
  struct Case {
    const char* name;
    std::function<void(Archive&, std::int64_t)> setup;
    std::function<void(Archive&, const Restored&)> check;
    std::string mode = "anonymous";
    bool course = false;
  };
  const std::vector<Case> cases = {
      {"times decide the state",
       [](Archive& d, std::int64_t s) {
         // The four rows become items 1 to 4. Item 1 has a closing time and is Closed. Item 2 was
         // revealed at 10:00:08 but opened again at 10:00:09, so the later opening wins and it is
         // Open. Item 3 has only a reveal, and item 4 has no time at all and stays Pending.
         d.plan_row(s, d.open, 0, 1, "2026-01-05 10:00:05", "2026-01-05 10:00:05");
         d.plan_row(s, d.open, 1, 1, "2026-01-05 10:00:09", {}, "2026-01-05 10:00:08");
         d.plan_row(s, d.open, 2, 1, {}, {}, "2026-01-05 10:00:01");
         d.plan_row(s, d.open, 3);
       },
       [](Archive&, const Restored& r) {
         EXPECT_EQ(item(r, 1).state, state::ItemState::Closed);
         EXPECT_EQ(item(r, 2).state, state::ItemState::Open);
         EXPECT_EQ(item(r, 3).state, state::ItemState::Revealed);
         EXPECT_EQ(item(r, 4).state, state::ItemState::Pending);
         EXPECT_EQ(r.state.phase, state::Phase::Active);
         EXPECT_EQ(r.next_sq_id, 5);
         EXPECT_FALSE(item(r, 1).deadline_ms.has_value());
       }},
      {"the later of equal reveals is the last",
       [](Archive& d, std::int64_t s) {
         // Both reveals carry 10:01:00, so time alone cannot decide and the item further back in
         // the plan wins. last_closed becomes 2 as well although closed_at is NULL in both rows: a
         // reveal counts as closing.
         d.plan_row(s, d.open, 0, 1, "2026-01-05 10:00:00", {}, "2026-01-05 10:01:00");
         d.plan_row(s, d.open, 1, 1, "2026-01-05 10:00:00", {}, "2026-01-05 10:01:00");
       },
       [](Archive&, const Restored& r) {
         EXPECT_EQ(r.state.last_revealed, 2);
         EXPECT_EQ(r.state.last_closed, 2);
         EXPECT_FALSE(r.state.standing.has_value());  // revealed: nothing in discussion
       }},
      {"a closed last question is in discussion",
       [](Archive& d, std::int64_t s) {
         // Item 1 was already revealed, item 2 was closed at 10:03:00 without a reveal. That makes
         // 2 the standing question, in contrast to the case above, where the reveal leaves none.
         d.plan_row(s, d.open, 0, 1, "2026-01-05 10:00:00", {}, "2026-01-05 10:01:00");
         d.plan_row(s, d.open, 1, 1, "2026-01-05 10:02:00", "2026-01-05 10:03:00");
       },
       [](Archive&, const Restored& r) {
         EXPECT_EQ(r.state.standing, 2);
         EXPECT_EQ(r.state.phase, state::Phase::Active);
       }},
      {"a peer-instruction pair hides the first round's solution",
       [](Archive& d, std::int64_t s) {
         // Items 1 and 2 are the same question in rounds 1 and 2, one after the other, so item 1
         // must not give away the answer before the second vote. Item 3 is round 1 of that
         // question again, but no round 2 follows it, so it keeps its solution. No row has a time,
         // hence the Lobby phase.
         d.plan_row(s, d.mc, 0, 1);
         d.plan_row(s, d.mc, 1, 2);
         d.plan_row(s, d.mc, 2, 1);
         d.plan_row(s, d.open, 3, 1);
       },
       [](Archive&, const Restored& r) {
         EXPECT_FALSE(item(r, 1).options.contains("correct"));
         EXPECT_TRUE(item(r, 1).solution_md.empty());
         EXPECT_TRUE(item(r, 2).options.contains("correct"));
         EXPECT_EQ(item(r, 2).solution_md, "because b");
         EXPECT_TRUE(item(r, 3).options.contains("correct"));
         EXPECT_EQ(item(r, 3).solution_md, "because b");
         EXPECT_EQ(item(r, 1).options.at("choices"), item(r, 2).options.at("choices"));
         EXPECT_EQ(r.state.phase, state::Phase::Lobby);
       }},
      {"numbers follow sort_order across a gap and a duplicate",
       [](Archive& d, std::int64_t s) {
         // Sorted by sort_order the rows are 0, 1, 3, 3. A number is normally sort_order + 1,
         // giving 1, 2 and 4, so the gap at 3 survives. The second row with sort_order 3 would
         // collide with 4 and moves on to 5, which makes the next free number 6. Among equals the
         // row inserted first, the poll, keeps the lower number.
         d.plan_row(s, d.open, 0);
         d.plan_row(s, d.poll, 3);
         d.plan_row(s, d.mc, 3);
         d.plan_row(s, d.open, 1);
       },
       [](Archive& d, const Restored& r) {
         ASSERT_EQ(r.state.items.size(), 4u);
         EXPECT_EQ(r.state.items[0].sq_id, 1);
         EXPECT_EQ(r.state.items[1].sq_id, 2);
         EXPECT_EQ(r.state.items[2].sq_id, 4);
         EXPECT_EQ(item(r, 4).question_id, d.poll);
         EXPECT_EQ(item(r, 5).question_id, d.mc);
         EXPECT_EQ(r.next_sq_id, 6);
         // sq_rows leads from the session's number back to the database row. Comparing the
         // question ids on both sides catches a mapping that mixes up the two rows sharing a
         // sort_order.
         for (const auto& [sq, row] : r.sq_rows)
           EXPECT_EQ(d.one<std::int64_t>("SELECT question_id FROM session_questions WHERE id = ?1", row),
                     item(r, sq).question_id);
       }},
      {"a snapshot of null restores plan, people and answers with defaults",
       [](Archive& d, std::int64_t s) {
         // The text null is valid JSON but no object, so looking up keys in it must not fail. The
         // plan, the people and the answer come from the tables in any case, and with no stored
         // groups_plan the group tables supply one, even for a group without members.
         d.snapshot(s, "null");
         const auto q = d.plan_row(s, d.open, 0, 1, "2026-01-05 10:00:00");
         d.answer(q, d.person(s, "a", "Anna"), R"({"text":"x"})");
         d.group(s, 1, "G1", d.person(s, "group-r1-g1", "G1"), {});
       },
       [](Archive&, const Restored& r) {
         EXPECT_EQ(r.state.participants.at("a").answers.at(1), (json{{"text", "x"}}));
         EXPECT_FALSE(r.state.beamer_only || r.state.review || r.state.join_closed);
         EXPECT_EQ(r.state.followup_days, 0u);
         EXPECT_TRUE(r.state.qa.items.empty());
         ASSERT_TRUE(r.groups_plan.has_value());  // from the archive
         EXPECT_EQ(r.groups_plan->rounds.size(), 1u);
         EXPECT_TRUE(r.allow_guests);
         EXPECT_TRUE(r.removed_clients.empty());
       }},
      {"a snapshot that is no JSON counts as empty",
       [](Archive& d, std::int64_t s) {
         // Unlike the case before there are no group rows either, so nothing is left to build a
         // group plan from.
         d.snapshot(s, "{not json");
         d.plan_row(s, d.open, 0);
       },
       [](Archive&, const Restored& r) {
         EXPECT_EQ(r.state.items.size(), 1u);
         EXPECT_FALSE(r.groups_plan.has_value());
       }},
      {"keys of the wrong type count as missing",
       [](Archive& d, std::int64_t s) {
         // Each value has a type its key does not accept, such as the number 1 for a flag or 2.5
         // for a whole number of days. A wrong type must give the default, not an exception and
         // not a conversion: allow_guests stays true although the text says no.
         d.snapshot(s, R"({"beamer_only":"yes","review":1,"followup_days":2.5,"join_closed":null,"qa":[],
                          "handouts":{},"solution_sent":"1","picked":[],"group_set_id":"3","relay_key":5,
                          "allow_guests":"no","removed_clients":{"a":1},"groups_plan":{"rounds":"x"}})");
       },
       [](Archive&, const Restored& r) {
         EXPECT_FALSE(r.state.beamer_only || r.state.review || r.state.join_closed || r.beamer_only);
         EXPECT_EQ(r.state.followup_days, 0u);
         EXPECT_TRUE(r.state.solution_sent.empty());
         EXPECT_FALSE(r.group_set_id || r.relay_key || r.groups_plan);
         EXPECT_TRUE(r.allow_guests);
         EXPECT_TRUE(r.removed_clients.empty());
       }},
      {"follow-up days are capped and never negative",
       [](Archive& d, std::int64_t s) { d.snapshot(s, R"({"followup_days":45})"); },
       [](Archive&, const Restored& r) { EXPECT_EQ(r.state.followup_days, 30u); }},
      {"negative follow-up days count as none",
       [](Archive& d, std::int64_t s) { d.snapshot(s, R"({"followup_days":-3})"); },
       [](Archive&, const Restored& r) { EXPECT_EQ(r.state.followup_days, 0u); }},
      {"the plenum is no guest beside a course list",
       [](Archive& d, std::int64_t s) {
         // None of the three rows is linked to a course participant, yet only dev-1 counts as a
         // guest: the plenum and the group slot are recognised by their client strings. People
         // come back as not connected, since the rows say nothing about a live connection.
         d.person(s, "plenum", "Plenum");
         d.person(s, "dev-1", "Gast");
         d.person(s, "group-r1-g1", "Gruppe");
       },
       [](Archive&, const Restored& r) {
         EXPECT_FALSE(r.state.participants.at("plenum").guest);
         EXPECT_FALSE(r.state.participants.at("group-r1-g1").guest);
         EXPECT_TRUE(r.state.participants.at("dev-1").guest);
         EXPECT_FALSE(r.state.participants.at("dev-1").connected);
         EXPECT_TRUE(r.state.allow_guests);
       },
       "named", true},
      {"a course list without guests makes no guests",
       [](Archive& d, std::int64_t s) { d.snapshot(s, R"({"allow_guests":false})"); },
       [](Archive&, const Restored& r) {
         EXPECT_FALSE(r.allow_guests);
         EXPECT_FALSE(r.state.allow_guests);
         EXPECT_TRUE(r.state.name_required);
       },
       "named", true},
      {"pick counts from the snapshot, else the row's, never negative",
       [](Archive& d, std::int64_t s) {
         // For a the snapshot's 4 beats the row's 1. b is missing from the snapshot and its row
         // holds -2, which becomes 0. For c the snapshot's -1 is unusable, so the row's 3 counts.
         d.snapshot(s, R"({"picked":{"a":4,"c":-1}})");
         d.person(s, "a", "Anna", {}, 1);
         d.person(s, "b", "Ben", {}, -2);
         d.person(s, "c", "Cem", {}, 3);
       },
       [](Archive&, const Restored& r) {
         EXPECT_EQ(r.state.participants.at("a").picked_count, 4u);
         EXPECT_EQ(r.state.participants.at("b").picked_count, 0u);
         EXPECT_EQ(r.state.participants.at("c").picked_count, 3u);
       }},
      {"grades, comments, clusters and exclusions",
       [](Archive& d, std::int64_t s) {
         // The first answer has neither grade nor comment and must leave no entry in grades, while
         // a comment alone is enough for one with an empty grade. The excluded answer moves from
         // answers to excluded_answers but keeps its grade of 80. A payload that does not parse
         // costs that answer only, not the person. The excluded question is reported by its
         // session number 2.
         const auto q1 = d.plan_row(s, d.open, 0, 1, "2026-01-05 10:00:00");
         const auto q2 = d.plan_row(s, d.open, 1, 1, "2026-01-05 10:00:00");
         const auto q3 = d.plan_row(s, d.open, 2, 1, "2026-01-05 10:00:00");
         const auto a = d.person(s, "a", "Anna");
         d.answer(q1, a, R"("one")");
         d.answer(q2, a, R"("two")", {}, "see me", "K1");
         d.answer(q3, a, R"("three")", 80, "", "", true);
         d.answer(q1, d.person(s, "b", "Ben"), "not json");
         d.exec("UPDATE session_questions SET excluded_at = datetime('now') WHERE id = ?1", q2);
       },
       [](Archive&, const Restored& r) {
         const auto& a = r.state.participants.at("a");
         EXPECT_FALSE(a.grades.contains(1));
         ASSERT_TRUE(a.grades.contains(2));
         EXPECT_FALSE(a.grades.at(2).grade.has_value());
         EXPECT_EQ(a.grades.at(2).comment, "see me");
         EXPECT_EQ(a.idea_groups.at(2), "K1");
         EXPECT_EQ(a.grades.at(3).grade, 80);
         EXPECT_EQ(a.excluded_answers.at(3), "three");
         EXPECT_FALSE(a.answers.contains(3));
         EXPECT_TRUE(r.state.participants.at("b").answers.empty());
         EXPECT_EQ(r.state.excluded_questions, (std::unordered_set<std::int64_t>{2}));
       }},
      {"the wall's numbering never goes back",
       [](Archive& d, std::int64_t s) {
         // The snapshot says 5, but the table holds posts up to number 7, so the restored next_id
         // is the larger of the two, 7. Falling back to 5 could give out numbers that are already
         // taken. The post on display is not restored.
         session::qa::QaWall wall;
         wall.enabled = true;
         wall.next_id = 5;
         wall.shown = 2;
         d.snapshot(s, json{{"qa", session::qa::to_suspend_json(wall)}}.dump());
         for (int n : {3, 7})
           d.exec(
               "INSERT INTO session_qa (session_id, qa_no, author_label, text, votes, status, created_at) "
               "VALUES (?1, ?2, 'A', 't', 0, 'open', datetime('now'))",
               s, n);
       },
       [](Archive&, const Restored& r) {
         EXPECT_TRUE(r.state.qa.enabled);
         EXPECT_EQ(r.state.qa.next_id, 7u);
         EXPECT_FALSE(r.state.qa.shown.has_value());
       }},
      {"the wall keeps a higher number",
       [](Archive& d, std::int64_t s) {
         // The opposite direction: the highest stored post is 3, and the snapshot's 5 must not be
         // lowered to it.
         session::qa::QaWall wall;
         wall.next_id = 5;
         d.snapshot(s, json{{"qa", session::qa::to_suspend_json(wall)}}.dump());
         d.exec(
             "INSERT INTO session_qa (session_id, qa_no, author_label, text, votes, status, created_at) "
             "VALUES (?1, 3, 'A', 't', 0, 'open', datetime('now'))",
             s);
       },
       [](Archive&, const Restored& r) { EXPECT_EQ(r.state.qa.next_id, 5u); }},
      {"a group phase without slots gives none and leaves the tables",
       [](Archive& d, std::int64_t s) {
         // A group_phase key is present, but its group lacks a slot and cannot be used. The tables
         // hold a fitting group for round 1, yet they are not consulted as a substitute: they
         // serve only when the snapshot has no such key.
         d.snapshot(s, R"({"group_phase":{"groups":[{"name":"A"}]},"group_round":1})");
         d.group(s, 1, "G", d.person(s, "group-r1-g1", "G"), {});
       },
       [](Archive&, const Restored& r) { EXPECT_FALSE(r.state.group_phase.has_value()); }},
      {"the group round from the tables",
       [](Archive& d, std::int64_t s) {
         // With only group_round in the snapshot, the phase is built from the group rows of round
         // 2. The group named old belongs to round 1 and is left out, and lost is dropped because
         // its slot participant belongs to another session. The members went in as b, a and come
         // back as a, b. The plan row carries the group's id, which gives item 1 to that slot
         // alone.
         d.snapshot(s, R"({"group_round":2})");
         const auto a = d.person(s, "a", "Anna");
         const auto b = d.person(s, "b", "Ben");
         const auto g1 = d.person(s, "group-r2-g1", "G1");
         d.group(s, 1, "old", g1, {a});
         const auto g = d.group(s, 2, "Team", g1, {b, a});
         const auto stranger = d.person(d.session(), "z", "Zoe");
         d.group(s, 2, "lost", stranger, {a});
         d.plan_row(s, d.open, 0, 1, {}, {}, {}, g);
       },
       [](Archive&, const Restored& r) {
         ASSERT_TRUE(r.state.group_phase.has_value());
         const auto& p = *r.state.group_phase;
         EXPECT_EQ(p.round, 2u);
         EXPECT_EQ(p.rounds_total, 2u);
         ASSERT_EQ(p.groups.size(), 1u);
         EXPECT_EQ(p.groups[0].slot, "group-r2-g1");
         EXPECT_EQ(p.groups[0].name, "Team");
         EXPECT_EQ(p.groups[0].member_ids, (std::vector<std::string>{"a", "b"}));
         EXPECT_EQ(p.groups[0].member_labels, (std::vector<std::string>{"Anna", "Ben"}));
         EXPECT_EQ(p.task_of.at(1), std::vector<std::string>{"group-r2-g1"});
       }},
      {"an empty stored plan is no plan and the archive is not asked",
       [](Archive& d, std::int64_t s) {
         // A stored plan with no rounds is still an answer, namely that there is none. Treating it
         // as missing would bring back the group from the tables.
         d.snapshot(s, R"({"groups_plan":{"rounds":[]}})");
         d.group(s, 1, "G", d.person(s, "group-r1-g1", "G"), {});
       },
       [](Archive&, const Restored& r) { EXPECT_FALSE(r.groups_plan.has_value()); }},
      {"a stored plan with its coverage and identity",
       [](Archive& d, std::int64_t s) {
         // The nesting is rounds, groups, members, and a member is a pair of client and label,
         // hence the three at(0) below. The whole number 1 is accepted as a coverage of 1.0. In
         // removed_clients the 3 is no string and is skipped without spoiling the rest of the
         // list.
         d.snapshot(s, R"({"groups_plan":{"rounds":[[[["a","Anna"]]]],"coverage":1},"group_set_id":9,
                          "relay_key":"key","relay_host_token":"tok","beamer_only":true,
                          "allow_guests":false,"removed_clients":["x","y",3]})");
       },
       [](Archive&, const Restored& r) {
         ASSERT_TRUE(r.groups_plan.has_value());
         EXPECT_EQ(r.groups_plan->rounds.at(0).at(0).at(0), (PlanMember{"a", "Anna"}));
         EXPECT_EQ(r.groups_plan->coverage, 1.0);
         EXPECT_EQ(r.group_set_id, 9);
         EXPECT_EQ(r.relay_key, "key");
         EXPECT_EQ(r.relay_host_token, "tok");
         EXPECT_TRUE(r.beamer_only && r.state.beamer_only);
         EXPECT_FALSE(r.allow_guests);
         EXPECT_EQ(r.removed_clients, (std::set<std::string>{"x", "y"}));
         EXPECT_TRUE(r.state.removed_clients.contains("x"));
       }},
      {"blocks from the snapshot",
       [](Archive& d, std::int64_t s) {
         d.plan_row(s, d.open, 0);
         d.plan_row(s, d.open, 1);
         d.plan_row(s, d.open, 2);
         // Item 2 is claimed by blocks 5 and 6 and by repeat block -1, and the repeat block wins.
         // Item 1 stays in block 5. Block 6, whose single item ended up elsewhere, must not appear
         // among the complexes.
         d.snapshot(s, R"({"blocks":[{"complex_id":5,"sq_ids":[1,2],"title":"T","preamble_md":"P"},
                                     {"complex_id":6,"sq_ids":[2]}],
                          "repeat_blocks":[{"complex_id":-1,"sq_ids":[3,2],"title":"R"}]})");
       },
       [](Archive&, const Restored& r) {
         EXPECT_EQ(item(r, 1).complex_id, 5);
         EXPECT_EQ(item(r, 2).complex_id, -1);
         EXPECT_EQ(item(r, 3).complex_id, -1);
         EXPECT_EQ(r.state.complexes.at(5).title, "T");
         EXPECT_EQ(r.state.complexes.at(-1).title, "R");
         EXPECT_FALSE(r.state.complexes.contains(6));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database for every case lets checks use fixed numbers and keeps rows of one case out
    // of the next.
    Archive db;
    const auto s = db.session(c.mode, c.course ? std::optional(db.course()) : std::nullopt);
    c.setup(db, s);
    const auto r = db.restored(s);
    c.check(db, r);
    EXPECT_EQ(r.code, "424242");
    EXPECT_EQ(r.state.run_id, s);
    // restore only reads: clearing suspended_at is left to the resume command, so a later failure
    // does not lose the suspension.
    EXPECT_EQ(db.one<std::string>("SELECT suspended_at FROM sessions WHERE id = ?1", s), "2026-01-05 10:00:00");
  }
}

TEST(Restore, ADeletedQuestionFailsTheWholeRestore) {
  Archive db;
  const auto s = db.session();
  db.plan_row(s, db.open, 0);
  const auto q = db.question("open", "{}", "");
  db.plan_row(s, q, 1);
  db.store->with([&](SQLite::Database& c) {
    c.exec("PRAGMA foreign_keys = OFF");
    store::sql::execute(c, "DELETE FROM questions WHERE id = ?1", q);
    c.exec("PRAGMA foreign_keys = ON");
  });
  // A plan with a hole is not accepted: one question that cannot be loaded stops the restore, and
  // the session stays suspended.
  EXPECT_THROW(db.restored(s), AppError);
  EXPECT_EQ(db.one<std::int64_t>("SELECT suspended_at IS NOT NULL FROM sessions WHERE id = ?1", s), 1);
}

TEST(PlanFromArchive, RoundsGroupsAndMembers) {
  Archive db;
  const auto s = db.session();
  EXPECT_FALSE(db.restored(s).groups_plan.has_value());

  const auto a = db.person(s, "a", "Anna");
  const auto b = db.person(s, "b", "Ben");
  const auto g = db.person(s, "group-r1-g1", "G");
  const auto other = db.session();
  const auto stranger = db.person(other, "z", "Zoe");
  // The stored rounds 3, 0, -2 and 1 are written out of order. Rounds below 1 count as round 1, so
  // -2, 0 and 1 share the first place, round 2 stays as an empty place and round 3 lands at index
  // 2. The group of round -2 has only a member from another session, so it is kept but empty.
  db.group(s, 3, "third", g, {a});
  db.group(s, 0, "zero", g, {b, a});
  db.group(s, -2, "negative", g, {stranger});
  db.group(s, 1, "one", g, {});
  const auto r = db.restored(s);
  ASSERT_TRUE(r.groups_plan.has_value());
  const auto& rounds = r.groups_plan->rounds;
  ASSERT_EQ(rounds.size(), 3u);
  ASSERT_EQ(rounds[0].size(), 3u);  // by stored round, then row id: -2, 0, 1
  EXPECT_TRUE(rounds[0][0].empty());
  EXPECT_EQ(rounds[0][1], (std::vector<PlanMember>{{"a", "Anna"}, {"b", "Ben"}}));
  EXPECT_TRUE(rounds[0][2].empty());
  EXPECT_TRUE(rounds[1].empty());
  EXPECT_EQ(rounds[2], (std::vector<std::vector<PlanMember>>{{{"a", "Anna"}}}));
  EXPECT_EQ(r.groups_plan->coverage, 0.0);

  // A member the state does not know keeps its place with an empty label.
  std::map<std::int64_t, std::string> rows{{a, "a"}, {b, "ghost"}};
  // Here plan_aus_archiv is called directly, because restore builds the row map from the same
  // people as the state and would not produce such a mismatch.
  const auto plan = db.store->with([&](SQLite::Database& c) { return plan_aus_archiv(c, s, rows, r.state); });
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->rounds[0][1], (std::vector<PlanMember>{{"a", "Anna"}, {"ghost", ""}}));
}

// The order is requested address, environment, built-in default, and a session that was not
// relayed gets none. A value is trimmed of outer white space first and of trailing slashes second,
// without another pass: a slash, a space and a slash become a slash and a space. A candidate that
// ends up empty hands over to the next one.
TEST(RelayAddress, ForContinuing) {
  struct Case {
    const char* name;
    bool relayed;
    std::optional<std::string> requested;
    const char* env;  // nullptr: unset
    std::optional<std::string> expected;
  };
  const std::string fallback(default_relay_url);
  const std::vector<Case> cases = {
      {"local stays local", false, "https://r.example", "https://env.example", std::nullopt},
      {"requested, trimmed", true, "  https://r.example///  ", "https://env.example", "https://r.example"},
      {"white space only", true, " \t ", "https://env.example/", "https://env.example"},
      {"slashes only", true, "///", nullptr, fallback},
      {"inner space kept", true, "/ /", nullptr, "/ "},
      {"nothing requested", true, std::nullopt, nullptr, fallback},
      {"environment blank", true, std::nullopt, "  / ", fallback},
  };
  const char* before = std::getenv("ZENTAVIO_RELAY_URL");
  // Copied into a string because the pointer from getenv may become invalid once setenv or
  // unsetenv runs.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.env)
      ::setenv("ZENTAVIO_RELAY_URL", c.env, 1);
    else
      ::unsetenv("ZENTAVIO_RELAY_URL");
    EXPECT_EQ(relay_url_fuer_fortsetzen(c.relayed, c.requested), c.expected);
  }
  // The checks in the loop do not abort the test, so a failed case still reaches this point and
  // other tests find the environment as it was.
  if (saved)
    ::setenv("ZENTAVIO_RELAY_URL", saved->c_str(), 1);
  else
    ::unsetenv("ZENTAVIO_RELAY_URL");
}

// --- the command ---

struct Resume : ::testing::Test {
  // Sets a playlist, since the time log that the tests count belongs to one. The snapshot's
  // beamer_only and the single plan row leave traces that can be recognised in the running session
  // afterwards.
  std::int64_t suspended_session() {
    const auto s = db.session("anonymous", std::nullopt, R"({"beamer_only":true})");
    db.exec("UPDATE sessions SET playlist_id = ?2 WHERE id = ?1", s, db.root);
    db.plan_row(s, db.poll, 0, 1, "2026-01-05 10:00:00");
    db.person(s, "a", "Anna");
    return s;
  }
  // Reads both columns as stored text without parsing the JSON, so comparing two results also
  // notices a snapshot that was rewritten with the same meaning.
  std::pair<OptText, OptText> suspend_fields(std::int64_t s) {
    return db.store->with([&](SQLite::Database& c) {
      auto st = store::sql::prepare(c, "SELECT suspended_at, suspend_json FROM sessions WHERE id = ?1", s);
      st.executeStep();
      return std::pair{store::sql::get<OptText>(st.getColumn(0)), store::sql::get<OptText>(st.getColumn(1))};
    });
  }
  // Port 0 leaves the choice of a free port to the system, so tests do not compete for one. A test
  // that wants the launch to fail passes a port that is already in use.
  JoinInfo resume(std::int64_t s, std::vector<std::uint16_t> ports = {0}) {
    server::ServerOptions o;
    o.ports = std::move(ports);
    return session_resume(db.store, db.mgr, db.app, "cockpit", s, std::nullopt, false, o);
  }
  Archive db;
};

TEST_F(Resume, RunsAgainUnderItsIdAndCode) {
  const auto s = suspended_session();
  const auto info = resume(s);
  EXPECT_EQ(info.code, "424242");
  EXPECT_EQ(db.mgr.active_session_id(), s);
  // A running session must have neither field: with suspended_at still set it could be taken for
  // one that can be resumed again. Exactly one time log entry is open for it.
  const auto fields = suspend_fields(s);
  EXPECT_FALSE(fields.first || fields.second);
  EXPECT_EQ(
      db.one<std::int64_t>("SELECT COUNT(*) FROM playlist_time_log WHERE session_id = ?1 AND ended_at IS NULL", s), 1);
  // with_active gives an optional, so comparing with true also fails when no session is active.
  // The 2 follows from the one plan row, which has number 1.
  EXPECT_EQ(db.mgr.with_active([](ActiveSession& a) { return a.beamer_only && a.next_sq_id == 2; }), true);
  const auto second = suspended_session();
  try {
    resume(second);
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_EQ(e.message(), "Es läuft bereits eine Session — zuerst in der Live-Session beenden");
  }
  // The refusal must come before anything is cleared, otherwise the second session could no longer
  // be resumed.
  EXPECT_TRUE(suspend_fields(second).first.has_value());
}

TEST_F(Resume, AFailedLaunchPutsTheSnapshotBackByteForByte) {
  const auto s = suspended_session();
  const auto before = suspend_fields(s);
  // Hold a port so the participant server cannot start.
  StartDb other("holder");
  other.prepare(other.args({other.poll}));
  const auto held = *other.mgr.with_active([](ActiveSession& a) { return a.server.port; });
  // The held port is the only one on offer, so there is no other to fall back on.
  EXPECT_THROW(resume(s, {held}), AppError);
  EXPECT_FALSE(db.mgr.is_active());
  EXPECT_EQ(suspend_fields(s), before);
  // The launch had already started a time log entry when the server failed. The entry remains but
  // is closed: one row in total, none open.
  EXPECT_EQ(db.one<std::int64_t>("SELECT COUNT(*) FROM playlist_time_log WHERE session_id = ?1", s), 1);
  EXPECT_EQ(
      db.one<std::int64_t>("SELECT COUNT(*) FROM playlist_time_log WHERE session_id = ?1 AND ended_at IS NULL", s), 0);
}

// An ended session or one never suspended is refused through the command, its row untouched.
TEST_F(Resume, WhatIsNotSuspendedIsRefusedAndLeftAsItWas) {
  const auto ended = suspended_session();
  db.exec("UPDATE sessions SET ended_at = '2026-01-05 11:00:00' WHERE id = ?1", ended);
  const auto never = suspended_session();
  db.exec("UPDATE sessions SET suspended_at = NULL WHERE id = ?1", never);
  // Joining text with NULL gives NULL in SQL, so coalesce puts a dash in place of a missing value.
  // One string then covers the three columns that a refused command must leave alone.
  const auto row = [&](std::int64_t s) {
    return db.one<std::string>(
        "SELECT coalesce(suspended_at, '-') || '|' || coalesce(suspend_json, '-') || '|' || "
        "coalesce(ended_at, '-') FROM sessions WHERE id = ?1",
        s);
  };
  for (const auto& [locale, text] :
       {std::pair{"de", "Diese Session ist nicht unterbrochen"}, std::pair{"en", "This session is not suspended"}}) {
    common::i18n::set_locale(locale);
    for (const auto s : {ended, never}) {
      SCOPED_TRACE(std::string(locale) + " " + std::to_string(s));
      const auto before = row(s);
      try {
        resume(s);
        ADD_FAILURE() << "resumed";
      } catch (const AppError& e) {
        EXPECT_EQ(e.code(), "invalid");
        EXPECT_EQ(e.message(), text);
      }
      EXPECT_EQ(row(s), before);
      // No entry at all, unlike after a failed launch: the refusal comes before the time log is
      // touched.
      EXPECT_EQ(db.one<std::int64_t>("SELECT COUNT(*) FROM playlist_time_log WHERE session_id = ?1", s), 0);
    }
  }
  // Other tests in this program expect German messages, so the locale must not stay at en.
  common::i18n::set_locale("de");
  EXPECT_FALSE(db.mgr.is_active());
}

TEST_F(Resume, AMissingPlaylistKeepsTheSessionSuspended) {
  const auto s = suspended_session();
  const auto before = suspend_fields(s);
  // Enforcement is switched off because the UPDATE points to a playlist that does not exist.
  db.store->with([&](SQLite::Database& c) {
    c.exec("PRAGMA foreign_keys = OFF");
    store::sql::execute(c, "UPDATE sessions SET playlist_id = 987654 WHERE id = ?1", s);
    c.exec("PRAGMA foreign_keys = ON");
  });
  try {
    resume(s);
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "not_found");
  }
  EXPECT_EQ(suspend_fields(s), before);
}

// A state with every snapshot key set, suspended by the engine through the store writer, comes
// back with the same snapshot.
TEST(RoundTrip, EngineSnapshotRestoresEqual) {
  Archive db;
  // Starts like a running session, with neither a snapshot nor a suspension time, so what is read
  // back at the end must have been written by the engine and the store writer.
  const auto s = db.session("anonymous", std::nullopt, std::nullopt);
  db.exec("UPDATE sessions SET suspended_at = NULL WHERE id = ?1", s);
  std::map<std::int64_t, std::int64_t> sq_rows;
  for (std::int64_t k = 0; k < 3; ++k)
    sq_rows[k + 1] = db.plan_row(s, db.open, k, 1, "2026-01-05 10:00:00", "2026-01-05 10:00:01");
  std::map<std::string, std::int64_t> people{{"a", db.person(s, "a", "Anna")},
                                             {"b", db.person(s, "b", "Ben")},
                                             {"group-r1-g1", db.person(s, "group-r1-g1", "Team")}};
  // restore accepts suspended sessions only, so the mark is set for the length of this call and
  // removed again. This gives a state whose items and people match the rows just written.
  auto restored_now = db.store->with([&](SQLite::Database& c) {
    store::sql::execute(c, "UPDATE sessions SET suspended_at = datetime('now') WHERE id = ?1", s);
    auto r = restore(c, s);
    store::sql::execute(c, "UPDATE sessions SET suspended_at = NULL WHERE id = ?1", s);
    return r;
  });
  auto st = std::move(restored_now.state);
  // One block has a positive and one a negative number, the two kinds that the blocks case above
  // reads from blocks and repeat_blocks.
  st.items[0].complex_id = 4;
  st.items[1].complex_id = -2;
  st.complexes[4] = {"Block", "intro", nullptr};
  st.complexes[-2] = {"Again", "", json{{"en", {{"title", "Again"}}}}};
  st.beamer_only = st.review = st.join_closed = true;
  st.followup_days = 7;
  state::GroupPhase phase;
  phase.groups.push_back({"group-r1-g1", "Team", {"a", "b"}, {"Anna", "Ben"}, std::nullopt});
  phase.task_of[2] = {"group-r1-g1"};
  phase.round = 1;
  phase.rounds_total = 2;
  st.set_group_phase(phase);
  st.station_ids = {4};
  st.standing_station_ids = {4};
  st.solution_sent = {1, 3};
  st.hidden_terms[2] = {"foo", "bar"};
  st.participants.at("a").picked_count = 2;
  st.set_free_grouping(true);
  st.add_handout("Blatt", {session::protocol::FileItem{"datei/x.pdf", "x.pdf", "application/pdf", 12}},
                 state::handout_an::Gruppen{{"group-r1-g1"}}, 1'700'000'000'000);
  st.qa.enabled = st.qa.moderated = st.qa.all_allowed = st.qa.attach_allowed = true;
  st.qa.hide_below = 2;
  session::qa::QaItem post;
  post.id = 2;
  post.client_id = "b";
  post.label = "Ben";
  post.text = "Warum?";
  post.voters = {"a"};
  post.status = session::qa::QaStatus::Answered;
  post.at_ms = 1'700'000'000'500;
  post.reach = session::qa::QaReach::Group;
  post.group_slot = "group-r1-g1";
  post.group_name = "Team";
  post.tag = "Physik";
  st.qa.items.push_back(post);
  st.qa.next_id = 3;
  st.qa.shown = 2;
  st.podium = state::Podium{st.podium_public(true), true};
  st.group_answer_by[{"group-r1-g1", 2}] = "a";
  st.former_groups["group-r0-g1"] = {"a"};
  // Taken before the state is moved into the engine, after which st can no longer be asked.
  const auto expected = st.suspend_hints();
  // Every key carries something other than its empty value.
  const json fresh = state::SessionState("J", {}).suspend_hints();
  // A key still at its fresh value would compare equal at the end even if restore ignored it. A
  // new snapshot key therefore has to be given a value above, or this loop reports it by name.
  for (const auto& [key, value] : expected.items()) EXPECT_NE(value, fresh.at(key)) << key;

  auto [tx, rx] = rt::mpsc::channel<session::PersistOp>(session::persist_capacity);
  auto finish = std::make_shared<WriterFinish>();
  // The writer translates session numbers and client strings into row ids, so it needs both maps
  // from the rows created above. It runs before the engine does and takes over the receiving end
  // of the channel.
  spawn_store_writer({db.store, s, std::move(rx), make_sq_rows(sq_rows), people, finish});
  {
    auto engine = session::spawn(std::move(st), tx);
    // Gives up the test's own sender so that it does not keep the channel to the writer open. The
    // engine handle goes at the end of the block for the same reason.
    tx = {};
    // These keys are not part of the session state; the caller adds them to the snapshot with the
    // Suspend command. relay_key is checked below to show that they arrive.
    const json extras{
        {"groups_plan", nullptr}, {"relay_key", "rk"}, {"allow_guests", true}, {"removed_clients", json::array()}};
    ASSERT_TRUE(engine.send_blocking(session::EngineCmd(session::cmd::Suspend{extras})));
  }
  // The engine only queues its writes, so the database may be read once the writer reports that it
  // is done.
  ASSERT_TRUE(finish->wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  const auto back = db.restored(s);
  EXPECT_EQ(back.relay_key, "rk");
  auto got = back.state.suspend_hints();
  auto want = expected;
  // The post on display is not carried over a suspension, so shown is removed on both sides. The
  // other keys have to match exactly.
  got["qa"].erase("shown");
  want["qa"].erase("shown");
  EXPECT_EQ(got, want);
  EXPECT_EQ(back.state.podium.has_value(), true);
}

}  // namespace
}  // namespace zv::live::resume
