#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <new>
#include <memory>
#include <string>
#include <thread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>

#include "rt/memory.hpp"
#include "rt/runtime.hpp"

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
    const bool ours =
        mi_is_in_heap_region(raw) && mi_is_in_heap_region(text->data()) && mi_is_in_heap_region(text.get());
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
      {"one large block",
       [] {
         volatile char* p = new char[std::size_t{1} << 30];
         p[0] = 1;
         delete[] p;
       }},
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
      {"a stable sort does without its buffer", [] { std::stable_sort(numbers->rbegin(), numbers->rend()); }},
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

// Threads short of memory at once (the writer's batch beside a command): the reserve given back for
// the first serves the others too, which must not throw, least of all in a destructor. The race is
// tried in many children, each with the address space taken up to its limit.
TEST(Allocator, ThreadsShortAtOnceAreAllServed) {
#ifndef ZV_MIMALLOC
  GTEST_SKIP() << "built without mimalloc (sanitizers)";
#else
  int thrown = 0;
  for (int run = 0; run < 40; ++run) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::atomic<int> ready{0};
      std::atomic<bool> go{false};
      std::atomic<int> threw{0};
      // Started, with heaps of their own, before the address space is limited and taken up.
      const auto short_of_memory = [&] {
        delete new int(0);
        ready.fetch_add(1);
        while (!go.load()) {
        }
        try {
          // Past the thread's own segment: mapped for it alone.
          volatile char* p = new char[std::size_t{16} << 20];
          p[0] = 1;
        } catch (const std::bad_alloc&) {
          threw.fetch_add(1);
        }
      };
      std::vector<std::thread> threads;
      for (int i = 0; i < 4; ++i) threads.emplace_back(short_of_memory);
      while (ready.load() < 4) {
      }
      rlimit limit{};
      limit.rlim_cur = limit.rlim_max = address_space_in_use() + (std::size_t{8} << 20);
      ::setrlimit(RLIMIT_AS, &limit);
      // Everything left is taken, past operator new and the allocator: only the reserve can serve.
      while (auto* p = static_cast<char*>(std::malloc(std::size_t{1} << 16))) p[0] = 1;
      while (::mmap(nullptr, std::size_t{1} << 20, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED) {
      }
      go = true;
      for (auto& t : threads) t.join();
      ::_exit(threw.load() == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const int end = WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    if (end == 1) ++thrown;
    ASSERT_TRUE(end == 0 || end == 1) << "run " << run << " ended with " << end;
  }
  EXPECT_EQ(thrown, 0) << "of 40 runs, one of the threads got std::bad_alloc";
#endif
}

// One thread's shortage served, another thread's right after it (the writer's batch after a heavy
// command's allocation) is served too: the reserve is set aside again as soon as there is room,
// not when some piece of work next ends. Each in a child of its own; 0 when both were served.
TEST(Allocator, AShortageOnAnotherThreadRightAfterOneIsServedToo) {
  if (!zv::rt::fail_allocation_in(0)) GTEST_SKIP() << "built without mimalloc (sanitizers)";
  const auto shortage_on_a_thread = [] {
    bool served = true;
    std::thread([&] {
      delete new int(0);
      zv::rt::fail_allocation_in(1);
      try {
        delete new std::string(100, 'x');
      } catch (const std::bad_alloc&) {
        served = false;
      }
    }).join();
    return served;
  };
  const pid_t pid = ::fork();
  if (pid == 0) {
    const bool first = shortage_on_a_thread();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool second = shortage_on_a_thread();
    ::_exit(first && second ? 0 : first ? 1 : 2);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status), 0);
}

// The checks' switch: exactly the allocation counted to finds no memory, as a real shortage would:
// served from the reserve, which the allocations after it set aside again while there is room, so
// that the next shortage is served too.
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
  EXPECT_EQ(zv::rt::memory_shortages() - shortages, 1U);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  delete new int(0);  // sets the reserve aside again
  zv::rt::fail_allocation_in(2);
  five();
  zv::rt::fail_allocation_in(0);
  EXPECT_EQ(zv::rt::memory_shortages() - shortages, 2U);
  EXPECT_EQ(failed, std::vector<bool>(10, false));
  EXPECT_EQ(zv::rt::allocations_before_failure(), 0);
}

