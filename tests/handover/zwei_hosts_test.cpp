// A package handed from one test host to another through a shared exchange folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "bank/questions.hpp"
#include "store/store.hpp"
#include "support/testhost_process.hpp"

namespace zv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The test host on a data folder, in German.
struct Host : zv::testing::TestHostProcess {
  // The refusal compared word for word below is German, so the host must not run in another
  // locale.
  explicit Host(const fs::path& data) : TestHostProcess(ZV_TESTHOST, data, {"--locale", "de"}) {}
};

struct TempDir {
  TempDir() {
    // mkdtemp writes the folder's final name over the X characters, so this has to be a writable
    // array, not a pointer to a literal.
    char muster[] = "/tmp/zv-zwei-hosts-XXXXXX";
    path = ::mkdtemp(muster);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

TEST(ZweiHosts, PackageTravelsThroughTheExchangeFolder) {
  // Declared before the hosts and so destroyed after them: the folders go only once both Host
  // objects are gone.
  TempDir tmp;
  const fs::path austausch = tmp.path / "austausch";
  fs::create_directories(austausch);
  std::int64_t topic = 0;
  fs::create_directories(tmp.path / "a");
  {
    // The store has its own scope, so this object is closed before host a starts on the same
    // folder and finds the topic there.
    auto store = store::Store::open(tmp.path / "a" / "zentavio.db");
    topic = store.with(
        [](SQLite::Database& db) { return bank::questions::topic_create(db, std::nullopt, "Bruchrechnen"); });
  }
  Host a(tmp.path / "a");
  Host b(tmp.path / "b");
  a.ok("austausch_ordner_set", {{"pfad", austausch.string()}});
  b.ok("austausch_ordner_set", {{"pfad", austausch.string()}});

  // The blanks around vonName must be gone when host b names the sender further down. With stab
  // true the baton goes to Bea, which is what the second attempt runs into.
  const json bericht =
      a.ok("staffelstab_weitergeben",
           {{"art", "topic"}, {"id", topic}, {"partner", "Bea"}, {"stab", true}, {"vonName", " Ada Lovelace "}});
  // Taken after the answer, so the package is at least as old as each wait below says.
  const auto geschrieben = std::chrono::steady_clock::now();
  const fs::path paket = bericht["pfad"].get<std::string>();
  EXPECT_EQ(paket.parent_path(), austausch);
  // 13 is the length of "Bruchrechnen-", twelve letters and the hyphen; the rest of the name is
  // left open.
  EXPECT_EQ(paket.filename().string().substr(0, 13), "Bruchrechnen-");
  EXPECT_EQ(a.ok("staffelstab_zustand", {{"art", "topic"}, {"id", topic}})["inhaber"], "andere");
  const auto [nochmal, antwort] =
      a.invoke("staffelstab_weitergeben", {{"art", "topic"}, {"id", topic}, {"partner", "Cem"}, {"stab", false}});
  EXPECT_NE(nochmal, 200);
  EXPECT_EQ(antwort["message"], "Der Staffelstab liegt bei Bea — holen Sie ihn zuerst zurück, bevor Sie weitergeben.");

  // Absent after 2 s but listed after 5.5 s: the waiting time for a fresh file has to lie between
  // the two.
  std::this_thread::sleep_until(geschrieben + 2s);
  EXPECT_EQ(b.ok("austausch_pakete"), json::array());  // still too fresh

  std::this_thread::sleep_until(geschrieben + 5500ms);
  const json liste = b.ok("austausch_pakete");
  ASSERT_EQ(liste.size(), 1u) << liste.dump();
  EXPECT_EQ(liste[0]["pfad"], paket.string());
  EXPECT_EQ(liste[0]["name"], "Bruchrechnen");
  EXPECT_EQ(liste[0]["art"], "topic");
  // The package names its sender by the name given in the sender's settings.
  EXPECT_EQ(liste[0]["von_name"], "Ada Lovelace");
  EXPECT_EQ(liste[0]["lauf"], 1);
  EXPECT_EQ(liste[0]["stab"], true);
  EXPECT_EQ(liste[0]["bekannt"], false);
  EXPECT_EQ(liste[0]["veraltet"], false);
  EXPECT_EQ(a.ok("austausch_pakete"), json::array());  // its own package

  // The head is read once: the same file garbled, with its size and time kept, is still listed.
  const auto zeit = fs::last_write_time(paket);
  const auto groesse = fs::file_size(paket);
  {
    // The stream must be closed, and so flushed, before the old time is put back; a later write
    // would renew the time and the file would count as changed.
    std::ofstream aus(paket, std::ios::binary | std::ios::trunc);
    aus << std::string(groesse, 'X');
  }
  fs::last_write_time(paket, zeit);
  EXPECT_EQ(b.ok("austausch_pakete"), liste);

  const json abgelegt = b.ok("austausch_erledigt", {{"pfad", paket.string()}});
  EXPECT_EQ(abgelegt, (austausch / "erledigt" / paket.filename()).string());
  EXPECT_TRUE(fs::is_regular_file(abgelegt.get<std::string>()));
  EXPECT_FALSE(fs::exists(paket));
  // The file still lies below the exchange folder, in "erledigt", so the listing must not descend
  // into that folder.
  EXPECT_EQ(b.ok("austausch_pakete"), json::array());
}

}  // namespace
}  // namespace zv
