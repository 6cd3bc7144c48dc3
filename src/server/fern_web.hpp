#pragma once
// The phone remote control over the hall's network: its page and its three calls.
#include <string>
#include <string_view>

#include "server/fernbedienung.hpp"
#include "server/spa.hpp"

namespace zv::server::fern_web {

using spa::Antwort;

struct Anfrage {
  std::string content_type;
  std::string body;
};

Antwort seite();
Antwort anmelden(fernbedienung::Zugang& zugang, const Anfrage& anfrage);
Antwort stand(fernbedienung::Zugang& zugang, const Anfrage& anfrage);
Antwort taste(fernbedienung::Zugang& zugang, const Anfrage& anfrage);

}  // namespace zv::server::fern_web
