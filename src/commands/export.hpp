#pragma once
// The export area's small commands: print sheets, printing the calling window, list CSV files and
// the privacy-notice template; and the installation's identity for the other exports.
// ("exports": `export` is a C++ keyword.)
#include <filesystem>
#include <optional>
#include <string>

#include "commands/registry.hpp"

namespace zv::run {
class App;
struct Window;
}  // namespace zv::run

namespace zv::commands::exports {

// The installation's identity from the application data directory; an unknown data directory gives
// AppError "invalid" with the resolver's text.
std::string installation_id(const run::App& app);

// Hands one print request for the calling window's page to the shell (through the window's handle): the print dialog, or with a
// path a PDF file written without any dialog. Answers once handed over; the shell's refusal gives
// AppError "invalid" "Cannot print" (or the German text), ": ", the shell's text.
void druckoperation(const run::Window& window, const std::optional<std::filesystem::path>& pdf);

// The privacy-notice template (Markdown) in the interface language.
std::string dsgvo_info_text();

void bind(Registry& registry);

}  // namespace zv::commands::exports
