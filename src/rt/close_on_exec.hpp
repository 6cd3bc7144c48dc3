#pragma once
// Every socket the program opens is closed on exec: the web views start child processes, and a
// listening port or a connection they inherit would stay open (and keep answering nothing) after the
// program itself has closed it. Asio opens and accepts without the flag, so these do it.

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <tuple>

namespace zv::rt {

// Marks the descriptor close-on-exec.
void close_on_exec(int fd) noexcept;

// Opens, marks, binds and listens; throws boost::system::system_error like the acceptor itself.
void listen_close_on_exec(boost::asio::ip::tcp::acceptor& acceptor, const boost::asio::ip::tcp::endpoint& endpoint);

// The next connection, accepted with the flag already set (no other thread's exec can slip between
// the accept and the flag), its socket bound to `executor` (taken by value: the coroutine outlives
// the caller's temporaries).
boost::asio::awaitable<std::tuple<boost::system::error_code, boost::asio::ip::tcp::socket>> accept_close_on_exec(
    boost::asio::ip::tcp::acceptor& acceptor, boost::asio::any_io_executor executor);

// Connects to the first endpoint that accepts, each socket marked before its connect.
boost::asio::awaitable<boost::system::error_code> connect_close_on_exec(
    boost::asio::ip::tcp::socket& socket, boost::asio::ip::tcp::resolver::results_type endpoints);

}  // namespace zv::rt
