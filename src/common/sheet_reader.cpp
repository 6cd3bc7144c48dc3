#include "common/sheet_reader.hpp"

#include "common/sheet_cells.hpp"
#include "common/sheet_ods.hpp"
#include "common/sheet_package.hpp"
#include "common/sheet_xls.hpp"
#include "common/sheet_xlsx.hpp"
#include "common/i18n.hpp"

namespace zv::common::sheet_reader {

namespace {

constexpr std::string_view zip_magic = "PK\x03\x04";
constexpr std::string_view ole_magic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

}  // namespace

Format detect(std::string_view content, const Limits& limits) {
  if (content.starts_with(ole_magic)) return Format::Xls;
  if (!content.starts_with(zip_magic))
    throw Error(std::string(i18n::tr("keine Tabellendatei (weder ein ZIP-Archiv noch ein Verbunddokument)",
                                     "not a spreadsheet (neither a zip archive nor a compound document)")));
  Archive zip(content, limits);
  if (is_ods(zip)) return Format::Ods;
  const std::string main = main_part(zip);
  if (main.ends_with(".bin")) return Format::Xlsb;
  if (!main.empty() && zip.has(main)) return Format::Xlsx;
  if (zip.has("content.xml")) return Format::Ods;
  throw Error(std::string(i18n::tr("das ZIP-Archiv enthält keine Arbeitsmappe", "the zip archive holds no workbook")));
}

std::string_view format_name(Format format) {
  switch (format) {
    case Format::Xlsx: return "xlsx";
    case Format::Xlsb: return "xlsb";
    case Format::Ods: return "ods";
    case Format::Xls: return "xls";
  }
  return "";
}

Workbook::Workbook(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
Workbook::~Workbook() = default;

Workbook Workbook::open(std::string_view content, Limits limits) {
  switch (detect(content, limits)) {
    case Format::Xls: return Workbook(open_xls(content, limits));
    case Format::Ods: return Workbook(open_ods(std::string(content), limits));
    case Format::Xlsb:
      throw Error(
          std::string(i18n::tr("binäre Arbeitsmappen (xlsb) werden nicht gelesen; bitte die Datei als xlsx speichern",
                               "binary workbooks (xlsb) are not supported; please save the file as xlsx")));
    case Format::Xlsx: return Workbook(open_xlsx(std::string(content), limits));
  }
  throw Error(std::string(i18n::tr("unbekanntes Format der Arbeitsmappe", "unknown workbook format")));
}

Format Workbook::format() const noexcept { return impl_->format(); }
const std::vector<std::string>& Workbook::sheet_names() const noexcept { return impl_->sheet_names(); }
Range Workbook::range(std::size_t index) const {
  FoundCells found(impl_->limits());
  impl_->read(index, found);
  return make_range(found, impl_->limits());
}

bool Workbook::holds_cells(std::size_t index) const {
  FoundCells found(impl_->limits(), FoundCells::Mode::first);
  try {
    impl_->read(index, found);
  } catch (const FoundCells::Enough&) {
    return true;
  }
  return false;
}

}  // namespace zv::common::sheet_reader
