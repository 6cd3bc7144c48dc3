#pragma once
// The lasting identity of this installation: a random UUID kept in the file "installation-id" in the
// application data directory. Handover packages, raw-data exports and the HTTP API name the sending
// installation with it, so it must never change once written.
#include <filesystem>
#include <string>
#include <string_view>

namespace zv::transfer::installation {

inline constexpr std::string_view kFileName = "installation-id";

// The file's content less surrounding white space; any non-blank text counts, it is not checked to
// be a UUID. A missing or blank file gets a new identity (version-4 UUID, 36 characters, no line
// end); so does one that cannot be read or is not UTF-8, after it was moved aside to
// "installation-id.unlesbar" (or "...-2", "-3", ...), so that nothing of it is lost. Concurrent
// calls, in this process or others, all answer the one value written.
// Throws AppError "invalid" ("Cannot write installation ID: ...") when the new identity cannot be
// stored or the damaged file cannot be moved.
std::string installation_id(const std::filesystem::path& data_dir);

}  // namespace zv::transfer::installation
