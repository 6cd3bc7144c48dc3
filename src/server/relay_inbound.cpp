// Opening a participant's sealed envelope and decoding the message inside it.
#include "server/relay_inbound.hpp"

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>

namespace zv::server::relay_inbound {
namespace {

namespace proto = session::protocol;

void open_message(Eingang& e, std::string_view payload, const crypto::SessionKey& key) {
  const auto plain = key.open(payload);
  if (!plain) return;
  e.stamp = crypto::SessionKey::stamp_of(payload).value_or(crypto::NonceStamp{});
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(plain->data()), plain->size());
  auto envelope = proto::parse_client_envelope_bytes(bytes);
  if (envelope) e.msg = std::move(envelope->msg);
}

}  // namespace

std::optional<std::string> text_in(const nlohmann::json& d, const char* key) {
  if (!d.is_object()) return std::nullopt;
  const auto it = d.find(key);
  if (it == d.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Eingang lesen(const std::string& text, const crypto::SessionKey& key) {
  Eingang e;
  // A participant's message as the relay writes it needs no JSON tree; its body is not read again.
  if (const auto relayed = relay_host::relayed_message(text)) {
    static const auto no_body = std::make_shared<const nlohmann::json>();
    e.frame = relay_host::Frame{"msg", no_body};
    e.from = std::string(relayed->from);
    open_message(e, relayed->payload, key);
    return e;
  }
  e.frame = relay_host::parse_frame(text);
  if (!e.frame || e.frame->t != "msg") return e;
  e.from = text_in(*e.frame->d, "from");
  const auto payload = text_in(*e.frame->d, "payload");
  if (!e.from || !payload) return e;
  open_message(e, *payload, key);
  return e;
}

}  // namespace zv::server::relay_inbound
