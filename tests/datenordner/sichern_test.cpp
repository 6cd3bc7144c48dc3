/*
 * Exercises saving a working copy into the shared folder: when the database is copied, when only
 * lock and media are renewed, when a save ends in a conflict copy, and what the final save leaves.
 * The cases trigger saves directly on a Datenordner or let its background thread do it. They then
 * compare three views that have to agree: the object's status(), the records in the folder and the
 * working copy's own record. Events in the middle of a save come through the observer set with
 * beobachter_setzen; it outlives a single case, so whoever sets it has to clear it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "datenordner/dateien.hpp"
#include "helpers.hpp"

namespace zv::datenordner::testing {
namespace {

using namespace std::chrono_literals;

// Also the content the folder's database must still have after a save that failed.
const std::set<std::string> kA = {"A1"};

// A connected to a set-up folder.
struct Verbunden : Welt {
  // The folder has to be set up before the start, which can only connect to what it finds. A
  // constructor cannot use the ASSERT_ macros because they return, so a failed connection is
  // reported and the case runs on.
  Verbunden() {
    a_richtet_ein(kA);
    a.start(F);
    EXPECT_EQ(a.lage(), Lage::verbunden);
  }
};

// Covers two situations that are not Lage::verbunden: two versions, and no folder at all. In both,
// sichern reports success without doing anything, so callers need not ask for the situation first.
TEST(Sichern, OutsideTheConnectedSituationNothingIsReadOrWritten) {
  Welt w;
  w.a_richtet_ein(kA);
  w.b.arbeitskopie({"B1"});
  schreiben(w.F / "media" / "bild.png", "png");
  schreiben(w.b.arbeit / "media", "no folder");  // makes the start record a failure
  w.b.start(w.F);
  ASSERT_EQ(w.b.lage(), Lage::zwei_staende);
  const auto fehler = w.b.d->status().fehler;
  // The failure left by the start is the probe: a save that really ran would replace or clear it,
  // so finding the same text afterwards shows that sichern returned early.
  ASSERT_TRUE(fehler);
  const auto stand = w.stand()->id;
  w.b.thema("B2");
  EXPECT_TRUE(w.b.d->sichern(*w.b.store));
  EXPECT_EQ(w.b.d->status().fehler, fehler);
  EXPECT_EQ(w.stand()->id, stand);
  EXPECT_FALSE(w.sperre());

  // A third computer without a folder: neither sichern nor the final save may create a record in
  // its working directory.
  const auto arbeit = w.tmp.path() / "C";
  fs::create_directories(arbeit);
  auto ohne = Datenordner::vorbereiten_als(std::nullopt, arbeit, "C", "lehrer");
  auto store = store::Store::open_in_memory();
  EXPECT_TRUE(ohne->sichern(store));
  ohne->beenden(store);
  EXPECT_TRUE(fs::is_empty(arbeit));
}

TEST(Sichern, WithoutChangesOnlyTheLockAndTheMediaAreRenewed) {
  Verbunden w;
  // The tiny times 42 and 43 make the renewal visible: seit has to stay 42, while zuletzt moves to
  // the current time and so above 43.
  ASSERT_TRUE(akten::schreib_json(w.F / "sperre.json", akten::Sperre{"A", "lehrer", 42, 43}));
  const auto stand = w.stand()->id;
  const auto db = lesen(w.F / "zentavio.db");
  // A first attempt fails on the media folder and leaves its text.
  schreiben(w.a.arbeit / "media" / "bild.png", "png");
  // A plain file under the name of the media folder makes the media step fail, and with it the
  // whole attempt, although the database has no change to copy.
  schreiben(w.F / "media", "a file where the folder should be");
  EXPECT_FALSE(w.a.d->sichern_ohne_sperre(*w.a.store, false));
  EXPECT_TRUE(w.a.d->status().fehler);
  fs::remove(w.F / "media");
  ASSERT_TRUE(w.a.d->sichern_ohne_sperre(*w.a.store, false));
  const auto s = w.a.d->status();
  // A later successful attempt clears the old error text even when it copied no database;
  // gesichert stays empty because it tells the time of a database copy, not of an attempt.
  EXPECT_EQ(s.fehler, std::nullopt);
  EXPECT_EQ(s.gesichert, std::nullopt) << "no copy was made";
  EXPECT_EQ(w.stand()->id, stand);
  EXPECT_EQ(lesen(w.F / "zentavio.db"), db);
  EXPECT_EQ(lesen(w.F / "media" / "bild.png"), "png");
  EXPECT_EQ(w.sperre()->seit, 42u);
  EXPECT_GT(w.sperre()->zuletzt, 43u);
}

TEST(Sichern, AChangeOrAMissingFolderDatabaseIsCopiedWithANewStand) {
  Verbunden w;
  // Only the database goes, stand.json stays. The content is unchanged, so the missing file alone
  // has to trigger the copy.
  fs::remove(w.F / "zentavio.db");
  ASSERT_TRUE(w.a.d->sichern_ohne_sperre(*w.a.store, false));
  const auto erster = *w.stand();
  EXPECT_EQ(themen_in(w.F / "zentavio.db"), kA);
  w.a.thema("A2");
  ASSERT_TRUE(w.a.d->sichern_ohne_sperre(*w.a.store, false));
  const auto zweiter = *w.stand();
  EXPECT_NE(zweiter.id, erster.id) << "two saves in the same second get two ids";
  EXPECT_EQ(zweiter.rechner, "A");
  // The recorded size must match the file exactly, since a start on another computer uses it to
  // recognise a database that has only partly arrived.
  EXPECT_EQ(zweiter.groesse, fs::file_size(w.F / "zentavio.db"));
  EXPECT_EQ(themen_in(w.F / "zentavio.db"), (std::set<std::string>{"A1", "A2"}));
  EXPECT_EQ(w.a.d->status().gesichert, zweiter.zeit);
  EXPECT_FALSE(fs::exists(w.a.d->neue_kopie()));
  EXPECT_FALSE(fs::exists(w.F / "zentavio.db-wal"));
  const auto l = *w.a.lokal();
  // The id in the local record has to equal the folder's and the mark has to be gone; otherwise
  // the next start would not see working copy and folder as the same version.
  EXPECT_EQ(l.stand, zweiter.id);
  EXPECT_FALSE(l.ungesichert);
  EXPECT_FALSE(w.a.d->ungesichert_offen());
  EXPECT_EQ(integritaet(w.F / "zentavio.db"), "ok");
}

// Set by a case below: at the named file step of a save, B's lock is written once, as B taking the
// folder over in that moment would.
struct Uebernahme {
  fs::path ordner;
  std::string schritt;
};
// Carries the takeover to b_uebernimmt, which receives nothing but the step's name. Empty means
// that no takeover is due.
std::optional<Uebernahme> uebernahme_bei;
void b_uebernimmt(std::string_view schritt) {
  if (!uebernahme_bei || schritt != uebernahme_bei->schritt) return;
  // Emptied before the lock is written, so further steps of the same name, and steps reported by
  // this write itself, find nothing to do.
  const auto ordner = std::exchange(uebernahme_bei, std::nullopt)->ordner;
  ASSERT_TRUE(
      akten::schreib_json(ordner / "sperre.json", akten::Sperre{"B", "lehrer", dateien::jetzt(), dateien::jetzt()}));
}

// Three disturbances are in place before the save begins, two strike while it runs. All must end
// alike: the folder's database stays byte for byte the same, and A's content goes into a separate
// conflict copy.
TEST(Sichern, AnotherVersionOrAForeignLockLeadsToAConflictCopy) {
  struct Fall {
    const char* name;
    std::function<void(Verbunden&)> stoerung;
    std::string sperre_von;  // computer/user of the lock after the attempt: a conflict never writes it
  };
  const Fall faelle[] = {
      {"same computer, other user",
       [](Verbunden& w) {
         // The lock was renewed just now, so it cannot count as expired; the differing user alone
         // makes it foreign, even on the same computer.
         ASSERT_TRUE(akten::schreib_json(w.F / "sperre.json", akten::Sperre{"A", "anders", 1, dateien::jetzt()}));
       },
       "A/anders"},
      {"stand replaced by another computer",
       [](Verbunden& w) {
         // A's own lock stays valid here. The id "fremd", which differs from the one A last
         // recorded, is enough for a conflict.
         ASSERT_TRUE(akten::schreib_json(w.F / "stand.json", akten::Stand{"fremd", "B", 1, 0}));
       },
       "A/lehrer"},
      {"stand deleted", [](Verbunden& w) { fs::remove(w.F / "stand.json"); }, "A/lehrer"},
      // B takes over while A copies its media, then while A copies its database.
      {"taken over while the media are copied",
       [](Verbunden& w) {
         // A new picture gives the media step something to copy, so that the step "kopieren" is
         // reached before the database's turn.
         schreiben(w.a.arbeit / "media" / "neu.png", "png");
         uebernahme_bei = {w.F, "kopieren"};
         dateien::beobachter_setzen(&b_uebernimmt);
       },
       "B/lehrer"},
      {"taken over while the database is copied",
       [](Verbunden& w) {
         uebernahme_bei = {w.F, "sichern_nach"};
         dateien::beobachter_setzen(&b_uebernimmt);
       },
       "B/lehrer"},
  };
  for (const auto& f : faelle) {
    Verbunden w;
    f.stoerung(w);
    w.a.thema("A2");
    const auto db = lesen(w.F / "zentavio.db");
    const auto r = w.a.d->sichern(*w.a.store);
    // Cleared before the first ASSERT_, which would leave the function and keep the observer set
    // for later cases.
    dateien::beobachter_setzen(nullptr);
    uebernahme_bei.reset();
    ASSERT_TRUE(w.sperre()) << f.name;
    EXPECT_EQ(w.sperre()->rechner + "/" + w.sperre()->benutzer, f.sperre_von) << f.name;
    EXPECT_FALSE(fs::exists(w.a.d->neue_kopie())) << f.name;
    ASSERT_FALSE(r) << f.name;
    EXPECT_EQ(r.error(), "Konflikt") << f.name;
    const auto s = w.a.d->status();
    EXPECT_EQ(s.lage, Lage::konflikt) << f.name;
    EXPECT_EQ(s.fehler, "Konflikt") << f.name;
    ASSERT_TRUE(s.konfliktkopie) << f.name;
    EXPECT_TRUE(s.konfliktkopie->starts_with("zentavio-konflikt-A-")) << f.name;
    EXPECT_EQ(themen_in(w.F / *s.konfliktkopie), (std::set<std::string>{"A1", "A2"})) << f.name;
    EXPECT_EQ(lesen(w.F / "zentavio.db"), db) << f.name;
    // The mark stays because A2 is only in the conflict copy, not in the folder's database.
    EXPECT_TRUE(w.a.lokal()->ungesichert) << f.name;
    // From now on every attempt ends at once.
    EXPECT_TRUE(w.a.d->sichern(*w.a.store)) << f.name;
  }
}

TEST(Sichern, ConflictCopiesStayInsideTheFolderWhateverTheComputerIsCalled) {
  Welt w;
  // Taken over unchanged, the slashes would turn the copy's file name into a path leading
  // elsewhere.
  w.a.name = "../../raus/A";
  w.a_richtet_ein(kA);
  w.a.start(w.F);
  ASSERT_TRUE(akten::schreib_json(w.F / "stand.json", akten::Stand{"fremd", "B", 1, 0}));
  ASSERT_FALSE(w.a.d->sichern(*w.a.store));
  const auto name = *w.a.d->status().konfliktkopie;
  EXPECT_EQ(name.find('/'), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(w.F / name));
  EXPECT_FALSE(fs::exists(w.tmp.path() / "raus"));
}

// The folder goes away while connected (unplugged, a share not mounted, a sync tool that makes it
// anew and empty): the status says so, no conflict copy is made, and saving resumes once it is back.
TEST(Sichern, AVanishedFolderIsShownAsUnreachableAndSavingResumesWhenItIsBack) {
  struct Fall {
    const char* name;
    bool leer_an_seiner_stelle;
  };
  for (const auto& c : {Fall{"Weg", false}, Fall{"LeerAnSeinerStelle", true}}) {
    SCOPED_TRACE(c.name);
    Verbunden w;
    w.a.thema("A2");
    fs::rename(w.F, w.tmp.path() / "abgehaengt");
    // With an empty folder at the same path, a check that the path exists is not enough to notice
    // the loss.
    if (c.leer_an_seiner_stelle) fs::create_directories(w.F);
    // The second attempt must fail with the same kind of message. Unlike Lage::konflikt, where
    // later saves return success at once, an unreachable folder is tried again each time.
    for (int versuch = 0; versuch < 2; ++versuch) {
      const auto r = w.a.d->sichern_ohne_sperre(*w.a.store, false);
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().starts_with("Der Datenordner ist nicht mehr erreichbar: ")) << r.error();
      EXPECT_EQ(w.a.d->status().lage, Lage::unerreichbar);
      EXPECT_EQ(w.a.d->status().fehler, r.error());
    }
    if (c.leer_an_seiner_stelle) {
      EXPECT_TRUE(fs::is_empty(w.F)) << "no conflict copy in the empty stand-in";
      fs::remove_all(w.F);
    }
    fs::rename(w.tmp.path() / "abgehaengt", w.F);
    // One ordinary attempt is enough to reconnect, and it carries A2, which was added before the
    // folder vanished.
    ASSERT_TRUE(w.a.d->sichern_ohne_sperre(*w.a.store, false));
    EXPECT_EQ(w.a.d->status().lage, Lage::verbunden);
    EXPECT_FALSE(w.a.d->status().fehler);
    EXPECT_EQ(themen_in(w.F / "zentavio.db"), (std::set<std::string>{"A1", "A2"}));
  }
}

TEST(Sichern, ChangesAreMarkedInTheLokalFileUntilTheNextCopy) {
  Verbunden w;
  // Nothing has changed since the start, so this look must not set the mark.
  w.a.d->vormerken(*w.a.store);
  EXPECT_FALSE(w.a.lokal()->ungesichert);
  w.a.thema("A2");
  w.a.d->vormerken(*w.a.store);
  EXPECT_TRUE(w.a.lokal()->ungesichert);
  w.a.d->takt(*w.a.store);
  EXPECT_FALSE(w.a.lokal()->ungesichert);
  EXPECT_EQ(w.a.lokal()->stand, w.stand()->id);
}

TEST(Sichern, TheFinalSaveRunsOnceAndReleasesTheLock) {
  Verbunden w;
  w.a.thema("A2");
  w.a.d->beenden(*w.a.store);
  EXPECT_FALSE(fs::exists(w.F / "sperre.json"));
  EXPECT_EQ(themen_in(w.F / "zentavio.db"), (std::set<std::string>{"A1", "A2"}));
  // A3 comes after the final save has released the lock. Neither a second beenden nor takt may
  // bring it into the folder, which another computer may hold by then.
  w.a.thema("A3");
  w.a.d->beenden(*w.a.store);
  w.a.d->takt(*w.a.store);
  EXPECT_EQ(themen_in(w.F / "zentavio.db"), (std::set<std::string>{"A1", "A2"}));
}

TEST(Sichern, AfterAFailedFinalSaveTheLockStays) {
  Verbunden w;
  w.a.thema("A2");
  // A directory with content sits at the path of the temporary copy, so no file can be written
  // there.
  fs::create_directories(w.a.d->neue_kopie() / "belegt");  // the copy cannot be written
  w.a.d->beenden(*w.a.store);
  EXPECT_TRUE(fs::exists(w.F / "sperre.json"));
  EXPECT_TRUE(w.a.d->status().fehler);
  EXPECT_EQ(themen_in(w.F / "zentavio.db"), kA);
}

// Waits (bounded) until `bedingung` holds.
template <class F>
bool warten(F bedingung) {
  // At most 500 waits of 10 ms, about five seconds; the condition is tested once more after the
  // last wait.
  for (int i = 0; i < 500; ++i) {
    if (bedingung()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return bedingung();
}

TEST(Sichern, TheBackgroundLooksAndSavesInItsRhythmAndStopsAtTheEnd) {
  Verbunden w;
  // The first interval is for looking for changes, the second for saving.
  w.a.d->hintergrund_starten(w.a.store, Rhythmus{5ms, 40ms});
  const auto stand = w.stand()->id;
  w.a.thema("A2");
  EXPECT_TRUE(warten([&] { return w.stand() && w.stand()->id != stand; }));
  EXPECT_EQ(themen_in(w.F / "zentavio.db"), (std::set<std::string>{"A1", "A2"}));
  w.a.ende();  // the final save; destroying the object ends the thread
  EXPECT_FALSE(fs::exists(w.F / "sperre.json"));
}

// Each record written takes a little longer, so that the background's looks fall between the steps of a save.
void akte_langsam(std::string_view schritt) {
  if (schritt == "akte") std::this_thread::sleep_for(3ms);
}

TEST(Sichern, ChangeMarksOfTheBackgroundNeverUndoASaveOfAnotherThread) {
  Verbunden w;
  // With an hour between its saves, the background only looks and marks during the case; the saves
  // come from the test's own thread.
  w.a.d->hintergrund_starten(w.a.store, Rhythmus{1ms, std::chrono::hours(1)});
  dateien::beobachter_setzen(&akte_langsam);
  // Clears the observer even when an ASSERT_ leaves the loop early. Declared after w, it is
  // destroyed first, so the observer is gone before w is torn down.
  struct Zurueck {
    ~Zurueck() { dateien::beobachter_setzen(nullptr); }
  } zurueck;
  // The clash depends on timing, hence many rounds, each with a fresh change to save.
  for (int i = 0; i < 60; ++i) {
    w.a.thema("T" + std::to_string(i));
    ASSERT_TRUE(w.a.d->sichern(*w.a.store)) << i << ": " << w.a.d->status().fehler.value_or("");
    // Nothing changed since that save: a look of the background during it must not leave a mark
    // (the next start would find two versions), neither now nor a few looks later.
    std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(w.a.lokal()->ungesichert) << i;
  }
  EXPECT_EQ(w.a.d->status().lage, Lage::verbunden);
  EXPECT_EQ(w.a.lokal()->stand, w.stand()->id);
}

}  // namespace
}  // namespace zv::datenordner::testing
