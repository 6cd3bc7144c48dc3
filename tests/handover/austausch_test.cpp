// The exchange folder: setting, listing with its head cache, filing into "erledigt".
#include "handover/austausch.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <limits>
#include <stdlib.h>
#include <zip.h>

#include <chrono>
#include <cstring>
#include <fstream>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "handover/stab.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "transfer/zvx.hpp"

#include "support/peak_memory.hpp"

namespace zv::handover::austausch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The uid of topic 2 in the fixture's store, so a package with the default root belongs to a topic
// known there.
constexpr const char* kBruch = "aaaa0000000000000000000000000002";

struct TempDir {
  TempDir() {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char muster[] = "/tmp/zv-austausch-XXXXXX";
    path = ::mkdtemp(muster);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

void schreiben(const fs::path& p, std::string_view daten) {
  std::ofstream aus(p, std::ios::binary | std::ios::trunc);
  aus.write(daten.data(), static_cast<std::streamsize>(daten.size()));
}

// Sets the modification time back. The listing passes over files changed a moment ago, so a test
// file has to look older before it can appear.
void altern(const fs::path& p, std::chrono::seconds alter) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - alter);
}

// The defaults describe a valid package from "inst-b", while the listing helper below asks as
// "inst-a". Tests name just the fields that differ, and designated initializers must follow the
// order of declaration here.
struct Block {
  std::string wurzel = kBruch;
  std::string art = "topic";
  std::string von = "inst-b";
  std::string von_name = "";
  std::int64_t lauf = 1;
  std::string gesendet = "2026-03-01T10:00:00Z";
  bool stab = true;
  std::vector<std::string> source_path = {"Mathe", "Bruch"};
};

transfer::Bundle bundle(const Block& b) {
  transfer::Bundle bundle;
  bundle.format = std::string(transfer::format_mark);
  bundle.version = 3;
  bundle.source_path = b.source_path;
  transfer::TopicX topic;  // a file without content is refused
  // The package calls the topic "Bruch" while the fixture's store calls it "Brüche hier", so a
  // test can tell which of the two names is shown.
  topic.name = "Bruch";
  topic.uid = b.wurzel;
  bundle.topics.push_back(topic);
  // The fields are filled by position, so this list has to follow the order in which StaffelstabX
  // declares them.
  bundle.staffelstab = transfer::StaffelstabX{b.wurzel, b.art, b.von, b.von_name, "", b.stab, b.lauf, b.gesendet};
  return bundle;
}

// 300 MiB of blanks, made while libzip deflates them: an "export.json" above the reader's cap.
struct Leerzeichen {
  // Bytes still to be delivered; opening the source sets it to the full size.
  std::uint64_t rest = 0;
  static constexpr std::uint64_t kGroesse = std::uint64_t{300} << 20;
  // libzip calls this for each step of reading the source and passes back the pointer given to
  // zip_source_function as self. It is static because a C interface can't take a member function.
  static zip_int64_t cb(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* z = static_cast<Leerzeichen*>(self);
    switch (cmd) {
      case ZIP_SOURCE_OPEN: z->rest = kGroesse; return 0;
      case ZIP_SOURCE_READ: {
        // The last piece may be shorter than asked for. After it n is 0, which tells libzip that
        // the data has ended.
        const auto n = std::min<std::uint64_t>(len, z->rest);
        std::memset(data, ' ', n);
        z->rest -= n;
        return static_cast<zip_int64_t>(n);
      }
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = kGroesse;
        // libzip heeds a field of the stat record only if its bit is set in valid.
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(*st);
      }
      case ZIP_SOURCE_ERROR: return 2 * sizeof(int);
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_FREE: return 0;
      case ZIP_SOURCE_SUPPORTS:
        // Names the commands handled above; the list must end with -1.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
      default: return -1;
    }
  }
};

// An exchange file of this export.json, deflated; also one the writer would refuse to write.
void als_zip(const fs::path& p, const std::string& json) {
  int err = 0;
  zip_t* za = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  // The source refers to the memory of json, which is not copied, and the final 0 leaves freeing
  // it to its owner. libzip reads it in zip_close, so json has to live until then.
  ASSERT_GE(zip_file_add(za, "export.json", zip_source_buffer(za, json.data(), json.size(), 0), 0), 0);
  ASSERT_EQ(zip_close(za), 0);
}

