// The handover commands through the dispatcher: handing over into the exchange folder, a chosen
// file or the download folder, the mail message, the files handed to the running program.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "commands/handover.hpp"
#include "common/i18n.hpp"
#include "handover/geoeffnete_dateien.hpp"
#include "handover/stab.hpp"
#include "handover/staffelstab.hpp"
#include "run/start.hpp"
#include "bank/questions.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "support/command_bench.hpp"
#include "transfer/zvx.hpp"

namespace zv::commands::handover {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The first eight characters, 1a2b3c4d, reappear in the package file names expected below; the
// whole value is what packages and records give as the root.
constexpr const char* kUid = "1a2b3c4d000000000000000000000001";

// Owns one fresh directory for the length of a test and deletes it with all its contents at the
// end.
struct TempDir {
  TempDir() {
    // mkdtemp overwrites the six X in place, so the template must be a writable array and not a
    // pointer to a literal.
    char muster[] = "/tmp/zv-befehle-XXXXXX";
    path = ::mkdtemp(muster);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

// Returns the bytes unchanged. A file that cannot be opened gives an empty string, which lets the
// mail test poll a log that does not exist yet.
std::string lesen(const fs::path& p) {
  std::ifstream ein(p, std::ios::binary);
  std::stringstream s;
  s << ein.rdbuf();
  return s.str();
}

// Replaces earlier contents and writes by length, so the invalid UTF-8 of the mailbox test arrives
// byte for byte. The folder must exist already.
void schreiben(const fs::path& p, std::string_view daten) {
  std::ofstream aus(p, std::ios::binary | std::ios::trunc);
  aus.write(daten.data(), static_cast<std::streamsize>(daten.size()));
}

// directory_iterator promises no order; a set makes the comparison independent of it.
std::set<std::string> namen_in(const fs::path& ordner) {
  std::set<std::string> namen;
  for (const auto& e : fs::directory_iterator(ordner)) namen.insert(e.path().filename().string());
  return namen;
}

// The account's full name as the system's user database keeps it, else its login name.
std::string konto_name() {
  // A uid without an entry gives a null pointer; the expected sender name is then empty.
  const passwd* pw = ::getpwuid(::getuid());
  if (!pw) return "";
  std::string voll = pw->pw_gecos ? pw->pw_gecos : "";
  // The field holds comma-separated parts with the full name first: "Ada,Raum 2" becomes "Ada".
  // Without a comma find returns npos and substr keeps everything.
  voll = voll.substr(0, voll.find(','));
  while (!voll.empty() && voll.back() == ' ') voll.pop_back();
  while (!voll.empty() && voll.front() == ' ') voll.erase(0, 1);
  // A field such as " ,Raum 2" is trimmed to nothing and therefore also ends at the login name.
  return voll.empty() ? std::string(pw->pw_name) : voll;
}

// Gives each test its own directory, in-memory store and topic 1 with one open question, and sends
// commands by name through the registry. The topic is built to show rules at work: its name holds
// a colon and a slash that cannot stay in a file name, and its note "geheim" may travel only on
// request.
class Befehle : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests compare German message texts, so the locale has to be set before a command
    // produces one.
    common::i18n::set_locale("de");
    bind(b.registry);
    b.app.dir = tmp.path / "daten";
    fs::create_directories(*b.app.dir);
    fs::create_directories(austausch);
    b.state.store = std::make_shared<store::Store>(store::Store::open_in_memory());
    b.state.geoeffnete_dateien = std::make_shared<zv::handover::GeoeffneteDateien>();
    b.state.store->with([](SQLite::Database& db) {
      db.exec(std::string("INSERT INTO topics (id, parent_id, name, sort_order, uid, note) VALUES "
                          "(1, NULL, 'Mathe: Brüche/Teil 2', 0, '") +
              kUid + "', 'geheim')");
      // This one question is the "questions": 1 in the hand-over report.
      zv::bank::questions::QuestionInput frage;
      frage.topic_id = 1;
      frage.qtype = "open";
      frage.title = "F1";
      frage.body_md = "Text";
      frage.options_json = "{}";
      zv::bank::questions::question_create(db, frage);
    });
  }
  // Expects success and returns the parsed answer. After a failure it records the error and
  // returns null, so the test runs on; a command that was not registered shows up as "unbound".
  json ok(const std::string& name, const json& args) {
    const auto a = b.call(name, args.dump());
    EXPECT_TRUE(a && a->ok) << name << ": " << (a ? a->json : "unbound");
    return a && a->ok ? a->value() : json();
  }
  // Counterpart of ok: expects a refusal and returns its JSON with code and message. If the
  // command succeeds after all, its answer is returned and comparisons with the error fail as
  // well.
  json fehler(const std::string& name, const json& args) {
    const auto a = b.call(name, args.dump());
    EXPECT_TRUE(a && !a->ok) << name << ": " << (a ? a->json : "unbound");
    return a ? a->value() : json();
  }
  // Hands topic 1 over as a read-only copy. Keys in extra are added or replace the defaults, such
  // as path, ziel or notes. The blanks around Bea let the tests see that the partner is stored
  // trimmed.
  json weitergeben(json extra = json::object()) {
    json args = {{"art", "topic"}, {"id", 1}, {"partner", " Bea "}, {"stab", false}};
    args.update(extra);
    return ok("staffelstab_weitergeben", args);
  }
  // Highest run known for the root, 0 while none is recorded; tests use it to see whether a
  // hand-over consumed a number.
  std::int64_t lauf_hier() {
    return b.state.store->with([](SQLite::Database& db) { return zv::handover::stab::letzter_lauf(db, kUid); });
  }
  // Declared first because austausch is initialised from its path, and members are initialised in
  // declaration order. It is also destroyed last, so the directory goes only after the bench.
  TempDir tmp;
  fs::path austausch = tmp.path / "austausch";
  testing::Bench b;
};

TEST_F(Befehle, IntoTheExchangeFolderUnderFreeNames) {
  // Without a path, a ziel or a folder in the settings there is no destination. The refusal
  // consumes no run: the first success below is still run 1.
  EXPECT_EQ(fehler("staffelstab_weitergeben", {{"art", "topic"}, {"id", 1}, {"partner", "Bea"}, {"stab", false}}),
            (json{{"code", "invalid"}, {"message", "Kein Austauschordner eingestellt"}}));
  // A refused folder is not stored either; the setting read next is still null.
  EXPECT_EQ(fehler("austausch_ordner_set", {{"pfad", (tmp.path / "fehlt").string()}})["message"],
            "Der Ordner existiert nicht");
  EXPECT_EQ(ok("austausch_ordner", json::object()), nullptr);
  // The blanks around the path are dropped before it is stored, as the value read back shows.
  ok("austausch_ordner_set", {{"pfad", " " + austausch.string() + " "}});
  EXPECT_EQ(ok("austausch_ordner", json::object()), austausch.string());

  // Occupies the name that run 2 would take. The hand-over has to move on to "-2 (2).zvx" and
  // leave this file as it is.
  schreiben(austausch / "Mathe- Brüche-Teil 2-1a2b3c4d-2.zvx", "fremd");
  const json erster = weitergeben();
  // Parsed objects sort their keys, so this compares contents only; the raw text is needed to see
  // the order. In the file name the colon and the slash have each become a hyphen.
  EXPECT_EQ(erster.dump(), json({{"name", "Mathe: Brüche/Teil 2"},
                                 {"lauf", 1},
                                 {"pfad", (austausch / "Mathe- Brüche-Teil 2-1a2b3c4d-1.zvx").string()},
                                 {"topics", 1},
                                 {"questions", 1},
                                 {"media", 0},
                                 {"missing_media", json::array()}})
                               .dump());
  // The key order is part of the answer.
  EXPECT_TRUE(b.call("staffelstab_weitergeben", R"({"art":"topic","id":1,"partner":"Bea","stab":false})")
                  ->json.starts_with(R"({"name":"Mathe: Brüche/Teil 2","lauf":2,"pfad":")"));
  const json dritter = weitergeben({{"notes", true}});
  EXPECT_EQ(dritter["pfad"], (austausch / "Mathe- Brüche-Teil 2-1a2b3c4d-3.zvx").string());
  // Four files from three hand-overs: the one already there and the packages of runs 1, 2 and 3,
  // with run 2 under the evasive name.
  EXPECT_EQ(namen_in(austausch),
            (std::set<std::string>{"Mathe- Brüche-Teil 2-1a2b3c4d-1.zvx", "Mathe- Brüche-Teil 2-1a2b3c4d-2.zvx",
                                   "Mathe- Brüche-Teil 2-1a2b3c4d-2 (2).zvx", "Mathe- Brüche-Teil 2-1a2b3c4d-3.zvx"}));
  EXPECT_EQ(lesen(austausch / "Mathe- Brüche-Teil 2-1a2b3c4d-2.zvx"), "fremd");

  // Run 1 was made without notes and run 3 with them, so the same topic note is empty in one
  // package and "geheim" in the other.
  const auto ohne = zv::transfer::zvx::read(erster["pfad"].get<std::string>()).bundle;
  ASSERT_TRUE(ohne.staffelstab.has_value());
  EXPECT_EQ(ohne.staffelstab->an, "Bea");
  EXPECT_EQ(ohne.staffelstab->lauf, 1);
  EXPECT_EQ(ohne.topics.at(0).note, "");
  EXPECT_EQ(zv::transfer::zvx::read(dritter["pfad"].get<std::string>()).bundle.topics.at(0).note, "geheim");

  // Records: read-only copies, the baton stays here.
  const json liste = ok("staffelstab_liste", json::object());
  // Repeated hand-overs of one root update a single record, while its history gains a line each
  // time: one entry, three events.
  ASSERT_EQ(liste.size(), 1u);
  EXPECT_EQ(liste[0]["inhaber"], "ich");
  EXPECT_EQ(liste[0]["partner"], "Bea");
  EXPECT_EQ(liste[0]["lauf"], 3);
  // Copies alone do not make a record visible; that takes a baton that has moved or lies with the
  // colleague.
  EXPECT_EQ(liste[0]["sichtbar"], false);
  EXPECT_EQ(liste[0]["lokal_id"], 1);
  EXPECT_EQ(liste[0]["verlauf_kurz"].size(), 3u);
  EXPECT_EQ(ok("staffelstab_verlauf", {{"art", "topic"}, {"id", 1}}).size(), 3u);
  EXPECT_EQ(ok("staffelstab_fuer_thema", {{"topicId", 1}})["wurzel_uid"], kUid);
  // An id that does not exist is an error here, to be told apart from a topic that is merely not
  // shared.
  EXPECT_EQ(fehler("staffelstab_zustand", {{"art", "topic"}, {"id", 99}})["code"], "not_found");
}

TEST_F(Befehle, ThePackageNamesTheSenderGivenInTheSettingsElseTheAccount) {
  ok("austausch_ordner_set", {{"pfad", austausch.string()}});
  // null stands for leaving vonName out altogether. A name of blanks counts as not given, and a
  // real one is trimmed before it goes into the package.
  const std::pair<json, std::string> faelle[] = {
      {nullptr, konto_name()}, {"  ", konto_name()}, {" Dr. Ada Lovelace ", "Dr. Ada Lovelace"}};
  for (const auto& [gegeben, erwartet] : faelle) {
    SCOPED_TRACE(gegeben.dump());
    const json bericht = weitergeben(gegeben.is_null() ? json::object() : json{{"vonName", gegeben}});
    const auto paket = zv::transfer::zvx::read(bericht["pfad"].get<std::string>()).bundle;
    ASSERT_TRUE(paket.staffelstab.has_value());
    EXPECT_EQ(paket.staffelstab->von_name, erwartet);
  }
}

// The package file and its record belong together: when the record cannot be written, neither
// destination may keep a file.
TEST_F(Befehle, AFailedRecordLeavesNoPackage) {
  ok("austausch_ordner_set", {{"pfad", austausch.string()}});
  b.state.store->with([](SQLite::Database& db) {
    // The trigger aborts the insert into the history, so the hand-over fails at its record and
    // reports the code "db".
    db.exec("CREATE TRIGGER kaputt BEFORE INSERT ON staffelstab_verlauf BEGIN SELECT RAISE(ABORT, 'kaputt'); END");
  });
  // The empty object leaves the destination to the exchange folder; the other one names a file of
  // its own.
  for (const json& ziel : {json::object(), json{{"path", (tmp.path / "gewaehlt.zvx").string()}}}) {
    json args = {{"art", "topic"}, {"id", 1}, {"partner", "Bea"}, {"stab", true}};
    args.update(ziel);
    const json f = fehler("staffelstab_weitergeben", args);
    EXPECT_EQ(f["code"], "db") << f.dump();
  }
  EXPECT_TRUE(namen_in(austausch).empty());
  EXPECT_FALSE(fs::exists(tmp.path / "gewaehlt.zvx"));
  // The failed attempts leave no run behind, so the next hand-over would again be run 1.
  EXPECT_EQ(lauf_hier(), 0);
}

TEST_F(Befehle, ChosenFilesAndTheDownloadFolder) {
  // Unlike in the exchange folder, an existing file at a chosen path is replaced: reading it below
  // must yield a package and not "alt".
  schreiben(tmp.path / "da.zvx", "alt");
  struct Fall {
    std::string pfad, geschrieben;
  };
  // The ending is recognised whatever its case, so gross.ZVX keeps its name. Anything else gets
  // .zvx appended and not exchanged: text.json becomes text.json.zvx.
  const std::vector<Fall> faelle = {
      {"gross.ZVX", "gross.ZVX"}, {"ohne", "ohne.zvx"}, {"text.json", "text.json.zvx"}, {"da.zvx", "da.zvx"}};
  for (const auto& f : faelle) {
    const json r = weitergeben({{"path", (tmp.path / f.pfad).string()}});
    EXPECT_EQ(r["pfad"], (tmp.path / f.geschrieben).string());
    EXPECT_EQ(zv::transfer::zvx::read(tmp.path / f.geschrieben).bundle.staffelstab->wurzel, kUid) << f.pfad;
  }
  // Each of the four files took a run of its own, which is why the mail package below is number 5.
  EXPECT_EQ(lauf_hier(), 4);

  // The download folder as the desktop names it, made when missing.
  const fs::path konfig = tmp.path / "konfig";
  fs::create_directories(konfig);
  // Desktop settings file that maps the download folder. Geladen does not exist at this point, so
  // the hand-over has to create it.
  schreiben(konfig / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + (tmp.path / "Geladen").string() + "\"\n");
  ::setenv("XDG_CONFIG_HOME", konfig.c_str(), 1);
  // No exchange folder is set in this test; success shows that ziel "mail" needs neither that
  // setting nor a path.
  const json r = weitergeben({{"ziel", "mail"}});
  EXPECT_EQ(r["pfad"], (tmp.path / "Geladen" / "Mathe- Brüche-Teil 2-1a2b3c4d-5.zvx").string());
  EXPECT_TRUE(fs::is_regular_file(r["pfad"].get<std::string>()));
}

TEST_F(Befehle, MailOpensFolderAndLinkWithoutAShell) {
  // A stand-in for xdg-open that notes its arguments.
  const fs::path bin = tmp.path / "bin";
  fs::create_directories(bin);
  const fs::path log = tmp.path / "oeffner.log";
  // Each call appends its first argument as one line. The script relies only on /bin/sh and its
  // printf, so it still runs when PATH holds nothing but this folder.
  schreiben(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const fs::path paket = tmp.path / "p a k e t.zvx";
  schreiben(paket, "x");
  // Kept for the end of the test, since PATH is process-wide. getenv returns null for an unset
  // variable, which must not reach the string constructor.
  const std::string alter_pfad = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", bin.c_str(), 1);

  EXPECT_EQ(
      ok("staffelstab_mail", {{"pfad", paket.string()}, {"betreff", "Paket für dich"}, {"text", "a+b & c\r\n~-._"}}),
      nullptr);
  // The opened programs may write after the command has returned, and in either order. Hence a
  // set, polled for at most 200 times 20 ms, about four seconds.
  std::set<std::string> zeilen;
  for (int i = 0; i < 200 && zeilen.size() < 2; ++i) {
    std::this_thread::sleep_for(20ms);
    std::istringstream ein(lesen(log));
    // Starts afresh on each round; otherwise a line caught half written would stay in the set
    // beside its complete form.
    zeilen.clear();
    for (std::string z; std::getline(ein, z);) zeilen.insert(z);
  }
  // The folder of the package and the mail link arrive as one argument each. A shell would have
  // cut the link at its unquoted ampersand.
  EXPECT_EQ(zeilen, (std::set<std::string>{tmp.path.string(),
                                           "mailto:?subject=Paket%20f%C3%BCr%20dich&body=a%2Bb%20%26%20c%0D%0A~-._"}));

  EXPECT_EQ(fehler("staffelstab_mail", {{"pfad", (tmp.path / "fehlt.zvx").string()}, {"betreff", ""}, {"text", ""}}),
            (json{{"code", "invalid"}, {"message", "Das Paket wurde nicht gefunden"}}));
  // A folder exists but is no package file, so it gets the same refusal as a missing one.
  EXPECT_EQ(fehler("staffelstab_mail", {{"pfad", tmp.path.string()}, {"betreff", ""}, {"text", ""}})["message"],
            "Das Paket wurde nicht gefunden");
  ::setenv("PATH", (tmp.path / "leer").c_str(), 1);
  // PATH now names a folder that does not exist, so xdg-open cannot be found and the message ends
  // with the system's own text for that error.
  const json f = fehler("staffelstab_mail", {{"pfad", paket.string()}, {"betreff", "x"}, {"text", "y"}});
  ::setenv("PATH", alter_pfad.c_str(), 1);
  EXPECT_EQ(f["message"], "Das E-Mail-Programm konnte nicht geöffnet werden: No such file or directory");
}

TEST_F(Befehle, MailboxReadsCompleteMessagesOnce) {
  const fs::path postfach = tmp.path / "postfach";
  fs::create_directories(postfach);
  struct Nachricht {
    std::string name, inhalt;
    bool bleibt;
  };
  // A message is a file ending in exactly .txt with one path per line. The first one shows blanks
  // and carriage returns trimmed and the empty line skipped. Files with other endings, the
  // upper-case one included, are neither read nor removed.
  const std::vector<Nachricht> nachrichten = {
      {"1-1.txt", " /x/a.zvx \r\n\r\n/x/b.zvx\r\n", false},
      {"2-2.txt", "/x/\xff\xfe.zvx", false},  // not UTF-8: removed, nothing reported
      {"3-3.txt", "/x/a.zvx", false},         // the same file twice is reported twice
      {"4-4.TXT", "/x/gross.zvx", true},
      {"5-5.tmp", "/x/halb.zvx", true},
  };
  for (const auto& n : nachrichten) schreiben(postfach / n.name, n.inhalt);
  // The expected list is ordered, so messages have to be taken by name, 1-1 before 3-3, and not as
  // the directory happens to list them.
  EXPECT_EQ(zv::handover::staffelstab::postfach_leeren(postfach),
            (std::vector<std::string>{"/x/a.zvx", "/x/b.zvx", "/x/a.zvx"}));
  std::set<std::string> uebrig;
  for (const auto& n : nachrichten)
    if (n.bleibt) uebrig.insert(n.name);
  EXPECT_EQ(namen_in(postfach), uebrig);
  // Reading removes a message, so a second pass finds nothing although two files are still in the
  // folder.
  EXPECT_TRUE(zv::handover::staffelstab::postfach_leeren(postfach).empty());
}

TEST_F(Befehle, SecondStartHandsRelativePathsToTheFirstInOneEvent) {
  const fs::path arbeit = tmp.path / "arbeit";
  fs::create_directories(arbeit / "sub");
  schreiben(arbeit / "a.zvx", "a");
  schreiben(arbeit / "sub" / "B.ZVX", "b");
  const fs::path vorher = fs::current_path();
  // The deposited paths are relative and have to be resolved against the folder the second start
  // runs in.
  fs::current_path(arbeit);
  zv::handover::staffelstab::postfach_ablegen(*b.app.dir, {"a.zvx", "sub/B.ZVX"});
  // Changing the folder before the mailbox is read proves that the message holds absolute paths;
  // relative ones would now point below the root directory.
  fs::current_path("/");
  auto app = std::make_shared<testing::FakeApp>();
  run::start::postfach_beobachten(app, b.state.geoeffnete_dateien, *b.app.dir);
  // Waits at most about six seconds and stops at the first event. The watcher can add events
  // meanwhile, so the list is read only under the mutex.
  for (int i = 0; i < 300; ++i) {
    std::this_thread::sleep_for(20ms);
    std::lock_guard lock(app->mutex);
    if (!app->events.empty()) break;
  }
  // Restored before the first ASSERT, which leaves the test on failure and would otherwise pass
  // the changed folder on to later tests.
  fs::current_path(vorher);
  {
    std::lock_guard lock(app->mutex);
    // Two files give one event, and it carries no data: it only tells the receiver to fetch the
    // paths with dateien_geoeffnet_abholen.
    ASSERT_EQ(app->events.size(), 1u);
    EXPECT_EQ(app->events[0].first, "datei-geoeffnet");
    EXPECT_TRUE(app->events[0].second.is_null());
  }
  EXPECT_EQ(ok("dateien_geoeffnet_abholen", json::object()),
            (json{(arbeit / "a.zvx").string(), (arbeit / "sub" / "B.ZVX").string()}));
  // Fetching empties the list, so no path is delivered twice.
  EXPECT_EQ(ok("dateien_geoeffnet_abholen", json::object()), json::array());
}

}  // namespace
}  // namespace zv::commands::handover
