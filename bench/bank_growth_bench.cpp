// What a growing question bank costs a new question and an import. Each figure is the median of the
// runs; each size is set against the smallest of the same run.
//
//   create    the command "question_create" of one question into a topic of a bank of 6,250, 25,000
//             and 100,000 questions (100 topics), against a bare INSERT of the same row
//   bundle    import_bundle of a file of 500, 2,000 and 8,000 questions (1x, 4x, 16x) into a bank of
//             25,000, against plain INSERTs of the same rows in one transaction
//   zvx       the exchange file of the same content: read, media taken over, imported
//   bank      the 2,000-question bundle into banks of 6,250 and 100,000 questions
//
//   bank_growth_bench [runs=5]
//
// Measured 2026-12-19 15:55 (bench preset, Release, taskset -c 10-11 of a fifteen-core machine with
// five other helpers building), medians of 3:
//   question_create  bank of 6,250 0.84 ms, 25,000 1.01 ms (1.19x), 100,000 0.73 ms (0.87x); a bare
//                    INSERT of the row 0.60-0.93 ms, so 1.1-1.2x bare (before: 1.35, 6.3, 19.1 ms)
//   bundle import    500 / 2,000 / 8,000 questions 38.3 / 175.1 / 622.0 ms (4.57x, 16.22x)
//   zvx import       102.9 / 201.1 / 685.4 ms (1.96x, 6.66x: the file's fixed costs at 500)
//   plain INSERTs    166.7 / 236.1 / 665.7 ms of the same rows (cold pages of the fresh copy)
//   2,000 questions into a bank of 6,250 and 100,000: bundle 269.8 / 376.0 ms, zvx 345.6 / 550.2 ms
//                    (1.4x for 16x the bank: the full-text index and the deeper trees, no scan)
// A second run at 16:01 (the same cores, nothing of mine beside it): question_create 0.97 / 1.10 /
// 1.25 ms (1.29x at 16x the bank; bare 0.66 / 0.91 / 0.97 ms); bundle 43.7 / 209.5 / 737.8 ms
// (16.87x), zvx 83.3 / 260.7 / 952.2 ms (11.43x), plain 103.6 / 300.5 / 962.8 ms; 2,000 into 6,250
// and 100,000: bundle 334.4 / 587.1 ms, zvx 533.0 / 738.2 ms.
#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../tests/support/command_bench.hpp"
#include "commands/all.hpp"
#include "bank/questions.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "timing.hpp"
#include "transfer/export.hpp"
#include "transfer/import.hpp"
#include "transfer/zvx.hpp"

namespace {

namespace fs = std::filesystem;
namespace sql = zv::store::sql;
using namespace zv::bench;

constexpr int kTopics = 100;

// A bank of `questions` single-choice questions spread over 100 topics, written in one statement.
void make_bank(const fs::path& file, int questions) {
  auto store = zv::store::Store::open(file);
  store.with([&](SQLite::Database& db) {
    SQLite::Transaction t(db);
    for (int k = 0; k < kTopics; ++k) zv::bank::questions::topic_create(db, std::nullopt, fmt::format("Thema {}", k));
    sql::execute(
        db,
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1)"
        " INSERT INTO questions (topic_id, qtype, title, body_md, options_json, sort_order, created_at, updated_at)"
        " SELECT 1 + i % ?2, 'mc_single', 'Frage ' || i, 'Welche Antwort stimmt bei ' || i || '?',"
        " '{\"choices\":[{\"id\":\"a\",\"text_md\":\"ja\"},{\"id\":\"b\",\"text_md\":\"nein\"}],\"correct\":[\"a\"]}',"
        " i / ?2, '2024-01-01 00:00:00', '2024-01-01 00:00:00' FROM n",
        questions, kTopics);
    t.commit();
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  });
}

