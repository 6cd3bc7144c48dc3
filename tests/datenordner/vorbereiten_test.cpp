/*
 * Checks what a start makes of a data folder before the store is opened: vorbereiten_als weighs
 * the folder's records and database against the working copy and settles on a Lage. Cases lay out
 * files on both sides, run that step, then compare status() with what is on disk. When the
 * folder's version is taken, the former working copy has to survive under a
 * "zentavio.vor-datenordner-" name and the lock has to name this computer; when it is refused, the
 * working copy has to stay as it was. The cases on a pending set-up go on through gestartet and
 * nach_start with an opened store.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "common/i18n.hpp"
#include "datenordner/dateien.hpp"
#include "helpers.hpp"
#include "support/peak_memory.hpp"
#include "courses/courses.hpp"
#include "datenordner/zusammenfuehren.hpp"

namespace zv::datenordner::testing {
namespace {

using akten::Lokal;
using akten::Sperre;

// Lets a result be attributed: a working copy showing exactly this set has taken the folder's
// content.
const std::set<std::string> kNurA1 = {"A1"};

TEST(Vorbereiten, WithoutAFolderNothingIsTouched) {
  Welt w;
  // Without a folder the status still names the working directory, but no record may be written
  // into it.
  auto d = Datenordner::vorbereiten_als(std::nullopt, w.a.arbeit, "A", "lehrer");
  const auto s = d->status();
  EXPECT_EQ(s.lage, Lage::aus);
  EXPECT_EQ(s.ordner, std::nullopt);
  EXPECT_EQ(s.arbeit, w.a.arbeit.string());
  EXPECT_TRUE(fs::is_empty(w.a.arbeit));
}

TEST(Vorbereiten, AFolderWithoutDatabaseIsJudgedByWhatIsThere) {
  Welt w;
  struct Fall {
    const char* name;
    fs::path ordner;
    Lage lage;
  };
  // A readme without a database differs from an empty folder: set-up writes both, so the database
  // is missing rather than not yet made. Offering a new set-up there would be wrong, hence
  // Lage::unvollstaendig instead of Lage::leer.
  schreiben(w.tmp.path() / "nur-liesmich" / "LIESMICH-ZentaVio.txt", "x");
  fs::create_directories(w.tmp.path() / "leer");
  const Fall faelle[] = {
      {"readme only", w.tmp.path() / "nur-liesmich", Lage::unvollstaendig},
      {"empty folder", w.tmp.path() / "leer", Lage::leer},
      {"missing below an existing parent", w.F, Lage::leer},
      {"unmounted share", w.tmp.path() / "Volumes" / "Team" / "ZentaVio", Lage::unerreichbar},
  };
  // For a path that does not exist, the parent decides: w.F has one and counts as empty, while
  // "Volumes/Team" is missing too and counts as unreachable. None of these situations is an error,
  // and none may leave a lock.
  for (const auto& f : faelle) {
    auto d = Datenordner::vorbereiten_als(f.ordner, w.a.arbeit, "A", "lehrer");
    EXPECT_EQ(d->status().lage, f.lage) << f.name;
    EXPECT_EQ(d->status().fehler, std::nullopt) << f.name;
    EXPECT_FALSE(fs::exists(f.ordner / "sperre.json")) << f.name;
  }
  // Judging a missing folder must not create it.
  EXPECT_FALSE(fs::exists(w.F));
}

TEST(Vorbereiten, ANewComputerWithSamplesOnlyTakesTheFoldersDatabase) {
  Welt w;
  w.a_richtet_ein(kNurA1);
  // The first set holds own topics, the second samples. With samples only, there is nothing of the
  // user's to lose, so the folder's version is taken without a question.
  w.b.arbeitskopie({}, {"Beispiel"});
  schreiben(w.F / "media" / "bild.png", "png");
  w.b.start(w.F);
  EXPECT_EQ(w.b.lage(), Lage::verbunden);
  EXPECT_EQ(w.b.themen(), kNurA1);
  // Even a working copy of mere samples is kept once under a new name.
  const auto kopien = dateien_mit(w.b.arbeit, "zentavio.vor-datenordner-");
  ASSERT_EQ(kopien.size(), 1u);
  EXPECT_EQ(themen_in(w.b.arbeit / *kopien.begin()), std::set<std::string>{"Beispiel"});
  EXPECT_EQ(lesen(w.b.arbeit / "media" / "bild.png"), "png");
  // The folder's database arrives under this intermediate name first; none may be left after a
  // successful exchange.
  EXPECT_FALSE(fs::exists(w.b.arbeit / "zentavio.db.neu"));
  const auto l = w.b.lokal();
  ASSERT_TRUE(l);
  EXPECT_EQ(l->ordner, w.F.string());
  EXPECT_EQ(l->stand, w.stand()->id);
  EXPECT_EQ(w.sperre()->rechner, "B");
}

// Three kinds of content that must not be replaced silently. Each ends in Lage::zwei_staende with
// the working copy unchanged byte for byte, no copy set aside and no lock taken, because the
// decision is still open.
TEST(Vorbereiten, ANewComputerWithOwnContentMeetsTwoVersions) {
  struct Fall {
    const char* name;
    std::function<void(Rechner&)> eigene;
  };
  const Fall faelle[] = {
      {"own topic", [](Rechner& r) { r.arbeitskopie({"B1"}); }},
      {"own course",
       [](Rechner& r) {
         // Starting without a folder gives a store with the real schema; ende() follows so that
         // the file is closed before its bytes are read below.
         r.start(std::nullopt);
         r.store->with(
             [](SQLite::Database& db) { courses::course_create(db, "Kurs", "", "", std::nullopt, std::nullopt); });
         r.ende();
       }},
      {"schema without sample flags",
       [](Rechner& r) {
         // This table has no is_sample column, so nothing can show that its content is only
         // samples; it has to be treated as the user's own.
         SQLite::Database d((r.arbeit / "zentavio.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
         d.exec("CREATE TABLE topics (id INTEGER PRIMARY KEY, name TEXT)");
       }},
  };
  for (const auto& f : faelle) {
    Welt w;
    w.a_richtet_ein(kNurA1);
    schreiben(w.F / "media" / "bild.png", "png");
    f.eigene(w.b);
    const auto vorher = lesen(w.b.arbeit / "zentavio.db");
    auto d = Datenordner::vorbereiten_als(w.F, w.b.arbeit, "B", "lehrer");
    EXPECT_EQ(d->status().lage, Lage::zwei_staende) << f.name;
    EXPECT_EQ(lesen(w.b.arbeit / "zentavio.db"), vorher) << f.name;
    // The folder's media come over even though the database question is still open.
    EXPECT_EQ(lesen(w.b.arbeit / "media" / "bild.png"), "png") << f.name;
    EXPECT_FALSE(fs::exists(w.F / "sperre.json")) << f.name;
    EXPECT_TRUE(dateien_mit(w.b.arbeit, "zentavio.vor-datenordner-").empty()) << f.name;
  }
}

TEST(Vorbereiten, OwnContentCountsTopicsOutsideSamplesCoursesAndTopLevelPlaylists) {
  auto store = store::Store::open_in_memory();
  store.with([](SQLite::Database& db) {
    EXPECT_EQ(datenordner::zusammenfuehren::eigene_inhalte(db), 0);
    // Only the top topic gets the sample flag. The two below it, at depth one and two, must be
    // left out through their ancestor, so the count stays 0.
    const auto probe = bank::questions::topic_create(db, std::nullopt, "Beispiel");
    db.exec("UPDATE topics SET is_sample = 1 WHERE id = " + std::to_string(probe));
    const auto unter = bank::questions::topic_create(db, probe, "darunter");
    bank::questions::topic_create(db, unter, "tiefer");
    EXPECT_EQ(datenordner::zusammenfuehren::eigene_inhalte(db), 0);
    bank::questions::topic_create(db, std::nullopt, "Eigen");
    courses::course_create(db, "Eigen", "", "", std::nullopt, std::nullopt);
    const auto probekurs = courses::course_create(db, "Probe", "", "", std::nullopt, std::nullopt);
    db.exec("UPDATE courses SET is_sample = 1 WHERE id = " + std::to_string(probekurs));
    // The topic "Eigen" and the course "Eigen" count one each; the flagged course and the three
    // topics of the sample tree add nothing, which gives 2.
    EXPECT_EQ(datenordner::zusammenfuehren::eigene_inhalte(db), 2);
  });
}

TEST(Vorbereiten, TheSameVersionIsKeptAndTheLockRenewed) {
  for (const bool ungesichert : {false, true}) {
    Welt w;
    w.a_richtet_ein(kNurA1);
    // The second round starts with a mark from an earlier run. As the folder still has the same
    // version, that is no conflict: the copy is kept and the mark stays open for the next save.
    if (ungesichert) {
      auto l = *w.a.lokal();
      l.ungesichert = true;
      ASSERT_TRUE(akten::schreib_json(w.a.arbeit / "datenordner.json", l));
    }
    const auto vorher = lesen(w.a.arbeit / "zentavio.db");
    auto d = Datenordner::vorbereiten_als(w.F, w.a.arbeit, "A", "lehrer");
    EXPECT_EQ(d->status().lage, Lage::verbunden);
    EXPECT_EQ(d->ungesichert_offen(), ungesichert);
    EXPECT_EQ(lesen(w.a.arbeit / "zentavio.db"), vorher);
    EXPECT_TRUE(dateien_mit(w.a.arbeit, "zentavio.vor-datenordner-").empty());
    ASSERT_TRUE(w.sperre());
    EXPECT_EQ(w.sperre()->rechner, "A");
    // Equal times show a lock newly taken by this start rather than an old one carried on.
    EXPECT_EQ(w.sperre()->seit, w.sperre()->zuletzt);
  }
}

TEST(Vorbereiten, AnotherComputersNewerVersionReplacesAnUnchangedWorkingCopy) {
  Welt w;
  w.a_richtet_ein(kNurA1);
  // B builds on A's version, so the folder now holds A1 and B1 under a new id, while A's working
  // copy still has the old one and no mark.
  w.b_sichert_thema("B1");
  w.a.start(w.F);
  EXPECT_EQ(w.a.lage(), Lage::verbunden);
  EXPECT_EQ(w.a.themen(), (std::set<std::string>{"A1", "B1"}));
  EXPECT_EQ(dateien_mit(w.a.arbeit, "zentavio.vor-datenordner-").size(), 1u);
}

TEST(Vorbereiten, UnsavedWorkOnAnOlderVersionIsNeverSetAside) {
  // Only sample content, but edited: a count of own content would call it empty.
  Welt w;
  w.a_richtet_ein({});
  w.a.start(w.F);
  // The second argument makes it a sample, so a count of own content gives 0 and only the mark can
  // protect the edit.
  w.a.thema("Beispiel bearbeitet", true);
  // Writes the mark to disk before the simulated crash. After it, this record is all the next
  // start has to tell that the copy was changed.
  w.a.d->vormerken(*w.a.store);
  w.a.store.reset();  // ends without saving, as after a crash
  w.a.d.reset();
  // Otherwise A's recent lock would keep B out, and B could not save the newer version this case
  // needs.
  fs::remove(w.F / "sperre.json");  // as if A's lock had expired
  w.b.start(w.F);
  ASSERT_EQ(w.b.lage(), Lage::verbunden);
  w.b.thema("B1");
  w.b.ende();
  auto d = Datenordner::vorbereiten_als(w.F, w.a.arbeit, "A", "lehrer");
  // An older id together with the mark means that both sides have moved on, so the start has to
  // ask instead of replacing.
  EXPECT_EQ(d->status().lage, Lage::zwei_staende);
  EXPECT_EQ(themen_in(w.a.arbeit / "zentavio.db"), std::set<std::string>{"Beispiel bearbeitet"});
}

TEST(Vorbereiten, APartlyArrivedDatabaseIsNotCopied) {
  // The recorded size selects the check: 1000 against a file of 500 bytes is a mismatch found
  // before copying, while 0 stands for no recorded size, so the damage shows only when the copy
  // itself is examined.
  for (const std::uint64_t groesse : {std::uint64_t{1000}, std::uint64_t{0}}) {
    Welt w;
    w.a_richtet_ein(kNurA1);
    auto s = *w.stand();
    s.groesse = groesse;
    ASSERT_TRUE(akten::schreib_json(w.F / "stand.json", s));
    fs::resize_file(w.F / "zentavio.db", 500);
    w.b.arbeitskopie({}, {"Beispiel"});
    // The messages are compared as German text, so the language is fixed first.
    common::i18n::set_locale("de");
    auto d = Datenordner::vorbereiten_als(w.F, w.b.arbeit, "B", "lehrer");
    if (groesse == 1000) {
      EXPECT_EQ(d->status().lage, Lage::unerreichbar);
      EXPECT_EQ(d->status().fehler, "Die Datenbank im Datenordner ist noch nicht vollständig übertragen");
      EXPECT_EQ(themen_in(w.b.arbeit / "zentavio.db"), std::set<std::string>{"Beispiel"});
      EXPECT_FALSE(fs::exists(w.b.arbeit / "zentavio.db.neu"));
    } else {
      // Without a recorded size the copy itself is checked; a truncated file is refused the same way.
      EXPECT_EQ(d->status().lage, Lage::unerreichbar);
      EXPECT_NE(d->status().fehler->find("beschädigt"), std::string::npos) << *d->status().fehler;
      EXPECT_EQ(themen_in(w.b.arbeit / "zentavio.db"), std::set<std::string>{"Beispiel"});
    }
    EXPECT_TRUE(dateien_mit(w.b.arbeit, "zentavio.vor-datenordner-").empty());
  }
}

// A foreign lock holds while it is younger than 900 seconds: at 899 it blocks, at 900 the folder
// is taken over. Computer and user both have to match for a lock to be one's own. A time in the
// future blocks only when it is slightly ahead.
TEST(Vorbereiten, AForeignLockBlocksFor900Seconds) {
  struct Fall {
    const char* name;
    std::string rechner, benutzer;
    std::uint64_t alter;  // seconds since zuletzt
    bool zukunft;
    Lage lage;
  };
  const Fall faelle[] = {
      {"renewed 899 s ago", "B", "lehrer", 899, false, Lage::gesperrt},
      {"renewed 900 s ago", "B", "lehrer", 900, false, Lage::verbunden},
      {"same computer, other user", "A", "anders", 10, false, Lage::gesperrt},
      // Another computer's clock may run a little ahead; a lock far ahead was never renewed by a
      // running program and would block the folder for good.
      {"zuletzt 300 s ahead", "B", "lehrer", 300, true, Lage::gesperrt},
      {"zuletzt 5000 s ahead", "B", "lehrer", 5000, true, Lage::verbunden},
      {"zuletzt ten years ahead", "B", "lehrer", 10ull * 365 * 86400, true, Lage::verbunden},
      {"zuletzt at 2^64-1", "B", "lehrer", 0, true, Lage::verbunden},
      {"own lock", "A", "lehrer", 10, false, Lage::verbunden},
  };
  for (const auto& f : faelle) {
    Welt w;
    w.a_richtet_ein(kNurA1);
    const auto jetzt = dateien::jetzt();
    // In the cases with zukunft, alter is the distance ahead, and 0 picks the largest value
    // instead. With unsigned arithmetic that one is an edge: adding 900 to it wraps round to 899.
    const std::uint64_t zuletzt = !f.zukunft ? jetzt - f.alter : f.alter == 0 ? UINT64_MAX : jetzt + f.alter;
    // The start time 42 serves as a marker: it must be gone after a takeover, also when the lock
    // was A's own.
    const Sperre p{f.rechner, f.benutzer, 42, zuletzt};
    ASSERT_TRUE(akten::schreib_json(w.F / "sperre.json", p));
    auto d = Datenordner::vorbereiten_als(w.F, w.a.arbeit, "A", "lehrer");
    EXPECT_EQ(d->status().lage, f.lage) << f.name;
    if (f.lage == Lage::gesperrt) {
      ASSERT_TRUE(d->status().sperre) << f.name;
      // The status has to carry the holder's lock as found, and the file must still name that
      // holder.
      EXPECT_EQ(d->status().sperre->zuletzt, p.zuletzt) << f.name;
      EXPECT_EQ(w.sperre()->rechner, f.rechner) << f.name;
    } else {
      EXPECT_EQ(w.sperre()->rechner, "A") << f.name;
      EXPECT_EQ(w.sperre()->benutzer, "lehrer") << f.name;
      EXPECT_NE(w.sperre()->seit, 42u) << f.name;
    }
  }
}

TEST(Vorbereiten, AHugeLockFileIsNoLockAndNeverTravelsIntoTheStatus) {
  Welt w;
  w.a_richtet_ein(kNurA1);
  // The name alone is 50 MiB. The lock is foreign and was renewed just now, so only its size can
  // keep it from blocking.
  const Sperre p{std::string(std::size_t{50} << 20, 'B'), "lehrer", 42, dateien::jetzt()};
  ASSERT_TRUE(akten::schreib_json(w.F / "sperre.json", p));
  // Measured from here on, after the big string was built and written, so its 50 MiB do not count
  // as growth.
  const zv::testing::PeakGrowth peak(::getpid());
  auto d = Datenordner::vorbereiten_als(w.F, w.a.arbeit, "A", "lehrer");
  EXPECT_EQ(d->status().lage, Lage::verbunden);
  EXPECT_FALSE(d->status().sperre.has_value());
  EXPECT_LT(status_json(d->status()).dump().size(), 64u << 10);
  EXPECT_EQ(w.sperre()->rechner, "A");
  // A growth below 16 MiB rules out that the start read the whole file of more than 50 MiB into
  // memory.
  EXPECT_LT(peak.bytes(), std::uint64_t{16} << 20);
}

TEST(Vorbereiten, ANewerSchemaInTheFolderLeavesTheWorkingCopyInPlace) {
  Welt w;
  w.a_richtet_ein(kNurA1);
  // Gives the folder a newer version that A's unchanged copy would normally be replaced with, so
  // that only the schema number stands in the way.
  w.b_sichert_thema("B1");
  {
    SQLite::Database db((w.F / "zentavio.db").string(), SQLite::OPEN_READWRITE);
    db.exec("PRAGMA user_version = 9999");
  }
  const auto vorher = lesen(w.a.arbeit / "zentavio.db");
  auto d = Datenordner::vorbereiten_als(w.F, w.a.arbeit, "A", "lehrer");
  const auto s = d->status();
  EXPECT_EQ(s.lage, Lage::unerreichbar);
  ASSERT_TRUE(s.fehler);
  // The full German sentence is expected, so the case depends on the language being "de"; cases
  // that switch it have to set it back.
  EXPECT_EQ(*s.fehler,
            "Die Datenbank im Datenordner stammt von einer neueren ZentaVio-Version (Schema 9999) und wurde nicht "
            "übernommen; ZentaVio arbeitet mit der eigenen Kopie weiter.");
  EXPECT_EQ(lesen(w.a.arbeit / "zentavio.db"), vorher);
  EXPECT_TRUE(dateien_mit(w.a.arbeit, "zentavio.vor-datenordner-").empty());
  // The refused database must not stay behind under its intermediate name either.
  EXPECT_FALSE(fs::exists(w.a.arbeit / "zentavio.db.neu"));
  // The own copy still opens.
  EXPECT_EQ(w.a.themen(), kNurA1);
}

TEST(Vorbereiten, ThePreviousWorkingCopyLeavesWithItsLogAndNeverOverwritesAnEarlierCopy) {
  Welt w;
  w.a_richtet_ein(kNurA1);
  w.b.arbeitskopie({}, {"Beispiel"});
  // Two safety copies of this second exist already; companions lie beside the working copy that
  // the database cannot fold in (a log it does not own).
  const auto s = dateien::jetzt();
  // Names for the seconds s and s+1 are taken, so a start in either of them has to move on to s+2.
  // This keeps the expected name fixed even if the clock ticks once between here and the start.
  for (std::uint64_t i = 0; i < 2; ++i)
    schreiben(w.b.arbeit / ("zentavio.vor-datenordner-" + std::to_string(s + i) + ".db"), "frueher");
  // The text is no valid companion file, so it cannot belong to the database beside it.
  schreiben(w.b.arbeit / "zentavio.db-shm", "shm");
  auto d = Datenordner::vorbereiten_als(w.F, w.b.arbeit, "B", "lehrer");
  EXPECT_EQ(d->status().lage, Lage::verbunden);
  for (std::uint64_t i = 0; i < 2; ++i)
    EXPECT_EQ(lesen(w.b.arbeit / ("zentavio.vor-datenordner-" + std::to_string(s + i) + ".db")), "frueher");
  const auto neu = w.b.arbeit / ("zentavio.vor-datenordner-" + std::to_string(s + 2) + ".db");
  EXPECT_EQ(themen_in(neu), std::set<std::string>{"Beispiel"});
  // SQLite finds companion files by name, so leftovers of the old database would be taken for
  // those of the new one.
  EXPECT_FALSE(fs::exists(w.b.arbeit / "zentavio.db-shm"));
  EXPECT_FALSE(fs::exists(w.b.arbeit / "zentavio.db-wal"));
  EXPECT_EQ(themen_in(w.b.arbeit / "zentavio.db"), kNurA1);
}

TEST(Vorbereiten, AFailedReplacementEndsUnreachableWithTheSystemsText) {
  Welt w;
  w.a_richtet_ein(kNurA1);
  w.b.arbeitskopie({}, {"Beispiel"});
  // A directory with content occupies the intermediate name, so the exchange fails before the
  // working copy is touched.
  fs::create_directories(w.b.arbeit / "zentavio.db.neu" / "belegt");  // the copy cannot be written
  auto d = Datenordner::vorbereiten_als(w.F, w.b.arbeit, "B", "lehrer");
  EXPECT_EQ(d->status().lage, Lage::unerreichbar);
  ASSERT_TRUE(d->status().fehler);
  // The wording comes from the operating system and differs between platforms, so only its
  // presence is checked.
  EXPECT_FALSE(d->status().fehler->empty());
  EXPECT_EQ(themen_in(w.b.arbeit / "zentavio.db"), std::set<std::string>{"Beispiel"});
}

TEST(Vorbereiten, FolderMediaThatFailAtTwoVersionsAreReported) {
  Welt w;
  w.a_richtet_ein(kNurA1);
  w.b.arbeitskopie({"B1"});
  schreiben(w.F / "media" / "bild.png", "png");
  // Blocks the media copy, while the differing databases already call for a decision. The failure
  // has to show in the status and on the error output without changing the Lage.
  schreiben(w.b.arbeit / "media", "a file where the folder should be");
  ::testing::internal::CaptureStderr();
  auto d = Datenordner::vorbereiten_als(w.F, w.b.arbeit, "B", "lehrer");
  const auto meldung = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(d->status().lage, Lage::zwei_staende);
  EXPECT_TRUE(d->status().fehler);
  EXPECT_NE(meldung.find("Medien"), std::string::npos);
}

// The request stored in datenordner-wahl.json is carried out only when the folder is the user's
// own and can be reached. If it is unreachable, the request waits for a later start; for a folder
// set by IT it is dropped without a set-up.
TEST(Vorbereiten, APendingSetUpRunsOnlyForTheTeachersEmptyFolder) {
  struct Fall {
    const char* name;
    bool ordner_erreichbar;
    Quelle quelle;
    bool eingerichtet;
    bool anfrage_bleibt;
  };
  const Fall faelle[] = {
      {"own folder, empty", true, Quelle::eigen, true, false},
      {"own folder, unreachable", false, Quelle::eigen, false, true},
      {"folder set by IT", true, Quelle::it, false, false},
  };
  for (const auto& f : faelle) {
    Welt w;
    // For the unreachable case the parent directories are missing as well; a missing last part
    // alone would count as an empty folder.
    const fs::path ordner = f.ordner_erreichbar ? w.F : w.tmp.path() / "fehlt" / "x" / "ZentaVio";
    ASSERT_TRUE(
        akten::schreib_json(w.a.arbeit / "datenordner-wahl.json", akten::Wahl{ordner.string(), true, std::nullopt}));
    // The variable makes IT the source although the stored choice names the same path, so the
    // cases differ only in where the folder comes from.
    Umgebung z("ZENTAVIO_DATA_DIR", f.quelle == Quelle::it ? std::optional(ordner.string()) : std::nullopt);
    const auto wahl = wahl::ordner_bestimmen(w.a.arbeit);
    ASSERT_TRUE(wahl);
    auto d = Datenordner::vorbereiten(wahl->first, wahl->second, w.a.arbeit);
    // Opened only after the preparation, which may exchange this very file.
    auto store = store::Store::open(w.a.arbeit / "zentavio.db");
    d->gestartet(store);
    d->nach_start(store);
    EXPECT_EQ(fs::exists(ordner / "zentavio.db"), f.eingerichtet) << f.name;
    EXPECT_EQ(fs::exists(ordner / "LIESMICH-ZentaVio.txt"), f.eingerichtet) << f.name;
    EXPECT_EQ(d->status().lage,
              f.eingerichtet ? Lage::verbunden : (f.ordner_erreichbar ? Lage::leer : Lage::unerreichbar))
        << f.name;
    EXPECT_EQ(d->status().quelle, f.quelle) << f.name;
    EXPECT_EQ(akten::lies_json<akten::Wahl>(w.a.arbeit / "datenordner-wahl.json")->einrichten, f.anfrage_bleibt)
        << f.name;
  }
}

TEST(Vorbereiten, TheReadmeIsWrittenInTheInterfaceLanguage) {
  for (const char* sprache : {"de", "en"}) {
    Welt w;
    common::i18n::set_locale(sprache);
    w.a_richtet_ein({});
    const auto text = lesen(w.F / "LIESMICH-ZentaVio.txt");
    if (std::string_view(sprache) == "de")
      EXPECT_TRUE(text.starts_with("Dieser Ordner ist der Datenordner von ZentaVio")) << text;
    else
      EXPECT_TRUE(text.starts_with("This folder is the ZentaVio data folder")) << text;
    // The line endings are CRLF on every platform, and the count below fixes the text at three
    // lines.
    EXPECT_TRUE(text.ends_with(".\r\n"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  }
  // The language is shared by the whole process; later cases compare German messages.
  common::i18n::set_locale("de");
}

// The set-up asked for at the choice runs after the restart, before the page has said its
// language again: the readme is in the language the folder was chosen in.
TEST(Vorbereiten, APendingSetUpWritesTheReadmeInTheLanguageOfTheChoice) {
  for (const char* sprache : {"en", "de"}) {
    Welt w;
    common::i18n::set_locale(sprache);
    // The parent directory is passed, yet the readme is expected in w.F: the choice adds the
    // folder's own name.
    ASSERT_TRUE(wahl::waehlen(w.a.arbeit, w.F.parent_path(), true));
    // Switched to the opposite language, so the right readme can only come from what was stored
    // with the choice, not from the current setting.
    common::i18n::set_locale(std::string_view(sprache) == "en" ? "de" : "en");  // the restart's own default
    const auto gewaehlt = wahl::ordner_bestimmen(w.a.arbeit);
    ASSERT_TRUE(gewaehlt);
    auto d = Datenordner::vorbereiten(gewaehlt->first, gewaehlt->second, w.a.arbeit);
    auto store = store::Store::open(w.a.arbeit / "zentavio.db");
    d->gestartet(store);
    d->nach_start(store);
    const auto text = lesen(w.F / "LIESMICH-ZentaVio.txt");
    EXPECT_TRUE(text.starts_with(std::string_view(sprache) == "en" ? "This folder is" : "Dieser Ordner ist")) << text;
  }
  common::i18n::set_locale("de");
}

}  // namespace
}  // namespace zv::datenordner::testing
