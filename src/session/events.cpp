#include "session/events.hpp"

namespace zv::session {

Event to_client(std::string client_id, protocol::ServerMsg msg) {
  std::string wire = msg.to_envelope_json();
  return event::ToClient{std::move(msg), std::move(client_id), std::move(wire)};
}

Event to_all(protocol::ServerMsg msg) {
  std::string wire = msg.to_envelope_json();
  return event::Broadcast{std::move(msg), std::move(wire)};
}

}  // namespace zv::session
