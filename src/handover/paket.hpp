#pragma once
// The file name of a handover package.
#include <cstdint>
#include <string>
#include <string_view>

namespace zv::handover::paket {

// Slug of the root's name, "-", the first 8 characters of the uid, "-", the run, ".zvx".
std::string paket_dateiname(std::string_view name, std::string_view uid, std::int64_t lauf);

}  // namespace zv::handover::paket
