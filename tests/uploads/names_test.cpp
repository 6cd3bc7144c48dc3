// File and folder names of saved uploads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lesson.hpp"
#include "media/upload_ablage.hpp"

namespace zv {
namespace {
namespace ablage = media::upload_ablage;
namespace fs = std::filesystem;
using testing::joined;
using testing::run_of;

struct NameCase {
  std::string text;
  std::size_t max;
  std::string expected;
};

// Separators, control characters and wildcards turn into one underscore apiece, and dots and
// spaces at the ends go: "../../x" loses its leading dots and becomes "_.._x". If nothing is left,
// the name is "_". A device name is recognised, whatever its case, by the part before the first
// dot, so "Com1.tar.gz" gets an underscore while "COM10" and "console" do not.
TEST(SavedNames, DateinameCleansCutsAndGuardsDeviceNames) {
  // 70 characters with the b in place 60, so a cut one too early or too late shows up.
  const std::string seventy = joined(run_of(59, 'a'), "b", run_of(10, 'c'));
  const NameCase cases[] = {
      {"a/b:c?.txt", 60, "a_b_c_.txt"},
      {"  ..Bericht.. ", 60, "Bericht"},
      {" . ", 60, "_"},
      {"", 60, "_"},
      {"nul", 60, "_nul"},
      {"Com1.tar.gz", 60, "_Com1.tar.gz"},
      {"lpt9", 60, "_lpt9"},
      {"COM10", 60, "COM10"},
      {"console", 60, "console"},
      {"con.txt", 60, "_con.txt"},
      {"..", 60, "_"},
      {"../../x", 60, "_.._x"},
      {"a\\b", 60, "a_b"},
      {std::string("a\0b", 3), 60, "a_b"},
      {"Zeile\nzwei\r", 60, "Zeile_zwei_"},
      {"*?\"<>|", 60, "______"},
      {seventy, 60, joined(run_of(59, 'a'), "b")},
      // The cut comes before the trim.
      {joined(run_of(58, 'x'), " .yy"), 60, std::string(58, 'x')},
      // Characters, not bytes: an umlaut is kept whole.
      {joined(run_of(40, 'a'), "\xC3\xA4\xC3\xA4"), 41, joined(run_of(40, 'a'), "\xC3\xA4")},
      // Bytes that are not UTF-8 become U+FFFD, never a broken name.
      {"a\xFF"
       "b",
       60,
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(ablage::dateiname(c.text, c.max), c.expected) << c.text;
  EXPECT_EQ(ablage::dateiname(std::string(300, 'z'), 60), std::string(60, 'z'));
}

struct TargetCase {
  std::string prefix, name, ref_ext, expected;
};

// The reference's extension decides: case is ignored and jpeg passes for jpg, otherwise it is
// appended, as in "Bericht.docx.pdf". The leading dot of ".profile" does not start an extension.
TEST(SavedNames, ZielnameKeepsTheOwnExtensionOnlyWhenItMatches) {
  const TargetCase cases[] = {
      {"Anna", "Foto.JPG", "jpg", "Anna \u2013 Foto.JPG"},
      {"Anna", "Bild.jpeg", "jpg", "Anna \u2013 Bild.jpeg"},
      {"Anna", "Bericht.docx", "pdf", "Anna \u2013 Bericht.docx.pdf"},
      {"Anna", "README", "txt", "Anna \u2013 README.txt"},
      {"Anna", ".profile", "txt", "Anna \u2013 .profile.txt"},
      {"07 Ben", "scan.pdf", "pdf", "07 Ben \u2013 scan.pdf"},
      {"../../etc", "passwd.txt", "txt", "_.._etc \u2013 passwd.txt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ablage::zielname(c.prefix, c.name, joined(run_of(64, 'a'), ".", c.ref_ext)), c.expected) << c.name;

  // Label and stem are cut to 60 characters together, the extension to 10.
  const std::string long_name = joined(run_of(70, 'n'), ".", run_of(12, 'E'));
  const std::string ref = joined(run_of(64, 'a'), ".", run_of(12, 'e'));
  // The label's 4 characters and the separator's 3 count towards the 60, which leaves 53 for the
  // stem; 12 extension characters become 10.
  EXPECT_EQ(ablage::zielname("Anna", long_name, ref), joined("Anna \u2013 ", run_of(53, 'n'), ".", run_of(10, 'E')));
}

// Counter 1 stands for the unchanged name. Folder names follow the same rule, so the dot in "Kap.
// 3" splits there too.
TEST(SavedNames, CounterGoesBeforeTheLastDot) {
  EXPECT_EQ(ablage::mit_zaehler("Anna \u2013 Foto.jpg", 1), "Anna \u2013 Foto.jpg");
  EXPECT_EQ(ablage::mit_zaehler("Anna \u2013 Foto.jpg", 2), "Anna \u2013 Foto (2).jpg");
  EXPECT_EQ(ablage::mit_zaehler("ZentaVio 2024-05-03 09-15 Kap. 3", 2), "ZentaVio 2024-05-03 09-15 Kap (2). 3");
  EXPECT_EQ(ablage::mit_zaehler("ZentaVio 2024-05-03 09-15", 3), "ZentaVio 2024-05-03 09-15 (3)");
  EXPECT_EQ(ablage::mit_zaehler(".profile", 2), ".profile (2)");
}

TEST(SavedNames, FreiCountsDanglingLinksAsTakenAndGivesUpAfterTheLastCounter) {
  testing::TempDir dir;
  EXPECT_EQ(ablage::frei(dir.path, "Foto.jpg"), dir.path / "Foto.jpg");
  std::ofstream(dir.path / "Foto.jpg") << "1";
  // Following this link finds nothing, yet its name is in use, so the check must look at the link
  // itself; Foto.jpg and (2) are taken and (3) is next.
  fs::create_symlink(dir.path / "nowhere", dir.path / "Foto (2).jpg");
  EXPECT_EQ(ablage::frei(dir.path, "Foto.jpg"), dir.path / "Foto (3).jpg");

  const fs::path full = dir.path / "full";
  fs::create_directory(full);
  // Fills the plain name (counter 1) and each numbered one up to the limit, so the search must end
  // in an error and not in a name that exists.
  for (int n = 1; n <= ablage::kMaxZaehler; ++n) std::ofstream(full / ablage::mit_zaehler("x.txt", n));
  EXPECT_THROW(ablage::frei(full, "x.txt"), std::system_error);
}

}  // namespace
}  // namespace zv
