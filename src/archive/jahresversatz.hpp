#pragma once
// Moving sample content forward by whole years: time stamps keep weekday and ISO week,
// year numbers inside texts move with them.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;

namespace zv::archive::jahresversatz {

// ISO 8601 (ISO year, ISO week) of a proleptic Gregorian date.
std::pair<std::int32_t, std::int32_t> iso_woche(std::int32_t year, std::uint32_t month, std::uint32_t day);

std::string verschiebe_zeitstempel(std::string_view text, std::int32_t offset);
std::string verschiebe_jahreszahlen(std::string_view text, std::int32_t reference_year, std::int32_t offset);

// SQL functions "zv_zeit"(x) and "zv_jahr"(x) with their parameters bound now.
void register_zv_zeit(sqlite3* db, std::int32_t offset);
void register_zv_jahr(sqlite3* db, std::int32_t reference_year, std::int32_t offset);

}  // namespace zv::archive::jahresversatz
