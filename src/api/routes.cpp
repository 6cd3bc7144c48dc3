/*
 * Turns the plain description of a request into a finished answer or into a table job. Control
 * runs through the Host check, the preflight answer, the path and the method, and then into the
 * info document or the table route, which both run the key check. The table route validates the
 * query and packs an Auftrag; tabelle_ausfuehren later builds the body from it and maps failures
 * to status codes. The cross-origin headers are not part of that path: the caller adds them with
 * cors before sending.
 */
#include "api/routes.hpp"

#include <algorithm>

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include "api/kennzahlen.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "datenordner/dateien.hpp"
#include "app/app.hpp"
#include "transfer/installation.hpp"

namespace zv::api::routes {
namespace {

Antwort klartext(unsigned status, std::string text) {
  return Antwort{status, {{"content-type", "text/plain; charset=utf-8"}}, std::move(text)};
}

Antwort unbekannte_adresse() {
  return fehler(404, "not_found",
                common::i18n::tr("Unbekannte Adresse; siehe /api/v1", "Unknown address; see /api/v1"));
}

Antwort falsche_methode() {
  auto antwort =
      fehler(405, "method_not_allowed", common::i18n::tr("Nur GET, HEAD und OPTIONS", "Only GET, HEAD and OPTIONS"));
  antwort.kopf.emplace_back("allow", "GET, HEAD, OPTIONS");
  return antwort;
}

Antwort ungueltig(std::string_view text) { return fehler(400, "bad_request", text); }

// Changes ASCII letters only, so the result does not depend on the locale and UTF-8 bytes stay as
// they are.
std::string klein(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The value of one hex digit, 'b' and 'B' both giving 11; -1 marks any other character.
int hex_wert(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Header names arrive in any case, so `name` must be given in lower case. The result points into
// `kopf` and is valid only as long as that list is unchanged.
const std::string* kopf_wert(const Kopfzeilen& kopf, std::string_view name) {
  for (const auto& [n, v] : kopf)
    if (klein(n) == name) return &v;
  return nullptr;
}

Antwort info(const Zustand& zustand, const Anfrage& anfrage, std::int64_t now) {
  // The probe is left out on purpose of the check: a one-time key neither opens the info document
  // nor is used up by it, so only the bearer token counts here.
  auto snapshot = pruefen(*zustand.dienst, api::Anfrage{anfrage.kopf, std::nullopt}, now);
  if (!snapshot) return std::move(snapshot.error());
  return Antwort{200, {{"content-type", "application/json"}, {"cache-control", "no-store"}}, info_text(*snapshot)};
}

transfer::raw_data::Exporter exporter_von(const Dienst& dienst, bool nutzer_anonym) {
  transfer::raw_data::Exporter exporter;
  try {
    exporter.nutzer_id = transfer::installation::installation_id(dienst.datenverzeichnis());
  } catch (...) {
    // a missing identifier leaves the column empty; the request goes on
  }
  // The user's name is looked up only when the settings do not ask for anonymity; the installation
  // identifier above is filled in either way.
  if (!nutzer_anonym) exporter.nutzer = datenordner::dateien::benutzer().value_or("");
  return exporter;
}

Ergebnis tabelle(const Zustand& zustand, std::string_view roh_segment, std::string_view roh_query,
                 const Anfrage& anfrage, std::int64_t now) {
  // Decoding comes before the key check, which needs the decoded `probe`, so a broken escape gets
  // its 400 even without a key. A plus sign in the path stays a plus sign; only the query treats
  // it as a blank.
  const auto segment = prozent_dekodieren(roh_segment, false);
  if (!segment) return klartext(400, "Invalid URL: the path segment is not valid UTF-8 after decoding");
  const auto query = query_lesen(roh_query);
  if (!query) return klartext(400, "Failed to deserialize query string");

  std::optional<std::string> probe;
  if (const auto it = query->find("probe"); it != query->end()) probe = it->second;
  auto snapshot = pruefen(*zustand.dienst, api::Anfrage{anfrage.kopf, probe}, now);
  if (!snapshot) return std::move(snapshot.error());

  const auto kennzahl = kennzahlen::normiert(*segment);
  // The table name is judged after the key check, so a caller without a key gets the same 401 for
  // existing and unknown tables.
  if (!kennzahl && *segment != "sessions" && *segment != "fragen" && *segment != "antworten")
    return fehler(404, "not_found",
                  common::i18n::tr(
                      "Unbekannte Tabelle; es gibt sessions, fragen, antworten, fragen-kennzahlen, themen und bilanz",
                      "Unknown table; there are sessions, fragen, antworten, fragen-kennzahlen, themen and bilanz"));
  // Of the computed tables only bilanz accepts a session; the others are turned away here instead
  // of silently ignoring the parameter.
  if (kennzahl && *kennzahl != "bilanz" && (query->contains("session") || query->contains("session_id")))
    return ungueltig(common::i18n::tr(
        "fragen-kennzahlen und themen rechnen über einen Zeitraum: von, bis, tage, kurs oder thema statt session_id",
        "fragen-kennzahlen and themen are computed over a period: use von, bis, tage, kurs or thema instead of "
        "session_id"));

  Format format = Format::Json;
  if (const auto it = query->find("format"); it != query->end()) {
    if (it->second == "csv")
      format = Format::Csv;
    else if (it->second != "json")
      return ungueltig(common::i18n::tr("format: json oder csv", "format: json or csv"));
  }
  auto wunsch = api::wunsch(*query);
  if (!wunsch) return ungueltig(wunsch.error());

  Auftrag auftrag;
  auftrag.wunsch = std::move(*wunsch);
  auftrag.datenbank = zustand.dienst->datenbank();
  // This and the privacy settings below come from the snapshot the key check returned, not from a
  // second read, so one answer follows one state of the settings.
  auftrag.exporter = exporter_von(*zustand.dienst, snapshot->nutzer_anonym);
  auftrag.tabelle = *segment;
  auftrag.kennzahl = kennzahl;
  auftrag.format = format;
  auftrag.probe = probe.has_value();
  auftrag.anonym = snapshot->anonym;
  auftrag.beispiele = snapshot->beispiele;
  auftrag.mindestgroesse = snapshot->mindestgroesse;
  auftrag.rundung = snapshot->rundung;
  return auftrag;
}

}  // namespace

bool host_erlaubt(std::string_view host, bool im_netz, std::string_view rechnername) {
  std::string_view name = host;
  // An IPv6 literal stands in brackets because it contains colons itself: "[::1]:8716" gives the
  // name "::1" and the rest ":8716".
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    const auto rest = host.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    name = host.substr(1, close - 1);
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address_v6(std::string(name), ec);
    // An address that carries a scope, as link-local ones with an interface suffix do, is refused.
    return !ec && address.scope_id() == 0;
  }
  // Splits at the last colon: "localhost:8716" gives "localhost" and "8716", while "localhost:" is
  // refused for its empty port. An IPv6 address without brackets fails too: "::1" leaves the name
  // ":".
  if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    const auto port = host.substr(colon + 1);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
    name = host.substr(0, colon);
  }
  if (name.empty()) return false;
  boost::system::error_code ec;
  boost::asio::ip::make_address_v4(std::string(name), ec);
  // Every IPv4 literal passes, whatever `im_netz` says: an address needs no name lookup, so it
  // cannot be a rebound site name.
  if (!ec) return true;
  const auto lower = klein(name);
  if (lower == "localhost") return true;
  if (!im_netz || rechnername.empty()) return false;
  const auto eigener = klein(rechnername);
  // The first label of the computer's name: "pc.example.org" admits itself and "pc.local", but not
  // "pc" alone. A name without a dot is its own first label.
  const auto erstes = eigener.substr(0, eigener.find('.'));
  return lower == eigener || lower == erstes + ".local";
}

std::optional<std::string> prozent_dekodieren(std::string_view text, bool plus_als_blank) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must still be there: "%4" ends here, while "%41" goes on with 4 and 1 and
      // yields 4 * 16 + 1 = 65, an "A".
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hex_wert(text[i + 1]);
      const int lo = hex_wert(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plus_als_blank) {
      out += ' ';
    } else {
      out += c;
    }
  }
  // Checked on the whole result, because one character can be spread over several escapes:
  // "%C3%A4" is a single "ä".
  if (!common::text::is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::optional<Query> query_lesen(std::string_view query) {
  Query out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto paar = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pairs are skipped, so "a=1&&b=2" and a trailing "&" are accepted.
    if (paar.empty()) continue;
    // Only the first equals sign separates: "thema=a=b" has the value "a=b", and "kurs" without
    // one has an empty value.
    const auto eq = paar.find('=');
    auto name = prozent_dekodieren(paar.substr(0, eq), true);
    auto wert = prozent_dekodieren(eq == std::string_view::npos ? std::string_view() : paar.substr(eq + 1), true);
    if (!name || !wert) return std::nullopt;
    out.insert_or_assign(std::move(*name), std::move(*wert));
  }
  return out;
}

