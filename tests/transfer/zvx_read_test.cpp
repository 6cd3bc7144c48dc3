// Reading exchange files and bundle texts: the brace search, the backslash repair, the messages
// with their positions, the head read and the proven take-over of media.
#include <gtest/gtest.h>

#include "common/text.hpp"
#include "transfer/preview.hpp"
#include "zvx_fixture.hpp"

namespace zv::transfer::testing {
namespace {

// The body goes in unescaped, so a backslash given by a test reaches the reader as it stands,
// valid JSON or not.
std::string bundle_text(std::string_view body_json) {
  return std::string(
             R"({"format":"zentavio-export","version":2,"questions":[{"qtype":"open","title":"Q","body_md":")") +
         std::string(body_json) + R"(","options_json":{}}]})";
}

struct TextCase {
  std::string label;
  std::string text;
  std::string body;   // expected body of the question when the read succeeds
  // Empty when the read must succeed; the loop decides by this field which outcome counts as
  // right.
  std::string error;  // expected message, or its start when it ends in "…"
};

TEST(ZvxReadJson, TextsAroundTheBundleAndTheirMessages) {
  common::i18n::set_locale("de");
  const std::string neither = "Das ist keine ZentaVio-Exportdatei (weder ZIP noch JSON)";
  // In the repair rows the whole text decides. \frac and \theta alone are valid JSON escapes and
  // become a form feed and a tab, each followed by the remaining letters. One \alpha makes the
  // text invalid, and then \frac is kept as a command too. The table's last row shows the finer
  // choice: \neq keeps its backslash, while \newline and \nothing still begin with a line break.
  const std::vector<TextCase> cases = {
      {"fence", "Hier ist der Export:\n```json\n" + bundle_text("x") + "\n```\nViel Spaß", "x", ""},
      {"later brace at a line start", "Die Form {so} zuerst\n  " + bundle_text("y") + "\n", "y", ""},
      {"only brace inside a line", "Bitte sehr: " + bundle_text("z"), "z", ""},
      {"empty", "", "", neither},
      {"no brace", "nur Text", "", neither},
      {"unrelated broken JSON", "{\"a\": 1,,}", "", neither},
      {"missing comma", "Vorwort\n\n{\"format\":\"zentavio-export\"\n \"version\":2}", "",
       "Exportdatei-Fehler: kein gültiges JSON in Zeile 2, Spalte …"},
      {"ends inside", "{\"format\":\"zentavio-export\",\"version\":2,", "",
       "Exportdatei-Fehler: die Datei endet mitten im JSON-Text (Zeile 1, Spalte …"},
      {"not a bundle", "{\"a\":1}", "", "Exportdatei-Fehler: unerwarteter Inhalt in Zeile 1, Spalte …"},
      {"newer version", R"({"format":"zentavio-export","version":4,"questions":[]})", "",
       "Der Export stammt aus einer neueren ZentaVio-Version — bitte dort aktualisieren"},
      {"no content", R"({"format":"zentavio-export","version":2})", "", "Die Datei enthält keine Inhalte"},
      {"alpha repaired", bundle_text(R"(\alpha)"), "\\alpha", ""},
      {"frac and theta read as escapes", bundle_text(R"(\frac \theta)"), "\frac \theta", ""},
      {"frac repaired with alpha", bundle_text(R"(\frac \alpha)"), "\\frac \\alpha", ""},
      {"repair table",
       bundle_text(R"(\alpha|\newline|\neq|\not |\notin |\nothing|\t1|\u00e4|\uparrow|\"|\\|\/|\nu\sum)"),
       "\\alpha|\newline|\\neq|\\not |\\notin |\nothing|\t1|ä|\\uparrow|\"|\\|/|\\nu\\sum", ""},
  };
  for (const auto& c : cases) {
    try {
      const Bundle b = zvx::read_json(c.text);
      // Getting this far means that nothing was thrown, which is wrong for a row that expects a
      // message.
      EXPECT_TRUE(c.error.empty()) << c.label << ": read although " << c.error;
      // Must stop the test on failure, as the next line reads element 0.
      ASSERT_EQ(b.questions.size(), 1u) << c.label;
      EXPECT_EQ(b.questions[0].body_md, c.body) << c.label;
    } catch (const AppError& e) {
      ASSERT_FALSE(c.error.empty()) << c.label << ": " << e.message();
      EXPECT_EQ(e.code(), "invalid") << c.label;
      // The ellipsis is a mark of this table and not part of the message. It takes several bytes
      // in UTF-8, so its length is measured instead of taken as 1.
      if (c.error.ends_with("…"))
        EXPECT_TRUE(e.message().starts_with(c.error.substr(0, c.error.size() - std::string("…").size())))
            << c.label << ": " << e.message();
      else
        EXPECT_EQ(e.message(), c.error) << c.label;
    }
  }
}

