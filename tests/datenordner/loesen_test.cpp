// Two versions resolved each way: what each decision keeps, where the other side's version
// survives, and that merging that copy back brings its rows again.
#include <gtest/gtest.h>

#include "befehle_helpers.hpp"

namespace zv::datenordner::testing {
namespace {

using nlohmann::json;

// The one database file among the names (companion "-wal" and "-shm" files left out).
std::string einzige(const std::set<std::string>& namen) {
  std::set<std::string> dbs;
  for (const auto& n : namen)
    if (n.ends_with(".db")) dbs.insert(n);
  EXPECT_EQ(dbs.size(), 1u);
  return dbs.empty() ? std::string() : *dbs.begin();
}

TEST(Loesen, MergingKeepsBothSidesAndConnects) {
  Befehle b;
  b.zwei_staende();
  const auto a = b.rufen("datenordner_zusammenfuehren");
  ASSERT_TRUE(a.ok) << a.json;
  const auto v = a.value();
  EXPECT_TRUE(a.json.starts_with(R"({"status":{"lage":"verbunden")")) << a.json;
  EXPECT_GE(v["bericht"]["tabellen"]["topics"]["neu"].get<int>(), 1);
  EXPECT_TRUE(v["status"]["gesichert"].is_number_unsigned());
  EXPECT_EQ(b.themen(), (std::set<std::string>{"A1", "B1"}));
  EXPECT_EQ(themen_in(b.w.F / "zentavio.db"), (std::set<std::string>{"A1", "B1"}));
  // The working copy before the merge is kept.
  const auto sicherung = einzige(dateien_mit(b.w.b.arbeit, "zentavio.vor-zusammenfuehren-"));
  EXPECT_EQ(themen_in(b.w.b.arbeit / sicherung), (std::set<std::string>{"B1"}));
  EXPECT_EQ(b.w.sperre()->rechner, "B");
  EXPECT_EQ(b.w.stand()->id, b.w.b.lokal()->stand);
}

// The folder's version refused (written by a newer program): nothing of the merge stays behind,
// no copy from before it either; this side's rows are as they were.
TEST(Loesen, ARefusedMergeLeavesNoSafetyCopy) {
  Befehle b;
  b.zwei_staende();
  {
    SQLite::Database neuer(b.w.F / "zentavio.db", SQLite::OPEN_READWRITE);
    neuer.exec("PRAGMA user_version = 60");
  }
  for (int mal = 0; mal < 2; ++mal) EXPECT_FALSE(b.rufen("datenordner_zusammenfuehren").ok);
  EXPECT_TRUE(dateien_mit(b.w.b.arbeit, "zentavio.vor-zusammenfuehren-").empty());
  EXPECT_EQ(b.themen(), (std::set<std::string>{"B1"}));
}

TEST(Loesen, ThisSidesVersionLeavesTheFoldersInAReplacementCopyThatMergesBack) {
  Befehle b;
  b.zwei_staende();
  const auto a = b.rufen("datenordner_diesen_stand");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.value()["lage"], "verbunden");
  EXPECT_TRUE(a.value()["konfliktkopie"].is_null());
  EXPECT_EQ(themen_in(b.w.F / "zentavio.db"), (std::set<std::string>{"B1"}));
  const auto ersetzt = einzige(dateien_mit(b.w.F, "zentavio-ersetzt-B-"));
  EXPECT_TRUE(ersetzt.ends_with(".db"));
  EXPECT_EQ(themen_in(b.w.F / ersetzt), (std::set<std::string>{"A1"}));
  const auto zurueck = b.rufen("bestand_zusammenfuehren", {{"pfad", (b.w.F / ersetzt).string()}});
  ASSERT_TRUE(zurueck.ok) << zurueck.json;
  EXPECT_EQ(b.themen(), (std::set<std::string>{"A1", "B1"}));
}

TEST(Loesen, AReplacementCopyIsNamedWithTheCleanedComputerName) {
  Befehle b;
  Umgebung name("COMPUTERNAME", "Raum/../12");
  b.zwei_staende();
  ASSERT_TRUE(b.rufen("datenordner_diesen_stand").ok);
  const auto ersetzt = einzige(dateien_mit(b.w.F, "zentavio-ersetzt-"));
  EXPECT_TRUE(ersetzt.starts_with("zentavio-ersetzt-Raum_.._12-")) << ersetzt;
  EXPECT_TRUE(fs::is_regular_file(b.w.F / ersetzt));
}

TEST(Loesen, TheFoldersVersionKeepsThisSidesAsASafetyCopyAndNoLaterMarkUndoesIt) {
  Befehle b;
  b.zwei_staende();
  b.thema("B2");
  b.rufen("datenordner_ordner_stand");
  EXPECT_EQ(neustarts, 1);
  EXPECT_TRUE(b.d().beendet());
  auto lokal = b.w.b.lokal();
  ASSERT_TRUE(lokal);
  EXPECT_EQ(lokal->ordner, b.w.F.string());
  EXPECT_EQ(lokal->stand, std::nullopt);
  EXPECT_FALSE(lokal->ungesichert);
  // Whatever still changes and looks for changes before the process ends marks nothing.
  b.thema("B3");
  b.d().vormerken(b.store());
  b.d().takt(b.store());
  b.d().beenden(b.store());
  lokal = b.w.b.lokal();
  EXPECT_FALSE(lokal->ungesichert);
  EXPECT_EQ(themen_in(b.w.F / "zentavio.db"), (std::set<std::string>{"A1"}))
      << "nothing of this side reached the folder";

  // The next start takes the folder's version; this side's waits beside it.
  b.starten();
  EXPECT_EQ(b.d().status().lage, Lage::verbunden);
  EXPECT_EQ(b.themen(), (std::set<std::string>{"A1"}));
  const auto vorher = einzige(dateien_mit(b.w.b.arbeit, "zentavio.vor-datenordner-"));
  EXPECT_TRUE(themen_in(b.w.b.arbeit / vorher).contains("B1"));
  const auto zurueck = b.rufen("bestand_zusammenfuehren", {{"pfad", (b.w.b.arbeit / vorher).string()}});
  ASSERT_TRUE(zurueck.ok) << zurueck.json;
  EXPECT_EQ(b.themen(), (std::set<std::string>{"A1", "B1", "B2", "B3"}));
}

}  // namespace
}  // namespace zv::datenordner::testing
