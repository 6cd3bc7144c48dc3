/*
 * Reads OpenDocument spreadsheets: opening unpacks content.xml and parses it once, and a read
 * walks the rows and cells of one table in the parsed document. The format writes equal neighbours
 * once with a repeat count, so read_rows and read_cells keep a running row and column and unfold
 * the copies themselves. They charge copies to the limits before making them, so a few bytes of
 * XML cannot grow into a huge sheet. ods_cell turns one cell node into a value, and cells with a
 * formula but no result are counted apart.
 */
#include "common/sheet_ods.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/sheet_package.hpp"
#include "common/text.hpp"
#include "common/i18n.hpp"

namespace zv::common::sheet_reader {

namespace {

// A run of spaces unfolds as it is read: each is bounded by the text the sheet may still take.
void collect_ods_text(const pugi::xml_node& node, std::string& out, const FoundCells& sheet) {
  for (auto c : node.children()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      out += c.value();
      continue;
    }
    if (c.type() != pugi::node_element) continue;
    const auto name = local_name(c);
    if (name == "s") {
      // A missing count means one space; 0 is raised to 1 and 50000 is cut to 10000.
      const auto count = std::clamp<unsigned>(attribute(c, "c", true).as_uint(1), 1, 10000);
      // The cell's text is not charged yet at this point, so what it has gathered so far is added
      // to the count before comparing with the room left.
      if (out.size() + count > sheet.text_room()) too_much_text(sheet.text_limit());
      out.append(count, ' ');
    } else if (name == "tab") {
      out += '\t';
    } else if (name == "line-break") {
      out += '\n';
    } else if (name == "annotation" || name == "note") {
      // comments are not cell content
    } else {
      // Other elements, such as spans and links, only wrap text, so their content is read in
      // place.
      collect_ods_text(c, out, sheet);
    }
  }
}

// Hours are not wrapped at 24: PT30H gives "30:00:00". A unit that is missing or does not parse
// counts as 0, and a duration that does not begin with "PT" is returned as written.
std::string ods_time_text(std::string_view duration) {
  // PT12H30M00S or PT12H30M00.5S
  unsigned long long h = 0, m = 0;
  double s = 0;
  if (!duration.starts_with("PT")) return std::string(duration);
  duration.remove_prefix(2);
  // Cuts off the part before the unit and the unit itself. Without the unit the duration is left
  // alone, so "PT5M" still yields its minutes after the search for hours. The calls must follow
  // the order H, M, S, as each drops what stands before its unit.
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

Cell ods_cell(const pugi::xml_node& cell, const FoundCells& sheet) {
  std::string_view type = attribute(cell, "value-type", true).value();
  // A cell without a type has no value, whatever text it may hold; read_cells looks at its formula
  // to tell whether a result is missing.
  if (type.empty()) return {};
  const auto office = [&](std::string_view name) { return attribute(cell, name, true); };
  if (type == "float" || type == "percentage" || type == "currency") {
    const auto number = parse_double(office("value").value());
    // A number that does not parse falls through to the text the cell shows.
    if (number) return number_cell(*number);
  } else if (type == "boolean") {
    return bool_cell(std::string_view(office("boolean-value").value()) == "true");
  } else if (type == "date") {
    std::string iso = office("date-value").value();
    // Brings the date into the form serial_date_text writes: a space between day and time, and no
    // fractions of a second.
    if (iso.size() > 10 && iso[10] == 'T') iso[10] = ' ';
    if (const auto dot = iso.find('.'); dot != std::string::npos) iso.resize(dot);
    return kind_cell(Cell::Kind::Date, iso);
  } else if (type == "time") {
    return kind_cell(Cell::Kind::Date, ods_time_text(office("time-value").value()));
  }
  // The attribute holds the exact string and goes before the paragraphs, which are read only
  // without it.
  if (const auto sv = office("string-value"); sv) return text_cell(sv.value());
  std::string text;
  // A flag rather than a test for empty text, so that an empty first paragraph still keeps its
  // line break.
  bool first = true;
  for (auto p : cell.children()) {
    if (p.type() != pugi::node_element || local_name(p) != "p") continue;
    if (!first) text += '\n';
    first = false;
    collect_ods_text(p, text, sheet);
  }
  return text_cell(std::move(text));
}

class OdsBook final : public Workbook::Impl {
 public:
  // The archive is needed only while this runs; later reads use the parsed document. Errors in the
  // package or in content.xml therefore show on opening, not on the first read.
  OdsBook(std::string content, Limits limits) : limits_(limits) {
    Archive zip(content, limits_);
    const std::string content_xml = zip.require("content.xml");
    content_bytes_ = content_xml.size();
    doc_ = parse_xml(content_xml, "content.xml", limits_);
    const auto sheet_root = child(child(child(*doc_, "document-content"), "body"), "spreadsheet");
    for (auto table : sheet_root.children()) {
      if (table.type() != pugi::node_element || local_name(table) != "table") continue;
      if (tables_.size() >= limits_.max_sheets)
        throw Error(fmt::format(
            fmt::runtime(i18n::tr("die Arbeitsmappe hat mehr als {} Blätter", "the workbook has more than {} sheets")),
            limits_.max_sheets));
      // Tables and names are added in pairs, so one index serves both.
      tables_.push_back(table);
      names_.emplace_back(zv::common::text::valid_utf8(attribute(table, "name", true).value()));
    }
  }

  Format format() const override { return Format::Ods; }
  const std::vector<std::string>& sheet_names() const override { return names_; }
  const Limits& limits() const override { return limits_; }

  void read(std::size_t index, FoundCells& found) const override {
    if (index >= tables_.size()) throw Error(std::string(i18n::tr("kein solches Blatt", "no such sheet")));
    // Sets the text allowance from the size of the whole unpacked content.xml, not of this table
    // alone. It must come before the first cell is charged.
    found.read_from(content_bytes_);
    std::uint64_t row = 0;
    read_rows(tables_[index], row, found);
  }

 private:
  // row is the next free row of the sheet, passed by reference so that numbering goes on through
  // nested groups and header rows.
  void read_rows(const pugi::xml_node& parent, std::uint64_t& row, FoundCells& found) const {
    for (auto node : parent.children()) {
      if (node.type() != pugi::node_element) continue;
      const auto name = local_name(node);
      if (name == "table-row") {
        const std::uint64_t repeat =
            std::max<std::uint64_t>(1, attribute(node, "number-rows-repeated", true).as_ullong(1));
        // The row is read once into a collection of its own, whose text may not pass what the
        // sheet has left. Its cells carry row 0; their real row is given when they are copied.
        FoundCells cells(limits_);
        cells.limit_text(found.text_room());
        const Uncomputed uncomputed = read_cells(node, cells);
        if (uncomputed.count != 0) {
          found.count_uncomputed(repeat * uncomputed.count);
          // Each row names at least one column here, so ten rows are enough to fill the ten names
          // that found keeps.
          for (std::uint64_t k = 0; k < repeat && k < kUncomputedCols; ++k)
            for (const auto col : uncomputed.cols) found.name_uncomputed(row + k, col);
        }
        if (!cells.cells().empty()) {
          std::uint64_t row_bytes = 0;
          for (const auto& c : cells.cells()) row_bytes += c.cell.text.size();
          // All copies are charged before the first is made: 3 cells repeated 1000000 times count
          // as 3000000 and are refused at once if that is too many. Empty repeated rows skip this
          // and only move the row on.
          found.charge(repeat, cells.cells().size(), row_bytes);
          for (std::uint64_t k = 0; k < repeat; ++k) {
            for (const auto& c : cells.cells()) found.add_counted(row + k, c.col, c.cell);
          }
        }
        row += repeat;
        // row already points past the copies, so equality still leaves the last index within 32
        // bits.
        if (row > (1ull << 32))
          throw Error(std::string(i18n::tr("das Blatt hat zu viele Zeilen", "sheet has too many rows")));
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
      // Cells hidden under a merged one take up columns too; skipping them would shift the cells
      // after them to the left.
      if (name != "table-cell" && name != "covered-table-cell") continue;
      const std::uint64_t repeat =
          std::max<std::uint64_t>(1, attribute(node, "number-columns-repeated", true).as_ullong(1));
      Cell cell = ods_cell(node, cells);
      if (!cell.empty()) {
        // Charged with its repeats before the copies are made, as a single cell may be repeated
        // across the whole width.
        cells.charge(repeat, 1, cell.text.size());
        for (std::uint64_t k = 0; k < repeat; ++k) cells.add_counted(0, col + k, cell);
      } else if (attribute(node, "formula", true) && !attribute(node, "value-type", true)) {
        uncomputed.count += repeat;
        // The count takes in all repeats, while the list stops at ten columns.
        for (std::uint64_t k = 0; k < repeat && uncomputed.cols.size() < kUncomputedCols; ++k)
          uncomputed.cols.push_back(col + k);
      }
      col += repeat;
      if (col > (1ull << 32))
        throw Error(std::string(i18n::tr("das Blatt hat zu viele Spalten", "sheet has too many columns")));
    }
    return uncomputed;
  }

  Limits limits_;
  std::uint64_t content_bytes_ = 0;
  // The nodes in tables_ are handles into this document and own nothing, so it must live as long
  // as they do.
  std::unique_ptr<pugi::xml_document> doc_;
  std::vector<pugi::xml_node> tables_;
  std::vector<std::string> names_;
};

}  // namespace

std::unique_ptr<Workbook::Impl> open_ods(std::string content, Limits limits) {
  return std::make_unique<OdsBook>(std::move(content), limits);
}

}  // namespace zv::common::sheet_reader
