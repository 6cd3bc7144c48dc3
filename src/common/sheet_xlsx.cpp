/*
 * Opens an xlsx workbook held in memory and hands out its cells one sheet at a time. The
 * constructor of XlsxBook finds the workbook part, lists the sheets with their parts, then loads
 * the shared strings and the cell styles, because sheet cells refer to both by index. read() later
 * parses one sheet part, works out the position of each cell and lets read_cell() turn the XML
 * into a typed Cell for the FoundCells it was given. Sizes and counts are held against the Limits
 * passed at opening, and broken references end in an Error.
 */
#include "common/sheet_xlsx.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <unordered_map>
#include <vector>

#include "common/sheet_package.hpp"
#include "common/text.hpp"
#include "common/i18n.hpp"

namespace zv::common::sheet_reader {

namespace {

// Office Open XML escapes characters as _xHHHH_ inside texts.
std::string unescape_ooxml(std::string_view s) {
  // Texts without "_x" cannot hold an escape and are copied in one go.
  if (s.find("_x") == std::string_view::npos) return std::string(s);
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    // An escape is seven characters long, so s[i + 6] must exist before it is looked at. "_x000D_"
    // becomes a single carriage return and i moves on by 7.
    if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
      unsigned value = 0;
      auto [end, ec] = std::from_chars(s.data() + i + 2, s.data() + i + 6, value, 16);
      // from_chars stops at the first character that is no hex digit, so the end is compared as
      // well: "_x12G4_" is not an escape and stays as it stands.
      if (ec == std::errc{} && end == s.data() + i + 6) {
        zv::common::text::append_utf8(out, static_cast<char32_t>(value));
        i += 7;
        continue;
      }
    }
    // No escape starts here, so one byte is copied and the search resumes at the next.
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
      // Only "r" is descended into; the <t> inside other elements, such as a phonetic run, is
      // never reached.
      collect_text(c, out);
    }
  }
}