void zip_bombe(const fs::path& p) {
  int err = 0;
  zip_t* za = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  // The data is produced during zip_close, so this object must outlive that call. No 300 MiB
  // buffer is held at any time.
  Leerzeichen quelle;
  ASSERT_GE(zip_file_add(za, "export.json", zip_source_function(za, Leerzeichen::cb, &quelle), 0), 0);
  ASSERT_EQ(zip_close(za), 0);
}

class Austausch : public ::testing::Test {
 protected:
  Austausch() : store_(store::Store::open_in_memory()) {
    // Expected messages in these tests are German, so the locale is fixed before anything is
    // listed.
    common::i18n::set_locale("de");
    store_.with([](SQLite::Database& db) {
      // Topic 2 carries the uid kBruch, and "Woche" is the playlist that a package can match by
      // its uid.
      db.exec(R"(INSERT INTO topics (id, parent_id, name, sort_order, uid) VALUES
                   (1, NULL, 'Mathe', 0, 'aaaa0000000000000000000000000001'),
                   (2, 1, 'Brüche hier', 0, 'aaaa0000000000000000000000000002');
                 INSERT INTO playlists (id, parent_id, kind, name, uid) VALUES
                   (10, NULL, 'root', 'Woche', 'bbbb0000000000000000000000000010');)");
    });
  }
  template <class F>
  auto with(F&& f) {
    return store_.with([&](SQLite::Database& db) { return f(db); });
  }
  // A package written 10 s ago.
  fs::path paket(const std::string& name, const Block& b = {}) {
    const fs::path p = ordner.path / name;
    // The media folder named here doesn't exist, which is enough because the bundle refers to no
    // media. A name with a subfolder needs that folder to be there already.
    transfer::zvx::write(p, bundle(b), ordner.path / "keine-medien");
    altern(p, 10s);
    return p;
  }
  // Calls within one test share the fixture's cache, so a second listing shows what is read again
  // and what is not.
  std::vector<Paket> liste(std::string_view eigene_id = "inst-a") {
    return pakete(store_, ordner.path, eigene_id, cache);
  }
  // The file names in the order of the listing, so comparisons with it test the sorting as well.
  std::vector<std::string> dateien(std::string_view eigene_id = "inst-a") {
    std::vector<std::string> namen;
    for (const auto& p : liste(eigene_id)) namen.push_back(p.datei);
    return namen;
  }
  store::Store store_;
  TempDir ordner;
  KopfCache cache;
};

TEST_F(Austausch, SettingIsTrimmedAndNeedsAFolder) {
  TempDir anderer;
  // eingabe is what is set, gespeichert the row expected afterwards, and ordner what reading the
  // setting returns.
  struct Fall {
    std::optional<std::string> eingabe;
    std::optional<std::string> gespeichert;
    std::optional<std::string> ordner;
  };
  const std::string pfad = anderer.path.string();
  const std::vector<Fall> faelle = {
      {"  " + pfad + "  ", pfad, pfad},
      {"", std::nullopt, std::nullopt},
      {"   ", std::nullopt, std::nullopt},
      {pfad, pfad, pfad},
      {std::nullopt, std::nullopt, std::nullopt},
      {"/gibt/es/nicht", "/gibt/es/nicht", std::nullopt},  // stored as given, read as no folder
  };
  // The cases share one store and build on each other: "" must remove the row the first case
  // wrote, and the unset value the row written again just before it.
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.eingabe.value_or("(none)"));
    with([&](SQLite::Database& db) {
      austausch_ordner_setzen(db, f.eingabe);
      EXPECT_EQ(store::sql::maybe_one<std::string>(
                    db, "SELECT wert FROM einstellungen WHERE schluessel = 'austausch.ordner'"),
                f.gespeichert);
      EXPECT_EQ(austausch_ordner(db), f.ordner);
    });
  }
  // A folder removed on disk reads as none while its row stays.
  with([&](SQLite::Database& db) { austausch_ordner_setzen(db, pfad); });
  fs::remove_all(anderer.path);
  with([&](SQLite::Database& db) {
    EXPECT_EQ(austausch_ordner(db), std::nullopt);
    EXPECT_TRUE(
        store::sql::one<bool>(db, "SELECT count(*) = 1 FROM einstellungen WHERE schluessel = 'austausch.ordner'"));
  });
}

