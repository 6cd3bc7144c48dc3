#include "common/encoding.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

#include "common/text.hpp"

namespace zv::common::encoding {

namespace {

constexpr char32_t replacement = 0xFFFD;

// Windows-1252 where it differs from ISO 8859-1: the bytes 0x80 to 0x9F; 0 where it defines none.
constexpr std::array<char32_t, 32> windows_1252_high = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                                        0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The character of one Windows-1252 byte, or nothing for the five bytes it leaves undefined.
char32_t windows_1252(unsigned char byte) {
  if (byte >= 0x80 && byte <= 0x9F) return windows_1252_high[byte - 0x80];
  return byte;
}

struct Reading {
  std::string text;
  bool fits = true;
};

Reading from_utf16(std::string_view bytes, bool little_endian) {
  Reading r;
  r.text.reserve(bytes.size());
  const auto unit = [&](std::size_t i) -> char32_t {
    const auto lo = static_cast<unsigned char>(bytes[little_endian ? i : i + 1]);
    const auto hi = static_cast<unsigned char>(bytes[little_endian ? i + 1 : i]);
    return static_cast<char32_t>(hi << 8 | lo);
  };
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    char32_t c = unit(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
      const char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      c = replacement;
      r.fits = false;
    }
    text::append_utf8(r.text, c);
  }
  if (i < bytes.size()) {
    text::append_utf8(r.text, replacement);
    r.fits = false;
  }
  return r;
}

// The length of the UTF-8 sequence of more than one byte that starts at `at`; 0 when none does.
std::size_t sequence_at(std::string_view bytes, std::size_t at) {
  if (at >= bytes.size() || static_cast<unsigned char>(bytes[at]) < 0x80) return 0;
  std::size_t next = at;
  const char32_t cp = text::next_code_point(bytes, next);
  if (cp == replacement && bytes.substr(at, 3) != "\xEF\xBF\xBD") return 0;
  return next - at;
}

bool ascii_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether a UTF-8 sequence in bytes that are not UTF-8 throughout was written as UTF-8, rather than
// being Windows-1252 characters that happen to form one. Read as Windows-1252, a sequence is a
// capital or small letter before one to three symbols: text holds that only for a capital common in
// Windows-1252's languages before a quotation mark, dash or the like ("ß“", "Ä–"). UTF-8 read so shows
// the other shapes: "Â", "Ã", "Å", "Î", "Ï", "Ð" or "Ñ" before a symbol (the leads of the Latin-1
// letters, of Polish and Czech, Greek and Cyrillic: "Ã¼" for "ü"), a small letter before two symbols,
// sequences in a row, or a letter of a script written beside Latin ones with a letter or digit right
// after it, as within a word ("Ä±l" for "ıl"). `after_sequence`: another sequence ends where this one
// begins.
bool written_as_utf8(std::string_view bytes, std::size_t at, std::size_t size, bool after_sequence) {
  if (size > 2 || after_sequence) return true;
  switch (static_cast<unsigned char>(bytes[at])) {
    case 0xC2:
    case 0xC3:
    case 0xC5:
    case 0xCE:
    case 0xCF:
    case 0xD0:
    case 0xD1: return true;
    default: break;
  }
  const std::size_t end = at + size;
  if (sequence_at(bytes, end) != 0) return true;
  // Within a word only letters of scripts written beside Latin ones (Latin extensions, combining
  // marks, Greek, Cyrillic) stand alone; a lone Hebrew, Syriac or NKo letter there is "ß–", "Ü…", "×½".
  std::size_t next = at;
  const char32_t cp = text::next_code_point(bytes, next);
  return cp < 0x530 && end < bytes.size() && ascii_letter_or_digit(bytes[end]);
}

// Calls f(at, size) for every sequence written as UTF-8, in order, until f returns false.
template <class F>
void each_utf8_run(std::string_view bytes, F&& f) {
  std::size_t sequence_end = std::string_view::npos;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::size_t size = sequence_at(bytes, i);
    if (size == 0) continue;
    const bool utf8 = written_as_utf8(bytes, i, size, i == sequence_end);
    sequence_end = i + size;
    if (utf8) {
      if (!f(i, size)) return;
      i += size - 1;
    }
  }
}

bool holds_utf8_runs(std::string_view bytes) {
  bool found = false;
  each_utf8_run(bytes, [&](std::size_t, std::size_t) {
    found = true;
    return false;
  });
  return found;
}

