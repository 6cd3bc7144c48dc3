#pragma once
// The refusals the live commands answer with, exactly as the cockpit shows them.

namespace zv::live::testing {

inline constexpr const char* kUnknown = "Unbekannte Frage";
inline constexpr const char* kTransition = "Übergang im aktuellen Status nicht erlaubt";
inline constexpr const char* kTooLong = "Die Antwort ist ungültig oder zu lang";

}  // namespace zv::live::testing
