#pragma once
// Hands things to the desktop: starts a helper program (xdg-open) with an argument vector,
// never through a shell, and does not wait for it.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zv::platform::open {

// Starts `program` (looked up on PATH) with `args`; succeeds once the program has started and
// reaps it in the background. The failure is the system's error text. An argument that begins
// with "-" is refused: the helpers would read it as an option.
std::expected<void, std::string> starten(const std::string& program, const std::vector<std::string>& args);

// The desktop's default handler for a web address, a mail link, a file or a folder.
std::expected<void, std::string> adresse(std::string_view url);
std::expected<void, std::string> mail(std::string_view mailto);
std::expected<void, std::string> datei(const std::filesystem::path& file);

}  // namespace zv::platform::open
