/*
 * Creates uniquely named scratch folders that live as long as their object, and reads files back
 * unchanged.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <system_error>

namespace zv::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  char pattern[] = "/tmp/zv-test-XXXXXX";
  path = ::mkdtemp(pattern);
}

TempDir::~TempDir() {
  // With an error code, failures in the clean-up do not throw out of the destructor.
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path, ec);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace zv::testing
