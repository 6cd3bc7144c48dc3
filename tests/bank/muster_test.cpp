// The selection of questions for checks and the reordering of choices.
#include "usage_fixture.hpp"
#include "stats/muster.hpp"

namespace zv::bank::usage_testing {
namespace {

namespace mu = stats::muster;

// Checks how questions are picked from a playlist, a topic subtree or the whole bank, and how the
// order of answer choices is rewritten. The selection tests build trees through the fixture and
// then set places, archive flags and a loop by direct SQL. Reordering is tried at three levels:
// the list function that permutes or refuses, the database call that runs several requests as one
// unit, and the reader that turns JSON into a request.
class Selection : public BankUsageTest {
 protected:
  // Keeps the ids in the order returned, so the tests compare sequence and repeats as well as
  // membership.
  std::vector<std::int64_t> ids(std::optional<std::int64_t> topic_id, std::optional<std::int64_t> playlist_id) {
    std::vector<std::int64_t> out;
    for (const auto& f : db([&](SQLite::Database& d) { return mu::fragen_der_auswahl(d, topic_id, playlist_id); }))
      out.push_back(f.id);
    return out;
  }
};

TEST_F(Selection, PlaylistWalkIsDepthFirstSkipsArchivedNodesAndRepeats) {
  const auto t = topic("T");
  std::vector<std::int64_t> q;
  for (int i = 0; i < 6; ++i) q.push_back(question(t, "Q" + std::to_string(i)));
  const auto root = playlist("P");
  item(root, q[0], 1);
  const auto sec = playlist("S", root, "section");  // sort order 0 ... set to 1 below
  // The section now shares place 1 with the item q[0]. The expected list starts with q[0], so at
  // equal places an item comes before a section.
  exec("UPDATE playlists SET sort_order = 1 WHERE id = " + std::to_string(sec));
  item(sec, q[1], 0);
  item(sec, q[0], 1);  // repeated: listed at its first place only
  const auto hidden = playlist("Archiviert", root, "section");
  exec("UPDATE playlists SET sort_order = 2, archived = 1 WHERE id = " + std::to_string(hidden));
  item(hidden, q[2]);
  // This section is not archived itself, but its parent is. q[3] must stay out as well, so the
  // walk has to cut the whole branch and not just the archived node.
  item(playlist("Unter", hidden, "section"), q[3]);
  item(root, q[4], 3);
  const auto archived_question = q[5];
  item(root, archived_question, 4);
  ok("question_archive", {{"id", archived_question}, {"archived", true}});

  EXPECT_EQ(ids(std::nullopt, root), (std::vector<std::int64_t>{q[0], q[1], q[4]}));
  EXPECT_EQ(ids(t, root), ids(std::nullopt, root));  // the playlist decides
  // An archived playlist yields nothing even when it is the starting point, and an unknown id
  // gives an empty list instead of an error.
  EXPECT_TRUE(ids(std::nullopt, hidden).empty());
  EXPECT_TRUE(ids(std::nullopt, 999).empty());

  const auto f = db([&](SQLite::Database& d) { return mu::fragen_der_auswahl(d, std::nullopt, root); });
  EXPECT_EQ(f[0].topic, "T");
  EXPECT_EQ(f[0].hinweise_ok, "[]");
}

TEST_F(Selection, TopicSubtreeInTreeOrderAndTheWholeBankWithoutEither) {
  const auto t = topic("T");
  const auto own = question(t, "eigen");
  const auto late = topic("Spät", t);
  const auto early = topic("Früh", t);
  // The later topic is created first and gets 10, the earlier one 2. Creation order would put 10
  // first, and so would comparing the places as text; the expected order needs a numeric
  // comparison.
  exec("UPDATE topics SET sort_order = 10 WHERE id = " + std::to_string(late));
  exec("UPDATE topics SET sort_order = 2 WHERE id = " + std::to_string(early));
  const auto in_late = question(late, "spät");
  const auto in_early = question(early, "früh");
  const auto loose = question(std::nullopt, "lose");
  // The questions of the topic itself come before those of its subtopics.
  EXPECT_EQ(ids(t, std::nullopt), (std::vector<std::int64_t>{own, in_early, in_late}));
  EXPECT_TRUE(ids(999, std::nullopt).empty());
  // The question without topic was created last and still comes first when the whole bank is
  // listed.
  EXPECT_EQ(ids(std::nullopt, std::nullopt).front(), loose);
  EXPECT_EQ(ids(std::nullopt, std::nullopt).size(), 4u);

  // The topic becomes a child of its own child, which closes a loop. The walk must end with an
  // error instead of running on.
  exec("UPDATE topics SET parent_id = " + std::to_string(early) + " WHERE id = " + std::to_string(t));
  EXPECT_THROW(ids(t, std::nullopt), AppError);
}

class Reorder : public BankUsageTest {
 protected:
  static constexpr const char* kOptions =
      R"({"choices":[{"id":"a","text_md":"Eins"},{"id":"b","text_md":"Zwei"},{"id":"c","text_md":"Drei"}],"correct":["a"]})";
  // The result is the number of questions whose order changed, not the number of requests passed
  // in.
  std::int64_t run(const std::vector<mu::Umreihung>& u) {
    return db([&](SQLite::Database& d) { return mu::umreihen(d, u); });
  }
  std::string options_of(std::int64_t id) {
    return one<std::string>("SELECT options_json FROM questions WHERE id = ?1", id);
  }
  std::string order_of(const json& choices) {
    std::string out;
    for (const auto& c : choices) out += c["id"].get<std::string>();
    return out;
  }
};

TEST_F(Reorder, MovesBaseAndEveryFittingLanguageCompactAndSorted) {
  // The English variant has the ids a, b and c, the French one lacks c. The order c, a, b
  // therefore fits the first and cannot be applied to the second.
  const std::string i18n =
      R"({"en":{"options_json":{"choices":[{"id":"a","text_md":"One"},{"id":"b","text_md":"Two"},{"id":"c","text_md":"Three"}]}},)"
      R"("fr":{"options_json":{"choices":[{"id":"a","text_md":"Un"},{"id":"b","text_md":"Deux"}]}}})";
  const auto single = question(std::nullopt, "S", "mc_single", kOptions, i18n);
  const auto multi = question(std::nullopt, "M", "mc_multi", kOptions);
  EXPECT_EQ(run({{single, {"c", "a", "b"}}, {multi, {"b", "c", "a"}}}), 2);
  const json opts = json::parse(options_of(single));
  EXPECT_EQ(order_of(opts["choices"]), "cab");
  // Parsing and dumping gives the compact sorted form, so equality shows that the stored text
  // already has it.
  EXPECT_EQ(options_of(single), json(opts).dump());  // compact, keys sorted
  const json variants = json::parse(one<std::string>("SELECT i18n_json FROM questions WHERE id = ?1", single));
  EXPECT_EQ(order_of(variants["en"]["options_json"]["choices"]), "cab");
  EXPECT_EQ(order_of(variants["fr"]["options_json"]["choices"]), "ab");  // did not fit: unchanged
  EXPECT_EQ(order_of(json::parse(options_of(multi))["choices"]), "bca");

  // The current order: not counted, the row untouched.
  exec("UPDATE questions SET updated_at = '2000-01-01 00:00:00'");
  // The old updated_at set above would be replaced by a write, so it reveals one even where the
  // options text comes out the same.
  EXPECT_EQ(run({{single, {"c", "a", "b"}}}), 0);
  EXPECT_EQ(one<std::string>("SELECT updated_at FROM questions WHERE id = ?1", single), "2000-01-01 00:00:00");
  EXPECT_EQ(run({}), 0);
}

TEST_F(Reorder, AnyFailureRollsBackTheWholeCall) {
  const auto single = question(std::nullopt, "S", "mc_single", kOptions);
  const auto poll =
      question(std::nullopt, "P", "poll", R"({"choices":[{"id":"a","text_md":"x"},{"id":"b","text_md":"y"}]})");
  const std::string before = options_of(single);
  struct Case {
    std::vector<mu::Umreihung> u;
    std::string code;
    std::string message;
  };
  // The first and last case start with a valid request, so a change to the first question is
  // already due when the second request fails. The two in between have a repeated id and a missing
  // one.
  const std::vector<Case> cases{
      {{{single, {"c", "b", "a"}}, {poll, {"b", "a"}}},
       "invalid",
       "Frage " + std::to_string(poll) + ": keine Auswahlfrage"},
      {{{single, {"c", "c", "a"}}}, "invalid", "Frage " + std::to_string(single) + ": Kennungen passen nicht"},
      {{{single, {"c", "a"}}}, "invalid", "Frage " + std::to_string(single) + ": Kennungen passen nicht"},
      {{{single, {"c", "b", "a"}}, {999, {"a"}}}, "db", ""},
  };
  for (const auto& c : cases) {
    try {
      run(c.u);
      ADD_FAILURE() << "no failure for " << c.message;
    } catch (...) {
      // Turns whatever was thrown into an AppError, so a database error can be compared by its
      // code like the others.
      const AppError e = AppError::from_current_exception();
      EXPECT_EQ(e.code(), c.code);
      if (!c.message.empty()) {
        EXPECT_EQ(e.detail(), c.message);
      }
    }
    // Checked after each case, since a partial write would also distort the cases that follow.
    EXPECT_EQ(options_of(single), before);
  }
  exec("UPDATE questions SET options_json = 'kaputt' WHERE id = " + std::to_string(single));
  // The stored text is no JSON, so even the order a, b, c must fail instead of passing as
  // unchanged.
  EXPECT_THROW(run({{single, {"a", "b", "c"}}}), AppError);
}

TEST(Ordne, NeedsEveryIdExactlyOnce) {
  const json choices = json::parse(R"([{"id":"a"},{"id":"b"},{"id":"c"}])");
  struct Case {
    std::vector<std::string> order;
    bool ok;
  };
  // Length alone is not enough: b, b, a has three entries but leaves out c, and a, b, x names an
  // id the list does not have.
  for (const auto& c : std::vector<Case>{{{"b", "c", "a"}, true},
                                         {{"b", "b", "a"}, false},
                                         {{"a", "b"}, false},
                                         {{"a", "b", "x"}, false},
                                         {{"a", "b", "c", "d"}, false}}) {
    json v = choices;
    EXPECT_EQ(mu::ordne(v, c.order), c.ok);
    if (!c.ok) {
      // A refused order must leave the list as it was, so a caller can go on using it.
      EXPECT_EQ(v, choices);
    }
  }
  json without_id = json::parse(R"([{"id":"a"},{"text_md":"x"}])");
  // The second entry has no id. Its text x is not taken as one, although the order has the right
  // length.
  EXPECT_FALSE(mu::ordne(without_id, {"a", "x"}));
  json not_list = json::object();
  // An object is refused even with an empty order, where comparing sizes alone would find no
  // difference.
  EXPECT_FALSE(mu::ordne(not_list, {}));
}

TEST(Umreihung, ReadsIdAndOrderAndNamesAMissingKey) {
  // The unknown key is ignored, and the order is kept as given.
  const auto u = mu::umreihung_aus_json(json::parse(R"({"id":4,"reihenfolge":["b","a"],"extra":1})"));
  EXPECT_EQ(u.id, 4);
  EXPECT_EQ(u.reihenfolge, (std::vector<std::string>{"b", "a"}));
  try {
    mu::umreihung_aus_json(json::parse(R"({"id":4})"));
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_EQ(e.detail(), "missing field `reihenfolge`");
  }
}

}  // namespace
}  // namespace zv::bank::usage_testing
