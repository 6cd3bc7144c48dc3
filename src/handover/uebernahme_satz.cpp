/*
 * Turns the take-over's reports into JSON and reads the decisions that come back. The to_json
 * overloads build ordered objects, so the order of the initializers is the order sent, and a
 * preview's two conflict lists are converted through the overloads for their elements. In the
 * other direction entscheidungen_lesen lets a strict record reader split the input into two raw
 * values, which karte then checks and copies into string maps. Errors travel back as text in
 * std::expected.
 */
#include "handover/uebernahme_satz.hpp"

#include <nlohmann/json.hpp>

#include "common/json/strict.hpp"

namespace zv::handover::uebernahme_satz {

namespace sj = zv::common::json;
using Json = nlohmann::ordered_json;

void to_json(Json& j, const WertungsKonflikt& k) {
  j = Json{{"uid", k.uid}, {"titel", k.titel}, {"sessions", k.sessions}};
}

void to_json(Json& j, const LokalKonflikt& k) {
  j = Json{{"uid", k.uid}, {"art", k.art}, {"titel", k.titel}, {"lage", k.lage}};
}

void to_json(Json& j, const Vorschau& v) {
  j = Json{{"wurzel_uid", v.wurzel_uid},
           {"art", v.art},
           {"lokal_id", v.lokal_id},
           {"name", v.name},
           {"von_name", v.von_name},
           {"gesendet", v.gesendet},
           {"lauf", v.lauf},
           {"stab", v.stab},
           {"veraltet", v.veraltet},
           {"neu", v.neu},
           {"geaendert", v.geaendert},
           {"gleich", v.gleich},
           {"entfernt", v.entfernt},
           {"verschoben", v.verschoben},
           {"wertung", v.wertung},
           {"lokal", v.lokal},
           {"vorgabe_behalten", v.vorgabe_behalten}};
}

void to_json(Json& j, const Ergebnis& e) {
  j = Json{{"neu", e.neu},       {"geaendert", e.geaendert},     {"entfernt", e.entfernt},
           {"kopien", e.kopien}, {"ausgelassen", e.ausgelassen}, {"lokal_id", e.lokal_id},
           {"art", e.art}};
}

namespace {

// The two maps as the reader sees them; their values are checked after the record has been read.
struct Roh {
  // Raw values start as null, which karte reads as an empty map.
  nlohmann::json wertung;
  nlohmann::json lokal;
};

// Built once on first use and shared by later calls.
const sj::Record<Roh>& roh_record() {
  static const auto record = sj::Record<Roh>("struct Entscheidungen")
                                 .field("wertung", &Roh::wertung)
                                 .field("lokal", &Roh::lokal)
                                 .skip_unknown();
  return record;
}

// Stops at the first entry that is not a string: {"a": 1} under wertung fails with "expected a
// string at key `a` of field `wertung`". The words themselves are passed on as given.
std::expected<std::map<std::string, std::string>, std::string> karte(const nlohmann::json& v, const char* key) {
  std::map<std::string, std::string> out;
  if (v.is_null()) return out;
  if (!v.is_object())
    return std::unexpected(std::string("invalid type: ") + std::string(sj::kind_name(v)) +
                           ", expected a map at field `" + key + "`");
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it->is_string())
      return std::unexpected(std::string("invalid type: ") + std::string(sj::kind_name(*it)) +
                             ", expected a string at key `" + it.key() + "` of field `" + key + "`");
    out.emplace(it.key(), it->get<std::string>());
  }
  return out;
}

}  // namespace

std::expected<Entscheidungen, std::string> entscheidungen_lesen(const nlohmann::json& value) {
  if (value.is_null()) return Entscheidungen{};
  auto roh = roh_record().read_value(value);
  if (!roh) return std::unexpected(roh.error().description);
  // wertung is checked before lokal, so if both are malformed the error names wertung.
  auto wertung = karte(roh->wertung, "wertung");
  if (!wertung) return std::unexpected(wertung.error());
  auto lokal = karte(roh->lokal, "lokal");
  if (!lokal) return std::unexpected(lokal.error());
  return Entscheidungen{std::move(*wertung), std::move(*lokal)};
}

}  // namespace zv::handover::uebernahme_satz
