/*
 * Exercises the export of questions to an xlsx table and the import template, mostly through the
 * command registry as a caller would. Questions are put into the fixture's store, exported by id
 * into a scratch directory, and then read back either as grid cells or as text for import_preview.
 * The first command takes the store over from the fixture, so a test adds its questions before it.
 * One test calls the export function directly, because it needs the store from two threads at
 * once.
 */
#include "commands/question_table.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/courses.hpp"
#include "commands/question_import.hpp"
#include "common/i18n.hpp"
#include "fixture.hpp"
#include "sheet_fixture.hpp"
#include "support/command_bench.hpp"

namespace zv::transfer::testing {
namespace {

using json = nlohmann::json;

class QuestionTable : public StoreFixture {
 protected:
  // The base class has to prepare the store first. Both modules are bound because the round trip
  // exports with one and reads back with import_preview.
  void SetUp() override {
    StoreFixture::SetUp();
    commands::question_table::bind(bench_.registry);
    commands::question_import::bind(bench_.registry);
  }
  // The first call moves store_ into the bench, where it stays for later calls. store_ is moved
  // from after that, so all add calls of a test belong before its first call.
  zv::testing::Answer call(const std::string& name, const json& args) {
    if (!bench_.state.store) bench_.state.store = std::make_shared<store::Store>(std::move(store_));
    return *bench_.call(name, args.dump());
  }
  // Creates the question directly in the bank, past the commands, and returns its id. Empty
  // solution and tags and a missing time stand for fields left blank.
  std::int64_t add(const std::string& qtype, const std::string& title, const std::string& options,
                   const std::string& body = "Text", const std::string& solution = "",
                   std::optional<std::int64_t> time = std::nullopt, const std::string& tags = "") {
    bank::questions::QuestionInput in;
    in.qtype = qtype;
    in.title = title;
    in.body_md = body;
    in.options_json = options;
    in.solution_md = solution;
    in.time_budget_s = time;
    in.tags = tags;
    return with([&](SQLite::Database& db) { return bank::questions::question_create(db, in); });
  }

