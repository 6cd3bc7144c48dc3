#pragma once
// Stored media files in the media folder.
#include <filesystem>
#include <optional>
#include <string_view>

namespace zv::media {

// The path of the named file when the name is non-empty, only ASCII letters, digits and ".",
// and names an existing regular file in the folder; otherwise nothing. Creates nothing.
std::optional<std::filesystem::path> resolve(const std::filesystem::path& media_dir, std::string_view name);

}  // namespace zv::media
