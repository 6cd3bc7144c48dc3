/*
 * Opens the WebSocket to the relay and wraps it, plain or TLS, in one template class behind the
 * RelaySocket interface. An address is split into its parts first; then a coroutine on a fresh
 * strand resolves, connects, does the TLS handshake if asked for, and then the WebSocket
 * handshake. One timer on the same strand covers all these steps and, on expiry, cancels the
 * resolver or closes the transport, which makes the pending step fail. Because the timer and the
 * steps share the strand, their common state needs no lock. After the handshakes the library's own
 * timeouts are switched off, so later reads and writes have no time limit here.
 */
#include "server/relay_socket.hpp"

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "common/error.hpp"
#include "common/http_client.hpp"
#include "common/tcp_writes.hpp"
#include "rt/close_on_exec.hpp"
#include "rt/runtime.hpp"

namespace zv::server::relay_socket {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
// Completions deliver their error code as a value in a tuple; without this a failed operation
// would throw out of the coroutine.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct Address {
  bool secure = false;
  std::string host;
  std::string port;
  // Path and query together; it begins with "/" once parsed.
  std::string target;
};

// Splits a ws or wss address into host, port and target, or gives nothing for another scheme, an
// unclosed bracket or an empty host. The port is kept as text and not checked here; a bad one
// fails later in the resolver.
std::optional<Address> parse_address(std::string_view text) {
  Address a;
  if (text.starts_with("wss://")) {
    a.secure = true;
    text.remove_prefix(6);
  } else if (text.starts_with("ws://")) {
    text.remove_prefix(5);
  } else {
    return std::nullopt;
  }
  const auto slash = text.find_first_of("/?");
  std::string_view authority = text.substr(0, slash);
  a.target = slash == std::string_view::npos ? "/" : std::string(text.substr(slash));
  // A query may follow the host directly, but a request target has to start with a slash: "?x=1"
  // becomes "/?x=1".
  if (a.target.front() == '?') a.target.insert(0, "/");
  std::string_view port;
  // An IPv6 host contains colons itself, so its end is found by the bracket, and the brackets are
  // dropped. Only a colon with the port may follow it.
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    a.host = std::string(authority.substr(1, close - 1));
    const auto rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else {
    const auto colon = authority.rfind(':');
    // Without a colon the position is npos, and substr then takes the whole authority as the host.
    a.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (a.host.empty()) return std::nullopt;
  // A missing port and a bare trailing colon both end up with the scheme's default.
  a.port = port.empty() ? (a.secure ? "443" : "80") : std::string(port);
  return a;
}

template <class Stream>
class Socket final : public RelaySocket, public std::enable_shared_from_this<Socket<Stream>> {
 public:
  template <class... Args>
  explicit Socket(Args&&... args) : ws_(std::forward<Args>(args)...) {}

  websocket::stream<Stream>& ws() { return ws_; }

  asio::any_io_executor executor() override { return ws_.get_executor(); }

  // The text is taken by value so that it lives in this coroutine's frame until the write has
  // completed; the buffer passed to the write only points into it.
  asio::awaitable<boost::system::error_code> write_text(std::string text) override {
    ws_.text(true);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(text), use_tuple);
    co_return ec;
  }
  asio::awaitable<boost::system::error_code> ping() override {
    auto [ec] = co_await ws_.async_ping({}, use_tuple);
    co_return ec;
  }
  asio::awaitable<boost::system::error_code> close() override {
    auto [ec] = co_await ws_.async_close(websocket::close_code::normal, use_tuple);
    co_return ec;
  }
  // Reads one whole message into a buffer of its own. The peer's close handshake gives Closed, any
  // other error Failed with its text, so callers get no exception for a broken connection.
  asio::awaitable<Message> read() override {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await ws_.async_read(buffer, use_tuple);
    Message m;
    if (ec == websocket::error::closed) {
      m.kind = Message::Kind::Closed;
    } else if (ec) {
      m.kind = Message::Kind::Failed;
      m.error = ec.message();
    } else {
      m.kind = ws_.got_text() ? Message::Kind::Text : Message::Kind::Binary;
      m.data = beast::buffers_to_string(buffer.data());
    }
    co_return m;
  }
  void hold_writes(bool hold) override {
    common::hold_tcp_writes(beast::get_lowest_layer(ws_).socket().native_handle(), hold);
  }
  // Errors are ignored because the socket may not be connected yet or may already be gone. The
  // close makes outstanding operations complete with an error.
  void abort() override {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }
  void on_control(std::function<void(bool)> callback) override {
    // Beast runs this callback from within a read, so pings and pongs are reported only while one
    // is in progress. Close frames are not passed on; they show up as the read's result.
    ws_.control_callback([callback = std::move(callback)](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) callback(true);
      if (kind == websocket::frame_type::pong) callback(false);
    });
  }

 private:
  websocket::stream<Stream> ws_;
};

