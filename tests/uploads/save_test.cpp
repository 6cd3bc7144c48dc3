// Saving a session's uploads into a folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "lesson.hpp"
#include "media/upload_ablage.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

namespace zv {
namespace {
namespace fs = std::filesystem;
namespace ablage = media::upload_ablage;
namespace sql = store::sql;
using nlohmann::json;
using testing::entry;
using testing::ref_of;

const std::string kDash = " \u2013 ";

// Relative path -> content for files, "/" for folders, "-> target" for links.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    // Links are asked about first, because is_directory follows them and a link to a folder would
    // pass for a folder.
    if (e.is_symlink())
      out[rel] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_directory())
      out[rel] = "/";
    else {
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      out[rel] = s.str();
    }
  }
  return out;
}

// Each test runs on its own temporary folder and in-memory database. ziel is not created here, so
// its existence afterwards shows whether a save wrote anything. dir must stay declared before
// media and ziel, whose initial values read dir.path.
class SaveUploads : public ::testing::Test {
 protected:
  // Lessons start at 07:15 in the database, which becomes 09-15 in the expected folder names. The
  // environment belongs to the whole process, so setting it once per suite is enough; tzset makes
  // the C library read it.
  static void SetUpTestSuite() {
    // The folder name carries the local start time: Berlin is two hours ahead in May.
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
  }
  // The locale is shared state: a test that ends in English would otherwise change the folder
  // names the next one expects.
  void TearDown() override { common::i18n::set_locale("de"); }

  testing::TempDir dir;
  fs::path media = dir.path / "media";
  fs::path ziel = dir.path / "ziel";
  store::Store store = store::Store::open_in_memory();

  std::string file(char digit, const std::string& ext, const std::string& content) {
    const std::string ref = ref_of(digit, ext);
    fs::create_directories(media);
    std::ofstream(media / ref, std::ios::binary) << content;
    return ref;
  }
  // Without sq the whole session is saved, and without where the target is ziel.
  ablage::Gespeichert save(std::int64_t session, std::optional<std::int64_t> sq = std::nullopt, bool anonym = false,
                           std::optional<std::string> lang = std::nullopt,
                           std::optional<fs::path> where = std::nullopt) {
    return store.with([&](SQLite::Database& db) {
      return ablage::speichern(db, media, where.value_or(ziel), session, sq, anonym, lang);
    });
  }
};

// Plenum first, then Ben and Anna; two questions shown in the order Algebra 2, Algebra 1.
struct Lektion {
  std::int64_t session = 0, sq_first = 0, sq_second = 0;
};

// Of the files recorded here, six can be copied: two from Anna, two from Ben (one for each
// question) and two from messages. One is missing, Ben's weg.pdf. The plenum's answer, the deleted
// entry, the message without a file and the broken JSON add to neither count.
Lektion lesson_with_files(SQLite::Database& db, const std::string& foto, const std::string& bericht,
                          const std::string& notiz, const std::string& missing) {
  testing::Lesson l(db);
  sql::execute(db, "INSERT INTO playlists (kind, name) VALUES ('root', 'Algebra')");
  l.set("playlist_id = " + std::to_string(db.getLastInsertRowid()));
  Lektion out{l.session, 0, 0};
  // Inserted against the sort order, so numbering by row id would wrongly put Terme at 01.
  out.sq_second = l.question("Terme", 1);
  out.sq_first = l.question("Mengen", 0);
  // Only Mengen has an English title; Terme shows that a missing translation falls back to the
  // question's own title.
  sql::execute(db, "UPDATE questions SET i18n_json = '{\"en\":{\"title\":\"Sets\"}}' WHERE title = 'Mengen'");
  const auto plenum = l.participant("Plenum", "2024-05-03 07:15:30", "plenum");
  const auto ben = l.participant("Ben", "2024-05-03 07:16:00");
  const auto anna = l.participant("Anna", "2024-05-03 07:17:00");
  // The deleted entry points to a file that exists, so its absence from the result comes from the
  // mark alone.
  auto gone = entry(notiz, "alt.txt");
  gone["deleted"] = true;
  // Anna's second name is a Windows path with an extension that differs from the pdf reference:
  // only the last part is kept and the extension appended, giving "Bericht.docx.pdf".
  l.answer(
      out.sq_first, anna,
      json{{"file", entry(foto, "Foto.JPG")}, {"more_files", {entry(bericht, "C:\\x\\Bericht.docx"), gone}}}.dump());
  // Only "more_files": read as well.
  l.answer(out.sq_first, ben, json{{"more_files", {entry(foto, "Foto.jpg"), entry(missing, "weg.pdf")}}}.dump());
  l.answer(out.sq_second, ben, json{{"file", entry(notiz, "notiz")}}.dump());
  l.answer(out.sq_first, plenum, json{{"file", entry(foto, "plenum.jpg")}}.dump());
  // The four messages get the numbers 7 to 10. The second has a blank author, so its file name
  // goes from "08" straight to the dash.
  l.qa_no = 6;
  l.message(entry(bericht, "frage.pdf").dump(), "Ben");
  l.message(entry(notiz, "x.txt").dump(), "   ");
  l.message(std::nullopt, "Anna");
  l.message("{kaputt", "Anna");
  return out;
}

