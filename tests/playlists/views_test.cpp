#include <vector>

#include "playlists/fixture.hpp"

namespace zv::testing {
namespace {

using nlohmann::json;

const char* kRight = R"({"choice":"a"})";
const char* kWrong = R"({"choice":"b"})";
const char* kUngradable = R"({"other":1})";

class Views : public PlaylistDb {
 protected:
  json item_of(const json& tree, Id item_id) {
    for (const auto& i : tree["items"])
      if (i["id"] == item_id) return i;
    ADD_FAILURE() << "item " << item_id << " not in tree";
    return nullptr;
  }
  json progress_of(const json& tree, Id node) {
    for (const auto& p : tree["progress"])
      if (p["id"] == node) return p;
    ADD_FAILURE() << "node " << node << " without progress";
    return nullptr;
  }
  json root_row(Id id) {
    for (const auto& r : ok("playlist_roots"))
      if (r["id"] == id) return r;
    ADD_FAILURE() << "root " << id << " not listed";
    return nullptr;
  }
};

TEST_F(Views, ListTotalsAndTimes) {
  const Id empty = root("empty");
  auto row = root_row(empty);
  EXPECT_EQ(row["total"], 0);
  EXPECT_EQ(row["used"], 0);
  EXPECT_EQ(row["time_s"], 0.0);
  EXPECT_TRUE(row["plan_s"].is_null());
  EXPECT_TRUE(row["course_name"].is_null());

  const Id r = root("plan");
  const Id s = section(r);
  const Id a = item(r, question("a"));
  const Id b = item(s, question("b"));
  item(s, question("c"));
  EXPECT_TRUE(root_row(r)["plan_s"].is_null());  // no item has a time budget

  Q budgeted;
  budgeted.budget = 90;
  item(s, question(budgeted));
  budgeted.budget = 30;
  item(r, question(budgeted));
  const Id t = topic("Algebra");
  ok("playlist_set_meta", {{"id", r}, {"topicId", t}, {"semester", "WS 26"}});

  const Id s1 = session(r), s2 = session(r);
  run(s1, a);
  run(s2, a);                // used once however often it ran
  run(s1, b, std::nullopt);  // never opened: not used
  exec(
      "INSERT INTO playlist_time_log (playlist_id, session_id, started_at, ended_at) VALUES "
      "(?1, ?2, '2026-01-01 10:00:00', '2026-01-01 10:10:00'), (?3, ?2, '2026-01-01 11:00:00', '2026-01-01 11:00:30')",
      r, s1, s);

  row = root_row(r);
  EXPECT_EQ(row["name"], "plan");
  EXPECT_EQ(row["total"], 5);
  EXPECT_EQ(row["used"], 1);
  EXPECT_NEAR(row["time_s"].get<double>(), 630.0, 1e-3);
  EXPECT_EQ(row["plan_s"], 120);
  EXPECT_EQ(row["topic_name"], "Algebra");
  EXPECT_EQ(row["topic_i18n_json"], "{}");
  EXPECT_EQ(row["semester"], "WS 26");
  EXPECT_EQ(row["archived"], false);

  // An open interval counts up to the moment of the query.
  exec(
      "INSERT INTO playlist_time_log (playlist_id, session_id, started_at) VALUES (?1, ?2, datetime('now', '-100 "
      "seconds'))",
      s, s2);
  const double before = root_row(r)["time_s"].get<double>();
  EXPECT_GE(before, 630.0 + 99.0);
  exec("UPDATE playlist_time_log SET started_at = datetime(started_at, '-50 seconds') WHERE ended_at IS NULL");
  EXPECT_GE(root_row(r)["time_s"].get<double>(), before + 49.0);

  // A section that draws two of its three questions counts as the two a lesson asks, one that draws
  // more than it holds as what it holds.
  const Id drawn = root("drawn");
  const Id pool = section(drawn), small = section(drawn);
  std::vector<Id> pool_items;
  for (const char* title : {"p1", "p2", "p3"}) pool_items.push_back(item(pool, question(title)));
  item(small, question("s1"));
  const Id loose = item(drawn, question("d1"));
  ok("playlist_set_pool", {{"id", pool}, {"n", 2}});
  ok("playlist_set_pool", {{"id", small}, {"n", 5}});
  EXPECT_EQ(root_row(drawn)["total"], 4);
  // Three lessons that drew every question of the section in turn played two of it, beside the
  // unsectioned question played once; "used" never passes "Fragen".
  for (const Id played : pool_items) run(session(drawn), played);
  run(session(drawn), loose);
  EXPECT_EQ(root_row(drawn)["used"], 3);

  // The record's keys in their declared order.
  EXPECT_EQ(keys_of(nlohmann::ordered_json::parse(raw("playlist_roots"))[0]),
            (std::vector<std::string>{"id", "name", "semester", "course_id", "course_name", "topic_id", "topic_name",
                                      "created_at", "updated_at", "total", "used", "time_s", "plan_s", "is_sample",
                                      "archived", "i18n_json", "topic_i18n_json", "course_i18n_json"}));
}

TEST_F(Views, ItemScoresOverRuns) {
  struct Answer {
    const char* payload;
    std::optional<int> grade = std::nullopt;
    const char* client = "p";
    bool excluded = false;
  };
  struct Run {
    std::string opened;
    std::vector<Answer> answers;
    bool excluded = false;
  };
  struct Case {
    const char* what;
    std::vector<Run> runs;
    std::optional<unsigned> score, score_all;
    unsigned score_runs;
  };
  const std::vector<Answer> eighth{{kRight}, {kWrong}, {kWrong}, {kWrong}, {kWrong}, {kWrong}, {kWrong}, {kWrong}};
  const Case cases[] = {
      {"1.0 earlier, 0.5 later",
       {{"2026-01-01 10:00", {{kRight}}}, {"2026-01-02 10:00", {{kRight}, {kWrong}}}},
       50,
       75,
       2},
      {"0.5 earlier, 1.0 later",
       {{"2026-01-01 10:00", {{kRight}, {kWrong}}}, {"2026-01-02 10:00", {{kRight}}}},
       100,
       75,
       2},
      {"a third", {{"2026-01-01 10:00", {{kRight}, {kWrong}, {kWrong}}}}, 33, 33, 1},
      {"a mean of 0.125 rounds away from zero", {{"2026-01-01 10:00", eighth}}, 13, 13, 1},
      {"a grade overrides the automatic verdict", {{"2026-01-01 10:00", {{kRight, 80}, {kUngradable, 40}}}}, 60, 60, 1},
      {"ungradable answers without grade do not count", {{"2026-01-01 10:00", {{kUngradable}, {kRight}}}}, 100, 100, 1},
      {"a run of ungradable answers is no scored run",
       {{"2026-01-01 10:00", {{kUngradable}}}, {"2026-01-02 10:00", {{kWrong}}}},
       0,
       0,
       1},
      {"nothing gradable", {{"2026-01-01 10:00", {{kUngradable}}}}, std::nullopt, std::nullopt, 0},
      {"plenum and excluded answers never count",
       {{"2026-01-01 10:00", {{kRight}, {kWrong, std::nullopt, "plenum"}, {kWrong, std::nullopt, "p", true}}},
        {"2026-01-02 10:00", {{kWrong}}, true}},
       100,
       100,
       1},
      {"group entries count", {{"2026-01-01 10:00", {{kWrong, std::nullopt, "group-r1-g1"}}}}, 0, 0, 1},
  };
  const Id r = root();
  for (const auto& c : cases) {
    const Id it = item(r, question(c.what));
    for (const auto& rn : c.runs) {
      const Id sid = session(r);
      const Id run_id = run(sid, it, rn.opened);
      if (rn.excluded) exec("UPDATE session_questions SET excluded_at = datetime('now') WHERE id = ?1", run_id);
      int n = 0;
      for (const auto& a : rn.answers) {
        const Id who = participant(sid, a.client == std::string("p") ? "p" + std::to_string(n++) : a.client);
        const Id aid = answer(run_id, who, a.payload, a.grade);
        if (a.excluded) exec("UPDATE answers SET excluded_at = datetime('now') WHERE id = ?1", aid);
      }
    }
  }
  const json t = tree(r);
  ASSERT_EQ(t["items"].size(), std::size(cases));
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const auto& c = cases[k];
    const auto& i = t["items"][k];
    SCOPED_TRACE(c.what);
    EXPECT_EQ(i["score"], c.score ? json(*c.score) : json(nullptr));
    EXPECT_EQ(i["score_all"], c.score_all ? json(*c.score_all) : json(nullptr));
    EXPECT_EQ(i["score_runs"], c.score_runs);
  }
}

TEST_F(Views, ClozeScoresAcceptTheSolutionsOfEveryLanguage) {
  Q q;
  q.qtype = "cloze";
  q.options = "{}";
  q.body = "Die Hauptstadt ist {{Berlin}} und der Fluss {{Spree}}.";
  q.i18n = R"({"en":{"body_md":"The capital is {{Berlin}} and the river {{Spree river}}."}})";
  const Id r = root();
  const Id it = item(r, question(q));
  const Id sid = session(r);
  const Id run_id = run(sid, it);
  answer(run_id, participant(sid, "p1"), R"({"gaps":["berlin","Spree river"]})");
  EXPECT_EQ(item_of(tree(r), it)["score"], 100);
}

TEST_F(Views, ItemTimesAndNodeProgress) {
  const Id r = root();
  const Id s = section(r);
  const Id a = item(s, question("a"));
  const Id b = item(s, question("b"));
  const Id c = item(r, question("c"));
  const Id s1 = session(r), s2 = session(r), s3 = session(r);
  run(s1, a, "2026-01-01 10:00:00", "2026-01-01 10:01:00");  // 60 s
  run(s2, a, "2026-01-02 10:00:00", "2026-01-02 10:00:30");  // 30 s, most recent
  run(s3, a, "2026-01-03 10:00:00", "2026-01-03 10:00:00");  // 0 s: not timed, but opened
  run(s1, b, "2026-01-01 11:00:00");                         // opened, never closed
  run(s2, c, std::nullopt);                                  // never opened
  exec(
      "INSERT INTO playlist_time_log (playlist_id, session_id, started_at, ended_at) VALUES "
      "(?1, ?2, '2026-01-01 10:00:00', '2026-01-01 10:02:00')",
      s, s1);

  const json t = tree(r);
  const json ia = item_of(t, a);
  EXPECT_NEAR(ia["used_time_s"].get<double>(), 30.0, 1e-3);
  EXPECT_NEAR(ia["used_time_avg_s"].get<double>(), 45.0, 1e-3);
  EXPECT_EQ(ia["time_runs"], 2);
  EXPECT_TRUE(item_of(t, b)["used_time_s"].is_null());
  EXPECT_EQ(item_of(t, b)["time_runs"], 0);

  const json ps = progress_of(t, s);
  EXPECT_EQ(ps["total"], 2);
  EXPECT_EQ(ps["used"], 2);
  EXPECT_EQ(ps["runs"], 3);
  EXPECT_NEAR(ps["time_s"].get<double>(), 120.0, 1e-3);
  const json pr = progress_of(t, r);
  EXPECT_EQ(pr["total"], 1);
  EXPECT_EQ(pr["used"], 0);
  EXPECT_EQ(pr["runs"], 0);
  EXPECT_EQ(pr["time_s"], 0.0);

  // The tree of a section holds that section only.
  const json ts = tree(s);
  ASSERT_EQ(ts["nodes"].size(), 1u);
  EXPECT_EQ(ts["nodes"][0]["id"], s);
  EXPECT_EQ(ts["items"].size(), 2u);
  EXPECT_EQ(code_of("playlist_tree", {{"rootId", 9999}}), "not_found");
}

TEST_F(Views, NodeAndItemFields) {
  const Id r = root();
  const Id s = section(r, "Teil");
  Q q;
  q.i18n = R"({"en":{"title":"Question"},"fr":{"body_md":"x"}})";
  const Id it = item(s, question(q));
  item(s, question("plain"));
  struct Case {
    const char* i18n;
    bool has_en;
  };
  const Case cases[] = {{R"({"en":{"name":"Part"}})", true},
                        {R"({"en":{"name":"  "}})", false},
                        {R"({"en":{"x":"y"}})", false},
                        {R"({"de":{"name":"Teil"}})", false},
                        {"not json", false},
                        {R"({"en":{"name":5}})", false}};
  for (const auto& c : cases) {
    exec("UPDATE playlists SET i18n_json = ?2 WHERE id = ?1", s, c.i18n);
    EXPECT_EQ(tree(s)["nodes"][0]["has_en"], c.has_en) << c.i18n;
  }
  const json t = tree(r);
  ASSERT_EQ(t["nodes"].size(), 2u);
  EXPECT_EQ(t["nodes"][0]["id"], r);  // the top node first
  EXPECT_EQ(t["nodes"][1]["scenario_i18n"], "{}");
  EXPECT_EQ(json::parse(item_of(t, it)["titles_json"].get<std::string>()),
            json::parse(R"({"en":"Question","fr":null})"));
  EXPECT_EQ(t["items"][1]["titles_json"], "{}");
  EXPECT_EQ(t["items"][1]["priority"], 2);
  const auto ordered = nlohmann::ordered_json::parse(raw("playlist_tree", {{"rootId", r}}));
  EXPECT_EQ(keys_of(ordered), (std::vector<std::string>{"nodes", "items", "progress"}));
  EXPECT_EQ(keys_of(ordered["nodes"][0]),
            (std::vector<std::string>{"id", "parent_id", "kind", "name", "topic_id", "preamble_md", "scenario_id",
                                      "scenario_title", "scenario_md", "i18n_json", "scenario_i18n", "has_en",
                                      "skipped", "pool_n", "sort_order", "note", "next_node_id", "next_item_id"}));
  EXPECT_EQ(
      keys_of(ordered["items"][0]),
      (std::vector<std::string>{"id", "playlist_id", "question_id", "title", "titles_json", "qtype", "sort_order",
                                "peer_instruction", "priority", "archived", "time_budget_s", "note", "scenario_id",
                                "score", "score_all", "score_runs", "used_time_s", "used_time_avg_s", "time_runs"}));
  EXPECT_EQ(keys_of(ordered["progress"][0]), (std::vector<std::string>{"id", "total", "used", "runs", "time_s"}));
}

}  // namespace
}  // namespace zv::testing
