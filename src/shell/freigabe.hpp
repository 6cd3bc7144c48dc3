#pragma once
// The built-in switch that releases or holds back the newer features as a group.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace zv::shell::freigabe {

// The switch as the built-in release document sets it; read once per process.
bool neue_funktionen();
// True only when the document parses and `neueFunktionen` is the boolean true.
bool schalter_aus_dokument(std::string_view document);

// Import guard for one question entering the store from outside.
std::expected<void, std::string> import_sperre(std::string_view qtype, const nlohmann::json& options);
// Guard of the participants' question wall.
std::expected<void, std::string> rueckfragen_sperre();

// The guards for a given switch value, as the two above use them.
std::expected<void, std::string> import_sperre_bei(bool schalter, std::string_view qtype,
                                                   const nlohmann::json& options);
std::expected<void, std::string> rueckfragen_sperre_bei(bool schalter);

}  // namespace zv::shell::freigabe
