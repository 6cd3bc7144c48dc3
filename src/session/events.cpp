/*
 * Builds the events the engine hands out, turning each message into its envelope text before the
 * event exists. The route for one device goes through a shared `Encoded`, the route for all keeps
 * message and text in the event itself.
 */
#include "session/events.hpp"

#include <functional>

namespace zv::session {

std::uint64_t client_key(std::string_view client_id) { return std::hash<std::string_view>{}(client_id); }

namespace event {

// `encoded` must not be null: `msg` and `wire` are bound to the object `body` holds. `key` hashes
// the member `client_id`, since `id` is already moved from.
ToClient::ToClient(std::string id, std::shared_ptr<const Encoded> encoded)
    : body(std::move(encoded)),
      msg(body->msg),
      client_id(std::move(id)),
      wire(body->wire),
      key(client_key(client_id)) {}

}  // namespace event

std::shared_ptr<const event::Encoded> encoded(protocol::ServerMsg msg) {
  // The text has to be made before `msg` is moved away in the next statement.
  std::string wire = msg.to_envelope_json();
  return std::make_shared<const event::Encoded>(event::Encoded{std::move(msg), std::move(wire)});
}

Event to_client(std::string client_id, protocol::ServerMsg msg) {
  return to_client_encoded(std::move(client_id), encoded(std::move(msg)));
}

Event to_client_encoded(std::string client_id, std::shared_ptr<const event::Encoded> message) {
  return event::ToClient(std::move(client_id), std::move(message));
}

Event to_all(protocol::ServerMsg msg) {
  std::string wire = msg.to_envelope_json();
  return event::Broadcast{std::move(msg), std::move(wire)};
}

}  // namespace zv::session
