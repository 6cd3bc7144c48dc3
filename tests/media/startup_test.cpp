// The start-up's clean-up of uploads and the media route, seen through the test host.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "common/http_client.hpp"
#include "media/media.hpp"
#include "rows.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

// POSIX leaves this declaration to the program. It is handed to the host so that it inherits the
// environment of the test.
extern char** environ;

namespace zv {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// Runs the real host process on a temporary data directory. A test fills the directory and
// database first and then calls start, since the clean-up under test happens while the host
// starts.
class HostStart : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into its argument, so this must be a writable array.
    char pattern[] = "/tmp/zv-media-host-XXXXXX";
    dir = ::mkdtemp(pattern);
    data = dir / "data";
    fs::create_directories(data / "media");
  }
  void TearDown() override {
    // The pid stays -1 until a host was started, and kill with -1 would signal every process the
    // user may signal. The host is reaped before its directory is removed.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out) std::fclose(out);
    fs::remove_all(dir);
  }

  // Returns once the host has printed its address. It is void because the ASSERT macros require
  // that.
  void start() {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    const std::string d = data.string();
    // Port 0 lets the system pick a free port, which is then read from the host's output.
    const char* argv[] = {ZV_TESTHOST, "--data-dir", d.c_str(), "--port", "0", nullptr};
    ASSERT_EQ(posix_spawn(&pid, ZV_TESTHOST, &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    // The write end was closed here beforehand, so a host that exits without output gives end of
    // file instead of blocking fgets.
    out = ::fdopen(pipe_fds[0], "r");
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    const std::string prefix = "listening on http://127.0.0.1:";
    ASSERT_TRUE(std::string(line).starts_with(prefix)) << line;
    port = std::stoi(std::string(line).substr(prefix.size()));
  }

  common::http::Response get(const std::string& path) {
    common::http::Request r;
    r.method = "GET";
    r.url = "http://127.0.0.1:" + std::to_string(port) + path;
    // The tests check 404 answers, so an error status must come back as a response.
    r.fail_on_status = false;
    r.timeout = std::chrono::seconds(30);
    auto res = common::http::fetch(r);
    EXPECT_TRUE(res.has_value()) << path;
    return res ? *res : common::http::Response{};
  }

  std::string file(char digit) {
    const std::string ref = std::string(64, digit) + ".pdf";
    std::ofstream(data / "media" / ref) << "%PDF-" << digit;
    return ref;
  }

  fs::path dir, data;
  pid_t pid = -1;
  // Stays open until TearDown, because the host could no longer write to its standard output once
  // the read end is closed.
  FILE* out = nullptr;
  int port = 0;
};

TEST_F(HostStart, KeepsUploadsThatAnyTextMentionsAndServesThem) {
  const std::string in_more = file('1'), deleted = file('2'), snapshot = file('3'), trash = file('4'),
                    capital = file('5'), nowhere = file('6');
  {
    // The inner block closes the store before the host opens the same database.
    auto store = store::Store::open(data / "zentavio.db");
    store.with([&](SQLite::Database& db) {
      for (const auto& r : {in_more, deleted, snapshot, trash, capital, nowhere})
        store::sql::execute(db, "INSERT INTO uploads (file_ref, created_at) VALUES (?1, datetime('now'))", r);
      testing::Rows rows(db);
      rows.answer(json{{"more_files", {{{"ref", in_more}}}}}.dump());
      rows.answer(json{{"file", {{"ref", deleted}, {"deleted", true}}}}.dump());
      store::sql::execute(db, "UPDATE sessions SET suspended_at = datetime('now'), suspend_json = ?1",
                          json{{"files", {snapshot}}}.dump());
      store::sql::execute(db, "INSERT INTO papierkorb (art, inhalt) VALUES ('frage', ?1)", json{{"ref", trash}}.dump());
      std::string upper = capital;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      store::sql::execute(db,
                          "INSERT INTO questions (created_at, updated_at, qtype, title, body_md) "
                          "VALUES (datetime('now'), datetime('now'), 'open', 'T', ?1)",
                          "Siehe " + upper);
    });
  }
  // The files are checked right after this, so the clean-up must be finished before the host
  // reports that it is listening.
  start();

  for (const auto& r : {in_more, deleted, snapshot, trash, capital}) EXPECT_TRUE(fs::exists(data / "media" / r)) << r;
  EXPECT_FALSE(fs::exists(data / "media" / nowhere));
  auto db = store::Store::nur_lesend(data / "zentavio.db");
  std::set<std::string> left;
  store::sql::for_each_row(db, "SELECT file_ref FROM uploads",
                           [&](const SQLite::Statement& st) { left.insert(st.getColumn(0).getString()); });
  EXPECT_EQ(left, (std::set<std::string>{in_more, deleted, snapshot, trash, capital}));

  // The query part must not become part of the file name.
  const auto served = get("/media/" + in_more + "?v=1");
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, "%PDF-1");
  EXPECT_EQ(served.header("content-type"), "application/pdf");
  EXPECT_EQ(served.header("x-content-type-options"), "nosniff");
  EXPECT_EQ(served.header("cache-control"), "public, max-age=31536000, immutable");
  // "%2E%2E/zentavio.db" decodes to a path to the database, which does exist one level above the
  // media folder, so that 404 cannot come from a missing file. The ref in nowhere was removed at
  // the start.
  for (const std::string& bad :
       std::vector<std::string>{"/media/%2E", std::string("/media/a/b"), std::string("/media/"), "/media/" + nowhere,
                                "/media/%2E%2E/zentavio.db"}) {
    const auto a = get(bad);
    EXPECT_EQ(a.status, 404) << bad;
    EXPECT_TRUE(a.body.empty()) << bad;
  }
}

}  // namespace
}  // namespace zv
