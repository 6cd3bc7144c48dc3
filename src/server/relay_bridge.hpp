#pragma once
// One run of the host connection to the relay: frames are read ahead and opened, handed to the
// run's messages (relay_messages), and the engine's events are routed to the browsers through the
// writer (relay_routing); uploads are fetched from the relay's file store (relay_uploads).
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "server/relay_host.hpp"
#include "server/relay_writer.hpp"

namespace zv::server::relay_bridge {

using relay_host::Exit;

struct RunResult {
  Exit exit;
  relay_writer::Medien medien;
};

// Runs until the connection is lost, replaced or no longer needed, on a strand of its own: the
// socket's strand only reads and writes.
boost::asio::awaitable<RunResult> bridge(relay_host::Ctx& ctx, std::shared_ptr<relay_socket::RelaySocket> socket,
                                         relay_writer::Medien medien);

}  // namespace zv::server::relay_bridge