// Every byte read as Windows-1252, but where a sequence was written as UTF-8: a file whose parts were
// saved in different encodings keeps the characters of both.
Reading from_windows_1252(std::string_view bytes, bool keep_utf8) {
  Reading r;
  r.text.reserve(bytes.size() * 2);
  const auto append_windows_1252 = [&](std::string_view part) {
    for (const char ch : part) {
      const auto byte = static_cast<unsigned char>(ch);
      if (byte < 0x80) {
        r.text += ch;
        continue;
      }
      const char32_t c = windows_1252(byte);
      if (c == 0) r.fits = false;
      text::append_utf8(r.text, c == 0 ? replacement : c);
    }
  };
  std::size_t done = 0;
  if (keep_utf8)
    each_utf8_run(bytes, [&](std::size_t at, std::size_t size) {
      append_windows_1252(bytes.substr(done, at - done));
      r.text.append(bytes.substr(at, size));
      done = at + size;
      return true;
    });
  append_windows_1252(bytes.substr(done));
  return r;
}

// UTF-16 without a byte-order mark: zero bytes, nearly all of them in one half of the code units
// (the high byte of Latin letters, digits and line ends), and never in the other.
std::optional<bool> utf16_without_mark(std::string_view bytes) {
  std::size_t zeros[2] = {0, 0};
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == '\0') ++zeros[i % 2];
  const std::size_t units = bytes.size() / 2;
  const auto one_sided = [&](std::size_t many, std::size_t few) {
    return many > 0 && many * 4 >= units && few * 20 <= many;
  };
  if (one_sided(zeros[1], zeros[0])) return true;   // little-endian: the high byte second
  if (one_sided(zeros[0], zeros[1])) return false;  // big-endian: the high byte first
  return std::nullopt;
}

// Control characters other programs would cut the text at (a NUL) or show as garbage are
// dropped; C1 controls are the Windows-1252 characters a Latin-1 reading made of them.
std::string cleaned(std::string s) {
  if (std::none_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7F || u == 0xC2;
      }))
    return s;
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto u = static_cast<unsigned char>(s[i]);
    if ((u < 0x20 && s[i] != '\t' && s[i] != '\n' && s[i] != '\r') || u == 0x7F) continue;
    if (u == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      const char32_t c = windows_1252(static_cast<unsigned char>(s[++i]));
      if (c != 0) text::append_utf8(out, c);
      continue;
    }
    out += s[i];
  }
  return out;
}

std::string_view without_marks(std::string_view s) {
  constexpr std::string_view mark = "\xEF\xBB\xBF";
  while (s.starts_with(mark)) s.remove_prefix(mark.size());
  return s;
}

// The marks are cut off in place: a copy without them would hold the text twice.
Decoded finish(Reading r, Encoding encoding) {
  r.text.erase(0, r.text.size() - without_marks(r.text).size());
  return {cleaned(std::move(r.text)), encoding, r.fits};
}

}  // namespace

Decoded decode(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xFE")) return finish(from_utf16(bytes.substr(2), true), Encoding::Utf16Le);
  if (bytes.starts_with("\xFE\xFF")) return finish(from_utf16(bytes.substr(2), false), Encoding::Utf16Be);
  const std::string_view content = without_marks(bytes);
  if (content.find('\0') != std::string_view::npos) {
    if (const auto little = utf16_without_mark(content))
      return finish(from_utf16(content, *little), *little ? Encoding::Utf16Le : Encoding::Utf16Be);
  }
  if (text::is_valid_utf8(content)) return finish({std::string(content), true}, Encoding::Utf8);
  // Bytes of both, as when a name copied from a UTF-8 page lands in a Windows-1252 file: each run is
  // read in the encoding it was written in, and the reader says that the file fits neither whole.
  if (holds_utf8_runs(content)) {
    Reading r = from_windows_1252(content, true);
    r.fits = false;
    return finish(std::move(r), Encoding::Mixed);
  }
  // Windows-1252 pairs that happen to form a UTF-8 sequence ("ß“" is DF 93) are Windows-1252 text.
  return finish(from_windows_1252(content, false), Encoding::Windows1252);
}

std::string_view name(Encoding encoding) {
  switch (encoding) {
    case Encoding::Utf8: return "UTF-8";
    case Encoding::Utf16Le: return "UTF-16LE";
    case Encoding::Utf16Be: return "UTF-16BE";
    case Encoding::Windows1252: return "Windows-1252";
    case Encoding::Mixed: return "UTF-8/Windows-1252";
  }
  return "UTF-8";
}

}  // namespace zv::common::encoding
