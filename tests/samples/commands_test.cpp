/*
 * Drives the sample commands end to end: a call goes by name through the bench's registry, reads
 * an edition from the resource folder, copies images into the data folder and changes an in-memory
 * store. The fixture's helpers hand back the answer as parsed JSON or as sent text, and SQL shows
 * what landed in the store. Some tests skip the registry and call functions of commands::samples
 * directly. Folder and store are new for each test, but the locale outlives a test, so SetUp sets
 * German, on which most expected messages depend.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "commands/samples.hpp"
#include "common/i18n.hpp"
#include "fixture.hpp"
#include "live/session_manager.hpp"
#include "media/media.hpp"
#include "support/command_bench.hpp"

namespace zv::samples_test {
namespace {

// A bench whose resource folder holds the fixture editions and one image.
struct Commands : ::testing::Test {
  // Declared before the bench and so destroyed after it: the folder goes once nothing in the bench
  // can still use paths inside it.
  Ordner ordner;
  testing::Bench bench;
  std::string bild = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  // Named by the SHA-256 of its content, so a file whose content differs from its name can be told
  // as damaged. `bild` has to stay declared above, since members are initialised in that order.
  std::string bild_name = media::sha256_hex(bild) + ".svg";

  void SetUp() override {
    common::i18n::set_locale("de");
    const auto res = ordner.pfad / "res" / "beispieldaten";
    std::filesystem::create_directories(res / "media");
    beispieldatei(res / "zentavio.db", "de");
    beispieldatei(res / "zentavio.en.db", "en");
    std::ofstream(res / "media" / bild_name) << bild;
    // "daten" is not created here. The restore test finds its image below it, so the command has
    // to make the folder.
    bench.app.dir = ordner.pfad / "daten";
    bench.app.resources = ordner.pfad / "res";
    bench.state.store = std::make_shared<store::Store>(store::Store::open_in_memory());
    bench.state.session_manager = std::make_shared<live::SessionManager>();
    commands::samples::bind(bench.registry);
  }
  // A failed EXPECT does not end the test, hence the second look at `a`: an unbound command yields
  // null JSON, and the caller goes on with that.
  nlohmann::json ok(const std::string& name, std::string_view args = "{}") {
    const auto a = bench.call(name, args);
    EXPECT_TRUE(a && a->ok) << name << ": " << (a ? a->json : "unbound");
    return a ? a->value() : nlohmann::json();
  }
  // The answer as sent: records keep their declared member order.
  std::string roh(const std::string& name, std::string_view args = "{}") {
    // nlohmann::json sorts object keys, so a parsed answer could not show the member order; the
    // text is handed on as it came.
    const auto a = bench.call(name, args);
    EXPECT_TRUE(a && a->ok) << name;
    return a ? a->json : std::string();
  }
  // An unbound command does not pass as a refusal: there must be an answer, and its `ok` must be
  // false.
  nlohmann::json abgelehnt(const std::string& name, std::string_view args = "{}") {
    const auto a = bench.call(name, args);
    EXPECT_TRUE(a && !a->ok) << name;
    return a ? a->value() : nlohmann::json();
  }
  template <class T = std::int64_t>
  T lies(const std::string& query) {
    return bench.state.store->with([&](SQLite::Database& db) { return wert<T>(db, query); });
  }
};

// The language is matched exactly: "en" picks the English edition, while "EN", "en-GB" and the
// empty string fall back to the German file.
TEST_F(Commands, SourceFileByLanguage) {
  struct Fall {
    const char* lang;
    const char* datei;
  };
  for (const auto& f : {Fall{"en", "zentavio.en.db"}, Fall{"de", "zentavio.db"}, Fall{"EN", "zentavio.db"},
                        Fall{"en-GB", "zentavio.db"}, Fall{"", "zentavio.db"}})
    EXPECT_EQ(commands::samples::samples_source(bench.app, f.lang), ordner.pfad / "res" / "beispieldaten" / f.datei)
        << f.lang;
  // With `resources` unset there is no folder to build a path from, so the call has to throw; a
  // normal return reaches ADD_FAILURE.
  bench.app.resources.reset();
  try {
    commands::samples::samples_source(bench.app, "de");
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_EQ(e.message(), "Mitgelieferte Beispieldaten nicht gefunden: no resources");
  }
}

TEST_F(Commands, RestoreInstallsTheEditionOfTheLanguageWithItsImages) {
  const auto s = nlohmann::json::parse(roh("samples_restore", R"({"lang":"en","set":"einstieg"})"));
  // The two topics are the topic and its child, and the two playlists are the plan and its
  // section, which is a playlist row of its own. Restore must have answered with these same
  // counts, which the comparison with `s` below checks.
  EXPECT_EQ(roh("samples_status", R"({"set":"einstieg"})"),
            R"({"courses":1,"participants":3,"sessions":2,"topics":2,"questions":2,"scenarios":0,"playlists":2})");
  EXPECT_EQ(lies<std::string>("SELECT name FROM courses"), "Course");
  // The English edition carries the German texts as its language variant.
  EXPECT_EQ(
      lies<std::string>("SELECT json_extract(i18n_json, '$.de.title') FROM questions WHERE title = 'Question one'"),
      "Frage eins");
  EXPECT_TRUE(std::filesystem::exists(ordner.pfad / "daten" / "media" / bild_name));
  EXPECT_EQ(ok("samples_status", R"({"set":"einstieg"})"), s);
  EXPECT_EQ(ok("samples_sets").size(), 3u);
}

// The file's content does not match the hash in its name, and a restore still leaves it alone: a
// taken name is enough. Replacing such a file is left to bilder_richten.
TEST_F(Commands, AnExistingImageIsNeverOverwritten) {
  std::filesystem::create_directories(ordner.pfad / "daten" / "media");
  std::ofstream(ordner.pfad / "daten" / "media" / bild_name) << "eigen";
  ok("samples_restore", R"({"lang":"de"})");
  std::ifstream in(ordner.pfad / "daten" / "media" / bild_name);
  std::string inhalt((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(inhalt, "eigen");
}

// Images are copied before the database is touched. A failed copy therefore has to leave no topics
// behind, and no image under its final name.
TEST_F(Commands, AFailedImageCopyStopsBeforeTheDatabase) {
  // A folder where the copy's temporary file would go makes the copy fail, also for root.
  const auto media = ordner.pfad / "daten" / "media";
  std::filesystem::create_directories(media / (bild_name + ".neu"));
  const auto e = abgelehnt("samples_restore", R"({"lang":"de"})");
  EXPECT_EQ(e["code"], "io");
  // The text after the file name is the reason for the failure, which differs between systems, so
  // the comparison stops before it.
  EXPECT_TRUE(e["message"].get<std::string>().starts_with("Beispiel-Bilder nicht kopiert: " + bild_name + ": "))
      << e.dump();
  EXPECT_EQ(lies("SELECT count(*) FROM topics"), 0);
  EXPECT_FALSE(std::filesystem::exists(media / bild_name));
}

TEST_F(Commands, RestoreAndRemoveAreRefusedWhileASessionOfTheSetRuns) {
  ok("samples_restore", R"({"lang":"de"})");
  // The sessions all come from "einstieg", as "fragetypen" has none, so the smallest id belongs to
  // the set that the commands below ask for.
  const auto sample_session = lies("SELECT min(id) FROM sessions");
  // The installed session has channels but no engine behind them. `engine` and `rx` live to the
  // end of the test, so the receiving ends still exist while the commands run.
  auto engine = rt::mpsc::channel<session::EngineCmd>(8);
  auto [tx, rx] = rt::watch::channel<bool>(false);
  live::ActiveSession s;
  s.cmd = engine.sender;
  s.server.shutdown = std::make_unique<rt::watch::Sender<bool>>(std::move(tx));
  s.session_id = sample_session;
  bench.state.session_manager->install(std::move(s));
  const auto vorher = bench.state.store->with([](SQLite::Database& db) { return zeilen(db); });
  for (const auto& [locale, anfang] : {std::pair{"de", "Gerade läuft eine Session mit diesen Beispielen."},
                                       std::pair{"en", "A session using these samples is running right now."}}) {
    common::i18n::set_locale(locale);
    // The last pair names no set and so means all of them. That includes the one in use, and the
    // whole removal is refused, not just the part for that set.
    for (const auto& [name, args] :
         {std::pair{"samples_restore", R"({"lang":"de","set":"einstieg"})"},
          std::pair{"samples_remove", R"({"set":"einstieg"})"}, std::pair{"samples_remove", "{}"}}) {
      const auto e = abgelehnt(name, args);
      EXPECT_EQ(e["code"], "invalid");
      EXPECT_TRUE(e["message"].get<std::string>().starts_with(anfang)) << e.dump();
    }
  }
  common::i18n::set_locale("de");
  EXPECT_EQ(bench.state.store->with([](SQLite::Database& db) { return zeilen(db); }), vorher);
  // A running session that uses nothing of the set does not block it.
  ok("samples_remove", R"({"set":"fragetypen"})");
}

TEST_F(Commands, OutdatedAndAcknowledge) {
  ok("samples_restore", R"({"lang":"de"})");
  EXPECT_EQ(ok("samples_outdated", R"({"lang":"de"})"), nlohmann::json::array());
  // A new edition of "einstieg" ships.
  const auto res = ordner.pfad / "res" / "beispieldaten";
  // Writes both editions again at the same paths, with stand "e2" for "einstieg" and the unchanged
  // "f1" for "fragetypen". Recorded e1 against shipped e2 makes the first outdated; the second
  // must not be reported.
  beispieldatei(res / "zentavio.db", "de", saetze("e2", "f1"));
  beispieldatei(res / "zentavio.en.db", "en", saetze("e2", "f1"));
  EXPECT_EQ(roh("samples_outdated", R"({"lang":"de"})"), R"([{"set":"einstieg","lang":"de"}])");
  // Acknowledging with another language keeps the recorded one; an unknown name is passed over.
  EXPECT_TRUE(ok("samples_acknowledge", R"({"lang":"en","sets":["einstieg","gibtsnicht"]})").is_null());
  // The row takes over the shipped stand "e2" but keeps "de" although the call said "en", because
  // the installed rows still come from the German edition.
  EXPECT_EQ(lies<std::string>("SELECT stand || '/' || lang FROM sample_stand WHERE set_name = 'einstieg'"), "e2/de");
  EXPECT_EQ(ok("samples_outdated", R"({"lang":"de"})"), nlohmann::json::array());
  // Without its stand row a present set is outdated with no language; without courses it is not listed.
  bench.state.store->with([](SQLite::Database& db) { db.exec("DELETE FROM sample_stand"); });
  EXPECT_EQ(roh("samples_outdated", R"({"lang":"de"})"),
            R"([{"set":"fragetypen","lang":null},{"set":"einstieg","lang":null}])");
  ok("samples_remove", R"({"set":"fragetypen"})");
  EXPECT_EQ(roh("samples_outdated", R"({"lang":"de"})"), R"([{"set":"einstieg","lang":null}])");
  // A set without a row takes the given language.
  ok("samples_acknowledge", R"({"lang":"en","sets":["einstieg"]})");
  EXPECT_EQ(lies<std::string>("SELECT lang FROM sample_stand WHERE set_name = 'einstieg'"), "en");
}

// Set names are compared exactly, capitals included. The second name carries a quote and SQL and
// gets the same answer as a mere misspelling.
TEST_F(Commands, BadSetNamesAreRefused) {
  for (const char* args : {R"({"set":"Einstieg"})", R"({"set":"x'; DROP TABLE topics; --"})"}) {
    EXPECT_EQ(abgelehnt("samples_status", args)["message"], "Unbekannter Beispiel-Satz");
    EXPECT_EQ(abgelehnt("samples_remove", args)["message"], "Unbekannter Beispiel-Satz");
  }
  // No name stands for all sets; leaving `set` out does that.
  EXPECT_EQ(abgelehnt("samples_restore", R"({"lang":"de","set":"alles"})")["message"], "Unbekannter Beispiel-Satz");
  EXPECT_EQ(lies("SELECT count(*) FROM topics"), 0);
}

// The language part decides, whatever its case: "DE-at" gives "de". The other locales here end at
// English, as do a missing one and the single letter "d".
TEST_F(Commands, StartLanguageFromTheSystemLocale) {
  struct Fall {
    std::optional<std::string_view> locale;
    const char* lang;
  };
  for (const auto& f : {Fall{"de_DE.UTF-8", "de"}, Fall{"DE-at", "de"}, Fall{"de", "de"}, Fall{"fr_FR", "en"},
                        Fall{"d", "en"}, Fall{std::nullopt, "en"}, Fall{"en_US", "en"}})
    EXPECT_EQ(commands::samples::startsprache(f.locale), f.lang) << f.locale.value_or("none");
}

TEST_F(Commands, AFailedFirstFillIsTriedAgainAtTheNextStart) {
  auto& store = *bench.state.store;
  // This folder does not exist, so the fill fails. The call still returns normally, since a throw
  // would end the test, and it leaves the flag unset, which is what makes the next start try
  // again.
  bench.app.resources = ordner.pfad / "leer";
  commands::samples::beim_start(bench.app, store, false, "de_DE");
  EXPECT_EQ(lies("SELECT count(*) FROM einstellungen WHERE schluessel = 'beispiele.erstbefuellung'"), 0);
  bench.app.resources = ordner.pfad / "res";
  commands::samples::beim_start(bench.app, store, true, "de_DE");
  EXPECT_EQ(lies("SELECT count(*) FROM einstellungen WHERE schluessel = 'beispiele.erstbefuellung'"), 1);
  // "Kurs" and not "Course": the edition was chosen from "de_DE".
  EXPECT_EQ(lies<std::string>("SELECT name FROM courses ORDER BY id LIMIT 1"), "Kurs");
  // Flag set: a later start installs nothing, even after the set was removed.
  ok("samples_remove");
  // The flag decides, not whether sample rows are present; otherwise each start would bring back
  // what the teacher had removed.
  commands::samples::beim_start(bench.app, store, true, "de_DE");
  EXPECT_EQ(lies("SELECT count(*) FROM courses"), 0);
}

// Unlike a restore, the repair does not stop at a taken name: it replaces a file whose content
// does not fit the hash it is named by.
TEST_F(Commands, RepairReplacesADamagedImage) {
  const auto media = ordner.pfad / "daten" / "media";
  std::filesystem::create_directories(media);
  std::ofstream(media / bild_name) << "kaputt und anders lang";
  ::testing::internal::CaptureStderr();
  commands::samples::bilder_richten(bench.app, std::nullopt);
  const auto fehler = ::testing::internal::GetCapturedStderr();
  std::ifstream in(media / bild_name);
  std::string inhalt((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(inhalt, bild);
  EXPECT_EQ(fehler, "1 Beispiel-Bilder in " + media.string() + " ersetzt (Inhalt passte nicht zum Namen)\n");
}

}  // namespace
}  // namespace zv::samples_test
