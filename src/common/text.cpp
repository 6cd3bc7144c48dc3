/*
 * Decodes, checks, folds and trims UTF-8 text with the help of ICU. next_code_point() and
 * append_utf8() are the base: the functions that walk a text step through it with the first and
 * rebuild it with the second, so ill-formed bytes come out as U+FFFD. Case mapping and
 * normalisation instead go through an icu::UnicodeString and back. The functions keep no state,
 * and those returning a string_view point into the caller's bytes.
 */
#include "common/text.hpp"

#include <cstdint>
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace zv::common::text {

// i must be less than s.size() on entry. U8_NEXT moves on by at least one byte even over
// ill-formed input, which is why loops over it end.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int32_t>(s.size());
  auto pos = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(p, pos, length, c);
  i = static_cast<std::size_t>(pos);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

void append_utf8(std::string& out, char32_t cp) {
  uint8_t buf[4];
  int32_t n = 0;
  UBool error = false;
  U8_APPEND(buf, n, 4, static_cast<UChar32>(cp), error);
  // Surrogates and values above 0x10FFFF have no UTF-8 form; U+FFFD is written for them.
  if (error) {
    out += "\xEF\xBF\xBD";
    return;
  }
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Well-formed text, the common case, is copied without being decoded and rebuilt.
std::string valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) append_utf8(out, next_code_point(bytes, i));
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < length;) {
    // Exports are mostly ASCII: eight such bytes at a time.
    std::uint64_t word;
    // The mask tests the top bit of eight bytes at once; if none is set, all are ASCII. memcpy is
    // used because p + i need not be aligned for a 64-bit read.
    if (length - i >= 8 && (std::memcpy(&word, p + i, 8), (word & 0x8080808080808080ULL) == 0)) {
      i += 8;
      continue;
    }
    UChar32 c;
    U8_NEXT(p, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

namespace {
icu::UnicodeString to_icu(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}
std::string from_icu(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}
}  // namespace

// The root locale keeps the result independent of the machine's language: "I" becomes "i" even
// under a Turkish locale.
std::string to_lower(std::string_view s) {
  auto u = to_icu(s);
  u.toLower(icu::Locale::getRoot());
  return from_icu(u);
}

std::string to_upper(std::string_view s) {
  auto u = to_icu(s);
  u.toUpper(icu::Locale::getRoot());
  return from_icu(u);
}

bool is_white_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)); }
// Tab and line break are control characters too, so "a\tb" becomes "ab". Split into words first
// where that matters, as dubletten_schluessel() does.
std::string without_invisible(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char32_t cp = next_code_point(s, i);
    const auto category = u_charType(static_cast<UChar32>(cp));
    if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) continue;
    append_utf8(out, cp);
  }
  return out;
}

// Returns the text unchanged if ICU reports an error.
std::string nfc(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(s);
  const auto u = to_icu(s);
  if (normalizer->isNormalized(u, status) && U_SUCCESS(status)) return std::string(s);
  // ICU calls do nothing when handed a failed status, so one left by isNormalized() must be
  // cleared first.
  status = U_ZERO_ERROR;
  const auto normal = normalizer->normalize(u, status);
  return U_FAILURE(status) ? std::string(s) : from_icu(normal);
}

bool is_alphabetic(char32_t cp) { return u_isUAlphabetic(static_cast<UChar32>(cp)); }
bool is_numeric(char32_t cp) {
  const auto type = u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE);
  return type != U_NT_NONE;
}

// Returns a view into s, which must outlive it.
std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_white_space(next_code_point(s, next))) break;
    begin = next;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // step back to the start of the last code point
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t probe = start;
    const char32_t cp = next_code_point(s, probe);
    // If the bytes from start do not decode to exactly one code point ending at end, they are
    // ill-formed; they count as content and trimming stops.
    if (probe != end || !is_white_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::string collapse_white_space(std::string_view s) {
  std::string joined;
  joined.reserve(s.size());
  bool pending_blank = false;
  for (std::size_t i = 0; i < s.size();) {
    const auto start = i;
    if (is_white_space(next_code_point(s, i))) {
      // A blank is only noted here and written before the next visible character, so none appears
      // at either end: "  a \t b " gives "a b".
      pending_blank = !joined.empty();
      continue;
    }
    if (pending_blank) joined += ' ';
    pending_blank = false;
    joined.append(s.substr(start, i - start));
  }
  return joined;
}

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) next_code_point(s, i);
  return n;
}

// Cuts between code points, never inside one; an n beyond the length gives the whole text.
std::string_view first_code_points(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) next_code_point(s, i);
  return s.substr(0, i);
}

}  // namespace zv::common::text
