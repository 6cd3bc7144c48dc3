/*
 * Sets or clears TCP_CORK on one socket; a failing setsockopt is ignored.
 */
#include "common/tcp_writes.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace zv::common {

void hold_tcp_writes(int socket, bool hold) {
  const int on = hold ? 1 : 0;
  (void)::setsockopt(socket, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

}  // namespace zv::common
