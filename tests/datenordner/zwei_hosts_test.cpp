// Two computers (COMPUTERNAME A and B, each with its own data directory) on one shared plain
// folder, driven through their commands and restarts in the test host. The data folder's rhythm
// is shortened to a look every 100 ms and a save attempt every second.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <optional>
#include <thread>

#include "helpers.hpp"
#include "support/testhost_process.hpp"

namespace zv::datenordner::testing {
namespace {

using nlohmann::json;

class Computer {
 public:
  Computer(std::string name, fs::path arbeit) : name_(std::move(name)), arbeit_(std::move(arbeit)) {}

  void start() {
    Umgebung rechner("COMPUTERNAME", name_);
    Umgebung benutzer("USERNAME", "lehrer");
    Umgebung it("ZENTAVIO_DATA_DIR", std::nullopt);
    host_.emplace(ZV_TESTHOST, arbeit_,
                  std::vector<std::string>{"--resources", ZV_BEISPIELDATEN, "--datenordner-blick-ms", "100"});
  }
  // SIGTERM: the exit with its final save.
  void exit() {
    ASSERT_TRUE(host_->terminate());
    host_.reset();
  }
  json ok(const std::string& name, const json& args = json::object()) { return host_->ok(name, args); }
  std::pair<long, json> invoke(const std::string& name, const json& args = json::object()) {
    return host_->invoke(name, args);
  }
  // A command that restarts: no answer, then the new process names its port.
  void restarting(const std::string& name, const json& args = json::object()) {
    const auto [status, body] = host_->invoke(name, args);
    ASSERT_EQ(status, 0) << name << " answered instead of restarting: " << body.dump();
    host_->await_restart();
  }
  json status() { return ok("datenordner_status"); }
  std::string lage() { return status().value("lage", ""); }
  // Polls the status until the situation is `lage` (at most 20 s).
  bool wait_for(const std::string& lage) {
    for (int i = 0; i < 200; ++i) {
      if (this->lage() == lage) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Polls until a save copied the working copy after `seit` (unix seconds of the status).
  bool wait_saved_after(std::optional<std::uint64_t> seit) {
    for (int i = 0; i < 200; ++i) {
      const auto g = status()["gesichert"];
      if (g.is_number_unsigned() && (!seit || g.get<std::uint64_t>() >= *seit)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  void thema(const std::string& name) { ok("topic_create", {{"name", name}}); }

  // A lesson with answers in the working copy, written beside the running host as the store
  // writer of a live session would.
  void session_mit_antworten(const std::string& frage, int antworten) {
    SQLite::Database db((arbeit_ / "zentavio.db").string(), SQLite::OPEN_READWRITE);
    db.setBusyTimeout(5000);
    SQLite::Transaction t(db);
    store::sql::execute(db,
                        "INSERT INTO questions (qtype, title, created_at, updated_at)"
                        " VALUES ('open', ?1, datetime('now'), datetime('now'))",
                        frage);
    const auto q = db.getLastInsertRowid();
    store::sql::execute(db,
                        "INSERT INTO sessions (join_mode, join_code, started_at, ended_at)"
                        " VALUES ('anonymous', ?1, datetime('now'), datetime('now'))",
                        frage);
    const auto s = db.getLastInsertRowid();
    store::sql::execute(db, "INSERT INTO session_questions (session_id, question_id, sort_order) VALUES (?1, ?2, 0)", s,
                        q);
    const auto sq = db.getLastInsertRowid();
    for (int i = 0; i < antworten; ++i) {
      store::sql::execute(db,
                          "INSERT INTO session_participants (session_id, display_label, client_id, joined_at)"
                          " VALUES (?1, ?2, ?2, datetime('now'))",
                          s, "p" + std::to_string(i));
      store::sql::execute(
          db,
          "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at)"
          " VALUES (?1, ?2, '{\"text\":\"x\"}', datetime('now'))",
          sq, db.getLastInsertRowid());
    }
    t.commit();
  }
  // Answers of the lesson asking `frage`, in the working copy.
  std::int64_t antworten(const std::string& frage) const {
    SQLite::Database db((arbeit_ / "zentavio.db").string(), SQLite::OPEN_READONLY);
    return store::sql::one<std::int64_t>(
        db,
        "SELECT count(*) FROM answers a JOIN session_questions sq ON sq.id = a.session_question_id"
        " JOIN questions q ON q.id = sq.question_id WHERE q.title = ?1",
        frage);
  }
  std::set<std::string> themen() const { return themen_in(arbeit_ / "zentavio.db"); }
  const fs::path& arbeit() const { return arbeit_; }

 private:
  std::string name_;
  fs::path arbeit_;
  std::optional<::zv::testing::TestHostProcess> host_;
};

bool enthaelt(const std::set<std::string>& menge, std::initializer_list<const char*> namen) {
  for (const char* n : namen)
    if (!menge.contains(n)) return false;
  return true;
}

// Two computers beside one shared plain folder, which neither has chosen yet.
class ZweiHosts : public ::testing::Test {
 protected:
  ZweiHosts() { fs::create_directories(geteilt); }
  // The folder chosen in the running host, set up there or not; the host restarts into it.
  void chooses_the_folder(Computer& c, bool set_up) {
    c.restarting("datenordner_waehlen", {{"pfad", geteilt.string()}, {"einrichten", set_up}});
  }

  TempDir tmp;
  const fs::path geteilt = tmp.path() / "geteilt";
  const fs::path F = geteilt / "ZentaVio";
  Computer a{"A", tmp.path() / "A"};
  Computer b{"B", tmp.path() / "B"};
};

// After both computers saved into each other's lock: the computer started next finds its version
// beside the folder's, merges the two and exits connected.
void merges_two_versions(Computer& c) {
  c.start();
  ASSERT_EQ(c.lage(), "zwei_staende");
  EXPECT_EQ(c.ok("datenordner_zusammenfuehren")["status"]["lage"], "verbunden");
  c.exit();
}

TEST_F(ZweiHosts, TwoComputersShareOneFolderThroughTheirRestartsAndConflicts) {
  // 1. A chooses the folder and asks for its set-up; the restart sets it up.
  a.start();
  chooses_the_folder(a, true);
  ASSERT_EQ(a.lage(), "verbunden");
  EXPECT_EQ(a.status()["ordner"], F.string());
  EXPECT_EQ(a.status()["quelle"], "eigen");
  EXPECT_TRUE(fs::exists(F / "LIESMICH-ZentaVio.txt"));
  a.thema("A1");
  a.exit();
  EXPECT_TRUE(themen_in(F / "zentavio.db").contains("A1"));
  EXPECT_FALSE(fs::exists(F / "sperre.json"));

  // B holds only the samples: it takes A's version.
  b.start();
  EXPECT_EQ(b.ok("datenordner_bestand"),
            (json{{"fragen", 0}, {"themen", 0}, {"kurse", 0}, {"sessions", 0}, {"playlists", 0}}));
  EXPECT_EQ(b.invoke("datenordner_bestand", {{"imOrdner", true}}).second["code"], "invalid");  // no folder yet
  chooses_the_folder(b, false);
  ASSERT_EQ(b.lage(), "verbunden");
  EXPECT_TRUE(b.themen().contains("A1"));
  // The folder's own figures: A's topic, read from the folder's database.
  EXPECT_EQ(b.ok("datenordner_bestand", {{"imOrdner", true}})["themen"], 1);
  b.thema("B1");
  b.exit();

  a.start();
  ASSERT_EQ(a.lage(), "verbunden");
  EXPECT_TRUE(enthaelt(a.themen(), {"A1", "B1"}));

  // 2. Both running: B meets A's live lock and takes it over.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // A's first save attempt has passed
  b.start();
  ASSERT_EQ(b.lage(), "gesperrt");
  EXPECT_EQ(b.status()["sperre"]["rechner"], "A");
  b.thema("B2");
  b.session_mit_antworten("Stunde B", 2);
  EXPECT_EQ(b.ok("datenordner_uebernehmen")["lage"], "verbunden");
  ASSERT_TRUE(b.wait_saved_after(std::nullopt));
  // A saves into B's lock: a conflict copy instead of the folder's database.
  a.thema("A2");
  a.session_mit_antworten("Stunde A", 3);
  ASSERT_TRUE(a.wait_for("konflikt"));
  const std::string kopie_a = a.status()["konfliktkopie"].get<std::string>();
  EXPECT_TRUE(kopie_a.starts_with("zentavio-konflikt-A-"));
  EXPECT_EQ(a.status()["fehler"], "Konflikt");
  const auto gemischt = a.ok("datenordner_zusammenfuehren");
  EXPECT_EQ(gemischt["status"]["lage"], "verbunden");
  EXPECT_TRUE(enthaelt(a.themen(), {"A1", "B1", "A2", "B2"}));
  // B's next save meets A's lock.
  ASSERT_TRUE(b.wait_for("konflikt"));
  EXPECT_TRUE(b.status()["konfliktkopie"].get<std::string>().starts_with("zentavio-konflikt-B-"));
  a.exit();
  b.exit();

  ASSERT_NO_FATAL_FAILURE(merges_two_versions(b));
  a.start();
  ASSERT_EQ(a.lage(), "verbunden");
  a.exit();

  for (const Computer* c : {&a, &b}) {
    EXPECT_TRUE(enthaelt(c->themen(), {"A1", "B1", "A2", "B2"})) << c->arbeit();
    EXPECT_EQ(c->antworten("Stunde A"), 3) << c->arbeit();
    EXPECT_EQ(c->antworten("Stunde B"), 2) << c->arbeit();
  }
  EXPECT_TRUE(enthaelt(themen_in(F / "zentavio.db"), {"A1", "B1", "A2", "B2"}));
  EXPECT_TRUE(fs::exists(F / kopie_a));
  EXPECT_EQ(dateien_mit(F, "zentavio-konflikt-B-").size(), 1u);
  EXPECT_FALSE(dateien_mit(a.arbeit(), "zentavio.vor-zusammenfuehren-").empty());
  EXPECT_FALSE(dateien_mit(b.arbeit(), "zentavio.vor-zusammenfuehren-").empty());
  EXPECT_FALSE(dateien_mit(a.arbeit(), "zentavio.vor-datenordner-").empty());
  EXPECT_FALSE(dateien_mit(b.arbeit(), "zentavio.vor-datenordner-").empty());
}

// Titles that stand more than once in one topic of the working copy.
std::vector<std::string> doppelte_fragen(const fs::path& db_datei) {
  SQLite::Database db(db_datei.string(), SQLite::OPEN_READONLY);
  std::vector<std::string> titel;
  store::sql::for_each_row(db,
                           "SELECT title FROM questions GROUP BY title, coalesce(topic_id, 0) HAVING count(*) > 1"
                           " ORDER BY title",
                           [&](const SQLite::Statement& st) { titel.push_back(st.getColumn(0).getString()); });
  return titel;
}

// An edit on one computer while the other holds the folder, resolved by a merge on each side, and
// then once more: the edited question stands beside its old text once, never twice.
TEST_F(ZweiHosts, ResolvingTwoVersionsTwiceDoublesNoQuestion) {
  a.start();
  chooses_the_folder(a, true);
  const auto optik = a.ok("topic_create", {{"name", "Optik"}});
  const json linse = {{"topic_id", optik},
                      {"qtype", "open"},
                      {"title", "Linse"},
                      {"body_md", "Wie bricht sie?"},
                      {"options_json", "{}"}};
  const auto frage = a.ok("question_create", {{"input", linse}});
  a.exit();
  b.start();
  chooses_the_folder(b, false);
  ASSERT_EQ(b.lage(), "verbunden");
  b.exit();

  for (int runde = 1; runde <= 2; ++runde) {
    SCOPED_TRACE(runde);
    a.start();
    ASSERT_EQ(a.lage(), "verbunden");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // A's first save attempt has passed
    b.start();
    ASSERT_EQ(b.lage(), "gesperrt");
    if (runde == 1) {
      auto neu = linse;
      neu["title"] = "Sammellinsen";
      b.ok("question_update", {{"id", frage}, {"input", neu}});
    }
    b.thema("B" + std::to_string(runde));
    EXPECT_EQ(b.ok("datenordner_uebernehmen")["lage"], "verbunden");
    ASSERT_TRUE(b.wait_saved_after(std::nullopt));
    a.thema("A" + std::to_string(runde));
    ASSERT_TRUE(a.wait_for("konflikt"));
    EXPECT_EQ(a.ok("datenordner_zusammenfuehren")["status"]["lage"], "verbunden");
    ASSERT_TRUE(b.wait_for("konflikt"));
    a.exit();
    b.exit();
    ASSERT_NO_FATAL_FAILURE(merges_two_versions(b));
  }
  a.start();
  ASSERT_EQ(a.lage(), "verbunden");
  a.exit();
  for (const Computer* c : {&a, &b}) {
    const auto db = c->arbeit() / "zentavio.db";
    EXPECT_EQ(doppelte_fragen(db), std::vector<std::string>{}) << c->arbeit();
    SQLite::Database lesend(db.string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(store::sql::one<std::int64_t>(lesend,
                                            "SELECT count(*) FROM questions WHERE title IN ('Linse', 'Sammellinsen')"),
              2);
    EXPECT_TRUE(enthaelt(c->themen(), {"A1", "B1", "A2", "B2"})) << c->arbeit();
  }
}

TEST_F(ZweiHosts, TakingTheFoldersVersionRestartsIntoItAndStaysThere) {
  a.start();
  chooses_the_folder(a, true);
  a.thema("A1");
  a.exit();

  b.start();
  b.thema("B1");
  chooses_the_folder(b, false);
  ASSERT_EQ(b.lage(), "zwei_staende");
  b.restarting("datenordner_ordner_stand");
  ASSERT_EQ(b.lage(), "verbunden");
  EXPECT_TRUE(b.themen().contains("A1"));
  EXPECT_FALSE(b.themen().contains("B1"));
  // Another restart keeps it: no mark of the taken-over version is left behind.
  b.restarting("datenordner_neustart");
  EXPECT_EQ(b.lage(), "verbunden");
  b.exit();
  const auto vorher = dateien_mit(b.arbeit(), "zentavio.vor-datenordner-");
  ASSERT_FALSE(vorher.empty());
  EXPECT_TRUE(themen_in(b.arbeit() / *vorher.begin()).contains("B1"));
}

}  // namespace
}  // namespace zv::datenordner::testing
