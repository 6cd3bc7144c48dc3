#pragma once
// Participants' uploaded files: the table of known file types and the check of an upload entry.
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace zv::upload {

// The MIME type of a known upload extension (exact, lower case), or nothing.
std::optional<std::string_view> mime_fuer(std::string_view extension);

// An object with exactly "ref" (64 hex digits, ".", a known extension), "name" (1 to 120
// characters), "mime" (a string) and "size" (an integer from 0 to 50 MiB).
bool gueltig(const nlohmann::json& entry);

}  // namespace zv::upload
