// What the "media" scheme may serve from the media folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "media/media.hpp"
#include "media/upload.hpp"

namespace fs = std::filesystem;

TEST(MediaResolve, OnlyPlainNamesOfRegularFilesInsideTheFolder) {
  const fs::path root = fs::temp_directory_path() / ("zv-media-" + std::to_string(::getpid()));
  const fs::path media = root / "media";
  // A folder with an image-like name: the extension alone must not be enough.
  fs::create_directories(media / "unter.png");
  std::ofstream(media / "abc.png") << "x";
  std::ofstream(root / "geheim.txt") << "x";
  // The link has a plain name and lies in the media folder, but its target is outside it.
  fs::create_symlink(root / "geheim.txt", media / "link.txt");
  struct Fall {
    const char* name;
    bool gefunden;
  };
  // Percent signs are not decoded, so "%2e%2e" is just an unknown name. A slash at either end
  // spoils the otherwise valid "abc.png".
  const Fall faelle[] = {{"abc.png", true},   {"ABC.png", false},       {"", false},          {"..", false},
                         {".", false},        {"../geheim.txt", false}, {"%2e%2e", false},    {"unter.png", false},
                         {"abc.png/", false}, {"/abc.png", false},      {"fehlt.png", false}, {"abc png", false},
                         {"link.txt", false}};
  for (const auto& f : faelle) EXPECT_EQ(zv::media::resolve(media, f.name).has_value(), f.gefunden) << f.name;
  EXPECT_EQ(zv::media::resolve(media, "abc.png"), media / "abc.png");
  fs::remove_all(root);
}

// The lookup is case-sensitive: "PNG" gets the same general type as an empty extension.
TEST(MediaResolve, MimeTypesByExtension) {
  EXPECT_EQ(zv::media::mime_for_ext("png"), "image/png");
  EXPECT_EQ(zv::media::mime_for_ext("svg"), "image/svg+xml");
  EXPECT_EQ(zv::media::mime_for_ext("PNG"), "application/octet-stream");
  EXPECT_EQ(zv::media::mime_for_ext(""), "application/octet-stream");
  // Ties this table to the one for uploads, so that the two cannot drift apart for PDF files.
  EXPECT_EQ(zv::media::mime_for_ext("pdf"), zv::media::upload::mime_fuer("pdf").value_or("application/octet-stream"));
}
