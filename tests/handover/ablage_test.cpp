// A finished package never replaces a file already in the folder.
#include "handover/ablage.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "common/error.hpp"

namespace zv::handover::ablage {
namespace {

namespace fs = std::filesystem;

std::string inhalt(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Ablage, TakenNamesGetTheNextFreeNumber) {
  // The process id keeps parallel runs apart; remove_all clears what an earlier run with the same
  // id may have left.
  const fs::path ordner = fs::temp_directory_path() / ("zv-ablage-" + std::to_string(::getpid()));
  fs::remove_all(ordner);
  fs::create_directories(ordner);
  const std::string name = "Bruchrechnen-1a2b3c4d-3.zvx";
  // The temporary stream closes at the end of the statement, so the content is written before the
  // folder is used.
  std::ofstream(ordner / name) << "alt";
  // The first round finds the plain name taken and gets "(2)", the second finds both taken and
  // gets "(3)". The number goes before the extension.
  const std::vector<std::string> erwartet = {"Bruchrechnen-1a2b3c4d-3 (2).zvx", "Bruchrechnen-1a2b3c4d-3 (3).zvx"};
  for (std::size_t i = 0; i < erwartet.size(); ++i) {
    const fs::path neu = ordner / (name + ".neu");
    std::ofstream(neu) << "neu" << i;
    const auto ziel = ohne_ersetzen_ablegen(neu, ordner, name);
    EXPECT_EQ(ziel.filename(), erwartet[i]);
    EXPECT_EQ(inhalt(ziel), "neu" + std::to_string(i));
    // The source is gone afterwards: the file is moved, not copied.
    EXPECT_FALSE(fs::exists(neu));
  }
  EXPECT_EQ(inhalt(ordner / name), "alt");
  // A missing source is a failure, not a free name.
  EXPECT_THROW(ohne_ersetzen_ablegen(ordner / "fehlt.neu", ordner, "x.zvx"), AppError);
  EXPECT_FALSE(fs::exists(ordner / "x.zvx"));
  fs::remove_all(ordner);
}

}  // namespace
}  // namespace zv::handover::ablage
