#pragma once
// Base64 in the standard alphabet with padding (RFC 4648, section 4).
#include <expected>
#include <string>
#include <string_view>

namespace zv::common::base64 {

std::string encode(std::string_view bytes);

// Accepts only the canonical form: length a multiple of four, the alphabet's symbols, "=" padding
// exactly where needed, no leftover bits in the last symbol, no white space. The error is the
// decoder's description of the first fault.
std::expected<std::string, std::string> decode(std::string_view text);

}  // namespace zv::common::base64
