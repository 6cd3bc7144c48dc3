// Hostile exchange files, made here with libzip and by changing bytes of written archives: each
// is refused with a clear text, and an import of it writes nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "commands/transfer.hpp"
#include "support/peak_memory.hpp"
#include "transfer/preview.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "support/command_bench.hpp"
#include "zvx_fixture.hpp"

namespace zv::transfer::testing {
namespace {

// Little-endian, as ZIP headers are: the bytes 0x50 0x4b give 0x4b50. The casts to unsigned char
// keep a byte of 0x80 or more from being sign-extended and flooding the high bits.
std::uint16_t u16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
// The upper half is widened to 32 bits before the shift; as a plain int, a half of 0x8000 or more
// would be shifted into the sign bit.
std::uint32_t u32(const std::string& b, std::size_t at) { return u16(b, at) | std::uint32_t{u16(b, at + 2)} << 16; }
// Overwrites two bytes in place. The string keeps its length, so offsets gathered earlier stay
// valid.
void put16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xff);
  b[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
  put16(b, at, static_cast<std::uint16_t>(v & 0xffff));
  put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// The records of an archive without comment: central ones from the end record, each with the
// offset of its local header.
struct Raw {
  // The whole archive. The methods below edit it directly, and the tests write it back to disk
  // afterwards.
  std::string bytes;
  // Offset of the end record. It moves when alias() makes the directory longer.
  std::size_t eocd = 0;
  struct Rec {
    std::size_t central;
    std::size_t local;
    // The name as it stood when the archive was parsed. name_byte() changes the bytes but not this
    // copy, so rec() still finds the entry under its old name.
    std::string name;
  };
  std::vector<Rec> recs;

  // Walks the central directory once and notes where the headers lie, so that the edits below can
  // address both copies of a field. Expects an intact archive, as there are no bounds checks.
  explicit Raw(std::string b) : bytes(std::move(b)) {
    // The end record takes 22 bytes when no comment follows it, so it starts that far before the
    // end.
    eocd = bytes.size() - 22;
    // The end record holds the start of the directory at offset 16 and the number of entries at
    // offset 10.
    std::size_t at = u32(bytes, eocd + 16);
    for (unsigned i = 0; i < u16(bytes, eocd + 10); ++i) {
      const std::size_t n = u16(bytes, at + 28);
      // A central record keeps the offset of its local header at 42, and its name follows the 46
      // fixed bytes.
      recs.push_back({at, u32(bytes, at + 42), bytes.substr(at + 46, n)});
      // Name, extra field and comment vary in length. All three must be skipped to land on the
      // next record; a name of 11 bytes with neither of the others puts it 57 bytes on.
      at += 46 + n + u16(bytes, at + 30) + u16(bytes, at + 32);
    }
  }
  // Throws for an unknown name, so a mistyped entry ends the test instead of leaving the archive
  // unchanged and the case without its fault.
  Rec& rec(std::string_view name) {
    for (auto& r : recs)
      if (r.name == name) return r;
    throw std::runtime_error("no entry " + std::string(name));
  }
  // One byte of the name in both headers.
  void name_byte(std::string_view name, std::size_t pos, char c) {
    Rec& r = rec(name);
    // The name starts at 46 in the central record but at 30 in the local header. Both are changed
    // alike, so the two headers still agree and the name itself is what gets judged.
    bytes[r.central + 46 + pos] = c;
    bytes[r.local + 30 + pos] = c;
  }
  // Changes just the declared packing method; the packed data stay as they were. Both headers get
  // the same number.
  void method(std::string_view name, std::uint16_t m) {
    Rec& r = rec(name);
    put16(bytes, r.central + 10, m);
    put16(bytes, r.local + 8, m);
  }
  void crc_flip(std::string_view name) {
    // One flipped bit is enough for a mismatch. The data are untouched and still inflate, so the
    // fault shows when the checksum is compared.
    Rec& r = rec(name);
    put32(bytes, r.central + 16, u32(bytes, r.central + 16) ^ 1);
    put32(bytes, r.local + 14, u32(bytes, r.local + 14) ^ 1);
  }
  // Sets the unpacked size in both headers and leaves the packed size and the data alone, so the
  // archive can announce less than it inflates to.
  void declared_size(std::string_view name, std::uint32_t size) {
    Rec& r = rec(name);
    put32(bytes, r.central + 24, size);
    put32(bytes, r.local + 22, size);
  }
  // A second central record for the same local header, under a name of the same length.
  void alias(std::string_view name, char last) {
    Rec& r = rec(name);
    // Length of the whole central record, with its extra field and comment, so that the copy is
    // complete.
    const std::size_t len = 46 + r.name.size() + u16(bytes, r.central + 30) + u16(bytes, r.central + 32);
    std::string copy = bytes.substr(r.central, len);
    // The last character of the name is replaced, so the copy is no duplicate name; what remains
    // wrong is that two records claim the same stretch of data.
    copy[46 + r.name.size() - 1] = last;
    // Inserted at the end record's old place, the copy becomes the last directory record. Local
    // headers and the directory start lie before it and keep their offsets.
    bytes.insert(eocd, copy);
    // Must come before the writes below, which address the end record at its new place.
    eocd += len;
    // The end record counts the entries twice, for this disk at 8 and in total at 10, and holds
    // the directory's size at 12. All three must include the copy, or the directory would
    // contradict itself.
    put16(bytes, eocd + 8, static_cast<std::uint16_t>(u16(bytes, eocd + 8) + 1));
    put16(bytes, eocd + 10, static_cast<std::uint16_t>(u16(bytes, eocd + 10) + 1));
    put32(bytes, eocd + 12, static_cast<std::uint32_t>(u32(bytes, eocd + 12) + len));
  }
};

// 1 GiB of zeros, made while libzip deflates it.
struct Zeros {
  // Bytes still to be delivered; set back at each open, so the source can be read again from the
  // start.
  std::uint64_t left = std::uint64_t{1} << 30;
  // Callback for zip_source_function: `self` is the pointer given there, and `cmd` says what
  // `data` and `len` mean for this call.
  static zip_int64_t cb(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* z = static_cast<Zeros*>(self);
    switch (cmd) {
      case ZIP_SOURCE_OPEN: z->left = std::uint64_t{1} << 30; return 0;
      case ZIP_SOURCE_READ: {
        // With nothing left this becomes 0, and a read of 0 bytes tells libzip that the data have
        // ended.
        const auto n = std::min<std::uint64_t>(len, z->left);
        std::memset(data, 0, n);
        z->left -= n;
        return static_cast<zip_int64_t>(n);
      }
      case ZIP_SOURCE_CLOSE: return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        // Announces the full 1 GiB.
        st->size = std::uint64_t{1} << 30;
        st->mtime = 0;
        // libzip looks at the fields whose bits are set in `valid`; without them the size and time
        // above would count as unknown.
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(*st);
      }
      case ZIP_SOURCE_ERROR: return 2 * sizeof(int);
      case ZIP_SOURCE_FREE: return 0;
      case ZIP_SOURCE_SUPPORTS:
        // Lists the commands answered here, closed by -1. Seeking is not among them, so libzip has
        // to read the source from front to back.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
      default: return -1;
    }
  }
};

class Hostile : public ::testing::Test {
 public:
  void SetUp() override {
    // The expected messages in this suite are German, so the locale is set before any reading.
    common::i18n::set_locale("de");
    // The bundle refers to `img`, so the picture that good() packs belongs to it.
    json = bundle_to_json(bundle_with({img.name}));
  }
  fs::path file(const std::string& name) const { return tmp.path / name; }
  // A well-formed archive: export.json, then the image stored.
  std::string good() const {
    // Entry 0 is export.json and entry 1 the picture. The file is written anew on each call.
    make_zip(file("gut.zvx"), {{"export.json", json, ZIP_CM_DEFLATE}, {"media/" + img.name, img.content}});
    return slurp(file("gut.zvx"));
  }
  // `mark` is called on the archive just before zip_close.
  void zip_with(const fs::path& p, const std::vector<Entry>& entries, const std::function<void(zip_t*)>& mark) const {
    // libzip does not copy the buffers handed over here (last argument 0), so `entries` must live
    // until zip_close has returned.
    int err = 0;
    zip_t* za = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    for (const auto& e : entries) {
      const auto i = zip_file_add(za, e.name.c_str(), zip_source_buffer(za, e.content.data(), e.content.size(), 0), 0);
      ASSERT_GE(i, 0);
      zip_set_file_compression(za, static_cast<zip_uint64_t>(i), e.method, 1);
    }
    // Runs while the archive is still open, so it can add entries or set attributes by index; the
    // indexes follow the order of `entries`.
    mark(za);
    // The contents are read and packed here, not when they were added. What `mark` has attached,
    // such as a source's state, must therefore still exist.
    ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
  }
  TempDir tmp;
  Image img = image(5);
  std::string json;
};

// The first reading that refuses a file: the head read, the full read (which examines the
// directory of the media, not their content), or the take-over, which inflates the media.
enum class Stage { Head, Read, TakeOver };

struct Case {
  std::string label;
  // Runs when the case's turn comes, not when the table is built, so a case may use a file that an
  // earlier one has left.
  std::function<fs::path(Hostile&)> make;
  std::string error;  // start of the message
  // Left empty, the usual limits hold. Cases with lowered limits cross a bound with small files,
  // while the message still names the usual figure.
  zvx::Grenzen grenzen{};
  // The earliest stage that must refuse the file; stages before it must succeed and later ones
  // must refuse as well.
  Stage refused_at = Stage::Head;
};

TEST_F(Hostile, EveryHostileFileIsRefusedClearly) {
  const std::string zerr = "Exportdatei-Fehler: ";
  // Makes a `make` function: build the good archive, let `change` edit its bytes, write the result
  // under `name`. Both are captured by value, since the function runs after this call has
  // returned.
  const auto surgery = [](const std::string& name, std::function<void(Raw&)> change) {
    return [name, change](Hostile& h) {
      Raw raw(h.good());
      change(raw);
      spit(h.file(name), raw.bytes);
      return h.file(name);
    };
  };
  const std::string media_name = "media/" + img.name;
  std::vector<Case> cases = {
      {"zip bomb declared honestly",
       [](Hostile& h) {
         // Lives until zip_with returns. That is long enough, as zip_close in there is what reads
         // the source.
         Zeros zeros;
         h.zip_with(h.file("bombe.zvx"), {{"export.json", h.json, ZIP_CM_DEFLATE}}, [&](zip_t* za) {
           const auto i =
               zip_file_add(za, ("media/" + h.img.name).c_str(), zip_source_function(za, Zeros::cb, &zeros), 0);
           zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 1);
         });
         return h.file("bombe.zvx");
       },
       "Bild größer als 10 MB: " + media_name,
       {},
       Stage::Read},
      {"zip bomb declared small",
       [](Hostile& h) {
         // Takes the archive the case above has written, so these two must keep their order.
         Raw raw(slurp(h.file("bombe.zvx")));
         // With 2000 bytes declared, the directory looks harmless and the full read passes; the
         // true size shows when the picture is inflated.
         raw.declared_size("media/" + h.img.name, 2000);
         spit(h.file("bombe2.zvx"), raw.bytes);
         return h.file("bombe2.zvx");
       },
       "Bild größer als 10 MB: " + media_name,
       {},
       Stage::TakeOver},
      {"export.json over its cap",
       [](Hostile& h) {
         // Called for the file it writes; the returned bytes are not needed. The cap of 100 bytes
         // below is then less than export.json holds, although the message speaks of 256 MB.
         h.good();
         return h.file("gut.zvx");
       },
       zerr + "export.json ist größer als 256 MB", zvx::Grenzen{.export_json = 100}},
      {"the sum over its cap",
       [](Hostile& h) {
         // The cap is lowered to 50'000 bytes for the sum of the unpacked sizes. The head read
         // still succeeds; the full read is the first to refuse.
         const Image a = image(1, 30'000), b = image(2, 30'000);
         make_zip(h.file("summe.zvx"),
                  {{"export.json", h.json}, {"media/" + a.name, a.content}, {"media/" + b.name, b.content}});
         return h.file("summe.zvx");
       },
       zerr + "entpackt größer als 2 GB", zvx::Grenzen{.entpackt = 50'000}, Stage::Read},
      {"too many entries",
       [](Hostile& h) {
         std::vector<Entry> entries{{"export.json", h.json}};
         // Five of these and export.json make six entries, one more than the lowered limit of
         // five.
         for (int i = 0; i < 5; ++i) entries.push_back({"x" + std::to_string(i), "x"});
         make_zip(h.file("viele.zvx"), entries);
         return h.file("viele.zvx");
       },
       zerr + "mehr als 100000 Einträge", zvx::Grenzen{.eintraege = 5}},
      {"overlapping entries", surgery("ueber.zvx", [&](Raw& r) { r.alias(media_name, 'x'); }),
       zerr + "Einträge überlappen sich"},
      {"dot-dot name",
       [](Hostile& h) {
         make_zip(h.file("n1.zvx"), {{"export.json", h.json}, {"media/../x.png", "x"}});
         return h.file("n1.zvx");
       },
       zerr + "unzulässiger Eintragsname: „media/../x.png“"},
      {"absolute name",
       [](Hostile& h) {
         make_zip(h.file("n2.zvx"), {{"export.json", h.json}, {"/media/x", "x"}});
         return h.file("n2.zvx");
       },
       zerr + "unzulässiger Eintragsname: „/media/x“"},
      {"media subfolder",
       [](Hostile& h) {
         make_zip(h.file("n3.zvx"), {{"export.json", h.json}, {"media/a/b.png", "x"}});
         return h.file("n3.zvx");
       },
       zerr + "unzulässiger Eintragsname: „media/a/b.png“"},
      {"backslash",
       [](Hostile& h) {
         make_zip(h.file("n4.zvx"), {{"export.json", h.json}, {"media\\x.png", "x"}});
         return h.file("n4.zvx");
       },
       zerr + "unzulässiger Eintragsname: „media\\x.png“"},
      {"NUL in a name", surgery("n5.zvx", [&](Raw& r) { r.name_byte(media_name, 10, '\0'); }), zerr},
      {"symbolic link",
       [](Hostile& h) {
         // The Unix mode sits in the upper 16 bits of the external attributes: 0120000 marks a
         // link, 0777 are its permissions. Entry 1 is the media entry, and its content serves as
         // the link's target.
         h.zip_with(h.file("link.zvx"), {{"export.json", h.json}, {"media/" + h.img.name, "/etc/passwd"}},
                    [](zip_t* za) { zip_file_set_external_attributes(za, 1, 0, ZIP_OPSYS_UNIX, 0120777u << 16); });
         return h.file("link.zvx");
       },
       zerr + "symbolischer Link im Archiv: „" + media_name + "“"},
      {"two export.json",
       [](Hostile& h) {
         // libzip refuses to add the same name twice. The second entry therefore gets a name of
         // equal length, and its character 6, the X, becomes a dot in the finished bytes.
         make_zip(h.file("d1.zvx"), {{"export.json", h.json}, {"exportXjson", h.json}});
         Raw raw(slurp(h.file("d1.zvx")));
         raw.name_byte("exportXjson", 6, '.');
         spit(h.file("d1.zvx"), raw.bytes);
         return h.file("d1.zvx");
       },
       zerr + "doppelter Eintrag: „export.json“"},
      {"two equal media names",
       [](Hostile& h) {
         std::string other = "media/" + h.img.name;
         // The same detour as for two export.json: the final g of the name is X while packing and
         // is put back afterwards.
         other.back() = 'X';
         make_zip(h.file("d2.zvx"),
                  {{"export.json", h.json}, {"media/" + h.img.name, h.img.content}, {other, h.img.content}});
         Raw raw(slurp(h.file("d2.zvx")));
         raw.name_byte(other, other.size() - 1, 'g');
         spit(h.file("d2.zvx"), raw.bytes);
         return h.file("d2.zvx");
       },
       zerr + "doppelter Eintrag: „" + media_name + "“"},
      {"flipped CRC", surgery("crc.zvx", [](Raw& r) { r.crc_flip("export.json"); }), zerr},
      {"encrypted entry",
       [](Hostile& h) {
         // Encrypts entry 0, export.json. The content is sound, and the refusal goes by the
         // encryption itself.
         h.zip_with(h.file("geheim.zvx"), {{"export.json", h.json}},
                    [](zip_t* za) { zip_file_set_encryption(za, 0, ZIP_EM_TRAD_PKWARE, "geheim"); });
         return h.file("geheim.zvx");
       },
       zerr + "verschlüsselter Eintrag: „export.json“"},
      {"method 14", surgery("lzma.zvx", [&](Raw& r) { r.method(media_name, 14); }),
       zerr + "nicht unterstütztes Packverfahren: „" + media_name + "“"},
      {"method 12", surgery("bz.zvx", [](Raw& r) { r.method("export.json", 12); }),
       zerr + "nicht unterstütztes Packverfahren: „export.json“"},
      {"bundle version 4",
       [](Hostile& h) {
         Bundle b = bundle_with({});
         // The archive is well formed; it is the version inside the JSON that is too new, hence a
         // message without the usual prefix.
         b.version = 4;
         make_zip(h.file("v4.zvx"), {{"export.json", bundle_to_json(b)}});
         return h.file("v4.zvx");
       },
       "Der Export stammt aus einer neueren ZentaVio-Version — bitte dort aktualisieren"},
      {"sparse 3 GiB file",
       [](Hostile& h) {
         spit(h.file("gross.zvx"), "PK");
         // Lengthens the two-byte file to 3 GiB with a hole, so hardly any disk space is used. The
         // 64-bit operand keeps the shift from overflowing an int.
         EXPECT_EQ(::truncate(h.file("gross.zvx").c_str(), std::int64_t{3} << 30), 0);
         return h.file("gross.zvx");
       },
       zerr + "die Datei ist größer als 2 GB"},
  };
  // Cut short at eight points, from the first bytes to just before the end record's last byte.
  const std::size_t size = good().size();
  for (const std::size_t cut :
       {std::size_t{1}, std::size_t{2}, std::size_t{20}, std::size_t{40}, size / 3, size / 2, size - 22, size - 1}) {
    // With one byte, just "P" is left and the file does not pass for a ZIP, hence the other
    // message. From two bytes on it counts as a damaged archive. A cut at size - 22 removes
    // exactly the end record.
    cases.push_back({"cut at " + std::to_string(cut),
                     [cut](Hostile& h) {
                       spit(h.file("kurz.zvx"), h.good().substr(0, cut));
                       return h.file("kurz.zvx");
                     },
                     cut < 2 ? "Das ist keine ZentaVio-Exportdatei (weder ZIP noch JSON)" : zerr});
  }

  for (auto& c : cases) {
    // Built once per case; the three stages read the same file.
    const fs::path p = c.make(*this);
    for (const Stage stage : {Stage::Head, Stage::Read, Stage::TakeOver}) {
      const char* shown = stage == Stage::Head ? " (head)" : stage == Stage::Read ? " (read)" : " (take-over)";
      // A fresh folder for each stage, so a leftover of one cannot hide or fake the result of the
      // next.
      TempDir media;
      const auto e = failure_of([&] {
        if (stage == Stage::Head)
          zvx::read_kopf(p, c.grenzen);
        else if (stage == Stage::Read)
          zvx::read(p, c.grenzen);
        else
          zvx::store_media(media.path / "media", zvx::read(p, c.grenzen));
      });
      // Relies on the order of the enumerators: Head before Read before TakeOver. A bomb with a
      // false size has to pass two stages before the third refuses it.
      if (stage < c.refused_at) {
        EXPECT_FALSE(e) << c.label << shown << ": " << e->message();
        continue;
      }
      ASSERT_TRUE(e) << c.label << shown;
      EXPECT_EQ(e->code(), "invalid") << c.label;
      // Compares the beginning, since several cases expect no more than the common prefix; what
      // follows it is left open.
      EXPECT_TRUE(e->message().starts_with(c.error)) << c.label << shown << ": " << e->message();
      EXPECT_FALSE(fs::exists(media.path / "media")) << c.label << shown;
    }
  }
}

// One small file whose export.json holds a record more than a bundle may: every path that reads a
// package refuses it by the count, before the records are built.
TEST_F(Hostile, TinyRecordsAreRefusedByTheirCountOnEveryPath) {
  std::string tiny = R"({"format":"zentavio-export","version":2,"topics":[)";
  // The loop includes max_objects, so there is one record more than allowed: 250001 against a
  // bound of 250000.
  for (std::size_t i = 0; i <= max_objects; ++i) tiny += i == 0 ? R"({"name":"a"})" : R"(,{"name":"a"})";
  tiny += "]}";
  make_zip(file("winzig.zvx"), {{"export.json", tiny, ZIP_CM_DEFLATE}});
  // Deflate shrinks the repeated records to less than a fiftieth. The size of the file gives no
  // warning of what it holds.
  EXPECT_LT(fs::file_size(file("winzig.zvx")), tiny.size() / 50);
  const std::string because = "more than 250000 records and values";
  // Set up after the text and the archive exist and before the first reader runs, and queried
  // after the last one.
  const zv::testing::PeakGrowth peak(::getpid());
  const std::vector<std::pair<std::string, std::function<void()>>> paths = {
      {"head read", [&] { zvx::read_kopf(file("winzig.zvx")); }},
      {"full read", [&] { zvx::read(file("winzig.zvx")); }},
      {"pasted text", [&] { zvx::read_json(tiny); }},
  };
  for (const auto& [label, read] : paths) {
    const auto e = failure_of(read);
    ASSERT_TRUE(e) << label;
    // Searched anywhere in the message, because other text may surround the reason.
    EXPECT_NE(e->message().find(because), std::string::npos) << label << ": " << e->message();
  }
  // check_json hands the error back in its result instead of throwing, so it is tested apart from
  // the list above.
  const auto checked = check_json(tiny);
  ASSERT_TRUE(checked.error);
  EXPECT_NE(checked.error->find(because), std::string::npos) << *checked.error;
  // Five million of these built cost gigabytes; refused by the count, the text is all there is.
  EXPECT_LT(peak.bytes(), std::uint64_t{64} << 20);
}

// Values that are no records cost the reader many times their few bytes each: strings, numbers
// and empty arrays count against the bound as well, wherever they stand, also in a key the reader
// passes over.
TEST_F(Hostile, TinyValuesAreRefusedByTheirCountOnEveryPath) {
  // Joins max_values + 1 copies with commas, one more than the bound allows. Reserving the full
  // length first avoids regrowing a text of several megabytes.
  const auto many = [](std::string_view one) {
    std::string out;
    out.reserve((one.size() + 1) * (max_values + 1));
    for (std::size_t i = 0; i <= max_values; ++i) {
      if (i != 0) out += ',';
      out += one;
    }
    return out;
  };
  // Both pieces break off in the middle of an object. Each shape has to close what it opened: in
  // the zeros case the last four characters end the options, the question, the list and the
  // bundle.
  const std::string head = R"({"format":"zentavio-export","version":2,)";
  const std::string question = R"({"qtype":"single","title":"t","options_json":)";
  struct Shape {
    std::string label;
    std::string text;
  };
  const std::vector<Shape> shapes = {
      {"empty strings in source_path", head + R"("source_path":[)" + many(R"("")") + "]}"},
      {"empty arrays in options", head + R"("questions":[)" + question + R"({"x":[)" + many("[]") + "]}}]}"},
      {"zeros in options", head + R"("questions":[)" + question + "[" + many("0") + "]}]}"},
      {"nulls under a key nobody reads", head + R"("neu":[)" + many("null") + "]}"},
  };
  const std::string because = "more than 2000000 values";
  for (const auto& shape : shapes) {
    make_zip(file("werte.zvx"), {{"export.json", shape.text, ZIP_CM_DEFLATE}});
    // A new measurement for each shape, so that one shape's peak is not charged to the next.
    const zv::testing::PeakGrowth peak(::getpid());
    const std::vector<std::pair<std::string, std::function<void()>>> paths = {
        {"head read", [&] { zvx::read_kopf(file("werte.zvx")); }},
        {"full read", [&] { zvx::read(file("werte.zvx")); }},
        {"pasted text", [&] { zvx::read_json(shape.text); }},
    };
    for (const auto& [label, read] : paths) {
      const auto e = failure_of(read);
      ASSERT_TRUE(e) << shape.label << ", " << label;
      EXPECT_NE(e->message().find(because), std::string::npos) << shape.label << ", " << label << ": " << e->message();
    }
    // Built whole, a few megabytes of these cost hundreds; refused by the count, a bounded share.
    EXPECT_LT(peak.bytes(), std::uint64_t{192} << 20) << shape.label << " of " << shape.text.size() << " bytes";
  }
}

TEST_F(Hostile, AnExportTheReaderWouldRefuseIsNotWritten) {
  Bundle objects = bundle_with({});
  // One topic more than the object bound allows.
  objects.topics.resize(max_objects + 1);
  for (auto& t : objects.topics) t.name = "a";
  // Two million empty strings and the bundle's own values: far under the object bound, past the value bound.
  Bundle values = bundle_with({});
  values.source_path.resize(max_values);
  Bundle at_bound = bundle_with({});
  // Leaves room for 1000 further values, so that the bundle's own fields do not push it over the
  // bound: 1999000 strings must still be written and read.
  at_bound.source_path.resize(max_values - 1'000);
  struct Case {
    std::string label;
    // A reference, to spare copying millions of strings; the bundles above outlive the table.
    const Bundle& bundle;
    std::string because;  // empty: written and read back
  };
  const std::vector<Case> cases = {
      {"objects", objects, "more than 250000 records"},
      {"values", values, "more than 2000000 values"},
      {"values under the bound", at_bound, ""},
  };
  for (const auto& c : cases) {
    const auto e = failure_of([&] { zvx::write(file(c.label + ".zvx"), c.bundle, tmp.path); });
    if (c.because.empty()) {
      EXPECT_FALSE(e) << c.label << ": " << e->message();
      // Reading the file back shows that writer and reader agree on the bound, not merely that the
      // writing succeeded.
      EXPECT_EQ(zvx::read(file(c.label + ".zvx")).bundle.source_path.size(), c.bundle.source_path.size()) << c.label;
      continue;
    }
    ASSERT_TRUE(e) << c.label;
    EXPECT_NE(
        e->message().find("Exportdatei-Fehler: diese Auswahl ergäbe eine Datei, die sich nicht wieder einlesen ließe"),
        std::string::npos)
        << c.label << ": " << e->message();
    EXPECT_NE(e->message().find(c.because), std::string::npos) << c.label << ": " << e->message();
    // The refusal must not leave a file behind, not even a partial one.
    EXPECT_FALSE(fs::exists(file(c.label + ".zvx"))) << c.label;
  }
}

TEST_F(Hostile, PastedTextOverItsCap) {
  // Blanks before a JSON text are legal, and they fill the cap exactly. The bundle appended below
  // brings the text over it.
  const std::string text(std::size_t{256} << 20, ' ');
  const auto e = failure_of([&] { zvx::read_json(text + bundle_to_json(bundle_with({}))); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(), "Exportdatei-Fehler: der JSON-Text ist größer als 256 MB");
}

TEST_F(Hostile, ARefusedImportWritesNothing) {
  zv::testing::Bench bench;
  commands::transfer::bind(bench.registry);
  // A new database in memory, so the count of 0 at the end does not depend on earlier data.
  bench.state.store = std::make_shared<store::Store>(store::Store::open_in_memory());
  // The folder below which an import would put its media; its "media" subfolder is checked at the
  // end.
  bench.app.dir = tmp.path / "daten";
  // The image is fine, export.json is not: nothing may be stored, neither media nor rows.
  Raw raw(good());
  raw.crc_flip("export.json");
  spit(file("crc.zvx"), raw.bytes);
  // Here export.json and the first picture are fine, but the second entry carries the name of
  // image 7 with the content of image 5. An import that stored while still checking would leave
  // the first picture behind.
  make_zip(file("falsch.zvx"), {{"export.json", bundle_to_json(bundle_with({img.name, image(7).name}))},
                                {"media/" + img.name, img.content},
                                {"media/" + image(7).name, img.content}});
  for (const char* name : {"crc.zvx", "falsch.zvx"}) {
    // Goes through the registered command, with its arguments as JSON text, so the command's own
    // order of checking and storing is tested too.
    const auto answer = bench.call("transfer_import", nlohmann::json{{"path", file(name).string()}}.dump());
    ASSERT_TRUE(answer);
    // The command reports the refusal in its answer; `ok` is false and nothing is thrown to the
    // caller.
    EXPECT_FALSE(answer->ok) << name << answer->json;
    EXPECT_FALSE(fs::exists(tmp.path / "daten" / "media")) << name;
    // A bad media entry must keep the rows out as well, although the bundle itself could be read.
    EXPECT_EQ(bench.state.store->with([](SQLite::Database& db) {
      return store::sql::one<std::int64_t>(db, "SELECT count(*) FROM questions");
    }),
              0)
        << name;
  }
}

}  // namespace
}  // namespace zv::transfer::testing