TEST_F(Austausch, OnlyRestingPackagesOfOthersAreListed) {
  // The upper-case extension counts too. The hidden file, the own package, the name ending in
  // ".neu", the folder and the one already filed must all stay out.
  paket("Bruch-aaaa0000-1.ZVX");
  paket(".Bruch-versteckt.zvx");
  paket("eigenes.zvx", Block{.von = "inst-a"});
  paket("Bruch.zvx.neu");
  fs::create_directories(ordner.path / "ordner.zvx");
  fs::create_directories(ordner.path / "erledigt");
  paket("erledigt/alt.zvx");
  const fs::path frisch = paket("frisch.zvx", Block{.gesendet = "2026-02-01T00:00:00Z"});
  // paket made the file 10 s old; this makes it 2 s old, too fresh to be listed.
  altern(frisch, 2s);
  const fs::path zukunft = paket("zukunft.zvx", Block{.gesendet = "2026-01-01T00:00:00Z"});
  // A modification time ahead of the clock doesn't hide a package.
  fs::last_write_time(zukunft, fs::file_time_type::clock::now() + 1h);
  EXPECT_EQ(dateien(), (std::vector<std::string>{"Bruch-aaaa0000-1.ZVX", "zukunft.zvx"}));
  // At 6 s the same file appears. It takes the middle place because the order goes by gesendet,
  // newest first: March, February, January.
  altern(frisch, 6s);
  EXPECT_EQ(dateien(), (std::vector<std::string>{"Bruch-aaaa0000-1.ZVX", "frisch.zvx", "zukunft.zvx"}));
  // Without an id of its own the installation sees its own packages too.
  EXPECT_EQ(dateien("").size(), 4u);
  // A run outside 1 .. 10^9 would be refused at the take-over: such a package is not offered but
  // listed after the others with that reason.
  paket("hoechster-lauf.zvx", Block{.lauf = std::numeric_limits<std::int64_t>::max()});
  paket("lauf-null.zvx", Block{.lauf = 0});
  // The highest run still accepted. Its gesendet of 2025 puts it last among the packages on offer.
  paket("lauf-grenze.zvx", Block{.lauf = 1'000'000'000, .gesendet = "2025-01-01T00:00:00Z"});
  // An own package stays out even when its run is invalid.
  paket("eigener-hoechster-lauf.zvx", Block{.von = "inst-a", .lauf = std::numeric_limits<std::int64_t>::max()});
  const auto l = liste();
  std::vector<std::pair<std::string, std::optional<std::string>>> gezeigt;
  for (const auto& p : l) gezeigt.emplace_back(p.datei, p.fehler);
  // The two refused packages close the list although they were sent in 2026, later than
  // "lauf-grenze.zvx": having a reason outweighs the date.
  EXPECT_EQ(gezeigt, (std::vector<std::pair<std::string, std::optional<std::string>>>{
                         {"Bruch-aaaa0000-1.ZVX", std::nullopt},
                         {"frisch.zvx", std::nullopt},
                         {"zukunft.zvx", std::nullopt},
                         {"lauf-grenze.zvx", std::nullopt},
                         {"hoechster-lauf.zvx", "Die Laufnummer dieses Pakets ist ungültig: 9223372036854775807"},
                         {"lauf-null.zvx", "Die Laufnummer dieses Pakets ist ungültig: 0"},
                     }));
}

TEST_F(Austausch, AHugeTextInAPackageIsRefusedAtTheHeadReadBeforeItIsInflatedWhole) {
  auto b = bundle({});
  // 32 MiB in one note, far above the 1 MiB at which the head read gives up.
  b.topics.front().note = std::string(std::size_t{32} << 20, 'n');
  als_zip(ordner.path / "gross.zvx", transfer::bundle_to_json(b));
  // The test lets go of its own copy of the note, so that it isn't held while the listing is
  // measured.
  b.topics.front().note.clear();
  b.topics.front().note.shrink_to_fit();
  altern(ordner.path / "gross.zvx", 10s);
  paket("klein.zvx");
  // Started once the files are written, so that building them doesn't count.
  const zv::testing::PeakGrowth peak(::getpid());
  // Listed after the packages, with the reader's reason instead of a button.
  EXPECT_EQ(dateien(), (std::vector<std::string>{"klein.zvx", "gross.zvx"}));
  // The head read stops at the first text past 1 MiB: what it inflated up to there.
  EXPECT_LT(peak.bytes(), std::uint64_t{12} << 20);
}

TEST_F(Austausch, ForeignAndBrokenFilesAreReadOnce) {
  paket("gut.zvx");
  // Begins with the signature of a ZIP entry but holds no archive, so the reader fails on the
  // content and not on the extension.
  schreiben(ordner.path / "kaputt.zvx", "PK\x03\x04 kein zip");
  altern(ordner.path / "kaputt.zvx", 10s);
  auto ohne_block = bundle({});
  // Without the block this is a valid exchange file but no package of the hand-over. It is left
  // out of the list without a reason.
  ohne_block.staffelstab.reset();
  transfer::zvx::write(ordner.path / "transfer.zvx", ohne_block, ordner.path);
  altern(ordner.path / "transfer.zvx", 10s);
  zip_bombe(ordner.path / "bombe.zvx");
  altern(ordner.path / "bombe.zvx", 10s);

  // A file that is no package of the hand-over is left out; one the reader refuses shows its reason.
  EXPECT_EQ(dateien(), (std::vector<std::string>{"gut.zvx", "bombe.zvx", "kaputt.zvx"}));
  // Four files were read: the three listed and "transfer.zvx". The result for a file left out is
  // cached as well.
  EXPECT_EQ(cache.gelesen(), 4u);
  const auto liste1 = liste();
  ASSERT_EQ(liste1.size(), 3u);
  EXPECT_EQ(liste1[0].fehler, std::nullopt);
  for (std::size_t i = 1; i < 3; ++i) {
    ASSERT_TRUE(liste1[i].fehler) << liste1[i].datei;
    EXPECT_TRUE(liste1[i].fehler->starts_with("Exportdatei-Fehler")) << *liste1[i].fehler;
    // Where no head could be read, the file name stands in for the name and the sending time stays
    // empty.
    EXPECT_EQ(liste1[i].name, liste1[i].datei);
    EXPECT_TRUE(liste1[i].gesendet.empty());
  }
  EXPECT_EQ(cache.gelesen(), 4u);  // an unchanged folder reads no file

  // A changed file is read again: the broken one now holds a package.
  transfer::zvx::write(ordner.path / "kaputt.zvx", bundle(Block{.gesendet = "2026-04-01T00:00:00Z"}), ordner.path);
  altern(ordner.path / "kaputt.zvx", 10s);
  // The repaired file moves to the front because its gesendet in April is newer than that of
  // "gut.zvx" in March.
  EXPECT_EQ(dateien(), (std::vector<std::string>{"kaputt.zvx", "gut.zvx", "bombe.zvx"}));
  // Just one more read: the other three files still come from the cache.
  EXPECT_EQ(cache.gelesen(), 5u);
}

TEST_F(Austausch, APackageOfTinyRecordsIsListedWithItsReasonQuickly) {
  paket("gut.zvx");
  std::string tiny = R"({"format":"zentavio-export","version":3,"topics":[)";
  // The loop runs up to and including max_objects, which gives one record more than allowed. The
  // first one has no comma before it.
  for (std::size_t i = 0; i <= transfer::max_objects; ++i) tiny += i == 0 ? R"({"name":"a"})" : R"(,{"name":"a"})";
  tiny += "]}";
  als_zip(ordner.path / "winzig.zvx", tiny);
  altern(ordner.path / "winzig.zvx", 10s);
  const zv::testing::PeakGrowth peak(::getpid());
  const auto l = liste();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].datei, "gut.zvx");
  EXPECT_EQ(l[1].datei, "winzig.zvx");
  ASSERT_TRUE(l[1].fehler);
  EXPECT_NE(l[1].fehler->find("250000"), std::string::npos) << *l[1].fehler;
  // The refusal must also be cheap: the listing may not grow by 64 MiB over the records.
  EXPECT_LT(peak.bytes(), std::uint64_t{64} << 20);
}

