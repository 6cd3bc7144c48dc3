#include "common/sheet_reader.hpp"

#include <fmt/format.h>
#include <freexl.h>
#include <pugixml.hpp>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <utility>

#include "common/compound_file.hpp"
#include "common/text.hpp"

namespace zv::common::sheet_reader {

namespace {
class FoundCells;
}

struct Workbook::Impl {
  virtual ~Impl() = default;
  virtual Format format() const = 0;
  virtual const std::vector<std::string>& sheet_names() const = 0;
  virtual const Limits& limits() const = 0;
  // Hands the cells of the sheet at `index` to `found` as they are read.
  virtual void read(std::size_t index, FoundCells& found) const = 0;
};

// ---------------------------------------------------------------------------------------------
// Cells and ranges

namespace {

std::string number_text(double value) {
  if (!std::isfinite(value)) return value != value ? "NaN" : (value > 0 ? "inf" : "-inf");
  std::array<char, 400> buf{};
  if (value == std::trunc(value) && std::fabs(value) < 1e17) {
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), static_cast<long long>(value));
    return std::string(buf.data(), end);
  }
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  if (ec != std::errc{}) return "0";
  return std::string(buf.data(), end);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(long long z, long long& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

// A spreadsheet serial date (days since the epoch of the workbook) as text.
std::string serial_date_text(double serial, bool date1904) {
  if (!std::isfinite(serial) || serial < 0 || serial > 2958466) return number_text(serial);
  auto seconds = static_cast<long long>(std::llround(serial * 86400.0));
  long long days = seconds / 86400;
  const long long secs = seconds % 86400;
  const std::string time =
      fmt::format("{:02}:{:02}:{:02}", secs / 3600, (secs / 60) % 60, secs % 60);
  if (days == 0 && !date1904 && secs != 0) return time;
  // 1900 system: day 1 is 1900-01-01, and the non-existent 1900-02-29 is day 60.
  long long unix_days;
  if (date1904) {
    unix_days = days - 24107;  // 1904-01-01
  } else {
    unix_days = days - 25569;  // 1899-12-30
    if (days < 61) ++unix_days;
  }
  long long y;
  unsigned m, d;
  civil_from_days(unix_days, y, m, d);
  std::string out = fmt::format("{:04}-{:02}-{:02}", y, m, d);
  if (secs != 0) out += " " + time;
  return out;
}

}  // namespace

std::string Cell::to_text() const {
  switch (kind) {
    case Kind::Empty:
      return {};
    case Kind::Number:
      return number_text(number);
    case Kind::Bool:
      return boolean ? "true" : "false";
    case Kind::Text:
    case Kind::Date:
    case Kind::Error:
      return text;
  }
  return {};
}

std::string Cell::take_text() {
  if (kind == Kind::Text || kind == Kind::Date || kind == Kind::Error) return std::exchange(text, {});
  return to_text();
}

Range::Range(std::uint32_t first_row, std::uint32_t first_col, std::uint32_t rows, std::uint32_t cols)
    : first_row_(first_row), first_col_(first_col), rows_(rows), cols_(cols),
      cells_(static_cast<std::size_t>(rows) * cols) {}

const Cell& Range::at(std::uint32_t row, std::uint32_t col) const {
  return cells_.at(static_cast<std::size_t>(row) * cols_ + col);
}
Cell& Range::at(std::uint32_t row, std::uint32_t col) { return cells_.at(static_cast<std::size_t>(row) * cols_ + col); }

namespace {

struct PlacedCell {
  std::uint64_t row;
  std::uint64_t col;
  Cell cell;
};

[[noreturn]] void too_much_text(const Limits& limits) {
  const auto limit = limits.max_text_bytes;
  throw Error(limit % (1u << 20) == 0 ? fmt::format("sheet holds more than {} MiB of text", limit >> 20)
                                      : fmt::format("sheet holds more than {} bytes of text", limit));
}

// A cell's name as a spreadsheet shows it ("B7") from its 0-based row and column.
std::string cell_name(std::uint64_t row, std::uint64_t col) {
  std::string letters;
  for (std::uint64_t c = col + 1; c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
  return letters + std::to_string(row + 1);
}

// The non-empty cells of a sheet as they are read, counted against the limits before each is
// stored, so that a sheet past them is refused without being built.
class FoundCells {
 public:
  // `first`: the reading stops at the first cell (thrown as Enough), keeping none: whether a
  // sheet holds any is learnt without building it.
  enum class Mode { all, first };
  struct Enough {};
  explicit FoundCells(const Limits& limits, Mode mode = Mode::all) : limits_(limits), mode_(mode) {}

  // Counts `copies` copies of cells holding `text_bytes` bytes of text each time.
  void charge(std::uint64_t copies, std::uint64_t cells, std::uint64_t text_bytes) {
    if (mode_ == Mode::first && copies != 0 && cells != 0) throw Enough{};
    if (cells != 0 && copies > (limits_.max_range_cells - count_) / cells) {
      throw Error(fmt::format("sheet is too large (more than {} cells)", limits_.max_range_cells));
    }
    if (text_bytes != 0 && copies > (limits_.max_text_bytes - bytes_) / text_bytes) too_much_text(limits_);
    count_ += copies * cells;
    bytes_ += copies * text_bytes;
  }

  void add(std::uint64_t row, std::uint64_t col, Cell cell) {
    if (cell.empty()) return;
    charge(1, 1, cell.text.size());
    cells_.push_back({row, col, std::move(cell)});
  }
  // A copy already counted by charge().
  void add_counted(std::uint64_t row, std::uint64_t col, const Cell& cell) { cells_.push_back({row, col, cell}); }

  // A cell whose formula has no result written; it stays empty, and is named among the first few.
  void add_uncomputed(std::uint64_t row, std::uint64_t col) {
    name_uncomputed(row, col);
    count_uncomputed(1);
  }
  void name_uncomputed(std::uint64_t row, std::uint64_t col) {
    if (uncomputed_.first.size() < kUncomputedNamed) uncomputed_.first.push_back(cell_name(row, col));
  }
  void count_uncomputed(std::uint64_t cells) { uncomputed_.count += cells; }

  std::vector<PlacedCell>& cells() { return cells_; }
  Range::Uncomputed& uncomputed() { return uncomputed_; }

 private:
  static constexpr std::size_t kUncomputedNamed = 10;

  const Limits& limits_;
  Mode mode_;
  std::vector<PlacedCell> cells_;
  Range::Uncomputed uncomputed_;
  std::uint64_t count_ = 0;
  std::uint64_t bytes_ = 0;
};

// The used range of the cells found; refuses ranges beyond the limit.
Range place_cells(FoundCells& found_cells, const Limits& limits) {
  auto& found = found_cells.cells();
  if (found.empty()) return {};
  std::uint64_t r0 = UINT64_MAX, c0 = UINT64_MAX, r1 = 0, c1 = 0;
  for (const auto& p : found) {
    r0 = std::min(r0, p.row);
    c0 = std::min(c0, p.col);
    r1 = std::max(r1, p.row);
    c1 = std::max(c1, p.col);
  }
  const std::uint64_t rows = r1 - r0 + 1, cols = c1 - c0 + 1;
  if (rows > UINT32_MAX || cols > UINT32_MAX || rows * cols > limits.max_range_cells) {
    throw Error(fmt::format("sheet is too large ({} rows x {} columns)", rows, cols));
  }
  Range range(static_cast<std::uint32_t>(r0), static_cast<std::uint32_t>(c0), static_cast<std::uint32_t>(rows),
              static_cast<std::uint32_t>(cols));
  for (auto& p : found) {
    range.at(static_cast<std::uint32_t>(p.row - r0), static_cast<std::uint32_t>(p.col - c0)) = std::move(p.cell);
  }
  return range;
}

// The used range, and what of the sheet it could not show.
Range make_range(FoundCells& found_cells, const Limits& limits) {
  Range range = place_cells(found_cells, limits);
  range.uncomputed() = std::move(found_cells.uncomputed());
  return range;
}

Cell text_cell(std::string text) {
  Cell cell;
  text = zv::common::text::valid_utf8(text);
  if (text.empty()) return cell;
  cell.kind = Cell::Kind::Text;
  cell.text = std::move(text);
  return cell;
}

Cell number_cell(double value) {
  Cell cell;
  cell.kind = Cell::Kind::Number;
  cell.number = value;
  return cell;
}

Cell bool_cell(bool value) {
  Cell cell;
  cell.kind = Cell::Kind::Bool;
  cell.boolean = value;
  return cell;
}

Cell kind_cell(Cell::Kind kind, std::string text) {
  Cell cell;
  if (text.empty()) return cell;
  cell.kind = kind;
  cell.text = zv::common::text::valid_utf8(text);
  return cell;
}

std::optional<double> parse_double(std::string_view s) {
  s = zv::common::text::trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> parse_uint(std::string_view s) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

// ---------------------------------------------------------------------------------------------
// XML: office documents never carry a DTD, so one is refused outright; pugixml expands no
// entities beyond the predefined ones.

std::string_view local_name(const pugi::xml_node& node) {
  std::string_view name = node.name();
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view local_name(const pugi::xml_attribute& attr) {
  std::string_view name = attr.name();
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
  for (auto c : node.children()) {
    if (c.type() == pugi::node_element && local_name(c) == name) return c;
  }
  return {};
}

// Attribute by local name; `prefixed` asks for one that carries a namespace prefix.
pugi::xml_attribute attribute(const pugi::xml_node& node, std::string_view name, bool prefixed = false) {
  for (auto a : node.attributes()) {
    if (local_name(a) != name) continue;
    if (prefixed != (std::string_view(a.name()).find(':') != std::string_view::npos)) continue;
    return a;
  }
  return {};
}

// Office parts nest a few levels; the text collectors below walk the tree recursively, so a
// document nested deeper than this is refused before any of them runs.
constexpr std::size_t max_xml_depth = 256;

void refuse_deep_nesting(const pugi::xml_document& doc, std::string_view part) {
  pugi::xml_node n = doc.first_child();
  std::size_t depth = 1;
  while (n) {
    if (n.first_child()) {
      if (++depth > max_xml_depth) {
        throw Error(fmt::format("{}: XML nested deeper than {} elements", part, max_xml_depth));
      }
      n = n.first_child();
      continue;
    }
    while (n && !n.next_sibling()) {
      n = n.parent();
      --depth;
    }
    if (n) n = n.next_sibling();
  }
}

// Element starts ("<" before a name): comments, declarations and end tags do not count.
void refuse_many_elements(std::string_view bytes, std::string_view part, const Limits& limits) {
  std::uint64_t elements = 0;
  for (std::size_t at = bytes.find('<'); at != std::string_view::npos; at = bytes.find('<', at + 1)) {
    if (at + 1 < bytes.size() && (bytes[at + 1] == '/' || bytes[at + 1] == '!' || bytes[at + 1] == '?')) continue;
    if (++elements > limits.max_xml_elements) {
      throw Error(fmt::format("{}: more than {} XML elements", part, limits.max_xml_elements));
    }
  }
}

std::unique_ptr<pugi::xml_document> parse_xml(const std::string& bytes, std::string_view part, const Limits& limits) {
  refuse_many_elements(bytes, part, limits);
  auto doc = std::make_unique<pugi::xml_document>();
  // Without parse_doctype pugixml would skip a DTD silently; refuse it instead.
  const auto result = doc->load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_doctype,
                                       pugi::encoding_auto);
  if (!result) throw Error(fmt::format("{}: XML error: {} at offset {}", part, result.description(), result.offset));
  for (auto node : doc->children()) {
    if (node.type() == pugi::node_doctype) throw Error(fmt::format("{}: document type declarations are not allowed", part));
  }
  refuse_deep_nesting(*doc, part);
  return doc;
}

// ---------------------------------------------------------------------------------------------
// Zip archives read from memory, with limits on what is unpacked.

class Archive {
 public:
  Archive(std::string_view content, const Limits& limits) : content_(content), limits_(limits) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(content_.data(), content_.size(), 0, &error);
    if (source == nullptr) {
      const std::string text = zip_error_strerror(&error);
      zip_error_fini(&error);
      throw Error("zip: " + text);
    }
    zip_ = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (zip_ == nullptr) {
      zip_source_free(source);
      const std::string text = zip_error_strerror(&error);
      zip_error_fini(&error);
      throw Error("zip: " + text);
    }
    zip_error_fini(&error);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  ~Archive() { zip_discard(zip_); }

  bool has(const std::string& name) const { return zip_name_locate(zip_, name.c_str(), 0) >= 0; }

  // The member's bytes; nullopt when there is no such member. Sizes are counted while
  // unpacking, not taken from the archive's own claims.
  std::optional<std::string> read(const std::string& name) {
    if (!has(name)) return std::nullopt;
    zip_file_t* file = zip_fopen(zip_, name.c_str(), 0);
    if (file == nullptr) throw Error(fmt::format("zip: cannot open {}: {}", name, zip_strerror(zip_)));
    std::string out;
    std::array<char, 64 * 1024> buf{};
    while (true) {
      const zip_int64_t n = zip_fread(file, buf.data(), buf.size());
      if (n < 0) {
        const std::string text = zip_file_strerror(file);
        zip_fclose(file);
        throw Error(fmt::format("zip: cannot read {}: {}", name, text));
      }
      if (n == 0) break;
      out.append(buf.data(), static_cast<std::size_t>(n));
      total_ += static_cast<std::uint64_t>(n);
      if (out.size() > limits_.max_member_bytes || total_ > limits_.max_total_bytes) {
        zip_fclose(file);
        throw Error(fmt::format("zip: {} unpacks to more than the allowed size", name));
      }
    }
    zip_fclose(file);
    return out;
  }

  const Limits& limits() const { return limits_; }

  std::string require(const std::string& name) {
    auto bytes = read(name);
    if (!bytes) throw Error(fmt::format("the workbook has no part {}", name));
    return std::move(*bytes);
  }

 private:
  std::string_view content_;
  const Limits& limits_;
  zip_t* zip_ = nullptr;
  std::uint64_t total_ = 0;
};

std::string dir_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string{} : std::string(path.substr(0, slash + 1));
}

// A relationship target resolved against the folder of the part that names it.
std::string resolve_target(std::string_view base_dir, std::string_view target) {
  std::string joined = target.starts_with('/') ? std::string(target.substr(1)) : std::string(base_dir) + std::string(target);
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= joined.size()) {
    auto end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    const std::string part = joined.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

struct Relationship {
  std::string type;
  std::string target;
};

// Relationships of a part (id -> type and resolved target).
std::unordered_map<std::string, Relationship> relationships(Archive& zip, const std::string& part) {
  std::unordered_map<std::string, Relationship> out;
  const std::string dir = dir_of(part);
  const std::string rels = dir + "_rels/" + part.substr(dir.size()) + ".rels";
  const auto bytes = zip.read(rels);
  if (!bytes) return out;
  const auto doc = parse_xml(*bytes, rels, zip.limits());
  for (auto rel : child(*doc, "Relationships").children()) {
    if (local_name(rel) != "Relationship") continue;
    if (std::string_view(rel.attribute("TargetMode").value()) == "External") continue;
    out[rel.attribute("Id").value()] = {rel.attribute("Type").value(), resolve_target(dir, rel.attribute("Target").value())};
  }
  return out;
}

std::string main_part(Archive& zip) {
  for (const auto& [id, rel] : relationships(zip, ".rels")) {
    // "_rels/.rels" sits at the root: the part name "" with ".rels" appended.
    (void)id;
    if (rel.type.ends_with("/officeDocument")) return rel.target;
  }
  if (zip.has("xl/workbook.xml")) return "xl/workbook.xml";
  if (zip.has("xl/workbook.bin")) return "xl/workbook.bin";
  return {};
}

bool is_ods(Archive& zip) {
  if (const auto mime = zip.read("mimetype")) {
    return mime->starts_with("application/vnd.oasis.opendocument.spreadsheet");
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// xlsx

// Office Open XML escapes characters as _xHHHH_ inside texts.
std::string unescape_ooxml(std::string_view s) {
  if (s.find("_x") == std::string_view::npos) return std::string(s);
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
      unsigned value = 0;
      auto [end, ec] = std::from_chars(s.data() + i + 2, s.data() + i + 6, value, 16);
      if (ec == std::errc{} && end == s.data() + i + 6) {
        zv::common::text::append_utf8(out, static_cast<char32_t>(value));
        i += 7;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

// The text of a shared or inline string: every <t> outside phonetic runs.
void collect_text(const pugi::xml_node& node, std::string& out) {
  for (auto c : node.children()) {
    if (c.type() != pugi::node_element) continue;
    const auto name = local_name(c);
    if (name == "t") {
      out += c.text().get();
    } else if (name == "r") {
      collect_text(c, out);
    }
  }
}

bool is_date_format_code(std::string_view code) {
  bool in_quotes = false;
  bool in_brackets = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (in_quotes) {
      in_quotes = c != '"';
      continue;
    }
    if (in_brackets) {
      in_brackets = c != ']';
      continue;
    }
    if (c == '"') {
      in_quotes = true;
    } else if (c == '[') {
      in_brackets = true;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (std::string_view("dDmMyYhHsS").find(c) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

bool is_builtin_date_format(unsigned id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// Column letters and row digits of a reference like "BC12" as 0-based numbers.
bool parse_ref(std::string_view ref, std::uint64_t& row, std::uint64_t& col) {
  std::size_t i = 0;
  std::uint64_t c = 0;
  while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) {
    c = c * 26 + static_cast<std::uint64_t>(std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
    if (c > 1u << 20) return false;
    ++i;
  }
  const auto r = parse_uint(ref.substr(i));
  if (i == 0 || !r || *r == 0) return false;
  row = *r - 1;
  col = c - 1;
  return true;
}

class XlsxBook final : public Workbook::Impl {
 public:
  XlsxBook(std::string content, Limits limits)
      : content_(std::move(content)), limits_(limits), zip_(content_, limits_) {
    const std::string workbook_part = main_part(zip_);
    const auto rels = relationships(zip_, workbook_part);
    const auto doc = parse_xml(zip_.require(workbook_part), workbook_part, limits_);
    const auto workbook = child(*doc, "workbook");
    date1904_ = std::string_view(child(workbook, "workbookPr").attribute("date1904").value()) == "1" ||
                std::string_view(child(workbook, "workbookPr").attribute("date1904").value()) == "true";
    for (auto sheet : child(workbook, "sheets").children()) {
      if (local_name(sheet) != "sheet") continue;
      if (names_.size() >= limits_.max_sheets) throw Error(fmt::format("the workbook has more than {} sheets", limits_.max_sheets));
      const auto it = rels.find(attribute(sheet, "id", true).value());
      std::string part = it == rels.end() ? std::string{} : it->second.target;
      // Each sheet has a part of its own; one part behind many sheets would be read again for each.
      if (!part.empty() && std::find(parts_.begin(), parts_.end(), part) != parts_.end()) {
        throw Error(fmt::format("two sheets of the workbook name the same part {}", part));
      }
      names_.emplace_back(zv::common::text::valid_utf8(sheet.attribute("name").value()));
      parts_.push_back(std::move(part));
    }
    for (const auto& [id, rel] : rels) {
      if (rel.type.ends_with("/sharedStrings")) load_shared_strings(rel.target);
      if (rel.type.ends_with("/styles")) load_styles(rel.target);
    }
  }

  Format format() const override { return Format::Xlsx; }
  const std::vector<std::string>& sheet_names() const override { return names_; }
  const Limits& limits() const override { return limits_; }

  void read(std::size_t index, FoundCells& found) const override {
    if (index >= parts_.size()) throw Error("no such sheet");
    if (parts_[index].empty()) throw Error(fmt::format("sheet {} has no worksheet part", names_[index]));
    const auto doc = parse_xml(zip_.require(parts_[index]), parts_[index], limits_);
    const auto data = child(child(*doc, "worksheet"), "sheetData");
    std::uint64_t next_row = 0;
    for (auto row : data.children()) {
      if (local_name(row) != "row") continue;
      std::uint64_t r = next_row;
      if (const auto n = parse_uint(row.attribute("r").value()); n && *n > 0) r = *n - 1;
      next_row = r + 1;
      std::uint64_t next_col = 0;
      for (auto c : row.children()) {
        if (local_name(c) != "c") continue;
        std::uint64_t cr = r, cc = next_col;
        const std::string_view ref = c.attribute("r").value();
        if (!ref.empty() && !parse_ref(ref, cr, cc)) throw Error(fmt::format("bad cell reference {}", ref));
        next_col = cc + 1;
        Cell cell = read_cell(c);
        if (cell.empty() && child(c, "f") && !child(c, "v")) found.add_uncomputed(cr, cc);
        found.add(cr, cc, std::move(cell));
      }
    }
  }

 private:
  void load_shared_strings(const std::string& part) {
    const auto bytes = zip_.read(part);
    if (!bytes) return;
    const auto doc = parse_xml(*bytes, part, limits_);
    for (auto si : child(*doc, "sst").children()) {
      if (local_name(si) != "si") continue;
      // No sheet can show more strings than it has cells.
      if (shared_.size() >= limits_.max_range_cells) {
        throw Error(fmt::format("{}: more than {} shared strings", part, limits_.max_range_cells));
      }
      std::string text;
      collect_text(si, text);
      shared_.push_back(unescape_ooxml(text));
    }
  }

  void load_styles(const std::string& part) {
    const auto bytes = zip_.read(part);
    if (!bytes) return;
    const auto doc = parse_xml(*bytes, part, limits_);
    const auto styles = child(*doc, "styleSheet");
    std::unordered_map<unsigned, bool> custom;
    for (auto fmt_node : child(styles, "numFmts").children()) {
      if (local_name(fmt_node) != "numFmt") continue;
      custom[static_cast<unsigned>(fmt_node.attribute("numFmtId").as_uint())] =
          is_date_format_code(fmt_node.attribute("formatCode").value());
    }
    for (auto xf : child(styles, "cellXfs").children()) {
      if (local_name(xf) != "xf") continue;
      const auto id = static_cast<unsigned>(xf.attribute("numFmtId").as_uint());
      const auto it = custom.find(id);
      date_styles_.push_back(it != custom.end() ? it->second : is_builtin_date_format(id));
    }
  }

  Cell read_cell(const pugi::xml_node& c) const {
    const std::string_view type = c.attribute("t").value();
    const auto v = child(c, "v");
    const std::string_view value = v.text().get();
    if (type == "inlineStr") {
      std::string text;
      collect_text(child(c, "is"), text);
      return text_cell(unescape_ooxml(text));
    }
    if (!v) return {};
    if (type == "s") {
      const auto index = parse_uint(zv::common::text::trim(value));
      if (!index || *index >= shared_.size()) throw Error(fmt::format("bad shared string index {}", value));
      return text_cell(shared_[*index]);
    }
    if (type == "str") return text_cell(unescape_ooxml(value));
    if (type == "b") return bool_cell(zv::common::text::trim(value) == "1" || zv::common::text::trim(value) == "true");
    if (type == "e") return kind_cell(Cell::Kind::Error, std::string(value));
    if (type == "d") {
      std::string iso(value);
      if (iso.size() > 10 && iso[10] == 'T') iso[10] = ' ';
      return kind_cell(Cell::Kind::Date, iso);
    }
    const auto number = parse_double(value);
    if (!number) return text_cell(std::string(value));
    const auto style = static_cast<std::size_t>(c.attribute("s").as_uint());
    if (style < date_styles_.size() && date_styles_[style]) {
      return kind_cell(Cell::Kind::Date, serial_date_text(*number, date1904_));
    }
    return number_cell(*number);
  }

  std::string content_;
  Limits limits_;
  mutable Archive zip_;
  bool date1904_ = false;
  std::vector<std::string> names_;
  std::vector<std::string> parts_;
  std::vector<std::string> shared_;
  std::vector<bool> date_styles_;
};

// ---------------------------------------------------------------------------------------------
// ods

void collect_ods_text(const pugi::xml_node& node, std::string& out, const Limits& limits) {
  for (auto c : node.children()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      out += c.value();
      continue;
    }
    if (c.type() != pugi::node_element) continue;
    const auto name = local_name(c);
    if (name == "s") {
      const auto count = std::clamp<unsigned>(attribute(c, "c", true).as_uint(1), 1, 10000);
      if (out.size() + count > limits.max_text_bytes) too_much_text(limits);
      out.append(count, ' ');
    } else if (name == "tab") {
      out += '\t';
    } else if (name == "line-break") {
      out += '\n';
    } else if (name == "annotation" || name == "note") {
      // comments are not cell content
    } else {
      collect_ods_text(c, out, limits);
    }
  }
}

std::string ods_time_text(std::string_view duration) {
  // PT12H30M00S or PT12H30M00.5S
  unsigned long long h = 0, m = 0;
  double s = 0;
  if (!duration.starts_with("PT")) return std::string(duration);
  duration.remove_prefix(2);
  auto take = [&](char unit) -> std::string_view {
    const auto at = duration.find(unit);
    if (at == std::string_view::npos) return {};
    auto part = duration.substr(0, at);
    duration.remove_prefix(at + 1);
    return part;
  };
  if (auto p = take('H'); !p.empty()) h = parse_uint(p).value_or(0);
  if (auto p = take('M'); !p.empty()) m = parse_uint(p).value_or(0);
  if (auto p = take('S'); !p.empty()) s = parse_double(p).value_or(0);
  return fmt::format("{:02}:{:02}:{:02}", h, m, static_cast<unsigned long long>(std::llround(s)));
}

Cell ods_cell(const pugi::xml_node& cell, const Limits& limits) {
  std::string_view type = attribute(cell, "value-type", true).value();
  if (type.empty()) return {};
  const auto office = [&](std::string_view name) { return attribute(cell, name, true); };
  if (type == "float" || type == "percentage" || type == "currency") {
    const auto number = parse_double(office("value").value());
    if (number) return number_cell(*number);
  } else if (type == "boolean") {
    return bool_cell(std::string_view(office("boolean-value").value()) == "true");
  } else if (type == "date") {
    std::string iso = office("date-value").value();
    if (iso.size() > 10 && iso[10] == 'T') iso[10] = ' ';
    if (const auto dot = iso.find('.'); dot != std::string::npos) iso.resize(dot);
    return kind_cell(Cell::Kind::Date, iso);
  } else if (type == "time") {
    return kind_cell(Cell::Kind::Date, ods_time_text(office("time-value").value()));
  }
  if (const auto sv = office("string-value"); sv) return text_cell(sv.value());
  std::string text;
  bool first = true;
  for (auto p : cell.children()) {
    if (p.type() != pugi::node_element || local_name(p) != "p") continue;
    if (!first) text += '\n';
    first = false;
    collect_ods_text(p, text, limits);
  }
  return text_cell(std::move(text));
}

class OdsBook final : public Workbook::Impl {
 public:
  OdsBook(std::string content, Limits limits) : limits_(limits) {
    Archive zip(content, limits_);
    doc_ = parse_xml(zip.require("content.xml"), "content.xml", limits_);
    const auto sheet_root = child(child(child(*doc_, "document-content"), "body"), "spreadsheet");
    for (auto table : sheet_root.children()) {
      if (table.type() != pugi::node_element || local_name(table) != "table") continue;
      if (tables_.size() >= limits_.max_sheets) throw Error(fmt::format("the workbook has more than {} sheets", limits_.max_sheets));
      tables_.push_back(table);
      names_.emplace_back(zv::common::text::valid_utf8(attribute(table, "name", true).value()));
    }
  }

  Format format() const override { return Format::Ods; }
  const std::vector<std::string>& sheet_names() const override { return names_; }
  const Limits& limits() const override { return limits_; }

  void read(std::size_t index, FoundCells& found) const override {
    if (index >= tables_.size()) throw Error("no such sheet");
    std::uint64_t row = 0;
    read_rows(tables_[index], row, found);
  }

 private:
  void read_rows(const pugi::xml_node& parent, std::uint64_t& row, FoundCells& found) const {
    for (auto node : parent.children()) {
      if (node.type() != pugi::node_element) continue;
      const auto name = local_name(node);
      if (name == "table-row") {
        const std::uint64_t repeat = std::max<std::uint64_t>(1, attribute(node, "number-rows-repeated", true).as_ullong(1));
        FoundCells cells(limits_);
        const Uncomputed uncomputed = read_cells(node, cells);
        if (uncomputed.count != 0) {
          found.count_uncomputed(repeat * uncomputed.count);
          for (std::uint64_t k = 0; k < repeat && k < kUncomputedCols; ++k)
            for (const auto col : uncomputed.cols) found.name_uncomputed(row + k, col);
        }
        if (!cells.cells().empty()) {
          std::uint64_t row_bytes = 0;
          for (const auto& c : cells.cells()) row_bytes += c.cell.text.size();
          found.charge(repeat, cells.cells().size(), row_bytes);
          for (std::uint64_t k = 0; k < repeat; ++k) {
            for (const auto& c : cells.cells()) found.add_counted(row + k, c.col, c.cell);
          }
        }
        row += repeat;
        if (row > (1ull << 32)) throw Error("sheet has too many rows");
      } else if (name == "table-header-rows" || name == "table-row-group" || name == "table-rows") {
        read_rows(node, row, found);
      }
    }
  }

  // The cells of a row with a formula but no value type, as a program that computes no formulas
  // writes them: how many, and the columns of the first few.
  struct Uncomputed {
    std::uint64_t count = 0;
    std::vector<std::uint64_t> cols;
  };
  static constexpr std::size_t kUncomputedCols = 10;

  Uncomputed read_cells(const pugi::xml_node& row, FoundCells& cells) const {
    Uncomputed uncomputed;
    std::uint64_t col = 0;
    for (auto node : row.children()) {
      if (node.type() != pugi::node_element) continue;
      const auto name = local_name(node);
      if (name != "table-cell" && name != "covered-table-cell") continue;
      const std::uint64_t repeat = std::max<std::uint64_t>(1, attribute(node, "number-columns-repeated", true).as_ullong(1));
      Cell cell = ods_cell(node, limits_);
      if (!cell.empty()) {
        cells.charge(repeat, 1, cell.text.size());
        for (std::uint64_t k = 0; k < repeat; ++k) cells.add_counted(0, col + k, cell);
      } else if (attribute(node, "formula", true) && !attribute(node, "value-type", true)) {
        uncomputed.count += repeat;
        for (std::uint64_t k = 0; k < repeat && uncomputed.cols.size() < kUncomputedCols; ++k) uncomputed.cols.push_back(col + k);
      }
      col += repeat;
      if (col > (1ull << 32)) throw Error("sheet has too many columns");
    }
    return uncomputed;
  }

  Limits limits_;
  std::unique_ptr<pugi::xml_document> doc_;
  std::vector<pugi::xml_node> tables_;
  std::vector<std::string> names_;
};

// ---------------------------------------------------------------------------------------------
// xls (BIFF in a compound file) through FreeXL, which reads from a path only.

std::string freexl_error(int code) {
  switch (code) {
    case FREEXL_INSUFFICIENT_MEMORY: return "out of memory";
    case FREEXL_INVALID_CFBF_HEADER: return "not a compound document";
    case FREEXL_CFBF_READ_ERROR: return "read error";
    case FREEXL_CFBF_INVALID_SIGNATURE: return "invalid signature";
    case FREEXL_BIFF_INVALID_BOF: return "invalid workbook stream";
    case FREEXL_BIFF_INVALID_SST: return "invalid string table";
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND: return "no workbook stream";
    case FREEXL_INVALID_CHARACTER: return "invalid character";
    case FREEXL_UNSUPPORTED_CHARSET: return "unsupported character set";
    case FREEXL_CRAFTED_FILE: return "corrupted file";
    default: return fmt::format("FreeXL error {}", code);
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
    if (type == 0x002F) throw Error("xls: the workbook is password protected");
    if (type == 0x0200) {
      if (length < (biff8 ? 14u : 10u)) throw Error("xls: a sheet's dimension record is damaged");
      std::uint64_t declared = biff8 ? std::uint64_t{le_at(stream, data + 4, 4)} * le_at(stream, data + 10, 2)
                                     : std::uint64_t{le_at(stream, data + 2, 2)} * le_at(stream, data + 6, 2);
      if (!biff8 && length >= 12) declared = std::max(declared, std::uint64_t{le_at(stream, data + 4, 4)} * le_at(stream, data + 10, 2));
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
    throw Error(fmt::format("xls: the sheets declare {} cells, more than a file of {} bytes holds", cells, content.size()));
  }
}

class XlsBook final : public Workbook::Impl {
 public:
  XlsBook(std::string_view content, Limits limits) : limits_(limits) {
    refuse_declared_cells_beyond_the_file(content, limits_);
    auto path = (std::filesystem::temp_directory_path() / "zv-sheet-XXXXXX").string();
    const int fd = mkstemp(path.data());
    if (fd < 0) throw Error("cannot create a temporary file");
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
      throw_closing("xls: the workbook is password protected");
    }
    unsigned int count = 0;
    if ((rc = freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &count)) != FREEXL_OK) throw_closing("xls: " + freexl_error(rc));
    if (count > limits_.max_sheets) throw_closing(fmt::format("the workbook has more than {} sheets", limits_.max_sheets));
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
    if (index >= names_.size()) throw Error("no such sheet");
    int rc = freexl_select_active_worksheet(handle_, static_cast<unsigned short>(index));
    if (rc != FREEXL_OK) throw Error("xls: " + freexl_error(rc));
    unsigned int rows = 0;
    unsigned short cols = 0;
    if ((rc = freexl_worksheet_dimensions(handle_, &rows, &cols)) != FREEXL_OK) throw Error("xls: " + freexl_error(rc));
    if (static_cast<std::uint64_t>(rows) * cols > limits_.max_range_cells * 4) throw Error("sheet is too large");
    for (unsigned r = 0; r < rows; ++r) {
      for (unsigned short c = 0; c < cols; ++c) {
        FreeXL_CellValue value{};
        if ((rc = freexl_get_cell_value(handle_, r, c, &value)) != FREEXL_OK) throw Error("xls: " + freexl_error(rc));
        Cell cell;
        switch (value.type) {
          case FREEXL_CELL_INT: cell = number_cell(value.value.int_value); break;
          case FREEXL_CELL_DOUBLE: cell = number_cell(value.value.double_value); break;
          case FREEXL_CELL_TEXT:
          case FREEXL_CELL_SST_TEXT: cell = text_cell(value.value.text_value == nullptr ? "" : value.value.text_value); break;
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
  const void* handle_ = nullptr;
  std::vector<std::string> names_;
};

constexpr std::string_view zip_magic = "PK\x03\x04";
constexpr std::string_view ole_magic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

}  // namespace

// ---------------------------------------------------------------------------------------------

Format detect(std::string_view content, const Limits& limits) {
  if (content.starts_with(ole_magic)) return Format::Xls;
  if (!content.starts_with(zip_magic)) throw Error("not a spreadsheet (neither a zip archive nor a compound document)");
  Archive zip(content, limits);
  if (is_ods(zip)) return Format::Ods;
  const std::string main = main_part(zip);
  if (main.ends_with(".bin")) return Format::Xlsb;
  if (!main.empty() && zip.has(main)) return Format::Xlsx;
  if (zip.has("content.xml")) return Format::Ods;
  throw Error("the zip archive holds no workbook");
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
    case Format::Xls:
      return Workbook(std::make_unique<XlsBook>(content, limits));
    case Format::Ods:
      return Workbook(std::make_unique<OdsBook>(std::string(content), limits));
    case Format::Xlsb:
      throw Error("binary workbooks (xlsb) are not supported; please save the file as xlsx");
    case Format::Xlsx:
      return Workbook(std::make_unique<XlsxBook>(std::string(content), limits));
  }
  throw Error("unknown workbook format");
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
