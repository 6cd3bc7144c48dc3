/*
 * Binds the commands that open or save shipped PDFs, and one that returns the sample result as
 * text. Two helpers build the PDF commands, and both pick the file for the requested language
 * through pdf_in_sprache first.
 */
#include "commands/handbuch.hpp"

#include <optional>
#include <string>

#include "commands/bind.hpp"
#include "handbuch/handbuch.hpp"

namespace zv::commands::handbuch {
namespace hb = zv::handbuch;

namespace {

// The lambda keeps a reference to dokument after this function has returned, so pass only objects
// that outlive the registry, not temporaries.
void oeffnen_binden(Registry& registry, const char* name, const hb::Dokument& dokument) {
  commands::bind(registry, name, [&dokument](app::App& app, std::string lang) {
    hb::resource_pdf_oeffnen(app, hb::pdf_in_sprache(app, lang, dokument));
  });
}

void speichern_binden(Registry& registry, const char* name, const hb::Dokument& dokument) {
  commands::bind(registry, name, [&dokument](app::App& app, std::string lang, std::string path) {
    hb::pdf_speichern(app, hb::pdf_in_sprache(app, lang, dokument), path);
  });
}

}  // namespace

void bind(Registry& registry) {
  oeffnen_binden(registry, "manual_open_pdf", hb::HANDBUCH);
  oeffnen_binden(registry, "format_guide_open_pdf", hb::AUSTAUSCHFORMAT);
  oeffnen_binden(registry, "ki_example_open_pdf", hb::BEISPIELSKRIPT);
  speichern_binden(registry, "format_guide_save_pdf", hb::AUSTAUSCHFORMAT);
  speichern_binden(registry, "ki_example_save_pdf", hb::BEISPIELSKRIPT);
  // A missing value compares unequal to true, so missing and false mean the same.
  commands::bind(registry, "ki_example_result_text", [](app::App& app, std::optional<bool> ohne_playlist) {
    return hb::beispielergebnis_text(app, ohne_playlist == true);
  });
}

}  // namespace zv::commands::handbuch
