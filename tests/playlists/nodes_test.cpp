// Moving, reordering, ungrouping and deleting nodes through the commands.
#include <limits>

#include "playlists/edit_fixture.hpp"

namespace zv::testing {
namespace {

// slots gives a parent's children in order, nodes and items mixed, while sort_of_node and
// sort_of_item read the stored number. Both are checked, since the order can be right while the
// numbers have gaps.
class Nodes : public EditDb {};

// A position outside the range means the nearest end and is no error. From A B C, moving C to 0
// gives C A B, C to 99 gives A B C, and B to -5 gives B A C.
TEST_F(Nodes, MoveWithinParentClampsThePosition) {
  const Id r = root();
  const Id a = section(r, "A"), b = section(r, "B"), c = section(r, "C");
  ok("playlist_move", {{"id", c}, {"parentId", r}, {"position", 0}});
  EXPECT_EQ(slots(r), (std::vector{N(c), N(a), N(b)}));
  ok("playlist_move", {{"id", c}, {"parentId", r}, {"position", 99}});
  EXPECT_EQ(slots(r), (std::vector{N(a), N(b), N(c)}));
  ok("playlist_move", {{"id", b}, {"parentId", r}, {"position", -5}});
  EXPECT_EQ(slots(r), (std::vector{N(b), N(a), N(c)}));
  EXPECT_EQ(sort_of_node(b), 0);
  EXPECT_EQ(sort_of_node(c), 2);
}

// The old parent is not renumbered: r1 held 0, 1 and 2, and once S has left, i2 keeps its 2. Code
// that reads sort_order must therefore take it as an order and not as an index.
TEST_F(Nodes, MoveToAnotherPlaylistLeavesTheGapAndTheResumeMarker) {
  const Id r1 = root("Eins"), r2 = root("Zwei");
  const Id i0 = item(r1, question());
  const Id s = section(r1, "S");
  const Id inner = item(s, question());
  const Id i2 = item(r1, question());
  ok("playlist_set_next", {{"rootId", r1}, {"nodeId", s}, {"itemId", inner}});
  const Id t = section(r2, "T");
  ok("playlist_move", {{"id", s}, {"parentId", r2}, {"position", 0}});
  EXPECT_EQ(slots(r2), (std::vector{N(s), N(t)}));
  EXPECT_EQ(sort_of_item(i0), 0);
  EXPECT_EQ(sort_of_item(i2), 2);  // the gap stays
  // The marker is not adjusted by the move: r1 still names inner, which now lies under r2.
  EXPECT_EQ(one<Id>("SELECT next_item_id FROM playlists WHERE id = ?1", r1), inner);
  EXPECT_EQ(one<Id>("SELECT parent_id FROM playlists WHERE id = ?1", s), r2);
}

// This command takes no position. The target's two items have 0 and 1, so the node gets 2.
TEST_F(Nodes, MoveToAppendsAtTheTargetsEnd) {
  const Id r = root();
  const Id a = section(r, "A"), t = section(r, "T");
  item(t, question());
  item(t, question());
  ok("playlist_node_move_to", {{"id", a}, {"target", t}});
  EXPECT_EQ(slots(t).back(), N(a));
  EXPECT_EQ(sort_of_node(a), 2);
}

// Main playlists have no parent and are numbered among themselves. From C, B, A, moving A to 1
// gives C, A, B; moving C to 50 is cut to the end and gives A, B, C.
TEST_F(Nodes, ReorderingMainPlaylistsNumbersThemAll) {
  const Id a = root("A"), b = root("B"), c = root("C");  // each new one goes first: C, B, A
  ok("playlist_move", {{"id", a}, {"parentId", nullptr}, {"position", 1}});
  EXPECT_EQ(sort_of_node(c), 0);
  EXPECT_EQ(sort_of_node(a), 1);
  EXPECT_EQ(sort_of_node(b), 2);
  // Leaving parentId out means the same as null: the node stays a main playlist.
  ok("playlist_move", {{"id", c}, {"position", 50}});
  EXPECT_EQ(sort_of_node(a), 0);
  EXPECT_EQ(sort_of_node(b), 1);
  EXPECT_EQ(sort_of_node(c), 2);
}

// The same destination gets two answers: playlist_node_move_to refuses a plain section in a block,
// playlist_move accepts it. A check shared by both commands would break one of the two.
TEST_F(Nodes, PlainSectionMayGoIntoABlockOnlyByTheUntargetedMove) {
  const Id r = root();
  const Id block = complex(r), plain = section(r, "P");
  EXPECT_EQ(code_of("playlist_node_move_to", {{"id", plain}, {"target", block}}), "invalid");
  ok("playlist_move", {{"id", plain}, {"parentId", block}, {"position", 0}});
  EXPECT_EQ(one<Id>("SELECT parent_id FROM playlists WHERE id = ?1", plain), block);
}

TEST_F(Nodes, FailedMoveChangesNothing) {
  const Id r = root();
  const Id a = section(r, "A");
  const Id child = section(a, "Kind");
  // Both columns are joined into one string, so a single comparison notices a change in either.
  const auto before = one<std::string>("SELECT updated_at || sort_order FROM playlists WHERE id = ?1", a);
  // The new parent lies below the node itself; accepting it would close a ring that no longer
  // hangs on any root.
  EXPECT_EQ(code_of("playlist_move", {{"id", a}, {"parentId", child}, {"position", 0}}), "invalid");
  EXPECT_EQ(code_of("playlist_move", {{"id", a}, {"parentId", 999}, {"position", 0}}), "not_found");
  EXPECT_EQ(code_of("playlist_move", {{"id", 999}, {"parentId", r}, {"position", 0}}), "not_found");
  EXPECT_EQ(one<std::string>("SELECT updated_at || sort_order FROM playlists WHERE id = ?1", a), before);
  EXPECT_EQ(one<Id>("SELECT parent_id FROM playlists WHERE id = ?1", a), r);
}

// The contents take over the node's place in their own order, and the siblings behind it move
// back. G stood at 2, so a, Sub and b get 2, 3 and 4, and i3 goes from 3 to 5.
TEST_F(Nodes, UngroupPutsTheContentsAtTheNodesPlace) {
  const Id r = root();
  const Id i0 = item(r, question()), i1 = item(r, question());
  const Id g = section(r, "G");
  const Id i3 = item(r, question());
  const Id a = item(g, question());
  const Id sub = section(g, "Sub");
  const Id b = item(g, question());
  const Id s = session(g);
  ok("playlist_ungroup", {{"id", g}});
  EXPECT_EQ(slots(r), (std::vector{I(i0), I(i1), I(a), N(sub), I(b), I(i3)}));
  EXPECT_EQ(sort_of_item(a), 2);
  EXPECT_EQ(sort_of_node(sub), 3);
  EXPECT_EQ(sort_of_item(b), 4);
  EXPECT_EQ(one<Id>("SELECT count(*) FROM playlists WHERE id = ?1", g), 0);
  // The session outlives its node, so the name is kept in the session's own row.
  EXPECT_EQ(one<std::string>("SELECT playlist_name FROM sessions WHERE id = ?1", s), "G");
  EXPECT_EQ(count("papierkorb"), 0);  // ungrouping makes no trash entry
}

// With no contents to put in, the parent is still closed up: C goes from 2 to 1. Moving a node to
// another playlist, in contrast, leaves the gap.
TEST_F(Nodes, UngroupOfAnEmptyNodeRenumbersTheParent) {
  const Id r = root();
  const Id a = section(r, "A"), e = section(r, "E"), c = section(r, "C");
  ok("playlist_move", {{"id", c}, {"parentId", r}, {"position", 9}});  // a 0, e 1, c 2
  ok("playlist_ungroup", {{"id", e}});
  EXPECT_EQ(slots(r), (std::vector{N(a), N(c)}));
  EXPECT_EQ(sort_of_node(c), 1);
}

// Deleting cuts the links into the subtree but keeps the history: sessions and runs stay, and each
// session keeps the name of its own node. The whole subtree becomes one trash entry.
TEST_F(Nodes, DeleteGoesThroughTheTrashAndRestores) {
  const Id r = root("Mathe");
  ok("playlist_rename", {{"id", r}, {"name", "Mathe"}, {"i18nJson", R"({"en":{"name":"Maths"}})"}});
  const Id s = section(r, "Kapitel");
  const Id it = item(s, question());
  const Id other = root("Andere");
  const Id elsewhere = section(other, "X");
  // A marker in a different playlist, which the deletion must leave alone.
  ok("playlist_set_next", {{"rootId", other}, {"nodeId", elsewhere}});
  const Id sess_root = session(r), sess_section = session(s);
  const Id run_id = run(sess_root, it);
  // This row refers to the playlist by kind and id. It has to go along with the playlist.
  exec("INSERT INTO sample_sets (entity, entity_id, set_name) VALUES ('playlist', ?1, 'einstieg')", r);

  ok("playlist_delete", {{"id", r}});
  EXPECT_EQ(one<Id>("SELECT count(*) FROM playlists WHERE id IN (?1, ?2)", r, s), 0);
  EXPECT_EQ(one<std::string>("SELECT playlist_name FROM sessions WHERE id = ?1", sess_root), "Mathe");
  EXPECT_EQ(one<std::string>("SELECT playlist_i18n_json FROM sessions WHERE id = ?1", sess_root),
            R"({"en":{"name":"Maths"}})");
  EXPECT_EQ(one<std::string>("SELECT playlist_name FROM sessions WHERE id = ?1", sess_section), "Kapitel");
  EXPECT_EQ(one<bool>("SELECT playlist_id IS NULL FROM sessions WHERE id = ?1", sess_root), true);
  // The run itself stays in the session's record; just its link to the item is emptied.
  EXPECT_EQ(one<bool>("SELECT playlist_item_id IS NULL FROM session_questions WHERE id = ?1", run_id), true);
  EXPECT_EQ(count("sample_sets"), 0);
  EXPECT_EQ(one<Id>("SELECT next_node_id FROM playlists WHERE id = ?1", other), elsewhere);

  EXPECT_EQ(count("papierkorb"), 1);
  EXPECT_EQ(one<std::string>("SELECT art FROM papierkorb"), "playlist");
  EXPECT_EQ(one<std::string>("SELECT titel FROM papierkorb"), "Mathe");
  // The checks below use the old ids, so restoring has to bring the rows back under the ids they
  // had.
  ok("papierkorb_restore", {{"id", one<Id>("SELECT id FROM papierkorb")}});
  EXPECT_EQ(name_of(r), "Mathe");
  EXPECT_EQ(one<Id>("SELECT playlist_id FROM playlist_items WHERE id = ?1", it), s);
}

// Unlike a move to another playlist, deleting the marked node empties both columns of the marker
// on the root.
TEST_F(Nodes, DeletedMarkersBecomeNull) {
  const Id r = root();
  const Id s = section(r, "S");
  const Id it = item(s, question());
  ok("playlist_set_next", {{"rootId", r}, {"nodeId", s}, {"itemId", it}});
  ok("playlist_delete", {{"id", s}});
  EXPECT_TRUE(one<bool>("SELECT next_node_id IS NULL AND next_item_id IS NULL FROM playlists WHERE id = ?1", r));
}

TEST_F(Nodes, TrashKindFollowsTheNode) {
  const Id r = root("R");
  // The root comes last, because deleting it first would take the section and the block with it.
  const struct {
    Id id;
    const char* art;
  } cases[] = {{section(r, "Abschnitt"), "section"}, {complex(r, "Block"), "block"}, {r, "playlist"}};
  for (const auto& c : cases) {
    // Copied before the delete, since the row that holds the name is gone afterwards.
    const std::string title = name_of(c.id);
    ok("playlist_delete", {{"id", c.id}});
    EXPECT_EQ(one<std::string>("SELECT art FROM papierkorb ORDER BY id DESC LIMIT 1"), c.art) << title;
    EXPECT_EQ(one<std::string>("SELECT titel FROM papierkorb ORDER BY id DESC LIMIT 1"), title);
  }
}

// A refused delete must not leave an entry for something that was never there.
TEST_F(Nodes, DeletingAMissingNodeMakesNoEntry) {
  EXPECT_EQ(code_of("playlist_delete", {{"id", 4242}}), "not_found");
  EXPECT_EQ(count("papierkorb"), 0);
}

// A delete that the database refuses must leave the sessions linked.
TEST_F(Nodes, RefusedDeleteKeepsSessionsLinked) {
  const Id r = root("R");
  const Id s = session(r);
  // From here on the database refuses to delete any playlist row. The session's link, its copied
  // name and the trash then show whether the failed command left something half done.
  exec("CREATE TRIGGER no_delete BEFORE DELETE ON playlists BEGIN SELECT RAISE(ABORT, 'blocked'); END");
  EXPECT_EQ(code_of("playlist_delete", {{"id", r}}), "db");
  EXPECT_EQ(one<Id>("SELECT playlist_id FROM sessions WHERE id = ?1", s), r);
  EXPECT_TRUE(one<bool>("SELECT playlist_name IS NULL FROM sessions WHERE id = ?1", s));
  EXPECT_EQ(count("papierkorb"), 0);
  // The same through ungrouping, which calls the deletion inside its own savepoint.
  const Id g = section(r, "G");
  const Id sg = session(g);
  // The trigger is still in force, so the inner deletion fails and the session of g must come out
  // of it still linked.
  EXPECT_EQ(code_of("playlist_ungroup", {{"id", g}}), "db");
  EXPECT_EQ(one<Id>("SELECT playlist_id FROM sessions WHERE id = ?1", sg), g);
}

}  // namespace
}  // namespace zv::testing
