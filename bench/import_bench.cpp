// The question import against baselines run in the same process: reading 1,000 GIFT and Moodle XML
// questions against nlohmann::json::parse of the JSON array of the reader's own candidates, the
// growth from 1,000 to 10,000 questions (the most one import may hold), and committing 5,000
// questions (10,000 spreadsheet rows) against plain INSERTs of the same rows in one transaction.
// Prints milliseconds and ratios. The figures below were measured with 5,000 and 50,000 questions
// read, before an import was bounded to 10,000 questions.
//
// Last run (Release, `cmake --preset bench` with the backend built in batches, one run on a machine
// shared with six other builds, load average about 45), 2026-12-17:
//   GIFT commit of 5,000 questions            1224.4 ms, plain inserts  776.1 ms, ratio 1.58 (goal <= 6)
//   Moodle XML commit of 5,000 questions      1055.5 ms, plain inserts  658.8 ms, ratio 1.60 (goal <= 6)
//   spreadsheet commit of 10,000 rows         2284.1 ms, plain inserts 1303.9 ms, ratio 1.75 (goal <= 6)
//   GIFT read 223.3 ms against JSON 108.3 ms, ratio 2.06; 10x input ratio 22.55 (goal <= 12)
//   Moodle XML read 123.3 ms against JSON 50.1 ms, ratio 2.46; 10x input ratio 35.40 (goal <= 12)
//
// Measured 2026-12-17 03:26 (Release objects -O2 of the ci preset with ZV_BUILD_BENCH, load average
// 15-20 on 8 cores, api_bench, raw_export_bench and stats_bench running beside it):
//   GIFT commit of 5,000 questions             854.2 ms, plain inserts 569.2 ms, ratio 1.50 (goal <= 6)
//   Moodle XML commit of 5,000 questions       755.2 ms, plain inserts 253.3 ms, ratio 2.98 (goal <= 6)
//   spreadsheet commit of 10,000 rows         1814.6 ms, plain inserts 936.8 ms, ratio 1.94 (goal <= 6)
//   GIFT read 180.9 ms against JSON 55.6 ms, ratio 3.26 (goal <= 3, OVER); 10x input ratio 12.43 (goal <= 12, OVER)
//   Moodle XML read 133.8 ms against JSON 49.5 ms, ratio 2.70; 10x input ratio 20.89 (goal <= 12, OVER)
#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "bank/questions.hpp"
#include "store/store.hpp"
#include "transfer/import_commit.hpp"
#include "transfer/import_parse.hpp"
#include "timing.hpp"

namespace {

using namespace zv::bench;

std::string gift_text(int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += fmt::format(
        "// question: {0}\n::Frage {0}::Welche Antwort passt zu {0}?{{\n\t=richtig {0}#gut\n\t~falsch "
        "{0}#schade\n\t~%50%halb {0}\n}}\n\n",
        i);
  return s;
}

// The question spreadsheet as the table-file reader hands it over: single choice rows with tags.
std::string sheet_text(int n) {
  std::string s = "Typ;Frage;Antwort 1;Antwort 2;Antwort 3;Lösung;Schlagwörter\n";
  for (int i = 0; i < n; ++i)
    s += fmt::format("Multiple Choice (eine richtig);Welche Zahl passt zu {0}?;{0};{1};{2};1;zeile {0}\n", i, i + 1,
                     i + 2);
  return s;
}

std::string xml_text(int n) {
  const std::string image(3000, 'A');
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<quiz>\n";
  for (int i = 0; i < n; ++i) {
    s += fmt::format(
        "<question type=\"multichoice\"><name><text>Frage {0}</text></name><questiontext format=\"html\">"
        "<text><![CDATA[<p>Welche Antwort passt zu <b>{0}</b>?</p>]]></text>{1}</questiontext>"
        "<answer fraction=\"100\"><text>richtig {0}</text><feedback><text>gut</text></feedback></answer>"
        "<answer fraction=\"0\"><text>falsch {0}</text></answer></question>\n",
        i, i % 50 == 0 ? "<file name=\"b.png\" encoding=\"base64\">" + image + "</file>" : std::string());
  }
  return s + "</quiz>\n";
}

void reader(const char* name, const std::string& format, const std::string& small, const std::string& large) {
  std::size_t count = 0;
  const double read_ms = best_ms([&] { count = zv::transfer::import_parse::parse(format, small).size(); });
  const std::string json_text =
      zv::transfer::import_record::to_json(zv::transfer::import_parse::parse(format, small)).dump();
  const double json_ms = best_ms([&] { count += nlohmann::json::parse(json_text).size() * 0; });
  const double large_ms = best_ms([&] { (void)zv::transfer::import_parse::parse(format, large); }, 1);
  std::printf(
      "%s: %zu questions %.1f ms, JSON baseline %.1f ms, ratio %.2f (goal <= 3); 10x input %.1f ms, ratio %.2f "
      "(goal <= 12)\n",
      name, count, read_ms, json_ms, read_ms / json_ms, large_ms, large_ms / read_ms);
}

void commit(const char* name, const std::string& format, const std::string& text) {
  const auto candidates = zv::transfer::import_parse::parse(format, text);
  std::size_t valid = 0;
  for (const auto& c : candidates) valid += c.valid ? 1 : 0;
  if (valid != candidates.size())
    std::printf("%s: only %zu of %zu candidates are valid\n", name, valid, candidates.size());
  const double commit_ms = best_ms(
      [&] {
        auto store = zv::store::Store::open_in_memory();
        store.with([&](SQLite::Database& db) {
          const auto topic = zv::bank::questions::topic_create(db, std::nullopt, "Import");
          zv::transfer::import_commit::commit(db, candidates, topic, std::string("bench"), {});
        });
      },
      1);
  const double insert_ms = best_ms(
      [&] {
        auto store = zv::store::Store::open_in_memory();
        store.with([&](SQLite::Database& db) {
          SQLite::Transaction tx(db);
          SQLite::Statement st(db,
                               "INSERT INTO questions (qtype, title, body_md, options_json, solution_md, tags, "
                               "sort_order, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 'import', ?6, "
                               "datetime('now'), datetime('now'))");
          for (std::size_t i = 0; i < candidates.size(); ++i) {
            const auto& c = candidates[i];
            st.bind(1, c.qtype);
            st.bind(2, c.title);
            st.bind(3, c.body_md);
            st.bind(4, c.options_json);
            st.bind(5, c.solution_md);
            st.bind(6, static_cast<std::int64_t>(i));
            st.exec();
            st.reset();
          }
          tx.commit();
        });
      },
      1);
  std::printf("%s commit: %.1f ms, plain inserts %.1f ms, ratio %.2f (goal <= 6)\n", name, commit_ms, insert_ms,
              commit_ms / insert_ms);
}

}  // namespace

int main() {
  reader("GIFT", "gift", gift_text(1'000), gift_text(10'000));
  reader("Moodle XML", "xml", xml_text(1'000), xml_text(10'000));
  commit("GIFT", "gift", gift_text(5'000));
  commit("Moodle XML", "xml", xml_text(5'000));
  commit("Spreadsheet (10,000 rows)", "csv", sheet_text(10'000));
}