using PlainSocket = Socket<beast::tcp_stream>;
using TlsSocket = Socket<beast::ssl_stream<beast::tcp_stream>>;

// The context is built once, on first use, and shared by all TLS connections. Verifying the peer
// checks the certificate chain; the host name is checked per connection in connect_on.
ssl::context& client_tls() {
  static ssl::context ctx = [] {
    ssl::context c(ssl::context::tls_client);
    c.set_default_verify_paths();
    c.set_verify_mode(ssl::verify_peer);
    return c;
  }();
  return ctx;
}

// Sets up the stream once its handshake is done: no timeouts or automatic pings from the library,
// a message above the limit fails the read, and each written message leaves as a single frame.
template <class S>
void prepare(S& socket, std::size_t message_limit) {
  auto& ws = socket.ws();
  beast::get_lowest_layer(ws).expires_never();
  websocket::stream_base::timeout t{};
  t.handshake_timeout = websocket::stream_base::none();
  t.idle_timeout = websocket::stream_base::none();
  t.keep_alive_pings = false;
  ws.set_option(t);
  ws.read_message_max(message_limit);
  ws.auto_fragment(false);
}

using Result = std::expected<std::shared_ptr<RelaySocket>, ConnectFailure>;

// The steps' shared deadline: when it passes, the transport is closed and the pending step fails.
struct Deadline {
  bool timed_out = false;
  // Empty until a socket exists and again once the attempt is over. It holds the socket weakly, so
  // the timer does not keep it alive.
  std::function<void()> abort;
};

// Acknowledgements go out in runs of small frames: none may wait for the relay's acknowledgement
// of the one before.
template <class Stream>
void send_at_once(Stream& stream) {
  boost::system::error_code ignored;
  stream.socket().set_option(asio::ip::tcp::no_delay(true), ignored);
}

