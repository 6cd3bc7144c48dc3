#pragma once
// Encoding for a "mailto:" link that carries subject and text.
#include <string>
#include <string_view>

namespace zv::handover::mailto {

// Every byte except ASCII letters, digits and "-._~" as %XX (upper-case hexadecimal).
std::string prozent(std::string_view text);

// "mailto:?subject=…&body=…" with both parts encoded.
std::string link(std::string_view betreff, std::string_view text);

}  // namespace zv::handover::mailto
