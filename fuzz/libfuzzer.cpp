// The libFuzzer entry of one fuzz program; ZV_FUZZ_TARGET names its reader. Each input's peak heap
// is measured against the reader's bound, and a quarter of the mutations grow the input by
// repeating one of its pieces, so that the shapes that cost are reached.
#include <sanitizer/allocator_interface.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "eingabe.hpp"
#include "wachstum.hpp"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

const zv::fuzz::Target& target() {
  static const zv::fuzz::Target* t = zv::fuzz::find(ZV_FUZZ_TARGET);
  if (t == nullptr) {
    std::fprintf(stderr, "unknown fuzz target %s\n", ZV_FUZZ_TARGET);
    std::abort();
  }
  return *t;
}

// Heap bytes held, and the most held since the current input began. A block allocated before the
// hooks were installed lowers the count when it is freed; only differences within one input count.
std::atomic<std::int64_t> held{0};
std::atomic<std::int64_t> most_held{0};

void on_malloc(const volatile void*, std::size_t size) {
  const std::int64_t now =
      held.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed) + static_cast<std::int64_t>(size);
  std::int64_t most = most_held.load(std::memory_order_relaxed);
  while (now > most && !most_held.compare_exchange_weak(most, now, std::memory_order_relaxed)) {
  }
}

void on_free(const volatile void* block) {
  if (block == nullptr) return;
  const auto size = __sanitizer_get_allocated_size(const_cast<const void*>(block));
  held.fetch_sub(static_cast<std::int64_t>(size), std::memory_order_relaxed);
}

}  // namespace

// What a reader sets up once (a database in memory, tables) is set up here, before the timeout
// watches each input: a timeout that strikes inside the allocator deadlocks the fuzzer.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  target().run(zv::fuzz::Bytes());
  __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const zv::fuzz::Bytes bytes(data, size);
  const std::uint64_t measured = zv::fuzz::measure(bytes);
  const std::int64_t start = held.load(std::memory_order_relaxed);
  most_held.store(start, std::memory_order_relaxed);
  target().run(bytes);
  const auto grown = static_cast<std::uint64_t>(std::max<std::int64_t>(0, most_held.load() - start));
  const std::uint64_t bound = zv::fuzz::memory_bound(measured);
  if (grown > bound) {
    std::fprintf(stderr,
                 "==%d== ERROR: memory past the reader's bound: peak %llu bytes for %zu bytes of input (%llu "
                 "measured), bound %llu\n",
                 static_cast<int>(::getpid()), static_cast<unsigned long long>(grown), size,
                 static_cast<unsigned long long>(measured), static_cast<unsigned long long>(bound));
    std::abort();
  }
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
  if (seed % 4 == 0 && size > 0) {
    const std::string grown = zv::fuzz::wachstum::grow({reinterpret_cast<const char*>(data), size}, max_size, seed / 4);
    if (!grown.empty() && grown.size() <= max_size) {
      std::memcpy(data, grown.data(), grown.size());
      return grown.size();
    }
  }
  return LLVMFuzzerMutate(data, size, max_size);
}
