#include "commands/media.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "common/base64.hpp"
#include "commands/bind.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "media/media.hpp"  // the media store, not this module's header

namespace zv::commands::media {
namespace {

struct FileType {
  std::string_view ext;
  std::string_view mime;
};
constexpr std::array<FileType, 6> kFileTypes{{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
}};

// The lower-cased text after the last dot of the final component; empty when there is none or
// the only dot leads the name.
std::string extension_of(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

[[noreturn]] void unreadable(int err) {
  throw AppError::invalid(std::string(tr("Bild nicht lesbar", "Cannot read image")) + ": " +
                          std::generic_category().message(err));
}

[[noreturn]] void not_a_file() {
  throw AppError::invalid(std::string(tr("Bild nicht lesbar: keine gewöhnliche Datei", "Cannot read image: not a regular file")));
}

// Closes the descriptor on every way out.
struct Descriptor {
  int fd;
  ~Descriptor() { ::close(fd); }
};

// The file's content; stops one byte past the image limit, which media::store refuses either way.
// Only a regular file is opened for reading: a FIFO or a device would block the caller (and with it
// every synchronous command) or never end. The check runs on the path first, so that nothing else
// is even opened, and again on the opened descriptor, in case the path was swapped in between;
// the open itself does not wait for a writer.
std::string read_image(const std::string& path) {
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) unreadable(errno);
  if (S_ISDIR(before.st_mode)) unreadable(EISDIR);
  if (!S_ISREG(before.st_mode)) not_a_file();
  const Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (file.fd < 0) unreadable(errno);
  struct stat opened {};
  if (::fstat(file.fd, &opened) != 0) unreadable(errno);
  if (!S_ISREG(opened.st_mode) || opened.st_dev != before.st_dev || opened.st_ino != before.st_ino) not_a_file();
  std::string data;
  std::array<char, 64 * 1024> buf;
  while (data.size() <= zv::media::kMaxImageBytes) {
    const ssize_t n = ::read(file.fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      unreadable(errno);
    }
    if (n == 0) break;
    data.append(buf.data(), static_cast<std::size_t>(n));
  }
  if (data.size() > zv::media::kMaxImageBytes + 1) data.resize(zv::media::kMaxImageBytes + 1);
  return data;
}

}  // namespace

std::string media_store(const app::App& app, const std::string& data_base64, const std::string& mime) {
  auto data = common::base64::decode(data_base64);
  if (!data)
    throw AppError::invalid(std::string(tr("Bilddaten nicht dekodierbar", "Cannot decode image data")) + ": " +
                            data.error());
  return zv::media::store(zv::media::media_dir(app), *data, mime);
}

std::string media_store_file(const app::App& app, const std::string& path) {
  const std::string ext = extension_of(path);
  const FileType* type = nullptr;
  for (const auto& t : kFileTypes)
    if (!ext.empty() && t.ext == ext) type = &t;
  if (!type) throw AppError::invalid(std::string(tr("Kein unterstütztes Bildformat", "Unsupported image format")));
  const std::string data = read_image(path);
  return zv::media::store(zv::media::media_dir(app), data, type->mime);
}

void bind(Registry& registry) {
  commands::bind(registry, "media_store", [](app::App& app, const std::string& data_base64, const std::string& mime) {
    return media_store(app, data_base64, mime);
  });
  commands::bind(registry, "media_store_file",
                 [](app::App& app, const std::string& path) { return media_store_file(app, path); });
}

}  // namespace zv::commands::media
