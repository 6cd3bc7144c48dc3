#pragma once
// The history of shared roots and the sender's name for the records of a take-over.
#include <cstdint>
#include <string>
#include <string_view>

namespace zv {
class AppError;
}
namespace SQLite {
class Database;
}
namespace zv::transfer {
struct StaffelstabX;
}

namespace zv::transfer::verlauf {

// Runs count hand-overs one by one from 1; a package's run outside 1 to this bound is refused at
// every import, so that no stored run can ever overflow when the next one is counted.
inline constexpr std::int64_t kLaufHoechstens = 1'000'000'000;
inline bool lauf_im_bereich(std::int64_t lauf) { return lauf >= 1 && lauf <= kLaufHoechstens; }
// "Die Laufnummer dieses Pakets ist ungültig: <lauf>" / "This package's run number is invalid: <lauf>", code invalid.
AppError lauf_ungueltig(std::int64_t lauf);

// "von_name" trimmed when not empty; else the partner stored for the root, trimmed, unless it
// equals "von"; else empty.
std::string absender(SQLite::Database& db, const transfer::StaffelstabX& record);
// `absender`, or "another ZentaVio installation" in the interface language; never empty.
std::string absender_anzeige(SQLite::Database& db, const transfer::StaffelstabX& record);

// Appends one history row at the current time; the partner is trimmed.
void verlauf_eintrag(SQLite::Database& db, std::string_view wurzel_uid, std::string_view ereignis,
                     std::string_view partner, std::int64_t lauf);

}  // namespace zv::transfer::verlauf
