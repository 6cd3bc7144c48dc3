// The question export to XLSX ("questions_export_table": the questions read, turned into rows,
// the workbook written through its temporary file) of a bank of 30,000 single-choice questions,
// against a bare libxlsxwriter write of the same cells (constant memory, no formats, no temporary
// file) in the same run. A second, named row reads each question on its own statement
// (`question_get` per question, as the export did before this change), turned into rows and written alike.
//
//   question_xlsx_bench [questions=30000] [runs=7]
// Goal: the export <= 3x the bare write.
//
// Measured 2026-12-28 15:42 (bench preset, Release, taskset -c 11-14 of a fifteen-core machine at
// load average 14-18, other engineers' compilers on those cores too), 30,000 questions, min / median /
// max of 7: bare write 329 / 363 / 505 ms; questions_export_table 710 / 755 / 1,177 ms = 1.66 /
// 2.17 / 2.33x (ok in every run); question_get per question 5.27 / 7.49 / 8.42x.
//
// Measured 2026-12-28 00:38 (bench preset, Release, taskset -c 10-13 of a fifteen-core machine at
// load average 25-31 from other builds), 30,000 questions, min / median / max of 7: bare write
// 398 / 511 / 795 ms; questions_export_table 868 / 1,112 / 1,260 ms = 1.30 / 2.31 / 2.58x (ok);
// question_get per question 2,943 / 4,032 / 4,769 ms = 3.70 / 6.30 / 11.97x. With the questions read
// through one reused statement, one bind and step each (00:14, same machine): 2.11 / 3.50 / 3.81x.
#include <SQLiteCpp/SQLiteCpp.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bank/questions.hpp"
#include "commands/question_table.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "timing.hpp"
#include "transfer/export_tabelle.hpp"

namespace {

namespace fs = std::filesystem;
namespace et = zv::transfer::export_tabelle;
using namespace zv::bench;

// `questions` single-choice questions in 100 topics, with a question text of about 120 characters
// and four answers, written in one statement.
void make_bank(zv::store::Store& store, int questions) {
  store.with([&](SQLite::Database& db) {
    SQLite::Transaction t(db);
    for (int k = 0; k < 100; ++k) zv::bank::questions::topic_create(db, std::nullopt, "Thema " + std::to_string(k));
    zv::store::sql::execute(db,
                            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1)"
                            " INSERT INTO questions (topic_id, qtype, title, body_md, options_json, tags, sort_order, "
                            "created_at, updated_at)"
                            " SELECT 1 + i % 100, 'mc_single', 'Frage ' || i,"
                            " 'Welche der folgenden Aussagen über den Versuch ' || i || ' trifft zu, wenn die "
                            "Temperatur steigt und der Druck gleich bleibt?',"
                            " '{\"choices\":[{\"id\":\"a\",\"text_md\":\"Das Volumen "
                            "wächst\"},{\"id\":\"b\",\"text_md\":\"Das Volumen sinkt\"},"
                            "{\"id\":\"c\",\"text_md\":\"Nichts ändert sich\"},{\"id\":\"d\",\"text_md\":\"Der Stoff "
                            "schmilzt\"}],\"correct\":[\"a\"]}',"
                            " 'physik,gase', i / 100, '2024-01-01 00:00:00', '2024-01-01 00:00:00' FROM n",
                            questions);
    t.commit();
  });
}

void write_cell(lxw_worksheet* sheet, lxw_row_t r, lxw_col_t c, const std::string& text) {
  if (!text.empty()) worksheet_write_string(sheet, r, c, text.c_str(), nullptr);
}

