#pragma once
// The mailbox through which a later instance hands exchange files to the first one.
#include <filesystem>
#include <string>
#include <vector>

namespace zv::app {
class App;
}
namespace zv::handover {
class GeoeffneteDateien;
}

namespace zv::handover::staffelstab {

// Writes one message with the paths into "postfach" below the data directory; failures are ignored.
void postfach_ablegen(const std::filesystem::path& datenverzeichnis, const std::vector<std::string>& pfade);

// Takes every waiting message out of the folder and returns its paths.
std::vector<std::string> postfach_leeren(const std::filesystem::path& postfach);

// Hands paths to the running interface: list, "datei-geoeffnet" event, cockpit to the front.
void dateien_melden(app::App& app, handover::GeoeffneteDateien* dateien, const std::vector<std::string>& pfade);

}  // namespace zv::handover::staffelstab
