#include "api/mcp.hpp"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>

#include "common/http_client.hpp"
#include "common/json/strict.hpp"
#include "common/text.hpp"

namespace zv::api::mcp {
namespace {

using nlohmann::json;

constexpr std::size_t kTextGrenze = 200'000;
constexpr std::size_t kInhaltGrenze = 64ull * 1024 * 1024;
// Outside JSON goes through the strict reader: it bounds the nesting (a line nested a hundred thousand
// levels deep would otherwise exhaust the stack when the id is copied or written back), and a member
// named twice makes the line no JSON, as everywhere else the program reads JSON.
std::optional<json> gelesen(std::string_view text) {
  auto value = common::json::parse(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// A line longer than this is answered with a parse error and not kept; a tool call is a few hundred bytes.
constexpr std::size_t kZeileGrenze = 1u << 20;

// The next line of the input without its line end, at most kZeileGrenze bytes of it kept;
// false at the end of the input. `zu_lang` tells that the line was longer and its rest skipped.
bool naechste_zeile(std::istream& ein, std::string& line, bool& zu_lang) {
  line.clear();
  zu_lang = false;
  auto* puffer = ein.rdbuf();
  bool etwas = false;
  for (;;) {
    const auto c = puffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      ein.setstate(std::ios::eofbit);
      return etwas;
    }
    etwas = true;
    if (c == '\n') return true;
    if (line.size() < kZeileGrenze)
      line += static_cast<char>(c);
    else
      zu_lang = true;
  }
}

// Where the top-level "id" member's value of a message stands in the line, and whether it is a
// number: a number's text goes back as it came, however many digits it has.
struct IdStelle {
  std::size_t at = 0, laenge = 0;
  bool zahl = false;
};

bool leer(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The end of the string that starts at `i` (past its closing quote), npos when it does not end.
std::size_t string_ende(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\')
      ++i;
    else if (s[i] == '"')
      return i + 1;
  }
  return std::string_view::npos;
}

// The end of the value that starts at `i`, nested values skipped without recursion.
std::size_t wert_ende(std::string_view s, std::size_t i) {
  std::size_t tiefe = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      i = string_ende(s, i);
      if (i == std::string_view::npos) return i;
    } else if (c == '{' || c == '[') {
      ++tiefe;
      ++i;
    } else if (c == '}' || c == ']') {
      if (tiefe == 0) return i;
      --tiefe;
      ++i;
    } else if (tiefe == 0 && (c == ',' || leer(c))) {
      return i;
    } else {
      ++i;
    }
    if (tiefe == 0 && i < s.size() && (s[i] == ',' || s[i] == '}' || leer(s[i]))) return i;
  }
  return tiefe == 0 ? i : std::string_view::npos;
}

bool zahl_text(std::string_view t) {
  std::size_t i = 0;
  const auto ziffern = [&] {
    const std::size_t von = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > von;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0')
    ++i;
  else if (!ziffern())
    return false;
  if (i < t.size() && t[i] == '.' && (++i, !ziffern())) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!ziffern()) return false;
  }
  return i == t.size();
}

// The last top-level "id" member of an object line (the one that counts); none when the line is
// no object or does not read plainly, which the reader then reports.
std::optional<IdStelle> id_stelle(std::string_view s) {
  std::size_t i = 0;
  const auto weiter = [&] {
    while (i < s.size() && leer(s[i])) ++i;
  };
  weiter();
  if (i >= s.size() || s[i] != '{') return std::nullopt;
  ++i;
  std::optional<IdStelle> gefunden;
  for (;;) {
    weiter();
    if (i >= s.size() || s[i] != '"') return gefunden;
    const std::size_t key_ende = string_ende(s, i);
    if (key_ende == std::string_view::npos) return std::nullopt;
    const bool ist_id = s.substr(i, key_ende - i) == "\"id\"";
    i = key_ende;
    weiter();
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    ++i;
    weiter();
    const std::size_t ende = wert_ende(s, i);
    if (ende == std::string_view::npos || ende == i) return std::nullopt;
    if (ist_id) gefunden = IdStelle{i, ende - i, zahl_text(s.substr(i, ende - i))};
    i = ende;
    weiter();
    if (i < s.size() && s[i] == ',') {
      ++i;
      continue;
    }
    return gefunden;
  }
}

