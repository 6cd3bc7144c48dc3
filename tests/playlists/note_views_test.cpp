// Notes and note targets, node info, print data and the node list.
#include <thread>

#include "playlists/edit_fixture.hpp"

namespace zv::testing {
namespace {

// The helpers turn a target into one string, so that a whole list is compared at once, its order
// and depths included.
class NoteViews : public EditDb {
 protected:
  // "art:id:tiefe" of every note target.
  std::vector<std::string> targets(Id node) {
    std::vector<std::string> out;
    for (const auto& t : ok("playlist_note_targets", {{"id", node}}))
      out.push_back(t["art"].get<std::string>() + ":" + std::to_string(t["id"].get<Id>()) + ":" +
                    std::to_string(t["tiefe"].get<Id>()));
    return out;
  }
  static std::string node(Id id, int depth) { return "node:" + std::to_string(id) + ":" + std::to_string(depth); }
  static std::string topic_t(Id id, int depth) { return "topic:" + std::to_string(id) + ":" + std::to_string(depth); }
};

// Blanks and line ends around the note are cut, and a note of blanks becomes empty. Setting a note
// does not count as editing the playlist, so updated_at stays.
TEST_F(NoteViews, NoteIsTrimmedAndNoEdit) {
  const Id r = root();
  // A date long past, so that a refresh by either call below would show.
  exec("UPDATE playlists SET updated_at = '2020-01-01 00:00:00' WHERE id = ?1", r);
  ok("playlist_note_set", {{"id", r}, {"note", "  Tafel mitbringen \n"}});
  EXPECT_EQ(one<std::string>("SELECT note FROM playlists WHERE id = ?1", r), "Tafel mitbringen");
  ok("playlist_note_set", {{"id", r}, {"note", "   "}});
  EXPECT_EQ(one<std::string>("SELECT note FROM playlists WHERE id = ?1", r), "");
  EXPECT_EQ(one<std::string>("SELECT updated_at FROM playlists WHERE id = ?1", r), "2020-01-01 00:00:00");
  EXPECT_EQ(code_of("playlist_note_set", {{"id", 999}, {"note", "x"}}), "not_found");
  EXPECT_EQ(code_of("playlist_note_targets", {{"id", 999}}), "not_found");
}

// The list starts with the node and its ancestors, nearest first and all at depth 0. The subtree
// follows from depth 1, each branch to its end before the next, and last come the topics of the
// questions in it, together with their parent topics.
TEST_F(NoteViews, NoteTargetsChainSubtreeAndTopics) {
  const Id ta = topic("A", std::nullopt, 0);
  // C is made before B and with the lower number, so the expected order C, B rules out sorting by
  // name.
  const Id tc = topic("C", ta, 1);
  const Id tb = topic("B", ta, 2);
  exec("UPDATE topics SET note = 'tn' WHERE id = ?1", tc);
  Q qb, qc, none;
  qb.topic = tb;
  qc.topic = tc;

  const Id r = root();
  const Id s = section(r, "S");
  const Id mid = section(s, "M");
  const Id first = section(mid, "X");  // slot 0
  const Id deep = section(first, "Tief");
  const Id later = section(mid, "Y");  // slot 1
  // After the two moves X is at 0 and Y at 1 again, which is the order the expected list relies
  // on.
  ok("playlist_move", {{"id", later}, {"parentId", mid}, {"position", 0}});
  ok("playlist_move", {{"id", first}, {"parentId", mid}, {"position", 0}});
  item(deep, question(qb));
  item(later, question(qc));
  item(later, question(none));
  // Skipping takes a section out of a session's feed but not out of this list: Y and its topic C
  // are still expected. The question without a topic adds no target.
  ok("playlist_set_skipped", {{"id", later}, {"skipped", true}});
  ok("playlist_note_set", {{"id", mid}, {"note", "mn"}});

  EXPECT_EQ(targets(mid), (std::vector{node(mid, 0), node(s, 0), node(r, 0), node(first, 1), node(deep, 2),
                                       node(later, 1), topic_t(ta, 0), topic_t(tc, 1), topic_t(tb, 1)}));
  const auto all = ok("playlist_note_targets", {{"id", mid}});
  // Parsed as ordered_json from the raw reply, because plain json sorts its keys and would hide
  // their real order.
  EXPECT_EQ(keys_of(nlohmann::ordered_json::parse(raw("playlist_note_targets", {{"id", mid}}))[0]),
            (std::vector<std::string>{"art", "id", "kind", "name", "i18n_json", "note", "tiefe"}));
  EXPECT_EQ(all[0]["note"], "mn");
  EXPECT_EQ(all[0]["kind"], "section");
  EXPECT_EQ(all[7]["note"], "tn");
  EXPECT_EQ(all[7]["kind"], "topic");
  // Asked from X, the sibling Y drops out, and topic C with it, since just Y's question has that
  // topic. M now belongs to the chain above.
  EXPECT_EQ(targets(first), (std::vector{node(first, 0), node(mid, 0), node(s, 0), node(r, 0), node(deep, 1),
                                         topic_t(ta, 0), topic_t(tb, 1)}));
  const Id lone = root("Leer");
  EXPECT_EQ(targets(lone), (std::vector{node(lone, 0)}));
}

// Of 70 nested topics, the 64 nearest to the question are kept: 70 - 64 = 6, so the list runs from
// T6 at depth 0 to T69 at depth 63. The playlist itself comes first, which makes 65 entries.
TEST_F(NoteViews, TopicPathsAreCutAtSixtyFourTopics) {
  std::optional<Id> parent;
  std::vector<Id> chain;
  // Each new topic becomes the parent of the next one; the first has none.
  for (int i = 0; i < 70; ++i) chain.push_back(*(parent = topic("T" + std::to_string(i), parent)));
  Q q;
  q.topic = chain.back();
  const Id r = root();
  item(r, question(q));
  const auto all = ok("playlist_note_targets", {{"id", r}});
  ASSERT_EQ(all.size(), 65u);
  EXPECT_EQ(all[1]["id"], chain[6]);
  EXPECT_EQ(all[1]["tiefe"], 0);
  EXPECT_EQ(all[64]["tiefe"], 63);
}

// A name without a usable translation falls back to the base name, node by node: Abschnitt has a
// blank one and Block none, so only Plan changes. The time is that of the node alone, without the
// nodes below it.
TEST_F(NoteViews, NodeInfoPathTranslationAndTime) {
  const Id r = root("Plan");
  ok("playlist_rename", {{"id", r}, {"name", "Plan"}, {"i18nJson", R"({"en":{"name":"Schedule"}})"}});
  const Id s = section(r, "Abschnitt");
  ok("playlist_rename", {{"id", s}, {"name", "Abschnitt"}, {"i18nJson", R"({"en":{"name":"  "}})"}});
  const Id b = complex(s, "Block");
  const auto info = nlohmann::ordered_json::parse(raw("playlist_node_info", {{"id", b}}));
  EXPECT_EQ(keys_of(info), (std::vector<std::string>{"path", "time_s", "root_id"}));
  EXPECT_EQ(info["path"], "Plan › Abschnitt › Block");
  EXPECT_EQ(info["root_id"], r);
  EXPECT_EQ(info["time_s"], 0.0);
  EXPECT_EQ(ok("playlist_node_info", {{"id", b}, {"lang", "en"}})["path"], "Schedule › Abschnitt › Block");
  EXPECT_EQ(ok("playlist_node_info", {{"id", r}, {"lang", nullptr}})["path"], "Plan");

  const Id sess = session(r);
  exec(
      "INSERT INTO playlist_time_log (playlist_id, session_id, started_at, ended_at) VALUES "
      "(?1, ?2, '2026-01-01 10:00:00', '2026-01-01 10:01:30')",
      r, sess);
  exec(
      "INSERT INTO playlist_time_log (playlist_id, session_id, started_at, ended_at) VALUES "
      "(?1, ?2, '2026-01-01 10:00:00', '2026-01-01 11:00:00')",
      s, sess);
  // One minute and a half from the root's own row; the hour logged on the section is not added.
  EXPECT_NEAR(ok("playlist_node_info", {{"id", r}})["time_s"].get<double>(), 90.0, 0.01);
  // An open row counts up to the present. datetime gives whole seconds and the value goes on
  // growing, so the check is a lower bound just under the five seconds.
  exec(
      "INSERT INTO playlist_time_log (playlist_id, session_id, started_at) VALUES (?1, ?2, datetime('now', '-5 "
      "seconds'))",
      b, sess);
  EXPECT_GE(ok("playlist_node_info", {{"id", b}})["time_s"].get<double>(), 4.0);
  EXPECT_EQ(code_of("playlist_node_info", {{"id", 999}}), "not_found");
}

// The print covers the whole subtree, including the skipped section and the archived question,
// which the live feed leaves out.
TEST_F(NoteViews, PrintDataInALanguage) {
  const Id r = root("Plan");
  const Id s = section(r, "S");
  const Id sub = section(s, "Sub");
  ok("playlist_set_skipped", {{"id", sub}, {"skipped", true}});
  Q en;
  en.title = "Frage";
  en.body = "Text";
  en.i18n = R"({"en":{"title":"Question","body_md":"Body"}})";
  Q archived;
  archived.archived = true;
  const Id q1 = question(en), q2 = question(archived), q3 = question();
  // The names describe the places after the swap: q1 is added first but is printed after q3.
  const Id later = item(s, q1);
  const Id earlier = item(s, q3);
  ok("playlist_item_swap", {{"a", later}, {"b", earlier}});
  item(sub, q2);
  item(r, question());  // outside the printed subtree

  const auto data = ok("playlist_print_data", {{"id", s}, {"lang", "en"}});
  EXPECT_EQ(data["path"], "Plan › S");
  ASSERT_EQ(data["nodes"].size(), 2u);
  EXPECT_EQ(data["nodes"][0]["id"], s);
  ASSERT_EQ(data["questions"].size(), 3u);
  EXPECT_EQ(data["questions"][0]["question_id"], q3);
  EXPECT_EQ(data["questions"][1]["title"], "Question");
  EXPECT_EQ(data["questions"][1]["body_md"], "Body");
  EXPECT_EQ(data["questions"][2]["node_id"], sub);
  EXPECT_EQ(keys_of(nlohmann::ordered_json::parse(raw("playlist_print_data", {{"id", s}}))["questions"][0]),
            (std::vector<std::string>{"node_id", "question_id", "title", "qtype", "body_md", "options_json",
                                      "solution_md", "sort_order"}));
  // A null language gives the base texts, and the path then equals the one from
  // playlist_node_info.
  const auto base = ok("playlist_print_data", {{"id", s}, {"lang", nullptr}});
  EXPECT_EQ(base["questions"][1]["title"], "Frage");
  EXPECT_EQ(base["path"], ok("playlist_node_info", {{"id", s}})["path"]);
  EXPECT_EQ(code_of("playlist_print_data", {{"id", 999}}), "not_found");
}

// Groups follow the id of the main playlist, and a parent comes before its children. AA is made
// last but stands in the first group, so sorting by node id alone would fail here, as would the
// order of the playlist list.
TEST_F(NoteViews, NodeListGroupsByMainPlaylistId) {
  const Id first = root("Erste");
  const Id a = section(first, "A");
  const Id second = root("Zweite");  // sorts before the first one in the playlist list
  const Id b = section(second, "B");
  const Id aa = section(a, "AA");
  const auto all = nlohmann::ordered_json::parse(raw("playlist_nodes_all"));
  std::vector<std::pair<Id, Id>> got;
  for (const auto& n : all) got.emplace_back(n["id"].get<Id>(), n["root_id"].get<Id>());
  EXPECT_EQ(got,
            (std::vector<std::pair<Id, Id>>{{first, first}, {a, first}, {aa, first}, {second, second}, {b, second}}));
  EXPECT_EQ(keys_of(all[0]),
            (std::vector<std::string>{"id", "parent_id", "root_id", "kind", "name", "sort_order", "i18n_json"}));
  // A main playlist has no parent and names itself as root_id.
  EXPECT_TRUE(all[0]["parent_id"].is_null());
}

}  // namespace
}  // namespace zv::testing