  zv::testing::Bench bench_;
  ScratchDir dir_;
};

const std::string kChoices = R"([{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}])";

TEST_F(QuestionTable, AnswersWrittenAndSkippedInRequestOrder) {
  const auto single = add("mc_single", "Wahl", R"({"choices":)" + kChoices + R"(,"correct":["a"]})");
  // A hotspot has no form in the table, so the export has to skip it rather than fail.
  const auto spot =
      add("hotspot", "Bildfrage", R"({"image":")" + kImage + R"(","regions":[{"x":0.1,"y":0.1,"w":0.2,"h":0.2}]})");
  const auto path = dir_.path / "auswahl.xlsx";

  // The skipped question comes first and the other id is given twice. A repeated id is written
  // once per request, so two rows are written, and the skipped one is reported by its title.
  const auto a = call("questions_export_table",
                      {{"questionIds", {spot, single, single}}, {"path", path.string()}, {"lang", "de"}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, R"({"written":2,"skipped":["Bildfrage"]})");
  const auto grid = read_grid(path, 0);
  ASSERT_EQ(grid.size(), 3u);
  // The header is row 0. The type is written in the requested language and a correct choice gets a
  // leading asterisk: with correct set to a, A becomes *A and B stays plain.
  EXPECT_EQ(grid[1], (std::vector<std::string>{"Einfachauswahl", "Wahl", "Text", "*A", "B"}));
  EXPECT_EQ(grid[2], grid[1]);

  // An empty selection is no error and still gives a workbook, with the header as its only row.
  const auto empty = dir_.path / "leer.xlsx";
  const auto none =
      call("questions_export_table", {{"questionIds", json::array()}, {"path", empty.string()}, {"lang", "en"}});
  ASSERT_TRUE(none.ok) << none.json;
  EXPECT_EQ(none.json, R"({"written":0,"skipped":[]})");
  EXPECT_EQ(read_grid(empty, 0).size(), 1u);
}

TEST_F(QuestionTable, UnknownIdInTheMiddleWritesNothing) {
  const auto first = add("open", "Eins", "{}");
  const auto last = add("open", "Drei", "{}");
  const auto fresh = dir_.path / "neu.xlsx";
  const auto old = dir_.path / "alt.xlsx";
  put_file(old, "alt");
  // The unknown id 999 stands between two valid ones, so a writer that went question by question
  // would already have output for the first. The new path must not appear and the existing file
  // must keep its bytes.
  for (const auto& target : {fresh, old}) {
    const auto a = call("questions_export_table",
                        {{"questionIds", {first, 999, last}}, {"path", target.string()}, {"lang", "de"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value()["code"], "not_found") << a.json;
  }
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(file_bytes(old), "alt");
}

TEST_F(QuestionTable, WriterRefusalsBecomeTheXlsxError) {
  // 40,000 characters are more than the 32,767 that an xlsx cell can hold, so the writer refuses
  // the body.
  const auto id = add("open", "Lang", "{}", std::string(40'000, 'x'));
  const auto old = dir_.path / "alt.xlsx";
  put_file(old, "alt");
  const auto a = call("questions_export_table", {{"questionIds", {id}}, {"path", old.string()}, {"lang", "de"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value()["code"], "invalid");
  const std::string message = a.value()["message"];
  EXPECT_TRUE(message.starts_with("XLSX konnte nicht geschrieben werden: ")) << message;
  // The message has to lead the user to the cell: the question by its title, and column C, the
  // third one, which holds the body.
  EXPECT_NE(message.find("„Lang“, Spalte C"), std::string::npos) << message;
  EXPECT_EQ(file_bytes(old), "alt");

  // A directory as the target fails for another reason and in another command, yet the message
  // starts the same way.
  const auto dir = call("import_table_template", {{"path", dir_.path.string()}, {"lang", "de"}});
  EXPECT_FALSE(dir.ok);
  EXPECT_TRUE(dir.value()["message"].get<std::string>().starts_with("XLSX konnte nicht geschrieben werden: "))
      << dir.json;

  // The template returns no data, hence null, and the names of its sheets follow the requested
  // language.
  const auto ok = call("import_table_template", {{"path", (dir_.path / "vorlage.xlsx").string()}, {"lang", "en"}});
  ASSERT_TRUE(ok.ok) << ok.json;
  EXPECT_EQ(ok.json, "null");
  EXPECT_EQ(read_sheet_names(dir_.path / "vorlage.xlsx"), (std::vector<std::string>{"Questions", "Notes"}));
}

// The workbook is written after the store is released: with the target a FIFO the writer waits for
// a reader, and meanwhile the store must serve others.
TEST_F(QuestionTable, TheStoreIsFreeWhileTheFileIsWritten) {
  const auto id = add("open", "Eins", "{}");
  const auto fifo = dir_.path / "pipe.xlsx";
  // Opening a FIFO for writing blocks until someone opens it for reading, which holds the export
  // at a known point.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto export_done = std::async(std::launch::async, [&] {
    try {
      // Called directly and not through the bench, so that store_ stays in the fixture and both
      // tasks work on the same store.
      commands::question_table::questions_export_table(store_, {id}, fifo.string(), "de");
    } catch (const AppError&) {
      // The pipe cannot be seeked; only the timing matters here.
    }
  });
  // Give the writer time to reach the pipe, then use the store from here.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // This query runs in a task of its own: if the export still held the store, the query would
  // block, and the wait below turns that into a failure after five seconds instead of a hang.
  auto store_used = std::async(std::launch::async, [&] {
    return with(
        [](SQLite::Database& db) { return store::sql::one<std::int64_t>(db, "SELECT COUNT(*) FROM questions"); });
  });
  const auto status = store_used.wait_for(std::chrono::seconds(5));
  // Release the writer either way.
  const int fd = ::open(fifo.c_str(), O_RDONLY);
  // Reading until the end keeps the writer from blocking on a full pipe. Without a reader the
  // export would never finish.
  char buffer[4096];
  while (fd >= 0 && ::read(fd, buffer, sizeof buffer) > 0) {
  }
  if (fd >= 0) ::close(fd);
  // The pipe has to be drained before the assertion. A failed ASSERT leaves the test at once, and
  // the futures of std::async wait for their tasks when destroyed, so a writer still stuck would
  // hang the test there.
  export_done.wait();
  ASSERT_EQ(status, std::future_status::ready) << "the store stayed locked while the file was written";
  EXPECT_EQ(store_used.get(), 1);
}

// ---- round trip ------------------------------------------------------------------------------------

struct Trip {
  std::string qtype;
  std::string options;   // as stored
  // Empty when the options come back unchanged; the comparison then uses the stored ones.
  std::string imported;  // as the import gives them back
  // Only shown in the trace of a failure, never compared.
  std::string losses;    // what the sheet cannot carry
};

// The sheet carries the choice texts without their ids, and the import names them a, b, c by
// position. The stored ids follow that pattern, so they compare equal. The order of the list
// matters too, as the test derives the optional fields from the index.
std::vector<Trip> every_sheet_type() {
  const std::string three = R"([{"id":"a","text_md":"Eins"},{"id":"b","text_md":"Zwei"},{"id":"c","text_md":"Drei"}])";
  return {
      {"open", R"({"accept":["Ohm","Ohm's law"],"max_len":500})", "", ""},
      {"mc_single",
       R"({"choices":[{"explain":"weil","id":"a","text_md":"Eins"},{"id":"b","text_md":"Zwei"}],"correct":["b"],"shuffle":true})",
       R"({"choices":[{"id":"a","text_md":"Eins"},{"id":"b","text_md":"Zwei"}],"correct":["b"]})",
       "explanation, shuffle"},
      {"mc_multi", R"({"choices":)" + three + R"(,"confidence":true,"correct":["a","c"]})",
       R"({"choices":)" + three + R"(,"correct":["a","c"]})", "confidence"},
      {"poll", R"({"choices":[{"id":"a","text_md":"*Stern"},{"id":"b","text_md":"Mond"}]})",
       R"({"choices":[{"id":"a","text_md":"Stern"},{"id":"b","text_md":"Mond"}]})",
       "a leading * reads as a mark (the format has no escape)"},
      {"poll_multi", R"({"choices":)" + three + "}", "", ""},
      {"numeric", R"({"answer":9.81,"tolerance":0.05,"unit":"m/s²"})", "", ""},
      {"estimate", R"({"reference":-12.5,"unit":"km"})", "", ""},
      {"order", R"({"correct_order":["a","b","c"],"items":)" + three + "}", "", ""},
      {"ranking", R"({"items":)" + three + "}", "", ""},
      {"budget", R"({"items":)" + three + R"(,"total":50})", "", ""},
      {"ideas", R"({"max_ideas":2})", "", ""},
      {"formula", R"({"answers":["2*x+1","1+2*x"]})", "", ""},
      {"scale", R"({"label_max":"immer","label_min":"","max":3,"min":-3})", "", ""},
      {"wordcloud", R"({"max_len":20,"max_words":2})", R"({"max_len":30,"max_words":2})", "max_len"},
  };
}

TEST_F(QuestionTable, ExportThenImportGivesTheSameQuestions) {
  const auto trips = every_sheet_type();
  std::vector<std::int64_t> ids;
  // The index decides which optional fields are filled: odd ones have no solution and no tags,
  // multiples of 3 have no time. So 3 has none of them, and 4 has all with 34 seconds. The body
  // holds a semicolon, quotes and a line break, which have to survive the way through delimited
  // text.
  for (std::size_t i = 0; i < trips.size(); ++i)
    ids.push_back(add(trips[i].qtype, "Frage " + trips[i].qtype, trips[i].options,
                      "Wie **groß**; \"genau\"?\nZweite Zeile", i % 2 ? "" : "Weil $a\\,b$",
                      i % 3 ? std::optional<std::int64_t>(30 + i) : std::nullopt, i % 2 ? "" : "physik, strom"));
  // Type names in the sheet depend on the language, so the import has to recognise both.
  for (const std::string lang : {"de", "en"}) {
    SCOPED_TRACE(lang);
    const auto path = dir_.path / ("rund-" + lang + ".xlsx");
    const auto a = call("questions_export_table", {{"questionIds", ids}, {"path", path.string()}, {"lang", lang}});
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.value()["written"], trips.size());

    // The workbook is first turned into text, and that text is then read as csv.
    const auto text = commands::courses::read_table_file(path).text;
    const auto preview = call("import_preview", {{"format", "csv"}, {"text", text}});
    ASSERT_TRUE(preview.ok) << preview.json;
    const auto got = preview.value();
    // The loop below indexes got with the same i, so the sizes have to agree first.
    ASSERT_EQ(got.size(), trips.size()) << got.dump();
    for (std::size_t i = 0; i < trips.size(); ++i) {
      const auto& trip = trips[i];
      SCOPED_TRACE(trip.qtype + (trip.losses.empty() ? "" : " (lost: " + trip.losses + ")"));
      const auto& q = got[i];
      EXPECT_EQ(q["valid"], true) << q.dump();
      EXPECT_EQ(q["qtype"], trip.qtype);
      EXPECT_EQ(q["title"], "Frage " + trip.qtype);
      EXPECT_EQ(q["body_md"], "Wie **groß**; \"genau\"?\nZweite Zeile");
      EXPECT_EQ(q["solution_md"], i % 2 ? "" : "Weil $a\\,b$");
      // A missing time has to come back as null, not as 0.
      EXPECT_EQ(q["time_budget_s"], i % 3 ? json(30 + i) : json(nullptr));
      EXPECT_EQ(q["tags"], i % 2 ? "" : "physik, strom");
      // The options arrive as a string inside the answer. Parsing both sides makes the order of
      // keys and the spacing irrelevant.
      EXPECT_EQ(json::parse(q["options_json"].get<std::string>()),
                json::parse(trip.imported.empty() ? trip.options : trip.imported));
    }
  }
}

}  // namespace
}  // namespace zv::transfer::testing
