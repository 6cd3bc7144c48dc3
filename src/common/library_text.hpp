#pragma once
// What the zip and XML libraries report, told in the interface's language: their own texts are
// English only, and a German teacher would read them inside a German sentence.
#include <pugixml.hpp>
#include <zip.h>
#include <string>

namespace zv::common::library_text {

// The reason of a libzip error code (ZIP_ER_*); an unknown code is named with its number.
std::string zip(int code);
// The same for a whole libzip error, with the system's cause where it has one (a full disk).
std::string zip(const zip_error_t& error);
// The operating system's reason for errno `err`: its own text in English, the usual ones in German.
std::string system(int err);
// The reason pugixml gives for a document it refused.
std::string xml(pugi::xml_parse_status status);

}  // namespace zv::common::library_text
