/*
 * Opens listening, accepted and outgoing TCP sockets so that their descriptors do not survive an
 * exec. Listening and connecting set the flag through fcntl between open and bind or connect,
 * while accepting gets it from accept4 itself. The two coroutines report failures as error codes,
 * whereas the listening setup throws.
 */
#include "rt/close_on_exec.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <unistd.h>

#include <cerrno>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zv::rt {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

void close_on_exec(int fd) noexcept {
  if (fd < 0) return;
  const int flags = ::fcntl(fd, F_GETFD);
  // The flags are read first so that others already set are kept; a failed read (-1) writes
  // nothing.
  if (flags >= 0) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

void listen_close_on_exec(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
  acceptor.open(endpoint.protocol());
  close_on_exec(acceptor.native_handle());
  // Has to precede bind, which otherwise can fail while old connections on the port linger in
  // TIME_WAIT.
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(asio::socket_base::max_listen_connections);
}

asio::awaitable<std::tuple<boost::system::error_code, tcp::socket>> accept_close_on_exec(
    tcp::acceptor& acceptor, asio::any_io_executor executor) {
  constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
  boost::system::error_code ec;
  // accept4 is called directly, so on a blocking listener an empty queue would hold up the
  // executor's thread instead of giving EAGAIN and reaching the async wait.
  acceptor.non_blocking(true, ec);
  if (ec) co_return std::tuple{ec, tcp::socket(executor)};
  for (;;) {
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      tcp::socket socket(executor);
      const auto protocol = acceptor.local_endpoint(ec).protocol();
      if (!ec) socket.assign(protocol, fd, ec);
      // The socket owns the descriptor only once assign succeeds; until then it must be closed
      // here or it leaks.
      if (ec) ::close(fd);
      co_return std::tuple{ec, std::move(socket)};
    }
    if (errno == EINTR) continue;
    // A connection reset before it was taken leaves nothing to accept: wait for the next.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED)
      co_return std::tuple{boost::system::error_code(errno, boost::system::system_category()), tcp::socket(executor)};
    auto [wec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, use_tuple);
    if (wec) co_return std::tuple{wec, tcp::socket(executor)};
  }
}

asio::awaitable<boost::system::error_code> connect_close_on_exec(tcp::socket& socket,
                                                                 tcp::resolver::results_type endpoints) {
  constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
  // Stays the result when the endpoint list is empty; otherwise the last endpoint's error is
  // returned.
  boost::system::error_code last = asio::error::host_not_found;
  for (const auto& entry : endpoints) {
    boost::system::error_code ignored;
    // A failed connect leaves the socket open, and opening an open socket is an error, so each
    // round starts closed.
    socket.close(ignored);
    socket.open(entry.endpoint().protocol(), last);
    if (last) continue;
    close_on_exec(socket.native_handle());
    auto [ec] = co_await socket.async_connect(entry.endpoint(), use_tuple);
    last = ec;
    if (!ec) co_return ec;
  }
  co_return last;
}

}  // namespace zv::rt
