// Files from outside that are small but produce much: time and peak memory against the file size
// at 1x, 4x and 16x, each through the production path beside a bare baseline in the same run.
//
//   tiny CSV        import_preview's path (parse "auto", candidates to JSON, dumped) of one header
//                   and lines of one letter; within the bound (625 / 2,500 / 10,000 questions) and
//                   past it (1 / 4 / 16 MB, refused); baseline: the CSV reader over the same text
//   tiny records    an exchange file of {"name":"a"} topics, deflated: the listing's head read and
//                   the preview's full read; within the bound (15,000 / 60,000 / 240,000 topics) and
//                   past it (312,500 / 1.25 million / 5 million topics, refused); baseline: inflating
//                   export.json alone
//   repeated image  Moodle XML with one embedded 9 MB picture shown 250 / 1,000 / 4,000 times;
//                   baseline: decoding and hashing the picture once
//   special runs    a GIFT body of "&" and Moodle XML HTML of "&amp;" (must stay linear), and one
//                   GIFT or Aiken question of very many choices (refused at the part bound);
//                   baseline: one pass over the text
//   tiny values     an exchange file of millions of empty strings (refused at the value bound);
//                   baseline: inflating export.json alone
// Goals: time and peak a small multiple of the baseline and flat in the uses of one picture; a
// file past a bound refused at a cost that does not grow with what lies past the bound.
// Peaks are the growth of the resident size in a child process per row; pages the allocator
// already holds are not counted again.
//
// Measured 2026-12-27 10:41-10:43 (Release, bench preset, pinned to cores 2-14, load average 19-30
// from other builds):
//   tiny CSV within the bound     625 / 2,500 / 10,000 questions (1 / 5 / 20 KB): preview
//                                 4.9 / 14.4 / 48.9 ms, peak 4.3 / 7.6 / 20.9 MB (about 2 KB per
//                                 candidate and its JSON answer; 1.9 MB answer at 10,000)
//   tiny CSV past the bound       1 / 4 / 16 MB: refused in 58 / 250 / 1018 ms (12.6x / 13.2x /
//                                 11.8x the bare CSV reader), peak 12.7 / 15.0 / 28.1 MB (12x / 3.6x /
//                                 1.7x the file); before the bound 1 MB gave 764 MB, 4 MB 2.86 GB
//   tiny records within the bound 15,000 / 60,000 / 240,000 topics (0.2 / 0.8 / 3.1 MB JSON): head
//                                 read 19 / 83 / 325 ms, full read 21 / 85 / 251 ms, peak 7.6 / 24.9 /
//                                 95.3 MB (about 400 bytes per record, 30x the JSON)
//   tiny records past the bound   312,500 / 1.25 million / 5 million topics (4 / 16 / 65 MB JSON in
//                                 8 / 32 / 126 KB): refused in 12 / 15 / 15 ms, peak 1.5 / 4.8 / 4.9 MB;
//                                 inflating export.json alone takes 11 / 52 / 139 ms and 84 MB at 65 MB
//                                 (before the bound: 13.6 s and 1.98 GB)
//   repeated 9 MB image           250 / 1,000 / 4,000 uses (12.6 MB file): 150 / 138 / 157 ms,
//                                 2.5-3.1x one decode and hash, peak 87-88 MB (6.9x the file), flat
//                                 in the uses (before: 79 s for 1,000 uses)
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/base64.hpp"
#include "common/csv.hpp"
#include "common/error.hpp"
#include "media/media.hpp"
#include "peak.hpp"
#include "timing.hpp"
#include "transfer/import_parse.hpp"
#include "transfer/zvx.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zv::bench;

struct Measured {
  double ms = 0;
  double peak_mb = 0;
  std::string outcome;
};

// Each measurement runs in a child process of its own: the allocator keeps what earlier rows
// freed, so in one process a later row's peak would hide in pages already resident.
Measured measure(const std::function<std::string()>& f) {
  struct Wire {
    double ms;
    double peak_mb;
    char outcome[200];
  };
  int fds[2];
  if (::pipe(fds) != 0) return {0, 0, "no pipe"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    Wire w{};
    std::string outcome;
    const auto start = Clock::now();
    w.peak_mb = static_cast<double>(peak_growth([&] {
                  try {
                    outcome = f();
                  } catch (const zv::AppError& e) {
                    outcome = "refused: " + e.message();
                  }
                })) /
                1e6;
    w.ms = milliseconds_since(start);
    std::snprintf(w.outcome, sizeof w.outcome, "%s", outcome.c_str());
    [[maybe_unused]] const auto n = ::write(fds[1], &w, sizeof w);
    ::_exit(0);
  }
  ::close(fds[1]);
  Wire w{};
  const bool got = ::read(fds[0], &w, sizeof w) == static_cast<ssize_t>(sizeof w);
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  if (!got) return {0, 0, "the measuring process failed"};
  return {w.ms, w.peak_mb, w.outcome};
}