TEST(ZvxReadJson, PositionsCountFromTheBraceAndFromTheRepairedText) {
  // The locale holds for the whole process, which is why German is set again at the end.
  common::i18n::set_locale("en");
  // The fault sits on the brace's second line; three lines of prose before it do not count.
  const auto e = failure_of([] { zvx::read_json("a\nb\nc\n{\"format\":\"zentavio-export\",\n\"version\" 2}"); });
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->message().starts_with("Export file error: not valid JSON at line 2, column ")) << e->message();
  common::i18n::set_locale("de");
}

TEST(ZvxRepair, BackslashAtTheEndAndOutsideStrings) {
  // A backslash with nothing after it cannot begin an escape, so it is doubled, even though the
  // string is never closed.
  EXPECT_EQ(zvx::repair_backslashes("\"ab\\"), "\"ab\\\\");
  // The repair follows the quotes: the first \x stands outside a string and is left alone, the
  // second stands inside and gets its backslash doubled.
  EXPECT_EQ(zvx::repair_backslashes("\\x \"\\x\""), "\\x \"\\\\x\"");
  EXPECT_EQ(zvx::repair_backslashes("\"\\u12\""), "\"\\\\u12\"");
}

class ZvxFiles : public ::testing::Test {
 protected:
  void SetUp() override { common::i18n::set_locale("de"); }
  // Returns an empty text when the read succeeds, so comparing with "" asserts success.
  std::string message_of_read(const fs::path& p) {
    const auto e = failure_of([&] { zvx::read(p); });
    return e ? e->message() : "";
  }
  TempDir tmp;
};

TEST_F(ZvxFiles, ShortFilesAndArchiveShapes) {
  const Image img = image(1);
  const std::string json = bundle_to_json(bundle_with({img.name}));
  spit(tmp.path / "leer", "");
  // One byte, the first half of the ZIP signature: too short to be taken for an archive.
  spit(tmp.path / "eins", "P");
  // export.json must lie at the top level; inside a folder it counts as missing, just as under
  // another name.
  make_zip(tmp.path / "ordner.zvx", {{"daten/export.json", json}});
  make_zip(tmp.path / "anders.zvx", {{"bundle.json", json}});
  // The same trailing text is tried twice. Inside an archive export.json has to be pure JSON and
  // the text is an error; in a loose file, words around the bundle are accepted.
  make_zip(tmp.path / "nachsatz.zvx", {{"export.json", json + "\nund mehr"}});
  spit(tmp.path / "nachsatz.json", json + "\nund mehr");
  // An unrelated file and an entry for the folder itself do no harm: the archive is read, and
  // neither appears among the media.
  make_zip(tmp.path / "fremd.zvx", {{"export.json", json, ZIP_CM_DEFLATE},
                                    {"liesmich.txt", "x"},
                                    {"media/", ""},
                                    {"media/" + img.name, img.content}});

  const std::string neither = "Das ist keine ZentaVio-Exportdatei (weder ZIP noch JSON)";
  const std::string missing = "Das ist keine ZentaVio-Exportdatei (export.json fehlt)";
  EXPECT_EQ(message_of_read(tmp.path / "leer"), neither);
  EXPECT_EQ(message_of_read(tmp.path / "eins"), neither);
  EXPECT_EQ(message_of_read(tmp.path / "ordner.zvx"), missing);
  EXPECT_EQ(message_of_read(tmp.path / "anders.zvx"), missing);
  EXPECT_TRUE(
      message_of_read(tmp.path / "nachsatz.zvx").starts_with("Exportdatei-Fehler: kein gültiges JSON in Zeile "));
  EXPECT_EQ(message_of_read(tmp.path / "nachsatz.json"), "");
  // A file that cannot be opened has the code "io", unlike the "invalid" of bad content.
  EXPECT_EQ(failure_of([&] { zvx::read(tmp.path / "fehlt.zvx"); })->code(), "io");

  const auto read = zvx::read(tmp.path / "fremd.zvx");
  // The list holds bare names, without the "media/" they carry in the archive.
  ASSERT_EQ(read.media, std::vector<std::string>{img.name});
  EXPECT_EQ(zvx::store_media(tmp.path / "media", read), 1u);
  EXPECT_EQ(slurp(tmp.path / "media" / img.name), img.content);
  // A JSON file brings no pictures along, even if its bundle refers to one.
  EXPECT_TRUE(zvx::read(tmp.path / "nachsatz.json").media.empty());
}

