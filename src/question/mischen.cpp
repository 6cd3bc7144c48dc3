/*
 * Derives a fixed order of choices from a session and a question, so equal inputs give equal
 * orders and nothing has to be stored. saat folds the session id and start time into one number,
 * saat_aus_db feeds it from the sessions table, folge turns it and a question number into a
 * permutation, and anwenden applies that to the options JSON. Changing a constant or the order of
 * the steps reorders the choices of existing sessions.
 */
#include "question/mischen.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <array>
#include <numeric>
#include <utility>

namespace zv::question::mischen {

namespace {

constexpr std::uint64_t kFnvPrime = 0x100000001B3ULL;
constexpr std::uint64_t kGoldenGamma = 0x9E3779B97F4A7C15ULL;

std::uint64_t splitmix64_output(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

constexpr std::uint64_t rotate32(std::uint64_t x) { return (x << 32) | (x >> 32); }

bool mischbarer_typ(std::string_view qtype) {
  constexpr std::array<std::string_view, 4> typen = {"mc_single", "mc_multi", "poll", "poll_multi"};
  for (const auto t : typen)
    if (qtype == t) return true;
  return false;
}

}  // namespace

std::uint64_t saat(std::int64_t session_id, std::string_view started_at) {
  auto x = static_cast<std::uint64_t>(session_id);
  for (const char c : started_at) {
    x ^= static_cast<unsigned char>(c);
    x *= kFnvPrime;
  }
  return x;
}

std::uint64_t saat_aus_db(SQLite::Database& db, std::int64_t session_id) {
  SQLite::Statement q(db, "SELECT started_at FROM sessions WHERE id = ?1");
  q.bind(1, session_id);
  if (!q.executeStep()) throw SQLite::Exception("Query returned no rows", SQLITE_ERROR);
  const auto spalte = q.getColumn(0);
  if (!spalte.isText()) throw SQLite::Exception("started_at is not text", SQLITE_MISMATCH);
  // Pointer and byte count go together, so bytes after an embedded zero count too. The view
  // borrows from q and is used up before q is destroyed.
  const auto* p = static_cast<const char*>(spalte.getBlob());
  return saat(session_id, std::string_view(p, static_cast<std::size_t>(spalte.getBytes())));
}

std::vector<std::size_t> folge(std::size_t n, std::uint64_t saat, std::uint64_t frage) {
  std::vector<std::size_t> perm(n);
  std::iota(perm.begin(), perm.end(), std::size_t{0});
  // Also keeps n - 1 below from wrapping around when n is 0.
  if (n <= 1) return perm;
  std::uint64_t s = (saat * kFnvPrime) ^ rotate32(frage);
  for (std::size_t j = n - 1; j >= 1; --j) {
    s += kGoldenGamma;
    // Draws from the places 0 to j: for n = 3 first 0 to 2, then 0 to 1. e may equal j, which
    // leaves the entry in place.
    const auto e = static_cast<std::size_t>(splitmix64_output(s) % (static_cast<std::uint64_t>(j) + 1));
    std::swap(perm[j], perm[e]);
  }
  return perm;
}

void anwenden(nlohmann::json& options, std::string_view qtype, std::uint64_t saat, std::uint64_t frage) {
  if (!mischbarer_typ(qtype) || !options.is_object()) return;
  const auto shuffle = options.find("shuffle");
  if (shuffle == options.end() || !shuffle->is_boolean() || !shuffle->get<bool>()) return;
  const auto choices = options.find("choices");
  if (choices == options.end() || !choices->is_array()) return;
  const auto perm = folge(choices->size(), saat, frage);
  auto neu = nlohmann::json::array();
  // perm holds each index once, so no choice is moved from twice.
  for (const auto k : perm) neu.push_back(std::move((*choices)[k]));
  *choices = std::move(neu);
}

}  // namespace zv::question::mischen
