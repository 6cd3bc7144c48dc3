#pragma once
// Exchange-file tests: a temporary folder, images named by their content, bundles that reference
// them, and ZIP archives made with libzip for reading.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/i18n.hpp"
#include "media/media.hpp"
#include "transfer/bundle.hpp"
#include "transfer/zvx.hpp"

namespace zv::transfer::testing {
namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void spit(const fs::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

struct TempDir {
  TempDir() {
    char pattern[] = "/tmp/zv-zvx-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

// Bytes that differ by seed; the name is the content-addressed png name.
struct Image {
  std::string content;
  std::string name;
};
inline Image image(int seed, std::size_t size = 2000) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 31 + seed * 7) & 0xff);
  // A PNG's signature: the take-over looks at what the bytes are, not only at their name.
  content.replace(0, 8, "\x89PNG\r\n\x1a\n");
  content[8] = static_cast<char>(seed);
  return {content, media::content_name(content, "png")};
}

// A bundle with one topic whose questions name the images in their texts.
inline Bundle bundle_with(const std::vector<std::string>& media_names, std::string note = "") {
  Bundle b;
  b.format = std::string(format_mark);
  b.version = format_version;
  b.exported_at = "2026-01-01T00:00:00Z";
  b.app_version = "1.0.0";
  TopicX t;
  t.name = "Physik";
  t.note = note;
  int n = 0;
  for (const auto& m : media_names) {
    QuestionX q;
    q.qtype = "open";
    q.title = "Frage " + std::to_string(++n);
    q.body_md = "![Bild](media/" + m + ")";
    q.options_json = nlohmann::json::object();
    q.note = note;
    t.questions.push_back(q);
  }
  if (media_names.empty()) {
    QuestionX q;
    q.qtype = "open";
    q.title = "Ohne Bild";
    q.options_json = nlohmann::json::object();
    t.questions.push_back(q);
  }
  b.topics.push_back(t);
  return b;
}

struct Entry {
  std::string name;
  std::string content;
  zip_int32_t method = ZIP_CM_STORE;
};

// An archive with exactly these entries, in this order.
inline void make_zip(const fs::path& path, const std::vector<Entry>& entries) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  for (const auto& e : entries) {
    zip_source_t* src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
    ASSERT_NE(src, nullptr);
    const auto i = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_RAW);
    ASSERT_GE(i, 0) << zip_strerror(za);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(i), e.method, 1);
  }
  ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
}

inline std::string export_json_of(const Bundle& b) { return bundle_to_json(b); }

// The AppError of f(), or none.
template <class F>
std::optional<AppError> failure_of(F&& f) {
  try {
    f();
  } catch (const AppError& e) {
    return e;
  }
  return std::nullopt;
}

}  // namespace zv::transfer::testing
