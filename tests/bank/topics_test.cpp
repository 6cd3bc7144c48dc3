// The topic tree through its commands.
#include <algorithm>
#include <vector>

#include "fixture.hpp"

namespace zv::bank::testing {
namespace {

// Runs the topic commands against a store and reads the outcome back through topics_tree, with
// direct SQL where the tree does not show enough. level() and node() fetch the whole tree again on
// each call, so a check made after a command sees the new state, while a json kept from an earlier
// node() stays as it was. A new topic goes to the front of its level, which is why siblings are
// often created in the reverse of the order expected later.
class Topics : public BankTest {
 protected:
  // The children of a parent (null: the root level) as (name, sort_order), in tree order.
  std::vector<std::pair<std::string, std::int64_t>> level(std::optional<std::int64_t> parent) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& t : ok("topics_tree")) {
      // Topics at the root level carry a JSON null as parent_id, so an empty parent needs its own
      // test instead of a comparison with a number.
      const bool match = parent ? t["parent_id"] == *parent : t["parent_id"].is_null();
      if (match) out.emplace_back(t["name"], t["sort_order"]);
    }
    // Topics with equal sort_order keep the order of the answer. The numbers are returned with the
    // names, so gaps and duplicates stay visible to the caller.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return out;
  }
  json node(std::int64_t id) {
    for (const auto& t : ok("topics_tree"))
      if (t["id"] == id) return t;
    // A missing topic fails the test but does not stop it. The null json returned here turns into
    // null fields, so a check such as parent_id == nullptr would pass by itself; this failure is
    // what reports the missing topic.
    ADD_FAILURE() << "no topic " << id;
    return {};
  }
};

TEST_F(Topics, CreatePutsTheNewTopicFirstAndShiftsEverySiblingArchivedOnesToo) {
  const auto root = topic("Physik");
  topic("A", root);
  topic("B", root);
  // Created last, C stands at 0, with B at 1 and A at 2. Archiving it does not take it out of the
  // numbering.
  const auto c = topic("C", root);
  ok("topic_archive", {{"id", c}, {"archived", true}});
  // Trimming covers the no-break space U+00A0 as well as plain blanks, so the stored name is just
  // "Neu".
  topic("  Neu\u00a0 ", root);
  EXPECT_EQ(level(root), (std::vector<std::pair<std::string, std::int64_t>>{{"Neu", 0}, {"C", 1}, {"B", 2}, {"A", 3}}));

  const auto other = topic("Chemie");
  ok("topic_archive", {{"id", other}, {"archived", true}});
  topic("Bio");
  // The same rule holds at the root level: Physik came first and was pushed down twice, once by
  // Chemie and once by Bio, past the archived Chemie.
  EXPECT_EQ(level(std::nullopt),
            (std::vector<std::pair<std::string, std::int64_t>>{{"Bio", 0}, {"Chemie", 1}, {"Physik", 2}}));
}

TEST_F(Topics, CreateChecksNameParentAndVariantsBeforeWriting) {
  const auto root = topic("Physik");
  topic("A", root);
  const std::int64_t before = one<std::int64_t>("SELECT count(*) FROM topics");
  // The row count alone would miss a create that shifts the siblings and then fails. Here both
  // topics stand at 0; a shift would turn A into 1 and change this text.
  const std::string sum_before = one<std::string>("SELECT group_concat(sort_order) FROM topics");

  // The name consists of blanks and a tab only, so it counts as empty after trimming.
  const json blank = fails("topic_create", {{"name", " \t "}, {"parentId", root}});
  EXPECT_EQ(blank["code"], "invalid");
  EXPECT_EQ(blank["message"], "The topic name must not be empty");
  EXPECT_EQ(code_of("topic_create", {{"name", "X"}, {"parentId", 9999}}), "not_found");
  // Name and parent are valid here, so the refusal can only come from the variants. The message
  // gives the language and the unknown key.
  const json variants =
      fails("topic_create", {{"name", "X"}, {"parentId", root}, {"i18nJson", R"({"en":{"title":"X"}})"}});
  EXPECT_EQ(variants["code"], "invalid");
  EXPECT_EQ(variants["message"], "i18n.en: unknown field „title“");
  EXPECT_EQ(code_of("topic_create", {{"name", "X"}, {"i18nJson", "{"}}), "invalid");
  // A name of the wrong JSON type is answered with "refused", unlike a blank name or bad variants,
  // which give "invalid".
  EXPECT_EQ(code_of("topic_create", {{"name", 5}}), "refused");

  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM topics"), before);
  EXPECT_EQ(one<std::string>("SELECT group_concat(sort_order) FROM topics"), sum_before);
}

