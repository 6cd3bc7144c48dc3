/*
 * Determines the folder to mirror into and stores a new choice for it. Reading asks the
 * environment first and the choice file in the working directory second. Storing derives the
 * target from the picked folder, refuses a target inside the working directory, and only then
 * writes the record that ordner_bestimmen reads back.
 */
#include "datenordner/wahl.hpp"

#include <cstdlib>
#include <string_view>

#include "common/i18n.hpp"
#include "common/text.hpp"
#include "datenordner/akten.hpp"
#include "datenordner/dateien.hpp"

namespace zv::datenordner::wahl {

namespace fs = std::filesystem;

namespace {

// The pointer leads into the process environment, so it is to be used before that environment
// changes. A value that is not valid UTF-8 counts as unset.
const char* gesetzt_gueltig(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return (v && common::text::is_valid_utf8(v)) ? v : nullptr;
}

// %NAME% references, left to right; unknown or empty names stay as written.
std::string verweise_aufloesen(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const auto auf = text.find('%', pos);
    if (auf == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    const auto zu = text.find('%', auf + 1);
    if (zu == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    // Inserted values are not expanded again, since only `text` is scanned. A lone sign pairs with
    // the next one: in "5% %A%" the first name read is a single space, which is unknown, and the
    // rest "A%" has no closing sign, so the text stays unchanged.
    out.append(text.substr(pos, auf - pos));
    const std::string name(text.substr(auf + 1, zu - auf - 1));
    const char* wert = name.empty() ? nullptr : gesetzt_gueltig(name);
    if (wert)
      out.append(wert);
    else
      out.append(text.substr(auf, zu - auf + 1));
    pos = zu + 1;
  }
}

bool ist_zentavio(std::string_view name) {
  constexpr std::string_view soll = "zentavio";
  if (name.size() != soll.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != soll[i]) return false;
  }
  return true;
}

// Component by component, without resolving links or relative parts.
bool liegt_in(const fs::path& innen, const fs::path& aussen) {
  // Whole components are compared, so "/a/bc" does not lie in "/a/b". Equal paths count as inside.
  auto i = innen.begin();
  for (auto a = aussen.begin(); a != aussen.end(); ++a, ++i) {
    if (a->empty()) continue;  // the empty last component of a path ending in "/"
    if (i == innen.end() || *i != *a) return false;
  }
  return true;
}

// A path ending in a slash has an empty file name, which would hide the folder's name from the
// check in wahl_ziel.
fs::path ohne_schraegstrich(const fs::path& p) {
  return (p.has_filename() || p == p.root_path()) ? p : p.parent_path();
}

}  // namespace

std::optional<fs::path> ordner_aus_umgebung() {
  const char* roh = gesetzt_gueltig("ZENTAVIO_DATA_DIR");
  if (!roh) return std::nullopt;
  const std::string ergebnis = verweise_aufloesen(common::text::trim(roh));
  if (ergebnis.empty()) return std::nullopt;
  return fs::path(ergebnis);
}

std::optional<std::pair<fs::path, Quelle>> ordner_bestimmen(const fs::path& arbeit) {
  if (auto f = ordner_aus_umgebung()) return std::pair{*f, Quelle::it};
  const auto w = akten::lies_json<akten::Wahl>(arbeit / akten::kWahlDatei);
  if (w && !common::text::is_blank(w->ordner)) return std::pair{fs::path(w->ordner), Quelle::eigen};
  return std::nullopt;
}

std::expected<fs::path, std::string> wahl_ziel(const fs::path& arbeit, const fs::path& gewaehlt) {
  std::error_code ec;
  fs::path ziel;
  // A database, a readme or the name itself marks the picked folder as the data folder. Otherwise
  // a subfolder is used: "/share" becomes "/share/ZentaVio", while "/share/zentavio/" stays as
  // picked.
  if (fs::is_regular_file(gewaehlt / "zentavio.db", ec) ||
      fs::exists(fs::symlink_status(gewaehlt / "LIESMICH-ZentaVio.txt", ec)) ||
      ist_zentavio(ohne_schraegstrich(gewaehlt).filename().native()))
    ziel = gewaehlt;
  else
    ziel = gewaehlt / "ZentaVio";
  if (liegt_in(ziel, arbeit))
    return std::unexpected(std::string(common::i18n::tr_in(
        common::i18n::locale(), "Der Datenordner darf nicht im Programmverzeichnis von ZentaVio liegen",
        "The data folder must not be inside ZentaVio's own directory")));
  return ziel;
}

std::expected<fs::path, std::string> waehlen(const fs::path& arbeit, const fs::path& gewaehlt, bool einrichten) {
  auto ziel = wahl_ziel(arbeit, gewaehlt);
  if (!ziel) return ziel;
  // The record holds the derived target rather than the picked path, so the next start uses it
  // without deriving it again.
  if (auto r = akten::schreib_json(arbeit / akten::kWahlDatei,
                                   akten::Wahl{dateien::als_text(*ziel), einrichten, common::i18n::locale()});
      !r)
    return std::unexpected(r.error());
  return ziel;
}

}  // namespace zv::datenordner::wahl
