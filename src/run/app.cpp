/*
 * Derives the data directory from the environment: an absolute XDG_DATA_HOME wins, else a
 * non-empty HOME supplies the base. The path is only computed; nothing is created here.
 */
#include "run/app.hpp"

#include <cstdlib>

namespace zv::run {

std::expected<std::filesystem::path, std::string> default_data_dir() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return std::unexpected(std::string("HOME is not set"));
  }
  return base / kIdentifier;
}

}  // namespace zv::run
