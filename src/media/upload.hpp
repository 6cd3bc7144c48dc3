#pragma once
// Uploads that participants send with open answers.
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace zv::media::upload {

// The MIME type of one of the known upload file types, named exactly and in lower case
// ("jpg", "pdf", "docx", ...); none for any other name.
std::optional<std::string_view> mime_fuer(std::string_view dateiart);

// An upload entry: an object with exactly "ref" (64 hex digits, ".", a known file type), "name"
// (1 to 120 characters), "mime" (a string) and "size" (an integer from 0 to 50 MiB).
bool gueltig(const nlohmann::json& entry);

}  // namespace zv::media::upload