// The network loop queues its handlers where nothing may throw (a strand's invoker, a signal's
// post): their memory must come through operator new, where the reserve serves a shortage, not
// past it. A plain post and a strand's, each with its first allocation finding no memory.
TEST(Allocator, AHandlerQueuedOnTheNetworkLoopIsServedFromTheReserve) {
  if (!zv::rt::fail_allocation_in(0)) GTEST_SKIP() << "built without mimalloc (sanitizers)";
  namespace asio = boost::asio;
  for (const bool on_a_strand : {false, true}) {
    SCOPED_TRACE(on_a_strand ? "strand" : "post");
    asio::io_context io;
    auto strand = asio::make_strand(io);
    bool ran = false;
    const auto handler = [&ran] { ran = true; };
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    delete new int(0);  // the reserve is set aside again after an earlier shortage
    const std::uint64_t shortages = zv::rt::memory_shortages();
    zv::rt::fail_allocation_in(1);
    if (on_a_strand)
      asio::post(strand, handler);
    else
      asio::post(io, handler);
    const long left = zv::rt::allocations_before_failure();
    zv::rt::fail_allocation_in(0);
    io.run();
    EXPECT_TRUE(ran);
    EXPECT_EQ(left, 0) << "the handler's memory came past operator new";
    EXPECT_EQ(zv::rt::memory_shortages() - shortages, 1U);
  }
}

// Work on the blocking pool that ran out of memory (a large import) and freed what it held: its
// thread's allocator keeps that memory, and the reserve must be set aside again once the work has
// ended, with no allocation anywhere else, so that the next shortage (the answers' writer, a
// signal's post) is served. Exits 0 when the reserve came back and served the next shortage.
[[noreturn]] void work_that_spent_the_reserve_ends() {
  std::promise<void> started;
  zv::rt::post_blocking([&] { started.set_value(); });
  started.get_future().wait();
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = address_space_in_use() + (std::size_t{64} << 20);
  ::setrlimit(RLIMIT_AS, &limit);
  std::atomic<bool> ran_short{false};
  zv::rt::post_blocking([&] {
    std::vector<std::unique_ptr<char[]>> held;
    held.reserve(std::size_t{1} << 12);
    try {
      for (;;) held.emplace_back(new char[std::size_t{256} << 10]);
    } catch (const std::bad_alloc&) {
      ran_short = true;
    }
  });
  const auto back = [&] {
    for (int i = 0; i < 1000; ++i) {
      if (ran_short.load() && zv::rt::reserve_set_aside()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  if (!back()) std::_Exit(1);
  zv::rt::fail_allocation_in(1);
  try {
    delete new std::string(100, 'x');
  } catch (const std::bad_alloc&) {
    std::_Exit(2);
  }
  std::_Exit(0);
}

TEST(Allocator, TheReserveIsSetAsideAgainOnceTheWorkThatSpentItHasEnded) {
  if (!zv::rt::fail_allocation_in(0)) GTEST_SKIP() << "built without mimalloc (sanitizers)";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(work_that_spent_the_reserve_ends(), ::testing::ExitedWithCode(0), "");
}

// Frees a JSON value with the library's first allocation on the way finding no memory; exits 0
// when the process went on and counted the shortage.
[[noreturn]] void free_a_json_value_without_memory() {
  auto* value = new nlohmann::json{{"a", {1, 2, 3}}, {"b", {{"c", "d"}}}};
  const std::uint64_t shortages = zv::rt::memory_shortages();
  zv::rt::fail_allocation_in(1);
  delete value;
  std::_Exit(zv::rt::allocations_before_failure() == 0 && zv::rt::memory_shortages() == shortages + 1 ? 0 : 3);
}

// Memory running out where nothing may throw (a destructor outside any unwinding: the JSON library
// allocates while it frees a value) must not end the process: the reserve serves the allocation.
TEST(Allocator, AShortageWhileAJsonValueIsFreedIsServedAndCounted) {
  if (!zv::rt::fail_allocation_in(0)) GTEST_SKIP() << "built without mimalloc (sanitizers)";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(free_a_json_value_without_memory(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
