/*
 * Takes images into the media folder by two routes. One decodes Base64 text and uses the MIME type
 * the caller names; the other reads a file and derives the type from its extension. Both end in
 * zv::media::store with the folder that media_dir gives for the app. Bad input on either route is
 * thrown as AppError::invalid with a bilingual message.
 */
#include "commands/media.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "common/base64.hpp"
#include "commands/bind.hpp"
#include "common/regular_file.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "media/media.hpp"  // the media store, not this module's header

namespace zv::commands::media {
namespace {

// ext is written in lower case and without the dot, the form extension_of returns; an entry in
// another form would not match. The views point to string literals, so they stay valid.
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
  // For example, "/a/Foto.JPG" gives "jpg", while ".png" and "bild." both give an empty text. Only
  // A to Z are lowered, so the result does not depend on the locale and other bytes stay as they
  // are.
  const std::string name = std::filesystem::path(path).filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

// The file's content, read no further than one byte past the image limit.
std::string read_image(const std::string& path) {
  auto data = common::regular_file::read_all(path, zv::media::kMaxImageBytes);
  if (data) return std::move(*data);
  // Being too large gets its own message; other failures share one that carries the reader's error
  // text.
  if (data.error().too_large)
    throw AppError::invalid(std::string(tr("Bild größer als 10 MB", "Image larger than 10 MB")));
  throw AppError::invalid(std::string(tr("Bild nicht lesbar", "Cannot read image")) + ": " + data.error().text());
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
  // Stays null unless the extension is in the table. The pointer leads into the constant table, so
  // it remains usable after the loop.
  const FileType* type = nullptr;
  for (const auto& t : kFileTypes)
    if (!ext.empty() && t.ext == ext) type = &t;
  // Refused before read_image runs, so a file with an unsupported extension is not read at all.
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
