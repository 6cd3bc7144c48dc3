/*
 * Connects and shakes hands in the constructor, then leaves reading to one background thread that
 * appends each JSON object to a list under a mutex; queries copy the matching payloads out under
 * the same mutex. The destructor shuts the socket down so that the blocked read fails and the
 * thread can be joined.
 */
#include "support/event_log.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <mutex>
#include <thread>

namespace zv::testing {

struct EventLog::Reader {
  boost::asio::io_context io;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws{io};
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<nlohmann::json> events;
};

EventLog::EventLog(int port) : reader_(std::make_unique<Reader>()) {
  auto& r = *reader_;
  r.ws.next_layer().connect({boost::asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)});
  r.ws.handshake("127.0.0.1", "/events");
  // Started last, so a failed connect or handshake throws while there is no thread to join.
  r.thread = std::thread([&r] {
    for (;;) {
      boost::beast::flat_buffer buf;
      boost::beast::error_code ec;
      r.ws.read(buf, ec);
      if (ec) return;
      auto e = nlohmann::json::parse(boost::beast::buffers_to_string(buf.data()), nullptr, false);
      // Text that does not parse gives a discarded value, not an exception, and is dropped here
      // too.
      if (!e.is_object()) continue;
      std::lock_guard lock(r.mutex);
      r.events.push_back(std::move(e));
    }
  });
}

EventLog::~EventLog() {
  boost::beast::error_code ec;
  reader_->ws.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  reader_->ws.next_layer().close(ec);
  reader_->thread.join();
}

std::vector<nlohmann::json> EventLog::named(const std::string& event) const {
  std::lock_guard lock(reader_->mutex);
  std::vector<nlohmann::json> out;
  for (const auto& e : reader_->events)
    if (e.value("event", "") == event) out.push_back(e.at("payload"));
  return out;
}

}  // namespace zv::testing
