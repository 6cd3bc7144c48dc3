// The question import on a disk that fills up: a failed import stores nothing, and the same
// import once space is back stores its questions once and says so.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <random>
#include <string>

#include "bank/questions.hpp"
#include "helpers.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "support/failing_disk.hpp"
#include "transfer/import_commit.hpp"
#include "transfer/import_parse.hpp"

namespace {

namespace fs = std::filesystem;
namespace sql = zv::store::sql;
using zv::testing::FailingDisk;

std::string gift_of(int questions) {
  std::string text;
  for (int i = 0; i < questions; ++i)
    text += "::F" + std::to_string(i) + "::Frage Nummer " + std::to_string(i) +
            " mit etwas Text{=richtig ~falsch ~auch falsch}\n\n";
  return text;
}

class ImportOnAFullDisk : public zv::testing::ImportTest {
 protected:
  void SetUp() override {
    ImportTest::SetUp();
    dir = fs::temp_directory_path() / ("zv-import-full-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    store.emplace(zv::store::Store::open(dir / "zentavio.db"));
    topic =
        store->with([](SQLite::Database& db) { return zv::bank::questions::topic_create(db, std::nullopt, "Import"); });
  }
  void TearDown() override {
    store.reset();
    fs::remove_all(dir);
    ImportTest::TearDown();
  }
  zv::transfer::import_commit::Report import(const std::vector<zv::transfer::import_record::ParsedQuestion>& c) {
    return store->with(
        [&](SQLite::Database& db) { return zv::transfer::import_commit::commit(db, c, topic, std::nullopt, {}); });
  }
  std::int64_t questions() {
    return store->with(
        [](SQLite::Database& db) { return sql::one<std::int64_t>(db, "SELECT count(*) FROM questions"); });
  }

  FailingDisk disk;
  fs::path dir;
  std::optional<zv::store::Store> store;
  std::int64_t topic = 0;
};

TEST_F(ImportOnAFullDisk, TheRetryAfterAFailedImportStoresItOnceAndSaysSo) {
  constexpr int count = 3000;
  const auto candidates = zv::transfer::import_parse::parse("gift", gift_of(count));
  ASSERT_EQ(candidates.size(), static_cast<std::size_t>(count));
  // A small page cache spills the import into the log while it runs, so that the disk fails in the
  // middle of its statements (the full-text index's among them), not only at the commit.
  store->with([](SQLite::Database& db) { db.exec("PRAGMA cache_size = 8"); });
  for (const auto fault : {FailingDisk::Fault::Full, FailingDisk::Fault::IoError}) {
    SCOPED_TRACE(fault == FailingDisk::Fault::Full ? "full" : "io error");
    const auto before = questions();
    disk.fail(fault);
    try {
      (void)import(candidates);
      ADD_FAILURE() << "imported on a failing disk";
    } catch (const SQLite::Exception& e) {
      EXPECT_TRUE(zv::store::sql::store_fault(e)) << e.what();
    }
    disk.heal();
    std::int64_t after_failure = -1;
    ASSERT_NO_THROW(after_failure = questions()) << "a read after space came back";
    EXPECT_EQ(after_failure, before);
    zv::transfer::import_commit::Report report;
    ASSERT_NO_THROW(report = import(candidates)) << "the retry after space came back";
    EXPECT_EQ(report.created, count);
    EXPECT_EQ(questions(), before + count);
    const auto fts = store->with([](SQLite::Database& db) {
      return sql::one<std::int64_t>(db, "SELECT count(*) FROM questions_fts WHERE questions_fts MATCH 'Nummer'");
    });
    EXPECT_EQ(fts, before + count);
  }
}

}  // namespace
