#pragma once
// Language variants of questions and other rows (`i18n_json`): language codes, validation, showing
// a question in one language with the primary texts as fallback, and the translatable option texts.
//
// `i18n_json` is {language code: {field: text}}; for questions the fields are "title", "body_md",
// "solution_md" and "options_json" (an object of option texts matched to the primary options by id).
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace zv::question::qlang {

// One or more parts joined by "-": the first of 2 or 3, every further one of 2 to 4 letters a-z.
bool is_lang_code(std::string_view code);
// Trimmed and lower-cased; "de" when the result is not a language code.
std::string normalize(std::string_view requested);

// Whether the variant of `lang` (taken as given) has a non-blank "title".
bool has_lang(const nlohmann::json& i18n, std::string_view lang);

// The variant's field when it is a non-blank string, else the primary text; an empty language
// always gives the primary text.
std::string overlay_field(std::string_view lang, std::string_view primary, const nlohmann::json& i18n,
                          std::string_view field);

struct Texts {
  std::string title;
  std::string body_md;
  std::string solution_md;
};

// Shows a question in `lang` (normalised first): returns its texts and overlays `options` in place
// (pass the copy that is to be shown).
Texts overlay(std::string_view lang, std::string_view title, std::string_view body_md, std::string_view solution_md,
              nlohmann::json& options, const nlohmann::json& i18n);

// Puts the translated option texts (`texts`, a variant's "options_json") into `options`.
void overlay_options(nlohmann::json& options, const nlohmann::json& texts);

struct StoredTexts {
  std::string title;
  std::string body_md;
  std::string solution_md;
  std::string options_json;
};

// `overlay` on stored texts. An empty language returns them unchanged; otherwise readable options
// come back written compactly with sorted keys, unreadable ones as they were.
StoredTexts overlay_stored(std::string_view lang, std::string_view title, std::string_view body_md,
                           std::string_view solution_md, std::string_view options_json, std::string_view i18n_json);

// The translatable texts of a question's options, the shape of a variant's "options_json".
nlohmann::json text_fields(const nlohmann::json& options);

// Checks the variants of a row whose fields are the `allowed` strings; throws AppError "invalid".
void validate_fields(std::string_view i18n_json, const std::vector<std::string>& allowed);

// Checks the variants of a question against its primary body and options; throws AppError "invalid".
void validate(std::string_view qtype, std::string_view body_md, std::string_view options_json,
              std::string_view i18n_json);

}  // namespace zv::question::qlang
