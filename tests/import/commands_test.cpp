// The preview and commit commands through the dispatcher, on an in-memory store.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/question_import.hpp"
#include "common/base64.hpp"
#include "common/i18n.hpp"
#include "media/media.hpp"
#include "helpers.hpp"
#include "bank/questions.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "support/command_bench.hpp"

namespace {

using nlohmann::json;
namespace sql = zv::store::sql;

// Four entries, of which "Kaputt" is invalid because its numeric block holds no number. The tests
// count on this: a preview lists 4 records, a commit creates 3, and the third insert is the last
// one.
const std::string mixed_gift =
    "::Eins::Frage eins{=a ~b}\n\n::Kaputt::{#}\n\n::Zwei::Frage zwei{}\n\n::Drei::Frage drei{T}";

// Binds the import commands to the bench and gives them the fixture's own in-memory store. A test
// can therefore send a command as JSON and then check with plain SQL what it left in the tables.
class ImportCommands : public zv::testing::ImportTest {
 protected:
  void SetUp() override {
    ImportTest::SetUp();
    zv::commands::question_import::bind(bench.registry);
    // The store is a member of the fixture, so the shared pointer gets a deleter that does
    // nothing; the usual one would delete an object that was never allocated on its own.
    bench.state.store = std::shared_ptr<zv::store::Store>(&store, [](zv::store::Store*) {});
    topic =
        store.with([](SQLite::Database& db) { return zv::bank::questions::topic_create(db, std::nullopt, "Import"); });
  }
  zv::testing::Answer call(const std::string& name, const json& args) {
    // An empty result is reported under the command's name and replaced by a default Answer, so
    // the test goes on instead of reading an optional without a value.
    auto answer = bench.call(name, args.dump());
    EXPECT_TRUE(answer) << name;
    return answer.value_or(zv::testing::Answer{});
  }
  template <class T, class... A>
  T one(const std::string& query, const A&... args) {
    return store.with([&](SQLite::Database& db) { return sql::one<T>(db, query, args...); });
  }
  // Returns each row as an array with its columns as text, numbers included, and SQL NULL as JSON
  // null. Expected values must be written the same way: a topic_id of 5 would have to be compared
  // with "5".
  json rows(const std::string& query) {
    return store.with([&](SQLite::Database& db) {
      json out = json::array();
      SQLite::Statement st(db, query);
      while (st.executeStep()) {
        json row = json::array();
        for (int i = 0; i < st.getColumnCount(); ++i)
          row.push_back(st.getColumn(i).isNull() ? json(nullptr) : json(st.getColumn(i).getString()));
        out.push_back(row);
      }
      return out;
    });
  }

  // Must stay above bench: members are destroyed in reverse order, so the bench with its pointer
  // to the store goes first.
  zv::store::Store store = zv::store::Store::open_in_memory();
  zv::testing::Bench bench;
  std::int64_t topic = 0;
};

TEST_F(ImportCommands, PreviewAnswersTheRecordsInOrder) {
  const auto a = call("import_preview", {{"format", "gift"}, {"text", mixed_gift}});
  ASSERT_TRUE(a.ok) << a.json;
  // The plain json type sorts object keys, which would hide the order checked here; ordered_json
  // keeps them as the answer wrote them.
  const auto list = nlohmann::ordered_json::parse(a.json);
  ASSERT_EQ(list.size(), 4u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : list[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"qtype", "title", "body_md", "options_json", "solution_md", "valid",
                                            "error", "time_budget_s", "tags", "row", "warnings", "media"}));
  EXPECT_TRUE(list[0]["options_json"].is_string());
  // A broken entry keeps its place in the list and is only marked invalid, so the records still
  // match the order of the file.
  EXPECT_FALSE(list[1]["valid"]);
  EXPECT_EQ(one<std::int64_t>("SELECT COUNT(*) FROM questions"), 0);
}