TEST_F(ZvxFiles, HeadReadEqualsTheFullReadAndOpensNoMedia) {
  TempDir media;
  const Image a = image(1), b = image(2);
  // The writer gets this folder as its source, so the pictures must lie there under the names the
  // bundle uses.
  spit(media.path / a.name, a.content);
  spit(media.path / b.name, b.content);
  const Bundle bundle = bundle_with({a.name, b.name}, "Notiz");
  zvx::write(tmp.path / "p.zvx", bundle, media.path);
  zvx::write(tmp.path / "p.json", bundle, media.path);
  // Comparing the serialised bundles covers their whole content, for the archive and for the plain
  // JSON alike.
  for (const char* name : {"p.zvx", "p.json"})
    EXPECT_EQ(bundle_to_json(zvx::read_kopf(tmp.path / name)), bundle_to_json(zvx::read(tmp.path / name).bundle))
        << name;

  // A damaged media entry stops the take-over of the media, before any is stored; reading the
  // bundle and listing the media's names do not inflate them.
  std::string bytes = slurp(tmp.path / "p.zvx");
  // Finding the picture's raw bytes works because the archive stores it without packing; if that
  // changed, the check below would stop the test.
  const auto at = bytes.find(b.content.substr(0, 64));
  ASSERT_NE(at, std::string::npos);
  // An XOR with a value other than zero is sure to change the byte. The length stays the same, so
  // the headers still fit and the damage lies in the content alone.
  bytes[at + 10] = static_cast<char>(bytes[at + 10] ^ 0x55);
  spit(tmp.path / "kaputt.zvx", bytes);
  // Must succeed: the damage lies in a place this reading does not look at.
  const auto read = zvx::read(tmp.path / "kaputt.zvx");
  EXPECT_EQ(read.media, (std::vector<std::string>{std::min(a.name, b.name), std::max(a.name, b.name)}));  // byte order
  const auto e = failure_of([&] { zvx::store_media(tmp.path / "media", read); });
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->message().starts_with("Exportdatei-Fehler: ")) << e->message();
  // The intact picture must not be there either; a missing folder shows that storing had not
  // begun.
  EXPECT_FALSE(fs::exists(tmp.path / "media"));
  EXPECT_EQ(bundle_to_json(zvx::read_kopf(tmp.path / "kaputt.zvx")), bundle_to_json(bundle));
}

