// The overview over the test host's HTTP bridge on a generated data folder equals the library call
// on the same database.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "archive.hpp"
#include "stats/stats.hpp"
#include "store/store.hpp"
#include "support/testhost_process.hpp"

namespace zv::stats {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(StatsOverHttp, OverviewEqualsTheLibraryCall) {
  // The process id keeps test runs in parallel apart, and the removal clears what an earlier run
  // with the same id may have left.
  const auto dir = fs::temp_directory_path() / ("zv-stats-host-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "data");
  const auto file = dir / "data" / "zentavio.db";
  {
    // The inner block ends the store's life before the host opens the same file.
    auto store = store::Store::open(file);
    stats_testing::build_archive(store, 7, {12, 6, 5});
    store.abschliessen();
  }
  json over_http;
  {
    // The host lives only inside this block, so it is gone before the test opens the database
    // itself.
    zv::testing::TestHostProcess host(ZV_TESTHOST, dir / "data", {"--locale", "en"});
    auto [status, answer] =
        host.invoke("stats_overview", json::parse(R"({"filter":{"from":"2024-01-15","to":"2024-02-20"},"lang":"en"})"),
                    std::chrono::seconds(60));
    EXPECT_EQ(status, 200) << answer.dump();
    over_http = std::move(answer);
  }

  auto store = store::Store::open(file);
  StatsFilter filter;
  filter.from = "2024-01-15";
  filter.to = "2024-02-20";
  const auto library = store.lesen([&](SQLite::Database& db) { return overview(db, filter); });
  // Without this, two empty overviews would be equal and prove nothing.
  EXPECT_GT(library["kpis"]["answers"].get<std::int64_t>(), 0);
  // The library's answer is passed through text to become plain json like the host's, so key order
  // does not matter here.
  EXPECT_EQ(over_http, json::parse(library.dump()));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zv::stats