TEST_F(SaveUploads, WholeSessionByQuestionAndParticipant) {
  const auto foto = file('1', "jpg", "JPEG"), bericht = file('2', "pdf", "PDF"), notiz = file('3', "txt", "TXT");
  const auto missing = ref_of('4');
  Lektion lesson;
  store.with([&](SQLite::Database& db) { lesson = lesson_with_files(db, foto, bericht, notiz, missing); });

  const auto saved = save(lesson.session);
  const std::string main = "ZentaVio 2024-05-03 09-15 Algebra";
  EXPECT_EQ(saved.ordner, (ziel / main).string());
  EXPECT_EQ(saved.dateien, 6u);
  EXPECT_EQ(saved.fehlend, 1u);
  EXPECT_EQ(ablage::to_json(saved).dump(), R"({"ordner":")" + saved.ordner + R"(","dateien":6,"fehlend":1})");
  const std::map<std::string, std::string> expected{
      {main, "/"},
      {main + "/01 Mengen", "/"},
      {main + "/01 Mengen/Anna" + kDash + "Foto.JPG", "JPEG"},
      {main + "/01 Mengen/Anna" + kDash + "Bericht.docx.pdf", "PDF"},
      {main + "/01 Mengen/Ben" + kDash + "Foto.jpg", "JPEG"},
      {main + "/02 Terme", "/"},
      {main + "/02 Terme/Ben" + kDash + "notiz.txt", "TXT"},
      {main + "/R\u00fcckfragen", "/"},
      {main + "/R\u00fcckfragen/07 Ben" + kDash + "frage.pdf", "PDF"},
      {main + "/R\u00fcckfragen/08" + kDash + "x.txt", "TXT"},
  };
  EXPECT_EQ(tree(ziel), expected);

  // Again: a second main folder, the start time unchanged.
  EXPECT_EQ(save(lesson.session).ordner, (ziel / (main + " (2)")).string());
}

