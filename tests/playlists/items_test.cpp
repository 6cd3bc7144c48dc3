// Item operations: priority, peer instruction, replacing the question, remove, move, copy, swap.
#include "playlists/edit_fixture.hpp"

namespace zv::testing {
namespace {

class Items : public EditDb {};

TEST_F(Items, PriorityOutsideOneToThreeIsRefusedBeforeAnyWrite) {
  const Id r = root();
  const Id a = item(r, question()), b = item(r, question());
  for (const int p : {0, 4, -1}) {
    EXPECT_EQ(code_of("playlist_items_set_priority", {{"ids", {a}}, {"priority", p}}), "invalid") << p;
    // The range is checked even when there are no items to change, so an empty list does not hide
    // a bad priority.
    EXPECT_EQ(code_of("playlist_items_set_priority", {{"ids", nlohmann::json::array()}, {"priority", p}}), "invalid");
  }
  // A new item starts with priority 2, so this value shows that the refused calls left it alone.
  EXPECT_EQ(one<Id>("SELECT priority FROM playlist_items WHERE id = ?1", a), 2);
  EXPECT_TRUE(ok("playlist_items_set_priority", {{"ids", nlohmann::json::array()}, {"priority", 2}}).is_null());
  // The unknown id between the two real ones is skipped without an error. The sum below is 1 + 1 =
  // 2 only if the items on both sides of it were updated; untouched they would add up to 4.
  ok("playlist_items_set_priority", {{"ids", {a, 999, b}}, {"priority", 1}});
  EXPECT_EQ(one<Id>("SELECT sum(priority) FROM playlist_items WHERE id IN (?1, ?2)", a, b), 2);
}

TEST_F(Items, PeerInstructionRules) {
  const Id r = root();
  const Id sec = section(r, "S");
  const Id blk = complex(r, "B");
  Q multi;
  multi.qtype = "mc_multi";
  Q text;
  text.qtype = "open";
  // Switching on needs both a choice question and a node that is not the one made by complex():
  // the open question fails in the section, and the single-choice question fails in the block.
  // Switching off is accepted in either node and for an open question too.
  const struct {
    Id node;
    Id question;
    bool on;
    const char* code;  // empty: accepted
  } cases[] = {
      {sec, question(multi), true, ""},       {sec, question(), true, ""},
      {sec, question(text), true, "invalid"}, {blk, question(), true, "invalid"},
      {blk, question(text), true, "invalid"}, {blk, question(), false, ""},
      {sec, question(text), false, ""},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh item, so no setting carries over from an earlier row.
    const Id it = item(c.node, c.question);
    const nlohmann::json args = {{"id", it}, {"pi", c.on}};
    if (std::string(c.code).empty()) {
      ok("playlist_item_set_pi", args);
      EXPECT_EQ(one<bool>("SELECT peer_instruction FROM playlist_items WHERE id = ?1", it), c.on);
    } else {
      EXPECT_EQ(code_of("playlist_item_set_pi", args), c.code) << it;
    }
  }
  EXPECT_EQ(code_of("playlist_item_set_pi", {{"id", 999}, {"pi", false}}), "not_found");
  // A missing item is reported as such even when switching on; the rules on node and question type
  // do not turn it into "invalid".
  EXPECT_EQ(code_of("playlist_item_set_pi", {{"id", 999}, {"pi", true}}), "not_found");
}

TEST_F(Items, ReplaceWithNewQuestionKeepsTheItem) {
  const Id t = topic("T");
  const Id r = root();
  const Id old_q = question();
  const Id it = item(r, old_q);
  ok("playlist_items_set_priority", {{"ids", {it}}, {"priority", 3}});
  // The blanks around the title are deliberate: the stored title is expected without them.
  const nlohmann::json input = {{"topic_id", t}, {"qtype", "open"}, {"title", "  Neu "}, {"options_json", "{}"}};
  const Id q = ok("playlist_item_replace_with_new", {{"itemId", it}, {"input", input}}).get<Id>();
  // The item row stays and merely points to the new question, which is why its priority of 3
  // survives. The old question remains in the bank.
  EXPECT_EQ(one<Id>("SELECT question_id FROM playlist_items WHERE id = ?1", it), q);
  EXPECT_EQ(one<std::string>("SELECT title FROM questions WHERE id = ?1", q), "Neu");
  EXPECT_EQ(one<Id>("SELECT priority FROM playlist_items WHERE id = ?1", it), 3);
  EXPECT_EQ(one<Id>("SELECT count(*) FROM questions WHERE id = ?1", old_q), 1);
}

TEST_F(Items, ReplaceIsRolledBackWhole) {
  const Id r = root();
  const Id it = item(r, question());
  const Id before = count("questions");
  const nlohmann::json good = {{"qtype", "open"}, {"title", "Neu"}, {"options_json", "{}"}};
  nlohmann::json blank = good;
  blank["title"] = "   ";
  // Each call has exactly one defect: first a valid question for an unknown item, then an existing
  // item with a title that is empty once trimmed.
  EXPECT_EQ(code_of("playlist_item_replace_with_new", {{"itemId", 999}, {"input", good}}), "not_found");
  EXPECT_EQ(code_of("playlist_item_replace_with_new", {{"itemId", it}, {"input", blank}}), "invalid");
  // Neither failure may leave a new question behind, so creating the question and relinking the
  // item must succeed or fail together.
  EXPECT_EQ(count("questions"), before);
}

TEST_F(Items, RemoveDetachesRunsAndLeavesAGap) {
  const Id r = root();
  const Id a = item(r, question()), b = item(r, question()), c = item(r, question());
  const Id s = session(r);
  // The run and the next pointer both refer to b before it is removed, so the removal has two
  // references to clear.
  const Id asked = run(s, b);
  ok("playlist_set_next", {{"rootId", r}, {"itemId", b}});
  ok("playlist_item_remove", {{"id", b}});
  // The record of the run survives with its item link set to NULL, so a past session does not lose
  // the question it asked.
  EXPECT_TRUE(one<bool>("SELECT playlist_item_id IS NULL FROM session_questions WHERE id = ?1", asked));
  EXPECT_TRUE(one<bool>("SELECT next_item_id IS NULL FROM playlists WHERE id = ?1", r));
  EXPECT_EQ(sort_of_item(a), 0);
  // The items held slots 0, 1 and 2. Removing the middle one does not renumber c, so code reading
  // the order must cope with gaps.
  EXPECT_EQ(sort_of_item(c), 2);
  EXPECT_EQ(code_of("playlist_item_remove", {{"id", b}}), "not_found");
}

TEST_F(Items, MoveAppendsInListOrder) {
  const Id r = root();
  const Id x = item(r, question()), y = item(r, question());
  const Id t = section(r, "T");
  for (int i = 0; i < 3; ++i) item(t, question());
  section(t, "Kind");  // slot 3: the next slot is 4
  // Items and child sections share one numbering, so the three items and the section fill slots 0
  // to 3. The order of the given list decides: y gets 4 and x gets 5, although x stood first in
  // the old node.
  ok("playlist_items_move", {{"itemIds", {y, x}}, {"target", t}});
  EXPECT_EQ(sort_of_item(y), 4);
  EXPECT_EQ(sort_of_item(x), 5);
  EXPECT_EQ(one<Id>("SELECT count(*) FROM playlist_items WHERE playlist_id = ?1", t), 5);
  EXPECT_EQ(code_of("playlist_items_move", {{"itemIds", {x}}, {"target", 999}}), "not_found");
  EXPECT_EQ(code_of("playlist_items_move", {{"itemIds", {999}}, {"target", r}}), "not_found");
}

TEST_F(Items, CopyToKeepsCopiesMadeBeforeAMissingItem) {
  const Id r = root();
  const Id a = item(r, question());
  ok("playlist_item_set_pi", {{"id", a}, {"pi", true}});
  const Id t = section(r, "T");
  // Naming the same item twice is allowed and makes two copies, returned in list order and placed
  // in slots 0 and 1.
  const auto ids = ok("playlist_items_copy_to", {{"itemIds", {a, a}}, {"target", t}});
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(sort_of_item(ids[1].get<Id>()), 1);
  EXPECT_TRUE(one<bool>("SELECT peer_instruction FROM playlist_items WHERE id = ?1", ids[0].get<Id>()));
  EXPECT_EQ(code_of("playlist_items_copy_to", {{"itemIds", {a, 999}}, {"target", t}}), "not_found");
  // Two copies from the first call plus the one made before 999 was reached make 3. Unlike
  // replacing a question, a failed copy call is not undone as a whole.
  EXPECT_EQ(one<Id>("SELECT count(*) FROM playlist_items WHERE playlist_id = ?1", t), 3);
}

TEST_F(Items, DuplicateInPlaceShiftsTheFollowingSlots) {
  const Id r = root();
  const Id i0 = item(r, question()), i1 = item(r, question()), x = item(r, question());
  const Id n3 = section(r, "N");
  const Id i4 = item(r, question());
  ok("playlist_items_set_priority", {{"ids", {x}}, {"priority", 1}});
  // The slots before the call are i0 = 0, i1 = 1, x = 2, n3 = 3 and i4 = 4. The copy takes 3,
  // right behind x, so the section moves to 4 and the last item to 5.
  const Id copy = ok("playlist_item_copy", {{"id", x}}).get<Id>();
  EXPECT_EQ(sort_of_item(copy), 3);
  EXPECT_EQ(sort_of_node(n3), 4);
  EXPECT_EQ(sort_of_item(i4), 5);
  // The two items ahead of x keep slots 0 and 1; the slot list below also confirms their order.
  EXPECT_EQ(sort_of_item(i0) + sort_of_item(i1), 1);
  EXPECT_EQ(slots(r), (std::vector{I(i0), I(i1), I(x), I(copy), N(n3), I(i4)}));
  // The priority comes from the original and is not reset to the starting value of 2.
  EXPECT_EQ(one<Id>("SELECT priority FROM playlist_items WHERE id = ?1", copy), 1);
  EXPECT_EQ(code_of("playlist_item_copy", {{"id", 999}}), "not_found");
}

TEST_F(Items, SwapWithinOneNodeOnly) {
  const Id r = root();
  const Id a = item(r, question()), b = item(r, question());
  const Id s = section(r, "S");
  const Id c = item(s, question());
  ok("playlist_item_swap", {{"a", a}, {"b", b}});
  EXPECT_EQ(slots(r), (std::vector{I(b), I(a), N(s)}));
  // Swapping an item with itself is accepted and changes nothing, so a stays in slot 1.
  ok("playlist_item_swap", {{"a", a}, {"b", a}});
  EXPECT_EQ(sort_of_item(a), 1);
  // Slots are numbered per node, so a swap across nodes is refused, and the checks below show that
  // both items kept their places.
  EXPECT_EQ(code_of("playlist_item_swap", {{"a", a}, {"b", c}}), "invalid");
  EXPECT_EQ(sort_of_item(a), 1);
  EXPECT_EQ(sort_of_item(c), 0);
  EXPECT_EQ(code_of("playlist_item_swap", {{"a", 999}, {"b", a}}), "not_found");
}

}  // namespace
}  // namespace zv::testing
