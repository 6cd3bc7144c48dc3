/*
 * Decides from one boolean in an embedded JSON document whether the newer question types, images
 * as answers and participants' questions are let through. The guards return an empty success or a
 * translated message; those that take the switch as an argument hold the rules, the others pass in
 * the cached value. A missing or unreadable document leaves the switch off, so the guards refuse.
 */
#include "shell/freigabe.hpp"

#include <nlohmann/json.hpp>

#include "common/embedded.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"

namespace zv::shell::freigabe {

bool schalter_aus_dokument(std::string_view document) {
  // With exceptions turned off, a syntax error gives a discarded value, which the next line turns
  // into false.
  const auto doc = nlohmann::json::parse(document, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return false;
  const auto it = doc.find("neueFunktionen");
  // The text "true" or the number 1 does not switch anything on.
  return it != doc.end() && it->is_boolean() && it->get<bool>();
}

bool neue_funktionen() {
  // A local static is initialised once, even when several threads make the first call.
  static const bool wert = [] {
    const auto* file = common::embedded::find("freigabe", "freigabe.json");
    return file && schalter_aus_dokument(file->data);
  }();
  return wert;
}

std::expected<void, std::string> import_sperre_bei(bool schalter, std::string_view qtype,
                                                   const nlohmann::json& options) {
  if (schalter) return {};
  if (qtype == "scale" || qtype == "wordcloud" || qtype == "hotspot")
    return std::unexpected(std::string(tr("Dieser Fragetyp ist in dieser Version noch nicht freigegeben",
                                          "This question type is not yet available in this version")) +
                           ": „" + std::string(qtype) + "“");
  // Options that are no object, or have no list of choices, carry no images and pass.
  if (options.is_object()) {
    const auto choices = options.find("choices");
    if (choices != options.end() && choices->is_array())
      for (const auto& choice : *choices) {
        if (!choice.is_object()) continue;
        const auto image = choice.find("image");
        // A blank image text counts as no image; one choice with a non-blank text refuses the
        // whole question.
        if (image != choice.end() && image->is_string() &&
            !common::text::is_blank(image->get_ref<const std::string&>()))
          return std::unexpected(
              std::string(tr("Bilder als Antwortoptionen sind in dieser Version noch nicht freigegeben",
                             "Images as answer options are not yet available in this version")));
      }
  }
  return {};
}

std::expected<void, std::string> rueckfragen_sperre_bei(bool schalter) {
  if (schalter) return {};
  return std::unexpected(std::string(tr("Rückfragen sind in dieser Version noch nicht freigegeben",
                                        "Questions from participants are not yet available in this version")));
}

std::expected<void, std::string> import_sperre(std::string_view qtype, const nlohmann::json& options) {
  return import_sperre_bei(neue_funktionen(), qtype, options);
}

std::expected<void, std::string> rueckfragen_sperre() { return rueckfragen_sperre_bei(neue_funktionen()); }

}  // namespace zv::shell::freigabe
