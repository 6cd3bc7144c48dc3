#include "platform/mail.hpp"

#include <glib.h>

#include <cstdlib>

#include "platform/open.hpp"

namespace zv::platform::mail {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> download_dir() {
  if (const char* ordner = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); ordner && *ordner)
    return fs::path(ordner);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::unexpected(std::string("HOME is not set"));
  return fs::path(home) / "Downloads";
}

// The package is not attached through xdg-email: for Thunderbird it decodes the attachment's path
// into a "-compose" string between single quotes, so a quote or a comma in the path (the download
// folder comes from the user's environment) would add fields of its own, and a "thunderbird -compose"
// that has to start the mail program returns only when that program ends, which would hold the
// command. The folder with the package is shown instead, and the teacher attaches it.
std::expected<void, std::string> neue_nachricht(const fs::path& paket, std::string_view mailto) {
  std::error_code ec;
  const fs::path absolut = fs::absolute(paket, ec);
  (void)open::datei(ec ? paket.parent_path() : absolut.parent_path());
  return open::mail(mailto);
}

}  // namespace zv::platform::mail
