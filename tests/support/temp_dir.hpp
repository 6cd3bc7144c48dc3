#pragma once
// Scratch folders and files for tests that work on the real file system.

#include <filesystem>
#include <string>

namespace zv::testing {

// A fresh folder below /tmp, removed with its content; the owner's rights on it come back first, so a
// test may take them away.
struct TempDir {
  std::filesystem::path path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// A file's whole content, byte for byte; empty when it cannot be read.
std::string read_file(const std::filesystem::path& p);

}  // namespace zv::testing
