#pragma once
// A small file system that can be filled up: the folder named by ZV_FULL_DISK, a tmpfs of its own
// that tests/full_filesystem.sh mounts in a private mount namespace (root only). Tests that need it
// skip when it is not there.
#include <filesystem>
#include <optional>

namespace zv::testing {

// The folder, when this run has one.
std::optional<std::filesystem::path> full_filesystem();

// Fills the file system until a write fails with ENOSPC; the destructor or `free` gives the space back.
class Filler {
 public:
  explicit Filler(const std::filesystem::path& folder);
  ~Filler();
  Filler(const Filler&) = delete;
  Filler& operator=(const Filler&) = delete;
  void free();

 private:
  std::filesystem::path file_;
};

// Makes the whole file system read-only while it lives.
class ReadOnly {
 public:
  explicit ReadOnly(const std::filesystem::path& folder);
  ~ReadOnly();
  ReadOnly(const ReadOnly&) = delete;
  ReadOnly& operator=(const ReadOnly&) = delete;

 private:
  std::filesystem::path folder_;
};

}  // namespace zv::testing

// Skips the test unless a fillable file system is there; binds its folder to `name`.
#define ZV_NEEDS_FULL_FILESYSTEM(name)                                                      \
  const auto name##_or = ::zv::testing::full_filesystem();                                  \
  if (!name##_or) GTEST_SKIP() << "needs tests/full_filesystem.sh (root, a private tmpfs)"; \
  const std::filesystem::path name = *name##_or
