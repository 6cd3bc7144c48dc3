/*
 * Checks the steps behind group planning one by one, from plain arithmetic on plans to their
 * installation in the database. A plan is a list of rounds, each a list of groups that hold
 * positions in a list of people, so the expected numbers below refer to the order of that list.
 * The course tests look people up through their session rows to find who met before and which
 * course id belongs to whom. The installation tests follow one plan along three paths: the group
 * rows in the store, the operations queued for the writer, and the plan kept in the active
 * session. Most of them read the queue themselves, and the last one hands it to a real writer.
 */
#include "live/groups.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "live/store_writer.hpp"
#include "live_fixture.hpp"
#include "rt/runtime.hpp"
#include "session/engine.hpp"
#include "support/on_io.hpp"

namespace zv::live {
namespace {

namespace asio = boost::asio;
using nlohmann::json;

using zv::testing::start_on_io;

// A session of a course with linked and unlinked participants, and an older session of the
// same course with its groups.
struct CourseSessions : ::testing::Test {
  CourseSessions() {
    db.exec("INSERT INTO courses (name, semester, created_at) VALUES ('C', 'WS', datetime('now'))");
    // Ids grow with each insert, so the largest one belongs to the row just written.
    course = db.one<std::int64_t>("SELECT max(id) FROM courses");
    for (const char* name : {"Ada", "Ben", "Cem", "Dor"}) {
      db.exec("INSERT INTO participants (course_id, display_name, active) VALUES (?1, ?2, 1)", course,
              std::string(name));
      pid.push_back(db.one<std::int64_t>("SELECT max(id) FROM participants"));
    }
    // The fixture's session exists before the course does and is attached to it afterwards.
    db.exec("UPDATE sessions SET course_id = ?1 WHERE id = ?2", course, db.session_id);
    earlier =
        db.store->with([&](SQLite::Database& c) { return archive::create_session(c, course, "named", "000001"); });
  }
  // Returns the id of the session's participant row, which is not the course participant's id
  // passed in. An empty course_pid makes a guest whom the course does not know.
  std::int64_t participant(std::int64_t session, const std::string& client, std::optional<std::int64_t> course_pid) {
    return db.store->with(
        [&](SQLite::Database& c) { return archive::upsert_participant(c, session, client, client, course_pid); });
  }
  // A group of an earlier session with these session participant rows.
  void group_of(std::int64_t session, const std::vector<std::int64_t>& members) {
    // The running number keeps the client ids apart. A repeated one would make the upsert reuse
    // the row of an earlier group.
    const auto group_sp = participant(session, "group-r1-g" + std::to_string(++groups), std::nullopt);
    db.exec("INSERT INTO session_groups (session_id, round, name, group_sp_id) VALUES (?1, 1, 'G', ?2)", session,
            group_sp);
    const auto g = db.one<std::int64_t>("SELECT max(id) FROM session_groups");
    for (const auto m : members)
      db.exec("INSERT INTO session_group_members (group_id, session_participant_id) VALUES (?1, ?2)", g, m);
  }
  // Asks on behalf of the fixture's own session, whose groups are therefore left out. The pairs
  // come back as positions in people.
  PriorPairs pairs(std::optional<std::int64_t> of_course, const People& people) {
    return db.store->with([&](SQLite::Database& c) { return prior_pairs(c, of_course, db.session_id, people); });
  }

