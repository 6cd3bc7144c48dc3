#pragma once
// The bundle's JSON text as it streams out: indented by two spaces (the bundle's layout) or
// compact, embedded values with their members in key order; or only measured for its depth.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::transfer::bundle_text {

class Writer {
 public:
  Writer(bool pretty, bool measure_only) : pretty_(pretty), measure_only_(measure_only) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  void key(std::string_view k);
  void string(std::string_view s);
  void integer(std::int64_t v);
  void unsigned_integer(std::uint64_t v);
  void boolean(bool v);

  // An embedded value: objects with their members in key order, as nlohmann keeps them.
  void value(const nlohmann::json& v);

  std::string take() { return std::move(out_); }
  std::size_t max_depth() const { return max_depth_; }

 private:
  void put(std::string_view s);
  void put(char c);
  void newline();
  // Comma and line break before a value or key; nothing right after a key.
  void separate();
  void open(char c);
  void close(char c);

  template <class I>
  void put_number(I v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    put(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
  }

  // Shortest form that reads back to the same double, and still reads as a floating-point number.
  void put_float(double d);

  void put_string(std::string_view raw);

  bool pretty_;
  bool measure_only_;
  std::string out_;
  std::vector<std::size_t> counts_;  // members or elements written so far, per open container
  bool after_key_ = false;
  std::size_t max_depth_ = 0;
};

}  // namespace zv::transfer::bundle_text
