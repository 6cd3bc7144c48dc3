/*
 * Turns HTML into Markdown or, with the markdown option off, into running text without line
 * structure. For Markdown, to_markdown has formulas converted apart from the text around them;
 * both go through convert_markup, which parses with libxml2 and lets a Writer walk the tree, or
 * merely collapses white space where there is no markup. The Writer notes the line ends, blanks
 * and list markers it owes and writes them in emit, just before the next content. Losses in tables
 * gather in the caller's list, reached through the options, and describe puts that list into
 * words.
 */
#include "transfer/html_text.hpp"

#include <fmt/format.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <memory>
#include <vector>

#include "common/i18n.hpp"
#include "common/percent.hpp"
#include "common/text.hpp"
#include "transfer/html_detect.hpp"
#include "transfer/text_math.hpp"

namespace zv::transfer::html_text {

namespace text = common::text;

namespace {

// Deeper markup is still read, but only for its text: the walk recurses once per element.
constexpr int max_structure_depth = 128;

// Bytes from 0x80 up count as word characters, so a UTF-8 letter does not end a word: the
// underscore of "menü_eintrag" is written without a backslash.
bool ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         static_cast<unsigned char>(c) >= 0x80;
}

using html_detect::one_of;
using html_detect::white;

// The view points into the tree and is valid only while the document lives. libxml2's HTML parser
// gives known element names in lower case, which the comparisons in walk rely on.
std::string_view name_of(const xmlNode* n) { return n->name ? reinterpret_cast<const char*>(n->name) : ""; }

std::string attribute(const xmlNode* n, const char* name) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  // xmlGetProp returns a copy the caller owns, hence the xmlFree below. A missing attribute and an
  // empty one both come back as the empty string.
  if (!v) return {};
  std::string out(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return out;
}

// "table" and "blockquote" are listed for the cases walk has not handled before it asks: output
// without Markdown, and a table inside a cell.
bool is_block(std::string_view n) {
  return one_of(n, {"p",       "div",     "h1",     "h2",     "h3",    "h4",  "h5",      "h6",       "blockquote",
                    "section", "article", "header", "footer", "table", "pre", "address", "figure",   "figcaption",
                    "dl",      "dt",      "dd",     "center", "form",  "nav", "aside",   "fieldset", "main"});
}

// Superscript digits as their own characters (m², 10³), the usual case in question texts.
std::optional<std::string> superscript(std::string_view s) {
  static constexpr std::array<std::string_view, 10> digits = {"⁰", "¹", "²", "³", "⁴", "⁵", "⁶", "⁷", "⁸", "⁹"};
  // One other character makes the whole run unfit: "-3" becomes "⁻³", while "2n" gives nothing and
  // sup writes "^2n". An empty run gives an empty text, not nullopt.
  std::string out;
  for (const char c : s) {
    if (c >= '0' && c <= '9')
      out += digits[static_cast<std::size_t>(c - '0')];
    else if (c == '-')
      out += "⁻";
    else
      return std::nullopt;
  }
  return out;
}

std::string default_link(std::string_view href) {
  // Only the comparison uses the lower-case copy; the address is returned as written, since its
  // path may depend on case. Relative addresses and other schemes give the empty string, for which
  // link keeps just the text.
  const std::string lower = text::to_lower(href);
  if (lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("mailto:"))
    return std::string(href);
  return {};
}

// Collects one piece of output in out_, while breaks_, pending_space_ and marker_ hold what is
// owed before the next content. The options are kept by reference, so they must outlive the
// Writer.
class Writer {
 public:
  explicit Writer(const Options& o) : o_(o) {}

  // Moves out_ away, so it has to be the last call on a Writer. Because it trims both ends, marked
  // has to restore the blanks at an element's edges itself.
  std::string finish() {
    std::string s = std::move(out_);
    // Blank ends of lines and more than one empty line in a row are left over from the markup.
    std::string cleaned;
    cleaned.reserve(s.size());
    std::size_t newlines = 0;
    for (const char c : s) {
      if (c == '\n') {
        while (!cleaned.empty() && cleaned.back() == ' ') cleaned.pop_back();
        // Two line ends make one empty line; a third directly after them is dropped.
        if (++newlines > 2) continue;
      } else {
        newlines = 0;
      }
      cleaned += c;
    }
    return std::string(text::trim(cleaned));
  }

