// The running program against files that would stall or swamp it: a FIFO given where a file is
// expected, and an exchange file whose media unpack to many times its size, with the host's peak
// memory read from /proc.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "support/peak_memory.hpp"
#include "support/testhost_process.hpp"
#include "zvx_fixture.hpp"

namespace zv::transfer::testing {
namespace {
using nlohmann::json;

struct GuardHost : zv::testing::TestHostProcess {
  explicit GuardHost(const fs::path& data) : TestHostProcess(ZV_TESTHOST, data, {"--locale", "de"}) {}
};

using zv::testing::reset_peak;
using zv::testing::status_bytes;

TEST(HostGuards, AFifoIsRefusedEverywhereAndTheHostKeepsAnswering) {
  TempDir tmp;
  const fs::path data = tmp.path / "daten";
  fs::create_directories(data);
  const fs::path austausch = tmp.path / "austausch";
  fs::create_directories(austausch);
  GuardHost host(data);
  const auto fifo = [&](const std::string& name) {
    const fs::path p = tmp.path / name;
    EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0) << name;
    return p.string();
  };
  EXPECT_EQ(::mkfifo((austausch / "paket.zvx").c_str(), 0600), 0);
  struct Case {
    std::string command;
    json args;
    std::string message;  // empty: the command answers
  };
  const std::string file = "Die Datei lässt sich nicht lesen: keine gewöhnliche Datei";
  const std::string zvx = fifo("paket.zvx"), csv = fifo("liste.csv"), png = fifo("bild.png"), pdf = fifo("blatt.pdf"),
                    db = fifo("andere.db");
  const std::vector<Case> cases = {
      {"staffelstab_pruefen", {{"path", zvx}}, file},
      {"staffelstab_uebernehmen", {{"path", zvx}}, file},
      {"transfer_import_preview", {{"path", zvx}}, file},
      {"transfer_import", {{"path", zvx}}, file},
      {"read_table_file", {{"path", csv}}, "Datei nicht lesbar: keine gewöhnliche Datei"},
      {"media_store_file", {{"path", png}}, "Bild nicht lesbar: keine gewöhnliche Datei"},
      {"handout_add_path", {{"path", pdf}}, pdf + ": keine gewöhnliche Datei"},
      {"bestand_zusammenfuehren", {{"pfad", db}}, "Die gewählte Datei gibt es nicht"},
      // A FIFO among the packages of the exchange folder is passed over.
      {"austausch_ordner_set", {{"pfad", austausch.string()}}, ""},
      {"austausch_pakete", json::object(), ""},
  };
  for (const auto& c : cases) {
    const auto [status, body] = host.invoke(c.command, c.args, std::chrono::seconds(10));
    if (status == 0) {
      ADD_FAILURE() << c.command << " hangs";
      // Lets the stuck reader go on, so the next cases can still run.
      for (const auto& p : {zvx, csv, png, pdf, db, (austausch / "paket.zvx").string()})
        if (const int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
      continue;
    }
    if (c.message.empty()) {
      EXPECT_EQ(status, 200) << c.command << ": " << body.dump();
    } else {
      EXPECT_NE(status, 200) << c.command;
      EXPECT_EQ(body.value("message", ""), c.message) << c.command << ": " << body.dump();
    }
    // Every synchronous command still gets its answer.
    EXPECT_EQ(host.invoke("transfer_check_json", {{"text", "{}"}}, std::chrono::seconds(10)).first, 200) << c.command;
  }
  EXPECT_EQ(host.ok("austausch_pakete"), json::array());
}

// Eight media entries of 8 MiB that deflate to a few KiB each.
constexpr std::size_t kEntry = std::size_t{8} << 20;
constexpr int kEntries = 8;

std::string compressible(int seed) {
  std::string content(kEntry, '\0');
  // A PNG's signature, then bytes of its own: the take-over looks at what the content is.
  content.replace(0, 8, "\x89PNG\r\n\x1a\n");
  for (int i = 0; i < 8; ++i) content[static_cast<std::size_t>(8 + i)] = static_cast<char>(seed * 8 + i + 1);
  return content;
}

TEST(HostGuards, PeakMemoryOfAnImportStaysNearOneEntry) {
  TempDir tmp;
  const fs::path data = tmp.path / "daten";
  fs::create_directories(data);
  std::vector<std::string> names, forged_names;
  std::vector<Entry> entries, forged;
  for (int i = 0; i < kEntries; ++i) {
    std::string content = compressible(i);
    names.push_back(media::content_name(content, "png"));
    // The same zeros under names that no content of them hashes to.
    forged_names.push_back(std::string(63, 'a') + std::to_string(i) + ".png");
    forged.push_back({"media/" + forged_names.back(), std::string(kEntry, '\0'), ZIP_CM_DEFLATE});
    entries.push_back({"media/" + names.back(), std::move(content), ZIP_CM_DEFLATE});
  }
  const std::string json_text = bundle_to_json(bundle_with(names));
  entries.insert(entries.begin(), Entry{"export.json", json_text, ZIP_CM_DEFLATE});
  forged.insert(forged.begin(), Entry{"export.json", bundle_to_json(bundle_with(forged_names)), ZIP_CM_DEFLATE});
  make_zip(tmp.path / "bilder.zvx", entries);
  make_zip(tmp.path / "bombe.zvx", forged);
  entries.clear();
  forged.clear();
  ASSERT_LT(fs::file_size(tmp.path / "bilder.zvx"), kEntry / 8);  // unpacks to far more than it holds

  GuardHost host(data);
  struct Case {
    std::string label;
    std::string command;
    std::string file;
    bool answers;
    std::uint64_t most;  // growth of the host's peak resident memory during the command
  };
  const std::vector<Case> cases = {
      {"preview lists the media without reading them", "transfer_import_preview", "bilder.zvx", true, kEntry},
      {"import holds one entry at a time", "transfer_import", "bilder.zvx", true, 3 * kEntry},
      {"import refuses forged media at the first one", "transfer_import", "bombe.zvx", false, 3 * kEntry},
  };
  for (const auto& c : cases) {
    reset_peak(host.pid());
    const std::uint64_t before = status_bytes(host.pid(), "VmRSS");
    const auto [status, body] = host.invoke(c.command, {{"path", (tmp.path / c.file).string()}});
    const std::uint64_t peak = status_bytes(host.pid(), "VmHWM");
    EXPECT_EQ(status == 200, c.answers) << c.label << ": " << body.dump();
    EXPECT_LT(peak - std::min(peak, before), c.most)
        << c.label << ": the peak rose by " << (peak - before) / (1 << 20) << " MiB; the media unpack to "
        << kEntries * kEntry / (1 << 20) << " MiB";
    if (c.command == "transfer_import_preview") {
      EXPECT_EQ(body["media"], kEntries) << body.dump();
    }
    if (c.command == "transfer_import" && c.answers) {
      EXPECT_EQ(body["questions"], kEntries) << body.dump();
      for (const auto& n : names) EXPECT_EQ(fs::file_size(data / "media" / n), kEntry) << n;
    }
  }
}

// A bundle of `count` root topics, as a plain JSON exchange file.
std::string many_topics(int count) {
  std::string text = R"({"format":"zentavio-export","version":2,"topics":[)";
  for (int i = 0; i < count; ++i)
    text += (i ? "," : "") + std::string(R"({"name":"Thema )") + std::to_string(i) + "\"}";
  return text + "]}";
}

TEST(HostGuards, SigtermEndsTheHostDuringALongImportWithoutAPartialCommit) {
  TempDir tmp;
  const fs::path data = tmp.path / "daten";
  fs::create_directories(data);
  spit(tmp.path / "viele.json", many_topics(400'000));
  std::size_t before = 0;
  {
    GuardHost host(data);
    before = host.ok("topics_tree").dump().size();
    std::thread import([&] { host.invoke("transfer_import", {{"path", (tmp.path / "viele.json").string()}}); });
    // Long enough for the import to be under way; the host answers nothing else meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(host.terminate(std::chrono::seconds(15)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    import.join();
  }
  GuardHost again(data);
  EXPECT_EQ(again.ok("topics_tree").dump().size(), before);
  EXPECT_EQ(again.ok("transfer_check_json", {{"text", many_topics(3)}})["error"], nullptr);
}

}  // namespace
}  // namespace zv::transfer::testing
