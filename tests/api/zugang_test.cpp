// The API's access settings: their file, the one-time move out of the settings table, keys and
// their digest, expiry and the lock by environment variable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "api/dienst.hpp"
#include "api/zugang.hpp"
#include "common/error.hpp"
#include "store/helpers.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

namespace zv::api {
namespace {

namespace sql = store::sql;

// Reads in binary so that comparisons hold byte for byte. A missing file gives an empty string
// rather than an error.
std::string lesen(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces existing content, and the stream closes on return, so the text can be read back at
// once. It does not create the directory; that has to exist.
void schreiben(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Starts from the default settings, so an expectation names just the fields that differ and the
// comparison still covers the others.
Zugang mit(auto f) {
  Zugang z;
  f(z);
  return z;
}

// The exact bytes of a file with default settings: member order, two blanks of indentation and no
// line break at the end. It serves both the text form and the saved file.
const char* const leer_text =
    "{\n"
    "  \"aktiv\": false,\n"
    "  \"im_netz\": false,\n"
    "  \"hash\": null,\n"
    "  \"gueltig_bis\": null,\n"
    "  \"anonym\": true,\n"
    "  \"nutzer_anonym\": false,\n"
    "  \"beispiele\": false,\n"
    "  \"mindestgroesse\": false,\n"
    "  \"rundung\": \"keine\"\n"
    "}";

TEST(Zugang, DefaultsAnonymiseAndTheFileHasNineMembersInOrder) {
  EXPECT_EQ(als_text(Zugang{}), leer_text);
  const auto voll = mit([](Zugang& z) {
    z.aktiv = true;
    z.hash = std::string(64, 'a');
    z.gueltig_bis = 1700000000;
    z.rundung = Rundung::Stunde;
  });
  EXPECT_EQ(als_text(voll),
            "{\n  \"aktiv\": true,\n  \"im_netz\": false,\n  \"hash\": \"" + std::string(64, 'a') +
                "\",\n  \"gueltig_bis\": 1700000000,\n  \"anonym\": true,\n  \"nutzer_anonym\": false,\n"
                "  \"beispiele\": false,\n  \"mindestgroesse\": false,\n  \"rundung\": \"stunde\"\n}");
  // What is written must read back as the same record, including the hash, the expiry and the
  // spelled-out rounding.
  EXPECT_EQ(aus_text(als_text(voll)), voll);
}

TEST(Zugang, ReadsLenientlyButRefusesWhatIsNotTheRecord) {
  struct Fall {
    const char* text;
    std::optional<Zugang> erwartet;
  };
  const Zugang nur_aktiv = mit([](Zugang& z) { z.aktiv = true; });
  // Unknown members are skipped and missing ones keep their defaults, so {"aktiv": true} is a
  // complete record. One bad value refuses the whole text rather than falling back for that field:
  // an unknown rounding, a wrong type, a fraction as expiry or a repeated member. Null is accepted
  // for hash and expiry, where it means "not set".
  const Fall faelle[] = {
      {R"({"aktiv": true})", nur_aktiv},
      {R"({"aktiv": true, "farbe": "blau", "extra": {"x": [1, 2]}})", nur_aktiv},
      {R"({"rundung": "tag", "anonym": false})", mit([](Zugang& z) {
         z.rundung = Rundung::Tag;
         z.anonym = false;
       })},
      {R"({"hash": null, "gueltig_bis": null})", Zugang{}},
      {R"({"rundung": "woche"})", std::nullopt},
      {R"({"rundung": {"tag": null}})", std::nullopt},
      {R"({"aktiv": "ja"})", std::nullopt},
      {R"({"aktiv": true, "aktiv": true})", std::nullopt},
      {R"({"gueltig_bis": 1.5})", std::nullopt},
      {R"([true, false])", std::nullopt},
      {"nicht json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.text);
    EXPECT_EQ(aus_text(f.text), f.erwartet);
  }
}

// Holds the two places the settings can come from: a file in the temporary directory and a row in
// an in-memory store. Tests fill either one and then call laden_().
struct Umgebung {
  store::testing::TempDir tmp;
  store::Store store = store::Store::open_in_memory();

  std::filesystem::path datei() const { return tmp / "api-zugang.json"; }
  // Stores the text as given, so a test can also plant a row that is not valid JSON.
  void alte_zeile(std::string_view wert) {
    store.with([&](SQLite::Database& db) {
      sql::execute(db, "INSERT INTO einstellungen (schluessel, wert) VALUES ('api.zugang', ?1)", wert);
    });
  }
  bool zeile_da() {
    return store.with([](SQLite::Database& db) {
      // SELECT EXISTS yields one row with 0 or 1 even without a match, so there is a value to read
      // in both cases.
      return sql::one<bool>(db, "SELECT EXISTS (SELECT 1 FROM einstellungen WHERE schluessel = 'api.zugang')");
    });
  }
  Zugang laden_() {
    return store.with([&](SQLite::Database& db) { return laden(tmp.path(), db); });
  }
};

TEST(ZugangLaden, AFileIsReadAsItIsAndNeverRewrittenAtStart) {
  struct Fall {
    const char* inhalt;
    Zugang erwartet;
  };
  // An unreadable file gives the defaults, including aktiv = false, even where part of it could be
  // read: the unknown rounding "monat" also drops the "aktiv": true beside it.
  const Fall faelle[] = {
      {R"({"aktiv": true})", mit([](Zugang& z) { z.aktiv = true; })},
      {R"({"aktiv": true, "aktiv": false})", Zugang{}},
      {R"({"rundung": "monat", "aktiv": true})", Zugang{}},
      {"{kaputt", Zugang{}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.inhalt);
    Umgebung u;
    schreiben(u.datei(), f.inhalt);
    // The row sets beispiele, which none of the expected records has, so any use of the row would
    // show in the result.
    u.alte_zeile(als_text(mit([](Zugang& z) { z.beispiele = true; })));
    EXPECT_EQ(u.laden_(), f.erwartet);
    // A broken file keeps its bytes too, so its content is still there to be repaired by hand.
    EXPECT_EQ(lesen(u.datei()), f.inhalt);
    EXPECT_TRUE(u.zeile_da()) << "the settings table is not consulted while a file exists";
  }
}

TEST(ZugangLaden, NoFileAndNoRowGiveDefaultsWithoutCreatingTheFile) {
  Umgebung u;
  EXPECT_EQ(u.laden_(), Zugang{});
  // Loading a second time also shows that the first load left nothing behind that changes the
  // result.
  EXPECT_TRUE(u.laden_().anonym);
  EXPECT_FALSE(std::filesystem::exists(u.datei()));
}

TEST(ZugangLaden, TheOldRowMovesIntoTheFileOnce) {
  struct Fall {
    std::string zeile;
    Zugang erwartet;
  };
  // The record the first row stands for. That row names four members; the others must come out as
  // defaults.
  const auto alt = mit([](Zugang& z) {
    z.aktiv = true;
    z.im_netz = true;
    z.hash = hash_von("zv_alt");
    z.gueltig_bis = 99;
  });
  // The unreadable row moves as well: defaults are returned and written to the file, and the row
  // is deleted, so it is not tried again at the next start.
  const Fall faelle[] = {{R"({"aktiv":true,"im_netz":true,"hash":")" + *alt.hash + R"(","gueltig_bis":99})", alt},
                         {"{kaputt", Zugang{}}};
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.zeile);
    Umgebung u;
    u.alte_zeile(f.zeile);
    EXPECT_EQ(u.laden_(), f.erwartet);
    EXPECT_EQ(lesen(u.datei()), als_text(f.erwartet));
    EXPECT_FALSE(u.zeile_da());
    // The next start reads the file; a row written meanwhile is not looked at.
    u.alte_zeile(als_text(mit([](Zugang& z) { z.beispiele = true; })));
    // The new row asks for beispiele, but the file written by the first load decides.
    EXPECT_EQ(u.laden_(), f.erwartet);
  }
}

TEST(ZugangLaden, AFailingMoveKeepsTheRowAndTheStartGoesOn) {
  Umgebung u;
  u.alte_zeile(R"({"aktiv":true})");
  // A plain file where the data directory should be: the save cannot create it.
  const auto blockiert = u.tmp / "datei";
  schreiben(blockiert, "x");
  // The path leads through a plain file, so no directory can be created there.
  const auto z = u.store.with([&](SQLite::Database& db) { return laden(blockiert / "sub", db); });
  // The old settings still apply to this run although they could not be saved, and the row has to
  // stay because it remains their sole copy.
  EXPECT_TRUE(z.aktiv);
  EXPECT_TRUE(u.zeile_da());
}

TEST(ZugangSpeichern, CreatesTheDirectoryWritesOwnerOnlyAndReplacesAtomically) {
  store::testing::TempDir tmp;
  // Neither level exists yet, so saving has to create both.
  const auto dir = tmp / "a" / "b";
  speichern(dir, Zugang{});
  EXPECT_EQ(lesen(dir / "api-zugang.json"), leer_text);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "api-zugang.json").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // The new text is written under this name first and then takes the place of the real file, so
  // nothing may remain here after a success.
  EXPECT_FALSE(std::filesystem::exists(dir / "api-zugang.json.neu"));

  // A leftover temporary file of wider rights is narrowed and replaced.
  schreiben(dir / "api-zugang.json.neu", "alt");
  ::chmod((dir / "api-zugang.json.neu").c_str(), 0644);
  const auto an = mit([](Zugang& z) { z.aktiv = true; });
  speichern(dir, an);
  EXPECT_EQ(aus_text(lesen(dir / "api-zugang.json")), an);
  // A renamed file keeps its own mode. Had the leftover's 0644 survived, the settings file would
  // now carry it.
  ASSERT_EQ(::stat((dir / "api-zugang.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST(ZugangSpeichern, AFailureIsAnIoErrorAndLeavesTheFile) {
  store::testing::TempDir tmp;
  speichern(tmp.path(), Zugang{});
  // The temporary name taken by a directory: writing it fails.
  std::filesystem::create_directories(tmp / "api-zugang.json.neu");
  // A directory under that name blocks the write even for root, which mere permissions would not.
  try {
    speichern(tmp.path(), mit([](Zugang& z) { z.aktiv = true; }));
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "io");
    // Both languages are accepted because this test does not set a locale.
    EXPECT_TRUE(e.message().starts_with("Zugang der Schnittstelle nicht speicherbar: ") ||
                e.message().starts_with("Cannot save the interface access: "))
        << e.message();
  }
  // The failure hit the temporary name, before the real file was touched, so the earlier settings
  // are still complete.
  EXPECT_EQ(lesen(tmp / "api-zugang.json"), leer_text);
}

TEST(Schluessel, HasTheMarkerAndUrlSafeCharactersAndDiffersEachTime) {
  const auto a = neuer_schluessel();
  const auto b = neuer_schluessel();
  EXPECT_NE(a, b);
  for (const auto& k : {a, b}) {
    // 3 characters of marker plus 43, the length of 32 bytes in base64 without padding.
    EXPECT_EQ(k.size(), 46u);
    EXPECT_TRUE(k.starts_with("zv_"));
    EXPECT_EQ(k.substr(3).find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << k;
  }
}

TEST(Schluessel, DigestIsLowerCaseSha256Hex) {
  // The digest of "abc" is a published SHA-256 test value, so this pins the algorithm as well as
  // the lower-case spelling.
  EXPECT_EQ(hash_von("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hash_von(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_TRUE(gleich(hash_von("x"), hash_von("x")));
  EXPECT_FALSE(gleich(hash_von("x"), hash_von("y")));
  // Different lengths are unequal, even when one text is the start of the other.
  EXPECT_FALSE(gleich("abc", "abcd"));
}

class Sperre : public ::testing::Test {
 protected:
  // The variable belongs to the process, so a value left behind would lock the API for tests that
  // run later.
  void TearDown() override { ::unsetenv("ZENTAVIO_API_SPERRE"); }
};

TEST_F(Sperre, OnlyBlanksOrASingleZeroLeaveTheApiOpen) {
  ::unsetenv("ZENTAVIO_API_SPERRE");
  EXPECT_FALSE(gesperrt());
  struct Fall {
    const char* wert;
    bool gesperrt;
  };
  // Blanks are trimmed first, including the Unicode ones U+00A0 and U+2003. After that, nothing or
  // exactly one "0" leaves the API open. Anything else locks it, even "00" or "false", so a value
  // meant as "off" in another spelling errs towards locked.
  const Fall faelle[] = {{"", false}, {"   ", false}, {"0", false},    {" 0\t", false}, {"\u00a00\u2003", false},
                         {"1", true}, {"00", true},   {"false", true}, {"nein", true},  {"0 0", true}};
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.wert);
    ::setenv("ZENTAVIO_API_SPERRE", f.wert, 1);
    EXPECT_EQ(gesperrt(), f.gesperrt);
  }
}

TEST_F(Sperre, RunConditionAndExpiry) {
  ::unsetenv("ZENTAVIO_API_SPERRE");
  const std::int64_t t = 1'700'000'000;
  // Switch, key and expiry are all set, so each later check can take away one condition and see
  // its effect alone.
  auto z = mit([&](Zugang& x) {
    x.aktiv = true;
    x.hash = hash_von(neuer_schluessel());
    x.gueltig_bis = gueltig_bis_nach(t, 1);
  });
  EXPECT_EQ(*z.gueltig_bis, t + 86400);
  // The expiry is the first second that no longer counts: one day gives t + 86400, so t + 86399 is
  // still valid and t + 86400 is not.
  EXPECT_FALSE(abgelaufen(z, t + 86399));
  EXPECT_TRUE(abgelaufen(z, t + 86400));
  // The expired key keeps the server, whose key check then refuses it.
  EXPECT_TRUE(soll_laufen(z));

  ::setenv("ZENTAVIO_API_SPERRE", "1", 1);
  // The lock wins over settings that would otherwise run. It is lifted again before the next step,
  // so that the refusal there comes from aktiv alone.
  EXPECT_FALSE(soll_laufen(z));
  ::unsetenv("ZENTAVIO_API_SPERRE");
  z.aktiv = false;
  EXPECT_FALSE(soll_laufen(z));

  // A key without an expiry counts as expired at once and does not let the server run, so it
  // cannot become a key without end.
  const auto ohne_ablauf = mit([](Zugang& x) {
    x.aktiv = true;
    x.hash = hash_von("k");
  });
  EXPECT_FALSE(soll_laufen(ohne_ablauf));
  EXPECT_TRUE(abgelaufen(ohne_ablauf, t));
  EXPECT_FALSE(abgelaufen(Zugang{}, t)) << "without a key nothing expires";
}

TEST(Wahl, ReadsTheFiveSwitchesAndTheOptionalOptions) {
  // The unknown member "sonst" is skipped. The two options left out fall back to false and Keine.
  const auto w =
      wahl_lesen(R"({"aktiv":true,"im_netz":false,"anonym":false,"nutzer_anonym":true,"beispiele":true,"sonst":1})");
  ASSERT_TRUE(w) << w.error();
  EXPECT_FALSE(w->mindestgroesse);
  EXPECT_EQ(w->rundung, Rundung::Keine);
  Zugang z;
  // Key and expiry are not part of the choice, so anwenden must leave both as they are; the checks
  // on "h" and 5 below rely on these values.
  z.hash = "h";
  z.gueltig_bis = 5;
  anwenden(z, *w);
  EXPECT_TRUE(z.aktiv);
  EXPECT_FALSE(z.anonym);
  EXPECT_TRUE(z.nutzer_anonym);
  EXPECT_TRUE(z.beispiele);
  EXPECT_EQ(z.hash, "h");
  EXPECT_EQ(z.gueltig_bis, 5);

  const auto voll = wahl_lesen(
      R"({"aktiv":true,"im_netz":true,"anonym":true,"nutzer_anonym":false,"beispiele":false,"mindestgroesse":true,"rundung":"tag"})");
  ASSERT_TRUE(voll);
  EXPECT_TRUE(voll->mindestgroesse);
  EXPECT_EQ(voll->rundung, Rundung::Tag);

  // Stricter than reading the file, where a missing member takes its default: here each of the
  // five switches must be present, once, and as a boolean. The first text lacks beispiele, the
  // second repeats aktiv, the third gives it as a number, and the last has an unknown rounding.
  for (const char* falsch : {
           R"({"aktiv":true,"im_netz":false,"anonym":false,"nutzer_anonym":true})",
           R"({"aktiv":true,"aktiv":true,"im_netz":false,"anonym":false,"nutzer_anonym":true,"beispiele":true})",
           R"({"aktiv":1,"im_netz":false,"anonym":false,"nutzer_anonym":true,"beispiele":true})",
           R"({"aktiv":true,"im_netz":false,"anonym":false,"nutzer_anonym":true,"beispiele":true,"rundung":"woche"})",
       }) {
    SCOPED_TRACE(falsch);
    EXPECT_FALSE(wahl_lesen(falsch));
  }
}

TEST(Dienst, StartsWithTheLoadedSettingsAndEverythingElseFresh) {
  store::testing::TempDir tmp;
  schreiben(tmp / "api-zugang.json", R"({"aktiv": true})");
  auto store = store::Store::open_in_memory();
  const auto dienst = erstellen(tmp.path(), store);
  EXPECT_TRUE(dienst->zugang().aktiv);
  // The path comes from the directory passed in, not from the store, which lives in memory here.
  EXPECT_EQ(dienst->datenbank(), tmp / "zentavio.db");
  EXPECT_EQ(dienst->abrufe(), 0u);
  EXPECT_EQ(dienst->letzter_zugriff(), 0);
  EXPECT_EQ(dienst->fehler(), std::nullopt);
  // mit_einmal hands its slot to the function and returns that function's result, so the test can
  // see that the slot starts empty.
  EXPECT_FALSE(dienst->mit_einmal([](std::optional<Einmal>& slot) { return slot.has_value(); }));
  // The change is made in place by the function. The caller gets the changed settings back, and
  // later reads see them too.
  const auto geaendert = dienst->zugang_aendern([](Zugang& z) { z.im_netz = true; });
  EXPECT_TRUE(geaendert.im_netz);
  EXPECT_TRUE(dienst->zugang().im_netz);
}

}  // namespace
}  // namespace zv::api
