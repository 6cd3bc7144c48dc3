// The raw-data export written row by row: the same tables, files and protection as the tables
// built whole, one snapshot for both passes, and no file left behind by a failure midway.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "sheet_fixture.hpp"
#include "stats/archive.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "transfer/raw_data.hpp"
#include "transfer/raw_export.hpp"
#include "transfer/raw_rows.hpp"
#include "transfer/raw_schutz.hpp"

namespace zv::transfer::testing {
namespace {

namespace raw = raw_data;
using raw_schutz::Rundung;
using raw_schutz::Schutz;

// One member of a written workbook, uncompressed.
std::string member(const fs::path& xlsx, const std::string& name) {
  // A missing archive or member comes back as a marker text rather than an exception, so a
  // comparison with real sheet content fails with a readable reason.
  int error = 0;
  zip_t* za = zip_open(xlsx.c_str(), ZIP_RDONLY, &error);
  if (!za) return "(no archive)";
  std::string out = "(no member " + name + ")";
  zip_stat_t st;
  if (zip_stat(za, name.c_str(), 0, &st) == 0) {
    if (zip_file_t* f = zip_fopen(za, name.c_str(), 0)) {
      // The buffer takes the uncompressed size and is then cut to the bytes really read. zip_fread
      // reports an error as -1, which the max turns into an empty string.
      out.assign(st.size, '\0');
      out.resize(static_cast<std::size_t>(std::max<zip_int64_t>(zip_fread(f, out.data(), out.size()), 0)));
      zip_fclose(f);
    }
  }
  // The archive was opened only for reading, so it is closed by discarding; no write is attempted.
  zip_discard(za);
  return out;
}

// Only the sheet XML is compared. A zip also stores times for its entries, so two workbooks with
// equal content need not be equal byte for byte.
std::vector<std::string> sheets_of(const fs::path& xlsx) {
  return {member(xlsx, "xl/worksheets/sheet1.xml"), member(xlsx, "xl/worksheets/sheet2.xml"),
          member(xlsx, "xl/worksheets/sheet3.xml")};
}

// Collects every table the sink is given, in order.
struct Tables final : raw::RowSink {
  // Rows go to the table opened last, so begin must come before the first row; back() on an empty
  // vector is undefined.
  std::vector<raw::Table> tables;
  void begin(const std::string& name, const std::vector<std::string>& header) override {
    tables.push_back(raw::Table{name, header, {}});
  }
  void row(raw::Row&& row) override { tables.back().rows.push_back(std::move(row)); }
};

class RawStream : public ::testing::Test {
 protected:
  void SetUp() override {
    common::i18n::set_locale("de");
    ids_ = stats_testing::build_archive(store_, 5);
    // An ended lesson whose one question only two people answered, between the others.
    store_.with([&](SQLite::Database& db) {
      // Two people put this lesson below the minimums of 3 and 5 used in the tests, but within a
      // minimum of 2. Suppression therefore has a group to remove in the middle of the rows.
      stats_testing::small_lesson(db, ids_.course_a, ids_.questions[0], "2024-06-03 10:15:42", "2024-06-03 11:00:00",
                                  {"k1", "k2"});
    });
  }
  void TearDown() override { common::i18n::set_locale("de"); }

  // Makes the reference result: the tables are built whole in memory and protected afterwards. The
  // streamed export has to match it cell by cell.
  raw::RawData built(const raw::Scope& scope, bool anonymize, const Schutz& schutz) {
    return store_.with([&](SQLite::Database& db) {
      auto data = raw::build(db, scope, anonymize, exporter_);
      raw_schutz::schuetzen(data, schutz);
      return data;
    });
  }
  // The condition is pasted into the SQL as it stands, so it must be a fixed piece of text from a
  // test. Ordering by id makes the choice repeatable.
  std::int64_t some_session(const char* where) {
    return store_.with([&](SQLite::Database& db) {
      return store::sql::one<std::int64_t>(
          db, std::string("SELECT id FROM sessions WHERE ") + where + " ORDER BY id LIMIT 1");
    });
  }

