/*
 * Sends the course commands through a command registry as JSON calls and checks the answers as
 * well as the rows they leave in the database. SetUp binds the handlers and hands the fixture's
 * own store to the bench, so the SQL helpers one() and exec() see what a command wrote and can
 * prepare rows for the next one. call() turns a name and arguments into an Answer, whose ok flag,
 * raw json and parsed value() the tests read, and code() reduces a refusal to its code. Steps
 * within a test build on each other: an id returned by one call feeds the later ones, so their
 * order matters.
 */
#include "commands/courses.hpp"

#include <nlohmann/json.hpp>

#include "support/command_bench.hpp"
#include "commands/all.hpp"
#include "courses/courses.hpp"
#include "helpers.hpp"

namespace zv::commands::courses {
namespace {

using nlohmann::json;

// Joins the database of CourseTest to a command bench. The base SetUp has to run first, since the
// bench is then given the store that belongs to the base.
class CourseCommands : public testing::CourseTest {
 protected:
  void SetUp() override {
    CourseTest::SetUp();
    bind(bench.registry);
    // The deleter does nothing because the fixture owns the store. An ordinary shared_ptr would
    // try to delete an object it does not own when the bench lets go of it.
    bench.state.store = std::shared_ptr<store::Store>(&store, [](store::Store*) {});
  }
  // A call without an answer is recorded as a failure but does not stop the test: a default Answer
  // is returned in its place, so the checks that follow still run.
  testing::Answer call(const std::string& name, const json& args = json::object()) {
    auto answer = bench.call(name, args.dump());
    EXPECT_TRUE(answer.has_value()) << name;
    return answer.value_or(testing::Answer{});
  }
  // The code of a refusal ("invalid", "not_found", …), or the refusal text when it is no AppError.
  static std::string code(const testing::Answer& a) {
    // An object without a "code" key gives an empty string, while a value that is no object is
    // dumped as JSON text. Comparing with a code therefore fails visibly in both cases.
    const auto v = a.value();
    return v.is_object() ? v.value("code", "") : v.dump();
  }