// A reply line with the id's own text in the place of the id that was answered.
std::string zeile_mit_id_text(json antwort, std::string_view id_text) {
  antwort.erase("id");
  std::string text = zeile(antwort);
  // Members are sorted: the id stands right before "jsonrpc", which comes once at the top level.
  constexpr std::string_view marke = "\"jsonrpc\":";
  const auto at = text.find(marke);
  if (at == std::string::npos) return text;
  text.insert(at, "\"id\":" + std::string(id_text) + ",");
  return text;
}

constexpr std::string_view kKuerzungsNotiz = "[gekürzt — bitte mit session_id, kurs, thema oder tage eingrenzen]";

std::optional<std::string> umgebung(const char* name) {
  const char* wert = std::getenv(name);
  if (wert == nullptr || !common::text::is_valid_utf8(wert)) return std::nullopt;
  return std::string(wert);
}

json text_ergebnis(std::string text, bool ist_fehler) {
  return json{{"content", json::array({json{{"type", "text"}, {"text", std::move(text)}}})}, {"isError", ist_fehler}};
}

json initialisieren(const json& params) {
  json version = "2025-06-18";
  if (params.is_object())
    if (const auto it = params.find("protocolVersion"); it != params.end() && it->is_string()) version = *it;
  return json{{"protocolVersion", version},
              {"capabilities", {{"tools", json::object()}}},
              {"serverInfo", {{"name", "zentavio"}, {"version", "1.22.0"}}},
              {"instructions",
               "ZentaVio-Auswertungen (Sessions, Fragen, Antworten, Kennzahlen) über die lokale HTTP-Schnittstelle. "
               "Große Tabellen mit Eingrenzungen abrufen (kurs, thema, tage, session_id=letzte). Spaltennamen sind "
               "deutsch und im ZentaVio-Handbuch Abschnitt 8.12 und 10.9 beschrieben."}};
}

json eigenschaft(const char* typ, const char* beschreibung) {
  return json{{"type", typ}, {"description", beschreibung}};
}

json werkzeug(const char* name, const char* beschreibung, json schema) {
  return json{{"name", name}, {"description", beschreibung}, {"inputSchema", std::move(schema)}};
}

json kennzahlen_schema() {
  json properties = {
      {"tabelle", {{"type", "string"}, {"enum", {"fragen-kennzahlen", "themen", "bilanz"}}}},
      {"von", {{"type", "string"}}},
      {"bis", {{"type", "string"}}},
      {"kurs", {{"type", "string"}}},
      {"thema", {{"type", "string"}}},
      {"tage", {{"type", "integer"}}},
      {"kurs_id", {{"type", "integer"}}},
      {"thema_id", {{"type", "integer"}}},
      {"session_id", {{"type", "string"}, {"description", "Nur bei bilanz"}}},
  };
  return json{{"type", "object"}, {"properties", std::move(properties)}, {"required", {"tabelle"}}};
}

// The key of a refusing answer: "ZentaVio meldet (status): message" when the body carries one.
std::optional<std::string> api_meldung(long status, const std::string& body) {
  const auto gelesenes = gelesen(body);
  if (!gelesenes || !gelesenes->is_object()) return std::nullopt;
  const json& doc = *gelesenes;
  const auto it = doc.find("message");
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return "ZentaVio meldet (" + std::to_string(status) + "): " + it->get<std::string>();
}

std::string unlesbar(std::string_view grund) {
  return "Antwort der HTTP-Schnittstelle nicht lesbar (" + std::string(grund) + ")";
}

// Why a transfer that had its status line already broke off.
std::string abbruch_grund(const common::http::Failure& f) {
  if (f.kind == common::http::Failure::Kind::Other && f.text == "response body too large")
    return "über 64 MiB — bitte mit session_id, kurs, thema oder tage eingrenzen";
  if (f.kind == common::http::Failure::Kind::Timeout) return "keine vollständige Antwort in 60 Sekunden";
  return f.text;
}

std::string hex_byte(unsigned char c) {
  static constexpr char hex[] = "0123456789ABCDEF";
  return {'%', hex[c >> 4], hex[c & 15]};
}

bool unreserviert(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '!' || c == '(' || c == ')' || c == '*';
}

