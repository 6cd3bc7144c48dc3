#pragma once
// Base64 in the standard alphabet with padding (RFC 4648, section 4), and the URL-safe alphabet
// without padding (section 5) as used in links and sealed relay texts.
#include <expected>
#include <string>
#include <string_view>

namespace zv::common::base64 {

std::string encode(std::string_view bytes);

// Accepts only the canonical form: length a multiple of four, the alphabet's symbols, "=" padding
// exactly where needed, no leftover bits in the last symbol, no white space. The error is the
// decoder's description of the first fault.
std::expected<std::string, std::string> decode(std::string_view text);

// URL-safe alphabet ("-" and "_"), never padded.
std::string encode_url(std::string_view bytes);

// Strict: only the URL-safe symbols, no "=", no length that leaves a lone symbol, no leftover
// bits in the last symbol, no white space.
std::expected<std::string, std::string> decode_url(std::string_view text);

}  // namespace zv::common::base64
