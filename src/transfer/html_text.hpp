#pragma once
// HTML of other quiz tools turned into the question texts' own Markdown: bold, italics, line
// breaks, lists and links kept, every entity decoded, images handed to the caller.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::transfer::html_text {

// What stands in the text for an image: Markdown such as "![alt](media/…)", or nothing when the
// image is not taken over (then only its alternative text stays, in brackets).
using ImageHook = std::function<std::optional<std::string>(std::string_view src, std::string_view alt)>;
// Called for every link target; answers the target to keep, or nothing to keep the link's text only.
using LinkHook = std::function<std::optional<std::string>(std::string_view href)>;

// What a table loses on its way into a Markdown table, whose cells hold one line of text each and
// span no other cell.
enum class TableLoss { nested_table, merged_cells, list_in_cell, lines_in_cell };

struct Options {
  bool markdown = true;           // false: plain text (titles), no Markdown marks or escapes
  bool keep_line_breaks = false;  // line ends of the source are line breaks (Moodle's auto format)
  bool escape = true;             // false: text keeps its backslashes and marks (cloze answers)
  ImageHook image;
  LinkHook link;
  std::vector<TableLoss>* table_losses = nullptr;  // each loss once, in text order
};

// An image written into its address ("data:image/png;base64,…"): its type and its bytes, still
// encoded as the address writes them.
struct InlineImage {
  std::string mime;
  std::string_view payload;
  bool base64 = false;
};

// The image of a "data:" address, or nothing for another address.
std::optional<InlineImage> inline_image(std::string_view src);

// A refused inline image named by its place among the text's inline images, its type and its size
// ("inline image 1 (image/bmp, 6 bytes)"), not by an address of perhaps megabytes.
std::string inline_image_name(std::size_t place, const InlineImage& image);

// The losses named in the interface language: "merged cells, a list inside a cell".
std::string describe(const std::vector<TableLoss>& losses);

// The Markdown (or plain text) of an HTML fragment, trimmed. Text without markup and entities is
// only trimmed and, outside plain mode, escaped where Markdown would read it as marks.
std::string to_markdown(std::string_view html, const Options& options = {});

// Plain text written so that Markdown shows it as it is ("*" and the like escaped).
std::string escape_markdown(std::string_view text);

// Markdown whose "<" and "&" are written "\<" and "\&" where they could open a tag or an entity:
// a text that is not HTML is never read as HTML later.
std::string escape_markup(std::string_view text);

}  // namespace zv::transfer::html_text