TEST_F(SaveUploads, AnonymousNumbersByJoinOrderInTheInterfaceLanguage) {
  const auto foto = file('1', "jpg", "JPEG"), bericht = file('2', "pdf", "PDF"), notiz = file('3', "txt", "TXT");
  Lektion lesson;
  store.with([&](SQLite::Database& db) { lesson = lesson_with_files(db, foto, bericht, notiz, ref_of('4')); });
  const std::string main = "ZentaVio 2024-05-03 09-15 Algebra";
  // The locale is set globally and lang is passed to the save; the second case changes both, and
  // the fixed words and the title of Mengen turn English while Terme stays.
  const struct {
    std::string locale, participant, questions, subfolder;
    std::optional<std::string> lang;
  } cases[] = {
      {"de", "Teilnehmer", "R\u00fcckfragen", "01 Mengen", std::nullopt},
      {"en", "Participant", "Questions", "01 Sets", "en"},
  };
  for (const auto& c : cases) {
    common::i18n::set_locale(c.locale);
    // A separate target for each language, since a second save into the same one would give the
    // main folder a counter.
    const fs::path where = dir.path / c.locale;
    EXPECT_EQ(save(lesson.session, std::nullopt, true, c.lang, where).dateien, 6u);
    // The plenum joined first: Ben is 2, Anna 3; messages carry no author.
    const std::map<std::string, std::string> expected{
        {main, "/"},
        {main + "/" + c.subfolder, "/"},
        {main + "/" + c.subfolder + "/" + c.participant + " 3" + kDash + "Foto.JPG", "JPEG"},
        {main + "/" + c.subfolder + "/" + c.participant + " 3" + kDash + "Bericht.docx.pdf", "PDF"},
        {main + "/" + c.subfolder + "/" + c.participant + " 2" + kDash + "Foto.jpg", "JPEG"},
        {main + "/02 Terme", "/"},
        {main + "/02 Terme/" + c.participant + " 2" + kDash + "notiz.txt", "TXT"},
        {main + "/" + c.questions, "/"},
        {main + "/" + c.questions + "/07" + kDash + "frage.pdf", "PDF"},
        {main + "/" + c.questions + "/08" + kDash + "x.txt", "TXT"},
    };
    EXPECT_EQ(tree(where), expected) << c.locale;
  }
}

TEST_F(SaveUploads, OneQuestionLeavesOutTheMessages) {
  const auto foto = file('1', "jpg", "JPEG"), bericht = file('2', "pdf", "PDF"), notiz = file('3', "txt", "TXT");
  Lektion lesson;
  std::int64_t foreign_sq = 0;
  store.with([&](SQLite::Database& db) {
    lesson = lesson_with_files(db, foto, bericht, notiz, ref_of('4'));
    testing::Lesson other(db);
    foreign_sq = other.question("Fremd", 0);
  });
  const auto saved = save(lesson.session, lesson.sq_second);
  EXPECT_EQ(saved.dateien, 1u);
  const std::string main = "ZentaVio 2024-05-03 09-15 Algebra";
  // The numbering covers the whole session: the second question stays "02".
  EXPECT_EQ(tree(ziel),
            (std::map<std::string, std::string>{
                {main, "/"}, {main + "/02 Terme", "/"}, {main + "/02 Terme/Ben" + kDash + "notiz.txt", "TXT"}}));

  // Cleared so that the checks below can tell that a question from another session makes no folder
  // at all; it is not an error but gives an empty result.
  fs::remove_all(ziel);
  const auto none = save(lesson.session, foreign_sq);
  EXPECT_EQ(ablage::to_json(none).dump(), R"({"ordner":"","dateien":0,"fehlend":0})");
  EXPECT_FALSE(fs::exists(ziel));
}

TEST_F(SaveUploads, FolderNamesFromTitleAndClashes) {
  const auto a = file('1', "jpg", "A"), b = file('2', "jpg", "B"), c = file('3', "jpg", "C");
  const struct {
    std::optional<std::string> title;
    std::string first, second;
  } cases[] = {
      {"Kap. 3", "ZentaVio 2024-05-03 09-15 Kap. 3", "ZentaVio 2024-05-03 09-15 Kap (2). 3"},
      {std::nullopt, "ZentaVio 2024-05-03 09-15", "ZentaVio 2024-05-03 09-15 (2)"},
      {"a/b:c", "ZentaVio 2024-05-03 09-15 a_b_c", "ZentaVio 2024-05-03 09-15 a_b_c (2)"},
  };
  for (const auto& k : cases) {
    std::int64_t session = 0;
    store.with([&](SQLite::Database& db) {
      testing::Lesson l(db);
      // Without a title the field is not touched, and the folder name then ends after the time,
      // with no trailing space.
      if (k.title) sql::execute(db, "UPDATE sessions SET playlist_name = ?1 WHERE id = ?2", *k.title, l.session);
      session = l.session;
      // Three files of one name for one participant: counted up, none overwritten.
      l.answer(
          l.question("F", 0), l.participant("Anna"),
          json{{"file", entry(a, "Foto.jpg")}, {"more_files", {entry(b, "Foto.jpg"), entry(c, "Foto.jpg")}}}.dump());
    });
    // One target per session, because the three lessons share a start time and the counters are
    // meant to come from the repeated save alone.
    const fs::path where = dir.path / ("t" + std::to_string(session));
    EXPECT_EQ(save(session, std::nullopt, false, std::nullopt, where).ordner, (where / k.first).string());
    // Saved again, the folder name is counted up before its last dot, so the title "Kap. 3" turns
    // into "Kap (2). 3".
    EXPECT_EQ(save(session, std::nullopt, false, std::nullopt, where).ordner, (where / k.second).string());
    const auto files = tree(where / k.first / "01 F");
    EXPECT_EQ(files, (std::map<std::string, std::string>{{"Anna" + kDash + "Foto.jpg", "A"},
                                                         {"Anna" + kDash + "Foto (2).jpg", "B"},
                                                         {"Anna" + kDash + "Foto (3).jpg", "C"}}))
        << session;
  }
}

