// The libFuzzer entry of one fuzz program; ZV_FUZZ_TARGET names its reader.
#include <cstdlib>
#include <cstdio>

#include "eingabe.hpp"

namespace {
const zv::fuzz::Target& target() {
  static const zv::fuzz::Target* t = zv::fuzz::find(ZV_FUZZ_TARGET);
  if (t == nullptr) {
    std::fprintf(stderr, "unknown fuzz target %s\n", ZV_FUZZ_TARGET);
    std::abort();
  }
  return *t;
}
}  // namespace

// What a reader sets up once (a database in memory, tables) is set up here, before the timeout
// watches each input: a timeout that strikes inside the allocator deadlocks the fuzzer.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  target().run(zv::fuzz::Bytes());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  target().run(zv::fuzz::Bytes(data, size));
  return 0;
}
