#pragma once
// Everything that leaves the application: web pages, mail, participants' files and the update
// check. Each command checks what it is given before it reaches the desktop's helper programs.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "commands/registry.hpp"

namespace zv::commands::system {

inline constexpr std::string_view HOMEPAGE = "https://zentavio.de";

// {"relay_url": text or null} from ZENTAVIO_RELAY_URL.
nlohmann::json umgebung_vorgaben();

// The home page, or one of its named pages.
void open_homepage(const std::optional<std::string>& seite);

void mail_compose(std::string_view mailto);
void link_open(std::string_view url);

// Opens a participant's stored file; `media_dir` is the media folder when it could be found.
void upload_open(const std::optional<std::filesystem::path>& media_dir, std::string_view file_ref);

// The HTTP status code the address answers with (blocking; runs on a worker).
long link_check(std::string_view url);

// null or the update info object (blocking; runs on a worker).
nlohmann::ordered_json update_check();
void update_open(std::string_view url);

void bind(Registry& registry);

// Binds the commands that only report the build (app_version).
void bind_own_commands(Registry& registry);

}  // namespace zv::commands::system