// The same cells with the library alone.
void bare_write(const std::string& path, const std::vector<et::Ausgabe>& rows) {
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  lxw_workbook* book = workbook_new_opt(path.c_str(), &options);
  lxw_worksheet* sheet = workbook_add_worksheet(book, "Fragen");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto r = static_cast<lxw_row_t>(i + 1);
    const auto& row = rows[i];
    write_cell(sheet, r, 0, row.typ);
    write_cell(sheet, r, 1, row.titel);
    write_cell(sheet, r, 2, row.frage);
    for (std::size_t a = 0; a < row.antworten.size(); ++a)
      write_cell(sheet, r, static_cast<lxw_col_t>(3 + a), row.antworten[a]);
    write_cell(sheet, r, 15, row.loesung);
    write_cell(sheet, r, 16, row.toleranz);
    write_cell(sheet, r, 17, row.einheit);
    write_cell(sheet, r, 18, row.musterloesung);
    if (row.zeit) worksheet_write_number(sheet, r, 19, static_cast<double>(*row.zeit), nullptr);
    write_cell(sheet, r, 20, row.schlagwoerter);
  }
  workbook_close(book);
}

struct Spread {
  double min = 0, median = 0, max = 0;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), median(v), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const auto arg = [&](int i, int fallback) { return argc > i ? std::stoi(argv[i]) : fallback; };
  const int questions = arg(1, 30000);
  const int runs = arg(2, 7);
  const auto dir = fs::temp_directory_path() / ("zv-question-xlsx-bench-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  {
    auto store = zv::store::Store::open(dir / "zentavio.db");
    make_bank(store, questions);
    const auto ids = store.with([](SQLite::Database& db) {
      std::vector<std::int64_t> out;
      zv::store::sql::for_each_row(db, "SELECT id FROM questions ORDER BY id",
                                   [&](const SQLite::Statement& st) { out.push_back(st.getColumn(0).getInt64()); });
      return out;
    });
    std::vector<et::Ausgabe> rows;
    store.with([&](SQLite::Database& db) {
      for (const auto& question : zv::bank::questions::questions_get(db, ids))
        if (auto row = et::ausgabe_von(question, "de")) rows.push_back(std::move(*row));
    });
    std::printf("%zu questions, %zu rows\n", ids.size(), rows.size());
    const std::string bare_path = (dir / "bare.xlsx").string();
    const std::string export_path = (dir / "export.xlsx").string();
    const std::string former_path = (dir / "former.xlsx").string();
    std::vector<double> bare, exported, former, ratio, former_ratio;
    std::uint64_t written = 0;
    for (int r = 0; r < runs; ++r) {
      bare.push_back(best_ms([&] { bare_write(bare_path, rows); }, 1));
      exported.push_back(best_ms(
          [&] {
            written = zv::commands::question_table::questions_export_table(store, ids, export_path, "de").written;
          },
          1));
      former.push_back(best_ms(
          [&] {
            std::vector<et::Ausgabe> out;
            store.with([&](SQLite::Database& db) {
              for (const auto id : ids)
                if (auto row = et::ausgabe_von(zv::bank::questions::question_get(db, id), "de"))
                  out.push_back(std::move(*row));
            });
            et::schreibe(former_path, "de", out, false);
          },
          1));
      ratio.push_back(exported.back() / bare.back());
      former_ratio.push_back(former.back() / bare.back());
    }
    const auto b = spread(bare), e = spread(exported), f = spread(former), q = spread(ratio), fq = spread(former_ratio);
    std::printf("%zu written; bare file %ju bytes, export %ju bytes\n", static_cast<std::size_t>(written),
                static_cast<std::uintmax_t>(fs::file_size(bare_path)),
                static_cast<std::uintmax_t>(fs::file_size(export_path)));
    std::printf("%-40s %8.1f / %8.1f / %8.1f ms (min / median / max of %d)\n", "bare libxlsxwriter write", b.min,
                b.median, b.max, runs);
    std::printf("%-40s %8.1f / %8.1f / %8.1f ms  %.2f / %.2f / %.2fx  (goal <= 3x) %s\n", "questions_export_table",
                e.min, e.median, e.max, q.min, q.median, q.max, q.max <= 3 ? "ok" : "OVER");
    std::printf("%-40s %8.1f / %8.1f / %8.1f ms  %.2f / %.2f / %.2fx\n", "former: question_get per question", f.min,
                f.median, f.max, fq.min, fq.median, fq.max);
  }
  fs::remove_all(dir);
}
