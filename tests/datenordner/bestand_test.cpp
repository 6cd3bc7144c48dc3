// Counting the teacher's own content, and backups of the whole stock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <system_error>

#include "befehle_helpers.hpp"
#include "common/i18n.hpp"
#include "datenordner/sicherung.hpp"
#include "support/full_filesystem.hpp"

namespace zv::datenordner::testing {
namespace {

using nlohmann::json;

// Rows written directly, so that each case shows exactly what it counts.
struct Inhalt {
  // Borrowed from the store: an Inhalt is meant for use inside the with() callback that hands the
  // connection out.
  SQLite::Database& db;
  // The flag marks just this row. A topic below a marked one counts as sample content too, without
  // a mark of its own.
  std::int64_t thema(std::optional<std::int64_t> eltern, bool beispiel) {
    store::sql::execute(db,
                        "INSERT INTO topics (parent_id, name, is_sample, created_at, updated_at)"
                        " VALUES (?1, 'T', ?2, datetime('now'), datetime('now'))",
                        eltern, beispiel);
    return db.getLastInsertRowid();
  }
  // As the samples bring their questions: from the samples, made and changed at one time.
  std::int64_t frage(std::optional<std::int64_t> thema, std::string_view quelle = "beispiel") {
    // Both times lie one day back and are equal, which marks a question as unchanged. SQLite's
    // datetime('now') has whole seconds, so with the present time here a change made in the same
    // second would not show.
    store::sql::execute(db,
                        "INSERT INTO questions (topic_id, qtype, title, source, created_at, updated_at)"
                        " VALUES (?1, 'open', 'F', ?2, datetime('now', '-1 day'), datetime('now', '-1 day'))",
                        thema, quelle);
    return db.getLastInsertRowid();
  }
  // The lowest marked id, which needs sample content in the database: on an empty set min() gives
  // NULL and there is no id to return.
  std::int64_t erstes_beispielthema() {
    return store::sql::one<std::int64_t>(db, "SELECT min(id) FROM topics WHERE is_sample = 1");
  }
  std::int64_t kurs(bool beispiel) {
    store::sql::execute(
        db, "INSERT INTO courses (name, semester, created_at, is_sample) VALUES ('K', 'S', datetime('now'), ?1)",
        beispiel);
    return db.getLastInsertRowid();
  }
  std::int64_t session(std::optional<std::int64_t> kurs, std::optional<std::int64_t> frage) {
    store::sql::execute(db,
                        "INSERT INTO sessions (course_id, join_mode, join_code, started_at)"
                        " VALUES (?1, 'anonymous', 'ABCD', datetime('now'))",
                        kurs);
    // Taken before the insert below, which can change the last inserted row id.
    const auto id = db.getLastInsertRowid();
    if (frage)
      store::sql::execute(db, "INSERT INTO session_questions (session_id, question_id, sort_order) VALUES (?1, ?2, 0)",
                          id, *frage);
    return id;
  }
  std::int64_t playlist(std::optional<std::int64_t> eltern, bool beispiel) {
    store::sql::execute(db, "INSERT INTO playlists (parent_id, name, is_sample) VALUES (?1, 'P', ?2)", eltern,
                        beispiel);
    return db.getLastInsertRowid();
  }
};

// Sample content of every kind: a topic tree with questions, a course with a session that asked a
// question without topic, a playlist tree.
void nur_beispiele(Inhalt& i) {
  const auto wurzel = i.thema(std::nullopt, true);
  // Without a mark, although it lies below a marked topic: it has to be recognised by its parent.
  const auto kind = i.thema(wurzel, false);
  i.frage(wurzel);
  i.frage(kind);
  // No topic ties this question to the samples; what does is the sample course's session that asks
  // it.
  const auto lose = i.frage(std::nullopt);
  const auto kurs = i.kurs(true);
  i.session(kurs, lose);
  i.playlist(i.playlist(std::nullopt, true), false);
}

TEST(Bestand, CountsOnlyTheTeachersOwnContent) {
  struct Fall {
    const char* name;
    std::function<void(Inhalt&)> dazu;
    json erwartet;
  };
  // The order is questions, topics, courses, sessions, playlists; zahlen(1, 0, 0, 1, 0) expects
  // one question and one session.
  const auto zahlen = [](int f, int t, int k, int s, int p) {
    return json{{"fragen", f}, {"themen", t}, {"kurse", k}, {"sessions", s}, {"playlists", p}};
  };
  // A question without topic counts as the teacher's own unless a sample session asked it, even
  // with the source "beispiel". Nested playlists count once: a playlist and its section together
  // give 1.
  const Fall faelle[] = {
      {"samples only", [](Inhalt&) {}, zahlen(0, 0, 0, 0, 0)},
      {"an own topic with a question", [](Inhalt& i) { i.frage(i.thema(std::nullopt, false)); }, zahlen(1, 1, 0, 0, 0)},
      {"a question without topic, never asked", [](Inhalt& i) { i.frage(std::nullopt); }, zahlen(1, 0, 0, 0, 0)},
      {"a question without topic asked in an own session",
       [](Inhalt& i) { i.session(std::nullopt, i.frage(std::nullopt)); }, zahlen(1, 0, 0, 1, 0)},
      {"an own course with a session", [](Inhalt& i) { i.session(i.kurs(false), std::nullopt); },
       zahlen(0, 0, 1, 1, 0)},
      {"an own playlist with a section", [](Inhalt& i) { i.playlist(i.playlist(std::nullopt, false), false); },
       zahlen(0, 0, 0, 0, 1)},
      // What a merge carries from a sample topic, beside the unchanged samples it leaves.
      {"a sample question the teacher changed",
       [](Inhalt& i) {
         // The highest id with a topic is the question of the lower sample topic; the loose one
         // came later but has no topic. Its updated_at moves a day past created_at, and so it
         // counts as changed.
         i.db.exec(
             "UPDATE questions SET title = 'G', updated_at = datetime('now') WHERE id ="
             " (SELECT max(id) FROM questions WHERE topic_id IS NOT NULL)");
       },
       zahlen(1, 0, 0, 0, 0)},
      {"a question the teacher put into a sample topic",
       [](Inhalt& i) { i.frage(i.erstes_beispielthema(), "meine.gift"); }, zahlen(1, 0, 0, 0, 0)},
  };
  for (const auto& f : faelle) {
    Befehle b;
    b.starten();
    b.store().with([&](SQLite::Database& db) {
      Inhalt i{db};
      nur_beispiele(i);
      f.dazu(i);
    });
    const auto a = b.rufen("datenordner_bestand");
    ASSERT_TRUE(a.ok) << f.name << ": " << a.json;
    EXPECT_EQ(a.value(), f.erwartet) << f.name;
    // Comparing parsed objects ignores the order of the keys, so the raw text is checked for the
    // questions coming first.
    EXPECT_TRUE(a.json.starts_with(R"({"fragen":)")) << a.json;
  }
}

TEST(Bestand, ADatabaseFailureIsTheDbError) {
  Befehle b;
  b.starten();
  // Without this table the count cannot tell whether a session asked a question, and its query
  // fails. The failure must come back as an answer with a code.
  b.store().with([](SQLite::Database& db) { db.exec("DROP TABLE session_questions"); });
  const auto a = b.rufen("datenordner_bestand");
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value()["code"], "db");
}

// The second value is noon of its day and the third is the last second of 29 February 2000, one
// second before March: the day is neither rounded nor shifted by the local time zone.
TEST(Sicherung, TheFolderIsNamedByTheUtcDay) {
  EXPECT_EQ(sicherung::ordnername(0), "ZentaVio-Sicherung-1970-01-01");
  EXPECT_EQ(sicherung::ordnername(1772884800), "ZentaVio-Sicherung-2026-03-07");
  EXPECT_EQ(sicherung::ordnername(951868799), "ZentaVio-Sicherung-2000-02-29");
}

TEST(Sicherung, BackupsOfOneDayTakeTheNextFreeNumber) {
  Befehle b;
  b.starten();
  const fs::path ziel = b.w.tmp.path() / "Stick" / "Sicherungen";
  const std::string heute = sicherung::ordnername(dateien::jetzt());
  std::vector<std::string> namen;
  for (int i = 0; i < 3; ++i) {
    const auto a = b.rufen("bestand_sichern", {{"ziel", ziel.string()}});
    ASSERT_TRUE(a.ok) << a.json;
    namen.push_back(fs::path(a.value().get<std::string>()).filename().string());
  }
  EXPECT_EQ(namen, (std::vector<std::string>{heute, heute + "-2", heute + "-3"}));
  // A file under the next name counts as taken.
  schreiben(ziel / (heute + "-4"), "x");
  const auto a = b.rufen("bestand_sichern", {{"ziel", ziel.string()}});
  EXPECT_EQ(fs::path(a.value().get<std::string>()).filename().string(), heute + "-5");
}

TEST(Sicherung, TheBackupHoldsASelfContainedDatabaseTheMediaAndTheReadme) {
  for (const char* sprache : {"de", "en"}) {
    common::i18n::set_locale(sprache);
    Befehle b;
    b.verbunden();
    b.thema("Gesichert");
    schreiben(b.w.b.arbeit / "media" / "bild.png", "png");
    const auto a = b.rufen("bestand_sichern", {{"ziel", b.w.tmp.path().string()}});
    ASSERT_TRUE(a.ok) << a.json;
    const fs::path ordner = a.value().get<std::string>();
    EXPECT_EQ(ordner.parent_path(), b.w.tmp.path());
    // A backup that needed its write-ahead log beside it would lose data when just the database
    // file is copied or merged.
    EXPECT_FALSE(fs::exists(ordner / "zentavio.db-wal"));
    EXPECT_FALSE(fs::exists(ordner / "zentavio.db-shm"));
    EXPECT_TRUE(themen_in(ordner / "zentavio.db").contains("Gesichert"));
    EXPECT_EQ(integritaet(ordner / "zentavio.db"), "ok");
    EXPECT_EQ(lesen(ordner / "media" / "bild.png"), "png");
    const auto text = lesen(ordner / "LIESMICH.txt");
    EXPECT_TRUE(text.starts_with(std::string_view(sprache) == "de" ? "Sicherung des ZentaVio-Bestands"
                                                                   : "Backup of a ZentaVio database"))
        << text;
    EXPECT_NE(
        text.find(std::string_view(sprache) == "de"
                      ? "\r\nZurückholen: ZentaVio → Einstellungen → Daten → „Andere Datenbank zusammenführen …“\r\n"
                        "und hier die Datei zentavio.db wählen."
                      : "\r\nTo restore: ZentaVio → Settings → Data → “Merge another database …”\r\n"
                        "and pick the file zentavio.db here."),
        std::string::npos)
        << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    EXPECT_TRUE(text.ends_with(".\r\n"));
    // The backup never touches the data folder.
    EXPECT_TRUE(dateien_mit(b.w.F, "ZentaVio-Sicherung").empty());
  }
  // Back to German, which the tests after this one expect; the locale holds for the whole process.
  common::i18n::set_locale("de");
  Befehle b;
  b.starten();
  const auto a = b.rufen("bestand_sichern", {{"ziel", b.w.tmp.path().string()}});
  const fs::path ordner = a.value().get<std::string>();
  EXPECT_FALSE(fs::exists(ordner / "media")) << "no media, no media folder";
}

TEST(Sicherung, AnUncreatableTargetIsRefusedWithTheSystemsTextAndTheRunGoesOn) {
  Befehle b;
  b.starten();
  // A plain file in the middle of the target path makes creating the directory fail with ENOTDIR.
  schreiben(b.w.tmp.path() / "datei", "x");
  const auto a = b.rufen("bestand_sichern", {{"ziel", (b.w.tmp.path() / "datei" / "unter").string()}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value()["code"], "invalid");
  EXPECT_EQ(a.value()["message"],
            "Die Sicherung wurde nicht geschrieben: " + std::error_code(ENOTDIR, std::generic_category()).message());
  const auto weiter = b.rufen("bestand_sichern", {{"ziel", b.w.tmp.path().string()}});
  EXPECT_TRUE(weiter.ok) << weiter.json;
  EXPECT_TRUE(b.rufen("datenordner_bestand").ok);
}

TEST(Sicherung, AFullTargetFailsWithTheCauseAndLeavesNothing) {
  Befehle b;
  b.starten();
  // 200 names of more than 200 characters make over 40,000 bytes, so the copy is sure to pass the
  // limit of 16,384 bytes.
  b.store().with([](SQLite::Database& db) {
    for (int i = 0; i < 200; ++i)
      bank::questions::topic_create(db, std::nullopt, std::string(200, 'x') + std::to_string(i));
  });
  const fs::path ziel = b.w.tmp.path() / "voll";
  // A child process whose files may not grow beyond 16 KiB stands for a full disk.
  int rohr[2];
  // The child has its own copy of the memory, so its error text comes back through a pipe and its
  // success through the exit status.
  ASSERT_EQ(pipe(rohr), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    // An SQLite connection must not be used across a fork, so the child opens its own. This
    // happens before the limit is set, so that the limit meets the backup.
    auto eigener = store::Store::open(b.w.b.arbeit / "zentavio.db");
    // By default this signal ends a process that passes its file size limit. Ignored, the write
    // fails with an error instead, which the backup can report.
    signal(SIGXFSZ, SIG_IGN);
    rlimit r{16 * 1024, 16 * 1024};
    setrlimit(RLIMIT_FSIZE, &r);
    const auto e = sicherung::bestand_sichern(eigener, b.w.b.arbeit, ziel);
    const std::string text = e ? std::string() : e.error();
    (void)!write(rohr[1], text.data(), text.size());
    // _exit skips destructors and exit handlers. A normal return would go on running tests in the
    // child and remove the temporary directory the parent still uses.
    _exit(e ? 0 : 1);
  }
  // The parent closes its own writing end first; while it stayed open, read would not report the
  // end and the loop would wait forever.
  close(rohr[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(rohr[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(rohr[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(text.starts_with("Die Sicherung wurde nicht geschrieben: ")) << text;
  EXPECT_TRUE(dateien_mit(ziel, "ZentaVio-Sicherung-").empty()) << "a failed backup leaves nothing";
  // The next backup takes the day's own name.
  const auto a = b.rufen("bestand_sichern", {{"ziel", ziel.string()}});
  ASSERT_TRUE(a.ok) << a.json;
  // A leftover folder would have pushed this backup to the number 2.
  EXPECT_EQ(fs::path(a.value().get<std::string>()).filename().string(), sicherung::ordnername(dateien::jetzt()));
}

// A stick that fills up: with no room the database copy fails, with room for just the copy the
// readme does; either way nothing that looks like a backup is left, and the teacher reads why in
// the interface language.
TEST(Sicherung, OnAFullFilesystemNothingIsLeftAndTheCauseIsInTheInterfaceLanguage) {
  ZV_NEEDS_FULL_FILESYSTEM(stick);
  for (const char* sprache : {"de", "en"}) {
    common::i18n::set_locale(sprache);
    Befehle b;
    b.starten();
    b.store().with([](SQLite::Database& db) {
      for (int i = 0; i < 300; ++i)
        bank::questions::topic_create(db, std::nullopt, std::string(300, 'x') + std::to_string(i));
    });
    const auto probe = b.rufen("bestand_sichern", {{"ziel", b.w.tmp.path().string()}});
    ASSERT_TRUE(probe.ok) << probe.json;
    const auto copy_size = fs::file_size(fs::path(probe.value().get<std::string>()) / "zentavio.db");
    for (const std::uintmax_t room : {std::uintmax_t{0}, copy_size}) {
      // Reserves the wanted room: this file takes that many bytes, the filler uses up the rest,
      // and removing the file sets just that much free. In the other order there would be no
      // telling how much is left.
      const fs::path luft = stick / "luft";
      schreiben(luft, std::string(room, 'x'));
      zv::testing::Filler voll(stick);
      fs::remove(luft);
      const auto a = b.rufen("bestand_sichern", {{"ziel", (stick / "Sicherungen").string()}});
      ASSERT_FALSE(a.ok) << a.json;
      EXPECT_EQ(a.value()["message"],
                std::string_view(sprache) == "de"
                    ? "Die Sicherung wurde nicht geschrieben: auf dem Ziel ist kein Platz mehr frei"
                    : "The backup was not written: the target has no space left")
          << "room " << room;
      EXPECT_TRUE(dateien_mit(stick / "Sicherungen", "ZentaVio-Sicherung-").empty()) << "room " << room;
    }
  }
  common::i18n::set_locale("de");
}

}  // namespace
}  // namespace zv::datenordner::testing
