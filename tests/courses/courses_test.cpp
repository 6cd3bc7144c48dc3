/*
 * Checks the course functions directly against a test database: creating, updating, ordering,
 * duplicating, archiving and deleting courses, and which errors they raise. Each call goes through
 * run(), which supplies the database handle; one(), exec() and insert() read or prepare rows that
 * the functions do not expose. The order of list() is part of what is tested: a new course or copy
 * comes first, so tests pick it up with list().at(0). Refusals are compared by code and sometimes
 * by their translated message, which depends on the locale set beforehand.
 */
#include "courses/courses.hpp"

#include <nlohmann/json.hpp>

#include "helpers.hpp"

namespace zv::courses {
namespace {

using testing::expect_app_error;
using Opt = std::optional<std::string>;

// The helpers return plain values, so a test can compare the state before and after a call without
// handling the database itself.
class Courses : public testing::CourseTest {
 protected:
  // Semester and description are passed with blanks around them on purpose, so courses made here
  // also exercise the trimming.
  std::int64_t create(const std::string& name, Opt purge = std::nullopt, Opt i18n = std::nullopt) {
    return run([&](SQLite::Database& db) { return course_create(db, name, " WS 24 ", " Mechanik ", purge, i18n); });
  }
  std::vector<Course> list() {
    return run([](SQLite::Database& db) { return course_list(db); });
  }
  // Keeps the order of list(), which makes one comparison enough to check positions.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& c : list()) out.push_back(c.name);
    return out;
  }
};

TEST_F(Courses, PurgeDatesMustBeRealDays) {
  struct Case {
    const char* text;
    bool valid;
  };
  // The years 2000 and 1900 test the century rule: 2000 is divisible by 400 and has a 29 February,
  // 1900 is not and has none. "+025-07-31" has ten characters with the dashes in the right places,
  // so a check of length and dashes alone, or a number parser that takes a sign, would let it
  // through.
  const Case cases[] = {
      {"2024-02-29", true},   {"2020-01-01", true},  {"2025-07-31", true},        {"2000-02-29", true},
      {"2023-02-29", false},  {"2024-04-31", false}, {"1900-02-29", false},       {"2024-13-01", false},
      {"2024-00-10", false},  {"2024-1-5", false},   {"2025-07-31 12:00", false}, {"2025-07-31T12:00", false},
      {" 2025-07-31", false}, {"", false},           {"2025-07-3x", false},       {"+025-07-31", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run([&](SQLite::Database& db) { return loeschfrist_gueltig(db, c.text); }), c.valid) << c.text;
  }
}

TEST_F(Courses, CreateTrimsChecksAndHeadsTheList) {
  const auto first = create("  Physik  ", "  2025-07-31 ");
  const auto c = list().at(0);
  EXPECT_EQ(c.id, first);
  EXPECT_EQ(c.name, "Physik");
  EXPECT_EQ(c.semester, "WS 24");
  EXPECT_EQ(c.description, "Mechanik");
  EXPECT_EQ(c.purge_after, "2025-07-31");
  EXPECT_EQ(c.i18n_json, "{}");
  // Even in an empty table a new course gets a position below zero. The two creates that follow
  // land in front of it, as names() shows.
  EXPECT_EQ(one<std::int64_t>("SELECT sort_order FROM courses WHERE id = ?1", first), -1);
  EXPECT_TRUE(c.updated_at.has_value());

  // A deadline of blanks counts as none and is no error, unlike a date that does not exist.
  create("Chemie", " ");
  create("Bio", std::nullopt, R"({"en": {"name":"Biology"}})");
  EXPECT_EQ(names(), (std::vector<std::string>{"Bio", "Chemie", "Physik"}));
  EXPECT_EQ(list()[0].i18n_json, R"({"en": {"name":"Biology"}})");  // stored as received
  EXPECT_FALSE(list()[1].purge_after.has_value());
}

TEST_F(Courses, CreateRefusesBlankNamesBeforeBadDates) {
  common::i18n::set_locale("de");
  // Name and date are both wrong here. The message about the name shows which check comes first.
  expect_app_error([&] { create("   ", "2025-02-29"); }, "invalid", "Der Kursname darf nicht leer sein");
  expect_app_error([&] { create("Physik", "2025-02-29"); }, "invalid",
                   "2025-02-29: keine gültige Löschfrist — bitte ein Datum im Format JJJJ-MM-TT angeben");
  // The locale stays set between calls, so it is switched before the English message is compared.
  common::i18n::set_locale("en");
  expect_app_error([&] { create("Physik", "2024-04-31"); }, "invalid",
                   "2024-04-31: not a valid retention deadline — please enter a date in the format YYYY-MM-DD");
  // None of the refused calls may leave a row behind.
  EXPECT_TRUE(list().empty());
}

TEST_F(Courses, EqualPositionsListNewestFirst) {
  const auto a = course("A");
  const auto b = course("B");
  // Fixed times a year apart decide the order. Two inserts in quick succession could otherwise
  // carry the same time, and the test would depend on the clock.
  exec("UPDATE courses SET created_at = '2020-01-01 00:00:00' WHERE id = ?1", a);
  exec("UPDATE courses SET created_at = '2021-01-01 00:00:00' WHERE id = ?1", b);
  EXPECT_EQ(names(), (std::vector<std::string>{"B", "A"}));
}

TEST_F(Courses, UpdateKeepsOrReplacesVariantsAndClearsTheDeadline) {
  const auto id = create("Physik", "2025-07-31", R"({"en":{"name":"Physics"}})");
  // The two empty options at the end mean different things: without a deadline the stored one is
  // cleared, while without variants the stored ones are kept. Passing "{}" for the variants, as in
  // the second update, is how to remove them.
  run([&](SQLite::Database& db) { course_update(db, id, " Physik II ", "SS 25", "", std::nullopt, std::nullopt); });
  auto c = list().at(0);
  EXPECT_EQ(c.name, "Physik II");
  EXPECT_EQ(c.semester, "SS 25");
  EXPECT_FALSE(c.purge_after.has_value());
  EXPECT_EQ(c.i18n_json, R"({"en":{"name":"Physics"}})");
  run([&](SQLite::Database& db) { course_update(db, id, "Physik", "", "", "2026-01-31", R"({})"); });
  c = list().at(0);
  EXPECT_EQ(c.purge_after, "2026-01-31");
  EXPECT_EQ(c.i18n_json, "{}");

  expect_app_error(
      [&] { run([&](SQLite::Database& db) { course_update(db, id + 1, "X", "", "", std::nullopt, std::nullopt); }); },
      "not_found");
  // The blank name is reported although the id is unknown too, so the name is checked before the
  // course is looked up.
  expect_app_error(
      [&] { run([&](SQLite::Database& db) { course_update(db, id + 1, " ", "", "", std::nullopt, std::nullopt); }); },
      "invalid");
}

TEST_F(Courses, MoveClampsAndRenumbers) {
  // Each create goes to the head of the list, so the courses are made in reverse order.
  for (const char* n : {"D", "C", "B", "A"}) create(n);  // listed A B C D
  const auto id_of = [&](const std::string& name) {
    return one<std::int64_t>("SELECT id FROM courses WHERE name = ?1", name);
  };
  struct Case {
    const char* name;
    std::int64_t position;
    std::vector<std::string> order;
  };
  // The cases build on each other. Position -5 is clamped to the front and 99 to the end. The
  // target counts places after the course has been taken out: A B D C without A is B D C, and
  // putting A at index 2 gives B D A C.
  const Case cases[] = {
      {"C", -5, {"C", "A", "B", "D"}},
      {"C", 99, {"A", "B", "D", "C"}},
      {"A", 2, {"B", "D", "A", "C"}},
  };
  for (const auto& c : cases) {
    const auto id = id_of(c.name);
    run([&](SQLite::Database& db) { course_move(db, id, c.position); });
    EXPECT_EQ(names(), c.order) << c.name << " to " << c.position;
  }
  // The creates used positions below zero. After a move the whole list is numbered from 0 without
  // gaps.
  EXPECT_EQ(one<std::string>(
                "SELECT group_concat(sort_order, ',') FROM (SELECT sort_order FROM courses ORDER BY sort_order)"),
            "0,1,2,3");
}

TEST_F(Courses, DuplicateNamesTheCopyAndItsVariants) {
  struct Case {
    const char* locale;
    Opt new_name;
    std::string name;
    std::string variants;
  };
  // Without a new name, or with a blank one, the copy's name takes the suffix of the current
  // locale, while each variant takes the suffix of its own language. A given name replaces the
  // plain name and the "de" variant, even under the "en" locale, but "en" still becomes "Physics
  // (Copy)". "fr" has no name and stays as it is. The variants are written anew, with sorted keys
  // and no spaces.
  const Case cases[] = {
      {"de", std::nullopt, "Physik (Kopie)",
       R"j({"de":{"name":"Physik (Kopie)"},"en":{"description":"d","name":"Physics (Copy)"},"fr":{"x":1}})j"},
      {"en", std::nullopt, "Physik (Copy)",
       R"j({"de":{"name":"Physik (Kopie)"},"en":{"description":"d","name":"Physics (Copy)"},"fr":{"x":1}})j"},
      {"en", "  Physik 2 ", "Physik 2",
       R"j({"de":{"name":"Physik 2"},"en":{"description":"d","name":"Physics (Copy)"},"fr":{"x":1}})j"},
      {"en", "   ", "Physik (Copy)",
       R"j({"de":{"name":"Physik (Kopie)"},"en":{"description":"d","name":"Physics (Copy)"},"fr":{"x":1}})j"},
  };
  const auto source =
      create("Physik", "2025-07-31",
             R"({"en": {"name": "Physics", "description": "d"}, "de": {"name": "Physik"}, "fr": {"x": 1}})");
  for (const auto& c : cases) {
    common::i18n::set_locale(c.locale);
    const auto copy = run([&](SQLite::Database& db) { return course_duplicate(db, source, c.new_name); });
    const auto first = list().at(0);
    EXPECT_EQ(first.id, copy);
    EXPECT_EQ(first.name, c.name);
    EXPECT_EQ(first.i18n_json, c.variants);
    // The deadline is not copied, though the source has one.
    EXPECT_FALSE(first.purge_after.has_value());
  }
  // Stored variants that cannot be parsed become "{}" in the copy, so damaged text does not block
  // duplicating. Valid JSON that is no object is kept and just written without spaces.
  for (const auto& [stored, written] :
       std::vector<std::pair<std::string, std::string>>{{"not json", "{}"}, {R"([1, 2])", "[1,2]"}}) {
    exec("UPDATE courses SET i18n_json = ?2 WHERE id = ?1", source, stored);
    const auto copy = run([&](SQLite::Database& db) { return course_duplicate(db, source, std::nullopt); });
    EXPECT_EQ(one<std::string>("SELECT i18n_json FROM courses WHERE id = ?1", copy), written);
  }
}

TEST_F(Courses, DuplicateCopiesParticipantsWithoutCodesNorGroupSets) {
  const auto source = create("Physik");
  // Both flags are set on the source so that their absence in the copy means something.
  exec("UPDATE courses SET archived = 1, is_sample = 1 WHERE id = ?1", source);
  const auto anna = participant(source, "Anna");
  const auto ben = participant(source, "Ben");
  // Ben carries what must be copied, the inactive state and the email, and what must not, the
  // short code. The count of 2 further down shows that inactive participants are included.
  exec("UPDATE participants SET active = 0, short_code = 'K042', email = 'b@x' WHERE id = ?1", ben);
  exec("INSERT INTO course_group_sets (course_id, rounds_json) VALUES (?1, ?2)", source,
       "[[[" + std::to_string(anna) + "]]]");

  const auto copy = run([&](SQLite::Database& db) { return course_duplicate(db, source, std::nullopt); });
  const auto c = list().at(0);
  EXPECT_EQ(c.id, copy);
  EXPECT_FALSE(c.archived);
  EXPECT_FALSE(c.is_sample);
  EXPECT_EQ(c.participant_count, 2);
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM participants WHERE course_id = ?1 AND short_code IS NULL", copy),
            2);
  EXPECT_EQ(one<std::string>("SELECT email FROM participants WHERE course_id = ?1 AND active = 0", copy), "b@x");
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM course_group_sets WHERE course_id = ?1", copy), 0);

