// The two take-over commands through the dispatcher: packages written as files, the refusals with
// their texts, and a database that stays as it was after each of them.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <limits>

#include "commands/staffelstab_uebernahme.hpp"
#include "common/i18n.hpp"
#include "handover/baum.hpp"
#include "handover/stab.hpp"
#include "live/session_manager.hpp"
#include "bank/questions.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "support/command_bench.hpp"
#include "transfer/bundle.hpp"

namespace zv::commands::staffelstab_uebernahme {
namespace {

namespace fs = std::filesystem;
namespace sql = store::sql;
using nlohmann::json;
using Db = SQLite::Database;

// The uids planted by pflanze_baum. A package that uses them meets rows that exist here; other
// uids stand for foreign content.
constexpr const char* kMathe = "aaaa0000000000000000000000000001";
constexpr const char* kBruch = "aaaa0000000000000000000000000002";
constexpr const char* kKuerzen = "aaaa0000000000000000000000000003";
constexpr const char* kWoche = "bbbb0000000000000000000000000010";
constexpr const char* kTag = "bbbb0000000000000000000000000011";

struct TempDir {
  TempDir() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char muster[] = "/tmp/zv-uebernahme-XXXXXX";
    path = ::mkdtemp(muster);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

transfer::TopicX thema(const char* name, const char* uid) {
  transfer::TopicX t;
  t.name = name;
  t.uid = uid;
  return t;
}

// The key is valid only within the package: playlist items refer to a question by it.
transfer::QuestionX frage(const char* title, const char* key) {
  transfer::QuestionX q;
  q.qtype = "open";
  q.title = title;
  q.body_md = "Text";
  q.options_json = json::object();
  q.key = key;
  return q;
}

// A topic package of Mathe > Bruch > Kürzen, run 5, with the baton.
transfer::Bundle paket(const std::string& art = "topic", const std::string& wurzel = kMathe) {
  transfer::Bundle b;
  b.format = "zentavio-export";
  b.version = 3;
  auto mathe = thema("Mathe", kMathe);
  auto bruch = thema("Bruch", kBruch);
  // The local tree has no questions, so F1 is the one the preview and the take-over count as new.
  bruch.questions.push_back(frage("F1", "q1"));
  bruch.children.push_back(thema("Kürzen", kKuerzen));
  // Has to come after Bruch is complete: push_back copies it, and anything added to the variable
  // later would be missing from the package.
  mathe.children.push_back(bruch);
  b.topics.push_back(mathe);
  // Filled by position. Run 5 lies above the 0 known here at first, so the package counts as
  // newer.
  b.staffelstab = transfer::StaffelstabX{wurzel, art, "inst-b", "Bea", "", true, 5, "2026-01-01T00:00:00Z"};
  return b;
}

// Tests write a package as a file, send its path through both commands and compare the answers. A
// text dump of the tables shows whether anything was changed.
class UebernahmeBefehle : public ::testing::Test {
 protected:
  void SetUp() override {
    common::i18n::set_locale("de");
    bind(b.registry);
    b.app.dir = tmp.path / "daten";
    fs::create_directories(*b.app.dir);
    b.state.store = std::make_shared<store::Store>(store::Store::open_in_memory());
    // Holds no session at first; the test that installs one sees the take-over refused because of
    // it.
    b.state.session_manager = std::make_shared<live::SessionManager>();
    b.state.store->with([](Db& db) { zv::handover::testing::pflanze_baum(db); });
  }

  // The stream is a temporary and closes at the end of its statement, so the file is complete
  // before the path is returned. With the default name each call replaces the package before it.
  std::string datei(const transfer::Bundle& bundle, const std::string& name = "paket.json") {
    const fs::path p = tmp.path / name;
    std::ofstream(p, std::ios::binary) << transfer::bundle_to_json(bundle);
    return p.string();
  }

