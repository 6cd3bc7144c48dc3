#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <memory>
#include <string>
#include <thread>
#include <vector>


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


std::size_t address_space_in_use() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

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

}  // namespace
