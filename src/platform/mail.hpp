#pragma once
// A new mail message for a package file. The desktop has no scriptable mail program, so the file's
// folder is shown and a "mailto:" link with subject and text goes to the default mail handler; the
// teacher attaches the file from the open folder.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zv::platform::mail {

// The user's download folder: GLib's special folder for downloads, else HOME/Downloads.
// Fails with a text when neither is known.
std::expected<std::filesystem::path, std::string> download_dir();

// Shows the package's folder (a failure is ignored), then hands the "mailto:" link over. The failure
// is the system's text for the link that could not be handed over.
std::expected<void, std::string> neue_nachricht(const std::filesystem::path& paket, std::string_view mailto);

}  // namespace zv::platform::mail
