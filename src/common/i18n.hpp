#pragma once
// The backend's interface language and the choice between German/English text pairs.
#include <string>
#include <string_view>
#include <vector>

namespace zv::common::i18n {

// Normalises the tag (trim, ASCII lower case, primary subtag unless a catalogue knows it).
void set_locale(std::string_view tag);
std::string locale();

// The text for the current language; borrowed from the pair or from a catalogue.
std::string_view tr(std::string_view de, std::string_view en);
std::string_view tr_in(std::string_view tag, std::string_view de, std::string_view en);

// Every variant of the text in every known language, byte-sorted, without repeats.
std::vector<std::string> tr_alle(std::string_view de, std::string_view en);

// "." for English, "," for every other language.
std::string_view decimal_separator();

namespace detail {
// Registers a catalogue given as the text of a ".json" file; for tests of catalogue handling.
void register_catalogue_text(std::string_view tag, std::string_view json_text);
}  // namespace detail

}  // namespace zv::common::i18n

namespace zv {
using common::i18n::tr;
}
