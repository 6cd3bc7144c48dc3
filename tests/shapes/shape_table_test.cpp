// The shape table: every reader of outside input meets hostile shapes at 1x, 4x and 16x their size,
// each in a forked child under an address-space and a CPU-time limit. It must answer or refuse (no
// crash, no exception the program does not expect), its peak memory (resident, and committed with
// room reserved) must stay within the readers' bound (a small multiple of the input plus a
// constant), and from each scale to the next its CPU time must grow about linearly and each further
// byte of input cost at most the bound's bytes per byte. The figures of every row are printed as a
// table at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "api/mcp.hpp"
#include "common/json/strict.hpp"
#include "transfer/import_record.hpp"
#include "eingabe.hpp"
#include "shapes/inputs.hpp"
#include "support/child_run.hpp"
#include "support/committed_memory.hpp"

namespace zv::shapes {
namespace {

using Make = std::function<Input(std::size_t k)>;

// One row of the table. `make` must also work for k = 0, where it yields the frame without the
// repeated part, and must not depend on earlier calls: the test calls it once per scale, and
// write_seed may call it once more.
struct Shape {
  std::string reader;  // the fuzz target that reads it
  std::string name;
  Make make;
  // A fault of the reader being mended elsewhere: the row is skipped, naming it.
  std::string known_fault;
  // Records per 1x of a shape the reader stops at its record limit (the import's questions): its
  // memory is judged where that limit stops it, not by each further byte alone.
  std::size_t records_per_scale = 0;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages in
// place of the object's raw bytes.
void PrintTo(const Shape& shape, std::ostream* os) { *os << shape.reader << " / " << shape.name; }

// ---- inputs of the readers ------------------------------------------------------------------------

std::string bundle_with_questions(std::string_view questions, std::string_view head = {}) {
  // `head` goes in unchanged between the version and the topics, so it is either empty or starts
  // with a comma, as kStab does.
  return std::string(R"({"format":"zentavio-export","version":2)") + std::string(head) +
         R"(,"topics":[{"name":"Physik","questions":[)" + std::string(questions) + "]}]}";
}

// Body and options are pasted in without escaping: the body must already be valid inside a JSON
// string, and the options must be a whole JSON value. A body of \frac therefore reads as the JSON
// escape \f followed by the letters rac.
std::string question(std::string_view body, std::string_view options = "{}") {
  return std::string(R"({"qtype":"open","title":"Frage","body_md":")") + std::string(body) + R"(","options_json":)" +
         std::string(options) + "}";
}

std::string many_questions(std::size_t n) {
  std::string out;
  // The comma comes before each question but the first, so n = 0 gives an empty string and the
  // bundle an empty, still valid array.
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + question("x");
  return out;
}

constexpr std::string_view kStab =
    R"(,"staffelstab":{"wurzel":"0123456789abcdef0123456789abcdef","art":"topic","von":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
    R"("von_name":"Frau Berg","an":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","stab":true,"lauf":3,"gesendet":"2026-12-01T10:00:00Z"})";

// The archive with its central directory claiming `claimed` unpacked bytes for every member.
Input sizes_claimed(Input archive, std::uint32_t claimed) {
  std::string& b = archive.bytes;
  // Each central directory header starts with this signature and holds the member's unpacked size
  // at offset 24, four bytes, low byte first: 0x7fffffff is written as ff ff ff 7f. The search
  // resumes behind the signature just found, otherwise it would find the same one again.
  for (std::size_t at = b.find("PK\x01\x02"); at != std::string::npos; at = b.find("PK\x01\x02", at + 4))
    for (int i = 0; i < 4; ++i) b[at + 24 + i] = static_cast<char>((claimed >> (8 * i)) & 0xff);
  // `measure` is left as zipped computed it, so the reader is held to what the members really
  // unpack to and not to the claimed size.
  return archive;
}

std::string ping_lines(std::size_t n) { return repeat("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n", n); }

// Each extra header must bring its own line end, because the last CRLF added here is the blank
// line that closes the request head.
std::string http_request(std::string_view target, std::string_view extra_headers = {}) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:8716\r\nAuthorization: Bearer zv_fuzz\r\n" +
         std::string(extra_headers) + "\r\n";
}

std::string phone(std::string_view t, std::string_view d) {
  return R"({"v":2,"t":")" + std::string(t) + R"(","d":)" + std::string(d) + "}";
}

std::string xlsx_row(std::string_view cells) { return "<row>" + std::string(cells) + "</row>"; }
// The text is pasted as raw XML, so an entity passed in stays an entity that the reader has to
// decode.
std::string inline_cell(std::string_view text) {
  return R"(<c t="inlineStr"><is><t>)" + std::string(text) + "</t></is></c>";
}

// The running id (k0, k1 and so on) keeps the rows apart although they all carry the same name.
std::string participant_rows(std::size_t n) {
  std::string out = "Name;Vorname;Kennung\n";
  for (std::size_t i = 0; i < n; ++i) out += "Berg;Ana;k" + std::to_string(i) + "\n";
  return out;
}

// The office suite's xls of a class list, its sheet's dimension record declaring `rows` x 256 cells
// (the record lies whole in one mini sector of the file).
Input xls_declaring(std::uint32_t rows) {
  std::string file = zv::testing::read_file(std::string(ZV_TEST_FIXTURES) + "/courses/klasse.xls");
  // The record opens with its id 0x0200 and its length 14, both low byte first. The explicit count
  // of 4 is needed because the text contains NUL bytes, and a plain C string would end at the
  // first of them.
  const std::size_t at = file.find(std::string("\x00\x02\x0e\x00", 4));
  // npos + 8 wraps round to 7, so without this check a fixture lacking the record would have its
  // first bytes overwritten instead.
  if (at == std::string::npos) throw std::runtime_error("klasse.xls has no dimension record");
  // Behind the 4-byte record header come the first row in four bytes and then, at offset 8, the
  // row after the last one. 4,096 rows are written as 00 10 00 00.
  for (int i = 0; i < 4; ++i) file[at + 8 + i] = static_cast<char>((rows >> (8 * i)) & 0xff);
  // Offset 14 holds the column after the last one in two bytes, low byte first: 00 01 is 256.
  file[at + 14] = 0;
  file[at + 15] = 1;
  return plain(std::move(file));
}

// A question row for the merge's check: type, options, title, text, solution, no time, no
// difficulty, then the first date column.
std::string merge_row(std::string_view options, std::string_view date = "2026-01-01 00:00:00") {
  using namespace std::string_literals;
  // Each field is a NUL, a letter and its value: t stands before a text, n marks the absent time
  // and difficulty and has no value. The s suffix keeps the NULs in the string; a plain literal
  // would be cut off at its first byte.
  return "\0tmc_single\0t"s + std::string(options) + "\0tTitel\0tText\0t\0n\0n\0t"s + std::string(date);
}

// ---- the table ------------------------------------------------------------------------------------

std::vector<Shape> shapes() {
  std::vector<Shape> s;
  // records_per_scale is no parameter here. Rows that need it set it through s.back() directly
  // after their own add, so no other add may come between the two.
  const auto add = [&](std::string reader, std::string name, Make make, std::string fault = {}) {
    s.push_back({std::move(reader), std::move(name), std::move(make), std::move(fault)});
  };

  // GIFT
  // Tiny records stay below the import's 10,000 questions at 16x: past them it refuses at once.
  add("gift", "many tiny records", [](std::size_t k) { return plain(repeat("::t::a{T}\n\n", 560 * k)); });
  // At 16x that makes 560 * 16 = 8,960 questions. The test uses this number to project the memory
  // from the measured scales up to the record limit.
  s.back().records_per_scale = 560;
  // 640,000 levels at 16x: a reader that called itself once per brace would need as many stack
  // frames.
  add("gift", "deep nesting of braces",
      [](std::size_t k) { return plain("a" + repeat("{", 40'000 * k) + "T" + repeat("}", 40'000 * k)); });
  add("gift", "one question, very many answers",
      [](std::size_t k) { return plain("a{" + repeat("~b", 32'000 * k) + "}"); });
  add("gift", "one matching question, very many pairs",
      [](std::size_t k) { return plain("a{" + repeat("=x -> y ", 8'000 * k) + "}"); });
  // A reader that looked ahead from each '&' for the end of an entity would read the rest of the
  // run each time, and its time would grow with the square of the length.
  add("gift", "run of '&'", [](std::size_t k) { return plain("a" + repeat("&", 64'000 * k) + "{T}"); });
  add("gift", "run of '\\'", [](std::size_t k) { return plain("a" + repeat("\\", 64'000 * k) + "{T}"); });
  // The backslashes escape both signs, so the whole run stays text of the one answer that begins
  // at '='.
  add("gift", "run of '~' and '='", [](std::size_t k) { return plain("a{=x" + repeat("\\~\\=", 16'000 * k) + "}"); });
  add("gift", "blank lines inside an open block",
      [](std::size_t k) { return plain("a{=x" + repeat("\n\n~y", 16'000 * k) + "\n}"); });
  // The byte e4 opens a three-byte sequence in UTF-8, and the brace behind it cannot continue one,
  // so each record is malformed on its own.
  add("gift", "not UTF-8", [](std::size_t k) { return plain(repeat("a\xe4{T}\n\n", 560 * k)); });
  s.back().records_per_scale = 560;

  // Aiken
  add("aiken", "many tiny records",
      [](std::size_t k) { return plain(repeat("F\nA. a\nB. b\nANSWER: A\n\n", 560 * k)); });
  s.back().records_per_scale = 560;
  add("aiken", "one question, very many options",
      [](std::size_t k) { return plain("F\n" + repeat("A. x\n", 12'000 * k) + "ANSWER: A\n"); });
  add("aiken", "one very long stem",
      [](std::size_t k) { return plain(repeat("x", 64'000 * k) + "\nA. a\nANSWER: A\n"); });
  add("aiken", "run of answer lines",
      [](std::size_t k) { return plain("F\nA. a\n" + repeat("ANSWER: A\n", 6'000 * k)); });
  add("aiken", "not UTF-8", [](std::size_t k) { return plain(repeat("F\xe4\nA. a\nANSWER: A\n\n", 560 * k)); });
  s.back().records_per_scale = 560;

  // Moodle XML
  const auto moodle = [](std::string_view questions) {
    return plain(R"(<?xml version="1.0" encoding="UTF-8"?><quiz>)" + std::string(questions) + "</quiz>");
  };
  const std::string tf =
      R"(<question type="truefalse"><name><text>n</text></name><questiontext format="html"><text>q</text></questiontext><answer fraction="100"><text>true</text></answer><answer fraction="0"><text>false</text></answer></question>)";
  add("moodle", "many tiny records", [=](std::size_t k) { return moodle(repeat(tf, 300 * k)); });
  add("moodle", "deep nesting",
      [=](std::size_t k) { return moodle(repeat("<a>", 20'000 * k) + repeat("</a>", 20'000 * k)); });
  add("moodle", "one question, very many answers", [=](std::size_t k) {
    return moodle(
        R"(<question type="multichoice"><name><text>n</text></name><questiontext><text>q</text></questiontext>)" +
        repeat(R"(<answer fraction="0"><text>x</text></answer>)", 2'000 * k) + "</question>");
  });
  // Two layers of escaping: decoding the XML turns each piece into an HTML entity, and decoding
  // that as HTML leaves a single '&'.
  add("moodle", "run of '&amp;' in HTML", [=](std::size_t k) {
    return moodle(R"(<question type="essay"><name><text>n</text></name><questiontext format="html"><text>)" +
                  repeat("&amp;amp;", 64'000 * k) + "</text></questiontext></question>");
  });
  add("moodle", "run of character references", [=](std::size_t k) {
    return moodle(R"(<question type="essay"><name><text>n</text></name><questiontext><text>)" +
                  repeat("&#228;", 12'000 * k) + "</text></questiontext></question>");
  });
  // XML forbids the same attribute name twice in one tag, so the names are numbered. There are
  // 64,000 of them at 16x; comparing each new name with all before it would take quadratic time.
  add("moodle", "many attributes", [=](std::size_t k) {
    std::string attrs;
    for (std::size_t i = 0; i < 4'000 * k; ++i) attrs += " a" + std::to_string(i) + "=\"x\"";
    return moodle("<question type=\"essay\"" + attrs + "/>");
  });
  // Here the byte e4 is a proper character, because the declaration names Latin-1. Converted to
  // UTF-8 it takes two bytes, so the text grows while it is read.
  add("moodle", "declared Latin-1", [](std::size_t k) {
    return plain(R"(<?xml version="1.0" encoding="ISO-8859-1"?><quiz>)" +
                 repeat("<question type=\"essay\"><name><text>\xe4</text></name></question>", 1'000 * k) + "</quiz>");
  });

  // The question spreadsheet as CSV
  const std::string head = "Typ;Titel;Frage;Antwort 1;Antwort 2\n";
  add("csv", "many tiny records", [=](std::size_t k) { return plain(head + repeat("mc_single;t;f;*a;b\n", 560 * k)); });
  s.back().records_per_scale = 560;
  add("csv", "one record, very many fields",
      [=](std::size_t k) { return plain(head + "mc_single;t;f" + repeat(";a", 32'000 * k) + "\n"); });
  add("csv", "run of quotes",
      [=](std::size_t k) { return plain(head + "mc_single;t;\"" + repeat("\"\"", 32'000 * k) + "\";a;b\n"); });
  // The opening quote is never closed: the line breaks belong to the field, and the input ends
  // inside it. A reader that tried again from each line would take quadratic time.
  add("csv", "one quoted field left open",
      [=](std::size_t k) { return plain(head + "mc_single;t;\"" + repeat("x\n", 32'000 * k)); });
  // Header and row grow together, to 40,000 unknown columns at 16x, each with a name of its own.
  // Finding every column by a scan over the header would take quadratic time.
  add("csv", "one record, very many unknown columns", [](std::size_t k) {
    std::string header = "Frage;Antwort 1;Antwort 2", row = "f;a;b";
    for (std::size_t i = 0; i < 2'500 * k; ++i) {
      header += ";u" + std::to_string(i);
      row += ";x" + std::to_string(i);
    }
    return plain(header + "\n" + row + "\n");
  });
  add("csv", "not UTF-8", [=](std::size_t k) { return plain(head + repeat("mc_single;t;f\xe4;*a;b\n", 560 * k)); });
  s.back().records_per_scale = 560;

  // The sheet reader (xlsx, ods, xls, csv files)
  add("sheet", "xlsx: many tiny rows",
      [](std::size_t k) { return xlsx(repeat(xlsx_row(inline_cell("a")), 2'000 * k)); });
  add("sheet", "xlsx: one row, very many cells",
      [](std::size_t k) { return xlsx(xlsx_row(repeat(inline_cell("a"), 2'000 * k))); });
  add("sheet", "xlsx: inline string nesting <r> deep", [](std::size_t k) {
    return xlsx(
        xlsx_row(R"(<c t="inlineStr"><is>)" + repeat("<r>", 25'000 * k) + repeat("</r>", 25'000 * k) + "</is></c>"));
  });
  add("sheet", "ods: one cell nesting <text:span> deep", [](std::size_t k) {
    return ods("<table:table-row><table:table-cell><text:p>" + repeat("<text:span>", 40'000 * k) +
               repeat("</text:span>", 40'000 * k) + "</text:p></table:table-cell></table:table-row>");
  });
  // Such a run deflates to very little, so `measure` comes from the unpacked side: the elements
  // alone are 400,000 bytes at 1x.
  add("sheet", "xlsx: many empty elements in sheetData",
      [](std::size_t k) { return xlsx(repeat("<x/>", 100'000 * k)); });
  add("sheet", "xlsx: many empty shared strings",
      [](std::size_t k) { return xlsx(xlsx_row(R"(<c t="s"><v>0</v></c>)"), repeat("<si/>", 100'000 * k)); });
  // One copy of the string per cell would add up: at 16x, 32,000 cells of 1,000 characters make 32
  // million characters, while the rows themselves unpack to about 1 MB.
  add("sheet", "xlsx: many cells naming one shared string", [](std::size_t k) {
    return xlsx(repeat(xlsx_row(R"(<c t="s"><v>0</v></c>)"), 2'000 * k), "<si><t>" + repeat("x", 1'000) + "</t></si>");
  });
  // The same total with far less input: at 16x, 68 * 16 = 1,088 cells name a string of 30,000
  // characters, about 32.6 million characters in all, from some 65,000 bytes of rows and string.
  add("sheet", "xlsx: one long shared string named by many cells", [](std::size_t k) {
    return xlsx(repeat(xlsx_row(R"(<c t="s"><v>0</v></c>)"), 68 * k), "<si><t>" + repeat("x", 30'000) + "</t></si>");
  });
  // Each element is 24 bytes long and stands for 10,000 spaces. At 16x the 3,200 elements would
  // expand to 32 million characters in a single cell.
  add("sheet", "ods: one cell of many expanded spaces", [](std::size_t k) {
    return ods(R"(<table:table-row><table:table-cell office:value-type="string"><text:p>)" +
               repeat(R"(<text:s text:c="10000"/>)", 200 * k) + "</text:p></table:table-cell></table:table-row>");
  });
  // All the sheet elements carry the same relationship id, so they lead to one worksheet of 200
  // rows. Read anew for each name, 16,000 sheets at 16x would come to 3.2 million rows. At scale 0
  // the list is empty and xlsx puts in its single default sheet.
  add("sheet", "xlsx: many sheets naming one sheet", [](std::size_t k) {
    std::string sheets;
    for (std::size_t i = 0; i < 1'000 * k; ++i)
      sheets += R"(<sheet name="S)" + std::to_string(i) + R"(" sheetId="1" r:id="rId1"/>)";
    return xlsx(repeat(xlsx_row(inline_cell("")), 200), {}, {}, sheets);
  });
  // The declared range is the largest an xlsx sheet can have, 1,048,576 rows by 16,384 columns or
  // about 17 billion cells. Storage must therefore follow the cells that are present; at 1x there
  // are 2,000.
  add("sheet", "xlsx: declared range larger than the cells",
      [](std::size_t k) { return xlsx(repeat(xlsx_row(inline_cell("a")), 2'000 * k), {}, "A1:XFD1048576"); });
  add("sheet", "xlsx: run of '&amp;' in a cell",
      [](std::size_t k) { return xlsx(xlsx_row(inline_cell(repeat("&amp;", 12'000 * k)))); });
  // Each row element stands for 1,000 rows of 1,000 cells, a million cells. The 320 elements at
  // 16x would come to 320 million if the repeats were written out.
  add("sheet", "ods: rows and cells repeated", [](std::size_t k) {
    return ods(repeat(
        R"(<table:table-row table:number-rows-repeated="1000"><table:table-cell table:number-columns-repeated="1000"><text:p>x</text:p></table:table-cell></table:table-row>)",
        20 * k));
  });
  // Every member claims 2 GiB less one byte. A buffer reserved from the claim would break the
  // bound, which follows the real size.
  add("sheet", "xlsx: archive sizes claimed larger",
      [](std::size_t k) { return sizes_claimed(xlsx(repeat(xlsx_row(inline_cell("a")), 2'000 * k)), 0x7fff'ffff); });
  // The file keeps its length at every scale and only the declared rows grow, up to 65,536 x 256
  // or about 16.8 million cells at 16x. With `measure` unchanged, memory_per_byte yields 0, so
  // memory is judged here by the fixed bound alone.
  add("sheet", "xls: dimension record larger than the cells", [](std::size_t k) { return xls_declaring(4'096 * k); });
  add("sheet", "csv: run of quotes", [](std::size_t k) { return plain("a;\"" + repeat("\"\"", 32'000 * k) + "\"\n"); });
  add("sheet", "csv: Latin-1 text", [](std::size_t k) { return plain(repeat("M\xfcller;J\xfcrgen\n", 4'000 * k)); });

  // The strict JSON reader
  add("json", "deep nesting", [](std::size_t k) { return plain(repeat("[", 32'000 * k) + repeat("]", 32'000 * k)); });
  // Each repeated piece ends in a comma, so a last element without one closes the list. That keeps
  // the JSON valid at every scale, including scale 0, where it is just [0]. The other list rows
  // are built the same way.
  add("json", "many tiny values", [](std::size_t k) { return plain("[" + repeat("0,", 32'000 * k) + "0]"); });
  add("json", "many tiny objects", [](std::size_t k) { return plain("[" + repeat("{},", 20'000 * k) + "{}]"); });
  // The keys are the numbers from 0 up, so none repeats. A search through all earlier keys for
  // each of the 96,000 at 16x would take quadratic time.
  add("json", "one object, very many keys", [](std::size_t k) {
    std::string o = "{";
    for (std::size_t i = 0; i < 6'000 * k; ++i) o += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
    return plain(o + "}");
  });
  // Each piece is two backslashes in the input, one escaped backslash in JSON. The run always has
  // an even length, so the closing quote is not escaped.
  add("json", "run of escaped backslashes",
      [](std::size_t k) { return plain("\"" + repeat("\\\\", 32'000 * k) + "\""); });
  add("json", "run of \\u escapes", [](std::size_t k) { return plain("\"" + repeat("\\u00e4", 12'000 * k) + "\""); });
  // More than a million digits at 16x, far beyond what an integer or a double can hold. At scale 0
  // the input is empty.
  add("json", "a number of very many digits", [](std::size_t k) { return plain(repeat("1", 64'000 * k)); });
  add("json", "not UTF-8 in a string", [](std::size_t k) { return plain("[\"" + repeat("\xe4", 64'000 * k) + "\"]"); });

  // Exchange files
  add("zvx", "json: many tiny questions",
      [](std::size_t k) { return plain(bundle_with_questions(many_questions(1'000 * k))); });
  add("zvx", "json: very many source_path strings", [](std::size_t k) {
    return plain(bundle_with_questions(question("x"), R"(,"source_path":[)" + repeat("\"\",", 20'000 * k) + "\"\"]"));
  });
  add("zvx", "json: options of very many empty arrays", [](std::size_t k) {
    return plain(bundle_with_questions(question("x", R"({"x":[)" + repeat("[],", 20'000 * k) + "[]]}")));
  });
  add("zvx", "json: options of very many numbers", [](std::size_t k) {
    return plain(bundle_with_questions(question("x", R"({"x":[)" + repeat("0,", 32'000 * k) + "0]}")));
  });
  add("zvx", "json: deep nesting", [](std::size_t k) {
    return plain(bundle_with_questions(question("x", repeat("[", 20'000 * k) + repeat("]", 20'000 * k))));
  });
  add("zvx", "json: run of formula backslashes",
      [](std::size_t k) { return plain(bundle_with_questions(question(repeat("\\frac", 12'000 * k)))); });
  // All references name the same image, and the bundle carries none. The row thus grows the number
  // of references while the set of distinct names stays at one.
  add("zvx", "json: many references to one image", [](std::size_t k) {
    const std::string ref = "![b](media/" + std::string(64, 'a') + ".png) ";
    return plain(bundle_with_questions(question(repeat(ref, 600 * k))));
  });
  add("zvx", "zip: many tiny questions", [](std::size_t k) {
    return zipped({{"export.json", bundle_with_questions(many_questions(1'000 * k))}});
  });
  add("zvx", "zip: sizes claimed larger", [](std::size_t k) {
    return sizes_claimed(zipped({{"export.json", bundle_with_questions(many_questions(1'000 * k))}}), 0x7fff'ffff);
  });
  // Members of one byte each: the headers of a ZIP entry outweigh its content many times over, so
  // here `measure` is the size of the archive and not the unpacked size.
  add("zvx", "zip: many media entries", [](std::size_t k) {
    std::vector<std::pair<std::string, std::string>> members = {{"export.json", bundle_with_questions(question("x"))}};
    for (std::size_t i = 0; i < 200 * k; ++i) members.emplace_back("media/" + std::to_string(i) + ".png", "x");
    return zipped(members);
  });

  // Handover packages in the exchange folder
  add("paket", "json: many tiny questions",
      [](std::size_t k) { return plain(bundle_with_questions(many_questions(1'000 * k), kStab)); });
  add("paket", "json: very many source_path strings", [](std::size_t k) {
    return plain(bundle_with_questions(
        question("x"), std::string(kStab) + R"(,"source_path":[)" + repeat("\"\",", 20'000 * k) + "\"\"]"));
  });
  add("paket", "zip: many entries", [](std::size_t k) {
    std::vector<std::pair<std::string, std::string>> members = {
        {"export.json", bundle_with_questions(question("x"), kStab)}};
    for (std::size_t i = 0; i < 200 * k; ++i) members.emplace_back("n" + std::to_string(i), "");
    return zipped(members);
  });
  add("paket", "zip: sizes claimed larger", [](std::size_t k) {
    return sizes_claimed(zipped({{"export.json", bundle_with_questions(many_questions(1'000 * k), kStab)}}),
                         0x7fff'ffff);
  });

  // The merge's check of one foreign row
  add("merge", "options: deep nesting",
      [](std::size_t k) { return plain(merge_row(repeat("[", 20'000 * k) + repeat("]", 20'000 * k))); });
  // The ids c0, c1 and so on are distinct, and the correct answer is the first of them. Checking
  // each id against all the others would take quadratic time with 16,000 choices at 16x.
  add("merge", "options: very many choices", [](std::size_t k) {
    std::string choices;
    for (std::size_t i = 0; i < 1'000 * k; ++i)
      choices += (i ? "," : "") + std::string(R"({"id":"c)") + std::to_string(i) + R"(","text_md":"x"})";
    return plain(merge_row(R"({"choices":[)" + choices + R"(],"correct":["c0"]})"));
  });
  add("merge", "options: many tiny values",
      [](std::size_t k) { return plain(merge_row(R"({"x":[)" + repeat("0,", 32'000 * k) + "0]}")); });
  add("merge", "a date of very many digits",
      [](std::size_t k) { return plain(merge_row("{}", repeat("9", 64'000 * k) + "-01-01")); });

  // The participant import
  add("participants", "many tiny records", [](std::size_t k) { return plain(participant_rows(2'000 * k)); });
  add("participants", "one record, very many fields",
      [](std::size_t k) { return plain("Name" + repeat(";x", 32'000 * k) + "\n"); });
  add("participants", "one name, very long",
      [](std::size_t k) { return plain("Name\n" + repeat("x", 64'000 * k) + "\n"); });
  // There is no column that tells the rows apart, so all 96,000 at 16x are the same person by
  // name. Comparing each row with those before it would take quadratic time.
  add("participants", "many rows of one name",
      [](std::size_t k) { return plain("Name\n" + repeat("Ana Berg\n", 6'000 * k)); });
  add("participants", "run of quotes",
      [](std::size_t k) { return plain("Name\n\"" + repeat("\"\"", 32'000 * k) + "\"\n"); });
  add("participants", "not UTF-8", [](std::size_t k) { return plain("Name\n" + repeat("M\xfcller\n", 6'000 * k)); });

  // A participant device's message (the WebSocket layer reads at most 64 KiB of one)
  add("phone", "deep nesting",
      [](std::size_t k) { return plain(phone("answer_submit", repeat("[", 1'000 * k) + repeat("]", 1'000 * k))); });
  // The phone rows repeat much less than the others so that even 16x fits the limit: here 16,000
  // pieces of two bytes, 32,000 bytes, against 65,536.
  add("phone", "payload of many tiny values", [](std::size_t k) {
    return plain(phone("answer_submit", R"({"sq_id":1,"submit_id":"s","payload":[)" + repeat("0,", 1'000 * k) + "0]}"));
  });
  add("phone", "run of escapes", [](std::size_t k) {
    return plain(phone("join", R"({"client_id":")" + repeat("\\u00e4", 300 * k) + R"(","display_name":"a"})"));
  });
  add("phone", "not UTF-8",
      [](std::size_t k) { return plain(phone("join", R"({"client_id":")" + repeat("\xe4", 2'000 * k) + "\"}")); });

  // Frames through the internet relay
  add("relay", "a message of a long payload", [](std::size_t k) {
    return plain(R"({"d":{"from":"c1","payload":")" + repeat("A", 8'000 * k) + R"("},"t":"msg","v":1})");
  });
  add("relay", "deep nesting",
      [](std::size_t k) { return plain(R"({"t":"x","d":)" + repeat("[", 4'000 * k) + repeat("]", 4'000 * k) + "}"); });
  add("relay", "many tiny values",
      [](std::size_t k) { return plain(R"({"t":"x","d":[)" + repeat("0,", 4'000 * k) + "0]}"); });
  // Each piece is an escaped quote, two bytes that decode to one, so the payload cannot be taken
  // over unchanged from the input.
  add("relay", "run of escapes in the payload", [](std::size_t k) {
    return plain(R"({"d":{"from":"c1","payload":")" + repeat("\\\"", 4'000 * k) + R"("},"t":"msg","v":1})");
  });

  // The local HTTP API
  add("api", "many requests on one connection",
      [](std::size_t k) { return plain(repeat(http_request("/api/v1"), 200 * k)); });
  add("api", "many headers",
      [](std::size_t k) { return plain(http_request("/api/v1", repeat("X-A: b\r\n", 100 * k))); });
  // HTTP/1.1 allows one Host header in a request, so a refusal is a proper answer here. The row is
  // about the cost of reaching it.
  add("api", "many Host headers",
      [](std::size_t k) { return plain(http_request("/api/v1", repeat("Host: a\r\n", 100 * k))); });
  add("api", "a query of many parameters",
      [](std::size_t k) { return plain(http_request("/api/v1/antworten?" + repeat("a=1&", 300 * k))); });
  add("api", "run of percent escapes",
      [](std::size_t k) { return plain(http_request("/api/v1/" + repeat("%41", 400 * k))); });
  // Each piece is 65 bytes long and claims a body of 60,000 while sending one byte. Even at 16x
  // the 800 pieces come to 52,000 bytes, so the first body stays incomplete and the later requests
  // fall inside it.
  add("api", "body claimed larger than sent", [](std::size_t k) {
    return plain(repeat("GET /api/v1 HTTP/1.1\r\nHost: localhost\r\nContent-Length: 60000\r\n\r\nx", 50 * k));
  });

  // The assistant-tool server
  add("mcp", "many tiny lines", [](std::size_t k) { return plain(ping_lines(1'000 * k)); });
  // The ping behind the nested line shows that the server goes on reading after it. If the nested
  // line parses, it counts as a batch and needs no answer; if it does not, an answer is expected
  // for it as well.
  add("mcp", "deep nesting",
      [](std::size_t k) { return plain(repeat("[", 20'000 * k) + repeat("]", 20'000 * k) + "\n" + ping_lines(1)); });
  add("mcp", "an id of very many digits", [](std::size_t k) {
    return plain(R"({"jsonrpc":"2.0","id":)" + repeat("9", 32'000 * k) +
                 R"(,"method":"ping"})"
                 "\n");
  });
  // At 16x the line is 8 MiB long. It must still be answered, and so must the ping behind it,
  // which requires the server to find the end of the long line again.
  add("mcp", "a line longer than a line may be",
      [](std::size_t k) { return plain(repeat("x", 512 * 1024 * k) + "\n" + ping_lines(1)); });
  add("mcp", "lines of invalid UTF-8",
      [](std::size_t k) { return plain(repeat("\"\xe4\"\n", 1'000 * k) + ping_lines(1)); });
  add("mcp", "a batch of many pings", [](std::size_t k) {
    return plain("[" + repeat("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"},", 1'000 * k) +
                 "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}]\n");
  });
  return s;
}

// The assistant-tool server must answer every line that carries an id (a ping line or a line that
// does not read), the last line included; a batch array, which has no id of its own, gets no answer.
void mcp_answers_every_line(std::string_view input) {
  static const api::mcp::Konfiguration konfiguration{"zv_fuzz", "http://127.0.0.1:1"};
  std::istringstream ein{std::string(input)};
  std::ostringstream aus;
  (void)api::mcp::schleife(ein, aus, konfiguration);
  std::size_t lines = 0;
  // Walks the input line by line. Without a further line break find returns npos, which min turns
  // into the end of the input; `at` then lands one past the end and the loop stops.
  for (std::size_t at = 0; at < input.size();) {
    const auto end = std::min(input.find('\n', at), input.size());
    const auto line = input.substr(at, end - at);
    // A last piece without a line break is not counted. Any other line counts, an empty one too,
    // unless it starts with '[' and is valid JSON. A bracketed line that does not parse has to be
    // answered with an error and therefore counts.
    if (end < input.size() && !(line.starts_with('[') && common::json::parse(line))) ++lines;
    at = end + 1;
  }
  // Answers are counted by their line breaks, so this relies on each answer being exactly one
  // line. An answer spread over two lines would count twice and fail the comparison.
  const auto answers = static_cast<std::size_t>(std::count(aus.view().begin(), aus.view().end(), '\n'));
  // The exception is raised inside the child, so the parent sees a child that did not return
  // normally and fails the row with its description.
  if (answers != lines)
    throw std::runtime_error(std::to_string(lines) + " lines, " + std::to_string(answers) + " answers");
}

// ---- the check ------------------------------------------------------------------------------------

constexpr std::size_t kScales[] = {1, 4, 16};
// Each step makes the input four times as large. CPU time may grow by this factor per step, counted
// from a floor so that small times (start-up, the page faults of a fork) do not count: linear is 4,
// quadratic 16.
constexpr double kStepGrowthAllowed = 10;
constexpr double kFloorSeconds = 0.002;
// Memory is judged by what each further byte of input costs between two scales, the constant of the
// first call taken out: at most twice the readers' bytes per byte, since a buffer that doubles holds
// its old and new storage at once. Below this much growth the resident figures are too coarse
// (pages, the allocator's arenas) to tell.
constexpr double kDoublingAllowed = 2;
constexpr std::uint64_t kMemoryFloor = std::uint64_t{8} << 20;

// What one child run yields: the size the bound is based on, the growth of the peak memory in
// bytes, and the CPU time in seconds.
struct Scaled {
  std::uint64_t measure = 0, peak = 0;
  double cpu = 0;
};

struct Figures {
  std::string reader, shape, skipped;
  // One slot for each entry of kScales, in the same order. Slots of scales that were not run stay
  // zero. A further scale needs a larger array here and a further name in the binding in
  // PrintTable.
  Scaled at[3];
  bool ok = true;
};

double time_growth(const Scaled& small, const Scaled& large) { return large.cpu / std::max(small.cpu, kFloorSeconds); }

// Bytes of memory per further byte of input from one scale to the next; 0 below the floor.
double memory_per_byte(const Scaled& small, const Scaled& large) {
  // Both comparisons come before the subtractions because the values are unsigned: a smaller peak
  // at the larger scale would wrap round to a huge number. Equal measures would divide by zero.
  // Growth from 10 to 17 MiB lies below the 8 MiB floor and gives 0; from 10 to 20 MiB over 1 MiB
  // more input gives 10.
  if (large.peak <= small.peak + kMemoryFloor || large.measure <= small.measure) return 0;
  return static_cast<double>(large.peak - small.peak) / static_cast<double>(large.measure - small.measure);
}

// A static inside a function is created on first use, so the rows exist whenever a test or
// PrintTable asks for them. The tests append in the parent process; what a child appended would be
// lost with it.
std::vector<Figures>& table() {
  static std::vector<Figures> rows;
  return rows;
}

class PrintTable : public ::testing::Environment {
 public:
  // Called for its effect, in the parent and before the first test, so the children forked later
  // start with it already done.
  void SetUp() override { (void)fuzz::scratch(); }
  void TearDown() override {
    // With no rows recorded, as when a filter leaves out all of these tests, not even the heading
    // is printed.
    if (table().empty()) return;
    std::printf("\n%-13s %-48s %10s %11s %9s %7s %7s %8s %6s %6s\n", "reader", "shape", "input 16x", "peak 16x",
                "peak/byte", "B/B 4x", "B/B 16x", "cpu 16x", "t 4x", "t 16x");
    for (const auto& f : table()) {
      if (!f.skipped.empty()) {
        std::printf("%-13s %-48s skipped: %s\n", f.reader.c_str(), f.shape.c_str(), f.skipped.c_str());
        continue;
      }
      const auto& [one, four, sixteen] = f.at;
      std::printf("%-13s %-48s %10llu %11llu %9.1f %7.1f %7.1f %8.3f %6.1f %6.1f%s\n", f.reader.c_str(),
                  f.shape.c_str(), static_cast<unsigned long long>(sixteen.measure),
                  static_cast<unsigned long long>(sixteen.peak),
                  sixteen.measure ? static_cast<double>(sixteen.peak) / static_cast<double>(sixteen.measure) : 0.0,
                  memory_per_byte(one, four), memory_per_byte(four, sixteen), sixteen.cpu, time_growth(one, four),
                  time_growth(four, sixteen), f.ok ? "" : "  FAILED");
    }
  }
};
// The initializer registers the environment before main runs, and GoogleTest takes ownership of
// the object, so it must not be deleted here. The variable exists just to have something to
// initialize.
[[maybe_unused]] const auto* const kPrint = ::testing::AddGlobalTestEnvironment(new PrintTable);

class ShapeTable : public ::testing::TestWithParam<Shape> {};

// ZV_SHAPES_SEEDS=DIR writes each row's input at 1x to DIR/<reader>/shape-<row> (where it fits the
// fuzz program's longest input): the seeds of the shape families in fuzz/corpus.
void write_seed(const Shape& shape, const std::string& row) {
  // Without the variable, or for a reader that has no fuzz target, nothing is written. The unknown
  // reader is reported by the test itself, which looks the target up again and asserts it.
  const char* dir = std::getenv("ZV_SHAPES_SEEDS");
  const auto* target = fuzz::find(shape.reader);
  if (dir == nullptr || target == nullptr) return;
  const Input input = shape.make(1);
  if (input.bytes.size() > target->max_len) return;
  const std::filesystem::path folder = std::filesystem::path(dir) / shape.reader;
  std::filesystem::create_directories(folder);
  std::ofstream(folder / ("shape-" + row), std::ios::binary) << input.bytes;
}

// Declared ahead because the test below needs the name for its seed file, while the definition
// stands next to the suite that uses it.
std::string row_name(const ::testing::TestParamInfo<Shape>& info);

TEST_P(ShapeTable, AnswersWithinBoundAndGrowsLinearlyInMemoryAndTime) {
  const Shape& shape = GetParam();
  // The seed's name is the row name without its reader, which is already the folder. For the gift
  // row on '&', gift_run_of__amp_ becomes run_of__amp_. The index 0 is a filler that row_name does
  // not read.
  write_seed(shape, row_name({shape, 0}).substr(shape.reader.size() + 1));
  Figures figures{shape.reader, shape.name, shape.known_fault, {}, true};
  // ZV_SHAPES_KNOWN=1 runs the rows of known faults as well, for their figures before the mend.
  const char* known = std::getenv("ZV_SHAPES_KNOWN");
  if (known != nullptr && std::string_view(known) == "1") figures.skipped.clear();
  if (!figures.skipped.empty()) {
    // Recorded before GTEST_SKIP, because that macro returns from the test; the row then shows up
    // in the table with its reason.
    table().push_back(figures);
    GTEST_SKIP() << "known fault: " << shape.known_fault;
  }
  const auto* target = fuzz::find(shape.reader);
  ASSERT_NE(target, nullptr);
  const auto run = [&](const std::string& input) {
    // The tool server goes through its own check, which also counts the answers. The other readers
    // run their fuzz target, where returning at all is the success.
    if (shape.reader == "mcp")
      mcp_answers_every_line(input);
    else
      target->run(fuzz::Bytes(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
  };
  // The shape at scale 0 (its frame without the repeated part) sets up what a first call sets up.
  const std::string frame = shape.make(0).bytes;
  // Counts the scales that were run, so the comparison below does not read empty slots of
  // figures.at.
  std::size_t measured = 0;
  for (const std::size_t k : kScales) {
    const Input input = shape.make(k);
    const std::uint64_t bound = fuzz::memory_bound(input.measure);
    // The input is built in the parent, outside the measured call. The child first runs the frame
    // through the last argument, then the body below; its address space may grow by the bound plus
    // 1 GiB, so a run slightly over the bound can finish and be reported with figures instead of
    // dying.
    const auto outcome = testing::run_in_child(
        [&] {
          // Starts the count of committed memory afresh, so that expect_within judges this run
          // alone and not the frame before it.
          testing::committed_memory::restart();
          run(input.bytes);
          testing::committed_memory::expect_within(bound);
        },
        {.extra_address_space = bound + (std::uint64_t{1} << 30), .cpu_seconds = 20}, [&] { run(frame); });
    EXPECT_TRUE(outcome.returned()) << k << "x (" << input.bytes.size() << " bytes): " << outcome.describe();
    EXPECT_LE(outcome.peak_growth, bound)
        << k << "x: peak " << outcome.peak_growth << " bytes for " << input.measure << " bytes of input";
    // Stored before the check for an early end, so the table and the comparison below also get the
    // figures of a scale that failed.
    figures.at[measured++] = {input.measure, outcome.peak_growth, outcome.cpu_seconds};
    // The larger inputs are not tried after a failure. With one scale measured, the loop below has
    // no step to compare and is skipped.
    if (!outcome.returned()) break;
  }
  for (std::size_t step = 1; step < measured; ++step) {
    const Scaled& small = figures.at[step - 1];
    const Scaled& large = figures.at[step];
    EXPECT_LE(time_growth(small, large), kStepGrowthAllowed)
        << "CPU time " << small.cpu << " s -> " << large.cpu << " s from " << kScales[step - 1] << "x to "
        << kScales[step] << "x";
    const double per_byte = memory_per_byte(small, large);
    const auto where = [&] {
      return "peak " + std::to_string(small.peak) + " -> " + std::to_string(large.peak) + " bytes for " +
             std::to_string(small.measure) + " -> " + std::to_string(large.measure) + " bytes of input, from " +
             std::to_string(kScales[step - 1]) + "x to " + std::to_string(kScales[step]) + "x";
    };
    // Rows without a record limit are judged by the cost of each further byte. The others are
    // judged by where their peak would end up once the limit stops the reader.
    if (shape.records_per_scale == 0) {
      EXPECT_LE(per_byte, kDoublingAllowed * static_cast<double>(fuzz::kBytesPerInputByte)) << where();
    } else {
      // The peak the same growth reaches at the input where the record limit stops the reader.
      const double limit_scale =
          static_cast<double>(transfer::import_record::max_questions) / static_cast<double>(shape.records_per_scale);
      // Scales the input up to the limit. With 560 records per 1x and a limit of 10,000,
      // limit_scale is about 17.86. The gift records are 11 bytes each, so 98,560 bytes at 16x
      // become 98,560 * 17.86 / 16, or about 110,000.
      const double at_limit = static_cast<double>(large.measure) * limit_scale / static_cast<double>(kScales[step]);
      // Continues the growth of this step in a straight line from the larger scale. The max keeps
      // the peak from being lowered when the limit lies below the scale already measured.
      const double peak = static_cast<double>(large.peak) + per_byte * std::max(0.0, at_limit - large.measure);
      EXPECT_LE(peak, static_cast<double>(fuzz::memory_bound(static_cast<std::uint64_t>(at_limit))))
          << where() << ", at the record limit some " << peak << " bytes";
    }
  }
  // Taken last, since HasFailure reports on the checks made so far in this test. A row whose
  // assertion on the target failed has already left the function and is missing from the table.
  figures.ok = !HasFailure();
  table().push_back(figures);
}

// GoogleTest accepts just letters, digits and underscores in these names and wants them unique.
// The signs are spelled out because the gift rows on '&' and on '\' would otherwise both end as
// underscores and collide.
std::string row_name(const ::testing::TestParamInfo<Shape>& info) {
  std::string out = info.param.reader + "_";
  for (const char c : info.param.name) {
    switch (c) {
      case '&': out += "amp"; break;
      case '\\': out += "backslash"; break;
      case '~': out += "tilde"; break;
      case '=': out += "equals"; break;
      // Angle brackets are dropped without a substitute, so <r> becomes r.
      case '<':
      case '>': break;
      // isalnum is undefined for negative values, which a plain char may hold, hence the cast.
      default: out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
  }
  return out;
}

// The list of rows is built once when the suite is registered. That stores the makers without
// calling them, so an input takes up memory only while its own test runs.
INSTANTIATE_TEST_SUITE_P(Reader, ShapeTable, ::testing::ValuesIn(shapes()), row_name);

}  // namespace
}  // namespace zv::shapes