  void walk_children(const xmlNode* n, int depth) {
    for (const xmlNode* c = n->children; c; c = c->next) walk(c, depth + 1);
  }

  void walk(const xmlNode* n, int depth) {
    if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
      text_run(n->content ? reinterpret_cast<const char*>(n->content) : "");
      return;
    }
    // Other kinds of nodes, such as comments, give no text.
    if (n->type != XML_ELEMENT_NODE) return;
    const std::string_view name = name_of(n);
    if (one_of(name, {"script", "style", "head", "title", "noscript", "template"})) return;
    // The depth counts from the root of the document and inner passes it on, so nested Writers
    // share this one limit on recursion.
    if (depth > max_structure_depth) return deep_text(n);
    if (name == "br") return line_break();
    if (name == "img") return image(n);
    if (name == "hr") return block(2);
    if (name == "ul" || name == "ol") return list(n, depth, name == "ol");
    if (name == "li") return item(n, depth, false, 0);
    if (name == "a") return link(n, depth);
    if (name == "b" || name == "strong") return marked(n, depth, "**");
    if (name == "i" || name == "em") return marked(n, depth, "*");
    if (name == "code" || name == "tt" || name == "kbd") return marked(n, depth, "`");
    if (name == "sup") return sup(n, depth);
    if (name == "s" || name == "strike" || name == "del") return marked(n, depth, "~~");
    // This and the table check have to come before is_block, which knows both names too and would
    // write them as ordinary paragraphs.
    if (name == "blockquote" && o_.markdown) return quote(n, depth);
    if (name == "table" && o_.markdown && !in_cell_) return table(n, depth);
    // A table inside a cell gives its rows and cells as that cell's text.
    if (name == "table" && o_.markdown) lose(TableLoss::nested_table);
    // Handles rows that table does not lay out: those of output without Markdown, of a table
    // inside a cell, or of a table without cells.
    if (name == "tr") {
      block(1);
      walk_children(n, depth);
      return block(1);
    }
    if (name == "td" || name == "th") {
      pending_space_ = true;
      walk_children(n, depth);
      pending_space_ = true;
      return;
    }
    if (name == "pre") {
      block(2);
      // A counter rather than a flag, so that leaving an inner "pre" does not end the outer one.
      ++pre_;
      walk_children(n, depth);
      --pre_;
      return block(2);
    }
    if (is_block(name)) {
      block(2);
      // A heading becomes a bold paragraph, without Markdown's "#" marks.
      const bool heading = name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
      heading ? marked(n, depth, "**") : walk_children(n, depth);
      return block(2);
    }
    walk_children(n, depth);
  }

 private:
  void text_run(std::string_view s) {
    std::string word;
    // Words are emitted one at a time and white space only sets pending_space_, so a run of it
    // gives a single blank even when it stretches over several text nodes.
    const auto flush_word = [&] {
      if (word.empty()) return;
      emit(o_.markdown && o_.escape ? escape_markdown(word) : word);
      word.clear();
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
      const char c = s[i];
      // A non-breaking space ("&nbsp;") is read as a plain blank.
      if (c == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0' && pre_ == 0) {
        flush_word();
        pending_space_ = true;
        ++i;
      } else if (c == '\n' && (pre_ > 0 || o_.keep_line_breaks)) {
        flush_word();
        line_break();
      } else if (white(c) && pre_ == 0) {
        flush_word();
        pending_space_ = true;
      } else {
        // Inside "pre" blanks and tabs arrive here too and are kept as part of the word.
        word += c;
      }
    }
    flush_word();
  }

