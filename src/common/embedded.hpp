#pragma once
// Read access to folders that the build packed into the executable.
#include <span>
#include <string_view>

namespace zv::common::embedded {

struct File {
  std::string_view path;  // relative, "/"-separated
  std::string_view data;
};

// Every file of a bundle, sorted by path; empty for an unknown bundle.
std::span<const File> bundle(std::string_view name);

// One file of a bundle, or nullptr.
const File* find(std::string_view bundle_name, std::string_view path);

}  // namespace zv::common::embedded
