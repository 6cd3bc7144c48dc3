#pragma once
// Who gets into the local HTTP API: the key check every info and table request passes first, and
// the one form of every error answer. Works on a plain description of the request so that the
// HTTP layer only translates to and from it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/zugang.hpp"

namespace zv::api {

class Dienst;

using Kopfzeilen = std::vector<std::pair<std::string, std::string>>;

// The parts of a request the key check reads.
struct Anfrage {
  Kopfzeilen kopf;                   // in the order received; names in any case
  std::optional<std::string> probe;  // the query parameter "probe", when present
};

// A finished answer; header names in lower case.
struct Antwort {
  unsigned status = 200;
  Kopfzeilen kopf;
  std::string body;

  // The first header of that (lower-case) name.
  const std::string* kopf_wert(std::string_view name) const;
};

// {"error":…,"message":…} with "content-type" "application/json" and "cache-control" "no-store".
Antwort fehler(unsigned status, std::string_view code, std::string_view message);

// The bearer token of the first "authorization" header: only "Bearer " or "bearer " followed by the
// token, printable ASCII and tabs only; the token trimmed. None when the header does not qualify.
std::optional<std::string> token_von(const Kopfzeilen& kopf);

// The key check at second `now`: the access snapshot, counted, or the finished 401 answer. With
// `probe` present only the one-time key decides, and a success uses it up.
std::expected<Zugang, Antwort> pruefen(Dienst& dienst, const Anfrage& anfrage, std::int64_t now);
std::expected<Zugang, Antwort> pruefen(Dienst& dienst, const Anfrage& anfrage);

}  // namespace zv::api
