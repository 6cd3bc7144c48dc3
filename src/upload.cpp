/*
 * Maps a file type name to its MIME type by a linear search through a fixed table; a name outside
 * the table yields an empty optional.
 */
#include "upload.hpp"

#include <array>
#include <utility>

namespace zv::upload {

namespace {
// A new row needs a higher size here. Raised too far, the spare pairs would be empty and an empty
// name would match one.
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
}  // namespace

// The result points into string literals, so it outlives dateiart.
std::optional<std::string_view> mime_fuer(std::string_view dateiart) {
  for (const auto& [name, mime] : kDateiarten)
    if (name == dateiart) return mime;
  return std::nullopt;
}

}  // namespace zv::upload
