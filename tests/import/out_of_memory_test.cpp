// A question import that runs out of memory fails with the program's
// message instead of ending the process, store nothing half, and leave the store usable. Each run
// forks, limits the child's address space a little above what it already uses and calls the
// command there; a run may succeed or refuse, but never crash, answer otherwise, or leave part of
// an import.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <algorithm>
#include <optional>
#include <random>
#include <string>

#include "support/peak_memory.hpp"
#include "bank/questions.hpp"
#include "commands/question_import.hpp"
#include "helpers.hpp"
#include "rt/memory.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "support/command_bench.hpp"

namespace {

namespace fs = std::filesystem;
namespace sql = zv::store::sql;
using nlohmann::json;

constexpr int kQuestions = 6000;

std::size_t address_space_in_use() { return zv::testing::status_bytes(::getpid(), "VmSize"); }

std::string long_gift(int questions) {
  std::string text;
  for (int i = 0; i < questions; ++i)
    text += "::F" + std::to_string(i) + "::Welche Antwort passt zur Frage " + std::to_string(i) + "? " +
            std::string(300, 'x') + "{=richtig ~falsch ~auch falsch ~daneben}\n\n";
  return text;
}

// How the child ended: a normal exit with one of these, or 100 + the signal that ended it.
enum Outcome { done = 0, refused_with_message = 1, other_answer = 2, store_broken = 3, not_called = 4 };

int end_of(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// In the child: the command under the limit, then, with the limit lifted, a small import that shows
// the store still works (no transaction left open, no statement left unreset).
[[noreturn]] void child(const fs::path& db, std::int64_t topic, const std::string& command, const std::string& args,
                        std::size_t headroom) {
  zv::store::Store store = zv::store::Store::open(db);
  zv::testing::Bench bench;
  zv::commands::question_import::bind(bench.registry);
  bench.state.store = std::shared_ptr<zv::store::Store>(&store, [](zv::store::Store*) {});
  // What the allocator kept free from earlier tests would serve the command past any limit.
  zv::rt::give_back_free_memory();
  rlimit limit{};
  ::getrlimit(RLIMIT_AS, &limit);
  const rlim_t before = limit.rlim_cur;
  limit.rlim_cur = address_space_in_use() + headroom;
  ::setrlimit(RLIMIT_AS, &limit);
  const auto answer = bench.call(command, args);
  limit.rlim_cur = before;
  ::setrlimit(RLIMIT_AS, &limit);
  Outcome outcome = done;
  if (!answer || !answer->ok) {
    const bool memory = answer && json::parse(answer->json).value("message", "") == "Nicht genug Arbeitsspeicher";
    if (!memory) std::fprintf(stderr, "%s answered %s\n", command.c_str(), answer ? answer->json.c_str() : "nothing");
    outcome = memory ? refused_with_message : other_answer;
  }
  const auto after = bench.call(
      "import_commit", json{{"topicId", topic}, {"format", "gift"}, {"text", "::Danach::Noch eine{=ja ~nein}"}}.dump());
  if (!after || !after->ok) {
    std::fprintf(stderr, "the import after it answered %s\n", after ? after->json.c_str() : "nothing");
    ::_exit(store_broken);
  }
  ::_exit(outcome);
}

// In the child: the command with its `n`th allocation failing, then the small import after it. The
// outcome, plus 10 when the failure was never reached.
[[noreturn]] void child_failing_allocation(const fs::path& db, std::int64_t topic, const std::string& command,
                                           const std::string& args, long n) {
  zv::store::Store store = zv::store::Store::open(db);
  zv::testing::Bench bench;
  zv::commands::question_import::bind(bench.registry);
  bench.state.store = std::shared_ptr<zv::store::Store>(&store, [](zv::store::Store*) {});
  zv::rt::fail_allocation_in(n);
  std::optional<zv::testing::Answer> answer;
  bool before_the_command = false;  // the bench's own allocations, before the dispatcher has the call
  try {
    answer = bench.call(command, args);
  } catch (const std::bad_alloc&) {
    before_the_command = true;
  }
  const bool reached = zv::rt::allocations_before_failure() == 0;
  zv::rt::fail_allocation_in(0);
  Outcome outcome = done;
  if (before_the_command) {
    outcome = not_called;
  } else if (!answer || !answer->ok) {
    const bool memory = answer && json::parse(answer->json).value("message", "") == "Nicht genug Arbeitsspeicher";
    if (!memory)
      std::fprintf(stderr, "allocation %ld: %s answered %s\n", n, command.c_str(),
                   answer ? answer->json.c_str() : "nothing");
    outcome = memory ? refused_with_message : other_answer;
  }
  const auto after = bench.call(
      "import_commit", json{{"topicId", topic}, {"format", "gift"}, {"text", "::Danach::Noch eine{=ja ~nein}"}}.dump());
  if (!after || !after->ok) {
    std::fprintf(stderr, "allocation %ld: the import after it answered %s\n", n,
                 after ? after->json.c_str() : "nothing");
    ::_exit(store_broken);
  }
  ::_exit(outcome + (reached ? 0 : 10));
}

class ImportOutOfMemory : public zv::testing::ImportTest {
 protected:
  void SetUp() override {
    ImportTest::SetUp();
    zv::common::i18n::set_locale("de");
    dir = fs::temp_directory_path() / ("zv-import-oom-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    auto store = zv::store::Store::open(dir / "zentavio.db");
    topic =
        store.with([](SQLite::Database& db) { return zv::bank::questions::topic_create(db, std::nullopt, "Import"); });
  }
  void TearDown() override {
    fs::remove_all(dir);
    ImportTest::TearDown();
  }
  std::int64_t questions() {
    SQLite::Database db((dir / "zentavio.db").string(), SQLite::OPEN_READONLY);
    return sql::one<std::int64_t>(db, "SELECT count(*) FROM questions WHERE topic_id = ?1", topic);
  }
  // Runs the command in a child under each limit; `stored` tells how many questions a run that
  // succeeded adds. Returns how many runs were refused.
  int under_limits(const std::string& command, const std::string& args, std::int64_t stored) {
    int refused = 0;
    for (std::size_t mb : {0, 1, 4, 16, 64, 256}) {
      SCOPED_TRACE(std::to_string(mb) + " MiB");
      const auto before = questions();
      const pid_t pid = ::fork();
      if (pid == 0) child(dir / "zentavio.db", topic, command, args, mb << 20);
      const int end = end_of(pid);
      EXPECT_TRUE(end == done || end == refused_with_message) << "child ended with " << end;
      if (end != done && end != refused_with_message) return refused;
      // All or nothing, and the small import after it in either case.
      EXPECT_EQ(questions(), before + (end == done ? stored : 0) + 1);
      refused += end == refused_with_message;
    }
    return refused;
  }

  fs::path dir;
  std::int64_t topic = 0;
};

// Memory running out at each allocation of an import in turn (a stride of them): the reserve serves
// it, and the import is stored whole; the next import works. (Refusals, once the reserve is spent,
// are the limits' check below.)
TEST_F(ImportOutOfMemory, AFailedAllocationAtAnyStepIsServedAndTheImportStoredWhole) {
  if (!zv::rt::fail_allocation_in(0)) GTEST_SKIP() << "built without the program's allocator (sanitizers)";
  constexpr int kFew = 40;
  const std::string args = json{{"topicId", topic}, {"format", "gift"}, {"text", long_gift(kFew)}}.dump();
  long used = 0;
  {
    // How many allocations the import makes, counted with a switch set too far to be reached.
    constexpr long far = 1L << 40;
    zv::store::Store store = zv::store::Store::open(dir / "zentavio.db");
    zv::testing::Bench bench;
    zv::commands::question_import::bind(bench.registry);
    bench.state.store = std::shared_ptr<zv::store::Store>(&store, [](zv::store::Store*) {});
    zv::rt::fail_allocation_in(far);
    const auto answer = bench.call("import_commit", args);
    used = far - zv::rt::allocations_before_failure();
    zv::rt::fail_allocation_in(0);
    ASSERT_TRUE(answer && answer->ok);
  }
  ASSERT_GT(used, 50);
  const long stride = std::max(1L, used / 150);
  long n = 1;
  for (int end = 0; end < 10; n += stride) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    const auto before = questions();
    const pid_t pid = ::fork();
    if (pid == 0) child_failing_allocation(dir / "zentavio.db", topic, "import_commit", args, n);
    end = end_of(pid);
    const int outcome = end >= 10 && end < 100 ? end - 10 : end;
    ASSERT_TRUE(outcome == done || outcome == not_called) << "child ended with " << end;
    EXPECT_EQ(questions(), before + (outcome == done ? kFew : 0) + 1);
  }
}

TEST_F(ImportOutOfMemory, ALargeImportFailsWithTheMessageAndStoresNothingOrEverything) {
  const int refused =
      under_limits("import_commit",
                   json{{"topicId", topic}, {"format", "gift"}, {"text", long_gift(kQuestions)}}.dump(), kQuestions);
  // Alone the tightest limits refuse; after other tests in the same process the allocator may hold
  // enough to serve every run.
  RecordProperty("refused", refused);
}

}  // namespace
