#pragma once
// Building blocks of the shape table's inputs: repeated pieces, ZIP archives and the smallest
// workbooks the sheet reader opens.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"
#include "transfer/zvx_fixture.hpp"

namespace zv::shapes {

struct Input {
  std::string bytes;
  // What the reader's bound is measured against: the bytes themselves, or for an archive what its
  // members unpack to when that is more.
  std::uint64_t measure = 0;
};

inline std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

inline Input plain(std::string bytes) {
  const auto size = bytes.size();
  return {std::move(bytes), size};
}

// A ZIP archive of these members, deflated.
inline Input zipped(const std::vector<std::pair<std::string, std::string>>& members) {
  zv::testing::TempDir dir;
  std::vector<transfer::testing::Entry> entries;
  std::uint64_t unpacked = 0;
  for (const auto& [name, content] : members) {
    entries.push_back({name, content, ZIP_CM_DEFLATE});
    unpacked += content.size();
  }
  transfer::testing::make_zip(dir.path / "a.zip", entries);
  std::string bytes = zv::testing::read_file(dir.path / "a.zip");
  const std::uint64_t measure = std::max<std::uint64_t>(unpacked, bytes.size());
  return {std::move(bytes), measure};
}

// A workbook whose first sheet holds `sheet_data` (the body of sheetData); `shared` is the body of
// the shared strings (none when empty), `dimension` the sheet's declared range, `sheets` the
// workbook's sheet elements (one sheet "T" when empty).
inline Input xlsx(std::string_view sheet_data, std::string_view shared = {}, std::string_view dimension = {},
                  std::string_view sheets = {}) {
  const std::string ns = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::string rels =
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  rels += R"(<Relationship Id="rId1" Type=")" + rel + R"(/worksheet" Target="worksheets/sheet1.xml"/>)";
  if (!shared.empty())
    rels += R"(<Relationship Id="rId2" Type=")" + rel + R"(/sharedStrings" Target="sharedStrings.xml"/>)";
  rels += "</Relationships>";
  std::vector<std::pair<std::string, std::string>> members = {
      {"[Content_Types].xml",
       R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"},
      {"_rels/.rels",
       R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
       R"(<Relationship Id="rId1" Type=")" +
           rel + R"(/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
      {"xl/workbook.xml",
       R"(<?xml version="1.0"?><workbook )" + ns + R"( xmlns:r=")" + rel + R"("><sheets>)" +
           (sheets.empty() ? std::string(R"(<sheet name="T" sheetId="1" r:id="rId1"/>)") : std::string(sheets)) +
           "</sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels", rels},
      {"xl/worksheets/sheet1.xml",
       R"(<?xml version="1.0"?><worksheet )" + ns + ">" +
           (dimension.empty() ? "" : R"(<dimension ref=")" + std::string(dimension) + R"("/>)") + "<sheetData>" +
           std::string(sheet_data) + "</sheetData></worksheet>"}};
  if (!shared.empty())
    members.emplace_back("xl/sharedStrings.xml",
                         R"(<?xml version="1.0"?><sst )" + ns + ">" + std::string(shared) + "</sst>");
  return zipped(members);
}

// A spreadsheet document whose one table holds `rows` (table:table-row elements).
inline Input ods(std::string_view rows) {
  return zipped(
      {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
       {"content.xml",
        R"(<?xml version="1.0"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
        R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0">)"
        R"(<office:body><office:spreadsheet><table:table table:name="T">)" +
            std::string(rows) + "</table:table></office:spreadsheet></office:body></office:document-content>"}});
}

}  // namespace zv::shapes