TEST_F(Austausch, APackageOfTinyValuesIsListedWithItsReason) {
  paket("gut.zvx");
  auto json = transfer::bundle_to_json(bundle(Block{.source_path = {}}));
  std::string leer = R"("source_path":[)";
  // Again one value more than the limit, here as empty strings of two characters each.
  for (std::size_t i = 0; i <= transfer::max_values; ++i) leer += i == 0 ? R"("")" : R"(,"")";
  leer += "],";
  // The list goes in directly after the opening brace, ahead of the other fields. Its trailing
  // comma relies on another field following.
  json.insert(json.find('{') + 1, leer);
  als_zip(ordner.path / "werte.zvx", json);
  altern(ordner.path / "werte.zvx", 10s);
  const zv::testing::PeakGrowth peak(::getpid());
  const auto l = liste();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].datei, "gut.zvx");
  EXPECT_EQ(l[1].datei, "werte.zvx");
  ASSERT_TRUE(l[1].fehler);
  EXPECT_NE(l[1].fehler->find("more than 2000000 values"), std::string::npos) << *l[1].fehler;
  // The bound is wider than for the records above, as up to two million values may be taken in
  // before the limit is reached.
  EXPECT_LT(peak.bytes(), std::uint64_t{160} << 20);
}

TEST_F(Austausch, WhatAPackageShows) {
  // The store now notes that the topic was passed on to Bea with run 3. An incoming run 3 is
  // therefore outdated, while run 4 is new.
  with([](SQLite::Database& db) { stab::vermerken(db, kBruch, "topic", "weitergegeben", "Bea", 3); });
  struct Fall {
    std::string datei;
    Block block;
    std::string name;
    std::string von_name;
    bool bekannt, veraltet;
  };
  // The name shown is the local one if the root is known, else the last part of source_path, else
  // the file name. The sender is the trimmed name in the package, else the one noted in the store,
  // else a general phrase. "woche.zvx" is known by its uid alone and, with no run noted, not
  // outdated.
  const std::vector<Fall> faelle = {
      {"gleich.zvx", Block{.lauf = 3, .gesendet = "2026-03-05T00:00:00Z"}, "Brüche hier", "Bea", true, true},
      {"neuer.zvx", Block{.von_name = " Frau B ", .lauf = 4, .gesendet = "2026-03-04T00:00:00Z"}, "Brüche hier",
       "Frau B", true, false},
      {"fremd.zvx", Block{.wurzel = "cccc0000000000000000000000000009", .gesendet = "2026-03-03T00:00:00Z"}, "Bruch",
       "einer anderen ZentaVio-Installation", false, false},
      {"ohne-pfad.zvx",
       Block{.wurzel = "cccc0000000000000000000000000009", .gesendet = "2026-03-02T00:00:00Z", .source_path = {}},
       "ohne-pfad.zvx", "einer anderen ZentaVio-Installation", false, false},
      {"woche.zvx",
       Block{.wurzel = "bbbb0000000000000000000000000010", .art = "playlist", .gesendet = "2026-03-01T00:00:00Z"},
       "Woche", "einer anderen ZentaVio-Installation", true, false},
      {"ungueltig.zvx", Block{.wurzel = "../x", .gesendet = "2026-02-01T00:00:00Z"}, "Bruch",
       "einer anderen ZentaVio-Installation", false, false},
  };
  for (const auto& f : faelle) paket(f.datei, f.block);
  const auto l = liste();
  // The sizes must agree before the loop uses one index for both lists.
  ASSERT_EQ(l.size(), faelle.size());
  for (std::size_t i = 0; i < faelle.size(); ++i) {  // listed newest first, as the table is ordered
    SCOPED_TRACE(faelle[i].datei);
    EXPECT_EQ(l[i].datei, faelle[i].datei);
    EXPECT_EQ(l[i].pfad, (ordner.path / faelle[i].datei).string());
    EXPECT_EQ(l[i].name, faelle[i].name);
    EXPECT_EQ(l[i].von_name, faelle[i].von_name);
    EXPECT_EQ(l[i].bekannt, faelle[i].bekannt);
    EXPECT_EQ(l[i].veraltet, faelle[i].veraltet);
    EXPECT_EQ(l[i].lauf, faelle[i].block.lauf);
    EXPECT_EQ(l[i].gesendet, faelle[i].block.gesendet);
    EXPECT_EQ(l[i].art, faelle[i].block.art);
  }
}

