#include "transfer/html_detect.hpp"

#include <libxml/HTMLparser.h>

#include <cctype>
#include <string>
#include <vector>

#include "common/text.hpp"

namespace zv::transfer::html_detect {

namespace text = common::text;

namespace {

bool is_void(std::string_view name) {
  return one_of(name,
                {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"});
}

bool attribute_name_char(char c) {
  return !white(c) && c != '>' && c != '/' && c != '=' && c != '"' && c != '\'' && c != '<';
}

// The end of the tag whose name ends at `at`, after its attributes ("a=1", "b='2'", "c"), with
// whether it closes itself; npos where it is no complete tag.
std::size_t tag_end(std::string_view s, std::size_t at, bool& self_closing) {
  while (at < s.size()) {
    while (at < s.size() && white(s[at])) ++at;
    if (at < s.size() && s[at] == '>') return at + 1;
    if (s.substr(at, 2) == "/>") {
      self_closing = true;
      return at + 2;
    }
    const std::size_t name = at;
    while (at < s.size() && attribute_name_char(s[at])) ++at;
    if (at == name) return std::string_view::npos;
    while (at < s.size() && white(s[at])) ++at;
    if (at == s.size() || s[at] != '=') continue;
    ++at;
    while (at < s.size() && white(s[at])) ++at;
    if (at < s.size() && (s[at] == '"' || s[at] == '\'')) {
      const std::size_t close = s.find(s[at], at + 1);
      if (close == std::string_view::npos) return std::string_view::npos;
      at = close + 1;
      continue;
    }
    const std::size_t value = at;
    while (at < s.size() && !white(s[at]) && s[at] != '>' &&
           std::string_view("\"'<=`").find(s[at]) == std::string_view::npos)
      ++at;
    if (at == value) return std::string_view::npos;
  }
  return std::string_view::npos;
}

// Whether every tag is complete and every element opened is closed again, in order ("br" and the
// like need no end): only then is nothing of the text taken for markup it does not mean.
bool well_formed(std::string_view s) {
  std::vector<std::string> open;
  for (std::size_t i = s.find('<'); i != std::string_view::npos; i = s.find('<', i)) {
    std::size_t at = i + 1;
    if (s.substr(at, 3) == "!--" || (at < s.size() && (s[at] == '!' || s[at] == '?'))) {
      const bool comment = s.substr(at, 3) == "!--";
      const std::size_t end = s.find(comment ? "-->" : ">", at);
      if (end == std::string_view::npos) return false;
      i = end + 1;
      continue;
    }
    const bool closing = at < s.size() && s[at] == '/';
    if (closing) ++at;
    const std::size_t name_start = at;
    while (at < s.size() && std::isalnum(static_cast<unsigned char>(s[at]))) ++at;
    if (at == name_start) {
      // "a < b", "x<3": an angle bracket before no name stays text; "</" before none is broken.
      if (closing) return false;
      i = at;
      continue;
    }
    const std::string name = text::to_lower(s.substr(name_start, at - name_start));
    bool self_closing = false;
    const std::size_t end = tag_end(s, at, self_closing);
    if (end == std::string_view::npos) return false;
    if (closing) {
      if (self_closing || !text::is_blank(s.substr(at, end - 1 - at))) return false;
      if (is_void(name)) {
        i = end;
        continue;
      }
      if (open.empty() || open.back() != name) return false;
      open.pop_back();
    } else if (!self_closing && !is_void(name)) {
      open.push_back(name);
    }
    i = end;
  }
  return open.empty();
}

// Whether the text holds a tag of an element HTML knows or an entity.
bool has_markup(std::string_view s) {
  // A tag of an element HTML knows, closed before the next "<": "a <b c" is no tag.
  for (std::size_t i = s.find('<'); i != std::string_view::npos; i = s.find('<', i + 1)) {
    std::size_t start = i + 1;
    if (start < s.size() && s[start] == '/') ++start;
    std::size_t end = start;
    while (end < s.size() && end - start <= 10 && std::isalnum(static_cast<unsigned char>(s[end]))) ++end;
    if (end == start || end == s.size() || (s[end] != '>' && s[end] != ' ' && s[end] != '/')) continue;
    const std::size_t close = s.find_first_of("<>", end);
    if (close == std::string_view::npos || s[close] != '>') continue;
    const std::string name = text::to_lower(s.substr(start, end - start));
    if (htmlTagLookup(reinterpret_cast<const xmlChar*>(name.c_str())) != nullptr ||
        one_of(name,
               {"section", "article", "header", "footer", "nav", "aside", "main", "figure", "figcaption", "mark"}))
      return true;
  }
  // An entity's name is at most nine characters: only those after each "&" are looked at.
  for (std::size_t i = s.find('&'); i != std::string_view::npos; i = s.find('&', i + 1)) {
    std::size_t end = i + 1;
    while (end < s.size() && end - i <= 10 && (std::isalnum(static_cast<unsigned char>(s[end])) || s[end] == '#'))
      ++end;
    if (end > i + 1 && end - i <= 10 && end < s.size() && s[end] == ';') return true;
  }
  return false;
}

}  // namespace

bool looks_like_html(std::string_view s) { return has_markup(s) && well_formed(s); }

}  // namespace zv::transfer::html_detect
