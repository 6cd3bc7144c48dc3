#pragma once
// Start-up pieces of the windowed program that need no window: command line, limits, folders.
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::app {
class App;
}
namespace zv::commands {
struct AppState;
}
namespace zv::handover {
class GeoeffneteDateien;
}

namespace zv::run::start {

// Raises the soft limit on open files to min(hard limit, 4096) when it is below; failures are ignored.
void dateilimit_anheben();

// "--mcp" exactly, anywhere on the command line (the program path included).
bool ist_mcp(std::span<const std::string> argumente);

// An argument counts as an exchange file when it ends in ".zvx" (ASCII case ignored) and names
// an existing regular file.
bool ist_austauschdatei(std::string_view pfad);

// The exchange files among the arguments after the program path; invalid UTF-8 is replaced first.
std::vector<std::string> austauschdateien(std::span<const std::string> argumente);

// Every 2 s takes the waiting paths out of "postfach" and hands the exchange files to the
// interface. Runs until the process ends.
void postfach_beobachten(std::shared_ptr<app::App> app, std::shared_ptr<handover::GeoeffneteDateien> dateien,
                         std::filesystem::path datenverzeichnis);

struct Vorstart {
  bool erste = true;        // the single-instance guard's answer
  bool uebergeben = false;  // the exchange files went to the running instance: end with status 0
};

// The start steps before the database: the data directory (created), the single-instance guard,
// the exchange-file arguments (handed to a running instance, or kept in the state's list) and, in
// the first instance, the mailbox polling. Fails with the text of a fatal start problem.
std::expected<Vorstart, std::string> vor_der_datenbank(const std::shared_ptr<app::App>& app, commands::AppState& state,
                                                       std::span<const std::string> argumente);

}  // namespace zv::run::start