  // The store lives in a real file because one test opens a second connection to it. The folder is
  // declared first, so it exists before the store opens and is destroyed after the store has
  // closed.
  ScratchDir dir_;
  store::Store store_ = store::Store::open(dir_.path / "zentavio.db");
  stats_testing::ArchiveIds ids_;
  const raw::Exporter exporter_{"inst-1", "Frau Lehrerin"};
};

TEST_F(RawStream, RowsFilesAndProtectionAreThoseOfTheWholeTables) {
  struct Case {
    std::string label;
    raw::Scope scope;
    bool anonymize;
    Schutz schutz;
  };
  stats::StatsFilter course_a;
  course_a.course_id = ids_.course_a;
  stats::StatsFilter future;
  future.from = "2099-01-01";
  // Together the cases cover every rounding, exports with and without anonymising, and a session
  // still running. The period from 2099 on selects nothing, yet names and headers must still
  // agree.
  const std::vector<Case> cases = {
      {"everything", {raw::Scope::Filter{{}}}, false, {}},
      {"anonymised, minimum 3, to the hour", {raw::Scope::Filter{{}}}, true, {3, Rundung::Stunde}},
      {"course A, minimum 5, to the day", {raw::Scope::Filter{course_a}}, false, {5, Rundung::Tag}},
      {"a running session", {raw::Scope::Session{some_session("ended_at IS NULL")}}, true, {2, Rundung::Keine}},
      {"an empty period", {raw::Scope::Filter{future}}, false, {3, Rundung::Tag}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto expected = built(c.scope, c.anonymize, c.schutz);

    Tables got;
    store_.lesen([&](SQLite::Database& db) {
      raw::Builder builder(db, c.scope, c.anonymize, exporter_);
      // Rows pass from the builder through the filter into the collecting sink, so they are
      // suppressed and rounded on the way. The order of the three calls fixes the table order that
      // the indexes below rely on.
      raw_schutz::Schutzfilter protect(c.schutz, got);
      builder.answers(protect);
      raw::feed(protect, builder.fragen());
      raw::feed(protect, builder.sessions());
      EXPECT_EQ(protect.answers(), expected.antworten.rows.size());
      // The count a workbook's limit is checked against before a row is made.
      EXPECT_EQ(raw::answer_rows(db, c.scope, c.schutz.mindestgroesse), expected.antworten.rows.size());
    });
    // This check must stop the test, since the next lines index three tables.
    ASSERT_EQ(got.tables.size(), 3u);
    for (const auto& [table, want] : {std::pair{&got.tables[0], &expected.antworten},
                                      {&got.tables[1], &expected.fragen},
                                      {&got.tables[2], &expected.sessions}}) {
      EXPECT_EQ(table->name, want->name);
      EXPECT_EQ(table->header, want->header) << want->name;
      // Compared with == inside EXPECT_TRUE so that a failure prints the two row counts instead of
      // every cell.
      EXPECT_TRUE(table->rows == want->rows)
          << want->name << ": " << table->rows.size() << " rows against " << want->rows.size();
    }

    // The paths are the same for every case, so from the second case on the export also has to
    // replace an existing file.
    const auto csv = dir_.path / "raw.csv";
    const auto xlsx = dir_.path / "raw.xlsx";
    const auto whole = dir_.path / "whole.xlsx";
    const auto answers = store_.lesen([&](SQLite::Database& db) {
      return raw_export::export_file(db, c.scope, c.anonymize, exporter_, c.schutz, csv.string());
    });
    EXPECT_EQ(answers, expected.antworten.rows.size());
    // A CSV file carries the answers table alone; the questions and sessions appear only in the
    // workbook.
    EXPECT_EQ(file_bytes(csv), raw_export::table_csv(expected.antworten));
    store_.lesen([&](SQLite::Database& db) {
      return raw_export::export_file(db, c.scope, c.anonymize, exporter_, c.schutz, xlsx.string());
    });
    // The same protected tables written in one go serve as the reference for the streamed
    // workbook.
    raw_export::write_xlsx(expected, whole.string());
    // Cells, column widths and frozen header alike.
    EXPECT_EQ(sheets_of(xlsx), sheets_of(whole));
  }
}

TEST_F(RawStream, BothPassesReadOneSnapshotWhileLessonsGoOn) {
  const raw::Scope all{raw::Scope::Filter{{}}};
  const auto before = built(all, false, {});
  auto reader = store::Store::nur_lesend(dir_.path / "zentavio.db");
  // The builder is made before the new lesson is written, so what it reads from here on must be
  // the state of this moment.
  raw::Builder builder(reader, all, false, exporter_);
  // A lesson that ends with its answers between the two passes.
  store_.with([&](SQLite::Database& db) {
    // The scope sets no dates, so a lesson from 2020 belongs to it. Only the snapshot keeps it out
    // of this export.
    stats_testing::small_lesson(db, ids_.course_a, ids_.questions[1], "2020-01-01 08:00:00", "2020-01-01 09:00:00",
                                {"n1"});
  });
  raw::Table answers;
  raw::TableSink into(answers);
  builder.answers(into);
  EXPECT_EQ(answers.header, before.antworten.header);
  EXPECT_TRUE(answers.rows == before.antworten.rows)
      << answers.rows.size() << " rows against " << before.antworten.rows.size();
  // The sessions are read after the write as well. Without a shared snapshot they would list a
  // lesson whose answers the first pass did not deliver.
  EXPECT_TRUE(builder.sessions().rows == before.sessions.rows);
  // The new lesson is there for the next export.
  EXPECT_EQ(built(all, false, {}).sessions.rows.size(), before.sessions.rows.size() + 1);
}

TEST_F(RawStream, AFailureMidwayLeavesTheOldFileAndNoOther) {
  // The last question of a lesson holds a text where a number belongs: the export fails at its
  // rows, after the lesson's earlier rows were made.
  const auto [sq, sid] = store_.with([&](SQLite::Database& db) {
    // Sorting downwards picks the last question, by sort_order, of the session with the highest id
    // among those with an answer from a participant other than "plenum". The session id is
    // returned too, because the export is limited to that session.
    SQLite::Statement st(
        db,
        "SELECT sq.id, sq.session_id FROM answers a JOIN session_questions sq ON sq.id = a.session_question_id"
        " JOIN session_participants sp ON sp.id = a.session_participant_id WHERE sp.client_id <> 'plenum'"
        " ORDER BY sq.session_id DESC, sq.sort_order DESC, sq.id DESC LIMIT 1");
    // EXPECT is needed here: an ASSERT returns without a value, which does not compile in a lambda
    // that returns a pair.
    EXPECT_TRUE(st.executeStep());
    return std::pair{st.getColumn(0).getInt64(), st.getColumn(1).getInt64()};
  });
  store_.with([&](SQLite::Database& db) {
    store::sql::execute(db, "UPDATE session_questions SET shuffle = 'x' WHERE id = ?1", sq);
  });
  const raw::Scope all{raw::Scope::Session{sid}};
  // Names starting with "alt" have a file in place before the export, those with "neu" have none.
  // Both cases run for CSV and for the workbook.
  for (const std::string name : {"alt.csv", "alt.xlsx", "neu.csv", "neu.xlsx"}) {
    SCOPED_TRACE(name);
    // A new folder for each name means that the listing below shows only what this one export left
    // behind, temporary files included.
    ScratchDir folder;
    const auto path = folder.path / name;
    const bool old = name.starts_with("alt");
    if (old) put_file(path, "vorher");
    try {
      store_.lesen(
          [&](SQLite::Database& db) { return raw_export::export_file(db, all, false, exporter_, {}, path.string()); });
      ADD_FAILURE() << "no failure";
    } catch (const AppError& e) {
      // The database failure must arrive as an AppError with code "db"; another type of exception
      // would leave the test and fail it.
      EXPECT_EQ(e.code(), "db") << e.message();
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder.path)) left.push_back(entry.path().filename().string());
    // The listing must match exactly, so a half-written target fails the check just as a leftover
    // under another name does.
    EXPECT_EQ(left, old ? std::vector<std::string>{name} : std::vector<std::string>{});
    if (old) {
      // The name alone is not enough: the old content must also survive, so the target may not be
      // opened for writing before the export has succeeded.
      EXPECT_EQ(file_bytes(path), "vorher");
    }
  }
}

}  // namespace
}  // namespace zv::transfer::testing