  expect_app_error([&] { run([&](SQLite::Database& db) { course_duplicate(db, copy + 100, std::nullopt); }); },
                   "not_found");
  // The failed duplicate must not leave a half-made course in the list.
  EXPECT_EQ(list().size(), 2u);
}

TEST_F(Courses, ArchiveAndListShowEveryCourse) {
  const auto id = create("Physik", "2025-07-31");
  // Creating a course sets updated_at, so it is cleared here to see null in the JSON and, later,
  // to see that archiving sets it.
  exec("UPDATE courses SET updated_at = NULL WHERE id = ?1", id);
  participant(id, "Anna");
  exec("UPDATE participants SET active = 0");
  const auto sample = create("Beispiel");
  exec("UPDATE courses SET is_sample = 1 WHERE id = ?1", sample);
  // The ordered JSON type keeps the order in which keys are written, so the key order can be
  // checked as well. The sample was created last and is therefore json[0]; "Physik" is json[1].
  auto json = nlohmann::ordered_json(list());
  EXPECT_EQ(json[1]["updated_at"], nullptr);
  EXPECT_EQ(json[1]["participant_count"], 1);
  EXPECT_EQ(json[0]["is_sample"], true);
  EXPECT_EQ(json[0].dump().substr(0, 6), R"({"id":)");
  std::vector<std::string> keys;
  for (const auto& [k, v] : json[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "semester", "description", "created_at", "updated_at",
                                            "purge_after", "is_sample", "participant_count", "archived", "i18n_json"}));

  run([&](SQLite::Database& db) { course_set_archived(db, id, true); });
  auto c = list().at(1);
  EXPECT_TRUE(c.archived);
  EXPECT_TRUE(c.updated_at.has_value());
  EXPECT_EQ(c.purge_after, "2025-07-31");
  run([&](SQLite::Database& db) { course_set_archived(db, id, false); });
  EXPECT_FALSE(list().at(1).archived);
  expect_app_error([&] { run([&](SQLite::Database& db) { course_set_archived(db, 999, true); }); }, "not_found");
  // The existence check raises the same code as the functions that change a course.
  expect_app_error([&] { run([&](SQLite::Database& db) { course_must_exist(db, 999); }); }, "not_found");
}

