#pragma once
// Diagnostic probes: an outside program drives the running application through a folder.
// A file "trigger" starts one run; the print probe has the cockpit page render "doc.html" into
// "out.pdf", the evaluation probe has it evaluate "run.js"; the page writes "status.txt".
// Only a folder that belongs to the current user and that nobody else may write to is watched:
// the scripts run inside the privileged teacher page.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zv::shell::probe {

enum class Art { Druck, Auswertung };

inline constexpr std::chrono::milliseconds TAKT{500};
// The teacher interface's command bridge: invoke(name, args) -> promise.
inline constexpr std::string_view BRUECKE = "window.__zvBridgeApi.invoke";

std::string_view variable(Art art);  // "ZV_PRINT_PROBE" / "ZV_EVAL_PROBE"
std::string_view eingabe(Art art);   // "doc.html" / "run.js"

// A path as a JSON string literal; a path that is not valid UTF-8 becomes "".
std::string pfad_literal(const std::filesystem::path& path);

// The scripts handed to the cockpit's webview.
std::string druck_skript(std::string_view html, const std::filesystem::path& ordner);
std::string auswertung_skript(std::string_view script, const std::filesystem::path& ordner);

// A directory (not a link) owned by the current user without group or other write permission.
std::expected<void, std::string> ordner_pruefen(const std::filesystem::path& ordner);

// One look into the folder: when "trigger" exists it is deleted, the input file read and the
// script for the page returned. Nothing when no run starts.
std::optional<std::string> einmal(Art art, const std::filesystem::path& ordner);

using Auswerten = std::function<void(std::string script)>;

// Watches the folder every TAKT for the rest of the process (a detached thread).
void starten(Art art, std::filesystem::path ordner, Auswerten auswerten);

// Start-up: one probe for each of the two variables that names an acceptable folder; a refused
// folder is reported as one line on standard error.
void aus_umgebung_starten(const Auswerten& auswerten);

}  // namespace zv::shell::probe
