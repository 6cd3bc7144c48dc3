/*
 * Pins down the reproducible shuffling of answer choices. A session's id and stored start time
 * give a number, that number and the question id give a permutation, and the permutation reorders
 * the choices inside the options. Fixed expected values keep the order stable, so a change to the
 * arithmetic shows up as a failure here.
 */
#include "question/mischen.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <numeric>

namespace zv::question::mischen {
namespace {

using nlohmann::json;
using Folge = std::vector<std::size_t>;

constexpr std::uint64_t kSaat7 = 6409927726162300358ULL;

class MischenDb : public ::testing::Test {
 protected:
  void SetUp() override {
    // The column has no declared type, so SQLite keeps 20250304 as an integer; a text column would
    // convert it and session 8 would no longer be refused.
    db.exec("CREATE TABLE sessions (id INTEGER PRIMARY KEY, started_at)");
    db.exec("INSERT INTO sessions VALUES (7, '2025-03-04 10:00:00'), (8, 20250304), (9, NULL)");
  }
  SQLite::Database db{":memory:", SQLite::OPEN_READWRITE};
};

TEST_F(MischenDb, SessionNumberFromTheStoredStartTime) {
  EXPECT_EQ(saat_aus_db(db, 7), kSaat7);
  EXPECT_EQ(kSaat7, 0x58F4A34E41D4CDC6ULL);
  EXPECT_EQ(saat(7, "2025-03-04 10:00:00"), kSaat7);
  EXPECT_NE(saat(7, "2025-03-04 10:00:01"), kSaat7);
  EXPECT_NE(saat(6, "2025-03-04 10:00:00"), kSaat7);
  // A start time stored as integer, a NULL and a session without a row all have to throw instead
  // of giving some default number.
  for (const int id : {8, 9, 10}) EXPECT_THROW(saat_aus_db(db, id), SQLite::Exception) << id;
}

TEST(Mischen, WorkedExamples) {
  // Entry i is the old index of the choice that moves to place i, so 3,0,1,2 puts the last choice
  // first.
  EXPECT_EQ(folge(4, kSaat7, 42), (Folge{3, 0, 1, 2}));
  EXPECT_EQ(folge(5, kSaat7, 42), (Folge{1, 4, 0, 3, 2}));
  EXPECT_EQ(folge(2, kSaat7, 42), (Folge{1, 0}));
  EXPECT_EQ(folge(5, 0, 0), (Folge{2, 3, 1, 4, 0}));
  EXPECT_EQ(folge(1, kSaat7, 42), (Folge{0}));
  EXPECT_EQ(folge(0, kSaat7, 42), Folge{});
}

// The multiplicative inverse of the FNV prime modulo 2^64 (Newton's iteration).
std::uint64_t prime_inverse() {
  const std::uint64_t a = 0x100000001B3ULL;
  std::uint64_t x = a;
  // An odd number is its own inverse modulo 8, so the start is right in 3 bits and each step
  // doubles that: 6, 12, 24, 48, then past 64. Unsigned overflow supplies the modulo.
  for (int i = 0; i < 6; ++i) x *= 2 - a * x;
  return x;
}

TEST(Mischen, QuestionNumberEntersRotatedByHalf) {
  // The state is (session number * prime) XOR (question id with its halves exchanged): a session
  // number that multiplies to the rotated question id gives the same order.
  const auto inv = prime_inverse();
  ASSERT_EQ(inv * 0x100000001B3ULL, 1u);
  const std::uint64_t hoch = 5ULL << 32;
  // Exchanging the halves of 5 * 2^32 gives 5, and 5 * inv times the prime is also 5, so both
  // calls start from one state.
  EXPECT_EQ(folge(20, 0, hoch), folge(20, 5 * inv, 0));
  EXPECT_EQ(folge(20, 0, 5), folge(20, hoch * inv, 0));
  EXPECT_NE(folge(20, 0, hoch), folge(20, 0, 5));
  for (const std::size_t n : {3u, 10u, 37u}) {
    // An id with bits in both halves; sorting the result must give 0 to n-1, which shows that no
    // index is lost or doubled.
    auto p = folge(n, kSaat7, (1ULL << 40) + 42);
    std::sort(p.begin(), p.end());
    Folge alle(n);
    std::iota(alle.begin(), alle.end(), std::size_t{0});
    EXPECT_EQ(p, alle);
  }
}

TEST(Mischen, AppliesOnlyToShuffledChoiceQuestions) {
  // The choices carry different extra fields, which shows that whole objects move and not just
  // their texts.
  const json choices = json::parse(R"([{"id":"a","image":"media/x.png","alt":"A"},{"id":"b","explain":"B"},
                                       {"id":"c","free_text":true},{"id":"d"}])");
  const json geordnet = json::array({choices[3], choices[0], choices[1], choices[2]});
  for (const char* typ : {"mc_single", "mc_multi", "poll", "poll_multi"}) {
    // Built anew for each type, since anwenden changes the options in place. The correct list
    // refers to ids and therefore stays as it is.
    json o = {{"shuffle", true}, {"choices", choices}, {"correct", {"b"}}};
    anwenden(o, typ, kSaat7, 42);
    EXPECT_EQ(o["choices"], geordnet) << typ;
    EXPECT_EQ(o["correct"], json({"b"}));
  }
  struct Case {
    const char* typ;
    json options;
  };
  // Only the boolean true switches shuffling on, not 1 or "true", and type names are
  // case-sensitive. Options of an unexpected shape pass through without an exception.
  const Case unveraendert[] = {
      {"order", {{"shuffle", true}, {"choices", choices}}},
      {"MC_SINGLE", {{"shuffle", true}, {"choices", choices}}},
      {"mc_single", {{"shuffle", "true"}, {"choices", choices}}},
      {"mc_single", {{"shuffle", 1}, {"choices", choices}}},
      {"mc_single", {{"shuffle", false}, {"choices", choices}}},
      {"mc_single", {{"choices", choices}}},
      {"mc_single", {{"shuffle", true}, {"choices", "abcd"}}},
      {"poll", {{"shuffle", true}, {"choices", json::array()}}},
      {"poll", {{"shuffle", true}, {"choices", {choices[0]}}}},
      {"poll", json::array()},
  };
  for (const auto& c : unveraendert) {
    auto o = c.options;
    anwenden(o, c.typ, kSaat7, 42);
    EXPECT_EQ(o, c.options) << c.typ << " " << c.options.dump();
  }
}

}  // namespace
}  // namespace zv::question::mischen
