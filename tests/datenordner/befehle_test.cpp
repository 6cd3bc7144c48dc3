/*
 * Sends the data-folder commands by name to a bench with computer B and a shared folder, then
 * checks the answer together with what is left behind. A test first brings the bench into a
 * situation, sends a command, and reads the effect from the disk: the choice file in B's working
 * directory, the lock and the database in the shared folder. The restart counter and beendet()
 * tell whether the run was ended. An accepted choice or departure also answers with ok false, so
 * its success shows in the restart count.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <system_error>

#include "befehle_helpers.hpp"
#include "common/i18n.hpp"

namespace zv::datenordner::testing {
namespace {

using nlohmann::json;

// A live session is refused before a folder set by IT is looked at: where a row has both, the
// expected text is kLiveText.
TEST(Befehle, ChoosingAndLeavingAreRefusedInTheirOrderAndChangeNothing) {
  struct Fall {
    const char* name;
    const char* befehl;
    bool live;
    bool durch_it;
    // Used only when durch_it is false; rows with an IT folder start through the environment
    // instead, so their value here has no effect.
    void (Befehle::*lage)();
    std::string text;
  };
  const json wahl = {{"pfad", "/tmp/zv-anderswo"}, {"einrichten", false}};
  const Fall faelle[] = {
      {"choose during a session, folder set by IT", "datenordner_waehlen", true, true, &Befehle::leer, kLiveText},
      {"choose, folder set by IT", "datenordner_waehlen", false, true, &Befehle::leer, kItText},
      {"leave during a session", "datenordner_verlassen", true, false, &Befehle::verbunden, kLiveText},
      {"leave during a session, folder set by IT", "datenordner_verlassen", true, true, &Befehle::leer, kLiveText},
      {"leave a folder set by IT", "datenordner_verlassen", false, true, &Befehle::leer, kItText},
      {"leave an empty folder", "datenordner_verlassen", false, false, &Befehle::leer, kNichtVerbundenText},
      {"leave a locked folder", "datenordner_verlassen", false, false, &Befehle::gesperrt, kNichtVerbundenText},
      {"leave in conflict", "datenordner_verlassen", false, false, &Befehle::konflikt, kNichtVerbundenText},
      {"leave with two versions", "datenordner_verlassen", false, false, &Befehle::zwei_staende, kNichtVerbundenText},
  };
  for (const auto& f : faelle) {
    Befehle b;
    std::optional<Umgebung> it;
    if (f.durch_it) {
      // The variable has to be set before the start, which decides where the folder comes from.
      // Declared after b, the guard restores the variable before b is destroyed.
      it.emplace("ZENTAVIO_DATA_DIR", b.w.F.string());
      b.starten();
      ASSERT_EQ(b.d().status().quelle, Quelle::it) << f.name;
    } else {
      (b.*f.lage)();
    }
    if (f.live) b.live_session();
    const auto vorher = b.d().status();
    const bool wahl_da = fs::exists(b.w.b.arbeit / akten::kWahlDatei);
    EXPECT_EQ(b.abgelehnt(f.befehl, std::string_view(f.befehl) == "datenordner_waehlen" ? wahl : json::object()),
              f.text)
        << f.name;
    EXPECT_EQ(neustarts, 0) << f.name;
    EXPECT_FALSE(b.d().beendet()) << f.name;
    EXPECT_EQ(b.d().status().lage, vorher.lage) << f.name;
    EXPECT_EQ(fs::exists(b.w.b.arbeit / akten::kWahlDatei), wahl_da) << f.name;
    EXPECT_EQ(b.bench.state.session_manager->active_session_id().has_value(), f.live) << f.name;
  }
}

// With no folder the answer is the IT text, not kNichtVerbundenText, which an empty, locked,
// conflicting or two-version folder gets.
TEST(Befehle, LeavingWithNoFolderAtAllIsTheITRefusal) {
  Befehle b;
  b.starten();
  ASSERT_EQ(b.d().status().lage, Lage::aus);
  EXPECT_EQ(b.abgelehnt("datenordner_verlassen"), kItText);
}

TEST(Befehle, ChoosingWithoutAFolderStoresTheChoiceSavesAndRestarts) {
  Befehle b;
  b.starten();
  // Team is not created beforehand, and its name is not ZentaVio, so the stored folder becomes
  // Team/ZentaVio.
  const fs::path team = b.w.tmp.path() / "Team";
  const auto a = b.rufen("datenordner_waehlen", {{"pfad", team.string()}, {"einrichten", true}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(neustarts, 1);
  EXPECT_TRUE(b.d().beendet()) << "the final save ran before the restart";
  const auto w = akten::lies_json<akten::Wahl>(b.w.b.arbeit / akten::kWahlDatei);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->ordner, (team / "ZentaVio").string());
  EXPECT_TRUE(w->einrichten);
}

// The command checks the path, stores it and then runs the final save, in this order. A path
// refused by the check therefore leaves the old choice, the lock and the run as they were.
TEST(Befehle, APickedPathIsCheckedAndStoredBeforeAnythingEnds) {
  struct Fall {
    const char* name;
    std::function<fs::path(const Befehle&)> pfad;
    std::optional<std::function<fs::path(const Befehle&)>> gespeichert;  // none: refused
  };
  // The working directory ends in /B, and /B-geteilt merely begins with the same characters, so
  // the inside test has to compare whole path parts. Other names get ZentaVio appended, while
  // ZENTAVIO counts as that name already and is stored unchanged.
  const Fall faelle[] = {
      {"inside the data directory", [](const Befehle& b) { return b.w.b.arbeit / "Daten"; }, std::nullopt},
      {"the data directory itself", [](const Befehle& b) { return b.w.b.arbeit; }, std::nullopt},
      {"a sibling with the same prefix", [](const Befehle& b) { return fs::path(b.w.b.arbeit.string() + "-geteilt"); },
       [](const Befehle& b) { return fs::path(b.w.b.arbeit.string() + "-geteilt") / "ZentaVio"; }},
      {"a folder named in capitals", [](const Befehle& b) { return b.w.tmp.path() / "ZENTAVIO"; },
       [](const Befehle& b) { return b.w.tmp.path() / "ZENTAVIO"; }},
  };
  for (const auto& f : faelle) {
    Befehle b;
    b.verbunden();
    const auto a = b.rufen("datenordner_waehlen", {{"pfad", f.pfad(b).string()}, {"einrichten", false}});
    const auto w = akten::lies_json<akten::Wahl>(b.w.b.arbeit / akten::kWahlDatei);
    ASSERT_TRUE(w) << f.name;
    if (!f.gespeichert) {
      EXPECT_EQ(json::parse(a.json).value("message", ""),
                "Der Datenordner darf nicht im Programmverzeichnis von ZentaVio liegen")
          << f.name;
      EXPECT_EQ(neustarts, 0) << f.name;
      EXPECT_FALSE(b.d().beendet()) << f.name;
      EXPECT_EQ(w->ordner, b.w.F.string()) << f.name;
      EXPECT_TRUE(fs::exists(b.w.F / "sperre.json")) << f.name << ": no final save ran";
    } else {
      EXPECT_EQ(neustarts, 1) << f.name;
      EXPECT_EQ(w->ordner, (*f.gespeichert)(b).string()) << f.name;
      EXPECT_FALSE(fs::exists(b.w.F / "sperre.json")) << f.name << ": the final save released the lock";
    }
  }
}

TEST(Befehle, AChoiceThatCannotBeStoredIsRefusedWithTheSystemsTextAndNoRestart) {
  Befehle b;
  b.verbunden();
  // The choice file's ".neu" name is taken by a folder: writing it fails.
  fs::create_directories(b.w.b.arbeit / "datenordner-wahl.json.neu");
  const auto a = b.rufen("datenordner_waehlen", {{"pfad", (b.w.tmp.path() / "Neu").string()}, {"einrichten", false}});
  ASSERT_FALSE(a.ok);
  const auto v = json::parse(a.json);
  EXPECT_EQ(v["code"], "invalid");
  // Writing to a name that is a folder fails with EISDIR; its text is asked of the library, not
  // spelled out, as it depends on the system.
  EXPECT_EQ(v["message"], std::error_code(EISDIR, std::generic_category()).message());
  EXPECT_EQ(neustarts, 0);
  EXPECT_FALSE(b.d().beendet());
  // The old choice survives because the new one is written under the .neu name first.
  EXPECT_EQ(akten::lies_json<akten::Wahl>(b.w.b.arbeit / akten::kWahlDatei)->ordner, b.w.F.string());
}

TEST(Befehle, LeavingAConnectedFolderSavesReleasesTheLockAndForgetsTheFolder) {
  Befehle b;
  b.verbunden();
  b.thema("Zuletzt");
  const auto a = b.rufen("datenordner_verlassen");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(neustarts, 1);
  EXPECT_FALSE(fs::exists(b.w.b.arbeit / akten::kWahlDatei));
  EXPECT_FALSE(fs::exists(b.w.b.arbeit / akten::kLokalDatei));
  EXPECT_FALSE(fs::exists(b.w.F / "sperre.json"));
  EXPECT_TRUE(themen_in(b.w.F / "zentavio.db").contains("Zuletzt")) << "the last change reached the folder";
  // The next start works alone.
  b.starten();
  EXPECT_EQ(b.d().status().lage, Lage::aus);
  EXPECT_TRUE(b.themen().contains("Zuletzt"));
}

TEST(Befehle, LeavingAfterAFailedFinalSaveRestartsStillConnected) {
  Befehle b;
  b.verbunden();
  b.thema("Neu");
  // Another computer saved meanwhile: the final save writes a conflict copy instead.
  ASSERT_TRUE(akten::schreib_json(b.w.F / akten::kStandDatei, akten::Stand{"fremd", "A", 1, 0}));
  b.rufen("datenordner_verlassen");
  EXPECT_EQ(neustarts, 1);
  // The choice is dropped only after a successful save. Here it stays, so the restarted program
  // still knows the folder it has to settle the conflict with.
  EXPECT_TRUE(fs::exists(b.w.b.arbeit / akten::kWahlDatei));
  EXPECT_EQ(b.d().status().fehler, "Konflikt");
}

// Choosing and leaving are refused during a session, whereas this command ends the session itself
// and still runs the final save.
TEST(Befehle, TheRestartEndsTheLiveSessionAndRunsTheFinalSave) {
  Befehle b;
  b.verbunden();
  b.live_session();
  b.thema("Vor dem Neustart");
  b.rufen("datenordner_neustart");
  EXPECT_EQ(neustarts, 1);
  EXPECT_FALSE(b.bench.state.session_manager->active_session_id());
  EXPECT_TRUE(b.d().beendet());
  EXPECT_TRUE(themen_in(b.w.F / "zentavio.db").contains("Vor dem Neustart"));
  EXPECT_FALSE(fs::exists(b.w.F / "sperre.json"));
}

TEST(Befehle, SettingUpAndTakingTheLockOverAnswerTheStatus) {
  {
    Befehle b;
    b.leer();
    const auto a = b.rufen("datenordner_einrichten");
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.value()["lage"], "verbunden");
    EXPECT_TRUE(a.value()["gesichert"].is_number_unsigned());
    // Once set up, a second call changes nothing.
    const auto stand = b.w.stand();
    EXPECT_EQ(b.rufen("datenordner_einrichten").value()["lage"], "verbunden");
    EXPECT_EQ(b.w.stand()->id, stand->id);
  }
  {
    Befehle b;
    b.gesperrt();
    const auto fremd = b.w.sperre();
    // Outside `gesperrt` nothing is written; inside, the own lock replaces the foreign one.
    const auto a = b.rufen("datenordner_uebernehmen");
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.value()["lage"], "verbunden");
    // The status reports no lock although B's own now lies in the folder: the field is for a
    // foreign one.
    EXPECT_TRUE(a.value()["sperre"].is_null());
    EXPECT_EQ(b.w.sperre()->rechner, "B");
    // Taking over starts a new lock instead of carrying on A's times, hence both times are equal.
    EXPECT_EQ(b.w.sperre()->seit, b.w.sperre()->zuletzt);
    const auto eigene = b.w.sperre();
    // B is connected now, so even a lock by A on the disk must be left alone by the command.
    ASSERT_TRUE(akten::schreib_json(b.w.F / akten::kSperreDatei, *fremd));
    EXPECT_EQ(b.rufen("datenordner_uebernehmen").value()["lage"], "verbunden");
    EXPECT_EQ(b.w.sperre()->rechner, "A") << "no lock is written outside the locked situation";
  }
}

TEST(Befehle, TheThreeResolutionsRefuseWhenThereIsNothingToDecide) {
  struct Fall {
    const char* name;
    void (Befehle::*lage)();
    bool datenbank_weg;
  };
  const Fall faelle[] = {
      {"connected", &Befehle::verbunden, false},
      {"conflict without a database in the folder", &Befehle::konflikt, true},
  };
  for (const auto& f : faelle) {
    Befehle b;
    (b.*f.lage)();
    // Removed once the conflict is set up, so the commands have to look for the database
    // themselves and cannot go by the situation alone.
    if (f.datenbank_weg) fs::remove(b.w.F / "zentavio.db");
    EXPECT_EQ(b.abgelehnt("datenordner_zusammenfuehren"), "Nichts zusammenzuführen") << f.name;
    EXPECT_EQ(b.abgelehnt("datenordner_diesen_stand"), "Nichts zu entscheiden") << f.name;
    EXPECT_EQ(b.abgelehnt("datenordner_ordner_stand"), "Nichts zu entscheiden") << f.name;
    EXPECT_EQ(neustarts, 0) << f.name;
    // A refusal has to come before the copies that a merge or a replacement puts aside, so neither
    // directory may hold one.
    EXPECT_TRUE(dateien_mit(b.w.b.arbeit, "zentavio.vor-zusammenfuehren-").empty()) << f.name;
    EXPECT_TRUE(dateien_mit(b.w.F, "zentavio-ersetzt-").empty()) << f.name;
  }
  common::i18n::set_locale("en");
  Befehle b;
  b.verbunden();
  EXPECT_EQ(b.abgelehnt("datenordner_zusammenfuehren"), "Nothing to merge");
  EXPECT_EQ(b.abgelehnt("datenordner_diesen_stand"), "Nichts zu entscheiden");
  common::i18n::set_locale("de");
}

}  // namespace
}  // namespace zv::datenordner::testing
