/*
 * Tests the file and name helpers against real files and environment variables. Computer and user
 * name are looked up from sources in a fixed order, and text is turned into a single path piece.
 * Media files are added to a second folder without replacing one there, and a name that carries
 * the content's hash is checked against the content first. Variables changed by Umgebung come back
 * at the end of their scope, and the nested blocks build on that.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "datenordner/dateien.hpp"
#include "helpers.hpp"

namespace zv::datenordner::testing {
namespace {

const std::string kInhalt = "ein Bild";

// The content name of kInhalt.
std::string inhaltsname(const fs::path& tmp) {
  schreiben(tmp / "probe", kInhalt);
  // The hash is taken from a file, so the text is stored beside the folders under test, where no
  // run copies it.
  return dateien::sha256_datei(tmp / "probe") + ".png";
}

TEST(Dateien, ComputerNameFromTheEnvironmentThenHostname) {
  {
    Umgebung c("COMPUTERNAME", "Raum-101");
    EXPECT_EQ(dateien::rechnername(), "Raum-101");
  }
  {
    // An empty value still counts as set and is returned as it is; the hostname is for the
    // variable being absent.
    Umgebung c("COMPUTERNAME", "");
    EXPECT_EQ(dateien::rechnername(), "");
  }
  Umgebung c("COMPUTERNAME", std::nullopt);
  EXPECT_NE(dateien::rechnername(), "");
  // The name then comes from a program looked up through PATH; with none to be found the fallback
  // applies.
  Umgebung pfad("PATH", "/nirgends");
  EXPECT_EQ(dateien::rechnername(), "unbekannt");
}

TEST(Dateien, UserNameFromUsernameThenUserThenTheAccount) {
  Umgebung a("USERNAME", "win");
  Umgebung b("USER", "unix");
  EXPECT_EQ(dateien::benutzername(), "win");
  {
    Umgebung c("USERNAME", std::nullopt);
    EXPECT_EQ(dateien::benutzername(), "unix");
    // Started without either variable, as a desktop may start it: the account's own name.
    Umgebung d("USER", std::nullopt);
    const passwd* konto = getpwuid(geteuid());
    ASSERT_NE(konto, nullptr);
    EXPECT_EQ(dateien::benutzername(), konto->pw_name);
    EXPECT_EQ(dateien::benutzer(), std::optional<std::string>(konto->pw_name));
  }
}

// Slashes, backslashes and control characters become underscores. The dots may stay, since ".."
// leads upwards only as a path part of its own.
TEST(Dateien, NamePiecesNeverLeadOutOfTheFolder) {
  EXPECT_EQ(dateien::namensteil("Raum 101"), "Raum 101");
  EXPECT_EQ(dateien::namensteil("../../etc/x"), ".._.._etc_x");
  EXPECT_EQ(dateien::namensteil("a\\b\nc\x7f"), "a_b_c_");
}

TEST(Dateien, RenamingAMissingFileFailsAtOnce) {
  TempDir t;
  const auto r = dateien::umbenennen(t.path() / "fehlt", t.path() / "x");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  schreiben(t.path() / "da", "1");
  EXPECT_TRUE(dateien::umbenennen(t.path() / "da", t.path() / "x"));
  EXPECT_EQ(lesen(t.path() / "x"), "1");
}

TEST(Dateien, MediaAreCompletedByNameOnly) {
  TempDir t;
  const auto von = t.path() / "von";
  const auto nach = t.path() / "nach";
  const std::string name = inhaltsname(t.path());
  // Nothing to add: succeeds and creates nothing.
  EXPECT_TRUE(dateien::medien_ergaenzen(t.path() / "fehlt", nach));
  fs::create_directories(von);
  EXPECT_TRUE(dateien::medien_ergaenzen(von, nach));
  EXPECT_FALSE(fs::exists(nach));

  schreiben(von / name, kInhalt);
  schreiben(von / "halb.png.neu", "x");
  schreiben(von / "alt.png", "von");
  fs::create_directories(von / "unterordner");
  schreiben(von / "unterordner" / "tief.png", "x");
  // The link points to a plain file and is skipped all the same.
  fs::create_symlink(von / "alt.png", von / "verweis.png");
  schreiben(nach / "alt.png", "anders");
  ASSERT_TRUE(dateien::medien_ergaenzen(von, nach));
  EXPECT_EQ(lesen(nach / name), kInhalt);
  EXPECT_EQ(lesen(nach / "alt.png"), "anders") << "an existing name is never overwritten";
  EXPECT_FALSE(fs::exists(nach / "halb.png.neu"));
  EXPECT_FALSE(fs::exists(nach / "unterordner"));
  EXPECT_FALSE(fs::exists(nach / "verweis.png"));
  EXPECT_FALSE(fs::exists(nach / (name + ".neu")));
}

TEST(Dateien, AMediaFileStillArrivingIsSkippedNotStoredUnderItsName) {
  TempDir t;
  const auto von = t.path() / "von";
  const auto nach = t.path() / "nach";
  const std::string name = inhaltsname(t.path());
  // The first three characters have another hash than the name promises, which is how the copy
  // notices.
  schreiben(von / name, kInhalt.substr(0, 3));  // only part of it has arrived
  schreiben(von / "fertig.png", "ganz");
  ::testing::internal::CaptureStderr();
  // A skipped file is no failure; the run still takes fertig.png, whose name holds no hash to
  // compare.
  EXPECT_TRUE(dateien::medien_ergaenzen(von, nach));
  const std::string meldung = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(nach / name));
  EXPECT_FALSE(fs::exists(nach / (name + ".neu")));
  EXPECT_EQ(lesen(nach / "fertig.png"), "ganz");
  EXPECT_NE(meldung.find(name), std::string::npos);
  // Once it has arrived, the next run takes it.
  schreiben(von / name, kInhalt);
  EXPECT_TRUE(dateien::medien_ergaenzen(von, nach));
  EXPECT_EQ(lesen(nach / name), kInhalt);
}

TEST(Dateien, AFailedCopyEndsTheRun) {
  TempDir t;
  schreiben(t.path() / "von" / "a.png", "a");
  schreiben(t.path() / "nach", "a file where the folder should be");
  EXPECT_FALSE(dateien::medien_ergaenzen(t.path() / "von", t.path() / "nach"));
}

}  // namespace
}  // namespace zv::datenordner::testing