  // The text below an element nested too deep for the walk, without recursion.
  void deep_text(const xmlNode* top) {
    // Follows the tree's own links in document order: down to the first child, otherwise up until
    // a node has a next sibling; arriving back at `top` ends the loop. The list of skipped
    // elements is repeated because walk does not see these nodes.
    for (const xmlNode* n = top->children; n && n != top;) {
      if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
        text_run(n->content ? reinterpret_cast<const char*>(n->content) : "");
      } else if (n->type == XML_ELEMENT_NODE && n->children &&
                 !one_of(name_of(n), {"script", "style", "head", "title", "noscript", "template"})) {
        n = n->children;
        continue;
      }
      while (n != top && !n->next) n = n->parent;
      if (n != top) n = n->next;
    }
  }

  // Appends content, writing first what the layout asks for: line ends, a blank, a list marker.
  void emit(std::string_view s) {
    // Returning before anything is touched keeps the owed layout for the next real content.
    if (s.empty()) return;
    if (!out_.empty()) {
      // Line ends already written count towards those owed: with breaks_ at 2 and out_ ending in
      // one, only one is added. Before the first content none are written.
      std::size_t have = 0;
      for (auto it = out_.rbegin(); it != out_.rend() && *it == '\n'; ++it) ++have;
      if (breaks_ > have) out_.append(breaks_ - have, o_.markdown ? '\n' : ' ');
    }
    const bool line_start = out_.empty() || out_.back() == '\n';
    if (line_start) {
      // marker_ already includes the indentation and serves once; later lines of the same item get
      // indent_ instead. At the start of a line an owed blank is dropped.
      out_ += marker_.empty() ? indent_ : marker_;
      marker_.clear();
    } else if (pending_space_ && out_.back() != ' ') {
      out_ += ' ';
    }
    breaks_ = 0;
    pending_space_ = false;
    out_ += s;
  }

  void block(std::size_t n) {
    if (!o_.markdown) {
      pending_space_ = true;
      return;
    }
    // The larger request wins, they do not add up: the end of one paragraph and the start of the
    // next both ask for 2 and together give one empty line.
    breaks_ = std::max(breaks_, n);
    pending_space_ = false;
  }

  void line_break() {
    if (!o_.markdown) {
      pending_space_ = true;
      return;
    }
    // Breaks before any content are dropped.
    if (out_.empty()) return;
    while (!out_.empty() && out_.back() == ' ') out_.pop_back();
    // Written at once, unlike the request of block, so two breaks in a row do give an empty line.
    out_ += '\n';
    breaks_ = 0;
    pending_space_ = false;
  }

  // The element's content on its own, for marks that must hug it ("**fett**", not "** fett **").
  std::string inner(const xmlNode* n, int depth) {
    // The nested Writer starts without indentation or marker, since the outer emit writes those.
    // pre_ and in_cell_ are handed on because they hold for everything below the element.
    Writer w(o_);
    w.pre_ = pre_;
    w.in_cell_ = in_cell_;
    w.walk_children(n, depth);
    return w.finish();
  }

  void marked(const xmlNode* n, int depth, std::string_view mark) {
    // inner trims its text, so edge blanks are noted here and moved outside the marks: a bold " b
    // " between "a" and "c" must not give "abc" with the words run together.
    const bool space_before = leading_space(n);
    std::string content = inner(n, depth);
    if (content.empty()) return;
    if (space_before) pending_space_ = true;
    // Content of several lines goes without marks, as Markdown's inline marks do not reach past
    // the end of a paragraph.
    if (!o_.markdown || content.find('\n') != std::string::npos) {
      emit(content);
    } else {
      emit(std::string(mark) + content + std::string(mark));
    }
    if (trailing_space(n)) pending_space_ = true;
  }

  static bool leading_space(const xmlNode* n) {
    // Follows first children down to a text, so a blank inside nested elements is found as well.
    for (const xmlNode* c = n->children; c; c = c->children) {
      if (c->type == XML_TEXT_NODE) return c->content && white(static_cast<char>(c->content[0]));
      if (c->type != XML_ELEMENT_NODE) return false;
    }
    return false;
  }

  static bool trailing_space(const xmlNode* n) {
    for (const xmlNode* c = n->last; c; c = c->last) {
      if (c->type == XML_TEXT_NODE) {
        const std::string_view s = c->content ? reinterpret_cast<const char*>(c->content) : "";
        return !s.empty() && white(s.back());
      }
      if (c->type != XML_ELEMENT_NODE) return false;
    }
    return false;
  }

  // A quotation as Markdown's: each of its lines after "> ".
  void quote(const xmlNode* n, int depth) {
    const std::string content = inner(n, depth);
    if (content.empty()) return;
    block(2);
    std::size_t from = 0;
    // The content is trimmed and not empty, so it ends without a line end and the last round sets
    // `from` beyond its size.
    for (bool first = true; from <= content.size(); first = false) {
      std::size_t end = content.find('\n', from);
      if (end == std::string::npos) end = content.size();
      if (!first) line_break();
      const std::string_view line = std::string_view(content).substr(from, end - from);
      // An empty line still gets its ">", otherwise Markdown would see two quotations. A quotation
      // within this one gains a second "> " in the same way.
      emit(line.empty() ? std::string(">") : "> " + std::string(line));
      from = end + 1;
    }
    block(2);
  }

  // The rows of a table (those of its head, body and foot sections too), each a list of cells.
  static void table_rows(const xmlNode* n, std::vector<const xmlNode*>& rows) {
    // Only the table's own sections are entered, so the rows of a table inside a cell are not
    // mistaken for rows of this one.
    for (const xmlNode* c = n->children; c; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      const std::string_view name = name_of(c);
      if (name == "tr")
        rows.push_back(c);
      else if (one_of(name, {"thead", "tbody", "tfoot"}))
        table_rows(c, rows);
    }
  }

  // Whether an element below `top` is one of `names`, found without recursion.
  static bool holds(const xmlNode* top, std::initializer_list<std::string_view> names) {
    for (const xmlNode* n = top->children; n && n != top;) {
      if (n->type == XML_ELEMENT_NODE && one_of(name_of(n), names)) return true;
      if (n->type == XML_ELEMENT_NODE && n->children) {
        n = n->children;
        continue;
      }
      while (n != top && !n->next) n = n->parent;
      if (n != top) n = n->next;
    }
    return false;
  }

  // How many columns or rows a cell spans: 1 unless it says more; at most as many columns as a
  // question has parts, so that a claimed span of millions costs nothing.
  static std::size_t span(const xmlNode* cell, const char* name) {
    const std::string written = attribute(cell, name);
    std::size_t n = 1;
    const auto [end, error] = std::from_chars(written.data(), written.data() + written.size(), n);
    // "abc", "0" and a number too large for size_t all give 1, "3x" gives 3 and "250" gives 100.
    if (error != std::errc() || n == 0) return 1;
    return std::min<std::size_t>(n, 100);
  }

  void lose(TableLoss loss) {
    // Each kind is recorded once, in the order first met, and not at all when the caller passed no
    // list.
    if (!o_.table_losses) return;
    auto& losses = *o_.table_losses;
    if (std::find(losses.begin(), losses.end(), loss) == losses.end()) losses.push_back(loss);
  }

  // A cell's text on one line: its lines joined by blanks, its own "|" escaped.
  std::string cell_text(const xmlNode* c, int depth) {
    const bool was_in_cell = in_cell_;
    in_cell_ = true;
    const std::string content = inner(c, depth);
    in_cell_ = was_in_cell;
    std::string cell;
    for (const char ch : content) {
      if (ch == '\n') {
        if (!cell.empty() && cell.back() != ' ') cell += ' ';
      } else {
        if (ch == '|') cell += '\\';
        cell += ch;
      }
    }
    // A list or a nested table brings line ends of its own and is already recorded as its own
    // loss, so it is not reported twice.
    if (content.find('\n') != std::string::npos && !holds(c, {"ul", "ol", "table"})) lose(TableLoss::lines_in_cell);
    return cell;
  }

  // A table as a Markdown table, its first row the head and its caption a paragraph above it. A
  // merged cell is followed by empty ones, so that the cells after it keep their columns.
  void table(const xmlNode* n, int depth) {
    std::vector<const xmlNode*> rows;
    table_rows(n, rows);
    std::vector<std::vector<std::string>> cells;
    std::vector<std::size_t> covered;  // per column: the rows below still covered by a cell above
    std::size_t columns = 0;
    for (const xmlNode* r : rows) {
      auto& row = cells.emplace_back();
      const auto skip_covered = [&] {
        // Example: a cell with rowspan 2 followed by a plain one leaves covered at {1, 0}. The
        // next row then first gets an empty cell, covered becomes {0, 0}, and its first real cell
        // lands in the second column.
        while (row.size() < covered.size() && covered[row.size()] > 0) {
          --covered[row.size()];
          row.emplace_back();
        }
      };
      for (const xmlNode* c = r->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE || !one_of(name_of(c), {"td", "th"})) continue;
        skip_covered();
        const std::size_t first = row.size();
        row.push_back(cell_text(c, depth + 1));
        const std::size_t across = span(c, "colspan"), down = span(c, "rowspan");
        if (across > 1 || down > 1) lose(TableLoss::merged_cells);
        // Adds the empty cells of a colspan: with 3 the text is followed by two of them.
        row.resize(first + across);
        if (covered.size() < row.size()) covered.resize(row.size());
        for (std::size_t k = first; k < row.size(); ++k) covered[k] = std::max(covered[k], down - 1);
      }
      // Columns to the right of the row's last cell can be covered from above too.
      skip_covered();
      columns = std::max(columns, row.size());
    }
    // Without a single cell there is no table to draw, but text in it, such as a caption, is still
    // read.
    if (columns == 0) return walk_children(n, depth);
    block(2);
    for (const xmlNode* c = n->children; c; c = c->next) {
      if (c->type != XML_ELEMENT_NODE || name_of(c) != "caption") continue;
      const std::string caption = inner(c, depth + 1);
      if (caption.empty()) continue;
      emit(caption);
      block(2);
    }
    for (std::size_t r = 0; r < cells.size(); ++r) {
      // Short rows are filled up, so each row has as many cells as the rule below the head.
      cells[r].resize(columns);
      std::string line = "|";
      for (const auto& cell : cells[r]) line += " " + cell + " |";
      if (r > 0) line_break();
      emit(line);
      // Markdown recognises a table by this rule directly after the head, so even a table of one
      // row gets it.
      if (r == 0) {
        line_break();
        std::string rule = "|";
        for (std::size_t c = 0; c < columns; ++c) rule += " --- |";
        emit(rule);
      }
    }
    block(2);
  }

  void sup(const xmlNode* n, int depth) {
    // The content is read without Markdown first, because an escape or mark in it would keep
    // superscript from recognising the digits.
    Options plain_options;
    plain_options.markdown = false;
    Writer plain_writer(plain_options);
    plain_writer.walk_children(n, depth);
    const std::string plain = plain_writer.finish();
    if (const auto s = superscript(plain)) return emit(*s);
    emit(o_.markdown ? "^" + escape_markdown(plain) : "^" + plain);
  }

  void link(const xmlNode* n, int depth) {
    const std::string href = attribute(n, "href");
    // A link function in the options decides alone; default_link applies only when there is none.
    // No target, or an empty one, leaves the bare text.
    const std::optional<std::string> target = o_.link ? o_.link(href) : std::optional<std::string>(default_link(href));
    std::string content = inner(n, depth);
    if (!o_.markdown || !target || target->empty()) {
      if (!content.empty()) emit(content);
      return;
    }
    // A link whose text is its own address is written as the address alone. The text is already
    // escaped, so the target is escaped for the comparison.
    if (content.empty() || content == escape_markdown(*target)) return emit(*target);
    emit("[" + content + "](" + *target + ")");
  }

  void image(const xmlNode* n) {
    const std::string src = attribute(n, "src");
    const std::string alt = std::string(text::trim(attribute(n, "alt")));
    std::optional<std::string> md = o_.image ? o_.image(src, alt) : std::nullopt;
    if (md && o_.markdown) {
      pending_space_ = true;
      emit(*md);
      pending_space_ = true;
      return;
    }
    if (alt.empty()) return;
    pending_space_ = true;
    // The brackets are escaped so that Markdown does not read the alternative text as a link.
    emit(o_.markdown ? "\\[" + escape_markdown(alt) + "\\]" : "[" + alt + "]");
  }

  void list(const xmlNode* n, int depth, bool ordered) {
    if (in_cell_ && o_.markdown) lose(TableLoss::list_in_cell);
    // Asked before lists_ is raised, and again after it is lowered, so only an outermost list is
    // set off by empty lines.
    block(lists_ == 0 ? 2 : 1);
    ++lists_;
    std::size_t number = 0;
    for (const xmlNode* c = n->children; c; c = c->next) {
      if (c->type == XML_ELEMENT_NODE && name_of(c) == "li") {
        item(c, depth + 1, ordered, ++number);
      } else {
        walk(c, depth + 1);
      }
    }
    --lists_;
    block(lists_ == 0 ? 2 : 1);
  }

  void item(const xmlNode* n, int depth, bool ordered, std::size_t number) {
    if (!o_.markdown) {
      pending_space_ = true;
      return walk_children(n, depth);
    }
    block(1);
    const std::string saved_indent = indent_;
    const std::string mark = ordered ? std::to_string(number == 0 ? 1 : number) + ". " : "- ";
    marker_ = indent_ + mark;
    // Later lines are indented by the marker's width, 2 for "- " and 4 for "10. ", which keeps
    // them within the item.
    indent_ += std::string(mark.size(), ' ');
    walk_children(n, depth);
    indent_ = saved_indent;
    if (!marker_.empty()) marker_.clear();  // an empty item leaves no marker behind
    block(1);
  }

  const Options& o_;
  std::string out_;
  // Line ends owed before the next content; stays 0 without Markdown, where block asks for a blank
  // instead.
  std::size_t breaks_ = 0;
  bool pending_space_ = false;
  int pre_ = 0;
  int lists_ = 0;
  bool in_cell_ = false;
  std::string indent_;
  // The indentation and mark of an item whose first content has not been written yet.
  std::string marker_;
};

