// A package handed from one test host to another through a shared exchange folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/http_client.hpp"
#include "store/questions.hpp"
#include "store/store.hpp"

extern char** environ;

namespace zv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class Host {
 public:
  explicit Host(const fs::path& data) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string d = data.string();
    const char* argv[] = {ZV_TESTHOST, "--data-dir", d.c_str(), "--port", "0", "--locale", "de", nullptr};
    EXPECT_EQ(posix_spawn(&pid_, ZV_TESTHOST, &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = ::fdopen(fds[0], "r");
    char line[256] = {};
    EXPECT_NE(std::fgets(line, sizeof line, out_), nullptr);
    const std::string prefix = "listening on http://127.0.0.1:";
    EXPECT_TRUE(std::string(line).starts_with(prefix)) << line;
    port_ = std::atoi(line + prefix.size());
  }
  ~Host() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::fclose(out_);
  }
  std::pair<bool, json> invoke(const std::string& name, const json& args) {
    common::http::Request r;
    r.method = "POST";
    r.url = "http://127.0.0.1:" + std::to_string(port_) + "/invoke/" + name;
    r.body = args.dump();
    r.headers = {{"Content-Type", "application/json"}};
    r.fail_on_status = false;
    r.timeout = std::chrono::seconds(60);
    const auto res = common::http::fetch(r);
    EXPECT_TRUE(res) << name;
    if (!res) return {false, nullptr};
    return {res->status == 200, json::parse(res->body)};
  }
  json ok(const std::string& name, const json& args = json::object()) {
    auto [good, answer] = invoke(name, args);
    EXPECT_TRUE(good) << name << ": " << answer.dump();
    return answer;
  }

 private:
  pid_t pid_ = 0;
  FILE* out_ = nullptr;
  int port_ = 0;
};

struct TempDir {
  TempDir() {
    char muster[] = "/tmp/zv-zwei-hosts-XXXXXX";
    path = ::mkdtemp(muster);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

TEST(ZweiHosts, PackageTravelsThroughTheExchangeFolder) {
  TempDir tmp;
  const fs::path austausch = tmp.path / "austausch";
  fs::create_directories(austausch);
  std::int64_t topic = 0;
  fs::create_directories(tmp.path / "a");
  {
    auto store = store::Store::open(tmp.path / "a" / "zentavio.db");
    topic = store.with([](SQLite::Database& db) { return store::questions::topic_create(db, std::nullopt, "Bruchrechnen"); });
  }
  Host a(tmp.path / "a");
  Host b(tmp.path / "b");
  a.ok("austausch_ordner_set", {{"pfad", austausch.string()}});
  b.ok("austausch_ordner_set", {{"pfad", austausch.string()}});

  const json bericht = a.ok("staffelstab_weitergeben", {{"art", "topic"}, {"id", topic}, {"partner", "Bea"}, {"stab", true}});
  const auto geschrieben = std::chrono::steady_clock::now();
  const fs::path paket = bericht["pfad"].get<std::string>();
  EXPECT_EQ(paket.parent_path(), austausch);
  EXPECT_EQ(paket.filename().string().substr(0, 13), "Bruchrechnen-");
  EXPECT_EQ(a.ok("staffelstab_zustand", {{"art", "topic"}, {"id", topic}})["inhaber"], "andere");
  const auto [nochmal, antwort] =
      a.invoke("staffelstab_weitergeben", {{"art", "topic"}, {"id", topic}, {"partner", "Cem"}, {"stab", false}});
  EXPECT_FALSE(nochmal);
  EXPECT_EQ(antwort["message"], "Der Staffelstab liegt bei Bea — holen Sie ihn zuerst zurück, bevor Sie weitergeben.");

  std::this_thread::sleep_until(geschrieben + 2s);
  EXPECT_EQ(b.ok("austausch_pakete"), json::array());  // still too fresh

  std::this_thread::sleep_until(geschrieben + 5500ms);
  const json liste = b.ok("austausch_pakete");
  ASSERT_EQ(liste.size(), 1u) << liste.dump();
  EXPECT_EQ(liste[0]["pfad"], paket.string());
  EXPECT_EQ(liste[0]["name"], "Bruchrechnen");
  EXPECT_EQ(liste[0]["art"], "topic");
  EXPECT_EQ(liste[0]["von_name"], "einer anderen ZentaVio-Installation");  // host a has no display name
  EXPECT_EQ(liste[0]["lauf"], 1);
  EXPECT_EQ(liste[0]["stab"], true);
  EXPECT_EQ(liste[0]["bekannt"], false);
  EXPECT_EQ(liste[0]["veraltet"], false);
  EXPECT_EQ(a.ok("austausch_pakete"), json::array());  // its own package

  // The head is read once: the same file garbled, with its size and time kept, is still listed.
  const auto zeit = fs::last_write_time(paket);
  const auto groesse = fs::file_size(paket);
  {
    std::ofstream aus(paket, std::ios::binary | std::ios::trunc);
    aus << std::string(groesse, 'X');
  }
  fs::last_write_time(paket, zeit);
  EXPECT_EQ(b.ok("austausch_pakete"), liste);

  const json abgelegt = b.ok("austausch_erledigt", {{"pfad", paket.string()}});
  EXPECT_EQ(abgelegt, (austausch / "erledigt" / paket.filename()).string());
  EXPECT_TRUE(fs::is_regular_file(abgelegt.get<std::string>()));
  EXPECT_FALSE(fs::exists(paket));
  EXPECT_EQ(b.ok("austausch_pakete"), json::array());
}

}  // namespace
}  // namespace zv
