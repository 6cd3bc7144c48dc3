#pragma once
// Putting a finished package file under its name without ever replacing another file.
#include <filesystem>
#include <string>

namespace zv::handover::ablage {

// Moves `fertig` (in the same folder) to `ordner`/`name`, or to the first free "stem (n).ext",
// n = 2, 3, …; a taken name is detected atomically, so no existing file is overwritten.
// Returns the final path; throws AppError io on any other failure, leaving `fertig` in place.
std::filesystem::path ohne_ersetzen_ablegen(const std::filesystem::path& fertig, const std::filesystem::path& ordner,
                                            const std::string& name);

}  // namespace zv::handover::ablage
