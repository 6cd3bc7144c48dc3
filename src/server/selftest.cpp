/*
 * Checks whether another device can reach this host: a start call returns a link and its QR code,
 * the device opens the link, and status calls report whether that happened. Without a relay
 * address a small HTTP server is opened here and `hit` records the visit in the shared
 * `ProbeState`. With one, the link points at the relay, and each status call asks the relay until
 * it has seen the visit. `ProbeManager` holds at most one probe, so a start first stops the one
 * before; the server's coroutines share the state and may outlive the probe.
 */
#include "server/selftest.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/http_client.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "rt/close_on_exec.hpp"
#include "rt/oneshot.hpp"
#include "rt/runtime.hpp"
#include "server/adapters.hpp"
#include "server/crypto.hpp"
#include "server/qr.hpp"

namespace zv::server::selftest {

// Held by a local probe only; a message through it makes `stop_when_told` close the listener.
struct Shutdown {
  rt::oneshot::Sender<bool> sender;
};

// Defaulted here, below the definition of `Shutdown`, because destroying or replacing the pointer
// to it needs the complete type.
Probe::Probe() = default;
Probe::Probe(Probe&&) noexcept = default;
Probe& Probe::operator=(Probe&&) noexcept = default;
Probe::~Probe() = default;

std::optional<Probe> ProbeManager::take() {
  std::lock_guard lock(mutex_);
  auto out = std::move(probe_);
  // Moving from an optional leaves it engaged with a moved-from probe; without the reset the
  // manager would still seem to hold one.
  probe_.reset();
  return out;
}

void ProbeManager::put(Probe probe) {
  // Declared outside the locked block, so the old probe is destroyed after the mutex is released.
  std::optional<Probe> old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(probe_);
    probe_ = std::move(probe);
  }
  // `old` stops its server as it goes.
}

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
// Errors come back as a value beside the result instead of being thrown through the coroutine.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kInvalidLink = "<!doctype html><meta charset=utf-8><body>Ungültiger Test-Link.";
constexpr std::string_view kConfirmation =
    "<!doctype html>"
    "<meta charset=utf-8>"
    "<meta name=viewport content=\"width=device-width, initial-scale=1\">"
    "<body style=\"font-family:system-ui;text-align:center;padding:40px\">"
    "<div style=\"font-size:64px\">✓</div>"
    "<h2>Verbindung funktioniert</h2>"
    "<p>Dieses Ger&auml;t erreicht den Laptop. Zur&uuml;ck zur Seite Verbindung.</p>";
// The expected answers are single words, so a longer body already shows that something else is
// answering.
constexpr std::size_t kRelayBodyLimit = 4096;
constexpr std::uint32_t kHeaderLimit = 8 * 1024;
// Set once per connection: reading the header and writing the answer share these ten seconds.
constexpr auto kRequestTimeout = std::chrono::seconds(10);

// Two lower-case digits per byte, so 16 random bytes give 32 characters. The loop variable is
// unsigned, which keeps `b >> 4` within 0 to 15.
std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

// Trailing slashes go, since the caller appends a path that begins with one.
std::string relay_base(std::string_view text) {
  auto base = common::text::trim(text);
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

std::string no_relay_text() {
  return std::string(
      tr("Unter dieser Adresse antwortet kein ZentaVio-Relay", "No ZentaVio relay answers at this address"));
}

Antwort route(ProbeState& st, http::verb method, std::string_view target, std::string_view peer) {
  // The query is cut off first: "/selftest/ab12?x=1" leaves the segment "ab12". An empty segment
  // or one with a further slash gets 404, and only then is the method judged.
  const auto path = target.substr(0, target.find('?'));
  constexpr std::string_view prefix = "/selftest/";
  if (!path.starts_with(prefix)) return Antwort{404, {}, {}};
  const auto segment = path.substr(prefix.size());
  if (segment.empty() || segment.find('/') != std::string_view::npos) return Antwort{404, {}, {}};
  if (method != http::verb::get) return Antwort{405, {}, {}};
  return hit(st, segment, peer);
}

// One request per connection: the server can stop as soon as the answers in flight are written.
asio::awaitable<void> visit(tcp::socket socket, std::shared_ptr<ProbeState> st) {
  boost::system::error_code ec;
  // Read before the socket moves into the stream. The overload with `ec` does not throw if the
  // peer is already gone.
  const auto peer = socket.remote_endpoint(ec).address().to_string();
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(kHeaderLimit);
  stream.expires_after(kRequestTimeout);
  auto [read_ec, n] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
  // A timeout, an oversized header or a dropped connection ends the visit without an answer.
  if (read_ec) co_return;
  const auto& req = parser.get();
  const auto a = route(*st, req.method(), std::string_view(req.target().data(), req.target().size()), peer);
  http::response<http::string_body> res{static_cast<http::status>(a.status), req.version()};
  if (!a.content_type.empty()) res.set(http::field::content_type, a.content_type);
  res.set(http::field::cache_control, "no-store");
  res.body() = a.body;
  res.keep_alive(false);
  res.prepare_payload();
  auto written = http::async_write(stream, res, use_tuple);
  co_await std::move(written);
  // Tells the client that nothing more follows; an error no longer matters, as the answer has been
  // written.
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> serve(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<ProbeState> st) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    auto accept = rt::accept_close_on_exec(*acceptor, asio::make_strand(rt::io()));
    auto [ec, socket] = co_await std::move(accept);
    if (ec) {
      // A closed acceptor is the normal end, brought about by `stop_when_told`; other errors keep
      // the loop running.
      if (!acceptor->is_open()) co_return;
      // Out of descriptors or an aborted handshake: try again shortly.
      pause.expires_after(std::chrono::milliseconds(50));
      co_await pause.async_wait(use_tuple);
      continue;
    }
    // Taken in a statement of its own because call arguments have no fixed order and one of them
    // moves the socket.
    auto ex = socket.get_executor();
    asio::co_spawn(ex, visit(std::move(socket), st), asio::detached);
  }
}