// Tells whether a number format shows a date or time, by looking for a day, month, year, hour or
// second letter outside quotes and brackets. "dd.mm.yyyy" is a date at its first letter; in
// "[Red]0.0" the d is inside brackets and does not count, so that stays a number.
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
      // These three take the next character as an operand, not as a format letter, so it is
      // skipped: "0\d" is no date.
      ++i;
    } else if (std::string_view("dDmMyYhHsS").find(c) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// Asked only for ids that have no numFmt entry in the styles part; load_styles() prefers the entry
// where there is one.
bool is_builtin_date_format(unsigned id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// Column letters and row digits of a reference like "BC12" as 0-based numbers.
bool parse_ref(std::string_view ref, std::uint64_t& row, std::uint64_t& col) {
  // For "BC12" the letters give 2 * 26 + 3 = 55 and the digits 12, so col is 54 and row 11. Both
  // outputs are written only on success.
  std::size_t i = 0;
  std::uint64_t c = 0;
  while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) {
    c = c * 26 + static_cast<std::uint64_t>(std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
    // Stops a long run of letters before c can overflow.
    if (c > 1u << 20) return false;
    ++i;
  }
  const auto r = parse_uint(ref.substr(i));
  // At least one letter and a row number from 1 up are required; row 0 would wrap around in the
  // subtraction below.
  if (i == 0 || !r || *r == 0) return false;
  row = *r - 1;
  col = c - 1;
  return true;
}

class XlsxBook final : public Workbook::Impl {
 public:
  // Reads everything the sheets share, but no sheet itself. zip_ is built from the members
  // content_ and limits_, not from the parameters, since content has been moved away by then.
  XlsxBook(std::string content, Limits limits)
      : content_(std::move(content)), limits_(limits), zip_(content_, limits_) {
    const std::string workbook_part = main_part(zip_);
    const auto rels = relationships(zip_, workbook_part);
    const auto doc = parse_xml(zip_.require(workbook_part), workbook_part, limits_);
    const auto workbook = child(*doc, "workbook");
    // An XML boolean may be written "1" or "true"; a missing attribute reads as an empty string
    // and leaves the flag false.
    date1904_ = std::string_view(child(workbook, "workbookPr").attribute("date1904").value()) == "1" ||
                std::string_view(child(workbook, "workbookPr").attribute("date1904").value()) == "true";
    for (auto sheet : child(workbook, "sheets").children()) {
      if (local_name(sheet) != "sheet") continue;
      // Tested before the sheet is added, so exactly max_sheets sheets still pass.
      if (names_.size() >= limits_.max_sheets)
        throw Error(fmt::format(
            fmt::runtime(i18n::tr("die Arbeitsmappe hat mehr als {} Blätter", "the workbook has more than {} sheets")),
            limits_.max_sheets));
      // A sheet whose id has no relationship keeps an empty part. It is still listed, and only
      // read() on that sheet fails, so the other sheets stay usable.
      const auto it = rels.find(attribute(sheet, "id", true).value());
      std::string part = it == rels.end() ? std::string{} : it->second.target;
      // Each sheet has a part of its own; one part behind many sheets would be read again for each.
      if (!part.empty() && std::find(parts_.begin(), parts_.end(), part) != parts_.end()) {
        throw Error(fmt::format(fmt::runtime(i18n::tr("zwei Blätter der Arbeitsmappe nennen denselben Teil {}",
                                                      "two sheets of the workbook name the same part {}")),
                                part));
      }
      names_.emplace_back(zv::common::text::valid_utf8(sheet.attribute("name").value()));
      parts_.push_back(std::move(part));
    }
    // Compared by ending, because the address in front of it differs between the transitional and
    // the strict form of the format.
    for (const auto& [id, rel] : rels) {
      if (rel.type.ends_with("/sharedStrings")) load_shared_strings(rel.target);
      if (rel.type.ends_with("/styles")) load_styles(rel.target);
    }
  }

  Format format() const override { return Format::Xlsx; }
  const std::vector<std::string>& sheet_names() const override { return names_; }
  const Limits& limits() const override { return limits_; }

  // Parses the sheet anew on each call; nothing of it is kept in the book.
  void read(std::size_t index, FoundCells& found) const override {
    if (index >= parts_.size()) throw Error(std::string(i18n::tr("kein solches Blatt", "no such sheet")));
    if (parts_[index].empty())
      throw Error(fmt::format(
          fmt::runtime(i18n::tr("Blatt {} hat keinen Tabellenteil", "sheet {} has no worksheet part")), names_[index]));
    const std::string part = zip_.require(parts_[index]);
    // A shared string counts for every cell that names it, against what the sheet and the strings hold.
    found.read_from(part.size() + shared_bytes_);
    const auto doc = parse_xml(part, parts_[index], limits_);
    const auto data = child(child(*doc, "worksheet"), "sheetData");
    std::uint64_t next_row = 0;
    for (auto row : data.children()) {
      if (local_name(row) != "row") continue;
      // A row without a number follows the one before it: after r="5" (index 4) the next
      // unnumbered row gets index 5.
      std::uint64_t r = next_row;
      if (const auto n = parse_uint(row.attribute("r").value()); n && *n > 0) r = *n - 1;
      next_row = r + 1;
      std::uint64_t next_col = 0;
      for (auto c : row.children()) {
        if (local_name(c) != "c") continue;
        // A cell without a reference takes the row's index and the column after its predecessor.
        // With one, the reference decides both, even against the row's own number.
        std::uint64_t cr = r, cc = next_col;
        const std::string_view ref = c.attribute("r").value();
        if (!ref.empty() && !parse_ref(ref, cr, cc))
          throw Error(fmt::format(fmt::runtime(i18n::tr("fehlerhafter Zellbezug {}", "bad cell reference {}")), ref));
        next_col = cc + 1;
        Cell cell = read_cell(c);
        // A formula stored without a result has no value to show; its position is noted separately
        // so that it can be told from an empty cell.
        if (cell.empty() && child(c, "f") && !child(c, "v")) found.add_uncomputed(cr, cc);
        found.add(cr, cc, std::move(cell));
      }
    }
  }

 private:
  void load_shared_strings(const std::string& part) {
    const auto bytes = zip_.read(part);
    // The part is optional here. Without it shared_ stays empty, and a cell that names a shared
    // string is then refused in read_cell().
    if (!bytes) return;
    shared_bytes_ += bytes->size();
    const auto doc = parse_xml(*bytes, part, limits_);
    for (auto si : child(*doc, "sst").children()) {
      if (local_name(si) != "si") continue;
      // No sheet can show more strings than it has cells.
      if (shared_.size() >= limits_.max_range_cells) {
        throw Error(
            fmt::format(fmt::runtime(i18n::tr("{}: mehr als {} gemeinsame Texte", "{}: more than {} shared strings")),
                        part, limits_.max_range_cells));
      }
      std::string text;
      collect_text(si, text);
      // Unescaped only after the runs are joined, and kept in file order, since cells name a
      // string by its position.
      shared_.push_back(unescape_ooxml(text));
    }
  }

  // Fills date_styles_ with one flag for each "xf" in cellXfs, in order, so that the "s" attribute
  // of a cell is an index into it. The numFmts must be read first, because the flags are derived
  // from them.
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
      // A format defined in the file wins over the built-in meaning of its id.
      date_styles_.push_back(it != custom.end() ? it->second : is_builtin_date_format(id));
    }
  }

  // Picks the kind of cell from its "t" attribute; a cell with none of the types named here is
  // taken as a number.
  Cell read_cell(const pugi::xml_node& c) const {
    const std::string_view type = c.attribute("t").value();
    const auto v = child(c, "v");
    const std::string_view value = v.text().get();
    // Comes before the test for <v>, because an inline string holds its text in <is> and has no
    // <v>.
    if (type == "inlineStr") {
      std::string text;
      collect_text(child(c, "is"), text);
      return text_cell(unescape_ooxml(text));
    }
    if (!v) return {};
    if (type == "s") {
      const auto index = parse_uint(zv::common::text::trim(value));
      // An index equal to the number of strings is already out of range.
      if (!index || *index >= shared_.size())
        throw Error(fmt::format(
            fmt::runtime(i18n::tr("fehlerhafter Verweis {} auf die gemeinsamen Texte", "bad shared string index {}")),
            value));
      return text_cell(shared_[*index]);
    }
    if (type == "str") return text_cell(unescape_ooxml(value));
    if (type == "b") return bool_cell(zv::common::text::trim(value) == "1" || zv::common::text::trim(value) == "true");
    if (type == "e") return kind_cell(Cell::Kind::Error, std::string(value));
    if (type == "d") {
      std::string iso(value);
      // Position 10 follows the ten characters of the date: "2024-03-01T08:30:00" becomes
      // "2024-03-01 08:30:00".
      if (iso.size() > 10 && iso[10] == 'T') iso[10] = ' ';
      return kind_cell(Cell::Kind::Date, iso);
    }
    const auto number = parse_double(value);
    // A value that does not parse as a number is kept as text, so its content is not lost.
    if (!number) return text_cell(std::string(value));
    // A cell without "s" gives 0 and so uses the first style. A style number beyond the table
    // leaves the cell a plain number.
    const auto style = static_cast<std::size_t>(c.attribute("s").as_uint());
    if (style < date_styles_.size() && date_styles_[style]) {
      return kind_cell(Cell::Kind::Date, serial_date_text(*number, date1904_));
    }
    return number_cell(*number);
  }

  // content_ and limits_ must stay declared before zip_, which is constructed from them.
  std::string content_;
  Limits limits_;
  // Mutable because the const read() still has to fetch parts from the archive.
  mutable Archive zip_;
  bool date1904_ = false;
  std::vector<std::string> names_;
  // Runs parallel to names_; an empty entry marks a sheet without a part.
  std::vector<std::string> parts_;
  std::vector<std::string> shared_;
  std::uint64_t shared_bytes_ = 0;
  std::vector<bool> date_styles_;
};

}  // namespace

// The book takes over the bytes, so the caller need not keep them.
std::unique_ptr<Workbook::Impl> open_xlsx(std::string content, Limits limits) {
  return std::make_unique<XlsxBook>(std::move(content), limits);
}

}  // namespace zv::common::sheet_reader
