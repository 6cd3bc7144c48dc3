#pragma once
// What a take-over reports and receives: the preview with its conflicts, the teacher's decisions
// and the result. Records keep their fields in the order in which they are sent.
#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace zv::handover::uebernahme_satz {

// A package version would change how the local question's existing answers are graded.
struct WertungsKonflikt {
  std::string uid;
  std::string titel;
  std::int64_t sessions = 0;
  bool operator==(const WertungsKonflikt&) const = default;
};

// A local object changed after the reference time ("geaendert") or made here after it ("neu").
struct LokalKonflikt {
  std::string uid;
  std::string art;  // "topic", "scenario", "question" or "node"
  std::string titel;
  std::string lage;
  bool operator==(const LokalKonflikt&) const = default;
};

struct Vorschau {
  std::string wurzel_uid;
  std::string art;
  std::int64_t lokal_id = 0;
  std::string name;
  std::string von_name;
  std::string gesendet;
  std::int64_t lauf = 0;
  bool stab = false;
  bool veraltet = false;
  std::uint64_t neu = 0;
  std::uint64_t geaendert = 0;
  std::uint64_t gleich = 0;
  std::uint64_t entfernt = 0;
  std::uint64_t verschoben = 0;
  std::vector<WertungsKonflikt> wertung;
  std::vector<LokalKonflikt> lokal;
  bool vorgabe_behalten = false;
  bool operator==(const Vorschau&) const = default;
};

struct Entscheidungen {
  std::map<std::string, std::string> wertung;  // question uid -> "kopie", "auslassen", "uebernehmen"
  std::map<std::string, std::string> lokal;    // uid -> "behalten", "eingehend"
};

struct Ergebnis {
  std::uint64_t neu = 0;
  std::uint64_t geaendert = 0;
  std::uint64_t entfernt = 0;
  std::uint64_t kopien = 0;
  std::uint64_t ausgelassen = 0;
  std::int64_t lokal_id = 0;
  std::string art;
  bool operator==(const Ergebnis&) const = default;
};

void to_json(nlohmann::ordered_json& j, const WertungsKonflikt& k);
void to_json(nlohmann::ordered_json& j, const LokalKonflikt& k);
void to_json(nlohmann::ordered_json& j, const Vorschau& v);
void to_json(nlohmann::ordered_json& j, const Ergebnis& e);

// An object {"wertung"?: {uid: text}, "lokal"?: {uid: text}} (other keys passed over) or an array of
// at most two such maps, "wertung" first; null stands for no decisions. The failure is the
// strict reader's description.
std::expected<Entscheidungen, std::string> entscheidungen_lesen(const nlohmann::json& value);

}  // namespace zv::handover::uebernahme_satz
