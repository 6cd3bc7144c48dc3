/*
 * Turns a document and a language code into a path below the resource directory, and opens, copies
 * or reads what lies there. pdf_in_sprache answers a relative path in the form that the opening
 * and saving functions take; both resolve it through resource_pdf_pfad. Choosing a language never
 * fails for a missing translation, as English is the fallback, while the later steps report
 * trouble by throwing AppError.
 */
#include "handbuch/handbuch.hpp"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/json/strict.hpp"
#include "common/text.hpp"
#include "platform/open.hpp"

namespace zv::handbuch {
namespace fs = std::filesystem;

namespace {

AppError mit_ursache(std::string_view de, std::string_view en, const std::string& ursache) {
  return AppError::invalid(std::string(tr(de, en)) + ": " + ursache);
}

// Only a plain language subtag may become part of a file name.
bool sprachkennung(std::string_view sprache) {
  // Letters alone keep separators and dots out of the path: "pt" passes, "p", "pt_BR" and "../x"
  // do not.
  if (sprache.size() < 2 || sprache.size() > 8) return false;
  for (const char c : sprache)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

// Why the path is no file the viewer could show; empty when it is one.
std::string kein_dokument(const fs::path& pfad) {
  std::error_code ec;
  const auto status = fs::status(pfad, ec);
  // A missing file arrives here too, because status() reports it through ec.
  if (ec) return ec.message();
  if (status.type() == fs::file_type::regular) return {};
  if (status.type() == fs::file_type::directory) return std::make_error_code(std::errc::is_a_directory).message();
  return std::make_error_code(std::errc::no_such_file_or_directory).message();
}

}  // namespace

std::string pdf_in_sprache(const app::App& app, std::string_view lang, std::string_view deutsch,
                           std::string_view stamm) {
  // Without a "-", find gives npos and substr keeps the whole code: "de-AT" becomes "de", "fr"
  // stays "fr".
  const auto sprache = lang.substr(0, lang.find('-'));
  if (sprache == "de") return "handbuch/" + std::string(deutsch);
  std::string englisch = "handbuch/" + std::string(stamm) + "-en.pdf";
  if (!sprachkennung(sprache)) return englisch;
  std::string kandidat = "handbuch/" + std::string(stamm) + "-" + std::string(sprache) + ".pdf";
  const auto dir = app.resource_dir();
  if (!dir) return englisch;
  // Only the error counts here, not the kind of file. "fr-CA" with the stem "ZentaVio-Manual"
  // tries "handbuch/ZentaVio-Manual-fr.pdf" before settling for "-en.pdf".
  std::error_code ec;
  (void)fs::status(*dir / kandidat, ec);
  if (ec) return englisch;
  return kandidat;
}

std::string pdf_in_sprache(const app::App& app, std::string_view lang, const Dokument& dokument) {
  return pdf_in_sprache(app, lang, dokument.deutsch, dokument.stamm);
}

fs::path resource_pdf_pfad(const app::App& app, std::string_view relativ) {
  const auto dir = app.resource_dir();
  if (!dir) throw mit_ursache("Mitgeliefertes PDF nicht gefunden", "Bundled PDF not found", dir.error());
  return *dir / relativ;
}

void resource_pdf_oeffnen(const app::App& app, std::string_view relativ) {
  const auto pfad = resource_pdf_pfad(app, relativ);
  // The viewer would start and show nothing for a missing file; the teacher learns why here.
  if (const auto warum = kein_dokument(pfad); !warum.empty())
    throw mit_ursache("PDF lässt sich nicht öffnen", "Cannot open PDF", warum);
  if (const auto gestartet = platform::open::datei(pfad); !gestartet)
    throw mit_ursache("PDF lässt sich nicht öffnen", "Cannot open PDF", gestartet.error());
}

void pdf_speichern(const app::App& app, std::string_view relativ, const fs::path& ziel) {
  const auto quelle = resource_pdf_pfad(app, relativ);
  auto neu = ziel;
  // This appends to the file name, "a.pdf" giving "a.pdf.neu", so the copy lies beside its target
  // and the rename stays within one folder.
  neu += ".neu";
  std::error_code ec;
  fs::copy_file(quelle, neu, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(neu, ziel, ec);
  if (ec) {
    // The cleanup has its own code, so that ec still holds the real cause for the message.
    std::error_code weg;
    fs::remove(neu, weg);
    throw mit_ursache("PDF lässt sich nicht speichern", "Cannot save PDF", ec.message());
  }
}

std::string beispielergebnis_text(const app::App& app, bool ohne_playlist) {
  const auto pfad = resource_pdf_pfad(app, BEISPIELERGEBNIS);
  const auto nicht_gefunden = [] {
    return AppError::invalid(std::string(tr("Beispiel-Ergebnis nicht gefunden", "Sample result not found")));
  };
  // On Linux an ifstream can open a directory without an error, so the kind of file is tested
  // first.
  if (!kein_dokument(pfad).empty()) throw nicht_gefunden();
  std::ifstream in(pfad, std::ios::binary);
  if (!in) throw nicht_gefunden();
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad() || !common::text::is_valid_utf8(text)) throw nicht_gefunden();
  if (!ohne_playlist) return text;

  auto wert = common::json::parse(text);
  if (!wert) throw AppError::invalid(wert.error().description);
  // A root that is no object has no such member and is written back whole; erasing an absent key
  // does nothing.
  if (wert->is_object()) wert->erase("playlists");
  // The `false` leaves non-ASCII characters unescaped.
  return wert->dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zv::handbuch
