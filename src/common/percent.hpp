#pragma once
// Percent escapes ("%20") in addresses, file names and form fields, read back into their bytes.
#include <string>
#include <string_view>

namespace zv::common::percent {

// Each "%" and two hexadecimal digits as that byte; a "%" without two such digits stays as written.
// The bytes are returned as they come, valid UTF-8 or not; "+" is not a space.
std::string decoded(std::string_view text);

}  // namespace zv::common::percent
