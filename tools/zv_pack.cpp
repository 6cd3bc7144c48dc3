// Packs every regular file below a folder into one blob:
// per file a little-endian u32 path length, the relative path with "/" separators,
// a little-endian u64 data length and the data. Files are sorted by path.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static void put_le(std::ostream& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: zv_pack OUT DIR\n";
    return 2;
  }
  const fs::path root = argv[2];
  std::vector<std::string> names;
  if (fs::is_directory(root))
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) names.push_back(fs::relative(e.path(), root).generic_string());
  std::sort(names.begin(), names.end());
  const std::string tmp = std::string(argv[1]) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    for (const auto& name : names) {
      std::ifstream in(root / name, std::ios::binary);
      std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
