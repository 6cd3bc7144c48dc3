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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  target().run(zv::fuzz::Bytes(data, size));
  return 0;
}
