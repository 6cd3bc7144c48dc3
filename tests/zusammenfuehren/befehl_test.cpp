// The command that merges a picked database file: its checks of the choice, the safety copy,
// the media beside the file and the report it answers.
#include <gtest/gtest.h>

#include <chrono>

#include "commands/datenordner.hpp"
#include "commands/topics.hpp"
#include "datenordner/dateien.hpp"
#include "datenordner/datenordner.hpp"
#include "helpers.hpp"
#include "media/media.hpp"
#include "support/command_bench.hpp"

namespace zv::zusammenfuehren_test {
namespace {

using Db = SQLite::Database;

struct Befehl : ::testing::Test {
  Ordner o;
  fs::path arbeit = o / "arbeit";
  testing::Bench bench;

  void SetUp() override {
    common::i18n::set_locale("de");
    fs::create_directories(arbeit);
    datei_fuellen(arbeit / "zentavio.db", [](Db& db) { db.exec("INSERT INTO topics (name) VALUES ('Hier')"); });
    bench.state.store = std::make_shared<store::Store>(store::Store::open(arbeit / "zentavio.db"));
    bench.state.datenordner = std::make_shared<datenordner::Datenordner>(arbeit, "rechner", "benutzer", std::nullopt);
    commands::datenordner::bind(bench.registry);
  }
  testing::Answer rufen(const fs::path& pfad) {
    return *bench.call("bestand_zusammenfuehren", nlohmann::json{{"pfad", pfad.string()}}.dump());
  }
  std::vector<std::string> sicherungen() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(arbeit))
      if (e.path().filename().string().starts_with("zentavio.vor-zusammenfuehren-"))
        out.push_back(e.path().filename().string());
    return out;
  }
  // Another database whose topic names `bild` in its note when one is given.
  fs::path andere(const std::string& bild = {}) {
    fs::create_directories(o / "anderswo");
    const auto p = o / "anderswo" / "zentavio.db";
    datei_fuellen(p, [&](Db& db) {
      store::sql::execute(db, "INSERT INTO topics (name, note) VALUES ('Dort', ?1)",
                          bild.empty() ? std::string() : "Siehe ![](media/" + bild + ")");
    });
    return p;
  }
  // A backup at the merge's bound: ten thousand questions with texts of a few kilobytes.
  fs::path gross() {
    fs::create_directories(o / "gross");
    const auto p = o / "gross" / "zentavio.db";
    datei_fuellen(p, [](Db& db) {
      db.exec(
          "INSERT INTO topics (id, name) VALUES (1, 'Viel');"
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)"
          " INSERT INTO questions (topic_id, qtype, title, body_md, options_json, created_at, updated_at)"
          " SELECT 1, 'open', 'Frage ' || i, printf('%.1000c', 'x') || i, '{}', 't', 't' FROM n");
    });
    return p;
  }
  // A media file beside the other database, named by its content; returns the name.
  std::string bild_dort(const std::string& inhalt) {
    const auto name = media::content_name(inhalt, "png");
    fs::create_directories(o / "anderswo" / "media");
    schreiben(o / "anderswo" / "media" / name, inhalt);
    return name;
  }
};

TEST_F(Befehl, RefusesAMissingFileAndEveryFormOfTheOpenDatabaseWithoutASafetyCopy) {
  fs::create_symlink(arbeit / "zentavio.db", o / "verweis.db");
  fs::create_hard_link(arbeit / "zentavio.db", o / "hart.db");
  const std::vector<std::pair<fs::path, std::string>> faelle = {
      {o / "fehlt.db", "Die gewählte Datei gibt es nicht"},
      {arbeit, "Die gewählte Datei gibt es nicht"},
      {arbeit / "zentavio.db", "Das ist die geöffnete Datenbank selbst"},
      {o / "verweis.db", "Das ist die geöffnete Datenbank selbst"},
      {arbeit / ".." / "arbeit" / "zentavio.db", "Das ist die geöffnete Datenbank selbst"},
      {o / "hart.db", "Das ist die geöffnete Datenbank selbst"},
  };
  for (const auto& [pfad, text] : faelle) {
    const auto a = rufen(pfad);
    EXPECT_FALSE(a.ok) << pfad;
    EXPECT_EQ(a.value(), (nlohmann::json{{"code", "invalid"}, {"message", text}})) << pfad;
  }
  EXPECT_TRUE(sicherungen().empty());
}

TEST_F(Befehl, MergesAfterASafetyCopyAndCompletesTheMedia) {
  const auto bild = bild_dort("png");
  const auto ungenannt = bild_dort("anderes png");
  const auto dort = andere(bild);
  // Files that no merged row names stay where they are: /media/ would serve them.
  schreiben(dort.parent_path() / "media" / "evil.html", "<script>");
  schreiben(dort.parent_path() / "media" / "big.bin", std::string(1 << 20, 'x'));
  const auto a = rufen(dort);
  ASSERT_TRUE(a.ok) << a.json;
  const auto j = a.value();
  EXPECT_EQ(j["tabellen"]["topics"], (nlohmann::json{{"neu", 1}, {"gleich", 0}, {"uebersprungen", 0}}));
  EXPECT_EQ(j["entdoppelt"], 0);
  EXPECT_FALSE(j.contains("medien_fehler"));
  EXPECT_EQ(bytes(arbeit / "media" / bild), "png");
  for (const auto& name : {ungenannt, std::string("evil.html"), std::string("big.bin")})
    EXPECT_FALSE(fs::exists(arbeit / "media" / name)) << name;
  const auto kopien = sicherungen();
  ASSERT_EQ(kopien.size(), 1u);
  SQLite::Database sicherung(arbeit / kopien[0], SQLite::OPEN_READONLY);
  EXPECT_EQ(store::sql::one<std::int64_t>(sicherung, "SELECT count(*) FROM topics"), 1);
  EXPECT_EQ(wert(*bench.state.store, "SELECT count(*) FROM topics"), 2);
}

