#pragma once
// The small file functions of the data folder: names of this computer and user, a retrying rename,
// completing a media folder, durable copies, and the file-step observer that crash tests use.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zv::datenordner::dateien {

// Unix seconds now; 0 when the clock is before 1970.
std::uint64_t jetzt();

// COMPUTERNAME when set (even empty), else the trimmed output of `hostname`, else "unbekannt".
std::string rechnername();
// USERNAME, else USER (each even when empty), else the account's name, else "unbekannt".
std::string benutzername();
// The same without the stand-in: none when none of them is there.
std::optional<std::string> benutzer();

// A path as text, invalid UTF-8 replaced.
std::string als_text(const std::filesystem::path& p);

// A piece of text made fit to stand inside one file name: path separators and control
// characters become "_", so a computer name can never lead out of the folder.
std::string namensteil(std::string_view text);
// The temporary name through which `schreiber` (a computer, with its user) writes `datei` in the
// shared folder: several computers write there at once, and each needs a name of its own, or one's
// rename takes the other's half-written bytes or leaves it nothing to rename. At most 100 bytes of
// the name: every real one fits, one read from a hostile record cannot make the file name too long.
std::filesystem::path eigener_neu_name(const std::filesystem::path& datei, std::string_view schreiber);

// Renames, retrying for a while when the share is busy (21 attempts, 250 ms apart); a missing
// source fails at once. The error is the operating system's message.
std::expected<void, std::string> umbenennen(const std::filesystem::path& von, const std::filesystem::path& nach);

// Copies the regular files of `von` that `nach` lacks (under "<name>.neu", then renamed). Files
// named "<64 hex digits>.<ext>" must hash to their name: a copy that does not (a file still
// arriving in a synced folder) is dropped and reported on standard error, the run goes on.
// With `nur`, only the files of these names are looked at.
std::expected<void, std::string> medien_ergaenzen(const std::filesystem::path& von, const std::filesystem::path& nach,
                                                  const std::set<std::string>* nur = nullptr);

// Copies a file byte for byte to `nach` (replaced when present) and flushes it to disk.
std::expected<void, std::string> kopieren_dauerhaft(const std::filesystem::path& von,
                                                    const std::filesystem::path& nach);
// Writes the bytes to the file (created or truncated) and flushes them to disk.
std::expected<void, std::string> schreiben_dauerhaft(const std::filesystem::path& ziel, std::string_view bytes);
// Flushes a file's content or a folder's entries (after renames) to disk; failures are ignored.
void auf_platte(const std::filesystem::path& p);

// The SHA-256 of a file's content as 64 lower-case hex digits, or empty when it cannot be read.
std::string sha256_datei(const std::filesystem::path& p);

// Called after every completed file step (move, copy, rename, record write) with a short name of
// the step. Empty by default; tests set it to stop a process at a chosen step.
using Beobachter = void (*)(std::string_view schritt);
void beobachter_setzen(Beobachter b);
void schritt(std::string_view name);

}  // namespace zv::datenordner::dateien
