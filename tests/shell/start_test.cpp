// Command line, data directory, open-file limit and the mailbox between instances.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "handover/geoeffnete_dateien.hpp"
#include "commands/state.hpp"
#include "fake_anwendung.hpp"
#include "handover/staffelstab.hpp"
#include "run/start.hpp"

namespace fs = std::filesystem;
using zv::testing::FakeAnwendung;

namespace {

// The process id keeps the directories of test processes running side by side apart. Tests in one
// process get the same path, so TearDown has to delete everything before the next test starts.
class StartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zv-start-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Creates a one-byte file and returns its full path. The stream is a temporary that closes at
  // the end of the statement, so the file is complete when the caller gets the path.
  fs::path datei(const std::string& name) {
    std::ofstream(dir_ / name) << "x";
    return dir_ / name;
  }
  fs::path dir_;
};

}  // namespace

TEST(Start, McpIsRecognisedOnlyExactlyAndAnywhere) {
  struct Fall {
    std::vector<std::string> argv;
    bool mcp;
  };
  // The match is on the whole argument and its case, at any index. Index 0 counts too, unlike in
  // austauschdateien, which skips it.
  const Fall faelle[] = {
      {{"zentavio"}, false},
      {{"zentavio", "--mcp"}, true},
      {{"zentavio", "a.zvx", "b.zvx", "--mcp"}, true},
      {{"--mcp"}, true},
      {{"zentavio", "--MCP"}, false},
      {{"zentavio", "--mcp=1"}, false},
      {{"zentavio", "-mcp"}, false},
  };
  for (const auto& f : faelle) EXPECT_EQ(zv::run::start::ist_mcp(f.argv), f.mcp) << f.argv.back();
}

TEST_F(StartTest, ExchangeFilesAreExistingRegularFilesEndingInZvx) {
  // The two files differ in the case of their ending and both are expected back, in the order of
  // the command line. The other candidates fail on a further ending, on being a directory or on
  // not existing.
  const auto klein = datei("a.zvx");
  const auto gross = datei("B.ZVX");
  datei("c.zvx.txt");
  fs::create_directories(dir_ / "ordner.zvx");
  const std::vector<std::string> argv = {klein.string(),  // the program path is never a candidate
                                         klein.string(),
                                         gross.string(),
                                         (dir_ / "c.zvx.txt").string(),
                                         (dir_ / "ordner.zvx").string(),
                                         (dir_ / "fehlt.zvx").string(),
                                         ".zvx",
                                         "--mcp"};
  EXPECT_EQ(zv::run::start::austauschdateien(argv), (std::vector<std::string>{klein.string(), gross.string()}));
}

TEST(Start, SoftOpenFileLimitIsRaisedTo4096AtMost) {
  rlimit vorher{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &vorher), 0);
  rlimit niedrig = vorher;
  // Lowers only the soft limit, so there is something to raise. The hard limit stays as it was,
  // which lets an unprivileged process go up again.
  niedrig.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &niedrig), 0);
  zv::run::start::dateilimit_anheben();
  rlimit nachher{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &nachher), 0);
  // The hard limit caps the result: a hard limit of 1024 gives 1024, one of 1048576 gives 4096.
  // The old values are put back afterwards because the limit holds for the whole process.
  EXPECT_EQ(nachher.rlim_cur, std::min<rlim_t>(vorher.rlim_max, 4096));
  ::setrlimit(RLIMIT_NOFILE, &vorher);
}

TEST_F(StartTest, MailboxCarriesPathsOfOneMessageAndIsEmptiedByTheReader) {
  // The writer is given the data directory, while the reader below is given the postfach directory
  // inside it.
  zv::handover::staffelstab::postfach_ablegen(dir_, {"/a/eins.zvx", "/b/zwei.zvx"});
  const fs::path postfach = dir_ / "postfach";
  // A second message written by hand: blanks and carriage returns around a path are dropped and
  // empty lines skipped, so these four lines give two paths.
  std::ofstream(postfach / "1-2.txt") << "  /c/drei.zvx \r\n\r\n\n/d/vier.zvx\r\n";
  std::ofstream(postfach / "9-9.tmp") << "/halb/fertig.zvx";
  std::vector<std::string> pfade = zv::handover::staffelstab::postfach_leeren(postfach);
  // The paths come from two message files, and a directory listing has no fixed order, so they are
  // sorted before the comparison.
  std::ranges::sort(pfade);
  EXPECT_EQ(pfade, (std::vector<std::string>{"/a/eins.zvx", "/b/zwei.zvx", "/c/drei.zvx", "/d/vier.zvx"}));
  // The second read finds nothing, because the first one used up the messages it returned.
  EXPECT_TRUE(zv::handover::staffelstab::postfach_leeren(postfach).empty());
  EXPECT_TRUE(fs::exists(postfach / "9-9.tmp"));  // an unfinished message waits
}