std::string info_text(const Zugang& snapshot) {
  nlohmann::json doc;
  doc["name"] = "ZentaVio";
  doc["version"] = app::kVersion;
  doc["api"] = 1;
  // Both branches are wrapped as JSON because the conditional needs one common type. Without an
  // expiry the member is null, not absent.
  doc["gueltig_bis_unix"] = snapshot.gueltig_bis ? nlohmann::json(*snapshot.gueltig_bis) : nlohmann::json(nullptr);
  doc["anonymisiert"] = snapshot.anonym;
  doc["tabellen"] = {"sessions", "fragen", "antworten", "fragen-kennzahlen", "themen", "bilanz"};
  doc["parameter"] = {"format=json|csv",
                      "session_id=<Kennung>|letzte|heute",
                      "von=JJJJ-MM-TT|heute|gestern",
                      "bis=JJJJ-MM-TT|heute|gestern",
                      "tage=<Anzahl>",
                      "kurs=<Name>",
                      "kurs_id",
                      "thema=<Name>",
                      "thema_id"};
  return doc.dump();
}

Antwort zu_grosse_kopfzeilen() {
  return fehler(431, "bad_request", common::i18n::tr("Kopfzeilen zu groß", "Request headers too large"));
}

Antwort ausgelastet() {
  auto antwort = fehler(503, "busy",
                        common::i18n::tr("Die Schnittstelle ist ausgelastet — bitte gleich noch einmal versuchen",
                                         "The interface is busy — please try again shortly"));
  antwort.kopf.emplace_back("retry-after", "2");
  return antwort;
}

