/*
 * Checks how the data folder is found and chosen. The environment variable comes first, then the
 * choice stored in datenordner-wahl.json; picking a folder turns it into a target, which is
 * stored, or refuses it. The tests build real folders and files in a TempDir and set variables
 * through Umgebung objects that live for one scope.
 */
#include <gtest/gtest.h>

#include "common/i18n.hpp"
#include "datenordner/wahl.hpp"
#include "helpers.hpp"

namespace zv::datenordner::testing {
namespace {

TEST(Wahl, TheEnvironmentVariableIsTrimmedAndItsReferencesExpanded) {
  Umgebung home("HOME", "/Users/lehrkraft");
  Umgebung a("A", "x");
  Umgebung leer_gesetzt("LEERWERT", "");
  Umgebung nicht("NICHTGESETZT", std::nullopt);
  Umgebung verweis("VERWEIS", "%HOME%");
  // An unset `wert` means the variable does not exist, an unset `ordner` that no folder results.
  // Expansion is a single pass from the left: "%A%B%" gives "xB%", because the percent sign after
  // A is already used up, and "v/%VERWEIS%" stops at "v/%HOME%". Unknown names stay as written,
  // and a result that is empty after expansion counts as no folder.
  struct Fall {
    std::optional<std::string> wert;
    std::optional<std::string> ordner;
  } const faelle[] = {
      {std::nullopt, std::nullopt},
      {"   \t ", std::nullopt},
      {" %HOME%/Daten ", "/Users/lehrkraft/Daten"},
      {"%NICHTGESETZT%/x", "%NICHTGESETZT%/x"},
      {"50%", "50%"},
      {"a%%b", "a%%b"},
      {"%A%B%", "xB%"},
      {"%LEERWERT%", std::nullopt},
      {"v/%VERWEIS%", "v/%HOME%"},
      {"/srv/%A%/%A%", "/srv/x/x"},
  };
  for (const auto& f : faelle) {
    Umgebung z("ZENTAVIO_DATA_DIR", f.wert);
    const auto o = wahl::ordner_aus_umgebung();
    EXPECT_EQ(o ? std::optional(o->string()) : std::nullopt, f.ordner) << f.wert.value_or("(unset)");
  }
}

TEST(Wahl, TheEnvironmentWinsOverTheTeachersChoice) {
  TempDir t;
  const auto arbeit = t.path();
  schreiben(arbeit / "datenordner-wahl.json", R"({"ordner":"/eigen"})");
  {
    Umgebung z("ZENTAVIO_DATA_DIR", "/it");
    const auto o = wahl::ordner_bestimmen(arbeit);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->first, "/it");
    EXPECT_EQ(o->second, Quelle::it);
  }
  // Blanks alone count as no setting, so the stored choice applies and the source changes to
  // `eigen`.
  Umgebung z("ZENTAVIO_DATA_DIR", "  ");
  auto o = wahl::ordner_bestimmen(arbeit);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->first, "/eigen");
  EXPECT_EQ(o->second, Quelle::eigen);
  // A blank folder gives no choice even with `einrichten` set; a value of the wrong type, as
  // below, gives none either.
  schreiben(arbeit / "datenordner-wahl.json", R"({"ordner":"   ","einrichten":true})");
  EXPECT_FALSE(wahl::ordner_bestimmen(arbeit));
  schreiben(arbeit / "datenordner-wahl.json", R"({"ordner":5})");
  EXPECT_FALSE(wahl::ordner_bestimmen(arbeit));
}

TEST(Wahl, APickedFolderBecomesTheFolderToUse) {
  TempDir t;
  const auto arbeit = t.path() / "com.drevanik.zentavio";
  fs::create_directories(arbeit);
  schreiben(t.path() / "mit-db" / "zentavio.db", "x");
  schreiben(t.path() / "mit-liesmich" / "LIESMICH-ZentaVio.txt", "x");
  // A directory with the database's name does not mark a data folder, so this case still gets
  // "ZentaVio" appended.
  fs::create_directories(t.path() / "mit-db-ordner" / "zentavio.db");
  struct Fall {
    fs::path gewaehlt;
    std::optional<fs::path> ziel;  // none: refused
  } const faelle[] = {
      {t.path() / "mit-db", t.path() / "mit-db"},
      {t.path() / "mit-liesmich", t.path() / "mit-liesmich"},
      {t.path() / "mit-db-ordner", t.path() / "mit-db-ordner" / "ZentaVio"},
      {t.path() / "Team" / "ZENTAVIO", t.path() / "Team" / "ZENTAVIO"},
      {"/Volumes/Team", "/Volumes/Team/ZentaVio"},
      {arbeit, std::nullopt},
      {arbeit / "unten", std::nullopt},
      {fs::path(arbeit.string() + "/"), std::nullopt},
      {fs::path(arbeit.string() + "-geschwister"), fs::path(arbeit.string() + "-geschwister") / "ZentaVio"},
  };
  // The refusal is compared with its German text.
  common::i18n::set_locale("de");
  for (const auto& f : faelle) {
    // The "-geschwister" case begins with the same characters as `arbeit` but lies beside it, so a
    // plain string prefix test would wrongly refuse it.
    const auto z = wahl::wahl_ziel(arbeit, f.gewaehlt);
    if (f.ziel) {
      ASSERT_TRUE(z) << f.gewaehlt;
      EXPECT_EQ(*z, *f.ziel);
    } else {
      ASSERT_FALSE(z) << f.gewaehlt;
      EXPECT_EQ(z.error(), "Der Datenordner darf nicht im Programmverzeichnis von ZentaVio liegen");
    }
  }
  // A folder named zentavio inside the own directory is refused as well.
  EXPECT_FALSE(wahl::wahl_ziel(arbeit, arbeit / "zentavio"));
}

TEST(Wahl, ChoosingStoresTheFolderAndARefusalWritesNothing) {
  TempDir t;
  const auto arbeit = t.path() / "arbeit";
  fs::create_directories(arbeit);
  const auto r = wahl::waehlen(arbeit, t.path() / "Team", true);
  ASSERT_TRUE(r);
  const auto w = akten::lies_json<akten::Wahl>(arbeit / "datenordner-wahl.json");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->ordner, (t.path() / "Team" / "ZentaVio").string());
  EXPECT_TRUE(w->einrichten);
  EXPECT_FALSE(fs::exists(t.path() / "Team")) << "choosing creates nothing";
  EXPECT_FALSE(wahl::waehlen(arbeit, arbeit, false));
  // The refused call passed false, so a value still true shows that the file was not rewritten.
  EXPECT_TRUE(akten::lies_json<akten::Wahl>(arbeit / "datenordner-wahl.json")->einrichten);
  // An unwritable data directory: the system's text, the previous choice stays.
  fs::create_directories(arbeit / "datenordner-wahl.json.neu");
  // The directory ending in ".neu" makes this write fail.
  const auto f = wahl::waehlen(arbeit, t.path() / "Anders", false);
  ASSERT_FALSE(f);
  EXPECT_FALSE(f.error().empty());
  EXPECT_EQ(akten::lies_json<akten::Wahl>(arbeit / "datenordner-wahl.json")->ordner, w->ordner);
}

}  // namespace
}  // namespace zv::datenordner::testing
