#pragma once
// Image files of questions in the flat media folder, each named after the SHA-256 of its content.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zv::media {

inline constexpr std::size_t kMaxImageBytes = 10 * 1024 * 1024;

// Stores an image and returns its file name ("<64 hex digits>.<ext>"). Refuses empty data, data
// above kMaxImageBytes and other MIME types than png, jpeg, gif, webp and svg+xml (AppError invalid).
// The same content stored again keeps the existing file. Creates the folder when it writes.
std::string store(const std::filesystem::path& folder, std::string_view data, std::string_view mime);

// The path of a stored file for a name of ASCII letters, digits and "." that names an existing
// regular file directly in the folder; none otherwise. Never creates anything.
std::optional<std::filesystem::path> resolve(const std::filesystem::path& folder, std::string_view name);

// The MIME type for a file extension (lower case): the five image types, else the known upload
// types, else "application/octet-stream".
std::string_view mime_for_ext(std::string_view ext);

}  // namespace zv::media
