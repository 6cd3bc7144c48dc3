// The four upload commands through the test host, as the teacher interface calls them.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "common/http_client.hpp"
#include "lesson.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

// Runs the test host as a separate process and talks to it over HTTP, so argument checking, JSON
// output and the opening of the target folder are covered together. The database and media files
// are written first, then start launches the host and learns its port from the first line it
// prints. After that, invoke posts the commands, and ok adds the check for status 200 and parses
// the answer. A script placed first in PATH logs what the host asks the desktop to open.
extern char** environ;

namespace zv {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using testing::entry;
using testing::ref_of;

// Gives an empty string when the file cannot be opened.
std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class UploadsOverHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    data = dir.path / "data";
    fs::create_directories(data / "media");
    fs::create_directories(dir.path / "bin");
    // A stand-in for the desktop's opener: notes its arguments.
    const fs::path opener = dir.path / "bin" / "xdg-open";
    // The script appends one line per argument, so a second call would show up as an extra line.
    // The stream is a temporary and closes at the end of this statement, before the file is made
    // executable.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" << (dir.path / "geoeffnet.log").string()
                          << "\"\n";
    fs::permissions(opener, fs::perms::owner_all);
  }
  void TearDown() override {
    // The guard matters: pid starts at -1, and kill with -1 would signal every process the user
    // may signal. Waiting afterwards reaps the child.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out) std::fclose(out);
  }

  void start() {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // The host gets just these variables instead of the inherited ones. The fixed time zone makes
    // folder names predictable, and the bin folder comes first so that the script is found before
    // a real xdg-open.
    std::vector<std::string> env_text{"TZ=Europe/Berlin", "PATH=" + (dir.path / "bin").string() + ":/usr/bin:/bin",
                                      "HOME=" + dir.path.string()};
    std::vector<char*> env;
    // The pointers refer into env_text, which must not change or go out of scope before the spawn.
    // The list has to end with a null pointer.
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    const std::string d = data.string();
    // Port 0 lets the system pick a free one, so parallel runs do not collide.
    const char* argv[] = {ZV_TESTHOST, "--data-dir", d.c_str(), "--port", "0", nullptr};
    ASSERT_EQ(posix_spawn(&pid, ZV_TESTHOST, &actions, nullptr, const_cast<char**>(argv), env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent has closed its write end by now, so a host that exits early gives end of file
    // here instead of a read that blocks forever. The stream stays open until TearDown because the
    // host keeps writing to this pipe.
    out = ::fdopen(fds[0], "r");
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    const std::string prefix = "listening on http://127.0.0.1:";
    ASSERT_TRUE(std::string(line).starts_with(prefix)) << line;
    // stoi stops at the line break, so a line ending in ":40123" gives 40123.
    port = std::stoi(std::string(line).substr(prefix.size()));
  }

  // (status, answer text) of one command.
  std::pair<long, std::string> invoke(const std::string& name, const std::string& body) {
    common::http::Request r;
    r.method = "POST";
    r.url = "http://127.0.0.1:" + std::to_string(port) + "/invoke/" + name;
    r.body = body;
    // Refusals are expected results here, so a 400 must come back as a status and not as a failed
    // request.
    r.fail_on_status = false;
    r.timeout = std::chrono::seconds(30);
    auto res = common::http::fetch(r);
    EXPECT_TRUE(res.has_value()) << name;
    if (!res) return {0, ""};
    return {res->status, res->body};
  }
  // Parses into ordered_json, which keeps the order of keys, so callers can compare dumps as exact
  // text. On another status it returns null instead of parsing an error text.
  ordered_json ok(const std::string& name, const std::string& body) {
    auto [status, text] = invoke(name, body);
    EXPECT_EQ(status, 200) << name << " " << body << ": " << text;
    return status == 200 ? ordered_json::parse(text) : ordered_json();
  }

  // What the stand-in opener was given, once it has run (or after 10 s).
  std::string opened() {
    const fs::path log = dir.path / "geoeffnet.log";
    for (int i = 0; i < 100 && !fs::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The log exists as soon as the script starts, so this pause lets it finish writing and gives
    // an unwanted second call time to appear.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return fs::exists(log) ? read_all(log) : "";
  }

  testing::TempDir dir;
  fs::path data;
  pid_t pid = -1;
  FILE* out = nullptr;
  int port = 0;
};

TEST_F(UploadsOverHttp, OverviewCountSaveAndDelete) {
  const std::string own = ref_of('1'), shared = ref_of('2');
  testing::media_file(data / "media", own, 300);
  testing::media_file(data / "media", shared, 20);
  std::int64_t session = 0, other = 0, empty = 0;
  {
    // The store lives in its own block and is gone before the host opens the same database file.
    auto store = store::Store::open(data / "zentavio.db");
    store.with([&](SQLite::Database& db) {
      for (const auto& r : {own, shared})
        store::sql::execute(db, "INSERT INTO uploads VALUES (?1, datetime('now'))", r);
      testing::Lesson l(db, "2024-05-03 07:15:00");
      session = l.session;
      l.answer(l.question("Mengen", 0), l.participant("Anna"),
               json{{"more_files", {entry(own, "Bericht.pdf", 999), entry(shared, "x.pdf")}}}.dump());
      testing::Lesson o(db, "2024-05-04 07:15:00");
      other = o.session;
      o.message(entry(shared, "y.pdf").dump(), "Ben");
      testing::Lesson e(db);
      empty = e.session;
      e.message(std::nullopt);
    });
  }
  start();

  const auto overview = ok("uploads_overview", "{}");
  // Two of three sessions are listed, as the third has only a message without a file. The 320
  // bytes are the sizes on disk, 300 + 20, not the recorded 999.
  ASSERT_EQ(overview.size(), 2u);
  EXPECT_EQ(overview[0].dump(),
            R"({"session_id":)" + std::to_string(session) +
                R"(,"started_at":"2024-05-03 07:15:00","titel":"","kurs":"","laufend":false,"dateien":2,"bytes":320})");
  EXPECT_EQ(ok("uploads_count", R"({"sessionId":)" + std::to_string(session) + "}"), 2);
  // An unknown session counts as zero here, while saving one is refused with not_found further
  // down.
  EXPECT_EQ(ok("uploads_count", R"({"sessionId":12345})"), 0);

  // Nothing to save: no folder, no opener.
  const fs::path ziel = dir.path / "Ablage" / "neu";
  EXPECT_EQ(ok("uploads_save",
               R"({"sessionId":)" + std::to_string(empty) + R"(,"ziel":")" + ziel.string() + R"(","anonym":false})")
                .dump(),
            R"({"ordner":"","dateien":0,"fehlend":0})");
  const auto saved =
      ok("uploads_save", R"({"sessionId":)" + std::to_string(session) + R"(,"sessionQuestionId":null,"ziel":")" +
                             ziel.string() + R"(","anonym":true,"lang":null})");
  // The stored start 07:15 is UTC and becomes 09-15 in Berlin summer time.
  const std::string folder = (ziel / "ZentaVio 2024-05-03 09-15").string();
  EXPECT_EQ(saved.dump(), R"({"ordner":")" + folder + R"(","dateien":2,"fehlend":0})");
  EXPECT_TRUE(fs::exists(fs::path(folder) / "01 Mengen" / "Teilnehmer 1 \u2013 Bericht.pdf"));
  // The exact match also proves that the empty save before it opened nothing.
  EXPECT_EQ(opened(), folder + "\n");

  // Mistyped arguments: the dispatcher's refusal.
  for (const std::string bad : {R"({})", R"({"sessionId":"1"})", R"({"sessionId":1.5})"})
    EXPECT_EQ(invoke("uploads_count", bad).first, 400) << bad;
  // An empty object is missing from this list because deletion accepts it; it is among the calls
  // below that free nothing.
  for (const std::string bad : {R"({"sessionId":"1"})", R"({"sessionId":1.5})", R"({"olderThanDays":"30"})"})
    EXPECT_EQ(invoke("uploads_delete", bad).first, 400) << bad;
  EXPECT_EQ(invoke("uploads_save", R"({"sessionId":1,"ziel":"/tmp","anonym":"ja"})").first, 400);
  const auto [status, text] = invoke("uploads_save", R"({"sessionId":999,"ziel":"/tmp","anonym":false})");
  EXPECT_EQ(status, 400);
  EXPECT_EQ(json::parse(text)["code"], "not_found");

  for (const std::string nothing : {R"({"olderThanDays":-1})", R"({"olderThanDays":9223372036854775807})",
                                    R"({"sessionId":null,"olderThanDays":null})", "{}"})
    EXPECT_EQ(ok("uploads_delete", nothing).dump(), "[0,0]") << nothing;
  EXPECT_EQ(ok("uploads_count", R"({"sessionId":)" + std::to_string(session) + "}"), 2);

  // The session id decides even beside a negative age, which alone selects nothing. Only the
  // 300-byte file is freed, since a message in the other session still names the shared one.
  EXPECT_EQ(ok("uploads_delete", R"({"sessionId":)" + std::to_string(session) + R"(,"olderThanDays":-5})").dump(),
            "[1,300]");
  EXPECT_FALSE(fs::exists(data / "media" / own));
  EXPECT_TRUE(fs::exists(data / "media" / shared));
  const auto after = ok("uploads_overview", "{}");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["session_id"], other);
  EXPECT_EQ(ok("uploads_count", R"({"sessionId":)" + std::to_string(session) + "}"), 0);
  // Still a single line, so neither the refused saves nor the deletions opened a folder.
  EXPECT_EQ(opened(), folder + "\n");
}

}  // namespace
}  // namespace zv
