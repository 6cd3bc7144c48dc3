/*
 * Runs a folder handshake on background threads and turns each trigger file into one JavaScript
 * text. At start-up the folders named by the environment are checked and each accepted one gets
 * its own polling loop. A loop asks for a script and passes it to the callback, which hands it to
 * the page. The print and evaluation scripts share one ending that reports success or failure
 * through the page's command bridge, so the outcome comes back as a file in the same folder.
 */
#include "shell/probe.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "common/text.hpp"

namespace zv::shell::probe {
namespace {

// The JSON dump escapes quotes, backslashes and control characters, so the text cannot end the
// literal early: a"b becomes "a\"b". Invalid UTF-8 is replaced instead of making dump throw.
std::string literal(std::string_view s) {
  return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Maps a settled promise to the status text and writes it through the bridge.
std::string abschluss(std::string_view ok_zweig, const std::filesystem::path& ordner) {
  // The text starts with ".then", so it must follow an expression that yields a promise. The
  // second handler turns a rejection into a string, which lets the last step write either outcome
  // the same way.
  return std::string(".then(") + std::string(ok_zweig) +
         ", (e) => { let m; try { m = (e && e.message) || String(e); } catch (_) { m = e; }"
         " return \"Fehler: \" + m; })"
         ".then((t) => " +
         std::string(BRUECKE) + "(\"export_list_csv\", {path: " + pfad_literal(ordner / "status.txt") + ", csv: t}));";
}

// An empty file gives an empty string; nullopt is kept for a file that cannot be opened or read.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

}  // namespace

std::string_view variable(Art art) { return art == Art::Druck ? "ZV_PRINT_PROBE" : "ZV_EVAL_PROBE"; }
std::string_view eingabe(Art art) { return art == Art::Druck ? "doc.html" : "run.js"; }

// Checked before literal(), whose replacement characters would turn the path into a different one.
std::string pfad_literal(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  return literal(common::text::is_valid_utf8(bytes) ? bytes : std::string());
}

// The call sits inside a then(), so even a synchronous throw becomes a rejection and reaches the
// status text.
std::string druck_skript(std::string_view html, const std::filesystem::path& ordner) {
  return "Promise.resolve().then(() => window.__zvDruckprobe(" + literal(html) + ", " +
         pfad_literal(ordner / "out.pdf") + "))" + abschluss("() => \"ok\"", ordner);
}

// Called as window.eval, the script runs in global scope; "1+1" reports "ok: 2".
std::string auswertung_skript(std::string_view script, const std::filesystem::path& ordner) {
  return "Promise.resolve().then(() => window.eval(" + literal(script) + "))" +
         abschluss("(r) => \"ok: \" + JSON.stringify(r)", ordner);
}

std::expected<void, std::string> ordner_pruefen(const std::filesystem::path& ordner) {
  // lstat does not follow a link at the end of the path, so a link to a folder fails the directory
  // test below.
  struct stat st {};
  if (::lstat(ordner.c_str(), &st) != 0) return std::unexpected(std::string("nicht lesbar"));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(std::string("kein Ordner"));
  if (st.st_uid != ::geteuid()) return std::unexpected(std::string("gehört nicht dem Benutzer"));
  // Mode 0755 passes, 0775 is refused for its group write bit.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return std::unexpected(std::string("für Gruppe oder andere beschreibbar"));
  return {};
}

std::optional<std::string> einmal(Art art, const std::filesystem::path& ordner) {
  std::error_code ec;
  const auto trigger = ordner / "trigger";
  if (!std::filesystem::exists(trigger, ec)) return std::nullopt;
  // Deleted before the checks, so a run that ends early has still used up its trigger. The input
  // must therefore be complete before the trigger is created.
  std::filesystem::remove(trigger, ec);
  // Permissions may have changed since start: look again before anything is read.
  if (!ordner_pruefen(ordner)) return std::nullopt;
  // The input is UTF-8 text; anything else ends the run like a missing file.
  const auto input = read_file(ordner / std::string(eingabe(art)));
  if (!input || !common::text::is_valid_utf8(*input)) return std::nullopt;
  return art == Art::Druck ? druck_skript(*input, ordner) : auswertung_skript(*input, ordner);
}

void starten(Art art, std::filesystem::path ordner, Auswerten auswerten) {
  // The detached thread outlives the caller, so it owns the folder and callback. The callback runs
  // on this thread, and whatever it refers to must last as long as the process.
  std::thread([art, ordner = std::move(ordner), auswerten = std::move(auswerten)] {
    while (true) {
      std::this_thread::sleep_for(TAKT);
      if (auto script = einmal(art, ordner)) auswerten(std::move(*script));
    }
  }).detach();
}

void aus_umgebung_starten(const Auswerten& auswerten) {
  for (Art art : {Art::Druck, Art::Auswertung}) {
    const std::string name(variable(art));
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) continue;
    const std::filesystem::path ordner(value);
    if (const auto ok = ordner_pruefen(ordner); !ok) {
      std::fprintf(
          stderr, "%s: Ordner %s abgelehnt (%s); er muss dem Benutzer gehören und darf nur für ihn beschreibbar sein\n",
          name.c_str(), value, ok.error().c_str());
      continue;
    }
    starten(art, ordner, auswerten);
  }
}

}  // namespace zv::shell::probe
