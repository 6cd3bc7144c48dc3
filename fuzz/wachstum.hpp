#pragma once
// Growth that knows the inputs' structure: one piece of an input (an XML element, a line, a field
// of a row, a run of one character) repeated in place until the input nears its longest size, and
// inside a ZIP archive one member grown so and the archive packed anew. Byte mutations alone keep
// the inputs small; the shapes that cost a reader are many repeated elements and wide rows.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zv::fuzz::wachstum {

// The input with one of its pieces repeated, at most `max_size` bytes; empty when it has no piece
// to repeat or no room. The same seed grows the same input the same way.
std::string grow(std::string_view input, std::size_t max_size, std::uint32_t seed);

// A member of an archive grows to at most this many bytes unpacked.
inline constexpr std::size_t kMostMemberBytes = std::size_t{8} << 20;

}  // namespace zv::fuzz::wachstum