TEST_F(StartTest, ReportedFilesReachListEventAndCockpit) {
  FakeAnwendung app;
  zv::handover::GeoeffneteDateien dateien;
  // An empty list must stay silent: no event goes out.
  zv::handover::staffelstab::dateien_melden(app, &dateien, {});
  EXPECT_TRUE(app.events.empty());
  zv::handover::staffelstab::dateien_melden(app, &dateien, {"/x.zvx"});
  EXPECT_EQ(dateien.pfade, std::vector<std::string>{"/x.zvx"});
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0].name, "datei-geoeffnet");
  // The event carries no paths. Whoever receives it has to fetch them from the list, so the list
  // must be filled as well.
  EXPECT_TRUE(app.events[0].payload.is_null());
  // The comparison also fixes the order: the window is unminimized before it gets the focus.
  EXPECT_EQ(app.auftraege, (std::vector<std::string>{"unminimize cockpit", "focus cockpit"}));
}

TEST_F(StartTest, PollingThreadDeliversWaitingExchangeFiles) {
  auto app = std::make_shared<FakeAnwendung>();
  auto dateien = std::make_shared<zv::handover::GeoeffneteDateien>();
  const auto echt = datei("echt.zvx");
  // The message lies in the mailbox before the polling starts and names one file that does not
  // exist. Delivery is expected to drop that path and keep the other.
  zv::handover::staffelstab::postfach_ablegen(dir_, {echt.string(), (dir_ / "fehlt.zvx").string()});
  zv::run::start::postfach_beobachten(app, dateien, dir_);
  const auto ende = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Delivery happens on another thread, so the test polls a copy of the events and gives up after
  // 10 s. The assertion below then reports the missing event.
  while (app->events_kopie().empty() && std::chrono::steady_clock::now() < ende)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(app->events_kopie().size(), 1u);
  // The list is shared with the polling thread and is read under its mutex.
  std::lock_guard lock(dateien->mutex);
  EXPECT_EQ(dateien->pfade, std::vector<std::string>{echt.string()});
}

TEST_F(StartTest, LaterInstanceHandsItsExchangeFilesToTheFirst) {
  const auto eins = datei("eins.zvx");
  const auto zwei = datei("zwei.ZVX");
  auto erste_app = std::make_shared<FakeAnwendung>();
  // The test does not create this directory; the start itself has to.
  erste_app->dir = dir_ / "daten";
  zv::commands::AppState erste;
  erste.geoeffnete_dateien = std::make_shared<zv::handover::GeoeffneteDateien>();
  const std::vector<std::string> argv1 = {"zentavio", eins.string()};
  auto a = zv::run::start::vor_der_datenbank(erste_app, erste, argv1);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->erste);
  EXPECT_FALSE(a->uebergeben);
  // The first instance puts its own file straight on the list, without an event. The single event
  // counted at the end therefore comes from the handover.
  EXPECT_EQ(erste.geoeffnete_dateien->pfade, std::vector<std::string>{eins.string()});

  // A later start in the same data directory: without files it goes on, with files it hands them over.
  auto spaeter_app = std::make_shared<FakeAnwendung>();
  spaeter_app->dir = erste_app->dir;
  zv::commands::AppState spaeter;
  auto b = zv::run::start::vor_der_datenbank(spaeter_app, spaeter, std::vector<std::string>{"zentavio"});
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->erste);
  EXPECT_FALSE(b->uebergeben);
  const std::vector<std::string> argv3 = {"zentavio", eins.string(), zwei.string()};
  // The same app and state as for the start without files, so the files on the command line are
  // what makes the difference.
  auto c = zv::run::start::vor_der_datenbank(spaeter_app, spaeter, argv3);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->uebergeben);

  const auto ende = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (erste_app->events_kopie().empty() && std::chrono::steady_clock::now() < ende)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(erste_app->events_kopie().size(), 1u);
  EXPECT_EQ(erste_app->events_kopie()[0].name, "datei-geoeffnet");
  std::lock_guard lock(erste.geoeffnete_dateien->mutex);
  // The path of eins appears twice, once from the first start and once from the handover:
  // duplicates are kept, and handed-over paths follow in command-line order.
  EXPECT_EQ(erste.geoeffnete_dateien->pfade, (std::vector<std::string>{eins.string(), eins.string(), zwei.string()}));
  EXPECT_TRUE(spaeter_app->events_kopie().empty());
}

TEST_F(StartTest, DataDirectoryThatCannotBeCreatedIsFatal) {
  auto app = std::make_shared<FakeAnwendung>();
  // The parent is a regular file, so no directory can be created below it, whatever rights the
  // test runs with.
  app->dir = datei("eine-datei") / "daten";
  zv::commands::AppState state;
  auto r = zv::run::start::vor_der_datenbank(app, state, std::vector<std::string>{"zentavio"});
  ASSERT_FALSE(r);
  // Only the prefix is compared, since the rest of the message may vary.
  EXPECT_TRUE(r.error().starts_with("App-Datenverzeichnis nicht angelegt: ")) << r.error();
}
