#pragma once
// The parts of a zip-packaged workbook (xlsx, ods): the archive read from memory with limits on
// what is unpacked, its XML parsed without DTDs or entities, and the relationships between parts.
#include <fmt/format.h>
#include <pugixml.hpp>
#include <zip.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/sheet_reader.hpp"
#include "common/i18n.hpp"
#include "common/library_text.hpp"

namespace zv::common::sheet_reader {

std::string_view local_name(const pugi::xml_node& node);
std::string_view local_name(const pugi::xml_attribute& attr);
pugi::xml_node child(const pugi::xml_node& node, std::string_view name);
// Attribute by local name; `prefixed` asks for one that carries a namespace prefix.
pugi::xml_attribute attribute(const pugi::xml_node& node, std::string_view name, bool prefixed = false);

// The part's XML; refuses a DTD, more elements than the limits allow, and deep nesting.
std::unique_ptr<pugi::xml_document> parse_xml(const std::string& bytes, std::string_view part, const Limits& limits);

// ---------------------------------------------------------------------------------------------
// Zip archives read from memory, with limits on what is unpacked.

class Archive {
 public:
  Archive(std::string_view content, const Limits& limits) : content_(content), limits_(limits) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(content_.data(), content_.size(), 0, &error);
    if (source == nullptr) {
      const std::string text = library_text::zip(zip_error_code_zip(&error));
      zip_error_fini(&error);
      throw Error(text);
    }
    zip_ = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (zip_ == nullptr) {
      zip_source_free(source);
      const std::string text = library_text::zip(zip_error_code_zip(&error));
      zip_error_fini(&error);
      throw Error(text);
    }
    zip_error_fini(&error);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  ~Archive() { zip_discard(zip_); }

  bool has(const std::string& name) const { return zip_name_locate(zip_, name.c_str(), 0) >= 0; }

  // The member's bytes; nullopt when there is no such member. Sizes are counted while
  // unpacking, not taken from the archive's own claims.
  std::optional<std::string> read(const std::string& name) {
    if (!has(name)) return std::nullopt;
    zip_file_t* file = zip_fopen(zip_, name.c_str(), 0);
    if (file == nullptr)
      throw Error(
          fmt::format(fmt::runtime(i18n::tr("{} im ZIP-Archiv lässt sich nicht öffnen: {}", "zip: cannot open {}: {}")),
                      name, library_text::zip(zip_error_code_zip(zip_get_error(zip_)))));
    std::string out;
    std::array<char, 64 * 1024> buf{};
    while (true) {
      const zip_int64_t n = zip_fread(file, buf.data(), buf.size());
      if (n < 0) {
        const std::string text = library_text::zip(zip_error_code_zip(zip_file_get_error(file)));
        zip_fclose(file);
        throw Error(fmt::format(
            fmt::runtime(i18n::tr("{} im ZIP-Archiv lässt sich nicht lesen: {}", "zip: cannot read {}: {}")), name,
            text));
      }
      if (n == 0) break;
      out.append(buf.data(), static_cast<std::size_t>(n));
      total_ += static_cast<std::uint64_t>(n);
      if (out.size() > limits_.max_member_bytes || total_ > limits_.max_total_bytes) {
        zip_fclose(file);
        throw Error(fmt::format(fmt::runtime(i18n::tr("{} im ZIP-Archiv entpackt sich zu mehr als erlaubt",
                                                      "zip: {} unpacks to more than the allowed size")),
                                name));
      }
    }
    zip_fclose(file);
    return out;
  }

  const Limits& limits() const { return limits_; }

  std::string require(const std::string& name) {
    auto bytes = read(name);
    if (!bytes)
      throw Error(fmt::format(
          fmt::runtime(i18n::tr("der Arbeitsmappe fehlt der Teil {}", "the workbook has no part {}")), name));
    return std::move(*bytes);
  }

 private:
  std::string_view content_;
  const Limits& limits_;
  zip_t* zip_ = nullptr;
  std::uint64_t total_ = 0;
};

struct Relationship {
  std::string type;
  std::string target;
};

// Relationships of a part (id -> type and resolved target).
std::unordered_map<std::string, Relationship> relationships(Archive& zip, const std::string& part);

// The workbook part an xlsx archive names, or "" when it names none.
std::string main_part(Archive& zip);
bool is_ods(Archive& zip);

}  // namespace zv::common::sheet_reader