const char* kCreateArgs =
    R"({"input":{"topic_id":7,"qtype":"mc_single","title":"Neue Frage","body_md":"Was gilt?",)"
    R"("options_json":"{\"choices\":[{\"id\":\"a\",\"text_md\":\"ja\"},{\"id\":\"b\",\"text_md\":\"nein\"}],\"correct\":[\"a\"]}"}})";

struct CreateRow {
  double create = 0, bare = 0;
};

CreateRow measure_create(const fs::path& work, int questions, int runs) {
  const auto bank = work / fmt::format("bank-{}.db", questions);
  make_bank(bank, questions);
  const auto dir = work / "lauf";
  fresh_copy(bank, dir);
  zv::testing::Bench bench;
  zv::commands::bind_all(bench.registry);
  auto store = std::make_shared<zv::store::Store>(zv::store::Store::open(dir / "zentavio.db"));
  bench.state.store = store;
  if (const auto probe = bench.call("question_create", kCreateArgs); !probe || !probe->ok) {
    std::fprintf(stderr, "question_create failed: %s\n", probe ? probe->json.c_str() : "unknown");
    std::abort();
  }
  std::vector<double> creates, bares;
  for (int r = 0; r < runs * 4; ++r) {
    auto t = Clock::now();
    bench.call("question_create", kCreateArgs);
    creates.push_back(milliseconds_since(t));
    t = Clock::now();
    store->with([](SQLite::Database& db) {
      sql::execute(
          db,
          "INSERT INTO questions (topic_id, qtype, title, body_md, options_json, sort_order, created_at, updated_at)"
          " VALUES (8, 'mc_single', 'Neue Frage', 'Was gilt?', '{}', 0, datetime('now'), datetime('now'))");
    });
    bares.push_back(milliseconds_since(t));
  }
  return {median(creates), median(bares)};
}

// The bundle of a source bank of `questions` questions in 10 topics.
zv::transfer::Bundle make_bundle(const fs::path& work, int questions) {
  const auto file = work / fmt::format("quelle-{}.db", questions);
  {
    auto store = zv::store::Store::open(file);
    store.with([&](SQLite::Database& db) {
      SQLite::Transaction t(db);
      for (int k = 0; k < 10; ++k) {
        const auto topic = zv::bank::questions::topic_create(db, std::nullopt, fmt::format("Import {}", k));
        for (int q = 0; q < questions / 10; ++q) {
          zv::bank::questions::QuestionInput in;
          in.topic_id = topic;
          in.qtype = "mc_single";
          in.title = fmt::format("Importfrage {}-{}", k, q);
          in.body_md = fmt::format("Was stimmt bei {}?", q);
          in.options_json = R"({"choices":[{"id":"a","text_md":"ja"},{"id":"b","text_md":"nein"}],"correct":["a"]})";
          zv::bank::questions::question_create(db, in);
        }
      }
      t.commit();
    });
  }
  auto store = zv::store::Store::open(file);
  return store.with([](SQLite::Database& db) { return zv::transfer::export_all_topics(db); });
}

// Plain INSERTs of `questions` rows in one transaction: the floor of any import of them.
double plain_inserts(const fs::path& bank, const fs::path& dir, int questions) {
  fresh_copy(bank, dir);
  SQLite::Database db(dir / "zentavio.db", SQLite::OPEN_READWRITE);
  const auto t = Clock::now();
  SQLite::Transaction tx(db);
  SQLite::Statement insert(
      db,
      "INSERT INTO questions (topic_id, qtype, title, body_md, options_json, sort_order,"
      " created_at, updated_at) VALUES (?1, 'mc_single', ?2, ?3, ?4, ?5, datetime('now'), datetime('now'))");
  for (int q = 0; q < questions; ++q) {
    insert.reset();
    sql::bind_all(insert, 1 + q % 10, fmt::format("Importfrage {}", q), fmt::format("Was stimmt bei {}?", q),
                  std::string(R"({"choices":[{"id":"a","text_md":"ja"},{"id":"b","text_md":"nein"}],"correct":["a"]})"),
                  q);
    insert.exec();
  }
  tx.commit();
  return milliseconds_since(t);
}

