#pragma once
// Reads a stream out of a compound file (the container of xls workbooks) held in memory. Every
// sector, table and chain is checked against the file, so a damaged or hostile file is refused
// instead of read past its end or followed round a loop.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zv::common::compound_file {

// The file's structure cannot be followed; what() is a readable English text.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The bytes of the stream named `name` (ASCII, compared without regard to case), as its whole
// chain of sectors holds them; nothing when the file has no such stream. Two streams of that name
// are refused, since a reader could take either.
std::optional<std::string> stream(std::string_view file, std::string_view name);

}  // namespace zv::common::compound_file
