#pragma once
// The teacher interface's files as the windows load them from the executable.
#include <optional>
#include <string_view>

namespace zv::platform::assets {

struct Asset {
  std::string_view data;
  std::string_view mime;
};

// The bundle the windows show: the teacher interface, or the small shell page while that is not
// part of the build (or when the environment variable ZV_SHELL_PAGE is set).
std::string_view bundle_name();

// The file for a request path ("/" = "index.html"); none for an unknown path.
std::optional<Asset> finden(std::string_view pfad);

// The content type for a file name, by its extension.
std::string_view mime_fuer(std::string_view name);

}  // namespace zv::platform::assets