void row(std::string_view label, std::size_t bytes, const Measured& m, const Measured& base) {
  fmt::print("  {:<36} {:>8.3f} MB file {:>8.1f} ms ({:>6.2f}x) peak {:>6.1f} MB ({:>7.2f}x file)  {}\n", label,
             static_cast<double>(bytes) / 1e6, m.ms, base.ms > 0 ? m.ms / base.ms : 0.0, m.peak_mb,
             bytes ? m.peak_mb * 1e6 / static_cast<double>(bytes) : 0.0, m.outcome);
}

// ---- tiny CSV

std::string tiny_csv(std::size_t lines) {
  std::string s = "Frage\n";
  s.reserve(lines * 2 + 6);
  for (std::size_t i = 0; i < lines; ++i) s += "a\n";
  return s;
}

void csv_rows(std::string_view title, const std::vector<std::size_t>& lines) {
  fmt::print("{}\n", title);
  for (const auto n : lines) {
    const std::string text = tiny_csv(n);
    const Measured base = measure([&] {
      zv::common::csv::Reader reader(text);
      std::vector<std::string> fields;
      std::size_t records = 0;
      while (reader.next(fields)) ++records;
      return fmt::format("{} records", records);
    });
    const Measured preview = measure([&] {
      const auto answer = zv::transfer::import_record::to_json(zv::transfer::import_parse::parse("auto", text)).dump();
      return fmt::format("{} bytes of answer", answer.size());
    });
    row(fmt::format("{} lines, CSV reader", n), text.size(), base, base);
    row(fmt::format("{} lines, import preview", n), text.size(), preview, base);
  }
}

// ---- tiny records

std::string tiny_bundle(std::size_t topics) {
  std::string s = R"({"format":"zentavio-export","version":2,"topics":[)";
  s.reserve(topics * 13 + 64);
  for (std::size_t i = 0; i < topics; ++i) s += i == 0 ? R"({"name":"a"})" : R"(,{"name":"a"})";
  return s + "]}";
}

void write_zip(const fs::path& path, const std::string& json) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  zip_source_t* src = zip_source_buffer(za, json.data(), json.size(), 0);
  const auto index = zip_file_add(za, "export.json", src, 0);
  zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
  zip_close(za);
}

