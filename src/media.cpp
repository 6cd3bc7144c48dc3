/*
 * Turns a bare name into a path inside the given folder; the character check runs before the disk
 * is touched, so a name with a separator never reaches the join.
 */
#include "media.hpp"

#include <algorithm>

namespace zv::media {

std::optional<std::filesystem::path> resolve(const std::filesystem::path& media_dir, std::string_view name) {
  if (name.empty()) return std::nullopt;
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.';
  });
  if (!plain) return std::nullopt;
  auto path = media_dir / std::string(name);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

}  // namespace zv::media