// A libxml2 document has to be released with xmlFreeDoc, not with delete.
struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

}  // namespace

// Example: "data:image/jpg;base64,AAAA" gives the type "image/jpeg", the payload "AAAA" and base64
// set. A source that is no data address gives nullopt; one without a comma still counts as inline,
// with an empty description.
std::optional<InlineImage> inline_image(std::string_view src) {
  src = text::trim(src);
  if (text::to_lower(src.substr(0, 5)) != "data:") return std::nullopt;
  const std::size_t comma = src.find(',');
  if (comma == std::string_view::npos) return InlineImage{};
  const std::string head = text::to_lower(src.substr(5, comma - 5));
  InlineImage image;
  image.mime = head.substr(0, head.find(';'));
  if (image.mime == "image/jpg") image.mime = "image/jpeg";
  image.payload = src.substr(comma + 1);
  // Counts only as the last parameter, directly before the comma.
  image.base64 = head.ends_with(";base64");
  return image;
}

std::string inline_image_name(std::size_t place, const InlineImage& image) {
  std::size_t size = 0;
  if (image.base64) {
    // The bytes a base64 text carries, white space and padding not counted.
    std::size_t n = 0, padding = 0;
    for (const char c : image.payload) {
      if (c == '=')
        ++padding;
      else if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
        ++n;
    }
    // Four characters carry three bytes, less one for each padding sign: 7 characters and one "="
    // make 8 / 4 * 3 - 1 = 5 bytes.
    size = (n + padding) / 4 * 3 - std::min<std::size_t>(padding, 2);
  } else {
    size = common::percent::decoded(image.payload).size();
  }
  // The pattern depends on the interface language, so fmt cannot check it at compile time and
  // needs fmt::runtime.
  const std::string label =
      fmt::format(fmt::runtime(common::i18n::tr("eingebettetes Bild {}", "inline image {}")), place);
  const std::string bytes = fmt::format(fmt::runtime(common::i18n::tr("{} Byte", "{} bytes")), size);
  return label + " (" + (image.mime.empty() ? std::string("?") : image.mime) + ", " + bytes + ")";
}

