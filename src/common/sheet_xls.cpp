#include "common/sheet_xls.hpp"

#include <fmt/format.h>
#include <freexl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "common/compound_file.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"

namespace zv::common::sheet_reader {

namespace {

// FreeXL reads from a path only.
std::string freexl_error(int code) {
  switch (code) {
    case FREEXL_INSUFFICIENT_MEMORY: return std::string(i18n::tr("nicht genug Arbeitsspeicher", "out of memory"));
    case FREEXL_INVALID_CFBF_HEADER: return std::string(i18n::tr("kein Verbunddokument", "not a compound document"));
    case FREEXL_CFBF_READ_ERROR: return std::string(i18n::tr("Lesefehler", "read error"));
    case FREEXL_CFBF_INVALID_SIGNATURE: return std::string(i18n::tr("ungültige Signatur", "invalid signature"));
    case FREEXL_BIFF_INVALID_BOF:
      return std::string(i18n::tr("ungültiger Arbeitsmappen-Datenstrom", "invalid workbook stream"));
    case FREEXL_BIFF_INVALID_SST: return std::string(i18n::tr("ungültige Texttabelle", "invalid string table"));
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
      return std::string(i18n::tr("kein Arbeitsmappen-Datenstrom", "no workbook stream"));
    case FREEXL_INVALID_CHARACTER: return std::string(i18n::tr("ungültiges Zeichen", "invalid character"));
    case FREEXL_UNSUPPORTED_CHARSET:
      return std::string(i18n::tr("nicht unterstützter Zeichensatz", "unsupported character set"));
    case FREEXL_CRAFTED_FILE: return std::string(i18n::tr("beschädigte Datei", "corrupted file"));
    default: return fmt::format(fmt::runtime(i18n::tr("FreeXL-Fehler {}", "FreeXL error {}")), code);
  }
}

std::uint32_t le_at(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

// The cells the dimension records of a workbook stream declare, all sheets together. A record of
// a BIFF8 sheet counts rows in 32 bits at offset 4 and columns at offset 10; a BIFF5 one both in 16
// bits at offsets 2 and 6; where the version is not BIFF8 and both readings fit, the larger counts.
std::uint64_t declared_cells(std::string_view stream) {
  std::uint64_t cells = 0;
  bool biff8 = false;
  for (std::size_t at = 0; at + 4 <= stream.size();) {
    const std::uint32_t type = le_at(stream, at, 2);
    const std::size_t length = le_at(stream, at + 2, 2);
    const std::size_t data = at + 4;
    if (data + length > stream.size()) break;
    if (type == 0x0809 && length >= 2) biff8 = le_at(stream, data, 2) == 0x0600;
    // Past a FILEPASS record the record data are encrypted.
    if (type == 0x002F)
      throw Error(std::string(i18n::tr("xls: die Arbeitsmappe ist mit einem Kennwort geschützt",
                                       "xls: the workbook is password protected")));
    if (type == 0x0200) {
      if (length < (biff8 ? 14u : 10u))
        throw Error(std::string(i18n::tr("xls: die Größenangabe eines Blatts ist beschädigt",
                                         "xls: a sheet's dimension record is damaged")));
      std::uint64_t declared = biff8 ? std::uint64_t{le_at(stream, data + 4, 4)} * le_at(stream, data + 10, 2)
                                     : std::uint64_t{le_at(stream, data + 2, 2)} * le_at(stream, data + 6, 2);
      if (!biff8 && length >= 12)
        declared = std::max(declared, std::uint64_t{le_at(stream, data + 4, 4)} * le_at(stream, data + 10, 2));
      cells += declared;
    }
    at = data + length;
  }
  return cells;
}

// FreeXL sets aside sixteen bytes for every cell that each sheet's dimension record declares, for
// all sheets as it opens the file and before it reads one cell: a file of a few kilobytes can
// claim 65,536 x 256 cells per sheet. So the declarations are read first, and all sheets together
// may declare twice a sheet's cell bound (room for sparse sheets) and two cells per byte of the
// file: FreeXL's share then stays a constant and some thirty bytes per byte of the file.
constexpr std::size_t kMostWorkbookStreams = 64;

void refuse_declared_cells_beyond_the_file(std::string_view content, const Limits& limits) {
  std::uint64_t cells = 0;
  try {
    // Whichever stream of these names FreeXL takes (an embedded workbook has one as well), its
    // declarations are counted.
    for (const std::string_view name : {"Workbook", "Book"}) {
      compound_file::each_stream(content, name, kMostWorkbookStreams,
                                 [&](std::string_view stream) { cells += declared_cells(stream); });
    }
  } catch (const compound_file::Error& e) {
    throw Error(std::string("xls: ") + e.what());
  }
  const std::uint64_t allowed = 2 * limits.max_range_cells + 2 * std::uint64_t{content.size()};
  if (cells > allowed) {
    throw Error(fmt::format(
        fmt::runtime(i18n::tr("xls: die Blätter geben {} Zellen an, mehr als eine Datei von {} Bytes enthalten kann",
                              "xls: the sheets declare {} cells, more than a file of {} bytes holds")),
        cells, content.size()));
  }
}

class XlsBook final : public Workbook::Impl {
 public:
  XlsBook(std::string_view content, Limits limits) : limits_(limits), file_bytes_(content.size()) {
    refuse_declared_cells_beyond_the_file(content, limits_);
    auto path = (std::filesystem::temp_directory_path() / "zv-sheet-XXXXXX").string();
    const int fd = mkstemp(path.data());
    if (fd < 0)
      throw Error(
          std::string(i18n::tr("eine temporäre Datei lässt sich nicht anlegen", "cannot create a temporary file")));
    std::size_t written = 0;
    while (written < content.size()) {
      const auto n = ::write(fd, content.data() + written, content.size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    int rc = written == content.size() ? freexl_open(path.c_str(), &handle_) : FREEXL_CFBF_READ_ERROR;
    std::filesystem::remove(path);
    if (rc != FREEXL_OK) {
      if (handle_ != nullptr) freexl_close(handle_);
      handle_ = nullptr;
      throw Error("xls: " + freexl_error(rc));
    }
    unsigned int info = 0;
    if (freexl_get_info(handle_, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED) {
      throw_closing(std::string(i18n::tr("xls: die Arbeitsmappe ist mit einem Kennwort geschützt",
                                         "xls: the workbook is password protected")));
    }
    unsigned int count = 0;
    rc = freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &count);
    if (rc != FREEXL_OK) throw_closing("xls: " + freexl_error(rc));
    if (count > limits_.max_sheets)
      throw_closing(fmt::format(
          fmt::runtime(i18n::tr("die Arbeitsmappe hat mehr als {} Blätter", "the workbook has more than {} sheets")),
          limits_.max_sheets));
    for (unsigned i = 0; i < count && i < 65535; ++i) {
      const char* name = nullptr;
      if (freexl_get_worksheet_name(handle_, static_cast<unsigned short>(i), &name) != FREEXL_OK) name = "";
      names_.emplace_back(zv::common::text::valid_utf8(name == nullptr ? "" : name));
    }
  }
  ~XlsBook() override {
    if (handle_ != nullptr) freexl_close(handle_);
  }

  Format format() const override { return Format::Xls; }
  const std::vector<std::string>& sheet_names() const override { return names_; }
  const Limits& limits() const override { return limits_; }

  void read(std::size_t index, FoundCells& found) const override {
    if (index >= names_.size()) throw Error(std::string(i18n::tr("kein solches Blatt", "no such sheet")));
    found.read_from(file_bytes_);
    int rc = freexl_select_active_worksheet(handle_, static_cast<unsigned short>(index));
    if (rc != FREEXL_OK) throw Error("xls: " + freexl_error(rc));
    unsigned int rows = 0;
    unsigned short cols = 0;
    rc = freexl_worksheet_dimensions(handle_, &rows, &cols);
    if (rc != FREEXL_OK) throw Error("xls: " + freexl_error(rc));
    if (static_cast<std::uint64_t>(rows) * cols > limits_.max_range_cells * 4)
      throw Error(std::string(i18n::tr("das Blatt ist zu groß", "sheet is too large")));
    for (unsigned r = 0; r < rows; ++r) {
      for (unsigned short c = 0; c < cols; ++c) {
        FreeXL_CellValue value{};
        rc = freexl_get_cell_value(handle_, r, c, &value);
        if (rc != FREEXL_OK) throw Error("xls: " + freexl_error(rc));
        Cell cell;
        switch (value.type) {
          case FREEXL_CELL_INT: cell = number_cell(value.value.int_value); break;
          case FREEXL_CELL_DOUBLE: cell = number_cell(value.value.double_value); break;
          case FREEXL_CELL_TEXT:
          case FREEXL_CELL_SST_TEXT:
            cell = text_cell(value.value.text_value == nullptr ? "" : value.value.text_value);
            break;
          case FREEXL_CELL_DATE:
          case FREEXL_CELL_DATETIME:
          case FREEXL_CELL_TIME:
            cell = kind_cell(Cell::Kind::Date, value.value.text_value == nullptr ? "" : value.value.text_value);
            break;
          default: break;
        }
        found.add(r, c, std::move(cell));
      }
    }
  }

 private:
  [[noreturn]] void throw_closing(const std::string& message) {
    freexl_close(handle_);
    handle_ = nullptr;
    throw Error(message);
  }

  Limits limits_;
  std::uint64_t file_bytes_;
  const void* handle_ = nullptr;
  std::vector<std::string> names_;
};

}  // namespace

std::unique_ptr<Workbook::Impl> open_xls(std::string_view content, Limits limits) {
  return std::make_unique<XlsBook>(content, limits);
}

}  // namespace zv::common::sheet_reader
