// The NetworkManager layer: terse-output parsing from recorded output, and the subprocess rules
// (argument vector, C locale, time limit, output cap) against a stand-in `nmcli` on PATH.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/wifi.hpp"

namespace zv::platform::wifi::nmcli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string fixture(const std::string& name) {
  std::ifstream in(fs::path(ZV_TEST_FIXTURES) / "nmcli" / name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(NmcliTerse, FieldsUndoEscapes) {
  const std::tuple<std::string_view, std::vector<std::string>> cases[] = {
      {"a:b", {"a", "b"}},
      {R"(*:Caf\:e:70)", {"*", "Caf:e", "70"}},
      {R"( :back\\slash:5)", {" ", R"(back\slash)", "5"}},
      {R"(x:\\:y)", {"x", "\\", "y"}},
      {"::", {"", "", ""}},
      {R"(trail\)", {R"(trail\)"}},
      {"", {""}},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(fields(line), want) << line;
}

TEST(NmcliTerse, RecordedOutputs) {
  EXPECT_EQ(wifi_device(fixture("devices.txt")), "wlp2s0");
  EXPECT_EQ(wifi_device("lo:loopback\neth0:ethernet\n"), std::nullopt);
  EXPECT_EQ(wifi_device(""), std::nullopt);

  const auto rows = wifi_list(fixture("wifi_list.txt"));
  ASSERT_EQ(rows.size(), 4u);  // signal 101, empty and letters are dropped
  EXPECT_FALSE(rows[0].in_use);
  EXPECT_EQ(rows[0].ssid, "Mensa");
  EXPECT_TRUE(rows[1].in_use);
  EXPECT_EQ(rows[1].ssid, "Hörsaal:Nord");
  EXPECT_EQ(rows[1].signal, 82);
  EXPECT_EQ(rows[2].ssid, R"(Back\slash)");
  EXPECT_EQ(rows[3].ssid, "");

  // nmcli's percentage comes back as rssi p/2 - 100; a hidden network has no name.
  EXPECT_EQ(sichtung(rows[1]).rssi, -59.0);
  EXPECT_EQ(sichtung(rows[3]).ssid, std::nullopt);

  EXPECT_EQ(wifi_connections(fixture("connections_active.txt")),
            (std::vector<std::string>{"c0ffee00-0000-4000-8000-000000000002", "c0ffee00-0000-4000-8000-000000000003"}));
  EXPECT_EQ(hotspot_of(fixture("connection_2.txt")), std::nullopt);
  EXPECT_EQ(hotspot_of(fixture("connection_3.txt")), (Hotspot{"Lehrer:Hotspot", R"(geheim:12\3)", true}));
}

// A stand-in nmcli in a folder put first on PATH; it answers from the fixtures and logs its calls.
class FakeNmcli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zv-nmcli-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }
  void script(const std::string& body) {
    const auto path = dir_ / "nmcli";
    std::ofstream out(path);
    out << "#!/bin/sh\n"
        << "F='" << ZV_TEST_FIXTURES << "/nmcli'\n"
        << "L='" << log_path().string() << "'\n"
        << body;
    out.close();
    fs::permissions(path, fs::perms::owner_all);
  }
  // Answers like NetworkManager from the recorded outputs.
  void recorded() {
    script(R"(printf '%s|' "$LC_ALL" "$@" >> "$L"; echo >> "$L"
case "$*" in
  "-t -f DEVICE,TYPE device") cat "$F/devices.txt" ;;
  *"--rescan no") cat "$F/wifi_list.txt" ;;
  *"--rescan yes") cat "$F/wifi_scan.txt" ;;
  "-t -f UUID,TYPE connection show --active") cat "$F/connections_active.txt" ;;
  *"uuid c0ffee00-0000-4000-8000-000000000002") cat "$F/connection_2.txt" ;;
  *"uuid c0ffee00-0000-4000-8000-000000000003") cat "$F/connection_3.txt" ;;
  *) exit 2 ;;
esac
)");
  }
  std::string log() {
    std::ifstream in(log_path());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path log_path() const { return dir_ / "calls.log"; }

  fs::path dir_;
  std::string old_path_;
};

TEST_F(FakeNmcli, ClientReadsThroughTheProgram) {
  recorded();
  Client c;
  EXPECT_EQ(c.adapter(), "wlp2s0");
  EXPECT_EQ(c.ssid(), "Hörsaal:Nord");
  EXPECT_EQ(c.erlaubnis(), Erlaubnis::erteilt);
  const auto cached = c.cached();
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->size(), 4u);
  const auto scanned = c.scan();
  ASSERT_TRUE(scanned);
  ASSERT_EQ(scanned->size(), 2u);
  EXPECT_EQ((*scanned)[1].ssid, "Neu:Netz");
  EXPECT_EQ(c.hotspot(), (Hotspot{"Lehrer:Hotspot", R"(geheim:12\3)", true}));

  // Every call ran under the C locale, with the interface as one argument of its own.
  const auto calls = log();
  EXPECT_NE(calls.find("C|-t|-f|IN-USE,SSID,SIGNAL|device|wifi|list|ifname|wlp2s0|--rescan|yes|"), std::string::npos)
      << calls;
  std::istringstream each(calls);
  for (std::string line; std::getline(each, line);) EXPECT_TRUE(line.starts_with("C|")) << line;
}

TEST_F(FakeNmcli, FailuresMeanNoWifi) {
  const std::tuple<std::string, std::string> cases[] = {
      {"exit 1\n", "failed"},
      {"exec sleep 30\n", "time limit"},
      {"sleep 30 & wait\n", "time limit"},  // a child of its own is ended too
      {"exec yes\n", "output too large"},
  };
  for (const auto& [body, why] : cases) {
    script(body);
    const auto r = run("nmcli", {"-t", "device"}, 300ms, 64 * 1024);
    ASSERT_FALSE(r) << body;
    EXPECT_NE(r.error().find(why), std::string::npos) << r.error();
    Client c("nmcli", Limits{300ms, 300ms, 64 * 1024});
    EXPECT_EQ(c.adapter(), std::nullopt) << body;
    EXPECT_EQ(c.ssid(), std::nullopt) << body;
    EXPECT_EQ(c.cached(), std::nullopt) << body;
    EXPECT_FALSE(c.scan()) << body;
    EXPECT_EQ(c.hotspot(), std::nullopt) << body;
  }
}

TEST(NmcliRun, MissingProgramAndArgumentsWithoutShell) {
  const auto missing = run("zv-no-such-program", {}, 1s, 1024);
  ASSERT_FALSE(missing);
  Client absent("zv-no-such-program");
  EXPECT_EQ(absent.adapter(), std::nullopt);

  // Shell characters stay plain bytes of one argument.
  const auto echoed = run("printf", {"%s|", "a b", "$(id)", ";x"}, 2s, 1024);
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ(*echoed, "a b|$(id)|;x|");
}

TEST(NmcliReal, AnswersWhereInstalled) {
  if (::system("command -v nmcli >/dev/null 2>&1") != 0) GTEST_SKIP() << "nmcli is not installed";
  Client c;
  // Whatever the machine has: a device name is never empty, a list never fails the layer.
  const auto device = c.adapter();
  if (device) {
    EXPECT_FALSE(device->empty());
  }
  const auto cached = c.cached();
  if (cached) {
    for (const auto& s : *cached) EXPECT_GE(s.rssi, -100.0);
  }
}

}  // namespace
}  // namespace zv::platform::wifi::nmcli