std::string describe(const std::vector<TableLoss>& losses) {
  std::string out;
  for (const TableLoss loss : losses) {
    if (!out.empty()) out += ", ";
    // A new kind of loss needs a case here; without one it would add no words to the list.
    switch (loss) {
      case TableLoss::nested_table:
        out += common::i18n::tr("eine Tabelle in einer Zelle", "a table inside a cell");
        break;
      case TableLoss::merged_cells: out += common::i18n::tr("verbundene Zellen", "merged cells"); break;
      case TableLoss::list_in_cell: out += common::i18n::tr("eine Liste in einer Zelle", "a list inside a cell"); break;
      case TableLoss::lines_in_cell:
        out += common::i18n::tr("Zeilenumbrüche in einer Zelle", "line breaks inside a cell");
        break;
    }
  }
  return out;
}

namespace {

// Where a "<" could open a tag or a "&" begin an entity: a text's own must stay text, for the
// renderers read a stored text with either as HTML. Only the name's own run after a "&" is looked
// at, so a text of many "&" stays linear.
bool markup_at(std::string_view s, std::size_t i) {
  // "a < b" and "x<3" are left alone, since no tag can begin with a blank or a digit.
  if (s[i] == '<')
    return i + 1 < s.size() && (std::isalpha(static_cast<unsigned char>(s[i + 1])) || s[i + 1] == '/' ||
                                s[i + 1] == '!' || s[i + 1] == '?');
  if (s[i] != '&') return false;
  std::size_t end = i + 1;
  while (end < s.size() && (ascii_alnum(s[end]) || s[end] == '#')) ++end;
  // Needs at least one character and the semicolon: "&amp;" counts, "R&D" and "&;" do not.
  return end > i + 1 && end < s.size() && s[end] == ';';
}

}  // namespace

