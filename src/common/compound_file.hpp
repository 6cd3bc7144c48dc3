#pragma once
// Reads a stream out of a compound file (the container of xls workbooks) held in memory. Every
// sector, table and chain is checked against the file, so a damaged or hostile file is refused
// instead of read past its end or followed round a loop.
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zv::common::compound_file {

// The file's structure cannot be followed; what() is a readable English text.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Calls `visit` with the bytes of every stream named `name` (ASCII, compared without regard to
// case), wherever in the file's storages it lies (an embedded object has streams of its own), one
// at a time, as its whole chain of sectors holds them. A file of more than `most` such streams is
// refused: each may cost as much as the file.
void each_stream(std::string_view file, std::string_view name, std::size_t most,
                 const std::function<void(std::string_view)>& visit);

}  // namespace zv::common::compound_file
