#include "commands/export.hpp"

#include "commands/bind.hpp"
#include "common/embedded.hpp"
#include "common/i18n.hpp"
#include "store/question_notes.hpp"
#include "store/store.hpp"
#include "transfer/csv_datei.hpp"
#include "transfer/installation.hpp"

namespace zv::commands::exports {

namespace {

std::string_view template_text(std::string_view file) {
  const auto* found = common::embedded::find("datenschutz", file);
  return found ? found->data : std::string_view();
}

[[noreturn]] void cannot_print(std::string_view why) {
  const auto lang = common::i18n::locale();
  throw AppError::invalid(std::string(common::i18n::tr_in(lang, "Drucken nicht möglich", "Cannot print")) + ": " +
                          std::string(why));
}

}  // namespace

std::string installation_id(const run::App& app) {
  const auto dir = app.data_dir();
  if (!dir) throw AppError::invalid(dir.error());
  return transfer::installation::installation_id(*dir);
}

void druckoperation(const run::Window& window, const std::optional<std::filesystem::path>& pdf) {
  if (!window.app) cannot_print("no window " + window.label);
  if (pdf && pdf->native().find('\0') != std::string::npos)
    cannot_print(common::i18n::tr("Der Pfad enthält ein NUL-Zeichen", "The path contains a NUL character"));
  if (const auto handed = window.app->print(window.label, pdf); !handed) cannot_print(handed.error());
}

std::string dsgvo_info_text() {
  return std::string(common::i18n::tr_in(common::i18n::locale(), template_text("de.md"), template_text("en.md")));
}

void bind(Registry& registry) {
  commands::bind(registry, "questions_print_data",
                 [](store::Store& store, const std::vector<std::int64_t>& question_ids, std::optional<std::string> lang) {
                   return store.with([&](SQLite::Database& db) {
                     return store::question_notes::questions_print_data(db, question_ids, lang);
                   });
                 });
  commands::bind(registry, "print_window",
                 [](run::Window& window) { druckoperation(window, std::nullopt); });
  commands::bind(registry, "print_window_pdf", [](run::Window& window, const std::string& path) {
    druckoperation(window, std::filesystem::path(path));
  });
  commands::bind(registry, "export_list_csv", [](const std::string& path, const std::string& csv) {
    return transfer::csv_datei::schreibe_csv(path, csv);
  });
  commands::bind(registry, "dsgvo_info_text", &dsgvo_info_text);
}

}  // namespace zv::commands::exports
