#include <vector>

#include "playlists/fixture.hpp"

namespace zv::testing {
namespace {

namespace pl = playlists;
using nlohmann::json;

class SlotOrder : public PlaylistDb {
 protected:
  // Question ids of the main playlist's items in run order.
  std::vector<Id> run_order(Id root_id) {
    return with([&](SQLite::Database& db) {
      const auto tree = pl::tree_structure(db, root_id);
      std::vector<Id> out;
      for (const pl::PlaylistItemRow& i : tree.linear_items(root_id)) out.push_back(i.question_id);
      return out;
    });
  }
  std::vector<pl::Slot> slots(Id node) {
    return with([&](SQLite::Database& db) { return pl::slots_of(db, node); });
  }
  // (kind, id, sort_order) of a node's slots in slot order.
  std::vector<std::tuple<char, Id, std::int64_t>> numbered(Id node) {
    std::vector<std::tuple<char, Id, std::int64_t>> out;
    with([&](SQLite::Database& db) {
      store::sql::for_each_row(
          db,
          "SELECT 'i', id, sort_order FROM playlist_items WHERE playlist_id = ?1 "
          "UNION ALL SELECT 'n', id, sort_order FROM playlists WHERE parent_id = ?1 ORDER BY 3, 1, 2",
          [&](const SQLite::Statement& st) {
            out.emplace_back(st.getColumn(0).getString()[0], st.getColumn(1).getInt64(), st.getColumn(2).getInt64());
          },
          node);
    });
    return out;
  }
};

TEST_F(SlotOrder, LinearOrderWithAndWithoutSkippedSection) {
  const Id r = root();
  const Id q0 = question("0"), s1 = question("s1"), s2 = question("s2"), q2 = question("2");
  item(r, q0);              // slot 0
  const Id s = section(r);  // slot 1
  item(r, q2);              // slot 2
  item(s, s1);
  item(s, s2);
  EXPECT_EQ(one<std::int64_t>("SELECT sort_order FROM playlists WHERE id = ?1", s), 1);
  EXPECT_EQ(run_order(r), (std::vector<Id>{q0, s1, s2, q2}));

  ok("playlist_set_skipped", {{"id", s}, {"skipped", true}});
  EXPECT_EQ(run_order(r), (std::vector<Id>{q0, q2}));

  // A skipped section inside a section that runs removes only its own subtree.
  ok("playlist_set_skipped", {{"id", s}, {"skipped", false}});
  const Id inner = section(s, "inner");
  const Id deep = question("deep"), after = question("after");
  item(inner, deep);
  item(s, after);
  EXPECT_EQ(run_order(r), (std::vector<Id>{q0, s1, s2, deep, after, q2}));
  ok("playlist_set_skipped", {{"id", inner}, {"skipped", true}});
  EXPECT_EQ(run_order(r), (std::vector<Id>{q0, s1, s2, after, q2}));

  // The main playlist's own flag is not consulted; an id outside the tree gives nothing.
  ok("playlist_set_skipped", {{"id", r}, {"skipped", true}});
  EXPECT_EQ(run_order(r), (std::vector<Id>{q0, s1, s2, after, q2}));
  EXPECT_TRUE(with([&](SQLite::Database& db) { return pl::tree_structure(db, r).linear_items(r + 999).empty(); }));
}

TEST_F(SlotOrder, TiesPutItemsBeforeNodesThenLowerIds) {
  const Id r = root();
  const Id a = item(r, question("a"));
  const Id b = item(r, question("b"));
  const Id s = section(r);
  exec("UPDATE playlist_items SET sort_order = 3");
  exec("UPDATE playlists SET sort_order = 3 WHERE id = ?1", s);
  const Id inside = item(s, question("inside"));
  (void)inside;
  const std::vector<pl::Slot> expected{{pl::SlotKind::Item, a}, {pl::SlotKind::Item, b}, {pl::SlotKind::Node, s}};
  EXPECT_EQ(slots(r), expected);
  const auto order = run_order(r);
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[2], one<Id>("SELECT question_id FROM playlist_items WHERE id = ?1", inside));
}

TEST_F(SlotOrder, AppendingAndNewNodes) {
  with([&](SQLite::Database& db) { EXPECT_EQ(pl::next_sort(db, std::nullopt), 0); });
  const Id first = root("first");
  EXPECT_EQ(one<std::int64_t>("SELECT sort_order FROM playlists WHERE id = ?1", first), 0);
  const Id second = root("second");
  EXPECT_EQ(one<std::int64_t>("SELECT sort_order FROM playlists WHERE id = ?1", second), -1);
  EXPECT_EQ(ok("playlist_roots")[0]["id"], second);  // newest first

  with([&](SQLite::Database& db) { EXPECT_EQ(pl::next_slot(db, first), 0); });
  item(first, question());
  item(first, question());
  const Id s = section(first);
  exec("UPDATE playlists SET sort_order = 5 WHERE id = ?1", s);
  with([&](SQLite::Database& db) { EXPECT_EQ(pl::next_slot(db, first), 6); });
  EXPECT_EQ(one<std::int64_t>("SELECT sort_order FROM playlists WHERE id = ?1", section(first)), 6);
}

TEST_F(SlotOrder, PlacingKeepsOneSlotOrderPerNode) {
  const Id r = root();
  const Id a = item(r, question("a"));
  const Id s = section(r);
  const Id b = item(r, question("b"));
  const Id moving = item(r, question("m"));

  struct Case {
    std::int64_t position;
    std::vector<std::tuple<char, Id, std::int64_t>> expected;
  };
  const Case cases[] = {
      {-7, {{'i', moving, 0}, {'i', a, 1}, {'n', s, 2}, {'i', b, 3}}},
      {1000, {{'i', a, 0}, {'n', s, 1}, {'i', b, 2}, {'i', moving, 3}}},
      {1, {{'i', a, 0}, {'i', moving, 1}, {'n', s, 2}, {'i', b, 3}}},
      {1, {{'i', a, 0}, {'i', moving, 1}, {'n', s, 2}, {'i', b, 3}}},  // same place: renumbered, same order
  };
  for (const auto& c : cases) {
    ok("playlist_item_place", {{"id", moving}, {"parentId", r}, {"position", c.position}});
    EXPECT_EQ(numbered(r), c.expected) << "position " << c.position;
  }

  // Into another node: a slot of the target there; the old node keeps its numbers and the gap.
  const Id inner = item(s, question("inner"));
  ok("playlist_item_place", {{"id", moving}, {"parentId", s}, {"position", 0}});
  EXPECT_EQ(numbered(s), (std::vector<std::tuple<char, Id, std::int64_t>>{{'i', moving, 0}, {'i', inner, 1}}));
  EXPECT_EQ(numbered(r), (std::vector<std::tuple<char, Id, std::int64_t>>{{'i', a, 0}, {'n', s, 2}, {'i', b, 3}}));

  // Missing node or item: not found, nothing changes.
  EXPECT_EQ(code_of("playlist_item_place", {{"id", moving}, {"parentId", 9999}, {"position", 0}}), "not_found");
  EXPECT_EQ(code_of("playlist_item_place", {{"id", 9999}, {"parentId", r}, {"position", 0}}), "not_found");
  EXPECT_EQ(numbered(r), (std::vector<std::tuple<char, Id, std::int64_t>>{{'i', a, 0}, {'n', s, 2}, {'i', b, 3}}));
}

TEST_F(SlotOrder, FailedPlacingRollsBackTheSavepoint) {
  const Id r = root();
  const Id a = item(r, question("a"));
  const Id b = item(r, question("b"));
  with([&](SQLite::Database& db) {
    EXPECT_THROW(pl::in_reihenfolge(db,
                                    [&] {
                                      pl::write_slots(db, r, {{pl::SlotKind::Item, b}, {pl::SlotKind::Item, a}});
                                      throw AppError::not_found();
                                    }),
                 AppError);
  });
  EXPECT_EQ(numbered(r), (std::vector<std::tuple<char, Id, std::int64_t>>{{'i', a, 0}, {'i', b, 1}}));
}

}  // namespace
}  // namespace zv::testing
