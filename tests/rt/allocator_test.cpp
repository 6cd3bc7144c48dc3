#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <memory>
#include <string>
#include <thread>
#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "rt/memory.hpp"

#ifdef ZV_MIMALLOC
#include <mimalloc.h>
#include "support/peak_memory.hpp"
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


std::size_t address_space_in_use() { return zv::testing::status_bytes(::getpid(), "VmSize"); }

// Runs `use` in a child whose address space ends 64 MB above what it holds: 0 when it caught
// std::bad_alloc, 1 when everything fitted, otherwise 100 plus the signal that ended it.
int allocate_under_limit(const std::function<void()>& use) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = address_space_in_use() + (std::size_t{64} << 20);
    ::setrlimit(RLIMIT_AS, &limit);
    try {
      use();
    } catch (const std::bad_alloc&) {
      ::_exit(0);
    }
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// A command that runs out of memory gets std::bad_alloc to turn into its failure; the allocator's
// own reaction would end the process (mimalloc aborts).
TEST(Allocator, AFailedNewThrowsBadAllocInsteadOfEndingTheProcess) {
  struct Case {
    const char* name;
    std::function<void()> use;
  };
  const Case cases[] = {
      {"one large block", [] { volatile char* p = new char[std::size_t{1} << 30]; p[0] = 1; delete[] p; }},
      {"many small strings",
       [] {
         std::vector<std::string> kept;
         for (;;) kept.emplace_back(1000, 'x');
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(allocate_under_limit(c.use), 0);
  }
}

// An allocation in a destructor while another failure unwinds (the database said "out of memory",
// then a large JSON value is freed, which allocates) must not end the process through a throw from
// that destructor: the reserve serves it, and the first failure reaches the command.
TEST(Allocator, AnAllocationWhileAFailureUnwindsGetsTheReserve) {
  struct AllocatesWhenFreed {
    ~AllocatesWhenFreed() {
      // Whatever is left of the address space is taken first (past operator new, as the database
      // takes it), so that only the reserve can serve.
      while (auto* p = static_cast<char*>(std::malloc(std::size_t{1} << 16))) p[0] = 1;
      volatile char* last = new char[std::size_t{1} << 20];
      last[0] = 1;
    }
  };
  const int end = allocate_under_limit([] {
    try {
      AllocatesWhenFreed holder;
      throw std::runtime_error("out of memory");
    } catch (const std::runtime_error&) {
      throw std::bad_alloc();  // the command's failure, as the caller turns it into its message
    }
  });
#ifdef ZV_MIMALLOC
  EXPECT_EQ(end, 0);
#else
  GTEST_SKIP() << "built without mimalloc (sanitizers): " << end;
#endif
}

// Failures already handled, a nothrow allocation that got null and a stable sort that did with a
// smaller buffer, must leave the reserve in place: the next failure, while an exception unwinds,
// still finds it and the process goes on.
TEST(Allocator, AHandledFailureLeavesTheReserveForTheNextOne) {
#ifndef ZV_MIMALLOC
  GTEST_SKIP() << "built without mimalloc (sanitizers)";
#else
  struct Case {
    const char* name;
    std::function<void()> handled;
  };
  static std::vector<int>* numbers = nullptr;
  const Case cases[] = {
      {"a nothrow allocation gets null",
       [] {
         if (new (std::nothrow) char[std::size_t{1} << 24]) std::_Exit(3);
       }},
      {"a stable sort does without its buffer",
       [] { std::stable_sort(numbers->rbegin(), numbers->rend()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int end = allocate_under_limit([&c] {
      numbers = new std::vector<int>(std::size_t{1} << 20);
      for (std::size_t i = 0; i < numbers->size(); ++i) (*numbers)[i] = static_cast<int>(i);
      // Everything left is taken, past operator new, so that only the reserve could serve; again
      // after the handled failure, in case it gave the reserve back.
      const auto take_the_rest = [] {
        while (auto* p = static_cast<char*>(std::malloc(std::size_t{1} << 16))) p[0] = 1;
      };
      take_the_rest();
      c.handled();
      take_the_rest();
      struct AllocatesWhenFreed {
        ~AllocatesWhenFreed() {
          volatile char* last = new char[std::size_t{1} << 20];
          last[0] = 1;
        }
      };
      AllocatesWhenFreed holder;
      throw std::bad_alloc();
    });
    EXPECT_EQ(end, 0);
  }
#endif
}

// The checks' switch: exactly the allocation counted to finds no memory, once, as a real shortage
// would: served from the reserve and counted while there is one, thrown once it is spent.
TEST(Allocator, TheSwitchFailsTheAllocationCountedToAndNoOther) {
  std::vector<bool> failed;
  failed.reserve(8);
  const std::uint64_t shortages = zv::rt::memory_shortages();
  if (!zv::rt::fail_allocation_in(3)) GTEST_SKIP() << "built without mimalloc (sanitizers)";
  const auto five = [&] {
    for (int i = 0; i < 5; ++i) {
      try {
        auto* p = new int(i);
        delete p;
        failed.push_back(false);
      } catch (const std::bad_alloc&) {
        failed.push_back(true);
      }
    }
  };
  five();
  const std::uint64_t served = zv::rt::memory_shortages() - shortages;
  // The reserve is spent now: the next shortage throws.
  zv::rt::fail_allocation_in(2);
  five();
  zv::rt::fail_allocation_in(0);
  zv::rt::keep_memory_reserve();
  EXPECT_EQ(served, 1U);
  EXPECT_EQ(zv::rt::memory_shortages() - shortages, 1U);
  EXPECT_EQ(failed, (std::vector<bool>{false, false, false, false, false, false, true, false, false, false}));
  EXPECT_EQ(zv::rt::allocations_before_failure(), 0);
}

// Frees a JSON value with the library's first allocation on the way finding no memory; exits 0
// when the process went on and counted the shortage.
[[noreturn]] void free_a_json_value_without_memory() {
  auto* value = new nlohmann::json{{"a", {1, 2, 3}}, {"b", {{"c", "d"}}}};
  const zv::rt::MemoryWatch watch;
  zv::rt::fail_allocation_in(1);
  delete value;
  std::_Exit(zv::rt::allocations_before_failure() == 0 && watch.ran_out() ? 0 : 3);
}

// Memory running out where nothing may throw (a destructor outside any unwinding: the JSON library
// allocates while it frees a value) must not end the process: the reserve serves the allocation and
// the shortage is counted, for the work under way to fail where it safely can.
TEST(Allocator, AShortageWhileAJsonValueIsFreedIsServedAndCounted) {
  if (!zv::rt::fail_allocation_in(0)) GTEST_SKIP() << "built without mimalloc (sanitizers)";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(free_a_json_value_without_memory(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
