#pragma once
// The routes of the local HTTP API on a plain description of the request: the Host check, the
// cross-origin layer, the info document and the table route up to the work that needs the
// database. The HTTP server only translates to and from these records and runs that work on the
// blocking pool.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "api/dienst.hpp"
#include "api/pruefen.hpp"
#include "api/tabelle.hpp"
#include "api/wunsch.hpp"

namespace zv::api::routes {

struct Anfrage {
  std::string methode;  // "GET", "HEAD", ...
  std::string ziel;     // the request target: path and query
  Kopfzeilen kopf;
};

// The answer, or the table work still to run off the async threads.
using Ergebnis = std::variant<Antwort, Auftrag>;

// Everything but the table work; `now` is the second the key check compares with.
Ergebnis beantworten(const Zustand& zustand, const Anfrage& anfrage, std::int64_t now);

// Runs the table work (blocking) and turns its outcome into the answer.
Antwort tabelle_ausfuehren(const Auftrag& auftrag) noexcept;

// Adds "access-control-allow-origin" to every answer, and the preflight headers for OPTIONS.
void cors(Antwort& antwort, std::string_view methode);

// Whether the Host header names this server: an IP literal or "localhost", with `im_netz` also
// the computer's name and its ".local" form; any port.
bool host_erlaubt(std::string_view host, bool im_netz, std::string_view rechnername);

// The query string as form-encoded pairs (a later name replaces an earlier one); none when an
// escape is broken or a name or value is not UTF-8.
std::optional<Query> query_lesen(std::string_view query);
// Percent escapes decoded; none when one is broken or the result is not UTF-8.
std::optional<std::string> prozent_dekodieren(std::string_view text, bool plus_als_blank);

// The info document as compact JSON, members sorted by name.
std::string info_text(const Zugang& snapshot);

// Error answers of the server itself: the JSON body with the status.
Antwort zu_grosse_kopfzeilen();
Antwort zu_grosser_inhalt();
// 503 with Retry-After: as many tables are being built as may be at once.
Antwort ausgelastet();

}  // namespace zv::api::routes
