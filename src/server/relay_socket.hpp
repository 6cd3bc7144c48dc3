#pragma once
// The host's WebSocket to the internet relay, plain (ws) or over TLS (wss), behind one interface so
// the connection, the bridge and the writer need not know which. One read and one write may be
// outstanding at a time; every operation runs on the socket's own strand.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace zv::server::relay_socket {

struct Message {
  enum class Kind { Text, Binary, Closed, Failed };
  Kind kind = Kind::Failed;
  std::string data;
  std::string error;  // the read error's text when Failed
};

class RelaySocket {
 public:
  virtual ~RelaySocket() = default;

  virtual boost::asio::any_io_executor executor() = 0;
  virtual boost::asio::awaitable<boost::system::error_code> write_text(std::string text) = 0;
  virtual boost::asio::awaitable<boost::system::error_code> ping() = 0;
  // A normal close message; the socket is unusable afterwards.
  virtual boost::asio::awaitable<boost::system::error_code> close() = 0;
  virtual boost::asio::awaitable<Message> read() = 0;
  // While held, written frames gather in the transport and leave together when released.
  virtual void hold_writes(bool hold) = 0;
  // Closes the transport at once: pending operations fail.
  virtual void abort() = 0;
  // Called on the strand for every ping (true) or pong (false) the peer sends.
  virtual void on_control(std::function<void(bool ping)> callback) = 0;
};

struct ConnectFailure {
  bool timed_out = false;
  std::string text;
};

// A failed step of opening the socket in the program's own words (the resolver's and the
// system's texts are not the teacher's language).
std::string connect_failure_text(const boost::system::error_code& ec);

// Opens the WebSocket at a ws:// or wss:// address within `limit` (resolve, connect, TLS and
// WebSocket handshakes). wss checks the certificate against the system store (SSL_CERT_FILE is
// honoured) and the host name, and sends the host name for SNI.
boost::asio::awaitable<std::expected<std::shared_ptr<RelaySocket>, ConnectFailure>> connect(
    std::string address, std::chrono::milliseconds limit, std::size_t message_limit);

}  // namespace zv::server::relay_socket
