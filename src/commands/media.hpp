#pragma once
// The media folder and the two commands that bring an image into it.
#include <filesystem>
#include <string>

#include "commands/registry.hpp"
#include "run/app.hpp"

namespace zv::commands::media {

// The application data directory joined with "media"; computes the path only. Throws AppError
// invalid when the data directory is unknown.
std::filesystem::path media_dir(const run::App& app);

// "media_store": canonical standard Base64 image data and its MIME type -> stored file name.
std::string media_store(const run::App& app, const std::string& data_base64, const std::string& mime);

// "media_store_file": an image file, typed by its extension -> stored file name.
std::string media_store_file(const run::App& app, const std::string& path);

void bind(Registry& registry);

}  // namespace zv::commands::media
