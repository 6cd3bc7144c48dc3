#include "media/media.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "media/upload.hpp"

namespace zv::media {
namespace {

struct ImageType {
  std::string_view mime;
  std::string_view ext;
};
constexpr std::array<ImageType, 5> kTypes{{
    {"image/png", "png"},
    {"image/jpeg", "jpg"},
    {"image/gif", "gif"},
    {"image/webp", "webp"},
    {"image/svg+xml", "svg"},
}};

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr) != 1)
    throw AppError::invalid(std::string(tr("Bild konnte nicht gespeichert werden", "Could not save image")) + ": SHA-256");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

[[noreturn]] void save_failed(const std::error_code& ec) {
  throw AppError::invalid(std::string(tr("Bild konnte nicht gespeichert werden", "Could not save image")) + ": " +
                          ec.message());
}

}  // namespace

std::string store(const std::filesystem::path& folder, std::string_view data, std::string_view mime) {
  if (data.empty()) throw AppError::invalid(std::string(tr("Leere Bilddaten", "Empty image data")));
  if (data.size() > kMaxImageBytes)
    throw AppError::invalid(std::string(tr("Bild größer als 10 MB", "Image larger than 10 MB")));
  const ImageType* type = nullptr;
  for (const auto& t : kTypes)
    if (t.mime == mime) type = &t;
  if (!type)
    throw AppError::invalid(std::string(tr("Nicht unterstützter Bildtyp", "Unsupported image type")) + ": " +
                            std::string(mime));

  const std::string name = sha256_hex(data) + "." + std::string(type->ext);
  const auto target = folder / name;
  std::error_code ec;
  if (std::filesystem::exists(target, ec)) return name;

  std::filesystem::create_directories(folder, ec);
  if (ec) save_failed(ec);
  // Written under a temporary name and renamed, so that a failed write never leaves a partial file
  // under the content's name (a later store would keep it as it is).
  const auto temp = folder / (name + ".neu");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (out) out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (out) out.close();
    if (!out) {
      const std::error_code write_ec(errno ? errno : EIO, std::generic_category());
      std::filesystem::remove(temp, ec);
      save_failed(write_ec);
    }
  }
  std::filesystem::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    save_failed(ec);
  }
  return name;
}

std::optional<std::filesystem::path> resolve(const std::filesystem::path& folder, std::string_view name) {
  if (name.empty()) return std::nullopt;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
    if (!ok) return std::nullopt;
  }
  // Without "/" the name cannot leave the folder; "." and ".." are folders and fail the check below, and
  // a symbolic link could point anywhere.
  std::filesystem::path path = folder / std::string(name);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) return std::nullopt;
  return path;
}

std::string_view mime_for_ext(std::string_view ext) {
  for (const auto& t : kTypes)
    if (t.ext == ext) return t.mime;
  if (auto mime = media::upload::mime_fuer(ext)) return *mime;
  return "application/octet-stream";
}

}  // namespace zv::media
