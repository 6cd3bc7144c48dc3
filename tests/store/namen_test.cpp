/*
 * Pins down how names are ordered. The tests check the folded keys, then the pairwise order, then
 * that SQLite's ORDER BY with the registered collation and the C++ sort give the same list, and
 * last that the result does not depend on the input order.
 */
#include "store/namen.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace zv::store::namen {
namespace {

TEST(Namen, KeysFoldCaseAndAccents) {
  EXPECT_EQ(schluessel("Anna"), "anna");
  EXPECT_EQ(schluessel("Müller"), "muller");
  EXPECT_EQ(schluessel("Straße"), "strasse");
  EXPECT_EQ(schluessel("Æsir Œuvre Þór"), "aesir oeuvre thor");
  EXPECT_EQ(schluessel("İ"), "i\xCC\x87");  // full lower-case mapping
  // Folding stops short of these: ŋ and ſ stay as they are, and the Greek word loses its capital
  // but keeps its accent.
  EXPECT_EQ(schluessel("ŋ ſ Ωμέγα"), "ŋ ſ ωμέγα");
}

TEST(Namen, OrderIsTotalAndAsATeacherExpects) {
  struct Case {
    const char* first;
    const char* second;
  };
  // Each pair is in ascending order. Digits compare as characters, so "Kurs 10" precedes "Kurs 2";
  // names with equal keys, such as "Anna" and "anna", still need a fixed order.
  const Case ordered[] = {
      {"Anna", "anna"},  {"Mueller", "Muller"}, {"Muller", "Müller"},  {"Strasse", "Straße"},
      {"Emil", "Émile"}, {"Émile", "Emma"},     {"Kurs 10", "Kurs 2"}, {" Zoe", "Anna"},
      {"", " "},         {"zz", "Ωμέγα"},       {"Zoe", "Андрей"},
  };
  for (const auto& c : ordered) {
    EXPECT_LT(vergleiche(c.first, c.second), 0) << c.first << " < " << c.second;
    EXPECT_GT(vergleiche(c.second, c.first), 0) << c.second << " > " << c.first;
  }
  EXPECT_EQ(vergleiche("Anna", "Anna"), 0);
}

// The list commands sort in C++ with keys computed once; both orders must agree.
TEST(Namen, CollationAndKeyedSortAgreeIncludingBrokenBytes) {
  SQLite::Database db(":memory:", SQLite::OPEN_READWRITE);
  // Collations belong to a connection, so this must precede the query that names ZV_NAME.
  register_collation(db.getHandle());
  db.exec("CREATE TABLE n(name TEXT)");
  const std::vector<std::string> names = {"Müller", "Mueller", "anna", "Anna",   "Émile",   "Emma",     "Emil",
                                          "Kurs 2", "Kurs 10", "",     "Straße", "Strasse", "\xFF\xFE", "a\x80z"};
  SQLite::Statement insert(db, "INSERT INTO n VALUES (?)");
  for (const auto& name : names) {
    insert.bind(1, name);
    insert.exec();
    // SQLite refuses new bindings on a stepped statement until it is reset.
    insert.reset();
  }
  SQLite::Statement q(db, "SELECT name FROM n ORDER BY name COLLATE ZV_NAME");
  std::vector<std::string> sorted;
  while (q.executeStep()) sorted.push_back(q.getColumn(0).getString());
  // Ill-formed bytes compare as U+FFFD, which sorts after every ASCII letter.
  const std::vector<std::string> expected = {"",        "Anna",   "anna",    "a\x80z", "Emil",    "Émile",  "Emma",
                                             "Kurs 10", "Kurs 2", "Mueller", "Müller", "Strasse", "Straße", "\xFF\xFE"};
  EXPECT_EQ(sorted, expected);
  auto keyed = names;
  sortiere(keyed, [](const std::string& n) -> std::string_view { return n; });
  EXPECT_EQ(keyed, expected);
}

TEST(Namen, ComparisonIsConsistentOnShuffledInput) {
  std::vector<std::string> names = {"b", "B", "á", "A", "a", "Ä", "ae", "æ", "ss", "ß", "Ss", " ", ""};
  std::mt19937 rng(1);
  auto reference = names;
  std::sort(reference.begin(), reference.end(), [](auto& x, auto& y) { return vergleiche(x, y) < 0; });
  for (int round = 0; round < 20; ++round) {
    std::shuffle(names.begin(), names.end(), rng);
    std::sort(names.begin(), names.end(), [](auto& x, auto& y) { return vergleiche(x, y) < 0; });
    // Two different names that compared equal could swap places between rounds and fail here.
    EXPECT_EQ(names, reference);
  }
}

}  // namespace
}  // namespace zv::store::namen
