// The wall's attachments and tags, idea groups and taking a guest into the course, on a real
// engine through the dispatcher.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <future>

#include "common/i18n.hpp"
#include "live/commands.hpp"
#include "rt/runtime.hpp"
#include "shell/freigabe.hpp"
#include "steer_lesson.hpp"
#include "support/live_texts.hpp"

namespace zv::live {
namespace {

using nlohmann::json;
using session::state::SessionState;
using session::testing::received;
using testing::Lesson;

using testing::kTooLong;
using testing::kTransition;
using testing::kUnknown;

// With a multi-byte piece the result has n characters but more bytes: thirty "ä" are 60 bytes in
// UTF-8. That is how the length cases below tell a limit in characters from one in bytes. An n of
// zero or less gives an empty string.
std::string repeated(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// One post on the wall, by Anna.
void one_post(SessionState& s) {
  s.qa.enabled = true;
  session::qa::QaItem item;
  item.id = 1;
  item.client_id = "a";
  item.label = "Anna";
  item.text = "Warum?";
  s.qa.items.push_back(item);
  // Kept above the id of the post put in by hand, so that id 1 is not given out a second time.
  s.qa.next_id = 2;
}

// Gives JSON null when post 1 is missing. Calling value() on null throws in nlohmann::json, so the
// tests that read a tag through this need the post from one_post.
json post_of(const json& snap) {
  for (const auto& item : snap.at("qa").at("items"))
    if (item.at("id") == 1) return item;
  return nullptr;
}

// Lengths count characters after the white space is cleaned.
TEST(WallTag, CleanedAndCountedInCharacters) {
  Lesson l(one_post);
  struct Case {
    std::string tag;
    bool accepted;
    std::string stored;  // the post's tag afterwards
  };
  const std::string thirty = repeated("ä", 30);
  // The cases run in order on the same post, so a refused tag must leave the one stored before it:
  // after 31 characters are refused, the 30 from the first case are still there. The last case
  // shows that an empty tag is accepted and clears the old one.
  const std::vector<Case> cases{
      {thirty, true, thirty},
      {repeated("ä", 31), false, thirty},
      {"  Wichtig   für \t morgen ", true, "Wichtig für morgen"},
      {" " + repeated("ä", 28) + "  \t b  ", true, repeated("ä", 28) + " b"},  // 34 before cleaning, 30 after
      {repeated("ä", 28) + "   bc", false, repeated("ä", 28) + " b"},          // 31 after cleaning
      {"", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    const json args{{"id", 1}, {"tag", c.tag}};
    if (c.accepted)
      EXPECT_EQ(l.ok("session_qa_tag", args), json(nullptr));
    else
      EXPECT_EQ(l.refusal("session_qa_tag", args), kTransition);
    // The fallback "?" matches no expected tag. Without it, a snapshot lacking the field could
    // pass for the cleared tag of the last case.
    EXPECT_TRUE(l.latest([&](const json& snap) { return post_of(snap).value("tag", "?") == c.stored; }));
  }
  // A post that is not on the wall is refused with the same text as a tag that is too long.
  EXPECT_EQ(l.refusal("session_qa_tag", {{"id", 42}, {"tag", "x"}}), kTransition);
}

TEST(WallAttach, TheSwitchReachesTheWallAndTheDevices) {
  Lesson l(one_post);
  // Ben may already hold "qa" messages from joining, so the test looks for a count above this one
  // and not for a first message. It has to be read before the command is sent.
  const auto walls_before = received(*l.ben, "qa").size();
  EXPECT_EQ(l.ok("session_qa_attach", {{"allowed", true}}), json(nullptr));
  EXPECT_TRUE(l.latest([](const json& snap) { return snap.at("qa").at("attach_allowed") == true; }));
  EXPECT_TRUE(testing::eventually([&] { return received(*l.ben, "qa").size() > walls_before; }));
  // Switching back shows that the flag follows the argument and is not merely set by the first
  // call.
  l.ok("session_qa_attach", {{"allowed", false}});
  EXPECT_TRUE(l.latest([](const json& snap) { return snap.at("qa").at("attach_allowed") == false; }));
}

// The wall's release switch is asked before the session.
TEST(WallAttach, TheReleaseComesFirst) {
  // The row is picked at compile time, and the assertion below stops the build if the index leads
  // to a row of another name.
  constexpr auto& row = std::get<testing::row_index("session_qa_attach")>(commands::rows);
  static_assert(row.name == "session_qa_attach");
  SessionManager none;
  // Runs the request without the dispatcher, so that the test can pass in its own release check.
  // The future rethrows what the coroutine threw, and get() blocks this thread meanwhile, so
  // rt::io() has to be running on another one. "(no failure)" equals neither expected message.
  const auto failure = [&](commands::Release release) {
    try {
      boost::asio::co_spawn(rt::io(), commands::request(row, none, release, true), boost::asio::use_future).get();
    } catch (const AppError& e) {
      return e.message();
    }
    return std::string("(no failure)");
  };
  // Both obstacles are present here, a closed release and no session. The release text coming back
  // proves which is checked first; with the release open, the same call gets as far as the missing
  // session.
  EXPECT_EQ(failure([] { return shell::freigabe::rueckfragen_sperre_bei(false); }),
            "Rückfragen sind in dieser Version noch nicht freigegeben");
  EXPECT_EQ(failure([] { return shell::freigabe::rueckfragen_sperre_bei(true); }), "Keine laufende Session");
}

// Anna's answer to question 2 has three ideas, Ben's one.
void ideas(SessionState& s) {
  // The number of ideas sets the valid indexes: 0 to 2 for Anna, 0 alone for Ben. A stored group
  // list has one place for each idea, with "" where no group is given.
  s.participants["a"].answers[2] = {{"ideas", {"Sonne", "Wind", "Wasser"}}};
  s.participants["b"].answers[2] = {{"ideas", {"Kohle"}}};
}

// The stored group list of the client's answer to question 2, "(none)" without one.
std::string groups_of(const json& snap, const std::string& client) {
  // The name field holds the whole list as JSON text, not as an array. Comparisons are therefore
  // made on the exact string, including the absence of spaces after commas.
  for (const auto& c : snap.at("clusters"))
    if (c.at("sq_id") == 2 && c.at("client_id") == client) return c.at("name");
  return "(none)";
}

TEST(IdeaGroup, OneIdeaAtATime) {
  Lesson l(ideas);
  struct Case {
    json args;            // besides sqId 2 and clientId "a"
    const char* refused;  // nullptr: accepted
    std::string stored;   // Anna's list afterwards
  };
  // Each case starts from the list the previous one left. Index 3 is refused because Anna's three
  // ideas end at 2, and it shares its text with a name of 61 characters. Sixty "é" pass although
  // they are 120 bytes. A name that is empty, or empty once cleaned, frees the place: index 2 with
  // " " turns ["A","","Gruppe B"] into ["A","",""].
  const std::vector<Case> cases{
      {{{"idx", 0}, {"name", "A"}}, nullptr, R"(["A","",""])"},
      {{{"idx", 2}, {"name", "  Gruppe   B "}}, nullptr, R"(["A","","Gruppe B"])"},
      {{{"idx", 3}, {"name", "C"}}, kTooLong, R"(["A","","Gruppe B"])"},
      {{{"idx", 1}, {"name", repeated("é", 61)}}, kTooLong, R"(["A","","Gruppe B"])"},
      {{{"idx", 1}, {"name", repeated("é", 60)}}, nullptr, R"(["A",")" + repeated("é", 60) + R"(","Gruppe B"])"},
      {{{"idx", 1}, {"name", ""}}, nullptr, R"(["A","","Gruppe B"])"},
      {{{"idx", 2}, {"name", " "}}, nullptr, R"(["A","",""])"},
      {{{"idx", 0}, {"name", ""}}, nullptr, "(none)"},  // the last name goes: no list is left
  };
  for (const auto& c : cases) {
    json args = c.args;
    args["sqId"] = 2;
    args["clientId"] = "a";
    // Traced after the two ids are added, so a failing case prints the full request as it was
    // sent.
    SCOPED_TRACE(args.dump());
    if (c.refused)
      EXPECT_EQ(l.refusal("session_idea_group", args), c.refused);
    else
      EXPECT_EQ(l.ok("session_idea_group", args), json(nullptr));
    EXPECT_TRUE(l.latest([&](const json& snap) { return groups_of(snap, "a") == c.stored; }));
  }
  // Two ways to miss an answer: a client who does not exist, and a question for which ideas()
  // gives Anna no answer. Both count as unknown, not as a bad index.
  EXPECT_EQ(l.refusal("session_idea_group", {{"sqId", 2}, {"clientId", "nobody"}, {"idx", 0}, {"name", "A"}}),
            kUnknown);
  EXPECT_EQ(l.refusal("session_idea_group", {{"sqId", 1}, {"clientId", "a"}, {"idx", 0}, {"name", "A"}}), kUnknown);
  // Grouping an idea declares no group of the question.
  EXPECT_TRUE(l.latest([](const json& snap) { return snap.at("idea_groups").empty(); }));
}

// Builds the expected idea_groups list for question 2. JSON arrays compare in order, so the order
// of the names is part of what is checked.
json declared(const std::vector<std::string>& names) {
  json list = json::array();
  for (const auto& n : names) list.push_back({{"name", n}, {"sq_id", 2}});
  return list;
}

TEST(IdeaGroup, RenameMovesTheNameToTheEnd) {
  Lesson l(ideas);
  // The starting point is the declared list B, A, C, with Anna's answer at ["A","","A"] and Ben's
  // at ["C"].
  for (const char* name : {"B", "A", "C"}) l.ok("session_idea_group_add", {{"sqId", 2}, {"name", name}});
  l.ok("session_idea_group", {{"sqId", 2}, {"clientId", "a"}, {"idx", 0}, {"name", "A"}});
  l.ok("session_idea_group", {{"sqId", 2}, {"clientId", "a"}, {"idx", 2}, {"name", "A"}});
  l.ok("session_idea_group", {{"sqId", 2}, {"clientId", "b"}, {"idx", 0}, {"name", "C"}});

  // Neither new name is acceptable: the first is empty after cleaning, the second has 61
  // characters. Both get the same refusal, and the later check of the lists shows that none of
  // these four calls changed anything.
  EXPECT_EQ(l.refusal("session_idea_group_rename", {{"sqId", 2}, {"old", "A"}, {"new", " \t "}}), kTooLong);
  EXPECT_EQ(l.refusal("session_idea_group_rename", {{"sqId", 2}, {"old", "A"}, {"new", repeated("x", 61)}}), kTooLong);
  EXPECT_EQ(l.refusal("session_idea_group_rename", {{"sqId", 2}, {"old", "Z"}, {"new", "Y"}}), kUnknown);
  EXPECT_EQ(l.refusal("session_idea_group_rename", {{"sqId", 2}, {"old", " A"}, {"new", "Y"}}),
            kUnknown);  // old is exact

  // The new name is cleaned to "B", which is already declared, so the two groups merge. The old B
  // and the A both leave their places and one B is put at the end: B, A, C becomes C, B. Both of
  // Anna's ideas in A follow, while Ben's C is untouched.
  EXPECT_EQ(l.ok("session_idea_group_rename", {{"sqId", 2}, {"old", "A"}, {"new", "  B "}}), json(nullptr));
  EXPECT_TRUE(l.latest([](const json& snap) {
    return snap.at("idea_groups") == declared({"C", "B"}) && groups_of(snap, "a") == R"(["B","","B"])" &&
           groups_of(snap, "b") == R"(["C"])";
  }));
  // A name only in answers, not declared, is renamed there too.
  l.ok("session_idea_group", {{"sqId", 2}, {"clientId", "b"}, {"idx", 0}, {"name", "Frei"}});
  // "Frei" has just taken the place of Ben's "C", yet C stays declared. The rename changes the
  // answer without adding "Offen" to the declared groups.
  l.ok("session_idea_group_rename", {{"sqId", 2}, {"old", "Frei"}, {"new", "Offen"}});
  EXPECT_TRUE(l.latest([](const json& snap) {
    return snap.at("idea_groups") == declared({"C", "B"}) && groups_of(snap, "b") == R"(["Offen"])";
  }));
}

TEST(IdeaBridge, MalformedArgumentsNeverReachTheEngine) {
  Lesson l(ideas);
  l.ok("session_dismiss_discussion");
  // Read after a valid command has been answered, so that this command is already counted. The
  // number must be the same once all the bad requests are through.
  const int taken = l.seen->load();
  // The cases cover a wrong type, a negative index, a fraction, a missing key and a null.
  // 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit number can hold, so it
  // must be refused and not wrapped round to 0.
  const std::vector<std::pair<std::string, json>> bad{
      {"session_idea_group", {{"sqId", "2"}, {"clientId", "a"}, {"idx", 0}, {"name", "A"}}},
      {"session_idea_group", {{"sqId", 2}, {"clientId", "a"}, {"idx", -1}, {"name", "A"}}},
      {"session_idea_group", {{"sqId", 2}, {"clientId", "a"}, {"idx", 0.5}, {"name", "A"}}},
      {"session_idea_group", {{"sqId", 2}, {"clientId", "a"}, {"idx", 0}}},
      {"session_idea_group_rename", {{"sqId", 2}, {"old", 1}, {"new", "B"}}},
      {"session_qa_tag", {{"id", 4294967296}, {"tag", "x"}}},
      {"session_qa_tag", {{"id", -1}, {"tag", "x"}}},
      {"session_qa_tag", {{"id", 1}, {"tag", nullptr}}},
      {"session_qa_attach", {{"allowed", "yes"}}},
      {"session_guest_to_course", {{"clientId", "a"}, {"name", 5}}},
  };
  for (const auto& [name, args] : bad) {
    const auto f = l.failure(name, args);
    // Malformed arguments fail with a bare string. A refusal by the course has an object with code
    // and message instead, so the type alone shows where the request was stopped.
    EXPECT_TRUE(f.is_string()) << name << " " << args.dump() << ": " << f;
  }
  EXPECT_EQ(l.seen->load(), taken);
}

// Anna is a guest of a session whose course already lists "Ben".
struct Guest : ::testing::Test {
  Guest() : l([](SessionState& s) { s.participants["a"].guest = true; }) {
    l.db.exec("INSERT INTO courses (name, semester, created_at) VALUES ('C', 'WS', datetime('now'))");
    // The row just inserted has the highest id, whatever courses the lesson's database held
    // before.
    course = l.db.one<std::int64_t>("SELECT max(id) FROM courses");
    l.db.exec("INSERT INTO participants (course_id, display_name, active) VALUES (?1, 'Ben', 1)", course);
    // The command's arguments name no course. It is taken from the active session, so the session
    // has to be linked before the first call.
    l.mgr->with_active([&](ActiveSession& s) { return s.course_id = course; });
  }
  bool marked_guest(bool guest) {
    return l.latest([&](const json& snap) {
      for (const auto& p : snap.at("participants"))
        if (p.at("client_id") == "a") return p.at("guest") == guest;
      // A snapshot without Anna satisfies neither marked_guest(true) nor marked_guest(false), so
      // her absence cannot pass for a removed mark.
      return false;
    });
  }
  // Counts straight from the table, inactive rows included. The fixture starts at 1, which is Ben.
  std::int64_t members() {
    return l.db.one<std::int64_t>("SELECT count(*) FROM participants WHERE course_id = ?1", course);
  }

  Lesson l;
  std::int64_t course = 0;
};

TEST_F(Guest, JoinsTheCourseAndLosesTheMark) {
  // The answer is the id of the new participant row, and the name is stored without its outer
  // spaces.
  const auto id = l.ok("session_guest_to_course", {{"clientId", "a"}, {"name", "  Anna Gast "}});
  ASSERT_TRUE(id.is_number_integer()) << id;
  EXPECT_EQ(l.db.one<std::string>("SELECT display_name FROM participants WHERE id = ?1", id.get<std::int64_t>()),
            "Anna Gast");
  EXPECT_EQ(l.db.one<std::int64_t>("SELECT course_id FROM participants WHERE id = ?1", id.get<std::int64_t>()), course);
  EXPECT_TRUE(marked_guest(false));
  // A client id nobody has changes nothing in the session, but the course gains the name.
  EXPECT_TRUE(l.ok("session_guest_to_course", {{"clientId", "nobody"}, {"name", "Cleo"}}).is_number_integer());
  // Ben from the fixture, then Anna Gast and Cleo.
  EXPECT_EQ(members(), 3);
}

TEST_F(Guest, RefusalsOfTheCourseKeepTheMark) {
  // Joins code and message so that one comparison covers both. The failure has to be a JSON object
  // here, since value() throws on a string.
  const auto refused = [&](const std::string& name) {
    const auto f = l.failure("session_guest_to_course", {{"clientId", "a"}, {"name", name}});
    return f.value("code", "") + ": " + f.value("message", "");
  };
  // The name is cleaned before it is compared with the list, so the spaces do not get a second Ben
  // in, and the message shows the cleaned form.
  EXPECT_EQ(refused(" Ben "), "invalid: Ben: steht schon auf der Teilnehmerliste");
  EXPECT_EQ(refused("   "), "invalid: Der Name darf nicht leer sein");
  EXPECT_TRUE(marked_guest(true));
  EXPECT_EQ(members(), 1);
  // The locale holds for the whole process. It is set back below because other tests expect German
  // texts.
  common::i18n::set_locale("en");
  EXPECT_EQ(refused("Ben"), "invalid: Ben: is already on the participant list");
  common::i18n::set_locale("de");
}

TEST_F(Guest, NoCourseOrNoSessionIsRefusedBeforeAnyWrite) {
  // The session keeps running and merely loses its course, which has its own refusal, different
  // from having no session at all.
  l.mgr->with_active([](ActiveSession& s) { return s.course_id = std::nullopt; });
  for (const char* locale : {"de", "en"}) {
    common::i18n::set_locale(locale);
    EXPECT_EQ(l.refusal("session_guest_to_course", {{"clientId", "a"}, {"name", "Anna"}}),
              std::string(locale) == "de" ? "Diese Session hat keinen Kurs, in den ein Gast passen würde"
                                          : "This session has no course a guest could be added to");
  }
  common::i18n::set_locale("de");
  (void)l.mgr->take();
  EXPECT_EQ(l.refusal("session_guest_to_course", {{"clientId", "a"}, {"name", "Anna"}}), "Keine laufende Session");
  // Still just Ben: none of the three refused calls left a row behind.
  EXPECT_EQ(members(), 1);
}

// The engine's step may fail in every way: the guest is in the course and its id is the answer.
TEST(GuestEngine, TheIdComesBackWhenTheSessionEndsFirst) {
  for (const bool answers_never : {true, false}) {
    SCOPED_TRACE(answers_never ? "the session ends with the request queued" : "the engine is gone");
    testing::SessionDb db(1, "guest-gone");
    db.exec("INSERT INTO courses (name, semester, created_at) VALUES ('C', 'WS', datetime('now'))");
    const auto course = db.one<std::int64_t>("SELECT max(id) FROM courses");
    // No engine runs in this test. It holds the receiving end itself and so decides whether a
    // command is taken, answered or dropped.
    auto channel = rt::mpsc::channel<session::EngineCmd>(session::command_capacity);
    auto mgr = std::make_shared<SessionManager>();
    ActiveSession record;
    record.cmd = channel.sender;
    record.session_id = db.session_id;
    record.course_id = course;
    mgr->install(std::move(record));
    // Held in an optional so that it can be destroyed early. In the second run it is gone before
    // the request starts, and the command has nobody left to receive it.
    std::optional<rt::mpsc::Receiver<session::EngineCmd>> receiver(std::move(channel.receiver));
    if (!answers_never) receiver.reset();
    zv::testing::Bench bench;
    ::zv::commands::live_steer::bind(bench.registry);
    // The bench shares its store with db, so the query at the end sees what the command wrote.
    bench.state.store = db.store;
    bench.state.session_manager = mgr;

    auto call = bench.start("session_guest_to_course", R"({"clientId":"a","name":"Anna"})");
    ASSERT_TRUE(call);
    if (answers_never) {
      std::optional<session::EngineCmd> c;
      // The request runs on its own after start(), so the test waits until its command arrives in
      // the channel. Taking the session away sooner could end the request before it gets this far.
      ASSERT_TRUE(testing::eventually([&] { return receiver->try_recv(c) == rt::mpsc::TryRecv::Value; }));
      ASSERT_TRUE(std::holds_alternative<session::cmd::GuestToCourse>(*c));
      EXPECT_EQ(std::get<session::cmd::GuestToCourse>(*c).client_id, "a");
      EXPECT_FALSE(std::get<session::cmd::GuestToCourse>(*c).guest);
      (void)mgr->take();
      // The session is removed first and the command destroyed after it, so when the waiting
      // request learns that no answer will come, the session has already ended.
      c.reset();  // dropped unanswered
    }
    const auto answer = call->get();
    ASSERT_TRUE(answer.ok) << answer.json;
    // The row exists and its id is the answer in both runs, so a failed engine step neither undoes
    // the write nor turns the answer into an error.
    EXPECT_EQ(db.one<std::int64_t>("SELECT id FROM participants WHERE display_name = 'Anna'"), answer.value());
  }
}

}  // namespace
}  // namespace zv::live