  testing::Bench bench;
};

TEST_F(CourseCommands, EveryCourseCommandIsBound) {
  // Uses a fresh standard registry instead of the bench's, because bind_all has to bind the whole
  // set of commands in one pass without throwing.
  Registry reg = Registry::standard();
  EXPECT_NO_THROW(bind_all(reg));
  for (const char* name : {"course_list",
                           "course_create",
                           "course_update",
                           "course_move",
                           "course_duplicate",
                           "course_delete",
                           "course_set_archived",
                           "participant_list",
                           "participant_add",
                           "participant_update",
                           "participant_delete",
                           "read_table_file",
                           "csv_preview",
                           "csv_extract",
                           "participants_import_list",
                           "courses_due_for_purge",
                           "course_purge_preview",
                           "course_purge",
                           "course_snooze_purge",
                           "course_group_sets",
                           "course_group_set_rename",
                           "course_group_set_delete"}) {
    EXPECT_TRUE(reg.bound(name)) << name;
  }
}

TEST_F(CourseCommands, CreateChecksVariantsFirst) {
  // The name is blank and the variant key "title" is wrong in the same call. Finding "title" in
  // the message shows that the variants are checked before the name.
  auto a = call("course_create",
                {{"name", " "}, {"semester", ""}, {"description", ""}, {"i18nJson", R"({"en":{"title":"x"}})"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(code(a), "invalid");
  EXPECT_NE(a.value()["message"].get<std::string>().find("title"), std::string::npos) << a.json;
  // Again two errors at once: 2025 has no 29 February, yet the message is about the name, so the
  // name is checked before the date.
  a = call("course_create", {{"name", " "}, {"semester", ""}, {"description", ""}, {"purgeAfter", "2025-02-29"}});
  EXPECT_EQ(a.value()["message"], "The course name must not be empty");
  a = call("course_create", {{"name", "Physik"},
                             {"semester", "WS"},
                             {"description", ""},
                             {"purgeAfter", nullptr},
                             {"i18nJson", R"({"en":{"name":"Physics","description":"Mechanics"}})"}});
  ASSERT_TRUE(a.ok) << a.json;
  const auto id = a.value().get<std::int64_t>();
  // The language key in capitals is refused. The list read next still shows the variants from the
  // create call, so the refused update wrote nothing.
  a = call("course_update",
           {{"id", id}, {"name", "Physik"}, {"semester", "WS"}, {"description", ""}, {"i18nJson", R"({"EN":{}})"}});
  EXPECT_EQ(code(a), "invalid");
  a = call("course_list");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value()[0]["i18n_json"], R"({"en":{"name":"Physics","description":"Mechanics"}})");
  a = call("course_set_archived", {{"id", id}, {"archived", true}});
  EXPECT_EQ(a.json, "null");
  EXPECT_EQ(call("course_list").value()[0]["archived"], true);
  EXPECT_FALSE(call("course_move", {{"id", "1"}, {"position", 0}}).ok);  // refused by the bridge
}

TEST_F(CourseCommands, DeleteGoesThroughTheTrash) {
  const auto id =
      call("course_create", {{"name", "Physik"}, {"semester", ""}, {"description", ""}}).value().get<std::int64_t>();
  const auto anna = call("participant_add", {{"courseId", id}, {"name", "Anna"}}).value().get<std::int64_t>();
  const auto s = session(id);
  const auto sp = session_participant(s, anna, "Anna");
  auto a = call("course_delete", {{"id", id}});
  ASSERT_TRUE(a.ok) << a.json;
  // Joining both columns into one string checks the kind and the title of the trash entry with a
  // single query.
  EXPECT_EQ(one<std::string>("SELECT art || '|' || titel FROM papierkorb"), "course|Physik");
  // The session and its participant row outlive the course; just their links to it become NULL.
  EXPECT_FALSE(one<std::optional<std::int64_t>>("SELECT course_id FROM sessions WHERE id = ?1", s));
  EXPECT_FALSE(one<std::optional<std::int64_t>>("SELECT participant_id FROM session_participants WHERE id = ?1", sp));
  // Deleting the same id again is refused and must not put a second entry into the trash, hence
  // the count of 1 below.
  a = call("course_delete", {{"id", id}});
  EXPECT_EQ(code(a), "not_found");
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM papierkorb"), 1);
}

TEST_F(CourseCommands, ParticipantsFromAddToDelete) {
  const auto c = course();
  // The name is stored trimmed, which is why adding "Test Person" next is refused as a duplicate.
  // The email of blanks is stored as null, as the list shows further down.
  auto a = call("participant_add", {{"courseId", c}, {"name", " Test Person "}, {"email", "   "}, {"note", nullptr}});
  ASSERT_TRUE(a.ok) << a.json;
  const auto id = a.value().get<std::int64_t>();
  EXPECT_EQ(code(call("participant_add", {{"courseId", c}, {"name", "Test Person"}})), "invalid");
  // Sending the participant's own name again is no duplicate: the uniqueness check must leave out
  // the row being updated.
  a = call("participant_update", {{"id", id}, {"name", "Test Person"}, {"importRef", "R 7"}});
  EXPECT_EQ(a.json, "null");
  a = call("participant_list", {{"courseId", c}});
  ASSERT_EQ(a.value().size(), 1u);
  EXPECT_EQ(a.value()[0]["import_ref"], "R 7");
  EXPECT_TRUE(a.value()[0]["email"].is_null());
  EXPECT_EQ(a.value()[0]["short_code"].get<std::string>().size(), 4u);

  const auto s = session(c);
  const auto sp = session_participant(s, id, "Test Person");
  EXPECT_EQ(call("participant_delete", {{"id", id}}).json, "null");
  EXPECT_FALSE(one<std::optional<std::int64_t>>("SELECT participant_id FROM session_participants WHERE id = ?1", sp));
  // The session keeps the label it was given, so its history stays readable after the participant
  // row is gone.
  EXPECT_EQ(one<std::string>("SELECT display_label FROM session_participants WHERE id = ?1", sp), "Test Person");
  EXPECT_EQ(code(call("participant_delete", {{"id", id}})), "not_found");
}

TEST_F(CourseCommands, ImportChain) {
  const auto c = course();
  const std::string path = std::string(ZV_TEST_FIXTURES) + "/courses/klasse.ods";
  auto a = call("read_table_file", {{"path", path}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.value()["warnings"], nlohmann::json::array());
  const auto text = a.value()["text"].get<std::string>();
  a = call("csv_preview", {{"text", text}});
  EXPECT_EQ(a.value()["total"], 3);
  EXPECT_EQ(a.value()["rows"][0][4], "Gruppe A; Tutorium");

  EXPECT_FALSE(call("csv_extract", {{"text", text}, {"map", {{"name2_col", 0}}}}).ok);  // name_col is required
  EXPECT_FALSE(call("csv_extract", {{"text", text}, {"map", {{"name_col", -1}}}}).ok);
  a = call("csv_extract",
           {{"text", text}, {"map", {{"name_col", 1}, {"name2_col", 0}, {"ref_col", 2}, {"email_col", nullptr}}}});
  ASSERT_TRUE(a.ok) << a.json;
  auto entries = a.value();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_TRUE(a.json.starts_with(
      R"([{"name":"Jürgen Müller","import_ref":"123456","email":null,"note":null,"source":null,"row":2},)"))
      << a.json;

  // Entries may also be plain arrays, with the name alone or with further fields after it. These
  // two have no table line and come fourth and fifth in the list.
  entries.push_back(json::array({"test   PERSON"}));
  entries.push_back(json::array({"Test Person", nullptr, "t@x", nullptr, "Liste"}));
  a = call("participants_import_list", {{"courseId", c}, {"entries", entries}});
  // Three table rows and "test   PERSON" make four added. "Test Person" equals the fourth name
  // once case and repeated spaces are ignored, so it is skipped, and it is reported as 5 by its
  // place in the list.
  EXPECT_EQ(a.json, R"({"added":4,"skipped":[{"row":5,"name":"Test Person","reason":"name_in_list"}]})");
  // Importing the same list again adds nothing: the names are already in the course, so all five
  // entries are skipped.
  a = call("participants_import_list", {{"courseId", c}, {"entries", entries}});
  EXPECT_EQ(a.value()["added"], 0);
  EXPECT_EQ(a.value()["skipped"].size(), 5u);
  // An entry without a name and one with a number where text belongs are both refused.
  EXPECT_FALSE(call("participants_import_list", {{"courseId", c}, {"entries", json::array({json::array()})}}).ok);
  EXPECT_FALSE(
      call("participants_import_list", {{"courseId", c}, {"entries", json::array({json::array({"a", 1})})}}).ok);
  // The course is looked up even when there is nothing to import, so an empty list for an unknown
  // course is still an error.
  EXPECT_EQ(code(call("participants_import_list", {{"courseId", c + 9}, {"entries", json::array()}})), "not_found");
}

// A skipped entry is named by the line of the table the teacher sees: the header and a row without a
// name still count; an entry sent without its line (the assistant's) is counted from 1; the name too
// long names its line the same way.
TEST_F(CourseCommands, ASkippedEntryIsNamedByItsLineInTheTable) {
  const auto c = course();
  const std::string text =
      "Name;Mail\n"
      "Jana Berg;jana@x\n"
      ";leer@x\n"
      "Tom Hahn;tom@x\n"
      "Jana Berg;jana.berg@y\n";
  auto a = call("csv_extract", {{"text", text}, {"map", {{"name_col", 0}, {"email_col", 1}}}});
  ASSERT_TRUE(a.ok) << a.json;
  auto entries = a.value();
  ASSERT_EQ(entries.size(), 3u);
  entries.push_back(json::array({"Tom Hahn"}));
  a = call("participants_import_list", {{"courseId", c}, {"entries", entries}});
  // The second Jana Berg carries row 5 from the table, though she is the third entry. The added
  // Tom Hahn has no row and is reported as 4, his place in the list.
  EXPECT_EQ(a.json, R"({"added":2,"skipped":[{"row":5,"name":"Jana Berg","reason":"name_in_list"},)"
                    R"({"row":4,"name":"Tom Hahn","reason":"name_in_list"}]})");

  a = call("csv_extract",
           {{"text", "Name\nAnna\n\n" + std::string(::zv::courses::import_name_max_zeichen + 1, 'n') + "\n"},
            {"map", {{"name_col", 0}}}});
  ASSERT_TRUE(a.ok) << a.json;
  a = call("participants_import_list", {{"courseId", c}, {"entries", a.value()}});
  EXPECT_EQ(code(a), "invalid");
  EXPECT_NE(a.json.find(" 4 "), std::string::npos) << a.json;
}

TEST_F(CourseCommands, PurgeAndGroupSets) {
  const auto c = course();
  const auto anna = participant(c, "Anna");
  // A deadline in the past makes the course due at once, whatever day the test runs on.
  exec("UPDATE courses SET purge_after = '2020-01-01' WHERE id = ?1", c);
  exec("INSERT INTO course_group_sets (course_id, rounds_json) VALUES (?1, ?2)", c,
       "[[[" + std::to_string(anna) + "]]]");
  const auto set = one<std::int64_t>("SELECT id FROM course_group_sets");
  EXPECT_EQ(call("course_group_set_rename", {{"id", set}, {"name", " Montag "}}).json, "null");
  auto a = call("course_group_sets", {{"courseId", c}});
  EXPECT_EQ(a.value()[0]["name"], "Montag");
  // The set stores participant ids, but the list answers with names.
  EXPECT_EQ(a.value()[0]["rounds"][0]["groups"][0][0], "Anna");
  EXPECT_EQ(call("courses_due_for_purge").value().size(), 1u);
  EXPECT_EQ(call("course_purge_preview", {{"courseId", c}}).json,
            R"({"participant_names":1,"sessions":0,"answers":0,"trash_entries":0})");
  // A negative number of days is refused, so a snooze cannot move the deadline backwards.
  EXPECT_EQ(code(call("course_snooze_purge", {{"courseId", c}, {"days", -3}})), "invalid");
  // The purge also removes the group sets of the course, so deleting the set by its old id finds
  // nothing.
  EXPECT_EQ(call("course_purge", {{"courseId", c}}).json, "null");
  EXPECT_TRUE(call("course_group_sets", {{"courseId", c}}).value().empty());
  EXPECT_EQ(code(call("course_group_set_delete", {{"id", set}})), "not_found");
  EXPECT_EQ(call("course_snooze_purge", {{"courseId", c}, {"days", 30}}).json, "null");
  EXPECT_TRUE(call("courses_due_for_purge").value().empty());
}

}  // namespace
}  // namespace zv::commands::courses
