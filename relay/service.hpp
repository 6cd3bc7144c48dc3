#pragma once
// The relay service: HTTP (participant pages, file store, health, self-test) and the WebSocket
// rooms that join one host with its browsers. Runs on one thread; all state lives there.
#include "options.hpp"

namespace zv::relay::service {

// Serves until SIGTERM or SIGINT. The first line on standard output is "listening on URL".
// Returns the process exit code.
int run(const options::Options& options);

}  // namespace zv::relay::service
