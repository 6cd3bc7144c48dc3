#pragma once
// One participant device's WebSocket: the join through the session engine, the device's messages
// to the engine, the engine's messages to the device, keep-alive, replacement and sign-off.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "server/server_state.hpp"

namespace zv::server::ws {

// Client texts above this are read (a sign of life) and dropped unparsed.
inline constexpr std::size_t kTextLimit = 65'536;
// Above this the WebSocket layer closes the connection.
inline constexpr std::size_t kMessageLimit = 1 << 20;

// Accepts the upgrade and runs the connection to its end. Until the engine has admitted its join it
// has proved nothing, and the door may close it for a newcomer.
boost::asio::awaitable<void> handle(boost::asio::ip::tcp::socket socket,
                                    boost::beast::http::request<boost::beast::http::empty_body> upgrade,
                                    std::shared_ptr<ServerState> state, door::Pass& pass);

// The sign-off of a joined connection.
boost::asio::awaitable<void> abmelden(ServerState& state, const std::string& client_id, std::uint64_t connection);

}  // namespace zv::server::ws
