#pragma once
// The documents shipped in "handbuch/" of the resource directory: the manual, the exchange-format
// guide and the sample lecture as PDF per language, and the sample result that belongs to the
// lecture. Choosing the file for a language, resolving it, opening it in the desktop's viewer,
// saving a copy and reading the sample result.
#include <filesystem>
#include <string>
#include <string_view>

#include "app/app.hpp"

namespace zv::handbuch {

// A PDF document: the German file name and the stem of every other language's file.
struct Dokument {
  std::string_view deutsch;
  std::string_view stamm;
};

inline constexpr Dokument HANDBUCH{"ZentaVio-Handbuch.pdf", "ZentaVio-Manual"};
inline constexpr Dokument AUSTAUSCHFORMAT{"ZentaVio-Austauschformat.pdf", "ZentaVio-Exchange-Format"};
inline constexpr Dokument BEISPIELSKRIPT{"ZentaVio-Beispielskript.pdf", "ZentaVio-Sample-Lecture"};
inline constexpr std::string_view BEISPIELERGEBNIS = "handbuch/ZentaVio-Beispielergebnis.json";

// The relative resource path of the document for the language code: the German file for "de"
// (before any "-"), the language's own file when it exists, else the English one. A code whose
// language is not 2 to 8 ASCII letters never reaches a path and takes the English file.
std::string pdf_in_sprache(const app::App& app, std::string_view lang, std::string_view deutsch,
                           std::string_view stamm);
std::string pdf_in_sprache(const app::App& app, std::string_view lang, const Dokument& dokument);

// The relative path joined to the resource directory (not tested for existence). AppError invalid
// "Mitgeliefertes PDF nicht gefunden: cause" when the resource directory is unknown.
std::filesystem::path resource_pdf_pfad(const app::App& app, std::string_view relativ);

// Hands the resolved file to the desktop's viewer without waiting for it. A missing file or a viewer
// that cannot start: AppError invalid "PDF lässt sich nicht öffnen: cause".
void resource_pdf_oeffnen(const app::App& app, std::string_view relativ);

// Copies the resolved file to `ziel`, replacing a file there. The copy lands in "<ziel>.neu" first and
// is then renamed, so a failed copy leaves the existing file whole. AppError invalid
// "PDF lässt sich nicht speichern: cause".
void pdf_speichern(const app::App& app, std::string_view relativ, const std::filesystem::path& ziel);

// The sample result as stored, or with `ohne_playlist` read as JSON and written anew (two spaces,
// sorted keys) without its top-level "playlists". AppError invalid "Beispiel-Ergebnis nicht gefunden"
// when it cannot be read as UTF-8, the JSON reader's message when it does not read as JSON.
std::string beispielergebnis_text(const app::App& app, bool ohne_playlist);

}  // namespace zv::handbuch