asio::awaitable<void> stop_when_told(rt::oneshot::Receiver<bool> rx, std::shared_ptr<tcp::acceptor> acceptor,
                                     asio::strand<asio::io_context::executor_type> strand) {
  auto told = rx.recv();
  co_await std::move(told);
  // The accept loop runs on this strand and an acceptor must not be used from two threads at once,
  // so the close is posted there. It makes the pending accept fail, and `serve` then returns.
  asio::post(strand, [acceptor] {
    boost::system::error_code ignored;
    acceptor->close(ignored);
  });
}

std::shared_ptr<tcp::acceptor> open_listener(const Options& options,
                                             asio::strand<asio::io_context::executor_type> strand) {
  boost::system::error_code ec;
  const auto address = asio::ip::make_address_v4(options.bind_address, ec);
  if (ec) return nullptr;
  // Ports are tried in the given order, each with a fresh acceptor, so nothing from a failed
  // attempt carries over. Null means a malformed IPv4 address or no port that could be opened.
  for (const auto port : options.ports) {
    auto a = std::make_shared<tcp::acceptor>(strand);
    const tcp::endpoint ep(address, port);
    try {
      rt::listen_close_on_exec(*a, ep);
      return a;
    } catch (const boost::system::system_error&) {
      // busy or refused: the next port
    }
  }
  return nullptr;
}

nlohmann::json start_answer(const std::string& url) { return {{"qr_svg", qr_svg(url)}, {"url", url}}; }

nlohmann::json start_relay(ProbeManager& mgr, std::shared_ptr<ProbeState> state, const std::string& relay_url) {
  // The random segment is the only thing tying the link to the later status query; no server is
  // started here and `shutdown` stays empty.
  const auto url = relay_base(relay_url) + "/selftest/" + hex(crypto::random_bytes(16));
  auto answer = start_answer(url);
  Probe probe;
  probe.url = url;
  probe.status_url = url + "/status";
  probe.state = std::move(state);
  mgr.put(std::move(probe));
  return answer;
}

nlohmann::json start_local(ProbeManager& mgr, std::shared_ptr<ProbeState> state) {
  // Set before the server starts and not changed afterwards, so `hit` can read it without a lock.
  state->nonce = hex(crypto::random_bytes(4));
  auto strand = asio::make_strand(rt::io());
  auto acceptor = open_listener(mgr.options(), strand);
  if (!acceptor) throw AppError::invalid(no_free_port(mgr.options().ports));
  const auto port = acceptor->local_endpoint().port();
  const auto url = "http://" + link_address() + ":" + std::to_string(port) + "/selftest/" + state->nonce;
  // Built before anything is spawned: if it throws, the acceptor closes with its last pointer and
  // no probe is stored.
  auto answer = start_answer(url);
  auto [tx, rx] = rt::oneshot::channel<bool>();
  asio::co_spawn(strand, serve(acceptor, state), asio::detached);
  asio::co_spawn(rt::io(), stop_when_told(std::move(rx), acceptor, strand), asio::detached);
  Probe probe;
  probe.shutdown = std::make_unique<Shutdown>(Shutdown{std::move(tx)});
  probe.url = url;
  probe.state = std::move(state);
  mgr.put(std::move(probe));
  return answer;
}

}  // namespace

