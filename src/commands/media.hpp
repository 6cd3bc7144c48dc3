#pragma once
// The two commands that bring an image into the media folder.
#include <filesystem>
#include <string>

#include "commands/registry.hpp"
#include "app/app.hpp"

namespace zv::commands::media {

// "media_store": canonical standard Base64 image data and its MIME type -> stored file name.
std::string media_store(const app::App& app, const std::string& data_base64, const std::string& mime);

// "media_store_file": an image file, typed by its extension -> stored file name.
std::string media_store_file(const app::App& app, const std::string& path);

void bind(Registry& registry);

}  // namespace zv::commands::media
