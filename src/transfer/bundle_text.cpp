/*
 * Turns a sequence of calls into JSON text. Values and keys alike pass through separate(), which
 * uses the counts_ stack, one counter per open container, to decide on comma and line break; key()
 * sets after_key_ so that its value follows directly. Calls must nest as the JSON does, with a
 * matching end for each begin. In measuring mode no text is kept, while the stack and max_depth_
 * run as usual.
 */
#include "transfer/bundle_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/text.hpp"

namespace zv::transfer::bundle_text {

using Json = nlohmann::json;

void Writer::key(std::string_view k) {
  separate();
  put_string(k);
  put(pretty_ ? ": " : ":");
  after_key_ = true;
}

void Writer::string(std::string_view s) {
  separate();
  put_string(s);
}

void Writer::integer(std::int64_t v) {
  separate();
  put_number(v);
}

void Writer::unsigned_integer(std::uint64_t v) {
  separate();
  put_number(v);
}

void Writer::boolean(bool v) {
  separate();
  put(v ? "true" : "false");
}

void Writer::value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object:
      begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        key(it.key());
        value(it.value());
      }
      end_object();
      break;
    case Json::value_t::array:
      begin_array();
      for (const auto& e : v) value(e);
      end_array();
      break;
    case Json::value_t::string: string(v.get_ref<const std::string&>()); break;
    case Json::value_t::boolean: boolean(v.get<bool>()); break;
    case Json::value_t::number_integer: integer(v.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: unsigned_integer(v.get<std::uint64_t>()); break;
    case Json::value_t::number_float:
      separate();
      put_float(v.get<double>());
      break;
    default:
      separate();
      put("null");
      break;
  }
}

void Writer::put(std::string_view s) {
  if (!measure_only_) out_.append(s);
}

void Writer::put(char c) {
  if (!measure_only_) out_.push_back(c);
}

void Writer::newline() {
  if (!pretty_) return;
  put('\n');
  if (!measure_only_) out_.append(2 * counts_.size(), ' ');
}

void Writer::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  // The counter is tested before it rises: the first member finds 0 and gets no comma, the second
  // finds 1 and does.
  if (counts_.back()++ > 0) put(',');
  newline();
}

void Writer::open(char c) {
  // The container is itself an element of its parent, so this runs before its own counter is
  // pushed.
  separate();
  put(c);
  counts_.push_back(0);
  max_depth_ = std::max(max_depth_, counts_.size());
}

void Writer::close(char c) {
  const std::size_t n = counts_.back();
  // Popped before the line break, so the closing bracket is indented like the line that opened the
  // container; an empty one gets no break and stays {} or [].
  counts_.pop_back();
  if (n > 0) newline();
  put(c);
}

void Writer::put_float(double d) {
  if (!std::isfinite(d)) {
    put("null");
    return;
  }
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  put(s);
  // The double 3 leaves to_chars as 3 and would read back as an integer, so it becomes 3.0; 1e+30
  // has its e and stays.
  if (s.find_first_of(".e") == std::string_view::npos) put(".0");
}

void Writer::put_string(std::string_view raw) {
  if (measure_only_) return;
  std::string fixed;
  if (!common::text::is_valid_utf8(raw)) {
    // raw then points into fixed, which has to outlive the loop below.
    fixed = common::text::valid_utf8(raw);
    raw = fixed;
  }
  out_.push_back('"');
  for (const char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out_.append("\\\""); break;
      case '\\': out_.append("\\\\"); break;
      case '\b': out_.append("\\b"); break;
      case '\f': out_.append("\\f"); break;
      case '\n': out_.append("\\n"); break;
      case '\r': out_.append("\\r"); break;
      case '\t': out_.append("\\t"); break;
      default:
        if (c < 0x20)
          out_.append(fmt::format("\\u{:04x}", c));
        else
          out_.push_back(ch);
    }
  }
  out_.push_back('"');
}

}  // namespace zv::transfer::bundle_text
