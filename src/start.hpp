#pragma once
// Start-up pieces of the windowed program that need no window: command line, limits, folders.
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::run {
class App;
}
namespace zv::commands::staffelstab {
class GeoeffneteDateien;
}

namespace zv::start {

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
void postfach_beobachten(std::shared_ptr<run::App> app,
                         std::shared_ptr<commands::staffelstab::GeoeffneteDateien> dateien,
                         std::filesystem::path datenverzeichnis);

}  // namespace zv::start