// A missing file is counted and does not stop the save. No subfolder for the messages appears
// either, as none of their files could be copied.
TEST_F(SaveUploads, EveryFileMissingLeavesAnEmptyMainFolder) {
  std::int64_t session = 0;
  store.with([&](SQLite::Database& db) {
    testing::Lesson l(db);
    session = l.session;
    l.message(entry(ref_of('1'), "a.pdf").dump());
    l.message(entry(ref_of('2'), "b.pdf").dump());
  });
  const auto saved = save(session);
  EXPECT_EQ(saved.dateien, 0u);
  EXPECT_EQ(saved.fehlend, 2u);
  EXPECT_EQ(tree(ziel), (std::map<std::string, std::string>{{"ZentaVio 2024-05-03 09-15", "/"}}));
}

// Two kinds of input meet here: nine odd names on a good reference, which are copied under cleaned
// names, and six references that must not be followed, which count as missing. With one more good
// file from a message that makes 10 saved and 6 missing.
TEST_F(SaveUploads, HostileNamesAndReferencesStayInsideTheMainFolder) {
  const auto ok = file('1', "pdf", "PDF");
  fs::create_directories(dir.path / "outside");
  std::ofstream(dir.path / "outside" / "secret.pdf") << "SECRET";
  const std::string link = ref_of('9');
  // The reference is well formed and the entry lies in the media folder, but it is a link; it
  // counts as missing and its target is not copied.
  fs::create_symlink(dir.path / "outside" / "secret.pdf", media / link);
  // Lies just above the media folder, so "../x.png" would find a real file if the reference were
  // simply joined to the path.
  std::ofstream(dir.path / "x.png") << "PNG";
  std::int64_t session = 0;
  store.with([&](SQLite::Database& db) {
    testing::Lesson l(db);
    session = l.session;
    // Dots are trimmed at the start of a name, but here a prefix stands before the title, so they
    // stay: ".._.._up". A label such as "../../Mallory" opens the file name and becomes
    // "_.._Mallory".
    sql::execute(db, "UPDATE sessions SET playlist_name = '../../up' WHERE id = ?1", session);
    const auto sq = l.question("../../etc\n/passwd", 0);
    json files = json::array();
    for (const std::string& name :
         std::vector<std::string>{"../../x", "..", "a\\b", "con.txt", std::string("nul\0l.pdf", 9), "zwei\nZeilen",
                                  std::string(300, 'y') + ".pdf", "/", ""})
      files.push_back(entry(ok, name));
    for (const std::string& ref :
         std::vector<std::string>{"../x.png", "a/b.pdf", "..", link, ref_of('1', "pdf/../../x")})
      files.push_back(entry(ref, "r.pdf"));
    l.answer(sq, l.participant("../../Mallory"), json{{"more_files", files}}.dump());
    l.message(entry("../x.png", "q.png").dump(), "../..");
    l.message(entry(ok, "../../q.pdf").dump(), "a/../../b");
  });
  const auto before = tree(dir.path);
  const auto saved = save(session);
  EXPECT_EQ(saved.dateien, 10u);
  EXPECT_EQ(saved.fehlend, 6u);
  const std::string main = "ZentaVio 2024-05-03 09-15 .._.._up";
  EXPECT_EQ(saved.ordner, (ziel / main).string());
  auto after = tree(dir.path);
  for (const auto& [rel, content] : after) {
    if (rel.starts_with("ziel/" + main + "/")) {
      EXPECT_NE(content, "SECRET") << rel;
      EXPECT_FALSE(content.starts_with("->")) << rel;
      EXPECT_EQ(rel.find('\n'), std::string::npos) << rel;
      EXPECT_EQ(rel.find('\0'), std::string::npos) << rel;
      // 255 bytes is the usual limit for one name on Linux file systems; the name of 300 y's must
      // be cut to fit.
      EXPECT_LE(fs::path(rel).filename().string().size(), 255u) << rel;
      continue;
    }
    if (rel == "ziel" || rel == "ziel/" + main) continue;
    const auto it = before.find(rel);
    ASSERT_NE(it, before.end()) << "made outside the main folder: " << rel;
    EXPECT_EQ(it->second, content) << rel;
  }
  EXPECT_EQ(after.size() - before.size(), 2u + 2u + 10u);  // ziel, main, two subfolders, the copies
  // The label stands in front, so con.txt is no device name here and gets no underscore.
  EXPECT_TRUE(after.contains("ziel/" + main + "/01 .._.._etc__passwd/_.._Mallory" + kDash + "con.txt.pdf"));
  // Number 2, since the message with the refused reference used up 1; the path "../../q.pdf" keeps
  // only its last part.
  EXPECT_TRUE(after.contains("ziel/" + main + "/R\u00fcckfragen/02 a_.._.._b" + kDash + "q.pdf"));
}

