/*
 * Decides whether a request may use the local API and builds the JSON error answers. The check
 * takes one snapshot of the access settings and then goes one of two ways: a one-time key from
 * `probe`, or a bearer token whose hash must match the stored one. Both ways also need an expiry
 * that still lies ahead. Only a request that passes is counted; a refusal comes back as a finished
 * 401 that the caller can send as it is.
 */
#include "api/pruefen.hpp"

#include <nlohmann/json.hpp>

#include "api/dienst.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"

namespace zv::api {
namespace {

Antwort abweisen(std::string_view de, std::string_view en) {
  auto antwort = fehler(401, "unauthorized", common::i18n::tr(de, en));
  antwort.kopf.emplace_back("www-authenticate", "Bearer");
  return antwort;
}

Antwort ausgeschaltet() { return abweisen("Die Schnittstelle ist ausgeschaltet", "The interface is switched off"); }

Antwort einmal_verbraucht() {
  return abweisen(
      "Der Einmal-Zugang ist abgelaufen oder schon benutzt — in ZentaVio erneut „Im Browser ansehen“ wählen",
      "The one-time access has expired or was already used — choose “View in browser” in ZentaVio again");
}

Antwort schluessel_ungueltig() {
  return abweisen("Zugangsschlüssel fehlt oder ist ungültig (Kopf „Authorization: Bearer …“)",
                  "Access key missing or invalid (header “Authorization: Bearer …”)");
}

Antwort schluessel_abgelaufen() {
  return abweisen("Der Zugangsschlüssel ist abgelaufen", "The access key has expired");
}

bool gleicher_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Access without an expiry is not valid, and the final second is already too late: with
// gueltig_bis 100, second 99 passes and 100 does not.
bool noch_gueltig(const Zugang& z, std::int64_t now) { return z.gueltig_bis && *z.gueltig_bis > now; }

}  // namespace

const std::string* Antwort::kopf_wert(std::string_view name) const {
  for (const auto& [n, v] : kopf)
    if (n == name) return &v;
  return nullptr;
}

Antwort fehler(unsigned status, std::string_view code, std::string_view message) {
  nlohmann::ordered_json body;
  body["error"] = code;
  body["message"] = message;
  // The replace handler swaps invalid UTF-8 in a message for U+FFFD; the default handler would
  // throw while an error is being reported.
  return Antwort{status,
                 {{"content-type", "application/json"}, {"cache-control", "no-store"}},
                 body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

std::optional<std::string> token_von(const Kopfzeilen& kopf) {
  const std::string* value = nullptr;
  for (const auto& [name, v] : kopf)
    if (gleicher_name(name, "authorization")) {
      value = &v;
      break;
    }
  if (value == nullptr || value->size() < 7) return std::nullopt;
  for (const char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
  }
  const std::string_view v(*value);
  if (!v.starts_with("Bearer ") && !v.starts_with("bearer ")) return std::nullopt;
  return std::string(common::text::trim(v.substr(7)));
}

std::expected<Zugang, Antwort> pruefen(Dienst& dienst, const Anfrage& anfrage, std::int64_t now) {
  const Zugang z = dienst.zugang();
  if (!z.aktiv || gesperrt()) return std::unexpected(ausgeschaltet());
  if (anfrage.probe) {
    const auto ergebnis = dienst.mit_einmal([&](std::optional<Einmal>& slot) -> std::optional<Antwort> {
      if (!slot || !gleich(*anfrage.probe, slot->schluessel) || slot->bis <= now) return einmal_verbraucht();
      // Expired access is reported before the reset, so this refusal leaves the one-time key in
      // its slot.
      if (!noch_gueltig(z, now)) return schluessel_abgelaufen();
      slot.reset();
      return std::nullopt;
    });
    if (ergebnis) return std::unexpected(*ergebnis);
  } else {
    const auto token = token_von(anfrage.kopf);
    // No stored hash, no token and a wrong token all get the same answer. Expiry is mentioned only
    // to a caller whose key matched.
    if (!z.hash || !token || !gleich(hash_von(*token), *z.hash)) return std::unexpected(schluessel_ungueltig());
    if (!noch_gueltig(z, now)) return std::unexpected(schluessel_abgelaufen());
  }
  dienst.zugriff_zaehlen(now);
  return z;
}

std::expected<Zugang, Antwort> pruefen(Dienst& dienst, const Anfrage& anfrage) {
  return pruefen(dienst, anfrage, jetzt());
}

}  // namespace zv::api
