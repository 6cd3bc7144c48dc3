#pragma once
// Uploads that participants send with open answers.
#include <optional>
#include <string_view>

namespace zv::upload {

// The MIME type of one of the known upload file types, named exactly and in lower case
// ("jpg", "pdf", "docx", ...); none for any other name.
std::optional<std::string_view> mime_fuer(std::string_view dateiart);

}  // namespace zv::upload
