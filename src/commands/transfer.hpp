#pragma once
// The bundle commands: exports into exchange files, the note count, the preview, import and check
// of exchange files and bundle texts.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/registry.hpp"
#include "transfer/bundle.hpp"

namespace zv::app {
class App;
}

namespace zv::commands::transfer {

struct ExportReport {
  std::int64_t topics = 0;
  std::int64_t scenarios = 0;
  std::int64_t questions = 0;
  std::uint64_t media = 0;
  std::vector<std::string> missing_media;
  std::int64_t notes = 0;
};
void to_json(nlohmann::ordered_json& j, const ExportReport& r);

// Strips the notes unless `notes` is true, writes the exchange file with its media and reports.
ExportReport schreibe_zvx(const app::App& app, zv::transfer::Bundle bundle, const std::filesystem::path& path,
                          std::optional<bool> notes);

void bind(Registry& registry);

}  // namespace zv::commands::transfer