TEST_F(Befehl, AFailedMediaCompletionIsReportedAfterTheCount) {
  const auto dort = andere(bild_dort("png"));
  schreiben(arbeit / "media", "kein Ordner");
  const auto a = rufen(dort);
  ASSERT_TRUE(a.ok) << a.json;
  const auto j = nlohmann::ordered_json::parse(a.json);
  ASSERT_TRUE(j.contains("medien_fehler"));
  EXPECT_EQ(std::prev(j.end()).key(), "medien_fehler");
}

// A file refused (of a newer version; over the merge's bound of questions) is refused before the
// copy from before is made: nothing stays behind, merge after merge. The merge that goes through
// keeps its copy (above).
TEST_F(Befehl, ARefusedMergeLeavesNoSafetyCopyAndATakenCopyNameTakesTheNextFree) {
  const auto neuer = o / "neuer.db";
  datei_fuellen(neuer, [](Db&) {});
  {
    SQLite::Database db(neuer, SQLite::OPEN_READWRITE);
    db.exec("PRAGMA user_version = 60");
  }
  const auto zu_viele = o / "zu_viele.db";
  datei_fuellen(zu_viele, [](Db& db) {
    db.exec(
        "INSERT INTO topics (id, name) VALUES (1, 'Viel');"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10001)"
        " INSERT INTO questions (topic_id, qtype, title, body_md, options_json, created_at, updated_at)"
        " SELECT 1, 'open', 'Frage ' || i, 'x', '{}', 't', 't' FROM n");
  });
  const std::pair<fs::path, const char*> abgelehnt[] = {{neuer, "db"}, {zu_viele, "invalid"}, {zu_viele, "invalid"}};
  for (const auto& [datei, code] : abgelehnt) {
    const auto a = rufen(datei);
    EXPECT_FALSE(a.ok) << datei;
    EXPECT_EQ(a.value()["code"], code) << a.json;
  }
  EXPECT_TRUE(sicherungen().empty());
  EXPECT_EQ(wert(*bench.state.store, "SELECT count(*) FROM questions"), 0);

  // The names of the next minutes are taken, as by a merge a moment before: "VACUUM INTO" does
  // not overwrite, so the safety copy takes a numbered name of its own and the merge goes on. A
  // loaded machine may take many seconds to get there.
  const auto jetzt = datenordner::dateien::jetzt();
  for (std::uint64_t t = jetzt; t < jetzt + 600; ++t)
    schreiben(arbeit / ("zentavio.vor-zusammenfuehren-" + std::to_string(t) + ".db"), "belegt");
  const auto b = rufen(andere());
  EXPECT_TRUE(b.ok) << b.json;
  EXPECT_EQ(wert(*bench.state.store, "SELECT count(*) FROM topics"), 2);
  std::size_t nummeriert = 0;
  for (const auto& name : sicherungen()) nummeriert += name.ends_with("-2.db");
  EXPECT_EQ(nummeriert, 1u);
}

TEST_F(Befehl, OtherCommandsAnswerWhileALargeMergeRunsAndWhatTheyWriteStaysBesideIt) {
  using namespace std::chrono_literals;
  commands::topics::bind(bench.registry);
  const auto dort = gross();
  auto merge = bench.start("bestand_zusammenfuehren", nlohmann::json{{"pfad", dort.string()}}.dump());
  ASSERT_TRUE(merge);
  // Asked as the merge begins: copying and checking ten thousand questions holds no lock.
  auto baum = bench.start("topics_tree");
  auto neu = bench.start("topic_create", R"({"name":"Nebenbei"})");
  ASSERT_EQ(baum->wait_for(5min), std::future_status::ready);
  const bool merge_lief = merge->wait_for(0s) != std::future_status::ready;
  ASSERT_EQ(merge->wait_for(5min), std::future_status::ready);
  const auto a = merge->get();
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_TRUE(baum->get().ok);
  EXPECT_TRUE(merge_lief) << "the listing waited for the merge";
  ASSERT_EQ(neu->wait_for(5min), std::future_status::ready);
  EXPECT_TRUE(neu->get().ok);
  EXPECT_EQ(a.value()["tabellen"]["questions"]["neu"], 10000);
  EXPECT_EQ(wert(*bench.state.store, "SELECT count(*) FROM questions"), 10000);
  EXPECT_EQ(wert(*bench.state.store, "SELECT count(*) FROM topics WHERE name IN ('Hier', 'Viel', 'Nebenbei')"), 3);
}

}  // namespace
}  // namespace zv::zusammenfuehren_test
