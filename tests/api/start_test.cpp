// The API service is placed at start-up with the settings of the data directory; a broken file
// never stops the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "api/dienst.hpp"
#include "run/startup.hpp"
#include "store/helpers.hpp"
#include "support/command_bench.hpp"

namespace zv::api {
namespace {

TEST(ApiStart, TheServiceIsAManagedObjectWithTheFilesSettings) {
  struct Fall {
    const char* inhalt;
    bool aktiv;
  };
  for (const auto& f : {Fall{R"({"aktiv": true, "im_netz": true})", true}, Fall{"{\"aktiv\": tru", false}}) {
    SCOPED_TRACE(f.inhalt);
    store::testing::TempDir tmp;
    const auto dir = tmp / "daten";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "api-zugang.json") << f.inhalt;
    zv::testing::Bench bench;
    bench.app.dir = dir;
    ASSERT_TRUE(run::start_backend(bench.state, bench.app));
    ASSERT_NE(bench.state.dienst, nullptr);
    EXPECT_EQ(bench.state.dienst->zugang().aktiv, f.aktiv);
    EXPECT_EQ(bench.state.dienst->datenbank(), dir / "zentavio.db");
    EXPECT_EQ(bench.state.dienst->abrufe(), 0u);
    const auto names = run::managed_objects(bench.state);
    EXPECT_NE(std::ranges::find(names, "dienst"), names.end());
    run::stop_backend(bench.state);
  }
}

}  // namespace
}  // namespace zv::api