// Text passed here must be plain, for existing backslashes are escaped again: applying it twice
// doubles them.
std::string escape_markdown(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    bool escape = c == '\\' || c == '*' || c == '`' || c == '[' || c == ']' || markup_at(s, i);
    if (c == '_') {
      // Inside a word an underscore is no emphasis mark; at its edges it would be.
      const bool inside = i > 0 && i + 1 < s.size() && ascii_alnum(s[i - 1]) && ascii_alnum(s[i + 1]);
      escape = !inside;
    }
    if (escape) out += '\\';
    out += c;
  }
  return out;
}

// Leaves Markdown's own marks and backslashes untouched, so it suits text that is already
// Markdown, unlike escape_markdown.
std::string escape_markup(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (markup_at(s, i)) out += '\\';
    out += s[i];
  }
  return out;
}

namespace {

std::string convert_markup(std::string_view html, const Options& options);

}  // namespace

std::string to_markdown(std::string_view html, const Options& options) {
  if (!options.markdown) return convert_markup(html, options);
  // Entities and tags inside a formula are read as HTML text.
  Options plain;
  // Output without Markdown is never escaped, so a "_" or a backslash in a formula passes without
  // an added one.
  plain.markdown = false;
  return text_math::with_own_math(
      html, [&](std::string_view marked) { return convert_markup(marked, options); },
      [&](std::string_view formula) { return convert_markup(formula, plain); });
}

