// The live feed of a running session: next_open_entries on a main playlist of 500 items in 10
// sections, with 200 participants' answers to the first 400 items from earlier sessions and 50
// items already queued in the running session. For comparison the full tree with its scores,
// which the feed does not load.
#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <random>

#include "playlists/playlists.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

namespace {

namespace pl = zv::playlists;
namespace sql = zv::store::sql;

constexpr int kSections = 10;
constexpr int kItemsPerSection = 50;
constexpr int kParticipants = 200;
constexpr int kAnsweredItems = 400;
// Must divide kAnsweredItems: the fill loop takes whole sessions, so a remainder would open items
// past the answered range, and items[i] has no bounds check there. 400 / 20 gives 20 earlier
// sessions.
constexpr int kItemsPerPastSession = 20;
constexpr int kQueuedInSession = 50;

// Owns the temporary directory and the store on it, and keeps the ids that the benchmarks query
// by.
struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<zv::store::Store> store;
  std::int64_t session = 0;
  std::int64_t root = 0;
  // Rows inserted into answers: 20 sessions x 20 items x 200 participants = 80,000.
  std::int64_t answers = 0;

  Fixture() {
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() / fmt::format("zv-feed-bench-{}", rd());
    std::filesystem::create_directories(dir);
    store = std::make_unique<zv::store::Store>(zv::store::Store::open(dir / "zv.db"));
    store->with([&](SQLite::Database& db) { fill(db); });
  }
  ~Fixture() {
    // The store goes first so that it is released before its files are deleted; as a member it
    // would otherwise outlive this body. The error_code overload keeps a failed removal from
    // throwing out of the destructor.
    store.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  // Everything runs in one transaction, which spares a commit for each of the 80,000 answers; an
  // exception before the commit rolls it all back.
  void fill(SQLite::Database& db) {
    SQLite::Transaction tx(db);
    root = pl::playlist_create(db, std::nullopt, "Vorlesung");
    std::vector<std::int64_t> items;
    for (int s = 0; s < kSections; ++s) {
      const auto section = pl::playlist_create(db, root, fmt::format("Kapitel {}", s + 1));
      for (int i = 0; i < kItemsPerSection; ++i) {
        sql::execute(db,
                     "INSERT INTO questions (qtype, title, options_json, created_at, updated_at) VALUES "
                     "('mc_single', ?1, '{\"correct\":[\"a\"]}', datetime('now'), datetime('now'))",
                     fmt::format("Frage {}.{}", s + 1, i + 1));
        // The question's row id is read before the append runs, so it is still that of the insert
        // above. Items are stored section by section: index 400 is the first item of section 9.
        items.push_back(pl::playlist_append_question(db, section, db.getLastInsertRowid()));
      }
    }
    // Earlier sessions: each asked 20 items, 200 participants answered each; these items are used.
    SQLite::Statement answer(db,
                             "INSERT INTO answers (session_question_id, session_participant_id, payload_json, "
                             "submitted_at) VALUES (?1, ?2, ?3, datetime('now'))");
    for (int first = 0; first < kAnsweredItems; first += kItemsPerPastSession) {
      const auto past = new_session(db);
      std::vector<std::int64_t> people;
      for (int p = 0; p < kParticipants; ++p) {
        sql::execute(db,
                     "INSERT INTO session_participants (session_id, display_label, client_id, joined_at) "
                     "VALUES (?1, ?2, ?2, datetime('now'))",
                     past, fmt::format("p{}", p));
        people.push_back(db.getLastInsertRowid());
      }
      for (int i = first; i < first + kItemsPerPastSession; ++i) {
        const auto run = add_run(db, past, items[i], true);
        for (const auto who : people) {
          // SQLite refuses new bindings on a statement that has been stepped and not reset.
          answer.reset();
          // About a third choose the wrong "b": with i = 0, participant row 3 gives 3 % 3 = 0 and
          // so "b", row 4 gives 1 and so "a".
          sql::bind_all(answer, run, who, (who + i) % 3 ? R"({"choice":"a"})" : R"({"choice":"b"})");
          answer.exec();
          ++answers;
        }
      }
    }
    session = new_session(db);
    // Queues indexes 400 to 449 unopened, which leaves 450 to 499 neither used nor queued.
    for (int i = kAnsweredItems; i < kAnsweredItems + kQueuedInSession && i < static_cast<int>(items.size()); ++i)
      add_run(db, session, items[i], false);
    tx.commit();
  }

  std::int64_t new_session(SQLite::Database& db) {
    sql::execute(db,
                 "INSERT INTO sessions (join_mode, join_code, started_at, playlist_id) "
                 "VALUES ('anonymous', 'B', datetime('now'), ?1)",
                 root);
    return db.getLastInsertRowid();
  }
  // Takes the question id from the playlist item, so the item must exist: otherwise the SELECT
  // yields no row and the id returned belongs to an earlier insert. An opened run gets the same
  // time as opened_at and closed_at; a queued one has NULL in both.
  std::int64_t add_run(SQLite::Database& db, std::int64_t sid, std::int64_t item, bool opened) {
    sql::execute(db,
                 "INSERT INTO session_questions (session_id, question_id, opened_at, closed_at, sort_order, "
                 "playlist_item_id) SELECT ?1, question_id, ?3, ?3, 0, id FROM playlist_items WHERE id = ?2",
                 sid, item, opened ? std::optional<std::string>("2026-01-01 10:00:00") : std::nullopt);
    return db.getLastInsertRowid();
  }
};

// Built on the first call and shared by both benchmarks. They call it before their timed loops, so
// filling the database is not measured.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void NextOpenEntries(benchmark::State& state) {
  auto& f = fixture();
  std::size_t offered = 0;
  for (auto _ : state) {
    const auto e = f.store->with([&](SQLite::Database& db) { return pl::next_open_entries(db, f.session); });
    // An empty result counts as 0 offered items, which the counter below makes visible.
    offered = e ? e->item_ids.size() : 0;
    benchmark::DoNotOptimize(offered);
  }
  state.counters["answers"] = static_cast<double>(f.answers);
  state.counters["offered"] = static_cast<double>(offered);
}
BENCHMARK(NextOpenEntries)->Unit(benchmark::kMillisecond);

void ScoredTreeForComparison(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    const auto t = f.store->with([&](SQLite::Database& db) { return pl::playlist_tree(db, f.root); });
    benchmark::DoNotOptimize(t.items.size());
  }
}
BENCHMARK(ScoredTreeForComparison)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
