// zv-stats-archive DIR [SESSIONS]: writes the statistics tests' generated archive of past lessons
// as DIR/zentavio.db, so that the evaluation page can be checked against a full data set.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "archive.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: zv-stats-archive DIR [SESSIONS]\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  zv::stats_testing::ArchiveSize size;
  if (argc == 3) size.sessions = std::atoi(argv[2]);
  if (size.sessions <= 0) {
    std::cerr << "SESSIONS must be a positive number\n";
    return 2;
  }
  std::filesystem::create_directories(dir);
  auto store = zv::store::Store::open(dir / "zentavio.db");
  zv::stats_testing::build_archive(store, 7, size);
  store.abschliessen();
  return 0;
}
