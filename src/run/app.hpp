#pragma once
// The application handle and the calling window as commands see them. The windowed program and the
// test host each implement App; commands reach windows, events and paths only through it.
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zv::run {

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

  // Sends an interface event to every window, or only to the window labelled `to`.
  // Callable from any thread; failures are dropped.
  virtual void emit(std::string_view event, const nlohmann::json& payload,
                    std::optional<std::string_view> to = std::nullopt) = 0;
};

// The window a command call came from.
struct Window {
  std::string label{kCockpit};
};

// The per-user application data directory: $XDG_DATA_HOME (default ~/.local/share) joined with the
// application's identifier.
std::expected<std::filesystem::path, std::string> default_data_dir();

inline constexpr std::string_view kIdentifier = "com.drevanik.zentavio";
inline constexpr std::string_view kVersion = "1.22.0";

}  // namespace zv::run