TEST_F(Topics, CreateAndRenameStoreNameVariants) {
  // The space after the first colon is deliberate data: parsing and writing the JSON again would
  // drop it, and the comparison below would fail.
  const std::string en = R"({"en": {"name": "Physics"}})";
  const auto id = ok("topic_create", {{"name", "Physik"}, {"i18nJson", en}}).get<std::int64_t>();
  json t = node(id);
  EXPECT_EQ(t["i18n_json"], en);  // stored as given, handed out as a string
  EXPECT_EQ(t["parent_id"], nullptr);
  EXPECT_EQ(t["note"], "");
  EXPECT_EQ(t["archived"], false);
  EXPECT_EQ(t["is_sample"], false);
  EXPECT_EQ(t["scenarios"], json::array());
  EXPECT_EQ(one<std::string>("SELECT uid FROM topics WHERE id = ?1", id).size(), 32u);

  // Without variants the former ones stay; with them they are replaced.
  EXPECT_TRUE(ok("topic_rename", {{"id", id}, {"name", " Mechanik "}}).is_null());
  t = node(id);
  EXPECT_EQ(t["name"], "Mechanik");
  EXPECT_EQ(t["i18n_json"], en);
  ok("topic_rename",
     {{"id", id}, {"name", "Mechanik"}, {"i18nJson", R"({"en":{"name":"Mechanics"},"fr":{"name":"Mécanique"}})"}});
  EXPECT_EQ(node(id)["i18n_json"], R"({"en":{"name":"Mechanics"},"fr":{"name":"Mécanique"}})");

  // A refused rename changes neither the name nor the variants.
  EXPECT_EQ(code_of("topic_rename", {{"id", id}, {"name", "Neu"}, {"i18nJson", R"({"EN":{"name":"x"}})"}}), "invalid");
  EXPECT_EQ(code_of("topic_rename", {{"id", id}, {"name", "  "}}), "invalid");
  t = node(id);
  EXPECT_EQ(t["name"], "Mechanik");
  EXPECT_EQ(t["i18n_json"], R"({"en":{"name":"Mechanics"},"fr":{"name":"Mécanique"}})");
  EXPECT_EQ(code_of("topic_rename", {{"id", 777}, {"name", "X"}}), "not_found");
}

TEST_F(Topics, MoveRefusesTheOwnSubtreeAndRenumbersTheDestination) {
  const auto a = topic("A");
  const auto a1 = topic("A1", a);
  const auto a11 = topic("A11", a1);
  const auto b = topic("B");
  // Created in reverse so that the level starts as B1 at 0, B2 at 1 and B3 at 2.
  topic("B3", b);
  topic("B2", b);
  topic("B1", b);

  // The topic itself, its child and its grandchild are all refused, so looking at the direct
  // parent alone would not be enough; the check has to cover the whole depth of the subtree.
  for (auto target : {a, a1, a11}) {
    const json e = fails("topic_move", {{"id", a}, {"parentId", target}, {"position", 0}});
    EXPECT_EQ(e["message"], "A topic cannot be moved into its own subtopic");
  }
  EXPECT_EQ(code_of("topic_move", {{"id", a}, {"parentId", 4242}, {"position", 0}}), "not_found");
  EXPECT_EQ(code_of("topic_move", {{"id", 4242}, {"position", 0}}), "not_found");
  EXPECT_EQ(node(a)["parent_id"], nullptr);

  // Positions are clamped; the destination level is renumbered without gaps.
  struct Case {
    std::int64_t position;
    std::vector<std::pair<std::string, std::int64_t>> expected;
  };
  // The cases build on each other: the first brings A1 over from A, the later ones move it within
  // B. The position counts the level without the moved topic, so 2 in B1, B2, B3 puts A1 between
  // B2 and B3. -3 becomes 0, and 99 becomes 3, the end.
  for (const auto& c : std::vector<Case>{
           {-3, {{"A1", 0}, {"B1", 1}, {"B2", 2}, {"B3", 3}}},
           {2, {{"B1", 0}, {"B2", 1}, {"A1", 2}, {"B3", 3}}},
           {99, {{"B1", 0}, {"B2", 1}, {"B3", 2}, {"A1", 3}}},
       }) {
    ok("topic_move", {{"id", a1}, {"parentId", b}, {"position", c.position}});
    EXPECT_EQ(level(b), c.expected) << c.position;
  }
  EXPECT_EQ(node(a11)["parent_id"], a1);  // the subtree moves along

  // Within one level: a reordering; to the root level without parent.
  ok("topic_move", {{"id", a1}, {"parentId", b}, {"position", 0}});
  EXPECT_EQ(level(b).front().first, "A1");
  // An explicit null as parentId means the root level. That level holds B at 0 and A at 1, so A11
  // takes 1 and A moves on to 2.
  ok("topic_move", {{"id", a11}, {"parentId", nullptr}, {"position", 1}});
  EXPECT_EQ(level(std::nullopt), (std::vector<std::pair<std::string, std::int64_t>>{{"B", 0}, {"A11", 1}, {"A", 2}}));
}

TEST_F(Topics, MovingAwayLeavesAGapBehind) {
  const auto p = topic("P");
  const auto q = topic("Q");
  topic("X3", p);
  const auto x2 = topic("X2", p);
  topic("X1", p);
  ok("topic_move", {{"id", x2}, {"parentId", q}, {"position", 0}});
  // X1, X2 and X3 stood at 0, 1 and 2. Only the destination of a move is renumbered, so X3 keeps
  // 2, and sort_order may be used for ordering but not as an index.
  EXPECT_EQ(level(p), (std::vector<std::pair<std::string, std::int64_t>>{{"X1", 0}, {"X3", 2}}));
}

