/*
 * Helps tests meet a disk that is full or read-only, on the folder an environment variable names.
 * One guard writes a filler file until no byte fits and removes it again; the other remounts the
 * folder read-only and back, so the folder must itself be a mount point.
 */
#include "support/full_filesystem.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::testing {

std::optional<std::filesystem::path> full_filesystem() {
  const char* dir = std::getenv("ZV_FULL_DISK");
  if (dir == nullptr || *dir == '\0' || !std::filesystem::is_directory(dir)) return std::nullopt;
  return std::filesystem::path(dir);
}

Filler::Filler(const std::filesystem::path& folder) : file_(folder / "filler") {
  const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("filler not created");
  const std::vector<char> block(64 * 1024, 'x');
  // Big blocks first, then single bytes, until not one more fits.
  for (std::size_t size = block.size(); size > 0; size /= 2)
    while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
    }
  // Saved before fsync and close can overwrite it. The sizes halve from 65536 to 1, so it stems
  // from the failed write of a single byte.
  const int err = errno;
  ::fsync(fd);
  ::close(fd);
  if (err != ENOSPC) throw std::runtime_error("filler stopped before the disk was full: " + std::to_string(err));
}

Filler::~Filler() { free(); }

// Ignores errors, so the destructor may follow an explicit call and find the file gone.
void Filler::free() {
  std::error_code ignored;
  std::filesystem::remove(file_, ignored);
}

ReadOnly::ReadOnly(const std::filesystem::path& folder) : folder_(folder) {
  if (::mount("zv-full", folder_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) != 0)
    throw std::runtime_error("not remounted read-only: " + std::to_string(errno));
}

ReadOnly::~ReadOnly() { (void)::mount("zv-full", folder_.c_str(), "tmpfs", MS_REMOUNT, nullptr); }

}  // namespace zv::testing
