// The question search over 20,000 generated questions in 200 topics (a tree of 20 roots with 9
// children each), written through question_create so the index holds what the bank writes.
// Cases: words with many and with few hits, a prefix, words within a subtree, and a subtree
// listing without words; each with the default page cache (/0) and with a 64 MiB one (/64).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bank/questions.hpp"
#include "store/store.hpp"

namespace {

namespace q = zv::bank::questions;

// Divides evenly over the 200 topics, 100 questions each; the rare-word question added at the end
// makes 20,001 and gives the last topic 101.
constexpr int kQuestions = 20'000;
constexpr int kRoots = 20;
constexpr int kChildren = 9;

constexpr std::array<const char*, 24> kWords{
    "Widerstand", "Spannung", "Strom",    "Leistung", "Energie",    "Kraft",     "Masse",       "Beschleunigung",
    "Impuls",     "Welle",    "Frequenz", "Optik",    "Linse",      "Brechung",  "Temperatur",  "Druck",
    "Volumen",    "Atom",     "Kern",     "Zerfall",  "Magnetfeld", "Induktion", "Kondensator", "Pendel"};

q::QuestionInput open_question(std::int64_t topic_id, std::string title) {
  q::QuestionInput in;
  in.topic_id = topic_id;
  in.qtype = "open";
  in.options_json = "{}";
  in.title = std::move(title);
  return in;
}

// Builds the bank once in a temporary file and owns it until the program exits. a_root is the
// first root: with its nine children it holds topics 0 to 9, so its subtree has 1,000 questions
// and the root itself 100.
struct Fixture {
  std::filesystem::path path;
  std::unique_ptr<zv::store::Store> store;
  std::int64_t a_root = 0;

