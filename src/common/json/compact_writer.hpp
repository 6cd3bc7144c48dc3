#pragma once
// Compact JSON written straight into one string, keys in call order: for messages built often
// enough that a value tree per message would cost more than the message itself.
#include <charconv>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zv::common::json::compact_writer {

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void raw(std::string_view s) { out_ += s; }

  // A JSON string; ill-formed UTF-8 becomes the replacement character.
  void string(std::string_view s);

  template <class N>
  requires std::is_integral_v<N>
  void number(N n) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, r.ptr);
  }

  void boolean(bool b) { out_ += b ? "true" : "false"; }
  void null() { out_ += "null"; }

  // Any value through the library's serializer; invalid UTF-8 never throws.
  void value(const nlohmann::json& v);

  template <class N>
  void optional_number(const std::optional<N>& n) {
    if (n) {
      number(*n);
    } else {
      null();
    }
  }

 private:
  void escape(char c);

  std::string& out_;
};

// An object whose keys are written in call order, separators included.
class Obj {
 public:
  explicit Obj(Writer& w) : w_(w) { w_.raw("{"); }
  ~Obj() { w_.raw("}"); }
  Obj(const Obj&) = delete;
  Obj& operator=(const Obj&) = delete;

  Writer& key(std::string_view k) {
    w_.raw(first_ ? "\"" : ",\"");
    first_ = false;
    w_.raw(k);
    w_.raw("\":");
    return w_;
  }

 private:
  Writer& w_;
  bool first_ = true;
};

template <class T, class F>
void list(Writer& w, const std::vector<T>& items, F&& each) {
  w.raw("[");
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) w.raw(",");
    each(items[i]);
  }
  w.raw("]");
}

inline void strings(Writer& w, const std::vector<std::string>& items) {
  list(w, items, [&](const std::string& s) { w.string(s); });
}

}  // namespace zv::common::json::compact_writer
