/*
 * Tests how the small JSON records Stand, Lokal, Sperre and Wahl are read from and written to
 * disk. lies_json answers with an empty optional when a file is absent or its content is refused,
 * and schreib_json reports success as a bool after writing through a temporary file beside the
 * target. The earlier tests check single texts, defaults and the exact output. The last two let
 * two threads, then two processes, write one record while the test keeps reading it, so that a
 * half-written file or a clash of temporary files would show.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "datenordner/akten.hpp"
#include "helpers.hpp"

namespace zv::datenordner::testing {
namespace {

using akten::Lokal;
using akten::Sperre;
using akten::Stand;
using akten::Wahl;

// One text put into a file and whether it must be readable; the name only labels a failure.
struct Fall {
  const char* name;
  std::string text;
  bool lesbar;
};

TEST(Akten, StandReadsLenientlyButRefusesWhatIsWrong) {
  // Leniency covers the form: key order, unknown keys, a byte order mark, or an array in place of
  // the object. Wrong types, repeated keys and trailing content refuse the whole record. The size
  // may be left out, but null does not count as left out.
  const Fall faelle[] = {
      {"plain", R"({"id":"x","rechner":"A","zeit":5,"groesse":7})", true},
      {"byte order mark",
       "\xEF\xBB\xBF"
       R"({"id":"x","rechner":"A","zeit":5,"groesse":7})",
       true},
      {"keys in other order, unknown key", R"({"groesse":7,"neu":[1],"zeit":5,"rechner":"A","id":"x"})", true},
      {"array in key order", R"(["x","A",5,7])", true},
      {"array without the optional size", R"(["x","A",5])", true},
      {"array too short", R"(["x","A"])", false},
      {"array too long", R"(["x","A",5,7,8])", false},
      {"repeated key", R"({"id":"x","id":"x","rechner":"A","zeit":5})", false},
      {"time as text", R"({"id":"x","rechner":"A","zeit":"5"})", false},
      {"negative time", R"({"id":"x","rechner":"A","zeit":-5})", false},
      {"fractional size", R"({"id":"x","rechner":"A","zeit":5,"groesse":1.5})", false},
      {"size null", R"({"id":"x","rechner":"A","zeit":5,"groesse":null})", false},
      {"missing id", R"({"rechner":"A","zeit":5})", false},
      {"not an object", R"("x")", false},
      {"broken", R"({"id":"x",)", false},
      {"second value", R"({"id":"x","rechner":"A","zeit":5} {})", false},
      {"empty file", "", false},
  };
  TempDir t;
  for (const auto& f : faelle) {
    // Each case overwrites the same file, so nothing of a longer text before it may remain.
    schreiben(t.path() / "stand.json", f.text);
    const auto s = akten::lies_json<Stand>(t.path() / "stand.json");
    EXPECT_EQ(s.has_value(), f.lesbar) << f.name;
    if (s) {
      EXPECT_EQ(s->id, "x") << f.name;
      EXPECT_EQ(s->zeit, 5u) << f.name;
    }
  }
  schreiben(t.path() / "stand.json", R"({"id":"x","rechner":"A","zeit":5})");
  // A size left out reads as 0.
  EXPECT_EQ(akten::lies_json<Stand>(t.path() / "stand.json")->groesse, 0u);
  // An absent file gives the same empty result as an unreadable one, so a caller cannot tell them
  // apart by it.
  EXPECT_FALSE(akten::lies_json<Stand>(t.path() / "fehlt.json"));
}

TEST(Akten, MissingOptionalKeysTakeTheirDefaults) {
  TempDir t;
  schreiben(t.path() / "l.json", R"({"ordner":"/f"})");
  const auto l = akten::lies_json<Lokal>(t.path() / "l.json");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->stand, std::nullopt);
  EXPECT_FALSE(l->ungesichert);
  // Unlike the size in Stand, stand may be null here, which means the same as leaving it out.
  schreiben(t.path() / "l.json", R"({"ordner":"/f","stand":null,"ungesichert":true})");
  EXPECT_TRUE(akten::lies_json<Lokal>(t.path() / "l.json")->ungesichert);
  // The number 1 is not taken for true, and one wrong field makes the whole record unreadable.
  schreiben(t.path() / "l.json", R"({"ordner":"/f","ungesichert":1})");
  EXPECT_FALSE(akten::lies_json<Lokal>(t.path() / "l.json"));

  schreiben(t.path() / "w.json", R"({"ordner":"/f"})");
  EXPECT_FALSE(akten::lies_json<Wahl>(t.path() / "w.json")->einrichten);
  // ordner has no default, so a choice without it is refused.
  schreiben(t.path() / "w.json", R"({"einrichten":true})");
  EXPECT_FALSE(akten::lies_json<Wahl>(t.path() / "w.json"));

  schreiben(t.path() / "s.json", R"({"rechner":"A","benutzer":"u","seit":1})");
  EXPECT_FALSE(akten::lies_json<Sperre>(t.path() / "s.json")) << "a lock without zuletzt is absent";
  schreiben(t.path() / "s.json", R"({"rechner":"A","benutzer":"u","seit":1,"zuletzt":2})");
  EXPECT_EQ(akten::lies_json<Sperre>(t.path() / "s.json")->zuletzt, 2u);
}

TEST(Akten, WritesPrettyTextInKeyOrderThroughANeuFile) {
  TempDir t;
  // The comparison below is byte for byte: two blanks of indentation, an empty stand written out
  // as null, and no line break at the end.
  ASSERT_TRUE(akten::schreib_json(t.path() / "datenordner.json", Lokal{"/f", std::nullopt, false}));
  EXPECT_EQ(lesen(t.path() / "datenordner.json"),
            "{\n  \"ordner\": \"/f\",\n  \"stand\": null,\n  \"ungesichert\": false\n}");
  ASSERT_TRUE(akten::schreib_json(t.path() / "stand.json", Stand{"id1", "A", 10, 20}));
  EXPECT_EQ(lesen(t.path() / "stand.json"),
            "{\n  \"id\": \"id1\",\n  \"rechner\": \"A\",\n  \"zeit\": 10,\n  \"groesse\": 20\n}");
  ASSERT_TRUE(akten::schreib_json(t.path() / "sperre.json", Sperre{"A", "u", 1, 2}));
  EXPECT_EQ(akten::lies_json<Sperre>(t.path() / "sperre.json")->benutzer, "u");
  // No temporary file is left beside them.
  std::set<std::string> namen;
  for (const auto& e : fs::directory_iterator(t.path())) namen.insert(e.path().filename().string());
  EXPECT_EQ(namen, (std::set<std::string>{"datenordner.json", "stand.json", "sperre.json"}));
}

TEST(Akten, AFailedWriteLeavesTheTargetUnchanged) {
  TempDir t;
  ASSERT_TRUE(akten::schreib_json(t.path() / "datenordner.json", Lokal{"/alt", std::nullopt, false}));
  // A directory under that name makes opening the file fail for any user, whereas withdrawn write
  // permission would not stop root.
  fs::create_directories(t.path() / "datenordner.json.neu");  // the temporary name cannot be written
  EXPECT_FALSE(akten::schreib_json(t.path() / "datenordner.json", Lokal{"/neu", std::nullopt, false}));
  EXPECT_EQ(akten::lies_json<Lokal>(t.path() / "datenordner.json")->ordner, "/alt");
}

// Two computers renewing the lock of one folder at the same moment: each write is whole, none fails
// for the other's, and the record read between them is always one of the two.
TEST(Akten, TwoWritersOfOneSharedRecordNeverMeetInTheirTemporaryFile) {
  TempDir t;
  const fs::path sperre = t.path() / "sperre.json";
  // The record exists before the writers start, so a failed read later cannot just mean that
  // nothing was written yet.
  ASSERT_TRUE(akten::schreib_json(sperre, Sperre{"A", "u", 1, 1}));
  // Both threads count their failures here, hence the atomic; the failed reads are counted by the
  // test's own thread alone.
  std::atomic<int> fehler = 0;
  auto schreiber = [&](std::string rechner) {
    for (int i = 0; i < 300; ++i)
      if (!akten::schreib_json(sperre, Sperre{rechner, "u", 1, static_cast<std::uint64_t>(i)})) ++fehler;
  };
  std::thread a(schreiber, "A"), b(schreiber, "B");
  int unlesbar = 0;
  // These reads must come before the joins, while the writers are still replacing the file;
  // afterwards they would only see the final record.
  for (int i = 0; i < 300; ++i)
    if (!akten::lies_json<Sperre>(sperre)) ++unlesbar;
  a.join();
  b.join();
  EXPECT_EQ(fehler, 0);
  EXPECT_EQ(unlesbar, 0);
}

// The version record names only the computer: two users of one computer, each in a process of their own,
// write it at once (the neighbour of the two computers above).
TEST(Akten, TwoUsersOfOneComputerNeverMeetInTheVersionRecordsTemporaryFile) {
  TempDir t;
  const fs::path stand = t.path() / "stand.json";
  ASSERT_TRUE(akten::schreib_json(stand, Stand{"x", "A", 1, 1}));
  auto schreiber = [&](const char* benutzer) {
    // The parent returns with the child's id at once. Only the child goes on, and it sets USERNAME
    // in its own environment, so the two writers differ in nothing but the user.
    const pid_t pid = fork();
    if (pid != 0) return pid;
    ::setenv("USERNAME", benutzer, 1);
    // Each process has its own copy of this counter, so the result can reach the test only through
    // the exit status.
    int fehler = 0;
    for (int i = 0; i < 300; ++i)
      if (!akten::schreib_json(stand, Stand{"x", "A", static_cast<std::uint64_t>(i), 1})) ++fehler;
    // The child must not return from the lambda: it would run the rest of the test and the
    // destructor of TempDir. The count is reduced to 0 or 1 because an exit status keeps only
    // eight bits, and 256 failures would read as 0.
    std::_Exit(fehler == 0 ? 0 : 1);
  };
  const pid_t a = schreiber("anna"), b = schreiber("ben");
  // A failed fork gives -1, and waitpid with -1 would wait for whichever child ends first, so the
  // test stops before that.
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  int unlesbar = 0;
  for (int i = 0; i < 300; ++i)
    if (!akten::lies_json<Stand>(stand)) ++unlesbar;
  int status_a = 0, status_b = 0;
  waitpid(a, &status_a, 0);
  waitpid(b, &status_b, 0);
  // The exit code has a meaning only after a normal exit, so that is tested first; a child ended
  // by a signal counts as a failure too.
  EXPECT_TRUE(WIFEXITED(status_a) && WEXITSTATUS(status_a) == 0) << "a write of anna's failed";
  EXPECT_TRUE(WIFEXITED(status_b) && WEXITSTATUS(status_b) == 0) << "a write of ben's failed";
  EXPECT_EQ(unlesbar, 0);
}

}  // namespace
}  // namespace zv::datenordner::testing
