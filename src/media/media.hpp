#pragma once
// The flat media folder: question images and participants' uploads, each file named after the
// SHA-256 of its content ("<64 hex digits>.<ext>"), texts referring to images as "media/<name>".
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zv::app {
class App;
}

namespace zv::media {

// The application data directory joined with "media"; computes the path only. Throws AppError
// invalid when the data directory is unknown.
std::filesystem::path media_dir(const app::App& app);

inline constexpr std::size_t kMaxImageBytes = 10 * 1024 * 1024;

// The content's SHA-256 as 64 lower-case hex digits.
std::string sha256_hex(std::string_view data);

// The content-addressed file name: sha256_hex(data) + "." + ext.
std::string content_name(std::string_view data, std::string_view ext);

// Puts `data` into folder/name unless an intact copy is there already (a regular file, not a link,
// of the content's length). Creates the folder with missing parents (0777 before umask). Writes a
// private temporary file ending in ".neu" and renames it into place, so readers and concurrent
// writers only ever see whole files. Throws std::system_error on failure; nothing is left behind.
void put_file(const std::filesystem::path& folder, const std::string& name, std::string_view data);

// Writes all of `data` to the open descriptor, retrying short writes and EINTR. Answers 0, or the
// errno of the failure (EIO for a write that made no progress).
int write_fully(int fd, std::string_view data);

// Writes `data` into a fresh private file next to folder/name, under a name of its own ending in
// ".neu" (which resolve() never answers), and returns its path for the caller to rename or link into
// place. Creates no folder. Throws std::system_error; on failure nothing is left behind.
std::filesystem::path write_temp(const std::filesystem::path& folder, const std::string& name, std::string_view data);

// Replaces folder/name by `data` through the same temporary-file-and-rename step, whatever is there.
void replace_file(const std::filesystem::path& folder, const std::string& name, std::string_view data);

// Writes `target` through a fresh temporary file beside it (created exclusively, mode 0666 before
// umask): `fill` writes the temporary file by its path; then it is flushed to disk and renamed over
// the target, so the target holds the old or the new content, never a part. On failure the
// temporary file is removed and the error (std::system_error, or what `fill` threw) propagates;
// std::bad_alloc when memory ran out while it was written.
void write_via_temp(const std::filesystem::path& target, const std::function<void(const std::filesystem::path&)>& fill);

// The extension of one of the five image MIME types (exact match); AppError invalid otherwise.
std::string_view ext_for_mime(std::string_view mime);

// Stores an image and returns its file name. Refuses empty data, data above kMaxImageBytes and
// other MIME types than png, jpeg, gif, webp and svg+xml (AppError invalid). The same content
// stored again keeps the existing file.
std::string store(const std::filesystem::path& folder, std::string_view data, std::string_view mime);

// Whether the bytes can be an image of this extension ("png", "jpg", "gif", "webp", "svg"): the
// magic bytes of the binary types, an "<svg" element for svg.
bool content_fits(std::string_view ext, std::string_view data);

// The path of a stored file for a name of ASCII letters, digits and "." that names an existing
// regular file directly in the folder (a symbolic link does not count); none otherwise.
std::optional<std::filesystem::path> resolve(const std::filesystem::path& folder, std::string_view name);

// The MIME type for a file extension (exact, lower case): the five image types, else the upload
// types, else "application/octet-stream".
std::string_view mime_for_ext(std::string_view ext);

// The media file name at the start of the text that follows a "media/", without what comes after.
std::optional<std::string> parse_ref(std::string_view after_prefix);

// The file names of every reference in the text, distinct, in order of first appearance.
std::vector<std::string> refs_in(std::string_view text);

// ---- inline data URLs ----------------------------------------------------------------------------

// File name -> data URL; owned by the caller, only added to here.
using DataUrlCache = std::map<std::string, std::string, std::less<>>;

// "data:<mime>;base64,<content>" of a stored file; none when it does not resolve or read.
std::optional<std::string> data_url(const std::filesystem::path& folder, std::string_view name);

// {"media/<name>": data URL} for every reference of the text whose file can be read.
nlohmann::json media_table(std::string_view text, const std::filesystem::path& folder, DataUrlCache& cache);

// The text with every readable reference replaced by its data URL.
std::string inline_refs(std::string_view text, const std::filesystem::path& folder, DataUrlCache& cache);

// ---- the "media" scheme --------------------------------------------------------------------------

struct Answer {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The answer to a request for `url_path` (the URL's path; a query is cut off here as well): the
// stored file with its type and a year-long cache header, or 404 with no headers and no body.
// The name is not percent-decoded. Every 200 carries "X-Content-Type-Options: nosniff"; SVG gets
// a sandboxing Content-Security-Policy (its scripts must not run in the page's origin) and HEIC,
// which no webview shows, is offered as a download.
Answer scheme_answer(const std::filesystem::path& folder, std::string_view url_path);

// ---- sample images -------------------------------------------------------------------------------

// Whether sha256_hex(content) equals the stem exactly.
bool intakt(std::string_view stem, std::string_view content);

// Replaces each media file whose content does not match its name by the sample folder's intact
// copy of the same name and length-differing content; returns the replaced names, byte-sorted.
// Reports failures as lines on standard error; never throws.
std::vector<std::string> beispielbilder_richten(const std::filesystem::path& samples,
                                                const std::filesystem::path& folder);

}  // namespace zv::media
