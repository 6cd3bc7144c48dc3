/*
 * Appends JSON strings and whole values to the caller's output string without building an
 * intermediate text. string copies runs of plain ASCII in one piece, sends quotes, backslashes and
 * control characters through escape, and checks other bytes one code point at a time.
 */
#include "common/json/compact_writer.hpp"

#include "common/text.hpp"

namespace zv::common::json::compact_writer {

void Writer::string(std::string_view s) {
  out_ += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      std::size_t j = i + 1;
      while (j < s.size()) {
        const auto d = static_cast<unsigned char>(s[j]);
        if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\') break;
        ++j;
      }
      out_.append(s.data() + i, j - i);
      i = j;
    } else if (c < 0x80) {
      escape(static_cast<char>(c));
      ++i;
    } else {
      const std::size_t from = i;
      // Advances i past the bytes it decoded, so from and i bound them.
      const char32_t cp = common::text::next_code_point(s, i);
      // U+FFFD can also stand in the input legitimately; comparing the source bytes separates that
      // from a decoding failure.
      if (cp == U'\uFFFD' && !s.substr(from, i - from).starts_with("\xEF\xBF\xBD")) {
        out_ += "\xEF\xBF\xBD";  // ill-formed bytes become the replacement character
      } else {
        out_.append(s.data() + from, i - from);
      }
    }
  }
  out_ += '"';
}

void Writer::value(const nlohmann::json& v) {
  // The library's own serializer with the replace handler: invalid UTF-8 never throws.
  nlohmann::detail::serializer<nlohmann::json> s(nlohmann::detail::output_adapter<char>(out_), ' ',
                                                 nlohmann::json::error_handler_t::replace);
  // Neither pretty-printed nor forced to ASCII, appended directly to out_.
  s.dump(v, false, false, 0);
}

void Writer::escape(char c) {
  switch (c) {
    case '"': out_ += "\\\""; break;
    case '\\': out_ += "\\\\"; break;
    case '\b': out_ += "\\b"; break;
    case '\f': out_ += "\\f"; break;
    case '\n': out_ += "\\n"; break;
    case '\r': out_ += "\\r"; break;
    case '\t': out_ += "\\t"; break;
    default: {
      static constexpr char hex[] = "0123456789abcdef";
      out_ += "\\u00";
      out_ += hex[(c >> 4) & 0xF];
      out_ += hex[c & 0xF];
    }
  }
}

}  // namespace zv::common::json::compact_writer
