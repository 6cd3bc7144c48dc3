#pragma once
// Formulas and place marks in imported question texts: TeX kept apart while the text around it is
// converted, and the private-use marks readers set in a text escaped so that no input can fake one.
#include <functional>
#include <string>
#include <string_view>

namespace zv::transfer::text_math {

// Readers mark places in a text with private-use characters while it is converted: `gap_mark` for
// an answer block, another for a formula. A text's own such characters are escaped first (each as
// a third one and a letter) and restored after, so that no input can move or fake a mark.
inline constexpr std::string_view gap_mark = "\uE000";
std::string escape_marks(std::string_view text);
std::string unescape_marks(std::string_view text);

// TeX written between "\(" and "\)", "\[" and "\]" or "$$" and "$$" becomes the formulas the
// question texts' renderer knows, "$…$" inline and "$$…$$" set apart, untouched by `convert`, which
// turns the rest of the text (each formula's place marked by one private-use character) into
// Markdown. A formula's own text is `formula_text` of it (an HTML reader's entities and tags read
// as text), or else the formula with its runs of white space collapsed.
using Conversion = std::function<std::string(std::string_view)>;
std::string with_own_math(std::string_view text, const Conversion& convert, const Conversion& formula_text = {});

}  // namespace zv::transfer::text_math
