// Decoding text files: the encodings office programs save in, and files that fit none of them.
#include <gtest/gtest.h>

#include <string>

#include "common/encoding.hpp"

namespace zv::common::encoding {
namespace {

// The text as UTF-16 code units in the given byte order (the texts here are of the first plane).
std::string utf16(std::u16string_view units, bool little_endian) {
  std::string out;
  for (const char16_t u : units) {
    const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    out += little_endian ? std::string{lo, hi} : std::string{hi, lo};
  }
  return out;
}

// The usual encodings decode and fit; bytes that fit none are read as close as they can and said so.
TEST(Encoding, FilesAreDecodedInTheEncodingTheyAreWrittenIn) {
  struct Case {
    std::string name, bytes, text;
    Encoding encoding;
    bool fits = true;
  };
  const Case cases[] = {
      {"UTF-8", "Jürgen „Jo“ Müller", "Jürgen „Jo“ Müller", Encoding::Utf8},
      {"UTF-8 with byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBFName;Vorname\r\n", "Name;Vorname\r\n", Encoding::Utf8},
      {"Windows-1252", "J\xFCrgen \x84Jo\x93 M\xFCller \x80 \x96", "Jürgen „Jo“ Müller € –", Encoding::Windows1252},
      {"UTF-16LE with its mark", "\xFF\xFE" + utf16(u"Łucja Ślęzak\n", true), "Łucja Ślęzak\n", Encoding::Utf16Le},
      {"UTF-16BE with its mark", "\xFE\xFF" + utf16(u"Łucja Ślęzak\n", false), "Łucja Ślęzak\n", Encoding::Utf16Be},
      {"UTF-16LE without a mark", utf16(u"Łucja Ślęzak", true), "Łucja Ślęzak", Encoding::Utf16Le},
      {"UTF-16BE without a mark", utf16(u"Name;Vorname\nŚlęzak;Łucja\n", false), "Name;Vorname\nŚlęzak;Łucja\n",
       Encoding::Utf16Be},
      {"one UTF-16 character", utf16(u"a", true), "a", Encoding::Utf16Le},
      {"a surrogate pair", "\xFF\xFE" + std::string("\x3D\xD8\x00\xDE", 4), "😀", Encoding::Utf16Le},
      // A stray NUL among UTF-8 text is no UTF-16: it is dropped like the other control characters.
      {"control characters", std::string("Na\0me\x01;\tV\x7F\r\n", 12), "Name;\tV\r\n", Encoding::Utf8},
      // What a reading as ISO 8859-1 made of Windows-1252 quotation marks.
      {"C1 controls", "J\u00FCrgen \u0084Jo\u0093", "Jürgen „Jo“", Encoding::Utf8},
      // Windows-1252 pairs that form UTF-8 sequences: the file is Windows-1252 all the same.
      {"Windows-1252 ß before “", "\x84Viel Spa\xDF\x93", "„Viel Spaß“", Encoding::Windows1252},
      {"Windows-1252 Ä before –", "\xC4\x96 \xE9\x85", "Ä– é…", Encoding::Windows1252},
      {"Windows-1252 capitals and ß before symbols", "\xD6\xBB \xDF\x85. \xC9\xA0 f\xFCr", "Ö» ß…. É\u00A0 für",
       Encoding::Windows1252},
      // ß, Ü or × before a symbol and a letter forms no letter of Latin text in UTF-8 (NKo, Syriac, Hebrew).
      {"Windows-1252 ß before a symbol within words",
       "Spa\xDF\x96"
       "Faktor f\xFCr, Gru\xDF\xA0passt, Spa\xDF\x85oder, \xDC\x96Test, 3\xD7\xBD"
       "2",
       "Spaß–Faktor für, Gruß\u00A0passt, Spaß…oder, Ü–Test, 3×½2", Encoding::Windows1252},
      // Bytes of both: each run read as it was written, and the file fits neither whole.
      {"UTF-8 beside Windows-1252", "Jürgen;J\xFCrgen\n", "Jürgen;Jürgen\n", Encoding::Mixed, false},
      {"UTF-8 names beside Windows-1252",
       "Pawe\u0142 Y\u0131ld\u0131z \u0130van \u0418\u0432\u0430\u043D \u03C0 \u201EJo\u201C \xDF",
       "Paweł Yıldız İvan Иван π „Jo“ ß", Encoding::Mixed, false},
      // A pair that could be either is Windows-1252, also in a file that holds UTF-8 elsewhere.
      {"UTF-8 beside ß before “", "J\u00FCrgen Spa\xDF\x93 f\xFCr", "Jürgen Spaß“ für", Encoding::Mixed, false},
      {"UTF-8 beside ß before – and a letter",
       "J\u00FCrgen Spa\xDF\x96"
       "Faktor f\xFCr",
       "Jürgen Spaß–Faktor für", Encoding::Mixed, false},
      {"mixed", "Jürgen;J\xFCrgen\x81\n", "Jürgen;Jürgen\xEF\xBF\xBD\n", Encoding::Mixed, false},
      {"a byte Windows-1252 leaves undefined",
       "A\x81"
       "B",
       "A\xEF\xBF\xBD"
       "B",
       Encoding::Windows1252, false},
      {"an odd last byte of UTF-16", "\xFF\xFE" + utf16(u"ab", true) + "x", "ab\xEF\xBF\xBD", Encoding::Utf16Le, false},
      {"an unpaired surrogate",
       "\xFF\xFE" + std::string("\x00\xD8"
                                "a\x00",
                                4),
       "\xEF\xBF\xBD"
       "a",
       Encoding::Utf16Le, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = decode(c.bytes);
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(name(d.encoding), name(c.encoding));
    EXPECT_EQ(d.fits, c.fits);
  }
}

}  // namespace
}  // namespace zv::common::encoding