  testing::SessionDb db{1, "groups"};
  std::int64_t course = 0;
  std::int64_t earlier = 0;
  int groups = 0;
  // Course participant ids in the order Ada, Ben, Cem, Dor.
  std::vector<std::int64_t> pid;
};

TEST(PairCoverage, SharesOfAllPairs) {
  struct Case {
    const char* name;
    std::size_t n;
    IndexPlan plan;
    double expected;
  };
  // Four people form 6 pairs. Two groups of two bring 2 of them together, and a second round with
  // new partners makes it 4. Listing a pair as 1, 0 is the same as 0, 1. With fewer than two
  // people there are no pairs, and the share is 0 instead of a division by zero.
  const std::vector<Case> cases = {
      {"nobody", 0, {{{}}}, 0.0},
      {"one person", 1, {{{0}}}, 0.0},
      {"no round", 4, {}, 0.0},
      {"two pairs of four", 4, {{{0, 1}, {2, 3}}}, 2.0 / 6.0},
      {"a pair meeting twice counts once", 4, {{{0, 1}, {2, 3}}, {{1, 0}, {2}, {3}}}, 2.0 / 6.0},
      {"two rounds mixing", 4, {{{0, 1}, {2, 3}}, {{0, 2}, {1, 3}}}, 4.0 / 6.0},
      {"everyone together", 3, {{{0, 1, 2}}}, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(pair_coverage(c.n, c.plan), c.expected);
  }
}

TEST_F(CourseSessions, PriorPairsComeFromOtherSessionsOfTheCourse) {
  const auto ada_then = participant(earlier, "old-ada", pid[0]);
  const auto ben_then = participant(earlier, "old-ben", pid[1]);
  const auto cem_then = participant(earlier, "old-cem", pid[2]);
  const auto guest_then = participant(earlier, "old-guest", std::nullopt);
  // The guest shares the group but has no course id, so no pair can be traced to him later.
  group_of(earlier, {ada_then, ben_then, cem_then, guest_then});
  // This session's own groups never count.
  participant(db.session_id, "ada", pid[0]);
  participant(db.session_id, "dor", pid[3]);
  const auto dor_now = db.one<std::int64_t>("SELECT id FROM session_participants WHERE client_id = 'dor'");
  const auto ada_now = db.one<std::int64_t>("SELECT id FROM session_participants WHERE client_id = 'ada'");
  // Ada and Dor sit together in the running session alone. If that group counted, the pair 2, 4
  // would turn up below.
  group_of(db.session_id, {ada_now, dor_now});
  participant(db.session_id, "ben", pid[1]);
  participant(db.session_id, "guest", std::nullopt);

  // Cem has not joined: his placeholder's id still finds the group he sat in.
  const People people = {
      {"guest", "guest"}, {"ben", "Ben"}, {"dor", "Dor"}, {"course-p" + std::to_string(pid[2]), "Cem"}, {"ada", "Ada"}};
  // By position Ben is 1, Cem 3 and Ada 4, and the three pairs among them come from the earlier
  // group. The smaller position stands first in each pair. Dor and the guest have no earlier
  // partner.
  EXPECT_EQ(pairs(course, people), (PriorPairs{{1, 3}, {1, 4}, {3, 4}}));
  // Two absent members who met count as a pair as well.
  const People absent = {{"course-p" + std::to_string(pid[0]), "Ada"},
                         {"course-p" + std::to_string(pid[3]), "Dor"},
                         {"course-p" + std::to_string(pid[1]), "Ben"}};
  EXPECT_EQ(pairs(course, absent), (PriorPairs{{0, 2}}));
  // Without a course there is no history to search, even for people who are linked.
  EXPECT_TRUE(pairs(std::nullopt, people).empty());
  EXPECT_TRUE(pairs(course, {{"guest", "guest"}, {"nobody", "x"}}).empty());
}

TEST_F(CourseSessions, CourseParticipantIdsOfThePeople) {
  participant(db.session_id, "ada-device", pid[0]);
  participant(db.session_id, "guest", std::nullopt);
  // A row whose client id looks like a placeholder: the number wins without a look-up.
  participant(db.session_id, "course-p42", pid[1]);
  participant(db.session_id, "course-pX", pid[2]);
  participant(db.session_id, "course-p", pid[3]);
  const People people = {{"ada-device", "Ada"}, {"guest", "G"},       {"course-p42", "?"},
                         {"course-p+7", "?"},   {"course-p-3", "?"},  {"course-pX", "?"},
                         {"course-p", "?"},     {"course-p12x", "?"}, {"absent", "?"}};
  // The result runs parallel to people, with an empty entry for whoever has no course id.
  const auto ids =
      db.store->with([&](SQLite::Database& c) { return course_participant_ids(c, db.session_id, people); });
  // A signed number after the prefix is taken as it is: 42 although that row is linked to Ben, 7
  // for +7, and -3. If the rest is no complete number, the client id is looked up like a device's,
  // which finds Cem for X and Dor for the bare prefix. For 12x there is no row, so it stays empty
  // instead of becoming 12.
  const std::vector<std::optional<std::int64_t>> expected = {pid[0], std::nullopt, 42,           7,           -3,
                                                             pid[2], pid[3],       std::nullopt, std::nullopt};
  EXPECT_EQ(ids, expected);
}

TEST(PlanPreview, NumbersGroupsPerRoundWithSortedKeys) {
  common::i18n::set_locale("en");
  StoredGroupPlan plan;
  plan.coverage = 0.5;
  // The first round has an empty third group, which must still be listed with its number and no
  // members.
  plan.rounds = {{{{"a", "Ada"}}, {{"b", "Ben"}, {"c", "Cem"}}, {}}, {{{"c", "Cem"}}, {{"a", "Ada"}}, {{"b", "Ben"}}}};
  // The number of participants is passed in and not counted from the plan.
  const json preview = plan_preview(plan, 3);
  common::i18n::set_locale("de");
  EXPECT_EQ(
      preview.dump(),
      R"({"coverage":0.5,"participants":3,"rounds":[)"
      R"({"groups":[{"members":["Ada"],"name":"Group 1"},{"members":["Ben","Cem"],"name":"Group 2"},{"members":[],"name":"Group 3"}],"round":1},)"
      R"({"groups":[{"members":["Cem"],"name":"Group 1"},{"members":["Ada"],"name":"Group 2"},{"members":["Ben"],"name":"Group 3"}],"round":2}],)"
      R"("rounds_total":2})");
  // The same plan gives German names after the switch, so the names are made during the preview
  // and are not part of the plan.
  EXPECT_EQ(plan_preview(plan, 3).at("rounds").at(0).at("groups").at(0).at("name"), "Gruppe 1");
}

// Installing plans: a session with two joined devices, a writer channel the test reads itself.
struct Install : ::testing::Test {
  // Two of the three people get rows. The seat in the list has none, and the tests build on that
  // difference.
  Install() {
    db.store->with([&](SQLite::Database& c) {
      archive::upsert_participant(c, db.session_id, "d1", "Ada", std::nullopt);
      archive::upsert_participant(c, db.session_id, "d2", "Ben", std::nullopt);
    });
  }
  // Tests that skip this call install their plan without an active session.
  void run_session() {
    ActiveSession s;
    s.session_id = db.session_id;
    s.persist = channel.sender;
    mgr.install(std::move(s));
  }
  // Blocks until the coroutine has finished and rethrows what it threw. The coverage of 0.25 is
  // handed in, so the preview has to repeat it whatever the plan looks like.
  json install(const IndexPlan& plan, std::optional<std::int64_t> set = std::nullopt) {
    return start_on_io(install_plan(*db.store, mgr, channel.sender, db.session_id, people, 0.25, plan, set)).get();
  }
  // Empties the channel without waiting, so a second call reports only what was queued since. An
  // operation of another kind makes std::get throw and fails the test.
  std::vector<std::string> queued_clients() {
    std::vector<std::string> out;
    std::optional<session::PersistOp> op;
    while (channel.receiver.try_recv(op) == rt::mpsc::TryRecv::Value) {
      out.push_back(std::get<session::persist::UpsertParticipant>(*op).client_id);
      op.reset();
    }
    return out;
  }
  // (round, name, group participant's label, member client ids) of every group row.
  std::vector<std::tuple<std::int64_t, std::string, std::string, std::string>> rows() {
    std::vector<std::tuple<std::int64_t, std::string, std::string, std::string>> out;
    db.store->with([&](SQLite::Database& c) {
      // The inner ORDER BY gives the member list a fixed order, and coalesce turns the NULL of a
      // group without member rows into an empty text. Sorting by group id shows the groups in the
      // order they were inserted.
      store::sql::for_each_row(
          c,
          "SELECT g.round, g.name, gp.display_label, coalesce((SELECT group_concat(cid, ',') FROM (SELECT sp.client_id "
          "AS cid "
          "FROM session_group_members m JOIN session_participants sp ON sp.id = m.session_participant_id "
          "WHERE m.group_id = g.id ORDER BY sp.client_id)), '') "
          "FROM session_groups g JOIN session_participants gp ON gp.id = g.group_sp_id "
          "WHERE g.session_id = ?1 ORDER BY g.id",
          [&](const SQLite::Statement& r) {
            out.emplace_back(r.getColumn(0).getInt64(), r.getColumn(1).getString(), r.getColumn(2).getString(),
                             r.getColumn(3).getString());
          },
          db.session_id);
    });
    return out;
  }

  testing::SessionDb db{1, "install"};
  SessionManager mgr;
  // Room for 64 operations is more than these plans have groups, so an installation on this
  // channel does not have to wait.
  rt::mpsc::Channel<session::PersistOp> channel = rt::mpsc::channel<session::PersistOp>(64);
  // Plans refer to these positions: 0 is Ada, 1 the free seat, 2 Ben.
  People people = {{"d1", "Ada"}, {"course-seat-3", "Teilnehmer 3"}, {"d2", "Ben"}};
};

TEST_F(Install, FreeSeatsHaveNoRowsAndASecondPlanReplacesTheFirst) {
  run_session();
  // Group 1 holds Ada and the seat, group 2 holds Ben. The preview names the seat, while the rows
  // show Ada alone in group 1.
  const json first = install({{{0, 1}, {2}}}, 5);
  EXPECT_EQ(first.at("rounds").at(0).at("groups").at(0).at("members"), json({"Ada", "Teilnehmer 3"}));
  EXPECT_EQ(first.at("participants"), 3);
  EXPECT_EQ(first.at("coverage"), 0.25);
  using Row = std::tuple<std::int64_t, std::string, std::string, std::string>;
  EXPECT_EQ(rows(), (std::vector<Row>{{1, "Gruppe 1", "Gruppe 1", "d1"}, {1, "Gruppe 2", "Gruppe 2", "d2"}}));
  EXPECT_EQ(queued_clients(), (std::vector<std::string>{"group-r1-g1", "group-r1-g2"}));

  common::i18n::set_locale("en");
  // The second round is new, and group 2 of the first round consists of the seat alone. Its row
  // has to exist all the same, with an empty member list.
  install({{{2, 0}, {1}}, {{0}, {1, 2}}});
  common::i18n::set_locale("de");
  // Only the second plan's rows; group participants are reused with their first labels.
  EXPECT_EQ(rows(), (std::vector<Row>{{1, "Group 1", "Gruppe 1", "d1,d2"},
                                      {1, "Group 2", "Gruppe 2", ""},
                                      {2, "Group 1", "Group 1", "d1"},
                                      {2, "Group 2", "Group 2", "d2"}}));
  // Two group participants from the first plan are used again and two are added for round 2.
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM session_participants WHERE client_id LIKE 'group-%'"), 4);
  EXPECT_EQ(queued_clients(), (std::vector<std::string>{"group-r1-g1", "group-r1-g2", "group-r2-g1", "group-r2-g2"}));
  const auto kept = mgr.with_active([](ActiveSession& s) { return std::pair(s.groups_plan, s.group_set_id); });
  ASSERT_TRUE(kept && kept->first);
  // The second plan came without a set, so the 5 of the first one must not linger.
  EXPECT_FALSE(kept->second);
  // Unlike the rows, the kept plan still contains the seat, with its place in the group.
  EXPECT_EQ(kept->first->rounds.at(1).at(1),
            (std::vector<PlanMember>{{"course-seat-3", "Teilnehmer 3"}, {"d2", "Ben"}}));
  EXPECT_EQ(kept->first->coverage, 0.25);
}

TEST_F(Install, WithoutSessionRowsAreWrittenButNoPlanIsKept) {
  const json preview = install({{{0}, {1, 2}}}, 9);
  EXPECT_EQ(preview.at("rounds_total"), 1);
  EXPECT_EQ(rows().size(), 2u);
  EXPECT_FALSE(mgr.is_active());
}

TEST_F(Install, AFailureLeavesTheOldRowsAndPlan) {
  run_session();
  // The plan and the set number that have to survive the failure. Its queued operations are
  // drained next, so that the later check sees just those of the failed attempt.
  install({{{0, 2}}}, 5);
  (void)queued_clients();
  const auto before = rows();
  // Round 1 of the new plan can still be inserted and round 2 aborts. By then the installation has
  // already touched the table, so unchanged rows prove that the whole change was rolled back.
  db.exec(
      "CREATE TRIGGER no_second_round BEFORE INSERT ON session_groups WHEN NEW.round = 2 "
      "BEGIN SELECT RAISE(ABORT, 'no second round'); END");
  try {
    install({{{0}, {2}}, {{0, 2}}}, 6);
    ADD_FAILURE() << "the installation succeeded";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "db");
    EXPECT_NE(e.message().find("no second round"), std::string::npos);
  }
  EXPECT_EQ(rows(), before);
  // Nothing may reach the writer for groups that were not stored.
  EXPECT_TRUE(queued_clients().empty());
  const auto kept = mgr.with_active([](ActiveSession& s) { return std::pair(s.groups_plan, s.group_set_id); });
  ASSERT_TRUE(kept && kept->first);
  EXPECT_EQ(kept->first->rounds.size(), 1u);
  // Still the set of the first plan, not the 6 of the failed one.
  EXPECT_EQ(kept->second, 5);
}

TEST_F(Install, WaitsForRoomInsteadOfDroppingGroupParticipants) {
  auto tight = rt::mpsc::channel<session::PersistOp>(1);
  // Fills the only place in the channel, so the first group participant already has to wait.
  ASSERT_EQ(tight.sender.try_send(session::PersistOp(session::persist::UpsertParticipant{std::nullopt, "x", "X", {}})),
            rt::mpsc::TrySend::Sent);
  run_session();
  auto installing = start_on_io(
      install_plan(*db.store, mgr, tight.sender, db.session_id, people, 0.0, {{{0}, {1}, {2}}}, std::nullopt));
  // The rows are written before the waiting starts, and the store is free meanwhile.
  ASSERT_TRUE(testing::eventually([&] { return rows().size() == 3; }));
  // Nobody has read from the channel yet, so the installation must still be pending although its
  // rows are visible.
  EXPECT_EQ(installing.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  std::vector<std::string> seen;
  // Each poll takes at most one operation and thereby frees the place for the next. The end is
  // reached when the filler and three groups have been seen and the installation has returned.
  ASSERT_TRUE(testing::eventually([&] {
    std::optional<session::PersistOp> op;
    if (tight.receiver.try_recv(op) == rt::mpsc::TryRecv::Value)
      seen.push_back(std::get<session::persist::UpsertParticipant>(*op).client_id);
    return seen.size() == 4 && installing.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"x", "group-r1-g1", "group-r1-g2", "group-r1-g3"}));
  EXPECT_EQ(installing.get().at("rounds").at(0).at("groups").size(), 3u);
}

TEST_F(Install, TheWriterStoresAGroupsAnswer) {
  auto ops = rt::mpsc::channel<session::PersistOp>(session::persist_capacity);
  auto finish = std::make_shared<WriterFinish>();
  // The writer takes over the receiving end, so this test checks the database instead of the
  // queue.
  spawn_store_writer(WriterSetup{db.store, db.session_id, std::move(ops.receiver), make_sq_rows(db.rows), {}, finish});
  // Waiting here puts the group participants into the queue ahead of the answer, and the writer
  // meets the group before it has to store something for it.
  start_on_io(install_plan(*db.store, mgr, ops.sender, db.session_id, people, 0.0, {{{0, 2}, {1}}}, std::nullopt))
      .get();
  session::persist::RecordAnswer answer;
  answer.client_id = "group-r1-g1";
  answer.sq_id = 1;
  answer.payload = json{{"text", "our answer"}};
  ASSERT_EQ(ops.sender.try_send(session::PersistOp(std::move(answer))), rt::mpsc::TrySend::Sent);
  { auto closing = std::move(ops.sender); }
  // The sender was given up just above, which lets the writer work off the queue and finish. The
  // database is read after that, when the answer has been written.
  ASSERT_TRUE(finish->wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  EXPECT_EQ(db.one<std::string>("SELECT a.payload_json FROM answers a JOIN session_participants sp ON "
                                "sp.id = a.session_participant_id WHERE sp.client_id = 'group-r1-g1'"),
            R"({"text":"our answer"})");
}

}  // namespace
}  // namespace zv::live
