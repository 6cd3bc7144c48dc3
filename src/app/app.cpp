/*
 * Finds the data and resource folders from the environment and the running executable, and gives
 * App its behaviour without windows. A host that does not override the window methods reports no
 * window and refuses each request with a text naming the label.
 */
#include "app/app.hpp"

#include <cstdlib>
#include <system_error>

namespace zv::app {

std::expected<std::filesystem::path, std::string> default_data_dir() {
  std::filesystem::path base;
  // An empty value counts as unset, and a relative one is ignored as the XDG specification asks;
  // HOME is tried next.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return std::unexpected(std::string("HOME is not set"));
  }
  return base / kIdentifier;
}

std::expected<std::filesystem::path, std::string> default_resource_dir() {
  std::error_code ec;
  // This link names the running executable whatever the working directory or PATH.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("/proc/self/exe: " + ec.message());
  const auto dir = exe.parent_path();
  // A program at /usr/bin without that folder beside it gets /usr/share/zentavio; whether this one
  // exists is not checked.
  if (std::filesystem::is_directory(dir / "resources", ec)) return dir / "resources";
  return (dir / ".." / "share" / "zentavio").lexically_normal();
}

std::expected<std::filesystem::path, std::string> App::resource_dir() const { return default_resource_dir(); }

namespace {
App::Outcome no_window(std::string_view label) { return std::unexpected("no window " + std::string(label)); }
}  // namespace

bool App::window_exists(std::string_view) { return false; }
App::Outcome App::set_title(std::string_view label, std::string_view) { return no_window(label); }
App::Outcome App::show(std::string_view label) { return no_window(label); }
App::Outcome App::hide(std::string_view label) { return no_window(label); }
App::Outcome App::focus(std::string_view label) { return no_window(label); }
App::Outcome App::unminimize(std::string_view label) { return no_window(label); }
App::Outcome App::destroy(std::string_view label) { return no_window(label); }
App::Outcome App::build_second_window(std::string_view) { return no_window(kCockpit2); }
App::Outcome App::print(std::string_view label, const std::optional<std::filesystem::path>&) {
  return no_window(label);
}

}  // namespace zv::app
