/*
 * Turns raw input into the forms the readers take, text or a file, and keeps the table of targets.
 * Files go to one folder that a static object makes on first use. measure takes plain input at its
 * length and archives at what they unpack to, and find searches the table behind targets.
 */
#include "eingabe.hpp"

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace zv::fuzz {

namespace fs = std::filesystem;

std::string_view text(Bytes bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

namespace {

struct Scratch {
  fs::path path;
  pid_t owner = 0;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "zv-fuzz-XXXXXX").string();
    // mkdtemp replaces the six X in place, so pattern holds the real folder name only after this
    // call.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no scratch folder");
    path = pattern;
    owner = ::getpid();
  }
  ~Scratch() {
    // A forked child leaves the folder to the process that made it.
    if (::getpid() != owner) return;
    // With an error code, a failed removal cannot throw out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

const fs::path& scratch() {
  static const Scratch folder;
  return folder.path;
}

fs::path as_file(Bytes bytes, std::string_view name) {
  const fs::path path = scratch() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the check below also catches a write that fails only then.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return path;
}

namespace {

// The readers' limit for all members of one archive: past it they refuse.
constexpr std::uint64_t kMostUnpacked = std::uint64_t{256} << 20;

std::uint64_t unpacked(Bytes bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_error_fini(&error);
  if (source == nullptr) return 0;
  // On success the archive owns the source; only after a failed open must it be freed here.
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, nullptr);
  if (archive == nullptr) {
    zip_source_free(source);
    return 0;
  }
  std::uint64_t total = 0;
  std::array<char, 64 * 1024> buffer{};
  const zip_int64_t members = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < members && total < kMostUnpacked; ++i) {
    zip_file_t* member = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (member == nullptr) continue;
    for (zip_int64_t n; total < kMostUnpacked && (n = zip_fread(member, buffer.data(), buffer.size())) > 0;)
      total += static_cast<std::uint64_t>(n);
    zip_fclose(member);
  }
  zip_discard(archive);
  // The last read can pass the limit by almost one buffer, so the sum is cut back.
  return std::min(total, kMostUnpacked);
}

}  // namespace

std::uint64_t measure(Bytes bytes) {
  const std::uint64_t size = bytes.size();
  if (!text(bytes).starts_with("PK\x03\x04")) return size;
  // unpacked gives 0 for an archive it cannot open, and then the input's own length counts. An
  // archive of 1,000 bytes that unpacks to 5,000 measures 5,000.
  return std::max(size, unpacked(bytes));
}

std::span<const Target> targets() {
  constexpr std::size_t k = 1024;
  static constexpr std::array<Target, 14> all = {{
      {"sheet", one_sheet, 512 * k},
      {"csv", one_csv, 128 * k},
      {"gift", one_gift, 128 * k},
      {"aiken", one_aiken, 128 * k},
      {"moodle", one_moodle, 128 * k},
      {"json", one_json, 64 * k},
      {"zvx", one_zvx, 512 * k},
      {"paket", one_paket, 256 * k},
      {"merge", one_merge, 64 * k},
      {"participants", one_participants, 64 * k},
      {"phone", one_phone, 16 * k},
      {"relay", one_relay, 16 * k},
      {"api", one_api, 128 * k},
      {"mcp", one_mcp, 64 * k},
  }};
  return all;
}

const Target* find(std::string_view name) {
  // The returned pointer stays valid because targets() spans a static array.
  for (const auto& t : targets())
    if (t.name == name) return &t;
  return nullptr;
}

}  // namespace zv::fuzz
