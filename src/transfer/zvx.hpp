#pragma once
// The exchange file: one bundle with the media files its texts reference, as a ZIP archive
// ("export.json" and "media/<name>" entries) or as the bare bundle JSON. Written, read (whole or
// only its head), and its media taken over into the media folder.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "transfer/bundle.hpp"

namespace zv::transfer::zvx {

// ---- writing --------------------------------------------------------------------------------------

struct WriteOutcome {
  std::uint64_t media = 0;
  std::vector<std::string> missing_media;  // in the order tried (ascending)
};

// A target whose extension is "json" in any letter case gets the bare JSON, every other one the
// ZIP archive. Written through a temporary file beside the target and renamed over it, so a failed
// write leaves the old file as it was. Throws AppError invalid.
WriteOutcome write(const std::filesystem::path& target, const Bundle& bundle, const std::filesystem::path& media_dir);

// "Exportdatei-Fehler: <cause>" / "Export file error: <cause>", code invalid.
AppError zerr(std::string_view cause);

// ---- reading --------------------------------------------------------------------------------------

// The open archive that `read` leaves for `store_media`; the media stay in the file until then.
struct Archivquelle;

struct Gelesen {
  Bundle bundle;
  std::vector<std::string>
      media;  // the media entries the bundle refers to, without "media/", archive order; empty for JSON
  std::shared_ptr<const Archivquelle> quelle;  // none for a JSON file
};

// What a file may hold at most; unpacked sizes count the bytes actually inflated.
struct Grenzen {
  std::uint64_t dateigroesse = std::uint64_t{2} << 30;  // bytes of the file itself
  std::uint64_t eintraege = 100'000;
  std::uint64_t export_json = std::uint64_t{256} << 20;   // the JSON text of either form
  std::uint64_t mediumgroesse = std::uint64_t{10} << 20;  // bytes of one media entry, unpacked
  std::uint64_t entpackt = std::uint64_t{2} << 30;
};

// The bundle and the names of the media entries. Of a ZIP archive the central directory is
// examined (names, declared sizes) and "export.json" read; no media content is inflated here.
// Throws AppError io (unreadable, or no regular file) or invalid.
Gelesen read(const std::filesystem::path& path, const Grenzen& grenzen = {});
// The bundle only; of a ZIP archive only the central directory and "export.json" are read.
Bundle read_kopf(const std::filesystem::path& path, const Grenzen& grenzen = {});
// A bundle in a text that may hold other text around it and single backslashes of formulas.
Bundle read_json(std::string_view text, const Grenzen& grenzen = {});
// The first JSON value of the text as a bundle; what follows it is not read.
std::expected<Bundle, ReadError> erstes_objekt(std::string_view text);
// The user's message for a JSON reader error, code invalid.
AppError jerr(const ReadError& error);

// Takes the media of a read file into the media folder: every entry is first streamed through its
// SHA-256 and its size limit (not empty, at most 10 MiB, named by its content's hash and one of the
// five image extensions, its bytes an image of that type), then stored one at a time; so at most one entry is held in
// memory, and a refused entry stores nothing. Returns the number of entries. Throws AppError invalid.
std::size_t store_media(const std::filesystem::path& media_dir, const Gelesen& gelesen);

// The backslash repair of formula texts inside JSON strings.
std::string repair_backslashes(std::string_view text);

}  // namespace zv::transfer::zvx
