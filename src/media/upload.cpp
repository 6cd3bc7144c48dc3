#include "media/upload.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>

#include "common/text.hpp"

namespace zv::media::upload {

namespace {
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kDateiarten{{
    {"jpg", "image/jpeg"},
    {"png", "image/png"},
    {"webp", "image/webp"},
    {"gif", "image/gif"},
    {"heic", "image/heic"},
    {"pdf", "application/pdf"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"txt", "text/plain"},
    {"csv", "text/csv"},
    {"md", "text/markdown"},
    {"zip", "application/zip"},
}};

constexpr std::int64_t kMaxUploadBytes = 52'428'800;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// 64 hex digits, ".", and a known file type; the first "." is the 65th character.
bool ref_gueltig(std::string_view ref) {
  if (ref.size() <= 65 || ref[64] != '.' || !std::all_of(ref.begin(), ref.begin() + 64, is_hex)) return false;
  return mime_fuer(ref.substr(65)).has_value();
}
}  // namespace

std::optional<std::string_view> mime_fuer(std::string_view dateiart) {
  for (const auto& [name, mime] : kDateiarten)
    if (name == dateiart) return mime;
  return std::nullopt;
}

bool gueltig(const nlohmann::json& entry) {
  if (!entry.is_object() || entry.size() != 4) return false;
  const auto ref = entry.find("ref");
  const auto name = entry.find("name");
  const auto mime = entry.find("mime");
  const auto size = entry.find("size");
  if (ref == entry.end() || name == entry.end() || mime == entry.end() || size == entry.end()) return false;
  if (!ref->is_string() || !ref_gueltig(ref->get_ref<const std::string&>())) return false;
  if (!name->is_string()) return false;
  const auto name_len = common::text::code_points(name->get_ref<const std::string&>());
  if (name_len < 1 || name_len > 120) return false;
  if (!mime->is_string()) return false;
  if (size->is_number_unsigned()) return size->get<std::uint64_t>() <= static_cast<std::uint64_t>(kMaxUploadBytes);
  if (size->is_number_integer()) {
    const auto n = size->get<std::int64_t>();
    return n >= 0 && n <= kMaxUploadBytes;
  }
  return false;
}

}  // namespace zv::media::upload
