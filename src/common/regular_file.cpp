#include "common/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include "common/i18n.hpp"
#include "common/library_text.hpp"

namespace zv::common::regular_file {

namespace {

std::expected<struct stat, Refusal> kind_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(Refusal{errno});
  if (S_ISDIR(st.st_mode)) return std::unexpected(Refusal{EISDIR});
  if (!S_ISREG(st.st_mode)) return std::unexpected(Refusal{0});
  return st;
}

}  // namespace

std::string Refusal::text() const {
  if (too_large) return std::string(i18n::tr("die Datei ist zu groß", "the file is too large"));
  if (err == 0) return std::string(i18n::tr("keine gewöhnliche Datei", "not a regular file"));
  return library_text::system(err);
}

Reader::Reader(Reader&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

Reader& Reader::operator=(Reader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

Reader::~Reader() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<Reader, Refusal> open(const std::filesystem::path& path) {
  // A file written elsewhere and renamed into place (a record saved, a synced folder) may replace the
  // one just looked at: the path is looked at again, a few times, rather than taken for no file.
  constexpr int kLooks = 16;
  for (int look = 1;; ++look) {
    const auto before = kind_of(path);
    if (!before) return std::unexpected(before.error());
    // O_NONBLOCK: should a FIFO have taken the path's place, the open does not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::unexpected(Refusal{errno});
    Reader file(fd, 0);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return std::unexpected(Refusal{errno});
    if (!S_ISREG(opened.st_mode)) return std::unexpected(Refusal{0});
    if (opened.st_dev != before->st_dev || opened.st_ino != before->st_ino) {
      if (look == kLooks) return std::unexpected(Refusal{0});
      continue;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(Refusal{errno});
    file.size_ = static_cast<std::uint64_t>(opened.st_size);
    return file;
  }
}

std::expected<std::string, Refusal> read_all(const Reader& file, std::size_t limit) {
  if (file.size() > limit) return std::unexpected(Refusal{.too_large = true});
  std::string data;
  data.reserve(static_cast<std::size_t>(file.size()));
  std::array<char, 64 * 1024> buf;
  for (;;) {
    const std::size_t room = limit - data.size();  // one byte more tells that the file is over the limit
    const std::size_t want = room >= buf.size() ? buf.size() : room + 1;
    const ssize_t n = ::read(file.fd(), buf.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(Refusal{errno});
    if (n == 0) break;
    data.append(buf.data(), static_cast<std::size_t>(n));
    if (data.size() > limit) return std::unexpected(Refusal{.too_large = true});
  }
  return data;
}

std::expected<std::string, Refusal> read_all(const std::filesystem::path& path, std::size_t limit) {
  auto file = open(path);
  if (!file) return std::unexpected(file.error());
  return read_all(*file, limit);
}

std::expected<void, Refusal> check(const std::filesystem::path& path) {
  const auto st = kind_of(path);
  if (!st) return std::unexpected(st.error());
  return {};
}

}  // namespace zv::common::regular_file
