#pragma once
// The file types a participant may upload: the names an upload question's options list and their
// MIME types. The question model checks the names, the upload register the files.
#include <array>
#include <optional>
#include <string_view>

namespace zv::question::dateiarten {

struct Dateiart {
  std::string_view ext;
  std::string_view mime;
};
inline constexpr std::array<Dateiart, 16> kDateiarten{{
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

// The MIME type of one of the upload file types, named exactly and in lower case ("jpg", "pdf",
// "docx", ...); none for any other name.
constexpr std::optional<std::string_view> mime_fuer(std::string_view dateiart) {
  for (const auto& a : kDateiarten)
    if (a.ext == dateiart) return a.mime;
  return std::nullopt;
}

}  // namespace zv::question::dateiarten
