/*
 * Splits a packed byte string into named files and looks them up by path. A bundle is unpacked on
 * its first request and then kept for the rest of the run; the files are views into the packed
 * bytes, which therefore have to stay in place.
 */
#include "common/embedded.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zv::common::embedded {
namespace detail {
std::string_view raw_pack(std::string_view name);
}

namespace {

std::uint64_t read_le(std::string_view s, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
  return v;
}

std::vector<File> unpack(std::string_view raw) {
  std::vector<File> files;
  std::size_t at = 0;
  while (at + 4 <= raw.size()) {
    const auto name_len = read_le(raw, at, 4);
    at += 4;
    // The 8 covers the data length read next; a record cut short ends the loop, and the files
    // before it are kept.
    if (at + name_len + 8 > raw.size()) break;
    const auto name = raw.substr(at, name_len);
    at += name_len;
    const auto data_len = read_le(raw, at, 8);
    at += 8;
    if (at + data_len > raw.size()) break;
    files.push_back({name, raw.substr(at, data_len)});
    at += data_len;
  }
  return files;
}

}  // namespace

std::span<const File> bundle(std::string_view name) {
  static std::mutex mutex;
  static std::map<std::string, std::vector<File>, std::less<>> cache;
  std::lock_guard lock(mutex);
  auto it = cache.find(name);
  // Entries are never changed or removed and map nodes do not move, so returned spans stay valid
  // after the lock is released.
  if (it == cache.end()) it = cache.emplace(std::string(name), unpack(detail::raw_pack(name))).first;
  return it->second;
}

// The binary search relies on the pack being sorted by path, as unpack keeps its order.
const File* find(std::string_view bundle_name, std::string_view path) {
  const auto files = bundle(bundle_name);
  const auto it =
      std::lower_bound(files.begin(), files.end(), path, [](const File& f, std::string_view p) { return f.path < p; });
  return it != files.end() && it->path == path ? &*it : nullptr;
}

}  // namespace zv::common::embedded