namespace {

std::string convert_markup(std::string_view html, const Options& options) {
  // With keep_line_breaks even text without markup takes the long way, because the collapsing here
  // would turn its line ends into blanks.
  if (html.find_first_of("<&") == std::string_view::npos && !options.keep_line_breaks) {
    // No markup: only the white space of HTML text (runs collapse into one blank).
    std::string collapsed;
    collapsed.reserve(html.size());
    bool space = false;
    for (const char c : html) {
      if (white(c)) {
        space = true;
        continue;
      }
      // The blank is written only before a following character, so none remains at either end: "
      // a \n b " becomes "a b".
      if (space && !collapsed.empty()) collapsed += ' ';
      space = false;
      collapsed += c;
    }
    return options.markdown && options.escape ? escape_markdown(collapsed) : collapsed;
  }
  // Wrapped in a body of its own, so that text at the start is never taken for the head.
  const std::string wrapped = "<html><body>" + std::string(html) + "</body></html>";
  // Without a depth limit: text nested deeper than the parser's default limit would be lost (the walk
  // reads deep parts without recursion).
  const int flags = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                    HTML_PARSE_NOIMPLIED | HTML_PARSE_COMPACT | XML_PARSE_HUGE;
  // The static variable makes the parser's set-up run once, even when several threads arrive here
  // first.
  static const bool initialised = (xmlInitParser(), true);
  (void)initialised;
  // The Writer reads names and texts straight from this tree, so the document has to live until
  // finish has returned.
  std::unique_ptr<xmlDoc, DocFree> doc(
      htmlReadMemory(wrapped.data(), static_cast<int>(wrapped.size()), nullptr, "UTF-8", flags));
  // When no document comes back, the input itself is returned, trimmed, so that its text is not
  // lost.
  if (!doc) return std::string(text::trim(html));
  Writer w(options);
  // Nodes that follow the root on its own level are walked too.
  for (const xmlNode* n = xmlDocGetRootElement(doc.get()); n; n = n->next) w.walk(n, 0);
  return w.finish();
}

}  // namespace

}  // namespace zv::transfer::html_text
