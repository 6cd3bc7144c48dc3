#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#ifdef ZV_MIMALLOC
#include <mimalloc.h>
#endif

namespace {

// The allocator replaces glibc's only while it is linked ahead of the C library; a change of link
// order or an --as-needed default would drop it without a word, and the live path would slow down.
TEST(Allocator, MallocAndNewOnEveryThreadComeFromMimalloc) {
#ifndef ZV_MIMALLOC
  GTEST_SKIP() << "built without mimalloc (sanitizers)";
#else
  const auto served_by_mimalloc = [] {
    void* raw = std::malloc(64);
    const auto text = std::make_unique<std::string>(200, 'x');  // past the small-string buffer
    const bool ours = mi_is_in_heap_region(raw) && mi_is_in_heap_region(text->data()) && mi_is_in_heap_region(text.get());
    std::free(raw);
    return ours;
  };
  EXPECT_TRUE(served_by_mimalloc());
  bool other_thread = false;
  std::thread([&] { other_thread = served_by_mimalloc(); }).join();
  EXPECT_TRUE(other_thread);
#endif
}

}  // namespace
