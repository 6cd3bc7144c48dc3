#include "platform/mail.hpp"

#include <glib.h>

#include <cstdlib>

#include "platform/open.hpp"

namespace zv::platform::mail {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> download_dir() {
  if (const char* ordner = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); ordner && *ordner) return fs::path(ordner);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::unexpected(std::string("HOME is not set"));
  return fs::path(home) / "Downloads";
}

std::expected<void, std::string> neue_nachricht(const fs::path& paket, std::string_view mailto) {
  std::error_code ec;
  const fs::path absolut = fs::absolute(paket, ec);
  (void)open::datei(ec ? paket.parent_path() : absolut.parent_path());
  return open::mail(mailto);
}

}  // namespace zv::platform::mail