TEST_F(ZvxFiles, MediaAreProvenBeforeAnyIsStored) {
  const Image a = image(1), b = image(2);
  // One byte over the limit, the smallest size that must be refused.
  const std::string big(media::kMaxImageBytes + 1, 'x');
  struct Case {
    std::string label;
    std::string name;  // of the bad entry, below "media/"
    std::string content;
    std::string error;
  };
  const std::string mismatch = "Bilddatei passt nicht zu ihrem Namen (beschädigter Export): media/";
  // The right hash of the right content, but in capitals. The name has to match in its exact
  // spelling.
  const std::string upper = common::text::to_upper(media::sha256_hex(a.content)) + ".png";
  // This page is packed under its true hash, so the hash alone would let it pass; what gives it
  // away is that the content is no picture of the type its ending claims.
  const std::string page = "<!DOCTYPE html><html><body><script>alert(1)</script></body></html>";
  // Begins with the JPEG signature but is named .png further down: a picture type that is known,
  // under the wrong ending.
  const std::string jpeg = "\xFF\xD8\xFF\xE0" + std::string(100, 'j');
  const std::vector<Case> cases = {
      {"content of another image", a.name, b.content, mismatch + a.name},
      {"upper-case hash", upper, a.content, mismatch + upper},
      {"empty", media::sha256_hex("") + ".png", "", "Leere Bilddaten"},
      {"too large", media::content_name(big, "png"), big,
       "Bild größer als 10 MB: media/" + media::content_name(big, "png")},
      {"a web page named as its hash", media::content_name(page, "png"), page,
       mismatch + media::content_name(page, "png")},
      {"a picture of another type", media::content_name(jpeg, "png"), jpeg,
       mismatch + media::content_name(jpeg, "png")},
      {"no svg element", media::content_name(page, "svg"), page, mismatch + media::content_name(page, "svg")},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The bundle refers to both names. Without that the bad entry would be passed over as
    // unrelated and its content not examined.
    const std::string json = bundle_to_json(bundle_with({b.name, c.name}));
    // The good picture stands before the bad one, so storing entry by entry would already have
    // written it when the fault is found.
    make_zip(dir.path / "p.zvx",
             {{"export.json", json}, {"media/" + b.name, b.content}, {"media/" + c.name, c.content}});
    const auto e = failure_of([&] { zvx::store_media(dir.path / "media", zvx::read(dir.path / "p.zvx")); });
    ASSERT_TRUE(e) << c.label;
    if (c.error.ends_with("…"))
      EXPECT_TRUE(e->message().starts_with("Nicht unterstützter Bildtyp: ")) << c.label << ": " << e->message();
    else
      EXPECT_EQ(e->message(), c.error) << c.label;
    EXPECT_FALSE(fs::exists(dir.path / "media")) << c.label << ": stored before the proof";
  }

  TempDir dir;
  const std::string json = bundle_to_json(bundle_with({a.name, b.name}));
  // Both pictures are missing from the archive. That is no error: nothing is stored, the result is
  // 0, and the folder is not even created.
  make_zip(dir.path / "leer.zvx", {{"export.json", json}});
  EXPECT_EQ(zvx::store_media(dir.path / "media", zvx::read(dir.path / "leer.zvx")), 0u);
  EXPECT_FALSE(fs::exists(dir.path / "media"));
  make_zip(dir.path / "p.zvx", {{"export.json", json}, {"media/" + a.name, a.content}, {"media/" + b.name, b.content}});
  EXPECT_EQ(zvx::store_media(dir.path / "media", zvx::read(dir.path / "p.zvx")), 2u);
  EXPECT_EQ(slurp(dir.path / "media" / a.name), a.content);
  EXPECT_EQ(slurp(dir.path / "media" / b.name), b.content);
  // Shows that an XML declaration before the svg element is accepted; the web page above, named
  // .svg, lacks that element and is refused.
  const std::string svg = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  const std::string svg_name = media::content_name(svg, "svg");
  make_zip(dir.path / "svg.zvx",
           {{"export.json", bundle_to_json(bundle_with({svg_name}))}, {"media/" + svg_name, svg}});
  // The folder already holds the two pictures from before. The result counts what this archive
  // brought, hence 1 and not 3.
  EXPECT_EQ(zvx::store_media(dir.path / "media", zvx::read(dir.path / "svg.zvx")), 1u);
  EXPECT_EQ(slurp(dir.path / "media" / svg_name), svg);
}

// Entries no question, scenario or playlist refers to are neither listed nor stored, so that the
// preview's count is what the take-over writes.
TEST_F(ZvxFiles, OnlyMediaTheBundleRefersToAreTakenOver) {
  const Image a = image(1), b = image(2), c = image(3);
  // Three situations at once: `a` is referred to and packed, `c` is referred to but not packed,
  // and `b` is packed but not referred to.
  const Bundle bundle = bundle_with({a.name, c.name});
  std::vector<Entry> entries = {
      {"export.json", bundle_to_json(bundle)}, {"media/" + a.name, a.content}, {"media/" + b.name, b.content}};
  // Fifty further pictures, valid under their own names, so that nothing but the missing reference
  // can keep them out.
  for (int i = 10; i < 60; ++i) {
    const Image extra = image(i, 1000);
    entries.push_back({"media/" + extra.name, extra.content});
  }
  // Names no text can refer to: jpeg is no stored extension, exe no image type.
  entries.push_back({"media/" + media::sha256_hex(a.content) + ".jpeg", a.content});
  entries.push_back({"media/" + media::content_name(a.content, "exe"), a.content});
  make_zip(tmp.path / "p.zvx", entries);
  const auto read = zvx::read(tmp.path / "p.zvx");
  EXPECT_EQ(read.media, std::vector<std::string>{a.name});
  // The preview gets the list from the read, so its count rests on the same choice that
  // store_media acts on.
  const Preview p = preview(read.bundle, read.media);
  EXPECT_EQ(p.media, 1);
  // This is `c`, which the bundle refers to and the archive lacks.
  EXPECT_EQ(p.media_missing, 1);
  EXPECT_EQ(zvx::store_media(tmp.path / "media", read), 1u);
  // Looks at the folder itself, since the returned number alone would not show a file stored
  // beyond the one counted.
  std::vector<std::string> stored;
  for (const auto& f : fs::directory_iterator(tmp.path / "media")) stored.push_back(f.path().filename().string());
  EXPECT_EQ(stored, std::vector<std::string>{a.name});
}

}  // namespace
}  // namespace zv::transfer::testing