// Runs on the given strand, which the resolver, timer and socket also use. Each step is followed
// by a check of both its error and the deadline, since a step can complete successfully just as
// the time runs out.
asio::awaitable<Result> connect_on(asio::strand<asio::io_context::executor_type> strand, Address address,
                                   std::chrono::milliseconds limit, std::size_t message_limit) {
  auto state = std::make_shared<Deadline>();
  auto resolver = std::make_shared<tcp::resolver>(strand);
  asio::steady_timer timer(strand);
  timer.expires_after(limit);
  // The handler owns its share of the state and the resolver because it can still run after this
  // coroutine has returned. An error code here means the timer was cancelled.
  timer.async_wait([state, resolver](boost::system::error_code ec) {
    if (ec) return;
    state->timed_out = true;
    resolver->cancel();
    if (state->abort) state->abort();
  });
  // After a timeout the step's error is only a consequence of the closed transport, so the text
  // stays empty and the flag carries the reason.
  auto fail = [&](const boost::system::error_code& ec) {
    timer.cancel();
    state->abort = nullptr;
    return Result(std::unexpect,
                  ConnectFailure{state->timed_out, state->timed_out ? std::string() : connect_failure_text(ec)});
  };

  auto [rec, endpoints] = co_await resolver->async_resolve(address.host, address.port, use_tuple);
  if (rec || state->timed_out) co_return fail(rec);
  const std::string host_header = address.host + ":" + address.port;
  std::shared_ptr<RelaySocket> out;
  if (address.secure) {
    auto socket = std::make_shared<TlsSocket>(strand, client_tls());
    state->abort = [weak = std::weak_ptr<TlsSocket>(socket)] {
      if (auto s = weak.lock()) s->abort();
    };
    auto& tls = socket->ws().next_layer();
    auto cec = co_await rt::connect_close_on_exec(beast::get_lowest_layer(tls).socket(), endpoints);
    if (cec || state->timed_out) co_return fail(cec);
    send_at_once(beast::get_lowest_layer(tls));
    // Both the server name and the name check have to be in place before the TLS handshake: the
    // first is sent in its opening message, the second is consulted while the certificate is
    // verified.
    if (!SSL_set_tlsext_host_name(tls.native_handle(), address.host.c_str()))
      co_return fail(boost::system::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
    tls.set_verify_callback(ssl::host_name_verification(address.host));
    auto [hec] = co_await tls.async_handshake(ssl::stream_base::client, use_tuple);
    if (hec || state->timed_out) co_return fail(hec);
    auto [wec] = co_await socket->ws().async_handshake(host_header, address.target, use_tuple);
    if (wec || state->timed_out) co_return fail(wec);
    prepare(*socket, message_limit);
    out = socket;
  } else {
    auto socket = std::make_shared<PlainSocket>(strand);
    state->abort = [weak = std::weak_ptr<PlainSocket>(socket)] {
      if (auto s = weak.lock()) s->abort();
    };
    auto cec = co_await rt::connect_close_on_exec(beast::get_lowest_layer(socket->ws()).socket(), endpoints);
    if (cec || state->timed_out) co_return fail(cec);
    send_at_once(beast::get_lowest_layer(socket->ws()));
    auto [wec] = co_await socket->ws().async_handshake(host_header, address.target, use_tuple);
    if (wec || state->timed_out) co_return fail(wec);
    prepare(*socket, message_limit);
    out = socket;
  }
  // Cancelling does not recall a handler that is already queued. With abort cleared, such a
  // handler can no longer close the socket being handed out.
  timer.cancel();
  state->abort = nullptr;
  if (state->timed_out) co_return Result(std::unexpect, ConnectFailure{true, {}});
  co_return out;
}

}  // namespace

// Sorts the error into the HTTP client's kinds of failure, so both share the same wording. Only
// the Io kind carries the system's error number; an error outside the lists stays Other with the
// library's text.
std::string connect_failure_text(const boost::system::error_code& ec) {
  namespace e = asio::error;
  using Kind = common::http::Failure::Kind;
  common::http::Failure f{Kind::Other, 0, 0, ec.message()};
  if (ec == e::host_not_found || ec == e::host_not_found_try_again || ec == e::no_data || ec == e::no_recovery)
    f.kind = Kind::Resolve;
  else if (ec == e::timed_out)
    f.kind = Kind::Timeout;
  else if (ec == e::connection_refused || ec == e::connection_reset || ec == e::connection_aborted ||
           ec == e::broken_pipe || ec == e::host_unreachable || ec == e::network_unreachable || ec == e::network_down) {
    f.kind = Kind::Io;
    f.os_error = ec.value();
  } else if (ec == e::eof || ec == boost::asio::ssl::error::stream_truncated)
    f.kind = Kind::UnexpectedEof;
  return error::netz_fehler(f);
}

// A malformed address fails before any network work. The attempt is spawned on its own strand,
// while the caller's coroutine resumes on its own executor with the result.
asio::awaitable<Result> connect(std::string address, std::chrono::milliseconds limit, std::size_t message_limit) {
  auto parsed = parse_address(address);
  if (!parsed) co_return Result(std::unexpect, ConnectFailure{false, "invalid relay address"});
  auto strand = asio::make_strand(rt::link_io());
  auto attempt =
      asio::co_spawn(strand, connect_on(strand, std::move(*parsed), limit, message_limit), asio::use_awaitable);
  co_return co_await std::move(attempt);
}

}  // namespace zv::server::relay_socket
