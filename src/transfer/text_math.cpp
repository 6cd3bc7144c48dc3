#include "transfer/text_math.hpp"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "common/text.hpp"

namespace zv::transfer::text_math {

namespace text = common::text;

namespace {

// Stands for one formula while the text around it is converted.
constexpr std::string_view math_mark = "\uE001";
constexpr std::string_view escape_mark = "\uE002";
// The marks and the letter each of a text's own is escaped with.
constexpr std::pair<std::string_view, char> marks[] = {{gap_mark, 'g'}, {math_mark, 'm'}, {escape_mark, 'e'}};

// Whether the text holds any of the marks (all three begin with the same two bytes).
bool has_marks(std::string_view s) { return s.find(escape_mark.substr(0, 2)) != std::string_view::npos; }

struct Formula {
  std::string tex;
  bool display = false;
};

// The end of the formula whose content starts at `from` and closes with `close`, or npos. A
// formula lies within one paragraph: when a blank line comes first, `resume` is set to it, since no
// opening before it can close after it.
// `next_close` keeps the last closing mark found, so that many openings before it look it up once.
std::size_t formula_end(std::string_view s, std::size_t from, std::string_view close, std::size_t& resume,
                        std::size_t& next_close) {
  if (next_close < from) next_close = s.find(close, from);
  const std::size_t end = next_close;
  if (end == std::string_view::npos || end == from) return std::string_view::npos;
  const std::string_view content = s.substr(from, end - from);
  for (std::size_t nl = content.find('\n'); nl != std::string_view::npos; nl = content.find('\n', nl + 1)) {
    const std::size_t next = content.find('\n', nl + 1);
    if (next != std::string_view::npos && text::is_blank(content.substr(nl + 1, next - nl - 1))) {
      resume = from + nl;
      return std::string_view::npos;
    }
  }
  return end;
}

// Whether the renderer would read "$" right after this text as the end of a word, not a formula.
bool blocks_inline_start(std::string_view before) {
  if (before.empty()) return false;
  std::size_t start = before.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(before[start]) & 0xC0) == 0x80) --start;
  std::size_t i = start;
  const char32_t cp = text::next_code_point(before, i);
  return cp == '\\' || cp == '$' || text::is_alphabetic(cp) || text::is_numeric(cp);
}

}  // namespace

std::string escape_marks(std::string_view s) {
  if (!has_marks(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto own = std::find_if(std::begin(marks), std::end(marks),
                                  [&](const auto& m) { return s.substr(i).starts_with(m.first); });
    if (own == std::end(marks)) {
      out += s[i];
      continue;
    }
    out += escape_mark;
    out += own->second;
    i += own->first.size() - 1;
  }
  return out;
}

std::string unescape_marks(std::string_view s) {
  if (!has_marks(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!s.substr(i).starts_with(escape_mark)) {
      out += s[i];
      continue;
    }
    const std::size_t letter = i + escape_mark.size();
    const auto own = letter < s.size() ? std::find_if(std::begin(marks), std::end(marks),
                                                      [&](const auto& m) { return m.second == s[letter]; })
                                       : std::end(marks);
    // An escape cut from its letter (a shortened title) is dropped.
    if (own != std::end(marks)) out += own->first;
    i = own != std::end(marks) ? letter : letter - 1;
  }
  return out;
}

namespace {

std::string math_of(std::string_view s, const Conversion& convert, const Conversion& formula_text) {
  std::vector<Formula> formulas;
  std::string marked;
  std::size_t copied = 0;
  // The next closing mark of each kind ("$$", "\\)", "\\]"); npos once none is left, so that a text
  // of many openings is read in one pass.
  std::size_t next_close[3] = {0, 0, 0};
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    std::string_view close;
    std::size_t open_size = 2;
    bool display = true;
    if (s[i] == '\\' && (s[i + 1] == '(' || s[i + 1] == '[') && (i == 0 || s[i - 1] != '\\')) {
      close = s[i + 1] == '(' ? "\\)" : "\\]";
      display = s[i + 1] == '[';
    } else if (s[i] == '$' && s[i + 1] == '$' && (i == 0 || s[i - 1] != '\\')) {
      close = "$$";
    } else {
      continue;
    }
    const int kind = close == "$$" ? 0 : close[1] == ')' ? 1 : 2;
    if (next_close[kind] == std::string_view::npos) continue;
    std::size_t resume = i;
    const std::size_t end = formula_end(s, i + open_size, close, resume, next_close[kind]);
    if (end == std::string_view::npos) {
      i = resume;
      continue;
    }
    const std::string_view content = s.substr(i + open_size, end - i - open_size);
    std::string tex = formula_text ? formula_text(content) : text::collapse_white_space(content);
    if (tex.empty()) continue;
    marked.append(s.substr(copied, i - copied));
    marked += math_mark;
    formulas.push_back({std::move(tex), display});
    i = end + close.size() - 1;
    copied = i + 1;
  }
  if (formulas.empty()) return convert(s);
  marked.append(s.substr(copied));
  std::string out = convert(marked);
  std::string result;
  result.reserve(out.size() + formulas.size() * 4);
  std::size_t from = 0, next = 0;
  for (std::size_t at = out.find(math_mark); at != std::string::npos && next < formulas.size();
       at = out.find(math_mark, from)) {
    result.append(out, from, at - from);
    const Formula& f = formulas[next++];
    if (f.display) {
      result += "$$" + f.tex + "$$";
    } else {
      if (blocks_inline_start(result)) result += ' ';
      result += "$" + f.tex + "$";
      const std::size_t after = at + math_mark.size();
      if (after < out.size() && out[after] >= '0' && out[after] <= '9') result += ' ';
    }
    from = at + math_mark.size();
  }
  result.append(out, from, std::string::npos);
  return result;
}

}  // namespace

std::string with_own_math(std::string_view s, const Conversion& convert, const Conversion& formula_text) {
  if (!has_marks(s)) return math_of(s, convert, formula_text);
  return unescape_marks(math_of(escape_marks(s), convert, formula_text));
}

}  // namespace zv::transfer::text_math