Antwort zu_grosser_inhalt() {
  return fehler(413, "bad_request", common::i18n::tr("Anfrage zu groß", "Request too large"));
}

void cors(Antwort& antwort, std::string_view methode) {
  // Replaces a header that is already there, since browsers reject an answer with two allow-origin
  // values.
  auto setzen = [&](std::string_view name, std::string_view wert) {
    for (auto& [n, v] : antwort.kopf)
      if (n == name) {
        v = wert;
        return;
      }
    antwort.kopf.emplace_back(name, wert);
  };
  setzen("access-control-allow-origin", "*");
  if (methode == "OPTIONS") {
    setzen("access-control-allow-methods", "GET, HEAD, OPTIONS");
    // The key travels in this header, which a browser sends across origins only if the preflight
    // answer names it.
    setzen("access-control-allow-headers", "authorization");
    setzen("access-control-max-age", "600");
  }
}

Ergebnis beantworten(const Zustand& zustand, const Anfrage& anfrage, std::int64_t now) {
  // A page whose site name was rebound to this computer must not reach the API.
  const auto* host = kopf_wert(anfrage.kopf, "host");
  const bool im_netz = zustand.dienst->zugang().im_netz;
  // Of two Host headers, a proxy and this server could each believe another one.
  const auto hosts = std::ranges::count_if(anfrage.kopf, [](const auto& k) { return klein(k.first) == "host"; });
  if (hosts > 1) return ungueltig(common::i18n::tr("Mehr als ein Host-Kopf", "More than one Host header"));
  if (host == nullptr || !host_erlaubt(*host, im_netz, zustand.rechnername))
    return ungueltig(common::i18n::tr("Host nicht zugelassen", "Host not allowed"));
  // Answered before path and key are looked at: browsers send a preflight without the
  // authorization header, so a key check would block every page.
  if (anfrage.methode == "OPTIONS") return Antwort{204, {}, {}};

  const std::string_view ziel = anfrage.ziel;
  const auto fragezeichen = ziel.find('?');
  const auto pfad = ziel.substr(0, fragezeichen);
  const auto query = fragezeichen == std::string_view::npos ? std::string_view() : ziel.substr(fragezeichen + 1);
  constexpr std::string_view basis = "/api/v1/";
  const bool ist_info = pfad == "/api/v1" || pfad == basis;
  // Exactly one segment may follow the base: "/api/v1/sessions" is a table request, "/api/v1/a/b"
  // an unknown address. The test sees the raw path, before any percent decoding.
  const bool ist_tabelle =
      !ist_info && pfad.starts_with(basis) && pfad.substr(basis.size()).find('/') == std::string_view::npos;
  if (!ist_info && !ist_tabelle) return unbekannte_adresse();
  // The path is judged first, so a POST to an unknown address gets 404 and not 405. HEAD takes the
  // same way as GET; the server leaves out the body when it writes.
  if (anfrage.methode != "GET" && anfrage.methode != "HEAD") return falsche_methode();
  if (ist_info) return info(zustand, anfrage, now);
  return tabelle(zustand, pfad.substr(basis.size()), query, anfrage, now);
}

Antwort tabelle_ausfuehren(const Auftrag& auftrag) noexcept {
  try {
    auto body = tabelle_bauen(auftrag);
    const char* typ = auftrag.format == Format::Csv ? "text/csv; charset=utf-8" : "application/json; charset=utf-8";
    return Antwort{200, {{"content-type", typ}, {"cache-control", "no-store"}}, std::move(body)};
  } catch (...) {
    // Translating the exception can throw as well, for instance when memory has run out; the catch
    // below then answers with a fixed text.
    try {
      const AppError e = AppError::from_current_exception();
      switch (e.kind()) {
        // Invalid input is the caller's to correct and carries the detail; a missing session
        // becomes 404, and every other kind a 500 with the general message.
        case AppError::Kind::Invalid: return ungueltig(e.detail());
        case AppError::Kind::NotFound:
          return fehler(404, "not_found",
                        common::i18n::tr("Diese Session gibt es nicht", "This session does not exist"));
        default: return fehler(500, "error", e.message());
      }
    } catch (...) {
      return fehler(500, "error", "out of memory");
    }
  }
}

}  // namespace zv::api::routes
