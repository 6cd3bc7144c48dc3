/*
 * Converts chosen questions into spreadsheet rows and writes them to a path, or writes an empty
 * template. Rows and skipped titles are gathered under the store first, and the file is written
 * from that copy.
 */
#include "commands/question_table.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <utility>

#include "commands/bind.hpp"
#include "bank/questions.hpp"
#include "store/store.hpp"
#include "transfer/tabelle_vorlage.hpp"

namespace zv::commands::question_table {

namespace et = zv::transfer::export_tabelle;

zv::transfer::export_tabelle::ExportStats questions_export_table(store::Store& store,
                                                                 const std::vector<std::int64_t>& question_ids,
                                                                 const std::string& path, const std::string& lang) {
  std::vector<et::Ausgabe> rows;
  et::ExportStats stats;
  store.with([&](SQLite::Database& db) {
    for (const auto& question : zv::bank::questions::questions_get(db, question_ids)) {
      // A question without a row form does not stop the export; its title is reported instead.
      // With five questions of which two yield no row, three rows are written and two titles
      // listed.
      if (auto row = et::ausgabe_von(question, lang))
        rows.push_back(std::move(*row));
      else
        stats.skipped.push_back(question.meta.title);
    }
  });
  // This also runs when rows is empty, so an export whose questions were all skipped still reaches
  // the writer.
  et::schreibe(path, lang, rows, false);
  stats.written = rows.size();
  return stats;
}

void bind(Registry& registry) {
  commands::bind(registry, "questions_export_table",
                 [](store::Store& store, const std::vector<std::int64_t>& question_ids, const std::string& path,
                    const std::string& lang) {
                   return nlohmann::ordered_json(questions_export_table(store, question_ids, path, lang));
                 });
  commands::bind(registry, "import_table_template", [](const std::string& path, const std::string& lang) {
    zv::transfer::tabelle_vorlage::vorlage(path, lang);
  });
}

}  // namespace zv::commands::question_table
