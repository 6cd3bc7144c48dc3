/*
 * Checks the print and evaluation probes, which turn files in a folder into scripts for the page.
 * The generated scripts run in node against a small imitation of the page, whose bridge prints the
 * call it receives. Further tests look into the folder once, examine its permissions and start the
 * watcher from the environment. Each test works in a temporary folder of its own.
 */
#include "shell/probe.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

namespace zv {
namespace {

namespace fs = std::filesystem;

class Probe : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be a writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/zv-probe-XXXXXX";
    dir_ = ::mkdtemp(pattern);  // 0700, ours
  }
  void TearDown() override {
    ::unsetenv("ZV_PRINT_PROBE");
    ::unsetenv("ZV_EVAL_PROBE");
    std::error_code ec;
    // Some tests open the folder to others; the owner's rights are set again before deletion. The
    // error code overloads keep a failure here from throwing.
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  // The temporary stream is closed at the end of the statement, so the content is in the file when
  // the method returns.
  void write(const std::string& name, const std::string& content) { std::ofstream(dir_ / name) << content; }

  // Runs the script in node with a stand-in page: the print hook and the command bridge.
  // Answers the bridge call as JSON, or "" when node is missing.
  std::string run_in_page(const std::string& script, const std::string& print_hook = "() => {}") {
    const auto file = dir_ / "page.js";
    // Node has no window object, so the global object takes its place. The hook and the bridge
    // must be set before the script that uses them.
    std::ofstream(file) << "globalThis.window = globalThis;\n"
                        << "window.__zvDruckprobe = " << print_hook << ";\n"
                        << "window.__zvBridgeApi = {};\n"
                        << std::string(shell::probe::BRUECKE)
                        << " = (name, args) => console.log(JSON.stringify({name, args}));\n"
                        << script << "\n";
    // Error output is merged in, so a syntax error or an uncaught exception appears in the
    // comparison instead of being lost.
    std::unique_ptr<FILE, decltype(&::pclose)> p(::popen(("node " + file.string() + " 2>&1").c_str(), "r"), &::pclose);
    std::string out;
    char buf[512];
    while (p && std::fgets(buf, sizeof buf, p.get())) out += buf;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  static bool have_node() { return std::system("node --version >/dev/null 2>&1") == 0; }
  // Builds the line the imitation bridge prints for a status report. The text must already be a
  // JSON literal with its quotes, because it is inserted as it is.
  std::string status_call(const std::string& text) {
    return R"({"name":"export_list_csv","args":{"path":")" + (dir_ / "status.txt").string() + R"(","csv":)" + text +
           "}}";
  }

  fs::path dir_;
};

TEST_F(Probe, PrintScriptReportsThroughTheBridge) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  // Quotes, umlauts, a line break and a closing script tag have to reach the hook unchanged. The
  // first hook compares them and throws "args" on a difference.
  const std::string html = "<p>\"Grüße\"</p>\n</script>";
  struct Case {
    const char* hook;
    const char* status;
  };
  // A promise is awaited and its value dropped, so 7 still reports "ok". A rejected promise and a
  // directly thrown value, even a bare string, both end as "Fehler: " plus the text.
  const Case cases[] = {
      {"(h, out) => { if (h !== \"<p>\\\"Grüße\\\"</p>\\n</script>\" || !out.endsWith('/out.pdf')) throw new "
       "Error('args'); }",
       R"("ok")"},
      {"() => Promise.resolve(7)", R"("ok")"},
      {"() => Promise.reject(new Error('kaputt'))", R"("Fehler: kaputt")"},
      {"() => { throw 'x'; }", R"("Fehler: x")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run_in_page(shell::probe::druck_skript(html, dir_), c.hook), status_call(c.status)) << c.hook;
}

TEST_F(Probe, EvaluationScriptReportsTheResult) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  struct Case {
    const char* script;
    const char* status;
  };
  // The result is turned into JSON and then encoded once more as part of the status text, so
  // {"a":[1,"b"]} arrives with escaped quotes. Several statements are allowed, and the value of
  // the last one counts. U+2028 is expected unescaped, because JSON.stringify leaves it as it is.
  const Case cases[] = {
      {"40 + 2", R"("ok: 42")"},
      {"throw new Error('x')", R"("Fehler: x")"},
      {"Promise.resolve({a: [1, 'b']})", R"("ok: {\"a\":[1,\"b\"]}")"},
      {"var probeVar = 5; probeVar", R"("ok: 5")"},
      {"'</script>\\u2028'", R"("ok: \"</script>)"
                             "\u2028"
                             R"(\"")"},
      {"throw {toString() { return 'own'; }}", R"("Fehler: own")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run_in_page(shell::probe::auswertung_skript(c.script, dir_)), status_call(c.status)) << c.script;
}

TEST_F(Probe, OneLookIntoTheFolder) {
  // No trigger: nothing happens, nothing is touched.
  write("run.js", "1");
  EXPECT_FALSE(shell::probe::einmal(shell::probe::Art::Auswertung, dir_).has_value());
  EXPECT_TRUE(fs::exists(dir_ / "run.js"));

  // A trigger without the input file is deleted and nothing else happens.
  write("trigger", "");
  // run.js is still there, but the print probe needs doc.html, so there is nothing to run.
  EXPECT_FALSE(shell::probe::einmal(shell::probe::Art::Druck, dir_).has_value());
  EXPECT_FALSE(fs::exists(dir_ / "trigger"));

  // Input that is not UTF-8 text ends the run as well.
  write("doc.html", "<h1>\xff</h1>");
  write("trigger", "");
  EXPECT_FALSE(shell::probe::einmal(shell::probe::Art::Druck, dir_).has_value());
  EXPECT_FALSE(fs::exists(dir_ / "trigger"));

  write("doc.html", "<h1>x</h1>");
  write("trigger", "anything");
  // The trigger's content does not matter, only that the file exists.
  EXPECT_EQ(shell::probe::einmal(shell::probe::Art::Druck, dir_), shell::probe::druck_skript("<h1>x</h1>", dir_));
  EXPECT_FALSE(fs::exists(dir_ / "trigger"));
  // The trigger was used up by the call before, so one trigger gives one run, even though a new
  // look follows.
  EXPECT_FALSE(shell::probe::einmal(shell::probe::Art::Druck, dir_).has_value());
}

TEST_F(Probe, FolderMustBeTheUsersOwnAndClosedToOthers) {
  EXPECT_TRUE(shell::probe::ordner_pruefen(dir_).has_value());
  // One write bit for the group or for others is enough for a refusal; each mode here leaves the
  // owner's rights complete.
  for (auto mode : {fs::perms::owner_all | fs::perms::group_write, fs::perms::owner_all | fs::perms::others_write,
                    fs::perms::all}) {
    fs::permissions(dir_, mode);
    EXPECT_FALSE(shell::probe::ordner_pruefen(dir_).has_value());
  }
  fs::permissions(dir_, fs::perms::owner_all);
  fs::create_directory_symlink(dir_, dir_.string() + "-link");
  // The link points to a folder that passes by itself, so the refusal is about the link.
  EXPECT_FALSE(shell::probe::ordner_pruefen(dir_.string() + "-link").has_value());
  // The link lies beside the test folder, where TearDown would not remove it.
  fs::remove(dir_.string() + "-link");
  write("file", "");
  EXPECT_FALSE(shell::probe::ordner_pruefen(dir_ / "file").has_value());
  EXPECT_FALSE(shell::probe::ordner_pruefen(dir_ / "missing").has_value());
  // Giving a folder to another user needs root, so the ownership rule can be tried only in that
  // case.
  if (::geteuid() == 0) {
    fs::create_directory(dir_ / "fremd");
    ASSERT_EQ(::chown((dir_ / "fremd").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(shell::probe::ordner_pruefen(dir_ / "fremd").has_value());
  }
  // A folder that became writable for others after the start is not read any more.
  write("run.js", "1");
  write("trigger", "");
  fs::permissions(dir_, fs::perms::all);
  // Input and trigger are both in place, so the missing result comes from the permission check,
  // which is repeated on each look.
  EXPECT_FALSE(shell::probe::einmal(shell::probe::Art::Auswertung, dir_).has_value());
}

TEST_F(Probe, PathsThatAreNotTextBecomeEmpty) {
  EXPECT_EQ(shell::probe::pfad_literal("/tmp/a\"b"), R"("/tmp/a\"b")");
  // The byte 0xff is not valid UTF-8, so the path cannot be written as a text literal; the result
  // is an empty literal and not an exception.
  EXPECT_EQ(shell::probe::pfad_literal(fs::path("/tmp/\xff")), R"("")");
}

TEST_F(Probe, WatchingThreadHandsEachRunOver) {
  struct Seen {
    std::mutex m;
    std::vector<std::string> scripts;
  };
  // Shared ownership keeps the record alive for as long as the callback exists, even if the
  // watcher holds on to it beyond the end of the test.
  auto seen = std::make_shared<Seen>();
  ::setenv("ZV_EVAL_PROBE", dir_.c_str(), 1);
  shell::probe::aus_umgebung_starten([seen](std::string s) {
    std::lock_guard l(seen->m);
    seen->scripts.push_back(std::move(s));
  });
  // The input has to be written before the trigger. In the other order the watcher could use up
  // the trigger while the input is still missing, and no run would follow.
  write("run.js", "40 + 2");
  write("trigger", "");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      // Held only for the check and released before sleeping, so that the callback can get in.
      std::lock_guard l(seen->m);
      if (!seen->scripts.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::lock_guard l(seen->m);
  // Must be an ASSERT, since the next line reads the first entry.
  ASSERT_EQ(seen->scripts.size(), 1u);
  EXPECT_EQ(seen->scripts[0], shell::probe::auswertung_skript("40 + 2", dir_));
  EXPECT_FALSE(fs::exists(dir_ / "trigger"));
}

TEST_F(Probe, RefusedOrUnsetFolderIsNeverWatched) {
  fs::permissions(dir_, fs::perms::all);
  ::setenv("ZV_PRINT_PROBE", dir_.c_str(), 1);
  bool called = false;
  ::testing::internal::CaptureStderr();
  // The refusal is expected on stderr by the time the call returns, because capturing ends right
  // after it.
  shell::probe::aus_umgebung_starten([&](std::string) { called = true; });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "ZV_PRINT_PROBE: Ordner " + dir_.string() +
                     " abgelehnt (für Gruppe oder andere beschreibbar); er muss dem Benutzer gehören und darf nur für "
                     "ihn beschreibbar sein\n");
  ::unsetenv("ZV_PRINT_PROBE");
  shell::probe::aus_umgebung_starten([&](std::string) { called = true; });  // no variable: no thread
  write("doc.html", "x");
  write("trigger", "");
  // Gives a watcher that should not exist time to pick up the trigger. The callback flag would
  // then be set.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_TRUE(fs::exists(dir_ / "trigger"));
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace zv
