#pragma once
// QR codes of links, drawn as SVG documents for the projector and the teacher's screens.
#include <string>
#include <string_view>

namespace zv::server {

// The SVG of the QR code (level M, smallest version) of the text's bytes; empty when it does not fit.
std::string qr_svg(std::string_view text);

// The version of the code qr_svg would draw (1 to 40), or 0 when the text does not fit.
int qr_version(std::string_view text);

}  // namespace zv::server