TEST_F(ImportCommands, ImportedTextIsTheContentLanguagesVersionWithItsTrueFalseWords) {
  // Null means that lang is left out of the call, not that null is sent. The expected words are
  // then the German ones.
  const std::pair<json, std::vector<std::string>> cases[] = {
      {nullptr, {"Wahr", "Falsch"}}, {"de", {"Wahr", "Falsch"}}, {"en", {"True", "False"}}};
  // The XML source says "true" and "false" itself, yet the stored words must follow the language
  // given, as they do for GIFT's bare T.
  const std::pair<std::string, std::string> files[] = {
      {"gift", "::Drei::Frage drei{T}"},
      {"xml", R"(<quiz><question type="truefalse"><name><text>Drei</text></name>)"
              R"(<questiontext format="html"><text>Frage drei</text></questiontext>)"
              R"(<answer fraction="100"><text>true</text></answer><answer fraction="0"><text>false</text></answer>)"
              R"(</question></quiz>)"}};
  for (const auto& [format, text] : files)
    for (const auto& [lang, words] : cases) {
      SCOPED_TRACE(format + " " + lang.dump());
      json args = {{"format", format}, {"text", text}};
      if (!lang.is_null()) args["lang"] = lang;
      const auto preview = call("import_preview", args).value();
      ASSERT_EQ(preview.size(), 1u);
      const auto options = json::parse(preview[0]["options_json"].get<std::string>());
      EXPECT_EQ(options["choices"][0]["text_md"], words[0]);
      EXPECT_EQ(options["choices"][1]["text_md"], words[1]);
      args["topicId"] = topic;
      ASSERT_TRUE(call("import_commit", args).ok);
      // Questions of the earlier rounds stay in the store, up to six in the end, so the newest row
      // is the one just imported.
      const auto stored = json::parse(one<std::string>("SELECT options_json FROM questions ORDER BY id DESC LIMIT 1"));
      EXPECT_EQ(stored["choices"][1]["text_md"], words[1]);
      // The text is stored as the version of the language it was imported in, and of no other.
      const auto versions = json::parse(one<std::string>("SELECT i18n_json FROM questions ORDER BY id DESC LIMIT 1"));
      const std::string imported = lang.is_null() ? "de" : lang.get<std::string>();
      ASSERT_EQ(versions.size(), 1u) << versions.dump();
      ASSERT_TRUE(versions.contains(imported)) << versions.dump();
      EXPECT_EQ(versions[imported]["title"], "Drei");
      // Inside i18n_json the options are a nested object, whereas the preview and the options_json
      // column carry them as a string that has to be parsed first.
      EXPECT_EQ(versions[imported]["options_json"]["choices"][1]["text_md"], words[1]);
    }
}

TEST_F(ImportCommands, CommitStoresThePreviewsValidCandidatesAtTheEnd) {
  // One question is already in the topic, so that the order checked below shows whether the commit
  // appends after it or starts again at the front.
  store.with([&](SQLite::Database& db) {
    zv::bank::questions::QuestionInput in;
    in.topic_id = topic;
    in.qtype = "open";
    in.title = "Schon da";
    in.options_json = R"({"max_len":500})";
    zv::bank::questions::question_create(db, in);
  });
  const auto preview = call("import_preview", {{"format", "auto"}, {"text", mixed_gift}}).value();
  json valid_titles = json::array({"Schon da"});
  // The expected titles come from the preview's own verdicts, which ties the two commands
  // together: what the preview calls valid is exactly what the commit must store, here Eins, Zwei
  // and Drei.
  for (const auto& q : preview)
    if (q["valid"]) valid_titles.push_back(q["title"]);

  const auto a =
      call("import_commit", {{"topicId", topic}, {"format", "auto"}, {"text", mixed_gift}, {"source", "quiz.gift"}});
  ASSERT_TRUE(a.ok) << a.json;
  // The invalid entry is skipped without a trace in the counts: it is not created and does not
  // count as a warning.
  EXPECT_EQ(a.value(), json({{"created", 3}, {"warnings", 0}}));
  json titles = json::array();
  for (const auto& r :
       rows("SELECT title FROM questions WHERE topic_id = " + std::to_string(topic) + " ORDER BY sort_order"))
    titles.push_back(r[0]);
  EXPECT_EQ(titles, valid_titles);
  const auto stored = rows(
      "SELECT tags, source, difficulty, scenario_id, json_extract(i18n_json, '$.de.title') FROM questions "
      "WHERE title != 'Schon da' ORDER BY sort_order");
  ASSERT_EQ(stored.size(), 3u);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    // titles[0] is "Schon da", which the query leaves out, so stored[0] belongs to titles[1],
    // "Eins". Difficulty and scenario stay NULL after an import.
    EXPECT_EQ(stored[i], json({"import", "quiz.gift", nullptr, nullptr, titles[i + 1]}));
  }
}