Antwort hit(ProbeState& state, std::string_view segment, std::string_view peer) {
  // A wrong segment still gets status 200, with a page that says so, and leaves `seen` untouched.
  if (segment != state.nonce) return Antwort{200, std::string(kHtml), std::string(kInvalidLink)};
  state.seen.exchange(true);
  {
    // `from` is a string that status calls read from elsewhere, hence the mutex; a later visit
    // replaces the earlier address.
    std::lock_guard lock(state.from_mutex);
    state.from = std::string(peer);
  }
  return Antwort{200, std::string(kHtml), std::string(kConfirmation)};
}

std::expected<bool, std::string> relay_seen(const std::string& status_url, std::chrono::milliseconds limit) {
  common::http::Request request;
  request.url = status_url;
  request.timeout = limit;
  // Connecting may not take longer than the whole request is allowed to.
  request.connect_timeout = std::min<std::chrono::milliseconds>(limit, request.connect_timeout);
  // Error statuses must arrive as responses, so that 404 can get its own message below.
  request.fail_on_status = false;
  request.max_body = kRelayBodyLimit;
  const auto response = common::http::fetch(request);
  if (!response) {
    // Recognised by the exact wording of the HTTP client's error; if that wording changes, this
    // case falls through to the general network message.
    if (response.error().text == "response body too large") return std::unexpected(no_relay_text());
    return std::unexpected(error::netz_fehler(response.error()));
  }
  if (response->status == 404)
    return std::unexpected(std::string(tr("Dieses Relay kennt die Erreichbarkeitsprüfung noch nicht",
                                          "This relay does not support the reachability check yet")));
  if (response->status >= 400) return std::unexpected(no_relay_text());
  const auto body = common::text::trim(response->body);
  // False means the relay is still waiting for the visit; anything but these two words is taken as
  // no relay.
  if (body == "waiting") return false;
  if (body == "seen") return true;
  return std::unexpected(no_relay_text());
}

nlohmann::json reachability_start(ProbeManager& mgr, const std::optional<std::string>& relay_url) {
  // The old listener closes asynchronously, so its port may still be taken when the new one is
  // opened; the next port in the list then serves.
  reachability_stop(mgr);
  auto state = std::make_shared<ProbeState>();
  if (relay_url) return start_relay(mgr, std::move(state), *relay_url);
  return start_local(mgr, std::move(state));
}

nlohmann::json reachability_status(ProbeManager& mgr) {
  struct Blick {
    std::string url;
    std::optional<std::string> status_url;
    std::shared_ptr<ProbeState> state;
  };
  // Copies what is needed, so the relay request below runs outside `with`, and the shared state
  // stays alive if the probe is stopped meanwhile.
  auto blick = mgr.with([](std::optional<Probe>& p) -> std::optional<Blick> {
    if (!p) return std::nullopt;
    return Blick{p->url, p->status_url, p->state};
  });
  if (!blick) return {{"running", false}, {"seen", false}};
  if (blick->status_url && !blick->state->seen.load()) {
    std::expected<bool, std::string> result;
    try {
      result = relay_seen(*blick->status_url, mgr.options().relay_limit);
    } catch (const std::exception& e) {
      // A failed query becomes the answer's "error" text while "running" stays true, so a later
      // call can ask again.
      result = std::unexpected(std::string(e.what()));
    }
    const bool seen = result && *result;
    // Remembered, so later calls skip the relay and take the path below.
    if (seen) blick->state->seen.exchange(true);
    return {{"error", result ? nlohmann::json(nullptr) : nlohmann::json(result.error())},
            {"from", nullptr},
            {"running", true},
            {"seen", seen},
            {"url", blick->url}};
  }
  const bool seen = blick->state->seen.load();
  std::optional<std::string> from;
  {
    std::lock_guard lock(blick->state->from_mutex);
    from = blick->state->from;
  }
  // For a relay probe "from" is null here too, because only `hit` fills it in.
  return {{"from", from ? nlohmann::json(*from) : nlohmann::json(nullptr)},
          {"running", true},
          {"seen", seen},
          {"url", blick->url}};
}

void reachability_stop(ProbeManager& mgr) {
  auto probe = mgr.take();
  // A relay probe has nothing to signal, and a second stop finds no probe at all.
  if (probe && probe->shutdown) probe->shutdown->sender.send(true);
}

}  // namespace zv::server::selftest