  Fixture() {
    path = std::filesystem::temp_directory_path() / "zv-question-search-bench.db";
    // An interrupted run can leave the database and its sidecar files behind; a stale write-ahead
    // log must not meet the new database.
    std::filesystem::remove(path);
    std::filesystem::remove(path.string() + "-wal");
    std::filesystem::remove(path.string() + "-shm");
    store = std::make_unique<zv::store::Store>(zv::store::Store::open(path));
    store->with([&](SQLite::Database& db) {
      // One transaction around all inserts spares a commit per question.
      SQLite::Transaction transaction(db);
      std::vector<std::int64_t> topics;
      for (int r = 0; r < kRoots; ++r) {
        const auto root = q::topic_create(db, std::nullopt, fmt::format("Bereich {}", r));
        if (r == 0) a_root = root;
        // Each root is followed by its children, so root r sits at index 10r; the question loop
        // and the subtree sizes rely on this order.
        topics.push_back(root);
        for (int c = 0; c < kChildren; ++c)
          topics.push_back(q::topic_create(db, root, fmt::format("Thema {}.{}", r, c)));
      }
      // The fixed seed repeats the same bank on each run, keeping hit counts comparable.
      std::mt19937 rng(42);
      std::uniform_int_distribution<std::size_t> word(0, kWords.size() - 1);
      for (int i = 0; i < kQuestions; ++i) {
        q::QuestionInput in;
        // Round robin: questions 0, 200, 400 and so on land in topic 0.
        in.topic_id = topics[static_cast<std::size_t>(i) % topics.size()];
        in.qtype = i % 3 == 0 ? "mc_single" : "open";
        in.options_json = in.qtype == "open" ? "{}"
                                             : R"({"choices":[{"id":"a","text_md":"Ja"},{"id":"b","text_md":"Nein"}],)"
                                               R"("correct":["a"]})";
        // Title and body draw four words in all, with repeats possible, so a given word occurs in
        // about 1 - (23/24)^4 = 16% of the questions, some 3,100.
        in.title = fmt::format("{} und {} Nr. {}", kWords[word(rng)], kWords[word(rng)], i);
        in.body_md =
            fmt::format("Berechnen Sie {} für den Fall {}. Beachten Sie {}.", kWords[word(rng)], i, kWords[word(rng)]);
        // 40 and 2 both divide 200, so all the loop's questions in one topic share their tags:
        // topics with an even index get "klausur", odd ones "uebung".
        in.tags = fmt::format("kapitel{} {}", i % 40, i % 2 == 0 ? "klausur" : "uebung");
        if (i % 4 == 0) in.i18n_json = fmt::format(R"({{"en":{{"title":"Question {} about resistance"}}}})", i);
        q::question_create(db, in);
      }
      // One rare word.
      q::question_create(db, open_question(topics.back(), "Supraleitung bei tiefen Temperaturen"));
      // Without the commit the transaction's destructor rolls everything back and the searches run
      // on an empty bank.
      transaction.commit();
    });
  }
  ~Fixture() {
    // The store must close before its files are removed; left to member destruction, it would
    // close only after this body.
    store.reset();
    std::filesystem::remove(path);
    std::filesystem::remove(path.string() + "-wal");
    std::filesystem::remove(path.string() + "-shm");
  }
};

// Built on the first call and shared by the later benchmarks, since the library may enter each
// benchmark function several times.
Fixture& fixture() {
  static Fixture f;
  return f;
}

q::QuestionFilter filter(std::string query, std::optional<std::int64_t> topic_id = std::nullopt, bool recursive = false,
                         std::optional<std::string> qtype = std::nullopt, bool include_archived = false) {
  q::QuestionFilter f;
  f.query = std::move(query);
  f.topic_id = topic_id;
  f.topic_recursive = recursive;
  f.qtype = std::move(qtype);
  f.include_archived = include_archived;
  return f;
}

// state.range(0): the connection's page cache in MiB, 0 for SQLite's default (2000 KiB), so the
// figures show how much of the time is spent re-reading pages the cache cannot hold.
void run(benchmark::State& state, const q::QuestionFilter& wanted) {
  // Fetched before the timed loop, so building the bank is not measured.
  auto& f = fixture();
  const std::int64_t cache_kib = state.range(0) == 0 ? 2000 : state.range(0) * 1024;
  // A negative cache_size counts KiB, a positive one pages. The setting stays on the connection,
  // so /0 sets 2000 explicitly instead of inheriting 65,536 from a preceding /64.
  f.store->with([&](SQLite::Database& db) { db.exec(fmt::format("PRAGMA cache_size = -{}", cache_kib)); });
  std::size_t rows = 0;
  for (auto _ : state) {
    auto found = f.store->with([&](SQLite::Database& db) { return q::question_search(db, wanted); });
    rows = found.size();
    benchmark::DoNotOptimize(found);
  }
  // Row count of the last search, to check that /0 and /64 found the same.
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_CommonWord(benchmark::State& s) { run(s, filter("Widerstand")); }
void BM_TwoWords(benchmark::State& s) { run(s, filter("Spannung Strom")); }
// Only "Magnetfeld" in the word list starts this way.
void BM_Prefix(benchmark::State& s) { run(s, filter("Magn")); }
void BM_RareWord(benchmark::State& s) { run(s, filter("supraleitung")); }
// Occurs only in the English titles, which every fourth question has: 5,000.
void BM_EnglishWord(benchmark::State& s) { run(s, filter("resistance")); }
// "klausur" is a tag, carried by 500 questions of this subtree.
void BM_WordsInSubtree(benchmark::State& s) { run(s, filter("Kraft klausur", fixture().a_root, true)); }
void BM_WordTypeAndArchived(benchmark::State& s) { run(s, filter("Pendel", std::nullopt, false, "mc_single", true)); }
void BM_SubtreeWithoutWords(benchmark::State& s) { run(s, filter("", fixture().a_root, true)); }
void BM_OneTopicWithoutWords(benchmark::State& s) { run(s, filter("", fixture().a_root)); }
// An empty query without a topic leaves all 20,001 questions eligible.
void BM_AllQuestions(benchmark::State& s) { run(s, filter("")); }

BENCHMARK(BM_CommonWord)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(64);
BENCHMARK(BM_TwoWords)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(64);
BENCHMARK(BM_Prefix)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(64);
BENCHMARK(BM_RareWord)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(64);
BENCHMARK(BM_EnglishWord)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(64);
BENCHMARK(BM_WordsInSubtree)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(64);
BENCHMARK(BM_WordTypeAndArchived)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(64);
BENCHMARK(BM_SubtreeWithoutWords)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(64);
BENCHMARK(BM_OneTopicWithoutWords)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(64);
BENCHMARK(BM_AllQuestions)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
