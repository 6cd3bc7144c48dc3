// Copying and duplicating nodes: names in every language, places of the copies, deep copies.
#include "playlists/edit_fixture.hpp"

namespace zv::testing {
namespace {

// Adds sections with prepared translations to the fixture; the locale a test sets is put back by
// the base class's destructor.
class Copies : public EditDb {
 protected:
  // Writes the translations straight into the table, past the checks of the commands, so a row can
  // hold fields such as "x" that merely have to survive the copy.
  Id named(Id parent, const std::string& name, const std::string& i18n) {
    const Id id = section(parent, name);
    exec("UPDATE playlists SET i18n_json = ?2 WHERE id = ?1", id, i18n);
    return id;
  }
};

TEST_F(Copies, CopyNamesInEveryLanguage) {
  // A null new_name leaves the argument out; an empty one is sent and has the same effect. The
  // suffix of the main name follows the current locale, that of a translation its own language:
  // under "en", "Einstieg" becomes "Einstieg (copy)" while its "de" entry gets "(Kopie)". A new
  // name is trimmed and drops the translated names, and an entry left empty goes with them, so
  // "en" vanishes and "fr" keeps its "x". A new name equal to the old one leaves the translations
  // as they are.
  const struct {
    const char* locale;
    nlohmann::json new_name;
    const char* source_name;
    const char* source_i18n;
    const char* name;
    const char* i18n;
  } cases[] = {
      {"de", nullptr, "Einstieg", R"({"de":{"name":"Einstieg"},"en":{"name":"Warm-up"}})", "Einstieg (Kopie)",
       R"j({"de":{"name":"Einstieg (Kopie)"},"en":{"name":"Warm-up (copy)"}})j"},
      {"en", "", "Einstieg", R"({"de":{"name":"Einstieg"},"en":{"name":"Warm-up"}})", "Einstieg (copy)",
       R"j({"de":{"name":"Einstieg (Kopie)"},"en":{"name":"Warm-up (copy)"}})j"},
      {"de", nullptr, "Einstieg (Kopie)", "{}", "Einstieg (Kopie) (Kopie)", "{}"},
      {"de", "  Wiederholung ", "Einstieg", R"({"en":{"name":"Warm-up"},"fr":{"name":"Début","x":"y"}})",
       "Wiederholung", R"({"fr":{"x":"y"}})"},
      {"de", "Einstieg", "Einstieg", R"({"en":{"name":"Warm-up"}})", "Einstieg", R"({"en":{"name":"Warm-up"}})"},
  };
  for (const auto& c : cases) {
    common::i18n::set_locale(c.locale);
    const Id r = root();
    const Id src = named(r, c.source_name, c.source_i18n);
    nlohmann::json args = {{"id", src}};
    // The key has to be missing, not null, to stand for a call without a new name.
    if (!c.new_name.is_null()) args["newName"] = c.new_name;
    const Id copy = ok("playlist_node_copy", args).get<Id>();
    EXPECT_EQ(name_of(copy), c.name) << c.locale << " " << c.source_name;
    EXPECT_EQ(i18n_of(copy), c.i18n) << c.locale << " " << c.source_name;
  }
}

// A, the item and B hold slots 0, 1 and 2. The copy takes slot 1, the item moves to 2 and B to 3,
// so items and child nodes shift together.
TEST_F(Copies, NodeCopyGoesRightAfterItsSourceAndShiftsTheRest) {
  const Id r = root();
  const Id a = section(r, "A");
  const Id it = item(r, question());
  const Id b = section(r, "B");
  const Id copy = ok("playlist_node_copy", {{"id", a}}).get<Id>();
  EXPECT_EQ(slots(r), (std::vector{N(a), N(copy), I(it), N(b)}));
  EXPECT_EQ(sort_of_node(b), 3);
}

TEST_F(Copies, DeepCopyKeepsContentsAndClearsSkipped) {
  const Id r = root();
  const Id a = section(r, "A");
  const Id q = question();
  const Id it = item(a, q);
  // Priority and peer instruction are set to values that the copy must carry over; the combined
  // string further down checks both.
  ok("playlist_items_set_priority", {{"ids", {it}}, {"priority", 3}});
  ok("playlist_item_set_pi", {{"id", it}, {"pi", true}});
  const Id sub = section(a, "Sub");
  item(sub, question());
  ok("playlist_set_skipped", {{"id", sub}, {"skipped", true}});
  ok("playlist_note_set", {{"id", sub}, {"note", "Merk"}});
  const Id copy = ok("playlist_node_copy", {{"id", a}}).get<Id>();
  // The copy has a single child node, so the parent alone identifies it.
  const Id sub_copy = one<Id>("SELECT id FROM playlists WHERE parent_id = ?1", copy);
  EXPECT_EQ(name_of(sub_copy), "Sub");
  EXPECT_EQ(sort_of_node(sub_copy), sort_of_node(sub));
  EXPECT_FALSE(one<bool>("SELECT skipped FROM playlists WHERE id = ?1", sub_copy));
  EXPECT_EQ(one<std::string>("SELECT note FROM playlists WHERE id = ?1", sub_copy), "Merk");
  // Each copied node gets a uid of its own, also below the top of the copy.
  EXPECT_NE(one<std::string>("SELECT uid FROM playlists WHERE id = ?1", sub_copy),
            one<std::string>("SELECT uid FROM playlists WHERE id = ?1", sub));
  // Joins four columns into one text: question, slot 0, peer instruction 1 and priority 3.
  EXPECT_EQ(one<std::string>("SELECT question_id || '/' || sort_order || '/' || peer_instruction || '/' || priority "
                             "FROM playlist_items WHERE playlist_id = ?1",
                             copy),
            std::to_string(q) + "/0/1/3");
  EXPECT_EQ(one<Id>("SELECT count(*) FROM playlist_items WHERE playlist_id = ?1", sub_copy), 1);
}

// Below another parent the copy keeps name and translations. In its own parent it gets the suffix
// and goes to the end, behind M and T, whereas playlist_node_copy puts it right after the source.
TEST_F(Copies, CopyToKeepsTheNameElsewhereAndSuffixesInTheOwnParent) {
  const Id r = root();
  const Id a = named(r, "A", R"({"en":{"name":"Ay"}})");
  const Id mid = section(r, "M");
  const Id t = section(r, "T");
  const Id into_t = ok("playlist_node_copy_to", {{"id", a}, {"target", t}}).get<Id>();
  EXPECT_EQ(name_of(into_t), "A");
  EXPECT_EQ(i18n_of(into_t), R"({"en":{"name":"Ay"}})");
  const Id into_parent = ok("playlist_node_copy_to", {{"id", a}, {"target", r}}).get<Id>();
  EXPECT_EQ(name_of(into_parent), "A (Kopie)");
  EXPECT_EQ(slots(r), (std::vector{N(a), N(mid), N(t), N(into_parent)}));
}

// Gives the source each property a duplicate must not inherit: course, next node, archived and
// sample flag. The copy starts with these cleared and with the semester sent.
TEST_F(Copies, DuplicateOfAMainPlaylist) {
  const Id course = with([](SQLite::Database& db) {
    store::sql::execute(db, "INSERT INTO courses (name, semester, created_at) VALUES ('K', 'WS', datetime('now'))");
    return db.getLastInsertRowid();
  });
  const Id src = root("Plan");
  ok("playlist_set_meta", {{"id", src}, {"courseId", course}, {"semester", "WS"}});
  const Id s = section(src, "S");
  ok("playlist_set_next", {{"rootId", src}, {"nodeId", s}});
  ok("playlist_set_archived", {{"id", src}, {"archived", true}});
  // The sample flag is set directly in the table.
  exec("UPDATE playlists SET is_sample = 1 WHERE id = ?1", src);
  for (int i = 0; i < 3; ++i) root("R" + std::to_string(i));
  ok("playlist_move", {{"id", src}, {"position", 0}});  // main playlists numbered 0 .. 3
  const Id copy = ok("playlist_duplicate", {{"id", src}, {"newCourseId", nullptr}, {"newSemester", "SS"}}).get<Id>();
  // The copy goes before the first main playlist without renumbering the others: the lowest slot
  // is 0, so it gets -1.
  EXPECT_EQ(sort_of_node(copy), -1);
  EXPECT_EQ(name_of(copy), "Plan (Kopie)");
  EXPECT_TRUE(
      one<bool>("SELECT course_id IS NULL AND semester = 'SS' AND archived = 0 AND is_sample = 0 "
                "AND next_node_id IS NULL FROM playlists WHERE id = ?1",
                copy));
  EXPECT_EQ(one<Id>("SELECT count(*) FROM playlists WHERE parent_id = ?1", copy), 1);
}

// For a section the course and semester arguments have no effect: course 5 is not created here,
// and the call still succeeds with both columns null. The copy goes behind B, not right after its
// source.
TEST_F(Copies, DuplicateOfASectionGoesToTheEndAndIgnoresCourse) {
  const Id r = root();
  const Id a = section(r, "A");
  const Id b = section(r, "B");
  const Id copy = ok("playlist_duplicate", {{"id", a}, {"newCourseId", 5}, {"newSemester", "X"}}).get<Id>();
  EXPECT_EQ(slots(r), (std::vector{N(a), N(b), N(copy)}));
  EXPECT_TRUE(one<bool>("SELECT course_id IS NULL AND semester IS NULL FROM playlists WHERE id = ?1", copy));
}

TEST_F(Copies, RootCopyIntoAnotherPlaylistBecomesASection) {
  // The source holds a section and a question block with one question each, so the copy must show
  // two child nodes and two items.
  const Id src = root("Quelle");
  ok("playlist_set_meta", {{"id", src}, {"semester", "WS"}});
  const Id s = section(src, "S");
  item(s, question());
  const Id blk = complex(src, "Blk");
  item(blk, question());
  const Id other = root("Ziel");
  const Id t = section(other, "T");
  const Id copy = ok("playlist_root_copy_into", {{"id", src}, {"target", t}}).get<Id>();
  EXPECT_TRUE(
      one<bool>("SELECT kind = 'section' AND semester IS NULL AND name = 'Quelle' AND parent_id = ?2 "
                "FROM playlists WHERE id = ?1",
                copy, t));
  EXPECT_EQ(one<Id>("SELECT count(*) FROM playlists WHERE parent_id = ?1", copy), 2);
  // Counts the items of the whole subtree; the copied node itself holds none, as both questions
  // sit one level deeper.
  EXPECT_EQ(one<Id>(playlists::kSubtreeCte + "SELECT count(*) FROM playlist_items i JOIN sub ON sub.id = i.playlist_id",
                    copy),
            2);
  // The target lies inside the source, so the playlist would be copied into itself; this is
  // refused.
  EXPECT_EQ(code_of("playlist_root_copy_into", {{"id", src}, {"target", s}}), "invalid");
}

}  // namespace
}  // namespace zv::testing