std::string kodiert(std::string_view s) {
  std::string out;
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    if (unreserviert(byte))
      out += c;
    else
      out += hex_byte(byte);
  }
  return out;
}

std::optional<std::string> pfad_von(const std::string& name, const json& arguments, json& fehler_ergebnis) {
  if (name == "info") return std::string();
  if (name == "sessions" || name == "fragen" || name == "antworten") return "/" + name;
  if (name == "kennzahlen") {
    if (arguments.is_object())
      if (const auto it = arguments.find("tabelle"); it != arguments.end() && it->is_string()) {
        const auto& t = it->get_ref<const std::string&>();
        if (t == "fragen-kennzahlen" || t == "themen" || t == "bilanz") return "/" + t;
      }
    fehler_ergebnis = text_ergebnis("tabelle: fragen-kennzahlen, themen oder bilanz", true);
    return std::nullopt;
  }
  fehler_ergebnis = text_ergebnis("Unbekanntes Werkzeug: " + name, true);
  return std::nullopt;
}

}  // namespace

std::string api_basis(std::string adresse) {
  while (adresse.ends_with('/')) adresse.pop_back();
  const auto schema = adresse.find("://");
  if (schema != std::string::npos && adresse.find('/', schema + 3) == std::string::npos) adresse += "/api/v1";
  return adresse;
}

Konfiguration aus_umgebung() {
  return Konfiguration{umgebung("ZENTAVIO_SCHLUESSEL").value_or(""), umgebung("ZENTAVIO_ADRESSE")};
}

