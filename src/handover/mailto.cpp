/*
 * Builds a mail link by percent-encoding subject and body separately, so an "&" or line break
 * inside either cannot start a new field.
 */
#include "handover/mailto.hpp"

namespace zv::handover::mailto {

namespace {

bool bleibt(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string prozent(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    // As a signed char, a UTF-8 byte could give a negative index; unsigned, "ä" (C3 A4) becomes
    // "%C3%A4".
    const auto c = static_cast<unsigned char>(ch);
    if (bleibt(c)) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

std::string link(std::string_view betreff, std::string_view text) {
  return "mailto:?subject=" + prozent(betreff) + "&body=" + prozent(text);
}

}  // namespace zv::handover::mailto
