#pragma once
// Frames written to a TCP socket while it is held gather in the kernel and leave in as few
// segments as fit once it is released: a run of small messages costs one send on the wire, and
// one wake-up of the reader, instead of one each. Small single frames still leave at once
// (TCP_NODELAY) when the socket is not held.

namespace zv::common {

// Linux TCP_CORK; a no-op where the socket is not TCP.
void hold_tcp_writes(int socket, bool hold);

}  // namespace zv::common
