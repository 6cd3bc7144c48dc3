/*
 * Checks playlists and courses on their way out of the store into a bundle and from a bundle into
 * the store. For export, helpers insert rows with explicit positions and the bundle's fields are
 * compared; for import, JSON is put together around a fixed topic, run into the store and read
 * back with SQL. Items and child nodes of a playlist share one series of positions, which a bundle
 * expresses through after_items. Further tests cover handover records, large input and a round
 * trip into a second store. The refusals are compared in German, so the locale has to be "de"
 * while they run.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "transfer/verlauf.hpp"
#include "courses/courses.hpp"
#include "store/lift.hpp"
#include "support/bank_data.hpp"
#include "transfer/export_playlists.hpp"
#include "transfer/import.hpp"
#include "transfer/playlist_import.hpp"

namespace zv::transfer {
namespace {

// Gives every import the questions a, b and c and the scenario s1 to refer to. The argument goes
// in just before the closing brace, so it must be empty or start with a comma.
std::string playlist_bundle_text(std::string_view rest) {
  return R"({"format":"zentavio-export","version":2,"topics":[{"name":"T","questions":[)"
         R"({"qtype":"open","title":"A","options_json":{},"key":"a"},{"qtype":"open","title":"B","options_json":{},"key":"b"},)"
         R"({"qtype":"open","title":"C","options_json":{},"key":"c"}],"scenarios":[{"key":"s1","title":"S"}]}])" +
         std::string(rest) + "}";
}

class PlaylistStore : public testing::StoreFixture {
 protected:
  // Without a parent the row becomes a "root" whatever kind is passed. Positions are written as
  // given, so a test can create equal positions or gaps.
  std::int64_t node(std::optional<std::int64_t> parent, const std::string& name, std::int64_t sort_order,
                    const std::string& kind = "section", std::optional<std::int64_t> scenario_id = std::nullopt) {
    return with([&](SQLite::Database& db) {
      store::sql::execute(
          db, "INSERT INTO playlists (parent_id, kind, name, sort_order, scenario_id) VALUES (?1, ?2, ?3, ?4, ?5)",
          parent, parent ? kind : "root", name, sort_order, scenario_id);
      return db.getLastInsertRowid();
    });
  }
  // The default priority 2 is the one an export leaves out.
  void item(std::int64_t node_id, std::int64_t question_id, std::int64_t sort_order, std::int64_t priority = 2,
            bool peer = false) {
    with([&](SQLite::Database& db) {
      store::sql::execute(
          db,
          "INSERT INTO playlist_items (playlist_id, question_id, sort_order, priority, peer_instruction) "
          "VALUES (?1, ?2, ?3, ?4, ?5)",
          node_id, question_id, sort_order, priority, peer);
    });
  }
  Bundle export_of(std::vector<std::int64_t> ids) {
    return with([&](SQLite::Database& db) { return export_playlists(db, ids); });
  }
  // Parses first and imports afterwards, so text that cannot be read fails before the database is
  // touched.
  ImportCounts run(std::string_view text) {
    const Bundle b = testing::read_ok(text);
    return with([&](SQLite::Database& db) { return import_bundle(db, b, std::nullopt, std::nullopt); });
  }
  std::string refusal(std::string_view text) {
    return testing::error_of([&] { run(text); });
  }
  std::int64_t rows(const std::string& table) { return one<std::int64_t>("SELECT count(*) FROM " + table); }
  // "name:position" of every item (by question title) and child node of the node, in slot order.
  std::string slots(std::int64_t node_id) {
    std::string out;
    with([&](SQLite::Database& db) {
      // Puts items and child nodes into one list by position; at an equal position the third
      // column places items before nodes. The node id is bound once and serves both halves of the
      // union.
      store::sql::for_each_row(
          db,
          "SELECT q.title, i.sort_order, 0 FROM playlist_items i JOIN questions q ON q.id = i.question_id "
          "WHERE i.playlist_id = ?1 UNION ALL SELECT name, sort_order, 1 FROM playlists WHERE parent_id = ?1 "
          "ORDER BY 2, 3",
          [&](const SQLite::Statement& r) {
            if (!out.empty()) out += ' ';
            out += r.getColumn(0).getString() + std::to_string(r.getColumn(1).getInt64());
          },
          node_id);
    });
    return out;
  }
};

TEST_F(PlaylistStore, WorkedExampleOfKeysAndPlaces) {
  const auto t = topic(std::nullopt, "T");
  const auto unrelated = topic(std::nullopt, "Fremd");
  question(unrelated, "Fremde Frage");
  const auto x = scenario(t, "X");
  const auto y = scenario(t, "Y");
  const auto qa = question(t, "A");
  const auto qb = question(t, "B");
  const auto qc = question(t, "C", y);
  const auto qd = question(t, "D", x);
  // The slots of "Stunde" are A at 0, the section at 1, B at 2 and the block at 3. Questions A and
  // D and both scenarios are used in different nodes, which shows how keys are shared.
  const auto main = node(std::nullopt, "Stunde", 0);
  item(main, qa, 0, 1);
  item(main, qb, 2, 3);
  const auto section = node(main, "Teil", 1);
  item(section, qc, 0);
  item(section, qa, 1, 2, true);
  const auto block = node(main, "Block", 3, "complex", x);
  item(block, qd, 0);

  const Bundle b = export_of({main});
  ASSERT_EQ(b.playlists.size(), 1u);
  const PlaylistX& p = b.playlists[0];
  // A node's own items get their keys before those of its children: B is q2 and C is q3, although
  // the section with C stands between A and B.
  EXPECT_EQ(p.items[0].question, "q1");
  EXPECT_EQ(p.items[0].priority, 1);
  EXPECT_EQ(p.items[1].question, "q2");
  EXPECT_EQ(p.items[1].priority, 3);
  ASSERT_EQ(p.children.size(), 2u);
  // One item stands before the section, hence 1. The block comes after both items, which is the
  // end and is expressed by leaving the field out.
  EXPECT_EQ(p.children[0].after_items, 1u);
  EXPECT_EQ(p.children[0].items[0].question, "q3");
  // Priority 2 is not written, while 1 and 3 above are.
  EXPECT_FALSE(p.children[0].items[1].priority);
  EXPECT_TRUE(p.children[0].items[1].peer_instruction);
  EXPECT_EQ(p.children[0].items[1].question, "q1");
  EXPECT_FALSE(p.children[1].after_items);
  EXPECT_EQ(p.children[1].items[0].question, "q4");
  // The block and question D share scenario X, so both carry s1; Y, used by question C, is s2.
  EXPECT_EQ(p.children[1].scenario, "s1");
  EXPECT_FALSE(p.after_items);
  EXPECT_EQ(b.source_path, std::vector<std::string>{"Stunde"});
  // Minimal tree: only T, with the used questions in key order and both scenarios.
  ASSERT_EQ(b.topics.size(), 1u);
  EXPECT_EQ(b.topics[0].name, "T");
  ASSERT_EQ(b.topics[0].questions.size(), 4u);
  EXPECT_EQ(b.topics[0].questions[2].title, "C");
  EXPECT_EQ(b.topics[0].questions[2].key, "q3");
  EXPECT_EQ(b.topics[0].questions[2].scenario, "s2");
  EXPECT_EQ(b.topics[0].questions[3].scenario, "s1");
  ASSERT_EQ(b.topics[0].scenarios.size(), 2u);
  EXPECT_EQ(b.topics[0].scenarios[0].key, "s1");
  EXPECT_EQ(b.topics[0].scenarios[0].title, "X");

  // A section id is exported as its own root.
  const Bundle part = export_of({section});
  // Without its parent the section has no slot, so after_items is gone, but its kind stays. Keys
  // are counted anew for each export: C was q3 above and is q1 here.
  EXPECT_EQ(part.playlists[0].kind, "section");
  EXPECT_FALSE(part.playlists[0].after_items);
  EXPECT_EQ(part.playlists[0].items[0].question, "q1");
}

// At equal positions items come before nodes. "Vorn" at 0 follows the item at 0 and gets 1;
// "Gleich" at 1 follows both items, which is the end, so its field is absent. In a node without
// items, the start is also the end, so "Kind" has none either. Children come out by position and
// not in the order they were created.
TEST_F(PlaylistStore, AfterItemsAtEqualPositions) {
  const auto t = topic(std::nullopt, "T");
  const auto q = question(t, "Q");
  const auto main = node(std::nullopt, "P", 0);
  item(main, q, 0);
  item(main, q, 1);
  node(main, "Gleich", 1);
  node(main, "Vorn", 0);
  const auto empty = node(std::nullopt, "Leer", 1);
  node(empty, "Kind", 0);
  const Bundle b = export_of({main, empty});
  ASSERT_EQ(b.playlists[0].children.size(), 2u);
  EXPECT_EQ(b.playlists[0].children[0].name, "Vorn");
  EXPECT_EQ(b.playlists[0].children[0].after_items, 1u);
  EXPECT_FALSE(b.playlists[0].children[1].after_items);
  EXPECT_FALSE(b.playlists[1].children[0].after_items);
  // The question stands in two items but gets one key and is written once.
  EXPECT_EQ(b.playlists[0].items[1].question, "q1");
  EXPECT_EQ(b.topics[0].questions.size(), 1u);
}

TEST_F(PlaylistStore, LooseContentTopicAndEmptyDatabase) {
  common::i18n::set_locale("en");
  EXPECT_EQ(testing::error_of([&] { with([](SQLite::Database& db) { export_all_playlists(db); }); }),
            "There are no playlists");
  EXPECT_EQ(testing::error_of([&] { with([](SQLite::Database& db) { export_all_courses(db); }); }),
            "There are no courses");
  EXPECT_EQ(testing::error_of([&] { export_of({}); }), "No playlist selected");
  // The same refusal follows the locale set at the time of the call. This also leaves German in
  // place for the tests that compare German messages.
  common::i18n::set_locale("de");
  EXPECT_EQ(testing::error_of([&] { export_of({}); }), "Keine Playlist ausgewählt");
  const auto other = topic(std::nullopt, "Anderswo");
  const auto only_block = scenario(other, "Nur am Block");
  const auto loose = question(std::nullopt, "Lose");
  const auto main = node(std::nullopt, "Erste", 0);
  item(main, loose, 0);
  node(main, "Block", 1, "complex", only_block);
  const Bundle b = export_of({main});
  ASSERT_EQ(b.topics.size(), 1u);
  // The loose question has no topic, and "Anderswo" is needed only for the scenario at the block.
  // Both end up in one topic that is named after the first playlist and has no uid.
  EXPECT_EQ(b.topics[0].name, "Erste");
  EXPECT_FALSE(b.topics[0].uid);
  EXPECT_EQ(b.topics[0].questions[0].key, "q1");
  EXPECT_EQ(b.topics[0].scenarios[0].title, "Nur am Block");
  try {
    export_of({999});
    // Reached only if the unknown id is accepted; without it a missing exception would pass
    // unnoticed.
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "not_found");
  }
}

TEST_F(PlaylistStore, CoursesWithParticipantsInAFixedOrder) {
  // Bea is added before Anna so that the export's order by name differs from the order of
  // creation.
  const auto id = with([](SQLite::Database& db) {
    const auto c = courses::course_create(db, "Kurs", "WS", "Beschreibung", "2027-12-31", std::nullopt);
    courses::participant_add(db, c, "Bea", std::nullopt, "b@x", std::nullopt);
    courses::participant_add(db, c, "Anna", "r1", std::nullopt, std::nullopt);
    return c;
  });
  exec("UPDATE participants SET active = 0, note = '' WHERE display_name = 'Bea'");
  // The same name twice (an older list): ties come in the order of their ids.
  exec("INSERT INTO participants (course_id, display_name, email, created_at, updated_at) VALUES (" +
       std::to_string(id) + ", 'Anna', 'zweite@x', 'x', 'x')");
  // Moves the first Anna behind the second one, so the expected order of the two shows that ids
  // decide and not the time of insertion.
  exec("UPDATE participants SET id = id + 100 WHERE import_ref = 'r1'");
  const Bundle b = with([&](SQLite::Database& db) { return export_course(db, id); });
  ASSERT_EQ(b.courses.size(), 1u);
  const CourseX& c = b.courses[0];
  ASSERT_EQ(c.participants.size(), 3u);
  EXPECT_EQ(c.participants[0].email, "zweite@x");
  EXPECT_EQ(c.participants[1].import_ref, "r1");
  EXPECT_EQ(c.participants[2].display_name, "Bea");
  EXPECT_FALSE(c.participants[2].active);
  // An empty note stays apart from a missing one: Bea's is written as "", Anna's is left out.
  EXPECT_EQ(c.participants[2].note, "");
  EXPECT_FALSE(c.participants[1].note);
  EXPECT_EQ(c.purge_after, "2027-12-31");
  EXPECT_TRUE(b.source_path.empty());
  // ordered_json keeps the keys in file order, so the comparison covers their sequence as well as
  // their values. Fields without a value, such as import_ref, do not appear.
  const auto written = nlohmann::ordered_json::parse(bundle_to_json(b))["courses"][0]["participants"];
  EXPECT_EQ(written[2].dump(), R"({"display_name":"Bea","email":"b@x","note":"","active":false})");
}

TEST_F(PlaylistStore, ImportPlacesChildrenByAfterItems) {
  run(playlist_bundle_text(
      R"(,"playlists":[{"name":"P","items":[{"question":"a"},{"question":"b"},{"question":"c"}],)"
      R"("children":[{"name":"X","after_items":1},{"name":"Y"}]},)"
      R"({"name":"Q","items":[{"question":"a"},{"question":"b"}],"children":[{"name":"N","after_items":0},)"
      R"({"name":"Z","after_items":9},{"name":"E1","after_items":1},{"name":"E2","after_items":1}]}])"));
  const auto p = one<std::int64_t>("SELECT id FROM playlists WHERE name = 'P'");
  const auto q = one<std::int64_t>("SELECT id FROM playlists WHERE name = 'Q'");
  // X goes after one item and so between A and B; Y has no after_items and goes to the end.
  EXPECT_EQ(slots(p), "A0 X1 B2 C3 Y4");
  // Each entry is a name followed by a position, so "E12" is E1 at 2. N with 0 comes before the
  // first item, Z with 9 is past the two items and goes to the end, and E1 and E2 keep their file
  // order after the first item.
  EXPECT_EQ(slots(q), "N0 A1 E12 E23 B4 Z5");
}

TEST_F(PlaylistStore, ImportValuesKindsAndOrder) {
  const auto counts = run(playlist_bundle_text(
      R"(,"playlists":[{"name":"P1","kind":"section","archived":true,"pool_n":9999,"items":[{"question":"a","priority":0},)"
      R"({"question":"b","priority":4},{"question":"c"},{"question":"a","priority":3,"peer_instruction":true}],)"
      R"("children":[{"name":"K1","kind":"root","archived":true,"pool_n":-3},{"name":"K2","kind":"Complex"},)"
      R"({"name":"K3","kind":"complex","scenario":"s1","preamble_md":"Vorwort","note":" n "}]},{"name":"P2"}])"));
  // Only main playlists are counted, not their children: P1 and P2 make 2, although five nodes are
  // created.
  EXPECT_EQ(counts.playlists, 2);
  EXPECT_EQ(counts.items, 4);
  // This is the first playlist of the file, which is not the first in the list: each import is put
  // in front, so P2 ends up before P1.
  EXPECT_EQ(counts.first_playlist_id, one<std::int64_t>("SELECT id FROM playlists WHERE name = 'P1'"));
  EXPECT_EQ(one<std::string>("SELECT group_concat(name, ',') FROM (SELECT name FROM playlists WHERE parent_id IS NULL "
                             "ORDER BY sort_order)"),
            "P2,P1");
  // Reads as root, 1, 500: a main playlist becomes "root" whatever the file says, and 9999 is cut
  // to 500.
  EXPECT_EQ(one<std::string>("SELECT kind || archived || pool_n FROM playlists WHERE name = 'P1'"), "root1500");
  // Below a main playlist "root" becomes "section", the archived flag is dropped and the negative
  // pool_n becomes 0.
  EXPECT_EQ(one<std::string>("SELECT kind || archived || pool_n FROM playlists WHERE name = 'K1'"), "section00");
  // Kinds are compared with their case, so "Complex" is unknown and falls back to "section".
  EXPECT_EQ(one<std::string>("SELECT kind FROM playlists WHERE name = 'K2'"), "section");
  EXPECT_EQ(one<std::string>("SELECT kind || preamble_md || note FROM playlists WHERE name = 'K3'"), "complexVorwortn");
  EXPECT_EQ(one<std::string>("SELECT s.title FROM playlists p JOIN scenarios s ON s.id = p.scenario_id"), "S");
  // Each pair is a priority and the peer flag. The out-of-range priorities 0 and 4 and the missing
  // one all become 2; the 3 is kept.
  EXPECT_EQ(one<std::string>("SELECT group_concat(priority || peer_instruction, ',') FROM (SELECT priority, "
                             "peer_instruction FROM playlist_items ORDER BY sort_order)"),
            "20,20,20,31");
}

TEST_F(PlaylistStore, ImportRefusalsLeaveNothing) {
  struct Case {
    std::string rest;
    std::string message;
  };
  // The name in parentheses is that of the node with the bad reference, here the trimmed "B" and
  // not its parent P.
  const Case cases[] = {
      {R"(,"playlists":[{"name":"P","items":[{"question":"zz"}]}])",
       "Fragen-Schlüssel ist in der Datei nicht definiert: „zz“ (P)"},
      {R"(,"playlists":[{"name":"P","children":[{"name":" B ","scenario":"s7"}]}])",
       "Szenario-Schlüssel ist in der Datei nicht definiert: „s7“ (B)"},
      {R"(,"playlists":[{"name":"P","children":[{"name":"  "}]}])", "Der Playlist-Name darf nicht leer sein"},
      {R"(,"courses":[{"name":"K","participants":[{"display_name":"Ana"},{"display_name":"Ana"}]}])",
       "Ana: steht schon auf der Teilnehmerliste"},
      {R"(,"courses":[{"name":" "}])", "Der Kursname darf nicht leer sein"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(playlist_bundle_text(c.rest)), c.message) << c.rest;
    // The bundle's own topic and questions are valid, so a sum of 0 shows that a refusal takes
    // back the whole import and not just the faulty part. Counts cannot be negative, so one sum is
    // enough.
    EXPECT_EQ(rows("topics") + rows("questions") + rows("playlists") + rows("courses") + rows("participants"), 0)
        << c.rest;
  }
}

TEST_F(PlaylistStore, ImportCoursesDatesAndCodes) {
  run(playlist_bundle_text(
      R"(,"courses":[{"name":"K1","purge_after":"2027-02-30","archived":true,"participants":[)"
      R"({"display_name":"A","short_code":" a123 "},{"display_name":"B","short_code":"A123"},)"
      R"({"display_name":"C","short_code":"I123"},{"display_name":"D","short_code":"AB12"},)"
      R"({"display_name":"E","short_code":"A12","active":false}]},)"
      R"({"name":"K2","purge_after":"31.12.2027","participants":[{"display_name":"A","short_code":"A123"}]},)"
      R"({"name":"K3","purge_after":" 2027-12-31 "}])"));
  // "2027-02-30" has the right form but is no day in the calendar, and "31.12.2027" has another
  // form. Such dates are dropped without refusing the course, while the date of K3 is merely
  // trimmed.
  EXPECT_TRUE(one<std::optional<std::string>>("SELECT purge_after FROM courses WHERE name = 'K1'") == std::nullopt);
  EXPECT_TRUE(one<std::optional<std::string>>("SELECT purge_after FROM courses WHERE name = 'K2'") == std::nullopt);
  EXPECT_EQ(one<std::string>("SELECT purge_after FROM courses WHERE name = 'K3'"), "2027-12-31");
  EXPECT_EQ(one<std::int64_t>("SELECT archived FROM courses WHERE name = 'K1'"), 1);
  // Each entry is name, code and active flag, with "-" for no code. " a123 " is trimmed and put in
  // capitals; B repeats that code within the course and gets none, and I123, AB12 and A12 are not
  // accepted as codes. K2 may use A123 again because codes are unique per course only.
  EXPECT_EQ(
      one<std::string>("SELECT group_concat(display_name || ':' || COALESCE(short_code, '-') || active, ',') FROM "
                       "(SELECT * FROM participants ORDER BY id)"),
      "A:A1231,B:-1,C:-1,D:-1,E:-0,A:A1231");
  // Each imported course goes to the front, so the file order comes out reversed.
  EXPECT_EQ(one<std::string>("SELECT group_concat(name, ',') FROM (SELECT name FROM courses ORDER BY sort_order)"),
            "K3,K2,K1");
}

TEST_F(PlaylistStore, HandoverRecords) {
  const std::string root(32, 'a');
  // Cuts the closing brace off the bundle and appends a handover record before closing it again.
  // The sender id and the counter 3 are fixed; the kind, the root uid and the sender's name vary.
  const auto with_stab = [&](const std::string& rest, const std::string& art, const std::string& wurzel,
                             const std::string& von_name = "") {
    return playlist_bundle_text(rest).substr(0, playlist_bundle_text(rest).size() - 1) +
           R"(,"staffelstab":{"wurzel":")" + wurzel + R"(","art":")" + art + R"(","von":"inst-9","von_name":")" +
           von_name + R"(","stab":false,"lauf":3,"gesendet":"g"}})";
  };
  // The bundle's topic T carries no uid; the handed-over root is a topic with the root uid.
  const std::string topic_bundle =
      R"({"format":"zentavio-export","version":2,"topics":[{"name":"Geteilt","uid":")" + root +
      R"("}],"staffelstab":{"wurzel":")" + root +
      R"(","art":"topic","von":"inst-9","von_name":" Frau K ","stab":false,"lauf":3,"gesendet":"g"}})";
  run(topic_bundle);
  // Reads as topic, andere, Frau K, 3, 0, 1: the name is trimmed, the counter is taken from the
  // file, stab_gewechselt is 0 and weitergegeben_am is set.
  EXPECT_EQ(one<std::string>("SELECT art || inhaber || partner || lauf || stab_gewechselt || "
                             "(weitergegeben_am IS NOT NULL) FROM staffelstab"),
            "topicandereFrau K301");
  // The topic is found again by its uid, so neither it nor its handover row is doubled, but the
  // history gains a second entry.
  run(topic_bundle);
  EXPECT_EQ(rows("staffelstab"), 1);
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM staffelstab_verlauf WHERE ereignis = 'erstkontakt'"), 2);
  EXPECT_EQ(rows("topics"), 1);

  // A root that is none of the bundle's topics writes nothing.
  run(with_stab("", "topic", std::string(32, 'e')));
  EXPECT_EQ(rows("staffelstab"), 1);

  // Playlists are never reused: an existing root uid leaves the new playlist with a fresh uid.
  const std::string pl_uid(32, 'b');
  run(with_stab(R"(,"playlists":[{"name":"P","uid":")" + pl_uid + R"("}])", "playlist", pl_uid));
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM staffelstab WHERE art = 'playlist'"), 1);
  // A blank sender name leaves the partner empty; the id "inst-9" is not used in its place.
  EXPECT_EQ(one<std::string>("SELECT partner FROM staffelstab WHERE art = 'playlist'"), "");
  // The first import took the uid, so this playlist does not carry the handed-over root. It is
  // created all the same, but with no second handover row and no further history entry.
  run(with_stab(R"(,"playlists":[{"name":"P","uid":")" + pl_uid + R"("}])", "playlist", pl_uid));
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM staffelstab WHERE art = 'playlist'"), 1);
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM staffelstab_verlauf WHERE wurzel_uid = ?1", pl_uid), 1);
  EXPECT_EQ(rows("playlists"), 2);
}

TEST_F(PlaylistStore, AbsenderChoosesTheSendersName) {
  exec(
      "INSERT INTO staffelstab (wurzel_uid, art, inhaber, partner, seit) VALUES ('r1', 'topic', 'ich', ' Herr M ', "
      "'x'),"
      " ('r2', 'topic', 'ich', 'inst-9', 'x')");
  struct Case {
    std::string wurzel, von_name, expected;
  };
  // A name sent along wins, trimmed. If it is blank, the stored partner is used, also trimmed. For
  // r2 that partner is the sender's own id and not a name, so the answer is empty, as it is for a
  // root without a row.
  const Case cases[] = {{"r1", " Frau K ", "Frau K"}, {"r1", "  ", "Herr M"}, {"r2", "", ""}, {"none", "", ""}};
  for (const auto& c : cases) {
    StaffelstabX x;
    x.wurzel = c.wurzel;
    x.art = "topic";
    x.von = "inst-9";
    x.von_name = c.von_name;
    EXPECT_EQ(with([&](SQLite::Database& db) { return transfer::verlauf::absender(db, x); }), c.expected) << c.wurzel;
  }
  // The partner is trimmed when the history entry is written: "  X " is read back as "X".
  with([](SQLite::Database& db) { transfer::verlauf::verlauf_eintrag(db, "r1", "beendet", "  X ", 7); });
  EXPECT_EQ(one<std::string>("SELECT ereignis || partner || lauf FROM staffelstab_verlauf"), "beendetX7");
}

TEST_F(PlaylistStore, BigNodeAndDeepChain) {
  std::string items;
  for (int i = 0; i < 10000; ++i) items += std::string(i ? "," : "") + R"({"question":"a"})";
  std::string chain = R"({"name":"L63"})";
  // Built from the inside out: each pass wraps the chain in one more parent, from L62 up to L1,
  // which gives 63 nested levels.
  for (int i = 62; i >= 1; --i) chain = R"({"name":"L)" + std::to_string(i) + R"(","children":[)" + chain + "]}";
  const auto counts =
      run(playlist_bundle_text(R"(,"playlists":[{"name":"Gross","items":[)" + items + "]}," + chain + "]"));
  EXPECT_EQ(counts.items, 10000);
  EXPECT_EQ(counts.playlists, 2);
  // The 63 nodes of the chain plus "Gross"; the count above is 2 because just "Gross" and L1 are
  // main playlists.
  EXPECT_EQ(rows("playlists"), 64);
  EXPECT_EQ(one<std::int64_t>("SELECT max(sort_order) FROM playlist_items"), 9999);
}

TEST_F(PlaylistStore, RoundTripOfPlaylistsAndCourses) {
  // The used questions lie in T, U and V, so the export has to carry the whole path down to V,
  // while "Unbenutzt" has nothing to contribute.
  const auto t = topic(std::nullopt, "T");
  const auto sub = topic_last(t, "U");
  const auto deep = topic_last(sub, "V");
  topic_last(t, "Unbenutzt");
  const auto sx = scenario(t, "X");
  const auto sy = scenario(deep, "Y");
  const auto q1 = question(t, "Q1", sx);
  const auto q2 = question(deep, "Q2", sy);
  const auto q3 = question(sub, "Q3");
  const auto main = node(std::nullopt, "Stunde", 0);
  item(main, q1, 0, 1);
  const auto sec = node(main, "Pool", 1);
  // Sets the columns that the helpers do not offer, so the comparison at the end also notices
  // values lost on the way.
  exec(
      "UPDATE playlists SET pool_n = 2, skipped = 1, note = 'pn', i18n_json = '{\"en\":{\"name\":\"Pool en\"}}' "
      "WHERE id = " +
      std::to_string(sec));
  item(sec, q2, 0, 3, true);
  item(sec, q3, 1);
  const auto block = node(sec, "Block", 2, "complex", sx);
  exec("UPDATE playlists SET preamble_md = 'Vorwort' WHERE id = " + std::to_string(block));
  // Q1 and Q2 each stand in two nodes, so one question row has to serve several items after the
  // import.
  item(block, q1, 0);
  item(main, q2, 2);
  const auto second = node(std::nullopt, "Zweite", 1);
  item(second, q3, 0);
  with([](SQLite::Database& db) {
    const auto c = courses::course_create(db, "Kurs", "SS", "d", "2027-12-31", R"({"en":{"name":"Course"}})");
    courses::participant_add(db, c, "Bea", "r", "b@x", "note");
    courses::participant_add(db, c, "Al", std::nullopt, std::nullopt, std::nullopt);
    store::sql::execute(db, "UPDATE participants SET active = 0, short_code = 'K123' WHERE display_name = 'Al'");
    courses::course_create(db, "Alt", "", "", std::nullopt, std::nullopt);
    courses::course_set_archived(db, c, true);
    // Runs on the target as well after its imports, so both stores have gone through the same
    // steps before they are compared.
    store::lift::run(db);
  });

  const auto play = with([](SQLite::Database& db) { return export_all_playlists(db); });
  const auto courses = with([](SQLite::Database& db) { return export_all_courses(db); });
  const std::string play_text = bundle_to_json(play);
  EXPECT_EQ(play.topics.size(), 1u);
  // The one child is U, with V below it; the unused topic is left out.
  EXPECT_EQ(play.topics[0].children.size(), 1u);

  // An empty store of its own, so nothing can be matched with rows that are already there and all
  // content has to come from the two texts.
  auto target = store::Store::open_in_memory();
  target.with([&](SQLite::Database& db) {
    import_bundle(db, testing::read_ok(play_text), std::nullopt, std::nullopt);
    import_bundle(db, testing::read_ok(bundle_to_json(courses)), std::nullopt, std::nullopt);
    store::lift::run(db);
  });
  auto source_playlists = with([](SQLite::Database& db) { return zv::testing::bank_data::playlists(db); });
  auto target_playlists = target.with([](SQLite::Database& db) { return zv::testing::bank_data::playlists(db); });
  // Main playlists come back reversed: each import becomes the first main playlist.
  std::reverse(target_playlists.begin(), target_playlists.end());
  // Archived is taken from main playlists only; the source has none archived, so nodes compare whole.
  EXPECT_EQ(source_playlists, target_playlists) << source_playlists.dump(1) << "\n---\n" << target_playlists.dump(1);
  EXPECT_EQ(with([](SQLite::Database& db) { return zv::testing::bank_data::courses(db); }),
            target.with([](SQLite::Database& db) { return zv::testing::bank_data::courses(db); }));

  // A second export equals the first apart from the time and the reversed sibling orders.
  const auto again = target.with([](SQLite::Database& db) { return export_all_playlists(db); });
  ASSERT_EQ(again.playlists.size(), 2u);
  // "Stunde" was first in the source and is second here, because "Zweite" was imported after it
  // and put in front.
  EXPECT_EQ(again.playlists[1].name, "Stunde");
}

}  // namespace
}  // namespace zv::transfer