TEST_F(ImportCommands, CommitTagsAndSource) {
  const std::string sheet = "Frage;Schlagwörter\nMit Tags?; a, b \nOhne Tags?;\n";
  const auto a = call("import_commit", {{"topicId", nullptr}, {"format", "csv"}, {"text", sheet}, {"source", nullptr}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.value()["created"], 2);
  // The tag "import" comes first and the sheet's own follow, trimmed: " a, b " gives "import, a,
  // b", while an empty cell leaves "import" alone. A null topicId or source is stored as NULL.
  EXPECT_EQ(rows("SELECT tags, source, topic_id FROM questions ORDER BY id"),
            json({{"import, a, b", nullptr, nullptr}, {"import", nullptr, nullptr}}));
}

TEST_F(ImportCommands, FailuresStoreNothing) {
  const auto missing = call("import_commit", {{"topicId", topic + 99}, {"format", "gift"}, {"text", mixed_gift}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value()["code"], "not_found");

  // Format names are matched with their case, so "GIFT" is refused although "gift" exists. This
  // English answer has to be fetched before the locale changes below.
  const auto unknown = call("import_preview", {{"format", "GIFT"}, {"text", "x"}});
  EXPECT_EQ(unknown.value(), json({{"code", "invalid"}, {"message", "Unknown import format: GIFT"}}));
  zv::common::i18n::set_locale("de");
  const auto unknown_de = call("import_commit", {{"format", "GIFT"}, {"text", "x"}});
  EXPECT_EQ(unknown_de.value()["message"], "Unbekanntes Importformat: GIFT");
  EXPECT_EQ(one<std::int64_t>("SELECT COUNT(*) FROM questions"), 0);

  // An empty text is no failure: the preview is an empty list and the commit succeeds with zero
  // counts.
  EXPECT_EQ(call("import_preview", {{"format", "auto"}, {"text", ""}}).value(), json::array());
  EXPECT_EQ(call("import_commit", {{"format", "auto"}, {"text", ""}}).value(), json({{"created", 0}, {"warnings", 0}}));
}

// The preview names what a question loses and shows the image the file carries; the commit stores
// that image in the media folder, keeps its reference in the text and counts the warnings.
TEST_F(ImportCommands, WarningsAndEmbeddedImagesReachPreviewAndCommit) {
  // The process id keeps runs at the same time apart; removing the folder first clears what an
  // earlier process with the same id may have left.
  const auto dir = std::filesystem::temp_directory_path() / ("zv-import-media-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  bench.app.dir = dir;
  const std::string png = "iVBORw0KGgo=";
  const std::string xml =
      "<quiz><question type=\"category\"><category><text>Erdkunde</text></category></question>"
      "<question type=\"essay\"><name><text>Eis</text></name><questiontext format=\"html\">"
      "<text><![CDATA[<p>Eis <img src=\"@@PLUGINFILE@@/eis.png\" alt=\"W\"></p>]]></text>"
      "<file name=\"eis.png\" encoding=\"base64\">" +
      png + "</file></questiontext></question></quiz>";
  const auto preview = call("import_preview", {{"format", "xml"}, {"text", xml}}).value();
  ASSERT_EQ(preview.size(), 1u);
  EXPECT_EQ(preview[0]["warnings"], json::parse(R"([{"code":"category_ignored","params":{"name":"Erdkunde"}}])"));
  // The expected name is computed from the decoded bytes and the extension, so "eis.png" from the
  // file appears neither in the media folder nor in the text.
  const std::string name = zv::media::content_name(*zv::common::base64::decode(png), "png");
  EXPECT_EQ(preview[0]["media"], json({{"media/" + name, "data:image/png;base64," + png}}));

  const auto a = call("import_commit", {{"topicId", topic}, {"format", "xml"}, {"text", xml}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.value(), json({{"created", 1}, {"warnings", 1}}));
  EXPECT_EQ(one<std::string>("SELECT body_md FROM questions"), "Eis ![W](media/" + name + ")");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "media" / name));
  std::filesystem::remove_all(dir);
}

TEST_F(ImportCommands, CommitIsAllOrNothing) {
  // Compared with its own earlier value and not with 0, so the check holds whatever the full-text
  // table counts when there are no questions.
  const auto fts_before = one<std::int64_t>("SELECT COUNT(*) FROM questions_fts");
  store.with([&](SQLite::Database& db) {
    // The trigger sees the rows present before each insert: 0 and 1 let the first two pass, 2
    // stops the third. RAISE(ABORT) undoes only the statement it stops, so the first two rows
    // disappear only if the commit rolls back its whole transaction.
    db.exec(
        "CREATE TEMP TRIGGER third_fails BEFORE INSERT ON questions "
        "WHEN (SELECT COUNT(*) FROM questions) >= 2 BEGIN SELECT RAISE(ABORT, 'third insert refused'); END");
  });
  const auto a = call("import_commit", {{"topicId", topic}, {"format", "gift"}, {"text", mixed_gift}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value()["code"], "db");
  EXPECT_NE(a.value()["message"].get<std::string>().find("third insert refused"), std::string::npos);
  EXPECT_EQ(one<std::int64_t>("SELECT COUNT(*) FROM questions"), 0);
  EXPECT_EQ(one<std::int64_t>("SELECT COUNT(*) FROM questions_fts"), fts_before);
}

}  // namespace
