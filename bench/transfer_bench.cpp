// Exchange files against a plain copy of the same file's bytes, measured in the same run: 10,000
// questions in 100 topics showing 2,000 distinct 32 KiB images. Export (build and write) should
// stay within 5x the copy; read, media take-over and import into a fresh database within 15x;
// the head read within 0.05x a full read. Prints milliseconds and ratios.
//
// The reader leaves the media in the file until store_media takes them over, so a whole read is
// "read + store_media", and the head read is set against that.
//
// Last run (Release, `cmake --preset bench` with the backend built in batches, one run on a machine
// shared with six other builds, load average about 45; the disk was so busy that the copy itself
// took 6.5 s, so the ratios below flatter every line), 2026-12-17, 63.6 MiB, 2000 media:
//   copy (baseline)     6547.5 ms
//   export              5487.1 ms   0.84x copy (goal <= 5)
//   read                 415.8 ms   0.06x copy
//   store_media         2302.9 ms   0.35x copy
//   import              1884.3 ms   0.29x copy (goal <= 15)
//   read + store_media  2718.7 ms   0.42x copy (goal <= 15)
//   read_kopf            429.0 ms   0.158x read + store_media (goal <= 0.05), 1.03x read alone
//
// Measured 2026-12-17 03:25 (Release objects -O2 of the ci preset with ZV_BUILD_BENCH, load average
// 15-20 on 8 cores with api_bench, raw_export_bench and stats_bench running beside it), 63.6 MiB,
// 2000 media, after the head read checks the central directory alone (no second open that checks
// every local header):
//   copy (baseline)     1115.0 ms
//   export              1254.6 ms   1.13x copy (goal <= 5)
//   read                 200.2 ms   0.18x copy
//   store_media          477.9 ms   0.43x copy
//   import               680.0 ms   0.61x copy (goal <= 15)
//   read + store_media   678.1 ms   0.61x copy (goal <= 15)
//   read_kopf            230.5 ms   0.340x read + store_media (goal <= 0.05: OVER), 1.15x read alone
// The head read is the bundle's reading: export.json inflated and read into the whole bundle, which
// the head read returns. The goal needs a head that is not the whole bundle.
#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "media/media.hpp"
#include "bank/questions.hpp"
#include "store/store.hpp"
#include "transfer/export.hpp"
#include "transfer/import.hpp"
#include "transfer/zvx.hpp"
#include "timing.hpp"

namespace {
namespace fs = std::filesystem;
using namespace zv::bench;
namespace zvx = zv::transfer::zvx;

std::vector<std::string> make_images(const fs::path& media) {
  fs::create_directories(media);
  std::mt19937_64 gen(7);
  std::vector<std::string> names;
  for (int i = 0; i < 2000; ++i) {
    std::string content(32 * 1024, '\0');
    for (auto& c : content) c = static_cast<char>(gen());
    names.push_back(zv::media::store(media, content, "image/png"));
  }
  return names;
}

void fill(zv::store::Store& store, const std::vector<std::string>& images) {
  store.with([&](SQLite::Database& db) {
    SQLite::Transaction t(db);
    for (int topic = 0; topic < 100; ++topic) {
      const auto id = zv::bank::questions::topic_create(db, std::nullopt, fmt::format("Thema {}", topic));
      for (int q = 0; q < 100; ++q) {
        const int n = topic * 100 + q;
        zv::bank::questions::QuestionInput in;
        in.topic_id = id;
        in.qtype = "open";
        in.title = fmt::format("Frage {}", n);
        in.body_md =
            fmt::format("Was zeigt ![Bild](media/{}) hier?", images[static_cast<std::size_t>(n) % images.size()]);
        in.options_json = "{}";
        zv::bank::questions::question_create(db, in);
      }
    }
    t.commit();
  });
}

}  // namespace

int main() {
  char pattern[] = "/tmp/zv-transfer-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  const fs::path media = dir / "media";
  const auto images = make_images(media);
  auto store = zv::store::Store::open(dir / "zentavio.db");
  fill(store, images);
  const fs::path file = dir / "alle.zvx";

  const double export_ms = best_ms([&] {
    auto bundle = store.with([](SQLite::Database& db) { return zv::transfer::export_all_topics(db); });
    zvx::write(file, bundle, media);
  });
  const double copy_ms = best_ms([&] {
    std::string bytes(fs::file_size(file), '\0');
    std::ifstream(file, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(dir / "kopie.zvx", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  });
  zvx::Gelesen read;
  const double read_ms = best_ms([&] { read = zvx::read(file); });
  int round = 0;
  const double store_ms = best_ms([&] { zvx::store_media(dir / fmt::format("media{}", round++), read); });
  const double import_ms = best_ms([&] {
    auto fresh = zv::store::Store::open_in_memory();
    fresh.with([&](SQLite::Database& db) { zv::transfer::import_bundle(db, read.bundle, std::nullopt, std::nullopt); });
  });
  const double kopf_ms = best_ms([&] { zvx::read_kopf(file); });
  // The reader leaves the media in the file until they are taken over, so reading the whole file
  // is the read and the take-over together.
  const double full_ms = read_ms + store_ms;

  std::printf("file: %.1f MiB, %zu media\n", static_cast<double>(fs::file_size(file)) / (1 << 20), read.media.size());
  std::printf("copy (baseline)   %9.1f ms\n", copy_ms);
  std::printf("export            %9.1f ms  %6.2fx copy (goal <= 5)\n", export_ms, export_ms / copy_ms);
  std::printf("read              %9.1f ms  %6.2fx copy (goal <= 15)\n", read_ms, read_ms / copy_ms);
  std::printf("store_media       %9.1f ms  %6.2fx copy (goal <= 15)\n", store_ms, store_ms / copy_ms);
  std::printf("import            %9.1f ms  %6.2fx copy (goal <= 15)\n", import_ms, import_ms / copy_ms);
  std::printf("read + store_media %8.1f ms  %6.2fx copy (goal <= 15)\n", full_ms, full_ms / copy_ms);
  std::printf("read_kopf         %9.1f ms  %6.3fx read + store_media (goal <= 0.05), %6.3fx read alone\n", kopf_ms,
              kopf_ms / full_ms, kopf_ms / read_ms);
  fs::remove_all(dir);
  return 0;
}
