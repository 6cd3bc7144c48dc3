#pragma once
// The export area's commands: print sheets, printing the calling window, list CSV files, the
// privacy-notice template and the raw-data export; and the installation's identity for the other
// exports.
// ("exports": `export` is a C++ keyword.)
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "commands/registry.hpp"
#include "transfer/raw_data.hpp"
#include "transfer/raw_schutz.hpp"

namespace zv::app {
class App;
struct Window;
}  // namespace zv::app

namespace zv::store {
class Store;
}

namespace zv::commands::exports {

// The installation's identity from the application data directory; an unknown data directory gives
// AppError "invalid" with the resolver's text.
std::string installation_id(const app::App& app);

// Hands one print request for the calling window's page to the shell (through the window's handle): the print dialog,
// or with a path a PDF file written without any dialog. Answers once handed over; the shell's refusal gives AppError
// "invalid" "Cannot print" (or the German text), ": ", the shell's text.
void druckoperation(const app::Window& window, const std::optional<std::filesystem::path>& pdf);

// The privacy-notice template (Markdown) in the interface language.
std::string dsgvo_info_text();

struct RawExportChoice {
  bool anonymize = false;       // participant labels replaced
  bool anonymize_user = false;  // the exporting user's name left empty
  bool mindestgroesse = false;  // answers of too small groups suppressed (setting "auswertung.mindestgroesse")
  zv::transfer::raw_schutz::Rundung rundung = zv::transfer::raw_schutz::Rundung::Keine;
};

// The raw data of the scope, built and protected under the store's lock, then written outside it:
// an ".xlsx" path (any case) gets the three-sheet workbook, any other path the CSV of the answers.
// Answers {"path": the path as given, "answers": answer rows written}.
nlohmann::ordered_json export_raw(const app::App& app, store::Store& store, const zv::transfer::raw_data::Scope& scope,
                                  const RawExportChoice& choice, const std::string& path);

void bind(Registry& registry);

}  // namespace zv::commands::exports
