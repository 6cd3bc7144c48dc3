// The overview over the test host's HTTP bridge on a generated data folder equals the library call
// on the same database.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "archive.hpp"
#include "common/http_client.hpp"
#include "store/stats.hpp"
#include "store/store.hpp"

extern char** environ;

namespace zv::store::stats {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(StatsOverHttp, OverviewEqualsTheLibraryCall) {
  const auto dir = fs::temp_directory_path() / ("zv-stats-host-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "data");
  const auto file = dir / "data" / "zentavio.db";
  {
    auto store = Store::open(file);
    stats_testing::build_archive(store, 7, {12, 6, 5});
    store.abschliessen();
  }
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string data = (dir / "data").string();
  const char* argv[] = {ZV_TESTHOST, "--data-dir", data.c_str(), "--port", "0", "--locale", "en", nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, ZV_TESTHOST, &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  FILE* host_out = ::fdopen(out[0], "r");
  char line[256] = {};
  const bool started = std::fgets(line, sizeof line, host_out) != nullptr;
  const std::string first = line, prefix = "listening on http://127.0.0.1:";

  json over_http;
  if (started && first.starts_with(prefix)) {
    common::http::Request r;
    r.method = "POST";
    r.url = "http://127.0.0.1:" + std::to_string(std::stoi(first.substr(prefix.size()))) + "/invoke/stats_overview";
    r.body = R"({"filter":{"from":"2024-01-15","to":"2024-02-20"},"lang":"en"})";
    r.fail_on_status = false;
    r.timeout = std::chrono::seconds(60);
    const auto res = common::http::fetch(r);
    EXPECT_TRUE(res.has_value());
    if (res) {
      EXPECT_EQ(res->status, 200) << res->body;
      over_http = json::parse(res->body);
    }
  } else {
    ADD_FAILURE() << "the host did not start: " << first;
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  std::fclose(host_out);

  auto store = Store::open(file);
  StatsFilter filter;
  filter.from = "2024-01-15";
  filter.to = "2024-02-20";
  const auto library = store.lesen([&](SQLite::Database& db) { return overview(db, filter); });
  EXPECT_GT(library["kpis"]["answers"].get<std::int64_t>(), 0);
  EXPECT_EQ(over_http, json::parse(library.dump()));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zv::store::stats