  // Puts every row of these tables into one string for comparison before and after. A change in a
  // table outside the list goes unnoticed, so one that the take-over starts to write belongs in
  // it.
  std::string inhalt() {
    return b.state.store->with([](Db& db) {
      std::string out;
      for (const char* t : {"topics", "questions", "scenarios", "playlists", "playlist_items", "staffelstab",
                            "staffelstab_verlauf", "papierkorb"})
        sql::for_each_row(db, std::string("SELECT * FROM ") + t, [&](const SQLite::Statement& st) {
          for (int i = 0; i < st.getColumnCount(); ++i) out += st.getColumn(i).getString() + "|";
          out += "\n";
        });
      return out;
    });
  }

  // Dereferences the result of the call, so the command must be registered.
  testing::Answer pruefen(const std::string& pfad) {
    return *b.call("staffelstab_pruefen", json{{"path", pfad}}.dump());
  }
  // Without an argument the decisions are sent as null, which the command accepts.
  testing::Answer uebernehmen(const std::string& pfad, const json& entscheidungen = nullptr) {
    return *b.call("staffelstab_uebernehmen", json{{"path", pfad}, {"entscheidungen", entscheidungen}}.dump());
  }

  TempDir tmp;
  testing::Bench b;
};

TEST_F(UebernahmeBefehle, RefusalsNameTheirCauseAndChangeNothing) {
  struct Fall {
    const char* name;
    // Spoils one aspect of a fresh, otherwise valid package.
    std::function<void(transfer::Bundle&)> aendern;
    bool vorschau_null;   // the preview answers null instead of failing
    // Empty where only the failure matters and the text is not compared.
    std::string meldung;  // of the take-over (and of the preview when it fails)
  };
  // Shared by the four cases in which the named root cannot be matched here: uid too short, kind
  // unknown, uid unknown, playlist not at the top level.
  const std::string hier_nicht =
      "Das Thema oder die Playlist dieses Pakets gibt es hier nicht — bitte gewöhnlich importieren";
  // The rule behind the two kinds of preview: null when there is no baton or no matching root, an
  // error when the root is here but the package contradicts itself, breaks a rule or does not fit
  // the local tree. The take-over fails in both.
  const std::vector<Fall> faelle = {
      {"no baton block", [](transfer::Bundle& p) { p.staffelstab.reset(); }, true, "Das ist kein Staffelstab-Paket"},
      {"root uid of 31 characters", [](transfer::Bundle& p) { p.staffelstab->wurzel.pop_back(); }, true, hier_nicht},
      {"unknown kind", [](transfer::Bundle& p) { p.staffelstab->art = "course"; }, true, hier_nicht},
      {"root not here", [](transfer::Bundle& p) { p.staffelstab->wurzel = "cccc0000000000000000000000000001"; }, true,
       hier_nicht},
      {"playlist root not top-level here",
       [](transfer::Bundle& p) {
         p.staffelstab->art = "playlist";
         p.staffelstab->wurzel = kTag;
       },
       true, hier_nicht},
      {"playlist missing from the package",
       [](transfer::Bundle& p) {
         // Woche is a root here, so matching succeeds; the package carries no playlists, and that
         // is what fails.
         p.staffelstab->art = "playlist";
         p.staffelstab->wurzel = kWoche;
       },
       false, "Das Paket enthält die genannte Playlist nicht"},
      {"scenario key undefined", [](transfer::Bundle& p) { p.topics[0].children[0].questions[0].scenario = "s9"; },
       false, "Szenario-Schlüssel ist in der Datei nicht definiert: „s9“ (F1)"},
      {"question key undefined",
       [](transfer::Bundle& p) {
         // The package defines only q1, while the playlist added here asks for q7. The text in
         // parentheses names the place, here the playlist, in other cases the question.
         p.staffelstab->art = "playlist";
         p.staffelstab->wurzel = kWoche;
         transfer::PlaylistX woche;
         woche.name = "Woche";
         woche.uid = kWoche;
         woche.items.push_back({"q7", false, std::nullopt});
         p.playlists.push_back(woche);
       },
       false, "Fragen-Schlüssel ist in der Datei nicht definiert: „q7“ (Woche)"},
      {"unknown question type", [](transfer::Bundle& p) { p.topics[0].children[0].questions[0].qtype = "essay"; },
       false, "Unbekannter Fragetyp: „essay“ (F1)"},
      {"topic above its branch",
       [](transfer::Bundle& p) {
         // The shared root is Bruch; the package puts Mathe, its ancestor here, below it.
         p.staffelstab->wurzel = kBruch;
         // Copied out first, because the topics it comes from are replaced two lines further on.
         // Moving Mathe below Bruch, while Bruch lies below Mathe here, would close the tree into
         // a loop.
         auto bruch = p.topics[0].children[0];
         bruch.children = {thema("Mathe", kMathe)};
         p.topics = {bruch};
       },
       false, "Das Thema „Mathe“ liegt hier über dem Ast, unter den es gehört — bitte zuerst zurückverschieben"},
      // The run numbers a package may carry: 1 up to the bound, so that counting on never overflows.
      {"run at the top of the integers",
       [](transfer::Bundle& p) { p.staffelstab->lauf = std::numeric_limits<std::int64_t>::max(); }, false,
       "Die Laufnummer dieses Pakets ist ungültig: 9223372036854775807"},
      {"run above the bound",
       [](transfer::Bundle& p) { p.staffelstab->lauf = zv::handover::stab::kLaufHoechstens + 1; }, false,
       "Die Laufnummer dieses Pakets ist ungültig: 1000000001"},
      {"run 0", [](transfer::Bundle& p) { p.staffelstab->lauf = 0; }, false,
       "Die Laufnummer dieses Pakets ist ungültig: 0"},
      {"negative run", [](transfer::Bundle& p) { p.staffelstab->lauf = std::numeric_limits<std::int64_t>::min(); },
       false, "Die Laufnummer dieses Pakets ist ungültig: -9223372036854775808"},
      {"topic translations invalid",
       [](transfer::Bundle& p) {
         // A number stands where the translations for a language belong.
         p.topics[0].children[0].i18n = json{{"en", 5}};
       },
       false, ""},
      {"options that fail validation",
       [](transfer::Bundle& p) {
         // A reference, so the changes reach the package itself; the numeric question gets a word
         // as its answer.
         auto& q = p.topics[0].children[0].questions[0];
         q.qtype = "numeric";
         q.options_json = json{{"answer", "viel"}};
       },
       false, ""},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    // Built anew for each case, so no change carries over to the next.
    auto p = paket();
    fall.aendern(p);
    const std::string pfad = datei(p);
    // Taken before the preview as well, so a write by either command would show in the comparison
    // at the end.
    const std::string vorher = inhalt();
    const auto v = pruefen(pfad);
    if (fall.vorschau_null) {
      EXPECT_TRUE(v.ok) << v.json;
      EXPECT_EQ(v.value(), nullptr);
    } else {
      EXPECT_FALSE(v.ok) << v.json;
      if (!fall.meldung.empty()) {
        EXPECT_EQ(v.value()["message"], fall.meldung);
      }
    }
    // Also called where the preview answered null: the take-over has to refuse on its own and not
    // rely on the preview.
    const auto u = uebernehmen(pfad);
    EXPECT_FALSE(u.ok) << u.json;
    if (!fall.meldung.empty()) {
      EXPECT_EQ(u.value()["message"], fall.meldung);
    }
    EXPECT_EQ(inhalt(), vorher);
  }
}

// Ten thousand levels must end in an ordinary error answer from both commands, with the database
// unchanged.
TEST_F(UebernahmeBefehle, DeepNestingIsRefusedByTheReader) {
  std::string text = R"({"format":"zentavio-export","version":3,"topics":[)";
  for (int i = 0; i < 10000; ++i) text += R"({"name":"T","children":[)";
  for (int i = 0; i < 10000; ++i) text += "]}";
  // Every level has closed its own list and object by now; this closes the topics list and the
  // outermost object.
  text += "]}";
  const fs::path pfad = tmp.path / "tief.json";
  std::ofstream(pfad, std::ios::binary) << text;
  const std::string vorher = inhalt();
  EXPECT_FALSE(pruefen(pfad.string()).ok);
  EXPECT_FALSE(uebernehmen(pfad.string()).ok);
  EXPECT_EQ(inhalt(), vorher);
}

TEST_F(UebernahmeBefehle, TakeOverWaitsForARunningSessionAndThenWorksOnce) {
  const std::string pfad = datei(paket());
  // An installed session is enough to block the take-over; it needs no content beyond its id.
  live::ActiveSession s;
  s.session_id = 1;
  b.state.session_manager->install(std::move(s));
  // Refused before the file is read: a missing file gives the same answer.
  for (const auto& p : {pfad, (tmp.path / "fehlt.zvx").string()}) {
    const auto u = uebernehmen(p);
    EXPECT_FALSE(u.ok);
    EXPECT_EQ(u.value()["message"],
              "Gerade läuft eine Session. Übernehmen geht erst, wenn sie beendet oder unterbrochen ist (Live-Session → "
              "„Beenden“ oder „Unterbrechen“); das Paket bleibt bis dahin liegen.");
  }
  // The preview has no such check.
  const auto v = pruefen(pfad);
  // Stops here on failure, since the following lines read fields from the answer.
  ASSERT_TRUE(v.ok) << v.json;
  EXPECT_EQ(v.value()["von_name"], "Bea");
  EXPECT_EQ(v.value()["neu"], 1);  // F1
  EXPECT_EQ(v.value()["veraltet"], false);
  EXPECT_EQ(v.value()["vorgabe_behalten"], true);
  // The expected beginning is 14 characters long. The raw text is compared because parsing would
  // sort the keys.
  EXPECT_EQ(v.json.substr(0, 14), R"({"wurzel_uid":)");  // declared order

  (void)b.state.session_manager->take();
  // take has emptied the manager, so the same file that was refused above now goes through.
  const auto u = uebernehmen(pfad, json{{"wertung", json::object()}});
  ASSERT_TRUE(u.ok) << u.json;
  // The three topics differ in their translations: the package has none, the local ones got German.
  EXPECT_EQ(u.json, R"({"neu":1,"geaendert":3,"entfernt":0,"kopien":0,"ausgelassen":0,"lokal_id":1,"art":"topic"})");
  // The question records the name of the package file as its source, without the folder.
  EXPECT_EQ(b.state.store->with(
                [](Db& db) { return sql::one<std::string>(db, "SELECT source FROM questions WHERE title = 'F1'"); }),
            "paket.json");

  // The record now holds run 5 and the package brings 5 again; a run has to be greater to count as
  // newer.
  const auto zweimal = uebernehmen(pfad);
  EXPECT_FALSE(zweimal.ok);
  EXPECT_EQ(zweimal.value()["message"],
            "Dieses Paket ist nicht neuer als das zuletzt übernommene — es wurde nicht übernommen");
  // The preview still succeeds for an old package and only marks it as outdated.
  EXPECT_EQ(pruefen(pfad).value()["veraltet"], true);
}

TEST_F(UebernahmeBefehle, DecisionsOfTheWrongShapeAreRefusedBeforeAnyWork) {
  // A package that could be taken over as it stands, so the refusals below can come only from the
  // decisions.
  const std::string pfad = datei(paket());
  for (const json& e :
       {json::array({json::object(), json::object(), json::object()}), json{{"lokal", {{"u", 1}}}}, json("kopie")}) {
    // Three wrong shapes in turn: a list instead of an object, a number as the decision in lokal,
    // and a bare string.
    const auto u = uebernehmen(pfad, e);
    EXPECT_FALSE(u.ok) << e.dump();
  }
  // Written as text because a json object cannot hold the key wertung twice; the duplicate has to
  // be noticed while the arguments are read.
  const auto repeated =
      b.call("staffelstab_uebernehmen", R"({"path":")" + pfad + R"(","entscheidungen":{"wertung":{},"wertung":{}}})");
  EXPECT_FALSE(repeated->ok);
  // No record means that none of the refused calls got as far as noting the take-over.
  EXPECT_EQ(b.state.store->with([](Db& db) { return sql::one<std::int64_t>(db, "SELECT count(*) FROM staffelstab"); }),
            0);
}

}  // namespace
}  // namespace zv::commands::staffelstab_uebernahme