TEST_F(SaveUploads, TargetFailuresNameTheMainFolder) {
  const auto ok = file('1', "pdf", "PDF");
  std::int64_t session = 0;
  store.with([&](SQLite::Database& db) {
    testing::Lesson l(db);
    session = l.session;
    l.message(entry(ok, "a.pdf").dump());
  });
  std::ofstream(dir.path / "datei") << "x";
  // A file where the folder should be, and a path below a file: neither can hold the main folder,
  // whoever runs the test.
  std::vector<fs::path> targets{dir.path / "datei", dir.path / "datei" / "unter"};
  // Root may write in spite of the permission bits, so the save would succeed and the case would
  // prove nothing.
  if (::geteuid() != 0) {
    fs::create_directory(dir.path / "zu");
    fs::permissions(dir.path / "zu", fs::perms::owner_read | fs::perms::owner_exec);
    targets.push_back(dir.path / "zu");
  }
  for (const auto& t : targets) {
    try {
      save(session, std::nullopt, false, std::nullopt, t);
      ADD_FAILURE() << t;
    } catch (const AppError& e) {
      EXPECT_EQ(e.code(), "io") << t;
      // The message opens with the full path of the main folder, even when that folder could not
      // be made.
      EXPECT_TRUE(e.message().starts_with((t / "ZentaVio 2024-05-03 09-15").string() + ": ")) << e.message();
    }
  }
  // Missing parents are made.
  EXPECT_EQ(save(session, std::nullopt, false, std::nullopt, dir.path / "a" / "b" / "c").dateien, 1u);
  EXPECT_TRUE(fs::exists(dir.path / "a" / "b" / "c" / "ZentaVio 2024-05-03 09-15" / "R\u00fcckfragen" /
                         ("01" + kDash + "a.pdf")));
}

// An unknown session is reported before a folder is made, so a bad id leaves no trace on disk.
TEST_F(SaveUploads, AnUnknownSessionIsNotFound) {
  try {
    save(42);
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "not_found");
  }
  EXPECT_FALSE(fs::exists(ziel));
}

}  // namespace
}  // namespace zv
