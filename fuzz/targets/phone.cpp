// A participant device's message: a WebSocket text frame, the plaintext of a relayed one, and the
// general reading that both fall back on.
#include "eingabe.hpp"
#include "session/protocol.hpp"

namespace zv::fuzz {

void one_phone(Bytes bytes) {
  namespace proto = session::protocol;
  (void)proto::parse_client_envelope_str(text(bytes));
  (void)proto::parse_client_envelope_bytes(bytes);
  (void)proto::detail::parse_client_envelope_probed(text(bytes));
}

}  // namespace zv::fuzz