TEST_F(Topics, ArchiveAndNoteConcernTheOneTopic) {
  const auto a = topic("A");
  const auto child = topic("Kind", a);
  const auto qid = question(a, "Frage");
  // An old fixed time makes a new timestamp visible even when the whole test runs within one
  // second.
  exec("UPDATE topics SET updated_at = '2000-01-01 00:00:00'");

  ok("topic_archive", {{"id", a}, {"archived", true}});
  EXPECT_EQ(node(a)["archived"], true);
  // Archiving does not pass down: the child topic and the question inside A both stay active.
  EXPECT_EQ(node(child)["archived"], false);
  EXPECT_EQ(one<std::int64_t>("SELECT archived FROM questions WHERE id = ?1", qid), 0);
  EXPECT_NE(node(a)["updated_at"], "2000-01-01 00:00:00");
  ok("topic_archive", {{"id", a}, {"archived", false}});
  EXPECT_EQ(node(a)["archived"], false);

  ok("topic_note_set", {{"id", child}, {"note", "  bis Freitag  "}});
  EXPECT_EQ(node(child)["note"], "bis Freitag");
  // Setting a note leaves updated_at alone, in contrast to archiving. The old time also shows that
  // archiving the parent did not touch this row.
  EXPECT_EQ(node(child)["updated_at"], "2000-01-01 00:00:00");
  ok("topic_note_set", {{"id", child}, {"note", ""}});
  EXPECT_EQ(node(child)["note"], "");

  EXPECT_EQ(code_of("topic_archive", {{"id", 999}, {"archived", true}}), "not_found");
  EXPECT_EQ(code_of("topic_note_set", {{"id", 999}, {"note", "x"}}), "not_found");
  // The number 1 is not taken as true; the flag has to be a JSON boolean.
  EXPECT_EQ(code_of("topic_archive", {{"id", a}, {"archived", 1}}), "refused");
}

TEST_F(Topics, TreeCountsOwnQuestionsAndShowsScenarioBadges) {
  const auto a = topic("A");
  const auto sub = topic("Sub", a);
  const auto empty = topic("Leer");
  question(a, "ohne Zeit 1");
  question(a, "mit Zeit", {{"time_budget_s", 60}});
  question(a, "mit Zeit 2", {{"time_budget_s", 30}});
  // The large budget would stand out if the archived question were counted: the sum would be 1090
  // instead of 60 + 30 = 90.
  const auto archived_q = question(a, "archiviert", {{"time_budget_s", 1000}});
  exec("UPDATE questions SET archived = 1 WHERE id = " + std::to_string(archived_q));
  question(sub, "untimed");

  const auto used = scenario(a, "Fall 1");
  const auto only_archived_use = scenario(a, "Fall 2");
  const auto gone = scenario(a, "Fall 3");
  ok("scenario_archive", {{"id", gone}, {"archived", true}});
  // The scenarios belong to A but the questions using them lie in Sub, so has_questions looks
  // beyond the scenario's own topic. An archived question does not count as a use, which leaves
  // Fall 2 at false.
  question(sub, "nutzt Fall 1", {{"scenario_id", used}});
  const auto q2 = question(sub, "nutzt Fall 2", {{"scenario_id", only_archived_use}});
  exec("UPDATE questions SET archived = 1 WHERE id = " + std::to_string(q2));

  const json ta = node(a);
  // Three active questions lie directly in A. Those in Sub are left out, and the archived scenario
  // Fall 3 is missing from the list.
  EXPECT_EQ(ta["question_count"], 3);
  EXPECT_EQ(ta["time_sum_s"], 90);
  EXPECT_EQ(ta["untimed_count"], 1);
  EXPECT_EQ(ta["scenarios"], json::parse(R"([{"title":"Fall 1","i18n_json":"{}","has_questions":true},
                            {"title":"Fall 2","i18n_json":"{}","has_questions":false}])"));
  const json ts = node(sub);
  EXPECT_EQ(ts["question_count"], 2);
  // Without a single timed question the sum is null and not 0, for a topic with questions as well
  // as for an empty one.
  EXPECT_EQ(ts["time_sum_s"], nullptr);
  EXPECT_EQ(ts["untimed_count"], 2);
  const json te = node(empty);
  EXPECT_EQ(te["question_count"], 0);
  EXPECT_EQ(te["time_sum_s"], nullptr);

  // The keys in their declared order.
  std::vector<std::string> keys;
  // The plain json type sorts its keys by name, so only ordered_json can show the order in which
  // they were sent.
  auto raw = nlohmann::ordered_json::parse(bench_answer("topics_tree"));
  for (auto it = raw[0].begin(); it != raw[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "parent_id", "name", "sort_order", "question_count", "time_sum_s",
                                            "untimed_count", "archived", "is_sample", "created_at", "updated_at",
                                            "i18n_json", "scenarios", "note"}));
}

}  // namespace
}  // namespace zv::bank::testing
