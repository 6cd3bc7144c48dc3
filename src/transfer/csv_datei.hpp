#pragma once
// Writing a finished CSV text (list exports of the interface, the raw-data export) into a file.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zv::transfer::csv_datei {

// Writes `bytes` exactly (no byte-order mark added, no line ends or separators changed) to `path`,
// creating the file or replacing it whole: the bytes go to a temporary file next to it that is
// renamed into place, so a failure leaves the old file as it was and no partial file behind. A link
// is followed to its file; a dangling link, a folder, a path with NUL and a missing folder are
// refused. Answers the path as text (ill-formed UTF-8 replaced by U+FFFD).
// Throws AppError "invalid": "Cannot write CSV" (or the German text), ": ", the cause.
std::string schreibe_csv(const std::filesystem::path& path, std::string_view bytes);

// The same for bytes made piece by piece: `fill` hands each piece to `put`, which appends it to the
// temporary file. What `fill` throws removes the temporary file and propagates.
using Ablage = std::function<void(std::string_view)>;
std::string schreibe_csv(const std::filesystem::path& path, const std::function<void(const Ablage& put)>& fill);

// The cause of a failed file write, in the interface language: a full target in the program's own
// words (the exports' common case), anything rarer in the system's.
std::string schreib_ursache(int os_error);

}  // namespace zv::transfer::csv_datei
