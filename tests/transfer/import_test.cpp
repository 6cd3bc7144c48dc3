/*
 * Feeds bundle texts to import_bundle and checks the rows, counts and messages that result.
 * bundle_text() supplies the head of the file, run() parses the text and imports it, and SQL
 * queries read the store back. Several refusal tests also check that a failed import leaves no
 * rows behind. The last test goes full circle: it fills one store, exports it to JSON, imports
 * that into a second store and compares the two.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "support/bank_data.hpp"
#include "store/lift.hpp"
#include "transfer/export.hpp"
#include "transfer/import.hpp"

namespace zv::transfer {
namespace {

// 32 lower-case hex digits, the form in which the import keeps a uid. The uid test below spoils it
// in two ways.
const std::string kUid = "0123456789abcdef0123456789abcdef";

// rest is pasted right behind the version number, so it must begin with a comma. A rest of
// ,"topics":[] gives an object with format, version and topics.
std::string bundle_text(std::string_view rest) {
  return R"({"format":"zentavio-export","version":2)" + std::string(rest) + "}";
}

class Import : public testing::StoreFixture {
 protected:
  // The text is parsed before the store is touched. A parse error already fails the test in
  // read_ok, so only texts the parser accepts belong here.
  ImportCounts run(std::string_view text, std::optional<std::int64_t> target = std::nullopt,
                   std::optional<std::string> source = std::nullopt) {
    const Bundle b = testing::read_ok(text);
    return with([&](SQLite::Database& db) { return import_bundle(db, b, target, source); });
  }
  // Returns an empty string when the import goes through, so a missing refusal shows up as a
  // mismatch with the expected message.
  std::string refusal(std::string_view text, std::optional<std::int64_t> target = std::nullopt) {
    return testing::error_of([&] { run(text, target); });
  }
  // SQL parameters cannot stand for a table name, so it is joined into the text.
  std::int64_t rows(const std::string& table) { return one<std::int64_t>("SELECT count(*) FROM " + table); }
  // Lists siblings in their stored order, with the id deciding ties. Without a parent it lists the
  // root topics.
  std::vector<std::string> names_under(std::optional<std::int64_t> parent) {
    std::vector<std::string> out;
    with([&](SQLite::Database& db) {
      store::sql::for_each_row(
          db, "SELECT name FROM topics WHERE parent_id IS ?1 ORDER BY sort_order, id",
          [&](const SQLite::Statement& r) { out.push_back(r.getColumn(0).getString()); }, parent);
    });
    return out;
  }
};

TEST_F(Import, RefusedHeadOpensNoTransaction) {
  // Read before the refusals and compared after them: a bundle refused for its head must not move
  // this counter.
  const auto before = store_.aenderungszaehler();
  EXPECT_EQ(refusal(R"({"format":"zentavio-export","version":2})"), "Die Datei enthält keine Inhalte");
  // The parser lets a foreign format through, otherwise read_ok would fail the test. The refusal
  // therefore comes from import_bundle.
  EXPECT_EQ(refusal(R"({"format":"x","version":2,"topics":[{"name":"A"}]})"), "Das ist keine ZentaVio-Exportdatei");
  EXPECT_EQ(store_.aenderungszaehler(), before);
  // The connection is not left inside a transaction.
  EXPECT_NO_THROW(exec("BEGIN; COMMIT;"));
}

TEST_F(Import, AFailureAtTheLastQuestionLeavesNothing) {
  // Q3 has difficulty 9, outside 1 to 5. Topic A, its child, its scenario and its two questions
  // are all valid, so the empty tables below show that one bad question takes everything else with
  // it.
  const auto message = refusal(bundle_text(
      R"(,"topics":[{"name":"A","scenarios":[{"key":"s1","title":"S"}],"children":[{"name":"B"}],)"
      R"("questions":[{"qtype":"open","title":"Q1","options_json":{}},{"qtype":"open","title":"Q2","options_json":{}}]}],)"
      R"("questions":[{"qtype":"open","title":"Q3","options_json":{},"difficulty":9}])"));
  EXPECT_EQ(message, "Schwierigkeit muss 1–5 sein");
  EXPECT_EQ(rows("topics"), 0);
  EXPECT_EQ(rows("scenarios"), 0);
  EXPECT_EQ(rows("questions"), 0);
  // SQLite refuses BEGIN inside an open transaction, so this passes only if the failed import has
  // ended its own.
  EXPECT_NO_THROW(exec("BEGIN; COMMIT;"));
}

TEST_F(Import, TopicsLandFirstAmongSiblingsQuestionsInOrder) {
  const auto parent = topic(std::nullopt, "Eltern");
  topic(parent, "Alt");
  const auto counts =
      run(bundle_text(R"(,"topics":[{"name":"A","questions":[{"qtype":"open","title":"1","options_json":{}},)"
                      R"({"qtype":"open","title":"2","options_json":{}}]},{"name":"B"},{"name":" C "}])"),
          parent);
  // Each topic goes in front of the siblings already there. A, B, C in the file therefore become
  // C, B, A, all ahead of the old Alt. The spaces around C are trimmed.
  EXPECT_EQ(names_under(parent), (std::vector<std::string>{"C", "B", "A", "Alt"}));
  EXPECT_EQ(counts.topics, 3);
  EXPECT_EQ(counts.questions, 2);
  // This is the first topic of the file, not the one now shown first, which would be C.
  EXPECT_EQ(counts.first_topic_id, one<std::int64_t>("SELECT id FROM topics WHERE name = 'A'"));
  // Questions are not reversed like topics. The inner query sorts them, so the joined titles show
  // their stored order.
  EXPECT_EQ(one<std::string>("SELECT group_concat(title, ',') FROM (SELECT title FROM questions ORDER BY sort_order)"),
            "1,2");
}

TEST_F(Import, FallbackTopicNames) {
  struct Case {
    std::string source_path;
    std::optional<std::string> source;
    std::string name;
  };
  // The last entry of source_path wins over the file name. Otherwise .zvx is cut off first and
  // then .json: a.json.zvx loses both and gives a, while a.zvx.json loses only .json and gives
  // a.zvx. The match is case-sensitive, so A.ZVX stays whole. With neither a path nor a file name
  // the result is Import.
  const Case cases[] = {
      {"", "Biologie.zvx", "Biologie"},
      {"", "kurs.json", "kurs"},
      {"", "a.json.zvx", "a"},
      {"", "a.zvx.json", "a.zvx"},
      {"", "A.ZVX", "A.ZVX"},
      {"", std::nullopt, "Import"},
      {R"(,"source_path":["X","Y"])", "f.zvx", "Y"},
      {R"(,"source_path":[""])", "f.zvx", ""},
  };
  for (const auto& c : cases) {
    Bundle b = testing::read_ok(
        bundle_text(c.source_path + R"(,"questions":[{"qtype":"open","title":"Q","options_json":{}}])"));
    EXPECT_EQ(fallback_name(b, c.source), c.name) << c.name;
  }
  const auto counts =
      run(bundle_text(R"(,"topics":[{"name":"T"}],"questions":[{"qtype":"open","title":"Q","options_json":{}}])"),
          std::nullopt, "Biologie.zvx");
  // T is one topic and the second is made for the loose question. It is named after the file, and
  // first_topic_id points to it rather than to T.
  EXPECT_EQ(counts.topics, 2);
  EXPECT_EQ(counts.first_topic_id, one<std::int64_t>("SELECT id FROM topics WHERE name = 'Biologie'"));
  // The question keeps the file name with its ending, unlike the topic name made from it.
  EXPECT_EQ(one<std::string>("SELECT source FROM questions"), "Biologie.zvx");
}

TEST_F(Import, TargetTopicTakesLooseContent) {
  const auto target = topic(std::nullopt, "Ziel");
  const auto counts =
      run(bundle_text(R"(,"scenarios":[{"key":"s1","title":"S"}],)"
                      R"("questions":[{"qtype":"open","title":"Q","options_json":{},"scenario":"s1"}])"),
          target);
  // The target takes the loose scenario and question, so no topic is created and there is no first
  // topic id to report.
  EXPECT_EQ(counts.topics, 0);
  EXPECT_FALSE(counts.first_topic_id);
  EXPECT_EQ(one<std::int64_t>("SELECT topic_id FROM questions"), target);
  EXPECT_EQ(one<std::int64_t>("SELECT topic_id FROM scenarios"), target);
  // run() was given no source, so the column holds NULL and has to be read as an optional.
  EXPECT_TRUE(one<std::optional<std::string>>("SELECT source FROM questions") == std::nullopt);
  // No topic has the id 999. The test asks only that the import is refused, not for a certain
  // message.
  EXPECT_EQ(refusal(bundle_text(R"(,"questions":[{"qtype":"open","title":"Q","options_json":{}}])"), 999).empty(),
            false);
}

TEST_F(Import, LooseScenariosAloneMakeTheFallbackTopic) {
  // There is no loose question here. A scenario must belong to a topic, so it alone is enough to
  // create one. It is called Import because neither a path nor a file name is given.
  const auto counts = run(bundle_text(R"(,"scenarios":[{"key":"s1","title":"S"}],"courses":[{"name":"K"}])"));
  EXPECT_EQ(counts.topics, 1);
  EXPECT_EQ(names_under(std::nullopt), std::vector<std::string>{"Import"});
}

TEST_F(Import, UidsKeptOnlyWhenValidAndFree) {
  const auto existing = topic(std::nullopt, "Da");
  exec("UPDATE topics SET uid = '" + kUid + "' WHERE id = " + std::to_string(existing));
  // Four uids: one already in use, one with 31 digits, one with a g in it, and one that is valid
  // but in capitals. Only the last is kept, stored in lower case.
  run(bundle_text(
      R"(,"topics":[{"name":"Taken","uid":")" + kUid +
      R"("},{"name":"Short","uid":"0123456789abcdef0123456789abcde"},)"
      R"({"name":"Bad","uid":"0123456789abcdef0123456789abcdeg"},{"name":"Free","uid":"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"}])"));
  EXPECT_EQ(one<std::string>("SELECT uid FROM topics WHERE name = 'Free'"), std::string(32, 'f'));
  // A taken or malformed uid does not stop the import. The topic is still created, and it does not
  // end up with the uid of the existing topic.
  for (const char* name : {"Taken", "Short", "Bad"}) {
    const auto uid = one<std::string>("SELECT uid FROM topics WHERE name = ?1", std::string(name));
    EXPECT_EQ(uid.size(), 32u) << name;
    EXPECT_NE(uid, kUid) << name;
  }
}

TEST_F(Import, KeysTypesAndMessages) {
  EXPECT_EQ(refusal(bundle_text(
                R"(,"scenarios":[{"key":"s1","title":"A"},{"key":"s1","title":"B"}],"courses":[{"name":"K"}])")),
            "Doppelter Szenario-Schlüssel in der Datei: „s1“");
  // The question's title stands in brackets behind the key, so the faulty entry can be found in
  // the file.
  EXPECT_EQ(refusal(bundle_text(R"(,"questions":[{"qtype":"open","title":"T","options_json":{},"scenario":"s9"}])")),
            "Szenario-Schlüssel ist in der Datei nicht definiert: „s9“ (T)");
  EXPECT_EQ(refusal(bundle_text(R"(,"questions":[{"qtype":"open","title":"A","options_json":{},"key":"q1"},)"
                                R"({"qtype":"open","title":"B","options_json":{},"key":"q1"}])")),
            "Doppelter Fragen-Schlüssel in der Datei: „q1“");
  // Only the next message is checked in English. The locale must be German again before any later
  // German comparison.
  common::i18n::set_locale("en");
  EXPECT_EQ(refusal(bundle_text(R"(,"questions":[{"qtype":"multiple","title":"Which?","options_json":{}}])")),
            "Unknown question type: „multiple“ (Which?)");
  common::i18n::set_locale("de");
  // Covers all four refusals above, since they share one store.
  EXPECT_EQ(rows("questions"), 0);
  // Two questions without keys never clash; a scenario of the top-level list serves a topic's question.
  const auto counts = run(bundle_text(
      R"(,"scenarios":[{"key":"s1","title":"S"}],"topics":[{"name":"T","questions":[)"
      R"({"qtype":"open","title":"A","options_json":{},"scenario":"s1"},{"qtype":"open","title":"B","options_json":{}}]}])"));
  // The import succeeds only if the question finds s1 in the top-level list, because an undefined
  // key is refused, as shown above.
  EXPECT_EQ(counts.questions, 2);
  EXPECT_EQ(counts.scenarios, 1);
}

TEST_F(Import, NotesArchivedAndTranslationsOfTopics) {
  // Notes are trimmed on import: two spaces become an empty note and " merk " becomes "merk".
  run(bundle_text(R"(,"topics":[{"name":"T","archived":true,"note":"  ","i18n":{"en":{"name":"T en"}},)"
                  R"("scenarios":[{"key":"s1","title":"S","archived":true}],)"
                  R"("questions":[{"qtype":"open","title":"Q","options_json":{},"archived":true,"note":" merk "},)"
                  R"({"qtype":"open","title":"Umbruch","options_json":{},"note":"\n"}]}])"));
  EXPECT_EQ(one<std::int64_t>("SELECT archived FROM topics"), 1);
  EXPECT_EQ(one<std::string>("SELECT note FROM topics"), "");
  // The translations are compared as text, so they must be stored as compact JSON without spaces.
  EXPECT_EQ(one<std::string>("SELECT i18n_json FROM topics"), R"({"en":{"name":"T en"}})");
  EXPECT_EQ(one<std::int64_t>("SELECT archived FROM scenarios"), 1);
  EXPECT_EQ(one<std::int64_t>("SELECT archived FROM questions WHERE title = 'Q'"), 1);
  EXPECT_EQ(one<std::string>("SELECT note FROM questions WHERE title = 'Q'"), "merk");
  // Kept as the export's note count has it: a note of only a line break counts there (SQL trim
  // removes spaces only) but is neither counted by the preview nor stored by the import.
  EXPECT_EQ(one<std::string>("SELECT note FROM questions WHERE title = 'Umbruch'"), "");
  // A topic can translate its name, as above. A translation that carries title instead is refused.
  EXPECT_FALSE(refusal(bundle_text(R"(,"topics":[{"name":"T","i18n":{"en":{"title":"x"}}}])")).empty());
  // The name is trimmed before the check, so two spaces count as empty.
  EXPECT_EQ(refusal(bundle_text(R"(,"topics":[{"name":"  "}])")), "Der Themenname darf nicht leer sein");
}

TEST_F(Import, HandoverReusesWhatFullCopiesDuplicate) {
  // Only the topic, scenario S and question Q carry uids. The second scenario and "Q neu" have
  // none, so a later import has nothing to recognise them by.
  const std::string t_uid(32, 'a'), s_uid(32, 'b'), q_uid(32, 'c');
  const std::string text = bundle_text(
      R"(,"topics":[{"name":"Geteilt","uid":")" + t_uid + R"(","scenarios":[{"key":"s1","uid":")" + s_uid +
      R"(","title":"S"},{"key":"s2","title":"Neu"}],"questions":[{"qtype":"open","uid":")" + q_uid +
      R"(","title":"Q","options_json":{},"scenario":"s1"},{"qtype":"open","title":"Q neu","options_json":{},"scenario":"s1"}]}])");
  // The same content with one more block: the closing brace is cut off, staffelstab is added, and
  // the last brace closes the bundle again. Any difference between the two imports therefore comes
  // from this block.
  const std::string handover = text.substr(0, text.size() - 1) + R"(,"staffelstab":{"wurzel":")" + t_uid +
                               R"(","art":"topic","von":"x","stab":true,"lauf":1,"gesendet":"g"}})";
  run(text);
  // A local change made between the imports. The handover must reuse the topic without writing the
  // file's name over it.
  exec("UPDATE topics SET name = 'Umbenannt'");
  const auto reused = run(handover);
  EXPECT_EQ(reused.topics, 0);
  // The counts cover new rows only. S and Q are found by their uids, while "Neu" and "Q neu" are
  // created again, so one scenario and one question are new.
  EXPECT_EQ(reused.scenarios, 1);
  EXPECT_EQ(reused.questions, 1);
  EXPECT_EQ(rows("topics"), 1);
  EXPECT_EQ(one<std::string>("SELECT name FROM topics"), "Umbenannt");
  // One comes from the full copy and one from the handover.
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM questions WHERE title = 'Q neu'"), 2);
  // The new question points at the reused scenario.
  EXPECT_EQ(one<std::string>("SELECT s.uid FROM questions q JOIN scenarios s ON s.id = q.scenario_id "
                             "WHERE q.title = 'Q neu' ORDER BY q.id DESC LIMIT 1"),
            s_uid);
  // Without the staffelstab block nothing is reused, so the topic and both questions are created a
  // second time.
  const auto copies = run(text);
  EXPECT_EQ(copies.topics, 1);
  EXPECT_EQ(copies.questions, 2);
  EXPECT_EQ(rows("topics"), 2);
  // The uid stays with the topic that had it first, and the copy has to take another.
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM topics WHERE uid = ?1", t_uid), 1);
}

TEST_F(Import, RepeatedUidsRunNumbersOutOfRangeAndFaultyTextsRefuseTheBundle) {
  const std::string u(32, 'a'), v(32, 'b');
  // Takes the run number as text, so a case can write any number into the JSON, up to the largest
  // signed 64-bit value.
  const auto stab = [&](std::string_view lauf) {
    return R"(,"staffelstab":{"wurzel":")" + u + R"(","art":"topic","von":"x","stab":true,"lauf":)" +
           std::string(lauf) + R"(,"gesendet":"g"})";
  };
  const std::string root = R"(,"topics":[{"name":"Physik","uid":")" + u + R"("}])";
  struct Case {
    std::string label;
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"root, child and grandchild share a uid",
       R"(,"topics":[{"name":"Physik","uid":")" + u + R"(","children":[{"name":"Kind","uid":")" + u +
           R"(","children":[{"name":"Enkel","uid":")" + u + R"("}]}]}])",
       "Doppelte Themen-Kennung in der Datei: „" + u + "“"},
      {"two roots, the second written in capitals",
       R"(,"topics":[{"name":"A","uid":")" + v + R"("},{"name":"B","uid":")" + std::string(32, 'B') + R"("}])",
       "Doppelte Themen-Kennung in der Datei: „" + v + "“"},
      {"playlist nodes",
       R"(,"playlists":[{"name":"P","uid":")" + u + R"(","children":[{"name":"N","uid":")" + u + R"("}]}])",
       "Doppelte Playlist-Kennung in der Datei: „" + u + "“"},
      {"the highest run", root + stab("9223372036854775807"),
       "Die Laufnummer dieses Pakets ist ungültig: 9223372036854775807"},
      {"run 0", root + stab("0"), "Die Laufnummer dieses Pakets ist ungültig: 0"},
      {"a NUL in a topic's name", R"(,"topics":[{"name":"Ph\u0000ysik"}])", "a text holds a NUL character"},
      {"a NUL in a question's title", R"(,"questions":[{"qtype":"open","title":"A\u0000B","options_json":{}}])",
       "a text holds a NUL character"},
      {"a text past 1 MiB", R"(,"topics":[{"name":")" + std::string(max_text_bytes + 1, 'x') + R"("}])",
       "a text longer than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    std::string message;
    // A case may be refused by the parser or by the import, and both count. refusal() would not do
    // here, because read_ok reports a parse error as a failed test.
    if (auto read = bundle_from_json_text(bundle_text(c.text)); !read)
      message = read.error().message;
    else
      message = testing::error_of(
          [&] { with([&](SQLite::Database& db) { import_bundle(db, *read, std::nullopt, std::nullopt); }); });
    // Looks for the expected words inside the message, so text around them is allowed.
    EXPECT_NE(message.find(c.message), std::string::npos) << c.label << ": " << message;
    // The cases share one store, so rows left by one of them would also show up in the cases after
    // it.
    EXPECT_EQ(rows("topics") + rows("playlists") + rows("questions"), 0) << c.label;
  }
  // Tab and line breaks stay, as does the first run and a text of exactly 1 MiB.
  const auto counts =
      run(bundle_text(R"(,"topics":[{"name":"Ph\tysik","uid":")" + u +
                      R"(","questions":[{"qtype":"open","title":"Zeile\r\nzwei","options_json":{},"body_md":")" +
                      std::string(max_text_bytes, 'y') + R"("}]}])" + stab("1")));
  EXPECT_EQ(counts.topics, 1);
  EXPECT_EQ(counts.questions, 1);
}

TEST_F(Import, ManyRootTopicsKeepTheirOrderAfterTheOldOnes) {
  topic(std::nullopt, "Alt");
  std::string topics;
  // The comma is left out only before the first topic. Each of the 300 roots has a child, so the
  // import has to come back to the root level 300 times.
  for (int i = 0; i < 300; ++i)
    topics += (i ? "," : "") + std::string(R"({"name":"T)") + std::to_string(i) + R"(","children":[{"name":"K"}]})";
  run(bundle_text(R"(,"topics":[)" + topics + "]"));
  const auto names = names_under(std::nullopt);
  ASSERT_EQ(names.size(), 301u);
  // T0 is placed first and each later topic goes in front of it. T299 ends up at index 0, T0 at
  // index 299, and Alt at 300.
  EXPECT_EQ(names.front(), "T299");
  EXPECT_EQ(names[299], "T0");
  EXPECT_EQ(names.back(), "Alt");
  // Every root needs a position of its own. If two shared one, names_under would fall back to the
  // id and could hide a wrong order.
  EXPECT_EQ(one<std::int64_t>("SELECT count(DISTINCT sort_order) FROM topics WHERE parent_id IS NULL"), 301);
}

// A bank with three levels, scenarios shared across topics, every type with translations, archived
// rows, notes and difficulties.
class RoundTrip : public testing::StoreFixture {};

TEST_F(RoundTrip, AllTopicsComeBackAsTheSameData) {
  const auto root = topic(std::nullopt, "Wurzel");
  const auto other_root = topic_last(std::nullopt, "Zweite Wurzel");
  const auto mid = topic_last(root, "Mitte");
  const auto sibling = topic_last(root, "Geschwister");
  const auto leaf = topic_last(mid, "Blatt");
  // This scenario sits in "Geschwister", a topic that gets no questions, so every question using
  // it points across topics. Its body also names a media file.
  const auto shared = scenario(sibling, "Geteilt", "Bild media/" + testing::kHash + ".png");
  const auto own = scenario(leaf, "Eigen");
  int n = 0;
  for (const auto& c : testing::every_type()) {
    // The different divisors mix the properties. Question 4 goes to the middle topic, uses the own
    // scenario, has difficulty 5 and is archived. Question 5 goes to the second root, uses the
    // shared scenario, has difficulty 1 and is not archived.
    const std::int64_t home = (n % 3 == 0) ? leaf : (n % 3 == 1) ? mid : other_root;
    const auto q = question(home, "Frage " + c.qtype, n % 2 ? std::optional(shared) : std::optional(own), c.qtype,
                            c.options, c.body);
    exec("UPDATE questions SET i18n_json = '{\"en\":{\"title\":\"Question " + c.qtype +
         "\"}}', difficulty = " + std::to_string(n % 5 + 1) + ", note = 'Notiz " + std::to_string(n) +
         "', archived = " + std::to_string(n % 4 == 0) + " WHERE id = " + std::to_string(q));
    ++n;
  }
  exec(
      "UPDATE topics SET note = 'Themennotiz', archived = 1, i18n_json = '{\"en\":{\"name\":\"Middle\"}}' WHERE id = " +
      std::to_string(mid));
  exec("UPDATE scenarios SET archived = 1, i18n_json = '{\"en\":{\"title\":\"Shared\"}}' WHERE id = " +
       std::to_string(shared));
  // Run on the source here and on the target after its import, so both stores have been through
  // the same step before they are compared.
  with([](SQLite::Database& db) { store::lift::run(db); });

  const Bundle exported = with([](SQLite::Database& db) { return export_all_topics(db); });
  // Goes through the JSON text instead of handing the Bundle over directly, so writing and reading
  // are part of the round trip.
  const std::string text = bundle_to_json(exported);
  const Bundle read = testing::read_ok(text);

  // A second, empty store. The source must stay untouched, because its data is read only after the
  // import.
  auto target = store::Store::open_in_memory();
  target.with([&](SQLite::Database& db) {
    import_bundle(db, read, std::nullopt, std::nullopt);
    store::lift::run(db);
  });
  const auto before = with([](SQLite::Database& db) { return zv::testing::bank_data::topics(db, true); });
  const auto after = target.with([](SQLite::Database& db) { return zv::testing::bank_data::topics(db); });
  EXPECT_EQ(before, after) << before.dump(1) << "\n---\n" << after.dump(1);
  // Two empty results would also be equal, so this makes sure that both root topics were really
  // compared.
  EXPECT_EQ(before.size(), 2u);
}

}  // namespace
}  // namespace zv::transfer
