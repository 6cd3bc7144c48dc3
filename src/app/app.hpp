#pragma once
// The application handle and the calling window as commands see them. The windowed program and the
// test host each implement App; commands reach windows, events and paths only through it.
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "zv_version.hpp"

namespace zv::app {

// Window labels.
inline constexpr std::string_view kCockpit = "cockpit";
inline constexpr std::string_view kCockpit2 = "cockpit2";
inline constexpr std::string_view kBeamer = "beamer";
inline constexpr std::string_view kOverlay = "overlay";

class App {
 public:
  virtual ~App() = default;

  // The application data directory, or the resolver's error text.
  virtual std::expected<std::filesystem::path, std::string> data_dir() const = 0;
  // Where the shipped data lies (default_resource_dir unless a host or test places it elsewhere).
  virtual std::expected<std::filesystem::path, std::string> resource_dir() const;

  // Sends an interface event to every window, or only to the window labelled `to`.
  // Callable from any thread; failures are dropped.
  virtual void emit(std::string_view event, const nlohmann::json& payload,
                    std::optional<std::string_view> to = std::nullopt) = 0;

  // Window requests by label. A refused request carries the shell's text. Callable from any
  // thread; the windowed program carries them over to its main loop. Without windows (the test
  // host) no window exists and every request is refused.
  using Outcome = std::expected<void, std::string>;
  virtual bool window_exists(std::string_view label);
  virtual Outcome set_title(std::string_view label, std::string_view title);
  virtual Outcome show(std::string_view label);
  virtual Outcome hide(std::string_view label);
  virtual Outcome focus(std::string_view label);
  virtual Outcome unminimize(std::string_view label);
  // Closes the window at once, without a close request that its page could refuse.
  virtual Outcome destroy(std::string_view label);
  // Creates and shows the second cockpit window on the interface address (`/#/cockpit...`).
  virtual Outcome build_second_window(std::string_view address);
  // Hands one print request for the window's page to the platform, with zero page margins: with a
  // path the page is saved there as PDF without any dialog, without one the print dialog opens.
  virtual Outcome print(std::string_view label, const std::optional<std::filesystem::path>& pdf);
};

// The window a command call came from.
struct Window {
  std::string label{kCockpit};
  // The handle through which the window is reached (printing its page); set by the dispatcher.
  App* app = nullptr;
};

// The per-user application data directory: $XDG_DATA_HOME (default ~/.local/share) joined with the
// application's identifier.
std::expected<std::filesystem::path, std::string> default_data_dir();

// The folder "resources" beside the executable, else "../share/zentavio" from it.
std::expected<std::filesystem::path, std::string> default_resource_dir();

inline constexpr std::string_view kIdentifier = "com.drevanik.zentavio";
// The project version of the build (CMakeLists.txt).
inline constexpr std::string_view kVersion = ZV_VERSION;

}  // namespace zv::app
