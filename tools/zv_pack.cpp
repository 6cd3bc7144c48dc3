// Packs every regular file below a folder into one blob:
// per file a little-endian u32 path length, the relative path with "/" separators,
// a little-endian u64 data length and the data. Files are sorted by path.
// With --gzip, each text file (script, style, page, image text, font table) that gzip makes
// markedly smaller also gets a sibling "<path>.gz" holding its gzip form, made once here so that a
// server hands it to browsers that accept it without compressing per request.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

static void put_le(std::ostream& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
}

static bool compressible(const std::string& name) {
  static constexpr std::string_view kinds[] = {".js", ".mjs", ".css", ".html", ".svg", ".json", ".txt", ".ttf", ".map"};
  return std::any_of(std::begin(kinds), std::end(kinds), [&](std::string_view k) { return name.ends_with(k); });
}

// The gzip member of `data` at the highest level; empty when zlib fails.
static std::string gzip(const std::string& data) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string();
}

int main(int argc, char** argv) {
  const bool with_gzip = argc == 4 && std::string_view(argv[3]) == "--gzip";
  if (argc != 3 && !with_gzip) {
    std::cerr << "usage: zv_pack OUT DIR [--gzip]\n";
    return 2;
  }
  const fs::path root = argv[2];
  std::map<std::string, std::string> files;
  if (fs::is_directory(root))
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      files[fs::relative(e.path(), root).generic_string()] =
          std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
  if (with_gzip) {
    std::map<std::string, std::string> packed;
    for (const auto& [name, data] : files) {
      if (!compressible(name) || files.contains(name + ".gz")) continue;
      // Below a tenth saved the header and the browser's work outweigh the bytes.
      if (auto z = gzip(data); !z.empty() && z.size() * 10 <= data.size() * 9) packed[name + ".gz"] = std::move(z);
    }
    files.merge(packed);
  }
  const std::string tmp = std::string(argv[1]) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    for (const auto& [name, data] : files) {
      put_le(out, name.size(), 4);
      out.write(name.data(), static_cast<std::streamsize>(name.size()));
      put_le(out, data.size(), 8);
      out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    if (!out) {
      std::cerr << "zv_pack: cannot write " << tmp << "\n";
      return 1;
    }
  }
  fs::rename(tmp, argv[1]);
  return 0;
}
