#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/app.hpp"
#include "commands/system.hpp"
#include "run/dispatcher.hpp"
#include "shell/update.hpp"
#include "support/command_bench.hpp"

namespace zv {
namespace {

std::string package_version(const std::string& app) {
  std::ifstream in(std::string(ZV_SOURCE_DIR) + "/ui/" + app + "/package.json");
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str()).at("version").get<std::string>();
}

// The program reports one version wherever it is asked: the command, the update check's running
// version, the build's project version and the interface's package.
TEST(Version, EveryPlaceReportsTheProjectVersion) {
  testing::Bench b;
  commands::system::bind_own_commands(b.registry);
  const auto a = b.call("app_version");
  ASSERT_TRUE(a && a->ok);
  const std::string answered = nlohmann::json::parse(a->json).get<std::string>();

  EXPECT_EQ(answered, ZV_VERSION);
  EXPECT_EQ(answered, shell::update::LAUFENDE_VERSION);
  EXPECT_EQ(answered, package_version("teacher"));
}

}  // namespace
}  // namespace zv
