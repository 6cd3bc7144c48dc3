#pragma once
// How many days the relay keeps a session's room: the setting "relay_reserve_tage", read the same
// way by the launch over the relay and by the teacher interface.
#include <cstdint>
#include <optional>
#include <string_view>

namespace SQLite {
class Database;
}

namespace zv::live {

inline constexpr std::int64_t kRelayReserveStandard = 180;

// The stored days when they are a whole number from 1 to 366 (blanks around and a leading "+"
// allowed), else 180. Never fails.
std::int64_t relay_reserve_tage(SQLite::Database& db);

// The reading rule on a stored text; none (no row) gives 180 as well.
std::int64_t relay_reserve_tage_aus(const std::optional<std::string_view>& wert);

}  // namespace zv::live
