#include "session/events.hpp"

#include <functional>

namespace zv::session {

std::uint64_t client_key(std::string_view client_id) { return std::hash<std::string_view>{}(client_id); }

Event to_client(std::string client_id, protocol::ServerMsg msg) {
  std::string wire = msg.to_envelope_json();
  return to_client_encoded(std::move(client_id), std::move(msg), std::move(wire));
}

Event to_client_encoded(std::string client_id, protocol::ServerMsg msg, std::string wire) {
  const auto key = client_key(client_id);
  return event::ToClient{std::move(msg), std::move(client_id), std::move(wire), key};
}

Event to_all(protocol::ServerMsg msg) {
  std::string wire = msg.to_envelope_json();
  return event::Broadcast{std::move(msg), std::move(wire)};
}

}  // namespace zv::session
