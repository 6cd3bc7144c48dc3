/*
 * Exercises the register of uploaded files on two levels: the in-memory set with its callback, and
 * the uploads table with the clean-up that works on it. The clean-up deletes registrations whose
 * ref no stored text mentions, together with their files. Each database test runs on a fresh
 * in-memory store, and files go into a temporary directory. The tests first register refs and
 * write mentions, then run aufraeumen and compare the remaining rows and files.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "media/media.hpp"
#include "media/upload.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "rows.hpp"
#include "support/temp_dir.hpp"

namespace zv {
namespace {
namespace fs = std::filesystem;
namespace upload = media::upload;
namespace sql = store::sql;
using nlohmann::json;

using testing::TempDir;

// Builds a ref in the shape of a stored upload, 64 equal characters plus extension: ref_of('a') is
// 64 times "a" followed by ".pdf".
std::string ref_of(char digit, std::string_view ext = "pdf") { return std::string(64, digit) + "." + std::string(ext); }

// Returns a set so that comparisons do not depend on the order in which SQLite returns the rows.
std::set<std::string> registered(SQLite::Database& db) {
  std::set<std::string> out;
  sql::for_each_row(db, "SELECT file_ref FROM uploads",
                    [&](const SQLite::Statement& st) { out.insert(st.getColumn(0).getString()); });
  return out;
}

TEST(KnownUploads, SetAndCallback) {
  upload::Register reg;
  const json entry = {{"ref", ref_of('a')}};
  EXPECT_FALSE(reg.bekannt(entry));
  EXPECT_FALSE(reg.bekannt(json::object()));
  reg.als_bekannt(ref_of('a'));
  EXPECT_TRUE(reg.bekannt(entry));
  // Knowing the lower-case ref does not make its upper-case twin known. A ref that is not a
  // string, or an entry that is not an object, yields false instead of throwing.
  EXPECT_FALSE(reg.bekannt({{"ref", ref_of('A')}}));
  EXPECT_FALSE(reg.bekannt({{"ref", 5}}));
  EXPECT_FALSE(reg.bekannt(json::array()));
  std::vector<std::string> seen;
  reg.merker_setzen([&](const std::string& r) { seen.push_back(r); });
  reg.registrieren(ref_of('b'));
  // Setting a callback replaces the earlier one, so ref c reaches just the second. als_bekannt ran
  // before either was set, hence ref a is missing from seen.
  reg.merker_setzen([&](const std::string& r) { seen.push_back("second " + r); });
  reg.registrieren(ref_of('c'));
  EXPECT_EQ(seen, (std::vector<std::string>{ref_of('b'), "second " + ref_of('c')}));
  EXPECT_TRUE(reg.bekannt({{"ref", ref_of('c')}}));
}

TEST(KnownUploads, LoadingAndRecording) {
  auto store = store::Store::open_in_memory();
  store.with([](SQLite::Database& db) {
    upload::registrieren_in(db, ref_of('a'));
    // An old fixed date makes it visible if merken, which meets ref a again below, replaced the
    // existing row instead of leaving it.
    sql::execute(db, "UPDATE uploads SET created_at = '2020-01-01 00:00:00'");
    // Records ref a from file and ref b from more_files. The deleted flag does not stop b from
    // being recorded, while the entry without a ref and the one with a number are passed over.
    upload::merken(db, R"({"file":{"ref":")" + ref_of('a') + R"("},"more_files":[{"name":"x"},{"ref":")" + ref_of('b') +
                           R"(","deleted":true},{"ref":7}]})");
    // Text that does not parse adds no row and throws nothing, and neither does the payload on the
    // next line.
    upload::merken(db, "not json");
    upload::merken(db, R"({"file":{"ref":"a"},"file":{"ref":"b"}})");
    EXPECT_EQ(registered(db), (std::set<std::string>{ref_of('a'), ref_of('b')}));
    EXPECT_EQ(sql::one<std::string>(db, "SELECT created_at FROM uploads WHERE file_ref = ?1", ref_of('a')),
              "2020-01-01 00:00:00");
    upload::Register reg;
    reg.bekannte_laden(db);
    EXPECT_TRUE(reg.bekannt({{"ref", ref_of('b')}}));
    // The table accepts a NULL ref, so the error appears on loading. Ref a is in the table too but
    // must stay unknown afterwards: a failed load leaves no partial result in the register.
    sql::execute(db, "INSERT INTO uploads VALUES (NULL, 'x')");
    upload::Register broken;
    EXPECT_THROW(broken.bekannte_laden(db), SQLite::Exception);
    EXPECT_FALSE(broken.bekannt({{"ref", ref_of('a')}}));
  });
}

class CleanUp : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path folder() const { return tmp.path / "media"; }
  store::Store store = store::Store::open_in_memory();
  // Creates the folder on first use, so a test that never calls this runs the clean-up without a
  // media folder.
  void file(const std::string& ref) {
    fs::create_directories(folder());
    std::ofstream(folder() / ref) << ref;
  }
};

TEST_F(CleanUp, KeepsWhatAnyTextMentionsAndRemovesTheRest) {
  store.with([&](SQLite::Database& db) {
    testing::Rows rows(db);
    // Registers the ref, writes its file and returns the ref, so that a mention can be built in
    // the same expression.
    const auto reg = [&](char d) {
      upload::registrieren_in(db, ref_of(d));
      file(ref_of(d));
      return ref_of(d);
    };
    // The extra pair of braces turns more_files into an array holding one object.
    rows.answer(json{{"more_files", {{{"ref", reg('1')}}}}}.dump());
    // An entry marked as deleted still counts as a mention, so its file stays.
    rows.answer(json{{"file", {{"ref", reg('2')}, {"deleted", true}}}}.dump());
    rows.message(json{{"ref", reg('3')}}.dump());
    sql::execute(db, "INSERT INTO papierkorb (art, inhalt) VALUES ('frage', ?1)", "im Papierkorb " + reg('4'));
    // There is no WHERE because Rows has created the only session.
    sql::execute(db, "UPDATE sessions SET suspended_at = datetime('now'), suspend_json = ?1",
                 "{\"x\":\"" + reg('5') + "\"}");
    sql::execute(db,
                 "INSERT INTO questions (created_at, updated_at, qtype, title, body_md, i18n_json) VALUES "
                 "(datetime('now'), datetime('now'), 'open', 'T', '', ?1)",
                 R"({"en":{"body_md":"media/)" + reg('6') + R"("}})");
    // A letter is needed here, as digits have no case. The text holds "EEE….PDF" while the
    // registration reads "eee….pdf", so the search must ignore case.
    std::string upper = reg('e');
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    sql::execute(db,
                 "INSERT INTO questions (created_at, updated_at, qtype, title, body_md) VALUES (datetime('now'), "
                 "datetime('now'), 'open', 'T', ?1)",
                 "![](media/" + upper + ")");
    const std::string gone = reg('7');
    upload::registrieren_in(db, ref_of('8'));   // no file
    upload::registrieren_in(db, "../outside");  // no file may be touched
    // Seen from the media folder, "../outside" leads exactly to this file. The row has to go, but
    // the file must survive.
    std::ofstream(tmp.path / "outside") << "keep";

    // Counts registrations, not files: 7, 8 and "../outside" make three, although just 7 has a
    // file in the folder. The second run below finds nothing left to remove.
    EXPECT_EQ(upload::aufraeumen(db, folder()), 3u);
    EXPECT_EQ(registered(db), (std::set<std::string>{ref_of('1'), ref_of('2'), ref_of('3'), ref_of('4'), ref_of('5'),
                                                     ref_of('6'), ref_of('e')}));
    EXPECT_FALSE(fs::exists(folder() / gone));
    for (char d : std::string("123456e")) EXPECT_TRUE(fs::exists(folder() / ref_of(d))) << d;
    EXPECT_TRUE(fs::exists(tmp.path / "outside"));
    EXPECT_EQ(upload::aufraeumen(db, folder()), 0u);
  });
}

TEST_F(CleanUp, AFailureRemovesNothing) {
  store.with([&](SQLite::Database& db) {
    for (char d : std::string("abc")) {
      upload::registrieren_in(db, ref_of(d));
      file(ref_of(d));
    }
    // The trigger lets the deletion of row b fail. No row may be gone afterwards, and no file
    // either, so files may be removed only once the rows have been deleted successfully; a file
    // cannot be rolled back.
    db.exec("CREATE TRIGGER stop BEFORE DELETE ON uploads WHEN old.file_ref = '" + ref_of('b') +
            "' BEGIN SELECT RAISE(ABORT, 'nein'); END");
    EXPECT_THROW(upload::aufraeumen(db, folder()), SQLite::Exception);
    EXPECT_EQ(registered(db).size(), 3u);
    for (char d : std::string("abc")) EXPECT_TRUE(fs::exists(folder() / ref_of(d))) << d;
    db.exec("DROP TRIGGER stop");
    EXPECT_EQ(upload::aufraeumen(db, folder()), 3u);
    EXPECT_FALSE(fs::exists(folder() / ref_of('b')));
  });
}

// The clean-up keeps exactly what one LIKE query per registration keeps.
TEST_F(CleanUp, AgreesWithTheLikeSearchOfEachRegistration) {
  // The fixed seed gives the same numbers on each run, so a failure can be repeated.
  std::mt19937 gen(7);
  auto pick = [&](int n) { return static_cast<int>(gen() % static_cast<unsigned>(n)); };
  const std::string hex = "0123456789abcdefABCDEF";
  std::vector<std::string> refs;
  for (int i = 0; i < 300; ++i) {
    std::string r;
    // Three of four characters come from "012" and the rest from all 22, so refs resemble each
    // other and near matches are likely.
    for (int k = 0; k < 64; ++k) r += hex[static_cast<std::size_t>(pick(4) == 0 ? pick(22) : pick(3))];
    // "_" and "%" are wildcards in LIKE, so ".p_f" and ".a%" check that the clean-up treats them
    // as the query does.
    const char* exts[] = {".pdf", ".PNG", ".jpg", ".", ".p_f", ".a%", ""};
    r += exts[pick(7)];
    refs.push_back(r);
  }
  refs.push_back("");
  refs.push_back("x_y");
  refs.push_back("short.png");
  store.with([&](SQLite::Database& db) {
    testing::Rows rows(db);
    for (const auto& r : refs) upload::registrieren_in(db, r);
    // Produces hits and near misses. Dropping the first character and prefixing "0" restores a ref
    // that began with 0. A ref ending in ".a%" still matches after losing its last character,
    // because "%" also matches nothing.
    auto mention = [&](std::string r) {
      for (char& c : r)
        if (pick(3) == 0) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (pick(4) == 0 && r.size() > 3) r.pop_back();
      if (pick(4) == 0 && !r.empty()) r.erase(0, 1);
      return (pick(2) ? "xx" : std::string(pick(2) ? "0" : "")) + r + (pick(2) ? "df" : "");
    };
    for (int i = 0; i < 120; ++i) {
      const std::string t = mention(refs[static_cast<std::size_t>(pick(static_cast<int>(refs.size())))]);
      switch (pick(6)) {
        case 0: rows.answer(t); break;
        case 1: rows.message(t); break;
        case 2: sql::execute(db, "INSERT INTO papierkorb (art, inhalt) VALUES ('x', ?1)", t); break;
        case 3:
          sql::execute(db,
                       "INSERT INTO questions (created_at, updated_at, qtype, title, body_md, solution_md) VALUES "
                       "(datetime('now'), datetime('now'), 'open', 'T', 'a', ?1)",
                       t);
          break;
        case 4:
          sql::execute(db,
                       "INSERT INTO questions (created_at, updated_at, qtype, title, body_md, options_json) VALUES "
                       "(datetime('now'), datetime('now'), 'open', 'T', 'a', ?1)",
                       t);
          break;
        default:
          sql::execute(db,
                       "INSERT INTO playlists (created_at, updated_at, kind, name, preamble_md) VALUES "
                       "(datetime('now'), datetime('now'), 'root', 'P', ?1)",
                       t);
          break;
      }
    }
    std::set<std::string> expected;
    // The slow reference: one pattern per ref, tried on each searched column. LIKE ignores the
    // case of ASCII letters, and a NULL column never matches. A column added to the clean-up's
    // search belongs here too.
    for (const auto& r : refs)
      if (sql::one<bool>(
              db,
              "SELECT EXISTS(SELECT 1 FROM answers WHERE payload_json LIKE ?1) OR EXISTS(SELECT 1 FROM "
              "session_qa WHERE file_json LIKE ?1) OR EXISTS(SELECT 1 FROM papierkorb WHERE inhalt LIKE ?1) "
              "OR EXISTS(SELECT 1 FROM sessions WHERE suspend_json LIKE ?1) OR EXISTS(SELECT 1 FROM questions "
              "WHERE body_md LIKE ?1 OR options_json LIKE ?1 OR solution_md LIKE ?1 OR i18n_json LIKE ?1) OR "
              "EXISTS(SELECT 1 FROM scenarios WHERE body_md LIKE ?1 OR i18n_json LIKE ?1) OR EXISTS(SELECT 1 "
              "FROM playlists WHERE preamble_md LIKE ?1 OR i18n_json LIKE ?1)",
              "%" + r + "%"))
        expected.insert(r);
    // Guards against an empty comparison: of the 303 refs, more than 20 must be kept and more than
    // 20 removed.
    ASSERT_GT(expected.size(), 20u);
    ASSERT_LT(expected.size(), refs.size() - 20);
    // Counted from the table, because equal refs would share one registration.
    const auto before = registered(db).size();
    EXPECT_EQ(upload::aufraeumen(db, folder()), before - expected.size());
    EXPECT_EQ(registered(db), expected);
  });
}

}  // namespace
}  // namespace zv
