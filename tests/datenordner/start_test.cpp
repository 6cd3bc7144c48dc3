#include <gtest/gtest.h>

#include "commands/datenordner.hpp"
#include "helpers.hpp"
#include "run/startup.hpp"
#include "support/command_bench.hpp"

namespace zv::datenordner::testing {
namespace {

// The start-up that every host runs, with a data folder from the environment.
struct Start {
  TempDir tmp;
  fs::path F = tmp.path() / "geteilt" / "ZentaVio";
  zv::testing::Bench bench;
  Start() {
    fs::create_directories(F.parent_path());
    bench.app.dir = tmp.path() / "arbeit";
    commands::datenordner::bind(bench.registry);
  }
};

TEST(Start, WithoutAFolderTheStatusIsOffAndNothingRunsInTheBackground) {
  Umgebung z("ZENTAVIO_DATA_DIR", std::nullopt);
  Start s;
  ASSERT_TRUE(run::start_backend(s.bench.state, s.bench.app));
  const auto a = s.bench.call("datenordner_status");
  ASSERT_TRUE(a && a->ok) << (a ? a->json : "");
  EXPECT_EQ(a->json, R"({"lage":"aus","ordner":null,"quelle":null,"arbeit":")" + (s.tmp.path() / "arbeit").string() +
                         R"(","sperre":null,"gesichert":null,"konfliktkopie":null,"fehler":null})");
  run::stop_backend(s.bench.state);
  EXPECT_FALSE(fs::exists(s.tmp.path() / "arbeit" / "datenordner.json"));
}

TEST(Start, AFolderSetByITIsPreparedBeforeTheStoreOpensAndSavedAtExit) {
  Start s;
  Umgebung z("ZENTAVIO_DATA_DIR", s.F.string());
  Umgebung c("COMPUTERNAME", "A");
  // A set-up the teacher asked for is not done for a folder set by IT; it stays empty.
  ASSERT_TRUE(run::start_backend(s.bench.state, s.bench.app));
  auto a = s.bench.call("datenordner_status");
  ASSERT_TRUE(a && a->ok);
  EXPECT_EQ(a->value()["lage"], "leer");
  EXPECT_EQ(a->value()["quelle"], "it");
  EXPECT_EQ(a->value()["ordner"], s.F.string());
  // The new database counts as unsaved once a folder is in play.
  EXPECT_TRUE(s.bench.state.datenordner->ungesichert_offen());
  ASSERT_TRUE(s.bench.state.datenordner->einrichten(*s.bench.state.store));
  a = s.bench.call("datenordner_status");
  EXPECT_EQ(a->value()["lage"], "verbunden");
  EXPECT_TRUE(a->value()["gesichert"].is_number_unsigned());
  EXPECT_TRUE(fs::exists(s.F / "sperre.json"));
  run::stop_backend(s.bench.state);
  EXPECT_FALSE(fs::exists(s.F / "sperre.json")) << "the exit's final save releases the lock";
  EXPECT_TRUE(s.bench.state.datenordner->beendet());
}

}  // namespace
}  // namespace zv::datenordner::testing
