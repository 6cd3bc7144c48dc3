#pragma once
// Computer B driven through the data-folder commands, with computer A and the shared folder of
// `Welt` beside it: the situations a teacher meets, set up through the real start-up steps.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/datenordner.hpp"
#include "datenordner/dateien.hpp"
#include "datenordner/wahl.hpp"
#include "helpers.hpp"
#include "live/session_manager.hpp"
#include "shell/neustart.hpp"
#include "support/command_bench.hpp"

namespace zv::datenordner::testing {

// Thrown in place of the restart, so that the test goes on after the command.
struct Neugestartet {};
inline int neustarts = 0;
[[noreturn]] inline void neustart_zaehlen() {
  ++neustarts;
  throw Neugestartet{};
}

struct Befehle {
  Welt w;
  Umgebung rechner{"COMPUTERNAME", "B"};
  Umgebung benutzer{"USERNAME", "lehrer"};
  Umgebung it{"ZENTAVIO_DATA_DIR", std::nullopt};
  zv::testing::Bench bench;

  Befehle() {
    neustarts = 0;
    shell::neustart::ersatz_setzen(&neustart_zaehlen);
    bench.app.dir = w.b.arbeit;
    commands::datenordner::bind(bench.registry);
    bench.state.session_manager = std::make_shared<live::SessionManager>();
  }
  ~Befehle() {
    schliessen();
    shell::neustart::ersatz_setzen(nullptr);
  }

  // B's start-up steps: the folder from the environment or the choice file, then the store.
  void starten() {
    schliessen();
    const auto wahl = wahl::ordner_bestimmen(w.b.arbeit);
    std::shared_ptr<Datenordner> d = wahl ? Datenordner::vorbereiten(wahl->first, wahl->second, w.b.arbeit)
                                          : Datenordner::vorbereiten(std::nullopt, std::nullopt, w.b.arbeit);
    bench.state.store = std::make_shared<store::Store>(store::Store::open(w.b.arbeit / "zentavio.db"));
    d->gestartet(*bench.state.store);
    d->nach_start(*bench.state.store);
    bench.state.datenordner = std::move(d);
  }
  void schliessen() {
    if (bench.state.store) bench.state.store->abschliessen();
    bench.state.datenordner.reset();
    bench.state.store.reset();
  }
  // The teacher's own choice of the shared folder, then B's start.
  void eigen_starten() {
    ASSERT_TRUE(akten::schreib_json(w.b.arbeit / akten::kWahlDatei, akten::Wahl{w.F.string(), false, std::nullopt}));
    starten();
  }

  // The situations with the teacher's own folder.
  void leer() { eigen_starten(); }
  void verbunden() {
    leer();
    ASSERT_TRUE(d().einrichten(store()));
    ASSERT_EQ(d().status().lage, Lage::verbunden);
  }
  void gesperrt() {
    w.a_richtet_ein({"A1"});
    const auto jetzt = dateien::jetzt();
    ASSERT_TRUE(akten::schreib_json(w.F / akten::kSperreDatei, akten::Sperre{"A", "lehrer", jetzt, jetzt}));
    eigen_starten();
    ASSERT_EQ(d().status().lage, Lage::gesperrt);
  }
  void zwei_staende() {
    w.a_richtet_ein({"A1"});
    w.b.arbeitskopie({"B1"});
    eigen_starten();
    ASSERT_EQ(d().status().lage, Lage::zwei_staende);
  }
  void konflikt() {
    verbunden();
    const auto jetzt = dateien::jetzt();
    ASSERT_TRUE(akten::schreib_json(w.F / akten::kSperreDatei, akten::Sperre{"A", "lehrer", jetzt, jetzt}));
    ASSERT_FALSE(d().sichern(store()));
    ASSERT_EQ(d().status().lage, Lage::konflikt);
  }

  // A live session as the session manager holds it.
  void live_session() {
    live::ActiveSession s;
    s.session_id = 1;
    bench.state.session_manager->install(std::move(s));
  }

  Datenordner& d() { return *bench.state.datenordner; }
  store::Store& store() { return *bench.state.store; }
  std::int64_t thema(const std::string& name) {
    return store().with([&](SQLite::Database& db) { return bank::questions::topic_create(db, std::nullopt, name); });
  }
  std::set<std::string> themen() {
    return store().with([](SQLite::Database& db) {
      std::set<std::string> out;
      SQLite::Statement st(db, "SELECT name FROM topics");
      while (st.executeStep()) out.insert(st.getColumn(0).getString());
      return out;
    });
  }

  zv::testing::Answer rufen(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    auto a = bench.call(name, args.dump());
    EXPECT_TRUE(a) << name;
    return a ? *a : zv::testing::Answer{};
  }
  // The message of an "invalid" refusal, or a note that it was none.
  std::string abgelehnt(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    const auto a = rufen(name, args);
    if (a.ok) return "(accepted: " + a.json + ")";
    const auto v = nlohmann::json::parse(a.json, nullptr, false);
    if (!v.is_object() || v.value("code", "") != "invalid") return "(not invalid: " + a.json + ")";
    return v.value("message", "");
  }
};

inline const std::string kLiveText =
    "Gerade läuft eine Session. Der Datenordner lässt sich erst ändern, wenn sie beendet oder unterbrochen ist "
    "(Live-Session → „Beenden“ oder „Unterbrechen“).";
inline const std::string kItText = "Dieser Datenordner ist von der IT vorgegeben";
inline const std::string kNichtVerbundenText =
    "Der Datenordner ist gerade nicht verbunden — der Stand dieses Rechners ließe sich nicht mehr hineinsichern. "
    "Klären Sie zuerst die Lage über den Knopf „Datenordner“ oder sichern Sie den Bestand.";

}  // namespace zv::datenordner::testing
