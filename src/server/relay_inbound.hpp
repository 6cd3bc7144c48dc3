#pragma once
// A relay frame as the bridge reads it ahead of its handling: its kind and body and, for a
// participant's message, the sender and the message once opened and decoded.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "server/crypto.hpp"
#include "server/relay_host.hpp"
#include "session/protocol.hpp"

namespace zv::server::relay_inbound {

struct Eingang {
  std::optional<relay_host::Frame> frame;
  std::optional<std::string> from;
  std::optional<session::protocol::ClientMsg> msg;
  crypto::NonceStamp stamp;  // the opened payload's nonce
};

// Reads, opens and decodes one frame. No state of the run is needed, so frames are read ahead in
// parallel; a frame that does not open keeps no message.
Eingang lesen(const std::string& text, const crypto::SessionKey& key);

// The text under `key` of a frame's body, when it is one.
std::optional<std::string> text_in(const nlohmann::json& d, const char* key);

}  // namespace zv::server::relay_inbound
