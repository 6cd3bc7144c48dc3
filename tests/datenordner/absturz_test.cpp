// A process killed after any single file step of preparing or saving, then the next start: no
// committed row is lost, and neither side is ever left without a sound database.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "datenordner/dateien.hpp"
#include "helpers.hpp"

namespace zv::datenordner::testing {
namespace {

int toeten_nach = 0;
int schritte = 0;
bool scharf = false;

void zaehlen(std::string_view) {
  if (scharf && ++schritte == toeten_nach) raise(SIGKILL);
}

void scharf_schalten() {
  schritte = 0;
  scharf = true;
}

// Runs `arbeit` in a child process that is killed after its k-th file step once armed; true when
// it was killed, false when it ran to its end.
bool im_kind(int k, const std::function<void()>& arbeit) {
  const pid_t pid = fork();
  if (pid == 0) {
    toeten_nach = k;
    dateien::beobachter_setzen(&zaehlen);
    try {
      arbeit();
    } catch (...) {
      _exit(3);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return false;
}

// B's working copy with a committed row still in its log: the writer was killed.
void arbeitskopie_mit_log(Rechner& b) {
  ASSERT_FALSE(im_kind(0, [&] {
                 auto store = store::Store::open(b.arbeit / "zentavio.db");
                 store.with([](SQLite::Database& db) {
                   const auto id = bank::questions::topic_create(db, std::nullopt, "Markierung");
                   store::sql::prepare(db, "UPDATE topics SET is_sample = 1 WHERE id = ?1", id).exec();
                 });
                 raise(SIGKILL);
               }) == false);
  ASSERT_TRUE(fs::exists(b.arbeit / "zentavio.db-wal"));
}

// Every topic in the working copy and in the safety copies beside it.
std::set<std::string> alle_themen(const fs::path& arbeit) {
  std::set<std::string> out = themen_in(arbeit / "zentavio.db");
  for (const auto& name : dateien_mit(arbeit, "zentavio.vor-datenordner-")) {
    if (!name.ends_with(".db")) continue;
    const auto t = themen_in(arbeit / name);
    out.insert(t.begin(), t.end());
  }
  return out;
}

TEST(Absturz, PreparingCanBeKilledAfterEveryFileStep) {
  struct Fall {
    const char* name;
    bool bekannt;  // B was connected before and the folder holds a newer version since
  };
  for (const Fall f : {Fall{"new computer", false}, Fall{"known computer, newer folder version", true}}) {
    int k = 1;
    for (;; ++k) {
      SCOPED_TRACE(std::string(f.name) + ", killed after file step " + std::to_string(k));
      Welt w;
      w.a_richtet_ein({"A1"});
      schreiben(w.F / "media" / "bild.png", "png");
      if (f.bekannt) {
        w.b.start(w.F);
        w.b.ende();
        w.a.start(w.F);
        w.a.thema("A2");
        w.a.ende();
      }
      arbeitskopie_mit_log(w.b);
      const bool getoetet = im_kind(k, [&] {
        scharf_schalten();
        Datenordner::vorbereiten_als(w.F, w.b.arbeit, "B", "lehrer");
      });
      EXPECT_EQ(integritaet(w.F / "zentavio.db"), "ok");
      w.b.start(w.F);
      const Lage lage = w.b.lage();
      EXPECT_TRUE(lage == Lage::verbunden || lage == Lage::zwei_staende) << lage_text(lage);
      EXPECT_TRUE(w.b.themen().contains("A1"));
      EXPECT_EQ(integritaet(w.b.arbeit / "zentavio.db"), "ok");
      w.b.store.reset();
      EXPECT_TRUE(alle_themen(w.b.arbeit).contains("Markierung"));
      if (!getoetet) break;
    }
    EXPECT_GE(k, 6) << "copy, moves, rename, record, media and lock are separate steps";
  }
}

TEST(Absturz, SavingCanBeKilledAfterEveryFileStep) {
  int k = 1;
  for (;; ++k) {
    SCOPED_TRACE("killed after file step " + std::to_string(k));
    Welt w;
    w.a_richtet_ein({"A1"});
    schreiben(w.a.arbeit / "media" / "bild.png", "png");
    const bool getoetet = im_kind(k, [&] {
      w.a.start(w.F);
      w.a.thema("A2");
      scharf_schalten();
      if (!w.a.d->sichern(*w.a.store)) _exit(4);
      scharf = false;
      w.a.store.reset();
    });
    // The folder always holds a sound database.
    EXPECT_EQ(integritaet(w.F / "zentavio.db"), "ok");
    EXPECT_FALSE(fs::exists(w.F / "zentavio.db-wal"));
    // The next start of A finds its work; its next change and exit bring it into the folder.
    w.a.start(w.F);
    EXPECT_EQ(w.a.lage(), Lage::verbunden);
    EXPECT_EQ(w.a.themen(), (std::set<std::string>{"A1", "A2"}));
    w.a.thema("A3");
    w.a.ende();
    // Another computer then takes exactly that version.
    w.b.start(w.F);
    EXPECT_EQ(w.b.lage(), Lage::verbunden);
    EXPECT_EQ(w.b.themen(), (std::set<std::string>{"A1", "A2", "A3"}));
    EXPECT_EQ(lesen(w.b.arbeit / "media" / "bild.png"), "png");
    w.b.ende();
    if (!getoetet) break;
  }
  EXPECT_GE(k, 5) << "media copy and rename, lock, database copy, rename, stand and Lokal";
}

}  // namespace
}  // namespace zv::datenordner::testing