struct ImportRow {
  double bundle = 0, zvx = 0, plain = 0;
};

ImportRow measure_import(const fs::path& work, const fs::path& bank, const zv::transfer::Bundle& bundle, int questions,
                         int runs) {
  const auto dir = work / "lauf";
  const auto file = work / fmt::format("import-{}.zvx", questions);
  fs::create_directories(work / "media");
  zv::transfer::zvx::write(file, bundle, work / "media");
  std::vector<double> bundles, zvxs, plains;
  for (int r = 0; r < runs; ++r) {
    fresh_copy(bank, dir);
    {
      auto store = zv::store::Store::open(dir / "zentavio.db");
      const auto t = Clock::now();
      store.with([&](SQLite::Database& db) { zv::transfer::import_bundle(db, bundle, std::nullopt, std::nullopt); });
      bundles.push_back(milliseconds_since(t));
    }
    fresh_copy(bank, dir);
    {
      auto store = zv::store::Store::open(dir / "zentavio.db");
      const auto t = Clock::now();
      const auto read = zv::transfer::zvx::read(file);
      zv::transfer::zvx::store_media(dir / "media", read);
      store.with(
          [&](SQLite::Database& db) { zv::transfer::import_bundle(db, read.bundle, std::nullopt, std::nullopt); });
      zvxs.push_back(milliseconds_since(t));
    }
    plains.push_back(plain_inserts(bank, dir, questions));
  }
  return {median(bundles), median(zvxs), median(plains)};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const auto work = fs::temp_directory_path() / ("zv-bank-growth-" + std::to_string(std::random_device{}()));
  fs::create_directories(work);

  const int banks[] = {6'250, 25'000, 100'000};
  std::vector<CreateRow> creates;
  for (const int n : banks) creates.push_back(measure_create(work, n, runs));
  std::printf("%-22s %10s %6s  %10s %8s\n", "question_create", "ms", "x", "bare ms", "x bare");
  for (std::size_t i = 0; i < creates.size(); ++i)
    std::printf("%-22s %10.3f %5.2fx  %10.3f %7.1fx\n", fmt::format("bank of {}", banks[i]).c_str(), creates[i].create,
                creates[i].create / creates[0].create, creates[i].bare, creates[i].create / creates[i].bare);

  const int files[] = {500, 2'000, 8'000};
  const auto bank = work / "bank-25000.db";
  std::vector<ImportRow> imports;
  for (const int n : files) imports.push_back(measure_import(work, bank, make_bundle(work, n), n, runs));
  std::printf("\n%-22s %10s %6s  %10s %6s  %10s %8s %8s\n", "import into 25,000", "bundle ms", "x", "zvx ms", "x",
              "plain ms", "bundle/p", "zvx/p");
  for (std::size_t i = 0; i < imports.size(); ++i) {
    const auto& r = imports[i];
    std::printf("%-22s %10.1f %5.2fx  %10.1f %5.2fx  %10.1f %7.2fx %7.2fx\n",
                fmt::format("{} questions ({}x)", files[i], files[i] / files[0]).c_str(), r.bundle,
                r.bundle / imports[0].bundle, r.zvx, r.zvx / imports[0].zvx, r.plain, r.bundle / r.plain,
                r.zvx / r.plain);
  }

  const auto middle = make_bundle(work, files[1]);
  std::printf("\n%-22s %10s %10s\n", "2,000 into a bank of", "bundle ms", "zvx ms");
  for (const int n : {banks[0], banks[2]}) {
    const auto r = measure_import(work, work / fmt::format("bank-{}.db", n), middle, files[1], runs);
    std::printf("%-22d %10.1f %10.1f\n", n, r.bundle, r.zvx);
  }
  if (std::getenv("ZV_BENCH_KEEP"))
    std::printf("kept %s\n", work.c_str());
  else
    fs::remove_all(work);
}