TEST_F(Austausch, FilingMovesOnlyFilesOfTheFolderItself) {
  const std::string o = ordner.path.string();
  TempDir draussen;
  schreiben(draussen.path / "x.zvx", "x");
  fs::create_directories(ordner.path / "sub");
  schreiben(ordner.path / "sub" / "y.zvx", "y");
  fs::create_directories(ordner.path / "mappe.zvx");
  // A link inside the folder whose target lies outside it.
  fs::create_symlink(draussen.path / "x.zvx", ordner.path / "link.zvx");
  schreiben(ordner.path / "a.zvx", "neu");
  fs::create_directories(ordner.path / "erledigt");
  // An older file of the same name is already filed, so moving "a.zvx" has to replace it.
  schreiben(ordner.path / "erledigt" / "a.zvx", "alt");
  schreiben(ordner.path / "b.zvx", "b");
  schreiben(ordner.path / "c.zvx", "c");

  struct Fall {
    std::optional<std::string> ordner;
    std::string pfad;
    std::string antwort;  // "" = answered unchanged
  };
  // A file that is moved is answered with its new path, and whatever is refused with the path as
  // given. The case with "/../" leads to a file that exists, as both temporary folders share a
  // parent, so the refusal can't stem from a missing file.
  const std::vector<Fall> faelle = {
      {o, o + "/a.zvx", o + "/erledigt/a.zvx"},        // replaces the older one
      {o + "/", o + "/b.zvx", o + "/erledigt/b.zvx"},  // a trailing separator does not matter,
      {o, o + "//c.zvx", o + "/erledigt/c.zvx"},       // nor a repeated one
      {o, o + "/nicht-da.zvx", ""},                    // nothing there: nothing to move
      {o, (draussen.path / "x.zvx").string(), ""},
      {o, o + "/sub/y.zvx", ""},
      {o, o + "/sub/../sub2.zvx", ""},
      {o, o + "/../" + draussen.path.filename().string() + "/x.zvx", ""},
      {o, o + "/..", ""},
      {o, o + "/mappe.zvx", ""},
      {o, o + "/erledigt", ""},
      {std::nullopt, o + "/a.zvx", ""},
      {o, o + "/link.zvx", o + "/erledigt/link.zvx"},  // the link moves, never its target
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.pfad);
    EXPECT_EQ(erledigt_ablegen(f.ordner, f.pfad), f.antwort.empty() ? f.pfad : f.antwort);
  }
  std::ifstream ein(ordner.path / "erledigt" / "a.zvx");
  std::string inhalt;
  ein >> inhalt;
  // The content shows that the newer file took the place of the one filed before.
  EXPECT_EQ(inhalt, "neu");
  // This file was named directly, through "/../" and through the link, and must still be in its
  // place after all three.
  EXPECT_TRUE(fs::exists(draussen.path / "x.zvx"));
  EXPECT_TRUE(fs::exists(ordner.path / "sub" / "y.zvx"));
  EXPECT_TRUE(fs::is_directory(ordner.path / "mappe.zvx"));
  // is_symlink looks at the entry itself and doesn't follow it, so this proves that the link was
  // moved and not a copy of its target.
  EXPECT_TRUE(fs::is_symlink(ordner.path / "erledigt" / "link.zvx"));
}

}  // namespace
}  // namespace zv::handover::austausch