TEST_F(Courses, DeleteUnlinksSessionsAndPlaylistsAndCascades) {
  const auto id = course("Physik");
  const auto other = course("Chemie");
  const auto anna = participant(id, "Anna");
  const auto s = session(id);
  const auto sp = session_participant(s, anna, "Anna");
  const auto playlist = insert("INSERT INTO playlists (kind, name, course_id) VALUES ('root', 'P', ?1)", id);
  exec("INSERT INTO course_group_sets (course_id, rounds_json) VALUES (?1, '[]')", id);

  // Sessions, session participants and playlists survive with their links set to NULL, whereas
  // participants and group sets are deleted along with the course.
  run([&](SQLite::Database& db) { course_delete(db, id); });
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM courses"), 1);
  EXPECT_FALSE(one<std::optional<std::int64_t>>("SELECT course_id FROM sessions WHERE id = ?1", s));
  EXPECT_FALSE(one<std::optional<std::int64_t>>("SELECT participant_id FROM session_participants WHERE id = ?1", sp));
  EXPECT_FALSE(one<std::optional<std::int64_t>>("SELECT course_id FROM playlists WHERE id = ?1", playlist));
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM participants"), 0);
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM course_group_sets"), 0);
  expect_app_error([&] { run([&](SQLite::Database& db) { course_delete(db, id); }); }, "not_found");
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM courses WHERE id = ?1", other), 1);
}

TEST_F(Courses, DeleteIsAllOrNothing) {
  const auto id = course("Physik");
  const auto s = session(id);
  // A failing final delete must leave the unlinking undone.
  exec("CREATE TRIGGER refuse BEFORE DELETE ON courses BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THROW(run([&](SQLite::Database& db) { course_delete(db, id); }), SQLite::Exception);
  EXPECT_EQ(one<std::int64_t>("SELECT course_id FROM sessions WHERE id = ?1", s), id);
}

}  // namespace
}  // namespace zv::courses
