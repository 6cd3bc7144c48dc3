#include "handover/staffelstab.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "handover/geoeffnete_dateien.hpp"
#include "shell/fenster.hpp"
#include "app/app.hpp"
#include "common/regular_file.hpp"
#include "common/text.hpp"

namespace zv::handover::staffelstab {

namespace fs = std::filesystem;

void postfach_ablegen(const fs::path& datenverzeichnis, const std::vector<std::string>& pfade) {
  std::error_code ec;
  const fs::path ordner = datenverzeichnis / "postfach";
  fs::create_directories(ordner, ec);
  const auto ms = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
             .count());
  const std::string stamm = std::to_string(ms) + "-" + std::to_string(::getpid());
  const fs::path tmp = ordner / (stamm + ".tmp");
  {
    std::ofstream aus(tmp, std::ios::binary | std::ios::trunc);
    for (std::size_t i = 0; i < pfade.size(); ++i) {
      // The first instance runs in another working directory: relative paths would miss there.
      std::error_code fehler;
      const fs::path absolut = fs::absolute(fs::path(pfade[i]), fehler);
      aus << (i ? "\n" : "") << (fehler ? fs::path(pfade[i]) : absolut).string();
    }
    if (!aus) return;
  }
  // The ".txt" name appears only once the message is complete, so a reader never sees half of it.
  fs::rename(tmp, ordner / (stamm + ".txt"), ec);
}

std::vector<std::string> postfach_leeren(const fs::path& postfach) {
  std::vector<std::string> pfade;
  std::error_code ec;
  std::vector<fs::path> nachrichten;
  for (fs::directory_iterator it(postfach, ec), ende; !ec && it != ende; it.increment(ec))
    if (it->path().extension() == ".txt") nachrichten.push_back(it->path());
  // Names begin with the writer's milliseconds: oldest message first.
  std::sort(nachrichten.begin(), nachrichten.end());
  for (const auto& nachricht : nachrichten) {
    // A message lists a few paths; what is no regular file is no message.
    auto text = common::regular_file::read_all(nachricht, std::size_t{16} << 20);
    const bool gelesen = text.has_value();
    const std::string inhalt = gelesen ? std::move(*text) : std::string();
    // Deleted whether or not it could be read, so a broken message is not retried every pass.
    std::error_code weg;
    fs::remove(nachricht, weg);
    if (!gelesen || !common::text::is_valid_utf8(inhalt)) continue;
    std::istringstream zeilen(inhalt);
    std::string zeile;
    while (std::getline(zeilen, zeile)) {
      std::string pfad(common::text::trim(zeile));
      if (!pfad.empty()) pfade.push_back(std::move(pfad));
    }
  }
  return pfade;
}

void dateien_melden(app::App& app, handover::GeoeffneteDateien* dateien, const std::vector<std::string>& pfade) {
  if (pfade.empty()) return;
  if (dateien) dateien->anhaengen(pfade);
  app.emit("datei-geoeffnet", nullptr);
  (void)app.unminimize(app::kCockpit);
  (void)app.focus(app::kCockpit);
}

}  // namespace zv::handover::staffelstab
