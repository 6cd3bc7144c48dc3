/*
 * Registers the export commands and turns their JSON arguments into calls on the transfer, bank
 * and stats code. The two Decode specializations stand before bind, because the decoding of
 * export_raw's scope and rounding relies on them. Both print commands run through druckoperation,
 * where each refusal ends in cannot_print. The raw export reads its protection setting and its
 * rows in one store read and answers with the path and the row count.
 */
#include "commands/export.hpp"

#include <nlohmann/json.hpp>

#include "commands/bind.hpp"
#include "common/embedded.hpp"
#include "common/i18n.hpp"
#include "datenordner/dateien.hpp"
#include "bank/question_notes.hpp"
#include "stats/stats.hpp"
#include "store/store.hpp"
#include "transfer/csv_datei.hpp"
#include "transfer/installation.hpp"
#include "transfer/raw_export.hpp"

namespace zv::commands {

// A scope or rounding the readers refuse is refused as an argument, before the command runs.
template <>
struct Decode<zv::transfer::raw_data::Scope> {
  static zv::transfer::raw_data::Scope from(const nlohmann::json& v) {
    auto scope = zv::transfer::raw_schutz::scope_lesen(v);
    if (!scope) throw DecodeError(scope.error());
    // The result is a local that is not used again, so the scope is moved out of it rather than
    // copied.
    return std::move(*scope);
  }
};

template <>
struct Decode<zv::transfer::raw_schutz::Rundung> {
  static zv::transfer::raw_schutz::Rundung from(const nlohmann::json& v) {
    auto rundung = zv::transfer::raw_schutz::rundung_lesen(v);
    if (!rundung) throw DecodeError(rundung.error());
    return *rundung;
  }
};

}  // namespace zv::commands

namespace zv::commands::exports {

namespace {

// A name that is not embedded under "datenschutz" gives an empty text, not an error.
std::string_view template_text(std::string_view file) {
  const auto* found = common::embedded::find("datenschutz", file);
  return found ? found->data : std::string_view();
}

// Does not return, so callers need no return of their own after it. In English, a missing handle
// for a window labelled "main" reads "Cannot print: no window main".
[[noreturn]] void cannot_print(std::string_view why) {
  const auto lang = common::i18n::locale();
  throw AppError::invalid(std::string(common::i18n::tr_in(lang, "Drucken nicht möglich", "Cannot print")) + ": " +
                          std::string(why));
}

}  // namespace

// The handover commands use this too: for the sender of a package, and for the own identity when
// packages are listed.
std::string installation_id(const app::App& app) {
  const auto dir = app.data_dir();
  if (!dir) throw AppError::invalid(dir.error());
  return zv::transfer::installation::installation_id(*dir);
}

void druckoperation(const app::Window& window, const std::optional<std::filesystem::path>& pdf) {
  if (!window.app) cannot_print("no window " + window.label);
  // A string can hold a NUL, but a path handed to the system ends at the first one: "a", NUL,
  // "b.pdf" would name the file "a".
  if (pdf && pdf->native().find('\0') != std::string::npos)
    cannot_print(common::i18n::tr("Der Pfad enthält ein NUL-Zeichen", "The path contains a NUL character"));
  if (const auto handed = window.app->print(window.label, pdf); !handed) cannot_print(handed.error());
}

std::string dsgvo_info_text() {
  return std::string(common::i18n::tr_in(common::i18n::locale(), template_text("de.md"), template_text("en.md")));
}

nlohmann::ordered_json export_raw(const app::App& app, store::Store& store, const zv::transfer::raw_data::Scope& scope,
                                  const RawExportChoice& choice, const std::string& path) {
  namespace raw = zv::transfer::raw_data;
  // The exporter's name is empty in two cases: the choice asks for it, or benutzer() knows no
  // name.
  const raw::Exporter exporter{
      installation_id(app), choice.anonymize_user ? std::string() : zv::datenordner::dateien::benutzer().value_or("")};
  // Written as it is read, on a snapshot of its own: the writer connection stays free meanwhile.
  const std::size_t answers = store.lesen([&](SQLite::Database& db) {
    zv::transfer::raw_schutz::Schutz schutz;
    // Read from the same snapshot as the answers, so a setting changed meanwhile cannot apply to
    // half of an export. Without the choice, the default of Schutz stays.
    if (choice.mindestgroesse) schutz.mindestgroesse = zv::stats::mindestgroesse(db);
    schutz.rundung = choice.rundung;
    return zv::transfer::raw_export::export_file(db, scope, choice.anonymize, exporter, schutz, path);
  });
  nlohmann::ordered_json result;
  result["path"] = path;
  result["answers"] = answers;
  return result;
}

void bind(Registry& registry) {
  commands::bind(
      registry, "questions_print_data",
      [](store::Store& store, const std::vector<std::int64_t>& question_ids, std::optional<std::string> lang) {
        return store.with([&](SQLite::Database& db) {
          return zv::bank::question_notes::questions_print_data(db, question_ids, lang);
        });
      });
  commands::bind(registry, "print_window", [](app::Window& window) { druckoperation(window, std::nullopt); });
  // The path becomes a present optional even when the text is empty, so this command does not turn
  // into the dialog variant.
  commands::bind(registry, "print_window_pdf", [](app::Window& window, const std::string& path) {
    druckoperation(window, std::filesystem::path(path));
  });
  commands::bind(registry, "export_list_csv", [](const std::string& path, const std::string& csv) {
    return zv::transfer::csv_datei::schreibe_csv(path, csv);
  });
  commands::bind(registry, "dsgvo_info_text", &dsgvo_info_text);
  // The last two arguments may be missing: mindestgroesse then counts as false and rundung as
  // Keine. The two anonymize flags have no such default here.
  commands::bind(registry, "export_raw",
                 [](app::App& app, store::Store& store, const zv::transfer::raw_data::Scope& scope, bool anonymize,
                    bool anonymize_user, const std::string& path, std::optional<bool> mindestgroesse,
                    std::optional<zv::transfer::raw_schutz::Rundung> rundung) {
                   const RawExportChoice choice{anonymize, anonymize_user, mindestgroesse.value_or(false),
                                                rundung.value_or(zv::transfer::raw_schutz::Rundung::Keine)};
                   return export_raw(app, store, scope, choice, path);
                 });
}

}  // namespace zv::commands::exports
