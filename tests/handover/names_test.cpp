// Package file names and the encoding of the mail link.
#include <gtest/gtest.h>

#include "handover/mailto.hpp"
#include "handover/paket.hpp"
#include "support/strings.hpp"

namespace zv::handover {
namespace {
using zv::testing::joined;
using zv::testing::run_of;

TEST(PaketDateiname, SlugUidAndRun) {
  const std::string sechzig_ue(60, 'x');
  struct Fall {
    std::string name, uid;
    std::int64_t lauf;
    std::string datei;
  };
  // The name is trimmed, runs of blanks shrink to one, and characters such as colon, slash, tab or
  // question mark become hyphens. It is cut at 60 characters, not bytes: 59 x and two ü keep one
  // ü. Then follow at most eight characters of the uid and the run; an empty name becomes "Paket".
  const std::vector<Fall> faelle = {
      {"Bruchrechnen", "1a2b3c4d5e6f", 3, "Bruchrechnen-1a2b3c4d-3.zvx"},
      {"  Über   Brüche: 7a/b  ", "1a2b3c4d", 12, "Über Brüche- 7a-b-1a2b3c4d-12.zvx"},
      {"a\tb\nc_d-e", "abc", 1, "a-b-c_d-e-abc-1.zvx"},
      {"", "1a2b3c4d", 1, "Paket-1a2b3c4d-1.zvx"},
      {"   ", "1a2b3c4d", 1, "Paket-1a2b3c4d-1.zvx"},
      {"???", "1a2b3c4d", 2, "----1a2b3c4d-2.zvx"},
      {"Zahl ①²", "1a2b3c4d", 1, "Zahl ①²-1a2b3c4d-1.zvx"},
      {joined(run_of(59, 'x'), "üü"), "1a2b3c4d", 1, joined(run_of(59, 'x'), "ü-1a2b3c4d-1.zvx")},
      {sechzig_ue + "  y", "1a2b3c4d", 1, sechzig_ue + "-1a2b3c4d-1.zvx"},
  };
  for (const auto& f : faelle) EXPECT_EQ(paket::paket_dateiname(f.name, f.uid, f.lauf), f.datei) << f.name;
}

TEST(Mailto, EncodesEveryByteButUnreserved) {
  struct Fall {
    std::string text, kodiert;
  };
  // Encoding works on UTF-8 bytes, so ü gives two groups, C3 and BC.
  const std::vector<Fall> faelle = {
      {"ü", "%C3%BC"},    {"ä", "%C3%A4"},  {"+", "%2B"},
      {"&", "%26"},       {"~-._", "~-._"}, {"a b", "a%20b"},
      {"\r\n", "%0D%0A"}, {"Az09", "Az09"}, {"=?#%", "%3D%3F%23%25"},
  };
  for (const auto& f : faelle) EXPECT_EQ(mailto::prozent(f.text), f.kodiert) << f.text;
  // The ampersand inside the subject is encoded, leaving the raw one as separator between the
  // fields. A lone line feed stays a lone %0A.
  EXPECT_EQ(mailto::link("Paket & mehr", "Hallo\nTeam"), "mailto:?subject=Paket%20%26%20mehr&body=Hallo%0ATeam");
}

}  // namespace
}  // namespace zv::handover
