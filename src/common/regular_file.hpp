#pragma once
// Opening a path that the user or a file chose, for reading. Only a regular file is opened: a FIFO
// would block the caller (and with it every synchronous command) until some writer comes, a device
// may never end or act on being opened, a folder has no content. The kind is checked on the path
// before anything is opened and again on the opened descriptor, in case the path was swapped in
// between; the open itself never waits.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace zv::common::regular_file {

// Why a path was not opened or read: the operating system's error, or that it names something other
// than a regular file (err 0).
struct Refusal {
  int err = 0;
  bool too_large = false;  // read_all only: the file holds more than the limit
  // The operating system's text, or "keine gewöhnliche Datei" / "not a regular file", or for
  // too_large "die Datei ist zu groß" / "the file is too large".
  std::string text() const;
};

// A regular file open for reading; closed with the object.
class Reader {
 public:
  Reader(Reader&& other) noexcept;
  Reader& operator=(Reader&& other) noexcept;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader();

  int fd() const { return fd_; }
  // The size when it was opened.
  std::uint64_t size() const { return size_; }

 private:
  friend std::expected<Reader, Refusal> open(const std::filesystem::path& path);
  Reader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Opens the path (links followed) when it names a regular file.
std::expected<Reader, Refusal> open(const std::filesystem::path& path);

// The whole rest of the file from its current position; refused as too_large when it holds more
// than `limit` bytes (it may grow after the open: never more than limit + 1 bytes are read).
std::expected<std::string, Refusal> read_all(const Reader& file, std::size_t limit);
// open and read_all in one.
std::expected<std::string, Refusal> read_all(const std::filesystem::path& path, std::size_t limit);

// For a library that opens the path by itself (SQLite, libzip by name): whether the path names a
// regular file now, checked without opening it.
std::expected<void, Refusal> check(const std::filesystem::path& path);

}  // namespace zv::common::regular_file
