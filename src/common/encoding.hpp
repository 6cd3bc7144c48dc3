#pragma once
// Text files as office programs and editors save them: UTF-8 with or without a byte-order mark,
// UTF-16 in either byte order with or without one, or Windows-1252. Every reader of text files and
// of texts handed over from them decodes here, so that all read a file the same way.
#include <string>
#include <string_view>

namespace zv::common::encoding {

enum class Encoding { Utf8, Utf16Le, Utf16Be, Windows1252, Mixed };

struct Decoded {
  std::string text;  // UTF-8, without leading byte-order marks
  Encoding encoding = Encoding::Utf8;
  // False when the bytes are none of the encodings throughout (UTF-8 beside Windows-1252, a byte
  // Windows-1252 leaves undefined, a broken UTF-16 unit): `text` is then the closest reading, and the
  // reader should say that the file may show wrong characters.
  bool fits = true;
};

// Which encoding the bytes are in and their text: UTF-8 when they are valid UTF-8 throughout, else
// Windows-1252, but for the runs that were plainly written as UTF-8 (a name copied in from a UTF-8
// page), which are kept, and the file is then "mixed". A Windows-1252 pair that happens to form a
// UTF-8 sequence ("ß“") stays Windows-1252. UTF-16 without a byte-order mark is known by its zero
// bytes, which text in any other of the encodings does not hold. Control characters
// other than tab, line feed and carriage return are dropped; the control characters U+0080 to
// U+009F, which no text holds but a Windows-1252 file read as ISO 8859-1 leaves, become the
// characters they stand for there ("„" for U+0084).
Decoded decode(std::string_view bytes);

// "UTF-8", "UTF-16LE", "UTF-16BE", "Windows-1252" or "UTF-8/Windows-1252" (a mixed file).
std::string_view name(Encoding encoding);

}  // namespace zv::common::encoding