std::string inflate_export_json(const fs::path& path) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  zip_file_t* f = zip_fopen(za, "export.json", 0);
  std::string out;
  char buffer[1 << 16];
  for (zip_int64_t n; (n = zip_fread(f, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  zip_fclose(f);
  zip_discard(za);
  return out;
}

void record_rows(std::string_view title, const fs::path& dir, const std::vector<std::size_t>& topics) {
  fmt::print("{}\n", title);
  for (const auto n : topics) {
    const fs::path path = dir / fmt::format("winzig-{}.zvx", n);
    std::size_t json_bytes = 0;
    {
      const std::string json = tiny_bundle(n);
      json_bytes = json.size();
      write_zip(path, json);
    }
    const auto file = static_cast<std::size_t>(fs::file_size(path));
    const Measured base = measure([&] { return fmt::format("{} bytes inflated", inflate_export_json(path).size()); });
    const Measured head =
        measure([&] { return fmt::format("{} topics", zv::transfer::zvx::read_kopf(path).topics.size()); });
    const Measured full =
        measure([&] { return fmt::format("{} topics", zv::transfer::zvx::read(path).bundle.topics.size()); });
    row(fmt::format("{} topics, inflate ({:.1f} MB JSON)", n, static_cast<double>(json_bytes) / 1e6), file, base, base);
    row(fmt::format("{} topics, head read (listing)", n), file, head, base);
    row(fmt::format("{} topics, full read (preview)", n), file, full, base);
  }
}

// ---- repeated image

void image_rows(const std::vector<std::size_t>& uses) {
  fmt::print("one embedded 9 MB picture shown many times (Moodle XML)\n");
  std::string picture = "\x89PNG\r\n\x1a\n";
  picture.resize(std::size_t{9} << 20, 'x');
  const std::string base64 = zv::common::base64::encode(picture);
  for (const auto n : uses) {
    std::string tags;
    for (std::size_t i = 0; i < n; ++i) tags += "<img src=\"@@PLUGINFILE@@/a.png\">";
    const std::string text =
        "<?xml version=\"1.0\"?><quiz><question type=\"essay\"><name><text>Bild</text></name>"
        "<questiontext format=\"html\"><text><![CDATA[" +
        tags +
        "]]></text>"
        "<file name=\"a.png\" encoding=\"base64\">" +
        base64 + "</file></questiontext></question></quiz>";
    const Measured base =
        measure([&] { return zv::media::content_name(*zv::common::base64::decode(base64), "png").substr(0, 12); });
    const Measured read = measure([&] {
      const auto got = zv::transfer::import_parse::parse("xml", text);
      return fmt::format("{} media, {} bytes of body", got.at(0).media.size(), got.at(0).body_md.size());
    });
    row(fmt::format("{} uses, decode and hash once", n), text.size(), base, base);
    row(fmt::format("{} uses, import read", n), text.size(), read, base);
  }
}

// ---- one record, many parts, long runs of a special character

std::string repeated(std::string_view part, std::size_t n) {
  std::string out;
  out.reserve(part.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += part;
  return out;
}

// The bare baseline of a text-shaped row: one pass that looks at every byte.
Measured scan(const std::string& text) {
  return measure([&] {
    return fmt::format("{} \"&\" or \"~\"",
                       std::count_if(text.begin(), text.end(), [](char c) { return c == '&' || c == '~'; }));
  });
}

void shape_rows(std::string_view title, std::string_view format, const std::function<std::string(std::size_t)>& make,
                const std::vector<std::size_t>& sizes) {
  fmt::print("{}\n", title);
  for (const auto n : sizes) {
    const std::string text = make(n);
    const Measured base = scan(text);
    const Measured read = measure([&] {
      const auto got = zv::transfer::import_parse::parse(format, text);
      return fmt::format("{} candidates", got.size());
    });
    row(fmt::format("{} bytes, one pass", text.size()), text.size(), base, base);
    row(fmt::format("{} bytes, import read", text.size()), text.size(), read, base);
  }
}

// An exchange file whose export.json holds `n` empty strings in source_path, deflated.
void value_rows(const fs::path& dir, const std::vector<std::size_t>& counts) {
  fmt::print("exchange file of empty strings (\"source_path\":[\"\",...])\n");
  for (const auto n : counts) {
    const fs::path path = dir / fmt::format("werte-{}.zvx", n);
    std::string json = R"({"format":"zentavio-export","version":2,"source_path":[)";
    json.reserve(n * 3 + 64);
    for (std::size_t i = 0; i < n; ++i) json += i == 0 ? R"("")" : R"(,"")";
    json += "]}";
    write_zip(path, json);
    const auto file = static_cast<std::size_t>(fs::file_size(path));
    const Measured base = measure([&] { return fmt::format("{} bytes inflated", inflate_export_json(path).size()); });
    const Measured full =
        measure([&] { return fmt::format("{} names", zv::transfer::zvx::read(path).bundle.source_path.size()); });
    row(fmt::format("{} strings, inflate ({:.1f} MB JSON)", n, static_cast<double>(json.size()) / 1e6), file, base,
        base);
    row(fmt::format("{} strings, full read (preview)", n), file, full, base);
  }
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / "zv-tiny-input-bench";
  fs::remove_all(dir);
  fs::create_directories(dir);
  csv_rows("tiny-question CSV within the bound", {625, 2'500, 10'000});
  csv_rows("tiny-question CSV past the bound (1 / 4 / 16 MB)", {524'288, 2'097'152, 8'388'608});
  record_rows("tiny-record exchange file within the bound", dir, {15'000, 60'000, 240'000});
  record_rows("tiny-record exchange file past the bound", dir, {312'500, 1'250'000, 5'000'000});
  image_rows({250, 1'000, 4'000});
  shape_rows("GIFT body of \"&\" (1 / 4 / 16 MB)", "gift", [](std::size_t n) { return "a " + repeated("&", n) + "{}"; },
             {1u << 20, 4u << 20, 16u << 20});
  shape_rows("Moodle XML HTML of \"&amp;\" (2.5 / 10 / 40 MB)", "xml",
             [](std::size_t n) {
               return "<quiz><question type=\"essay\"><name><text>a</text></name><questiontext format=\"html\"><text>" +
                      repeated("&amp;", n) + "</text></questiontext></question></quiz>";
             },
             {1u << 19, 2u << 20, 8u << 20});
  shape_rows("GIFT question of very many choices a{~b~b...} (1 / 4 / 16 MB)", "gift",
             [](std::size_t n) { return "a{=r" + repeated("~b", n) + "}"; }, {1u << 19, 2u << 20, 8u << 20});
  shape_rows("Aiken question of very many option lines (1 / 4 / 16 MB)", "aiken",
             [](std::size_t n) { return "a\n" + repeated("A. x\n", n) + "ANSWER: A\n"; },
             {1u << 18, 1u << 20, 4u << 20});
  value_rows(dir, {1'000'000, 4'000'000, 16'000'000});
  fs::remove_all(dir);
}