json ergebnis(json id, json result) {
  return json{{"id", std::move(id)}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

json fehler(json id, int code, std::string_view message) {
  return json{{"error", {{"code", code}, {"message", message}}}, {"id", std::move(id)}, {"jsonrpc", "2.0"}};
}

std::string zeile(const json& antwort) { return antwort.dump(-1, ' ', false, json::error_handler_t::replace); }

json eingrenzung() {
  return json{
      {"von", eigenschaft("string", "Ab Datum JJJJ-MM-TT, „heute“ oder „gestern“")},
      {"bis", eigenschaft("string", "Bis Datum JJJJ-MM-TT, „heute“ oder „gestern“")},
      {"tage", eigenschaft("integer", "Die letzten N Tage einschließlich heute")},
      {"kurs", eigenschaft("string", "Kursname")},
      {"kurs_id", eigenschaft("integer", "Kurs nach Kennung (Spalte kurs_id), bei mehrdeutigem Namen")},
      {"thema", eigenschaft("string", "Themenname (samt Unterthemen)")},
      {"thema_id", eigenschaft("integer", "Thema nach Kennung (Spalte thema_id)")},
      {"session_id", eigenschaft("string", "Kennung einer Session, „letzte“ oder „heute“")},
  };
}

json werkzeuge() {
  const json filter = {{"type", "object"}, {"properties", eingrenzung()}};
  return json::array({
      werkzeug("info", "ZentaVio-Version, Ablauf des Zugangs und die verfügbaren Tabellen.",
               {{"type", "object"}, {"properties", json::object()}}),
      werkzeug("sessions",
               "Abgeschlossene Sessions als CSV: Kennung, Start, Ende, Kurs, Playlist, Beitrittsart, Teilnehmende, "
               "Fragen.",
               filter),
      werkzeug("fragen",
               "Fragen, die in den Antworten vorkommen, als CSV: Kennung, Titel, Fragetyp, Thema, Optionen, Lösung.",
               filter),
      werkzeug("antworten",
               "Einzelantworten als CSV (eine Zeile je Antwort, mit Richtigkeit, Dauer, Wertung, Antwortgruppe, "
               "Konfidenz). Kann groß werden — mit session_id, kurs, thema oder tage eingrenzen.",
               filter),
      werkzeug("kennzahlen",
               "Fertige Kennzahlen als CSV: fragen-kennzahlen (Schwierigkeit P, Trennschärfe, tote Distraktoren, "
               "Peer-Instruction-Runden), themen (Reifegrad, Abdeckung) oder bilanz (richtig von gewertet je Person "
               "und Session).",
               kennzahlen_schema()),
  });
}

std::vector<std::pair<std::string, std::string>> parameter(const json& arguments, bool mit_format) {
  std::vector<std::pair<std::string, std::string>> out;
  if (arguments.is_object()) {
    for (const char* key : {"von", "bis", "kurs", "thema", "session_id"}) {
      const auto it = arguments.find(key);
      if (it == arguments.end() || !it->is_string()) continue;
      const auto& wert = it->get_ref<const std::string&>();
      if (!common::text::is_blank(wert)) out.emplace_back(key, wert);
    }
    for (const char* key : {"tage", "kurs_id", "thema_id"}) {
      const auto it = arguments.find(key);
      if (it == arguments.end()) continue;
      if (it->is_number_integer() && !it->is_number_unsigned()) {
        out.emplace_back(key, std::to_string(it->get<std::int64_t>()));
      } else if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          out.emplace_back(key, std::to_string(u));
      }
    }
  }
  if (mit_format) out.emplace_back("format", "csv");
  return out;
}

std::string query_text(const std::vector<std::pair<std::string, std::string>>& parameter) {
  std::string out;
  for (const auto& [k, v] : parameter) {
    if (!out.empty()) out += '&';
    out += kodiert(k) + "=" + kodiert(v);
  }
  return out;
}

std::string gekuerzt(std::string text) {
  if (common::text::code_points(text) <= kTextGrenze) return text;
  std::string kept(common::text::first_code_points(text, kTextGrenze));
  if (const auto lf = kept.rfind('\n'); lf != std::string::npos) kept.resize(lf + 1);
  kept += '\n';
  kept += kKuerzungsNotiz;
  kept += '\n';
  return kept;
}

json werkzeug_aufrufen(const json& params, const Konfiguration& konfiguration) {
  std::string name;
  json arguments = json::object();
  if (params.is_object()) {
    if (const auto it = params.find("name"); it != params.end() && it->is_string()) name = *it;
    if (const auto it = params.find("arguments"); it != params.end()) arguments = *it;
  }
  const auto schluessel = common::text::trim(konfiguration.schluessel);
  if (schluessel.empty())
    return text_ergebnis(
        "Kein Zugangsschlüssel: In ZentaVio unter Einstellungen → Lokale HTTP-Schnittstelle einen Schlüssel ausstellen "
        "und "
        "als Umgebungsvariable ZENTAVIO_SCHLUESSEL in der Konfiguration des Assistenten eintragen.",
        true);
  json abgelehnt;
  const auto pfad = pfad_von(name, arguments, abgelehnt);
  if (!pfad) return abgelehnt;
  const auto query = query_text(parameter(arguments, name != "info"));

  std::vector<std::string> basen;
  if (konfiguration.adresse) {
    basen.push_back(api_basis(*konfiguration.adresse));
  } else {
    for (const int port : {8716, 8717, 8718, 8719})
      basen.push_back("http://127.0.0.1:" + std::to_string(port) + "/api/v1");
  }

  std::optional<std::string> meldung;
  std::string letzter_fehler;
  for (const auto& basis : basen) {
    common::http::Request request;
    request.url = basis + *pfad + (query.empty() ? "" : "?" + query);
    request.headers = {{"Authorization", "Bearer " + std::string(schluessel)}};
    request.timeout = std::chrono::seconds(60);
    request.connect_timeout = std::chrono::seconds(60);
    // The key goes to this address only.
    request.follow_redirects = false;
    request.fail_on_status = false;
    request.max_body = kInhaltGrenze;
    auto antwort = common::http::fetch(request);
    if (!antwort) {
      if (antwort.error().status == 200) return text_ergebnis(unlesbar(abbruch_grund(antwort.error())), true);
      // A refusal whose body broke off reads as a body without a message.
      if (antwort.error().status != 0) {
        letzter_fehler = basis + ": HTTP " + std::to_string(antwort.error().status);
        continue;
      }
      letzter_fehler = basis + ": " + antwort.error().text;
      continue;
    }
    if (antwort->status == 200) {
      if (!common::text::is_valid_utf8(antwort->body)) return text_ergebnis(unlesbar("kein UTF-8"), true);
      return text_ergebnis(gekuerzt(std::move(antwort->body)), false);
    }
    if (auto m = api_meldung(antwort->status, antwort->body)) {
      if (!meldung) meldung = std::move(m);
    } else {
      letzter_fehler = basis + ": HTTP " + std::to_string(antwort->status);
    }
  }
  if (meldung) return text_ergebnis(*meldung, true);
  return text_ergebnis(
      "Die HTTP-Schnittstelle ist nicht erreichbar. Läuft ZentaVio, und ist die Schnittstelle unter "
      "Einstellungen eingeschaltet? (" +
          letzter_fehler + ")",
      true);
}

std::optional<json> bearbeiten(const json& nachricht, const Konfiguration& konfiguration) {
  // A value without an "id" member gets no reply: a notification, and a batch array as a whole.
  if (!nachricht.is_object() || !nachricht.contains("id")) return std::nullopt;
  const json& id = nachricht.at("id");
  std::string methode;
  if (const auto it = nachricht.find("method"); it != nachricht.end() && it->is_string()) methode = *it;
  const auto it = nachricht.find("params");
  const json params = it == nachricht.end() ? json(nullptr) : *it;
  if (methode == "initialize") return ergebnis(id, initialisieren(params));
  if (methode == "ping") return ergebnis(id, json::object());
  if (methode == "tools/list") return ergebnis(id, json{{"tools", werkzeuge()}});
  // An argument of the wrong type is left unsent (parameter()); the call answers all the same.
  if (methode == "tools/call") return ergebnis(id, werkzeug_aufrufen(params, konfiguration));
  return fehler(id, -32601, "Method not found");
}

int schleife(std::istream& ein, std::ostream& aus, const Konfiguration& konfiguration, const Weiter& weiter) {
  std::string line;
  bool zu_lang = false;
  while (naechste_zeile(ein, line, zu_lang)) {
    if (!ein.eof() && line.ends_with('\r')) line.pop_back();
    // A line that is not UTF-8 is no JSON text: a parse error, and the server reads on.
    const bool kein_utf8 = !zu_lang && !common::text::is_valid_utf8(line);
    if (!zu_lang && !kein_utf8 && common::text::is_blank(line)) continue;
    if (weiter && !weiter(true)) break;
    // A numeric id is read as 0 and answered with its own text: no digit is lost to a double.
    const bool verworfen = zu_lang || kein_utf8;
    const auto id = verworfen ? std::nullopt : id_stelle(line);
    const bool id_als_text = id && id->zahl;
    std::string id_text;
    if (id_als_text) {
      id_text = line.substr(id->at, id->laenge);
      line.replace(id->at, id->laenge, "0");
    }
    const auto nachricht = verworfen ? std::nullopt : gelesen(line);
    std::optional<json> antwort;
    if (!nachricht)
      antwort = fehler(nullptr, -32700, "Parse error");
    else
      antwort = bearbeiten(*nachricht, konfiguration);
    if (antwort) {
      aus << (id_als_text && nachricht ? zeile_mit_id_text(std::move(*antwort), id_text) : zeile(*antwort)) << '\n';
      aus.flush();
      if (!aus) break;
    }
    if (weiter && !weiter(false)) break;
  }
  return 0;
}

namespace {

// The termination signals, whichever thread takes them. Waiting for input, the server ends at once;
// answering a message, it ends once the answer is written, so that the assistant never reads half a
// line or loses an answer already on its way.
enum Lage : int { wartet, antwortet, endet };
std::atomic<int> lage{wartet};
static_assert(std::atomic<int>::is_always_lock_free);

void ende_signal(int) {
  for (int jetzt = lage.load(); jetzt != endet;) {
    if (lage.compare_exchange_weak(jetzt, endet)) {
      if (jetzt == wartet) ::_exit(0);
      return;
    }
  }
}

void signale_nehmen() {
  struct sigaction wie {};
  wie.sa_handler = ende_signal;
  wie.sa_flags = SA_RESTART;
  sigemptyset(&wie.sa_mask);
  for (const int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &wie, nullptr);
}

// false once a signal asked the server to end.
bool weiter(bool beginnt) {
  int vorher = beginnt ? wartet : antwortet;
  return lage.compare_exchange_strong(vorher, beginnt ? antwortet : wartet);
}

}  // namespace

int run() {
  std::ios::sync_with_stdio(false);
  signale_nehmen();
  return schleife(std::cin, std::cout, aus_umgebung(), weiter);
}

}  // namespace zv::api::mcp
