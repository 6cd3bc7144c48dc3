#pragma once
// Whether a text of no stated format is HTML, read without parsing it: the import takes a text for
// HTML only where nothing of it would be taken for markup it does not mean.
#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace zv::transfer::html_detect {

// HTML's white space: blank, tab, line feed, carriage return, form feed.
inline bool white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

inline bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Whether a text of no stated format is HTML: it holds a tag of an element HTML knows, or an entity,
// and every tag in it is complete and closed again in order ("Is a<b and c>d?" is text).
bool looks_like_html(std::string_view text);

}  // namespace zv::transfer::html_detect
