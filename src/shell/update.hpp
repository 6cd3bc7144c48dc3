#pragma once
// Looks for a newer version: fetches the manifest "latest.json", checks it and compares versions.
// Never downloads or installs anything.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/app.hpp"

namespace zv::shell::update {

// The running program's version (the same as the command app_version answers).
inline constexpr std::string_view LAUFENDE_VERSION = app::kVersion;
inline constexpr std::string_view STANDARD_ADRESSE = "https://zentavio.de/latest.json";
inline constexpr std::chrono::milliseconds ZEITLIMIT{std::chrono::seconds(8)};

struct UpdateInfo {
  std::string version;  // as trimmed, suffix included
  std::string url;
  std::optional<std::string> notes;
  std::map<std::string, std::string> news;  // language code (lower case) -> news page, by key
  // {"version","url","notes","news"} in this order.
  nlohmann::ordered_json to_json() const;
};

// http:// or https:// (any case) and only visible ASCII without " % & < > ^ |. No trimming.
bool is_web_url(std::string_view text);

// The numbers of a version: trimmed, cut before "-" or "+", split at "."; unusable pieces count 0.
std::vector<std::uint64_t> parts(std::string_view version);

// Whether `kandidat` is a newer version than `laufend` (missing positions count 0).
bool ist_neuer(std::string_view kandidat, std::string_view laufend);

// The manifest body as the info, or "latest.json: unerwarteter Inhalt" in the interface language.
std::expected<UpdateInfo, std::string> manifest_lesen(std::string_view body);

// ZV_UPDATE_URL when set and valid UTF-8, else the built-in address.
std::string manifest_adresse();

// Nothing when there is no newer version, the info when there is, or an error text in the
// interface language.
std::expected<std::optional<UpdateInfo>, std::string> check(std::string_view laufende_version,
                                                            std::chrono::milliseconds zeitlimit = ZEITLIMIT);

}  // namespace zv::shell::update
