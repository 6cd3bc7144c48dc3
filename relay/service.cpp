#include "service.hpp"

#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "common/embedded.hpp"
#include "common/tcp_writes.hpp"
#include "file_store.hpp"
#include "reservations.hpp"
#include "rooms.hpp"
#include "server/body_pace.hpp"
#include "server/door.hpp"
#include "server/transfer_slots.hpp"
#include "server/spa.hpp"

namespace zv::relay::service {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

constexpr unsigned kMaxTransfers = 64;
// One address's share of the transfers: a class behind one school address still moves 16 files at once.
constexpr unsigned kTransfersPerAddress = 16;
// Places for short transfers alone, beside the others.
constexpr unsigned kKeptForShortTransfers = 16;
constexpr auto kHelloTimeout = 10s;
// A class of 500 behind one school address holds a WebSocket each and fetches files beside it.
constexpr server::door::Rules kDoor{.per_address = 1536, .first_request = std::chrono::milliseconds(10s)};
constexpr std::string_view kBundle = "participant";

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The threads that carry connections: as many as the process may run on. Each has an event loop
// of its own and a connection stays on one loop for its life, so a connection's own state needs no
// lock; what connections share (the rooms, the file store) is locked, and a frame for a
// connection on another loop is posted to that loop.
int thread_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int usable = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
  return std::clamp(usable, 1, 16);
}

struct Service {
  options::Options options;
  reservations::Book book;
  file_store::Store store;
  rooms::Relay relay;
  std::shared_ptr<server::transfer_slots::Slots> transfers =
      std::make_shared<server::transfer_slots::Slots>(kMaxTransfers, kTransfersPerAddress, kKeptForShortTransfers);
  // Last, so that the connections still queued on the loops go before what they use.
  std::vector<std::unique_ptr<net::io_context>> loops;
  std::atomic<std::size_t> next_loop = 0;

  Service(const options::Options& o, int threads)
      : options(o),
        book(o.data_dir / "rooms.json", now_seconds()),
        store(o.data_dir / "files", file_store::Limits{o.room_files_mib << 20, o.files_mib << 20}),
        relay(o.room_limit, book, store, now_seconds) {
    for (int i = 0; i < threads; ++i) loops.push_back(std::make_unique<net::io_context>(1));
  }

  net::io_context& main_loop() { return *loops.front(); }
  // New connections go to the loops in turn.
  net::io_context& loop_for_next() { return *loops[next_loop++ % loops.size()]; }
};

// --- WebSocket connections --------------------------------------------------------------------

template <class Stream>
class WsPeer final : public rooms::Peer, public std::enable_shared_from_this<WsPeer<Stream>> {
 public:
  WsPeer(Service& service, Stream&& stream, bool host, std::string addr)
      : service_(service), ws_(std::move(stream)), hello_timer_(ws_.get_executor()) {
    is_host = host;
    address = std::move(addr);
  }

  net::awaitable<void> run(http::request<http::empty_body>&& request, server::door::Pass& pass) {
    auto self = this->shared_from_this();
    // Until it has greeted as a host or holds its place in a room it has proved nothing.
    const auto [alive, close] = server::door::closer(beast::get_lowest_layer(ws_).socket());
    pass.unjoined(close);
    proved_ = pass.proved();
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(is_host ? rooms::kHostLimit : rooms::kBrowserHardLimit);
    ws_.auto_fragment(false);
    const auto [accept_ec] = co_await ws_.async_accept(request, use_tuple);
    if (accept_ec) co_return;
    ws_.text(true);
    hello_timer_.expires_after(kHelloTimeout);
    hello_timer_.async_wait([weak = std::weak_ptr<WsPeer>(self)](beast::error_code ec) {
      if (ec) return;
      if (auto p = weak.lock()) p->service_.relay.on_hello_timeout(p);
    });

    beast::flat_buffer buffer;
    for (;;) {
      const auto [ec, n] = co_await ws_.async_read(buffer, use_tuple);
      if (ec) break;
      if (ws_.got_text()) {
        const auto data = buffer.cdata();
        service_.relay.on_text(self, std::string_view(static_cast<const char*>(data.data()), data.size()));
      }
      buffer.consume(buffer.size());
      if (buffer.capacity() > 64 * 1024) buffer.shrink_to_fit();
    }
    hello_timer_.cancel();
    closed_ = true;
    drop_queue();
    service_.relay.on_closed(self);
  }

  // The rooms call these from any loop, in the order their lock gives: the work runs on this
  // connection's own loop in that order. From the connection's own loop it runs at once, since a
  // post from inside a loop waits in that thread's own queue and would fall behind a frame posted
  // from another loop meanwhile (a room's message ahead of the browser's "hello_ok").
  void send(rooms::Shared frame) override {
    net::dispatch(ws_.get_executor(), [self = this->shared_from_this(), frame = std::move(frame)]() mutable {
      self->queue(std::move(frame));
    });
  }

  void finish() override {
    net::dispatch(ws_.get_executor(), [self = this->shared_from_this()] { self->finish_here(); });
  }

  void proved() override {
    if (proved_) proved_();
  }

 private:
  void queue(rooms::Shared frame) {
    if (closed_ || finishing_) return;
    // The backlog behind the frame on the wire may not pass the limit; one large frame alone may
    // always wait, as host messages are larger than the limit.
    const auto in_flight = writing_ ? queue_.front()->size() : 0;
    const bool waiting = queue_.size() > (writing_ ? 1u : 0u);
    if (waiting && queued_ - in_flight + frame->size() > rooms::kQueueLimit) {
      // A host's queue holds what its browsers send, which the rooms hold back when it is full;
      // what still comes is dropped rather than the host cut.
      if (is_host) return;
      std::cerr << "relay: connection closed, its outgoing queue passed 8 MiB" << std::endl;
      abort();
      return;
    }
    queued_ += frame->size();
    backlog.store(queued_);
    queue_.push_back(std::move(frame));
    if (!writing_) write_next();
  }

  void finish_here() {
    if (closed_ || finishing_) return;
    finishing_ = true;
    hello_timer_.cancel();
    if (!writing_) close_now();
  }

  // A write in flight still reads the front buffer; it is dropped when that write completes.
  void drop_queue() {
    if (!writing_) queue_.clear();
    queued_ = 0;
    backlog.store(0);
  }

  void abort() {
    closed_ = true;
    drop_queue();
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

  // Frames waiting behind the one going out are held in the kernel until the queue is empty, so a
  // burst leaves in as few segments as fit and the peer reads it in one wake-up, not one a frame.
  void write_next() {
    writing_ = true;
    if (!held_ && queue_.size() > 1) hold_writes(true);
    ws_.async_write(net::buffer(*queue_.front()),
                    [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->wrote(ec); });
  }

  void wrote(beast::error_code ec) {
    writing_ = false;
    if (closed_) {
      queue_.clear();
      return;
    }
    if (ec) return abort();
    queued_ -= queue_.front()->size();
    backlog.store(queued_);
    queue_.pop_front();
    if (!queue_.empty()) return write_next();
    if (held_) hold_writes(false);
    if (finishing_) close_now();
  }

  void hold_writes(bool hold) {
    held_ = hold;
    common::hold_tcp_writes(beast::get_lowest_layer(ws_).socket().native_handle(), hold);
  }

  void close_now() {
    if (closed_) return;
    closed_ = true;
    // A peer that never answers the close handshake is cut off by the stream's timeout.
    ws_.async_close(websocket::close_code::normal, [self = this->shared_from_this()](beast::error_code) {});
  }

  Service& service_;
  websocket::stream<Stream> ws_;
  std::function<void()> proved_;
  net::steady_timer hello_timer_;
  std::deque<rooms::Shared> queue_;
  std::size_t queued_ = 0;
  bool writing_ = false;
  bool held_ = false;
  bool finishing_ = false;
  bool closed_ = false;
};

// --- HTTP -------------------------------------------------------------------------------------

using Request = http::request<http::empty_body>;
using Response = http::response<http::string_body>;

Response answer(const Request& req, http::status status, std::string body = {},
                std::string_view type = "text/plain; charset=utf-8") {
  Response res{status, req.version()};
  res.set(http::field::server, "zentavio-relay");
  res.set(http::field::content_type, type);
  res.set("X-Content-Type-Options", "nosniff");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

// A file of the participant bundle, in the gzip form the build packed when the browser takes it.
Response bundle_file(const Request& req, const common::embedded::File& file, std::string_view type) {
  auto sent = server::spa::versand(file, req[http::field::accept_encoding]);
  auto res = answer(req, http::status::ok, std::string(sent.body), type);
  for (const auto& [name, value] : sent.headers) res.set(name, value);
  return res;
}

bool lower_hex(std::string_view s, std::size_t n) {
  return s.size() == n &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Splits "/d/ROOM/ID" into its names; nothing for another shape.
std::optional<std::pair<std::string, std::string>> store_names(std::string_view path) {
  if (!path.starts_with("/d/")) return std::nullopt;
  path.remove_prefix(3);
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

Response page(const Request& req, Service& s, std::string_view path) {
  const bool get = req.method() == http::verb::get || req.method() == http::verb::head;
  if (!get) return answer(req, http::status::method_not_allowed);
  if (path == "/healthz") return answer(req, http::status::ok, "ok");
  if (path.starts_with("/selftest/")) {
    auto rest = path.substr(10);
    const bool status = rest.ends_with("/status");
    if (status) rest.remove_suffix(7);
    if (!lower_hex(rest, 32)) return answer(req, http::status::not_found);
    const std::string id(rest);
    if (status) return answer(req, http::status::ok, s.relay.selftest_seen(id) ? "seen" : "waiting");
    s.relay.selftest_visit(id);
    auto res = answer(req, http::status::ok,
                      "<!doctype html><meta charset=utf-8><meta name=viewport content=\"width=device-width\">"
                      "<title>ZentaVio</title><body><h1>Relay erreichbar</h1><p>Relay reachable.</p>",
                      "text/html; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    return res;
  }
  if (path.starts_with("/j/") && path.size() > 3) {
    const auto* index = common::embedded::find(kBundle, "index.html");
    auto res = index ? bundle_file(req, *index, "text/html; charset=utf-8")
                     : answer(req, http::status::ok,
                              "<!doctype html><meta charset=utf-8><body>Studenten-SPA fehlt (ui-student build).",
                              "text/html; charset=utf-8");
    res.set("Referrer-Policy", "no-referrer");
    return res;
  }
  if (path.starts_with("/a/")) {
    const auto rel = path.substr(3);
    const auto* file = common::embedded::find(kBundle, rel);
    if (!file) return answer(req, http::status::not_found);
    auto res = bundle_file(req, *file, server::spa::mime_of(rel));
    res.set(http::field::cache_control, "public, max-age=31536000, immutable");
    return res;
  }
  // "/meta" among them: a join link without its key fragment is a broken link on the relay.
  return answer(req, http::status::not_found);
}

template <class Stream>
net::awaitable<bool> write(Stream& stream, Response&& res, bool head = false) {
  if (head) {
    http::response<http::empty_body> h{http::response_header<>(res.base())};
    h.keep_alive(res.keep_alive());
    auto [ec, n] = co_await http::async_write(stream, h, use_tuple);
    co_return !ec && res.keep_alive();
  }
  auto [ec, n] = co_await http::async_write(stream, res, use_tuple);
  co_return !ec && res.keep_alive();
}

template <class Stream>
net::awaitable<bool> get_file(Service& s, Stream& stream, const Request& req, const std::string& room,
                              const std::string& id, const std::string& address) {
  const auto size = file_store::valid_room(room) && file_store::valid_id(id) ? s.store.size_of(room, id) : std::nullopt;
  if (!size) co_return co_await write(stream, answer(req, http::status::not_found), req.method() == http::verb::head);
  const auto slot = s.transfers->take(address, *size);
  if (!slot)
    co_return co_await write(stream, answer(req, http::status::too_many_requests), req.method() == http::verb::head);
  http::response<http::file_body> res{http::status::ok, req.version()};
  beast::error_code ec;
  res.body().open(s.store.path_of(room, id).c_str(), beast::file_mode::scan, ec);
  if (ec) co_return co_await write(stream, answer(req, http::status::not_found), req.method() == http::verb::head);
  res.set(http::field::server, "zentavio-relay");
  res.set(http::field::content_type, "application/octet-stream");
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.prepare_payload();
  if (req.method() == http::verb::head) {
    http::response<http::empty_body> h{http::response_header<>(res.base())};
    h.keep_alive(req.keep_alive());
    auto [wec, n] = co_await http::async_write(stream, h, use_tuple);
    co_return !wec && req.keep_alive();
  }
  beast::get_lowest_layer(stream).expires_after(30min);
  auto [wec, n] = co_await http::async_write(stream, res, use_tuple);
  co_return !wec && req.keep_alive();
}

template <class Stream>
net::awaitable<bool> delete_file(Service& s, Stream& stream, const Request& req, const std::string& room,
                                 const std::string& id) {
  if (!file_store::valid_room(room) || !file_store::valid_id(id))
    co_return co_await write(stream, answer(req, http::status::not_found));
  switch (s.relay.access(room, req[http::field::authorization])) {
    case rooms::Access::None: co_return co_await write(stream, answer(req, http::status::unauthorized));
    case rooms::Access::WrongToken:
    case rooms::Access::Up: co_return co_await write(stream, answer(req, http::status::forbidden));
    case rooms::Access::Host: break;
  }
  const bool removed = s.store.remove(room, id);
  co_return co_await write(stream, answer(req, removed ? http::status::no_content : http::status::not_found));
}

template <class Stream>
net::awaitable<bool> put_file(Service& s, Stream& stream, beast::flat_buffer& buffer,
                              http::request_parser<http::empty_body>& parser, const std::string& room,
                              const std::string& id, const std::string& address) {
  // The parser moves into the body parser below; the head stays for the answers.
  const Request req{http::request_header<>(parser.get().base())};
  // Refusals leave the body unread, so the connection ends with the answer.
  auto refuse = [&](http::status status) -> net::awaitable<bool> {
    auto res = answer(req, status);
    res.keep_alive(false);
    co_await write(stream, std::move(res));
    co_return false;
  };
  if (!file_store::valid_room(room) || !file_store::valid_id(id)) co_return co_await refuse(http::status::not_found);
  const auto access = s.relay.access(room, req[http::field::authorization]);
  if (access == rooms::Access::None) co_return co_await refuse(http::status::unauthorized);
  if (access == rooms::Access::WrongToken) co_return co_await refuse(http::status::forbidden);
  if (!s.store.usable()) co_return co_await refuse(http::status::service_unavailable);
  const auto length = parser.content_length();
  if (!length) co_return co_await refuse(http::status::length_required);
  if (*length > file_store::kFileLimit) co_return co_await refuse(http::status::payload_too_large);
  if (access == rooms::Access::Up && s.store.size_of(room, id)) co_return co_await refuse(http::status::conflict);
  const auto slot = s.transfers->take(address, *length);
  if (!slot) co_return co_await refuse(http::status::too_many_requests);
  const auto old_size = s.store.size_of(room, id).value_or(0);
  const file_store::Uploader who{access == rooms::Access::Host ? std::nullopt : std::optional(address)};
  if (!s.store.reserve(room, who, old_size, *length)) co_return co_await refuse(http::status::insufficient_storage);
  const auto tmp = s.store.temp_path(room);
  if (!tmp) {
    s.store.unreserve(room, who, *length);
    co_return co_await refuse(http::status::internal_server_error);
  }

  http::request_parser<http::file_body> body_parser(std::move(parser));
  body_parser.body_limit(*length);
  beast::error_code ec;
  body_parser.get().body().open(tmp->c_str(), beast::file_mode::write, ec);
  if (ec) {
    s.store.unreserve(room, who, *length);
    co_return co_await refuse(http::status::internal_server_error);
  }
  if (beast::iequals(req[http::field::expect], "100-continue")) {
    http::response<http::empty_body> go{http::status::continue_, req.version()};
    auto [cec, cn] = co_await http::async_write(stream, go, use_tuple);
    ec = cec;
  }
  // The whole body within half an hour: 50 MiB at 29 KB/s, a slow phone's uplink.
  if (!ec) ec = co_await server::body_pace::read(stream, buffer, body_parser, std::chrono::minutes(30));
  body_parser.get().body().close();
  s.store.unreserve(room, who, *length);
  if (ec) {
    std::error_code fec;
    std::filesystem::remove(*tmp, fec);
    co_return false;
  }
  const auto result = s.store.commit(room, id, *tmp, access == rooms::Access::Host, who);
  switch (result) {
    case file_store::Commit::Stored: co_return co_await write(stream, answer(req, http::status::created));
    case file_store::Commit::Exists: co_return co_await write(stream, answer(req, http::status::conflict));
    case file_store::Commit::Failed: break;
  }
  co_return co_await write(stream, answer(req, http::status::internal_server_error));
}

// `close` closes the stream's socket for the door, before its first request and between requests.
template <class Stream>
net::awaitable<void> serve_http(Service& s, Stream& stream, std::string address, server::door::Pass& pass,
                                std::function<void()> close) {
  beast::flat_buffer buffer;
  for (bool first = true;; first = false) {
    beast::get_lowest_layer(stream).expires_after(first ? pass.first_request() : std::chrono::milliseconds(30s));
    http::request_parser<http::empty_body> parser;
    parser.header_limit(16 * 1024);
    // Limits are applied per route; a too large upload gets its 413 from put_file.
    parser.body_limit(boost::none);
    if (!first) pass.idle(close);
    const auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
    pass.busy();
    if (ec) break;
    const Request& req = parser.get();
    const std::string_view target(req.target().data(), req.target().size());
    const auto q = target.find('?');
    const auto path = target.substr(0, q);
    const auto query = q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);

    if (websocket::is_upgrade(req)) {
      if (path != "/relay") {
        co_await write(stream, answer(req, http::status::not_found));
        break;
      }
      const bool host = query == "role=host";
      auto peer = std::make_shared<WsPeer<Stream>>(s, std::move(stream), host, address);
      co_await peer->run(parser.release(), pass);
      co_return;
    }

    bool keep = false;
    if (const auto names = store_names(path)) {
      const auto& [room, id] = *names;
      switch (req.method()) {
        case http::verb::put: keep = co_await put_file(s, stream, buffer, parser, room, id, address); break;
        case http::verb::get:
        case http::verb::head:
          if (parser.is_done()) keep = co_await get_file(s, stream, req, room, id, address);
          break;
        case http::verb::delete_:
          if (parser.is_done()) keep = co_await delete_file(s, stream, req, room, id);
          break;
        default: co_await write(stream, answer(req, http::status::method_not_allowed)); break;
      }
    } else if (!parser.is_done()) {
      auto res = answer(req, http::status::payload_too_large);
      res.keep_alive(false);
      co_await write(stream, std::move(res));
    } else {
      auto res = page(req, s, path);
      keep = co_await write(stream, std::move(res), req.method() == http::verb::head);
    }
    if (!keep) break;
  }
  // Read what the client still sends (e.g. a refused upload's body) for a moment, so that
  // closing with unread data does not reset the connection before the answer is read.
  auto& lowest = beast::get_lowest_layer(stream);
  beast::error_code ec;
  lowest.socket().shutdown(tcp::socket::shutdown_send, ec);
  lowest.expires_after(2s);
  std::array<char, 4096> junk;
  for (std::size_t total = 0; total < (1u << 20);) {
    const auto [rec, n] = co_await lowest.async_read_some(net::buffer(junk), use_tuple);
    if (rec) break;
    total += n;
  }
}

net::awaitable<void> serve_plain(Service& s, tcp::socket socket, server::door::Pass pass) {
  // Named locals: g++ 12 mishandles temporaries passed straight into a coroutine's parameters.
  std::string address = pass.address();
  beast::tcp_stream stream(std::move(socket));
  auto [alive, close] = server::door::closer(stream.socket());
  pass.unproven(close);
  co_await serve_http(s, stream, std::move(address), pass, std::move(close));
}

net::awaitable<void> serve_tls(Service& s, net::ssl::context& tls, tcp::socket socket, server::door::Pass pass) {
  std::string address = pass.address();
  beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), tls);
  // A handshake that has not come through has proved nothing.
  auto [alive, close] = server::door::closer(beast::get_lowest_layer(stream).socket());
  pass.unproven(close);
  beast::get_lowest_layer(stream).expires_after(pass.first_request());
  const auto [hec] = co_await stream.async_handshake(net::ssl::stream_base::server, use_tuple);
  if (hec) co_return;
  co_await serve_http(s, stream, std::move(address), pass, std::move(close));
}

net::awaitable<void> accept_loop(Service& s, std::shared_ptr<tcp::acceptor> acceptor, net::ssl::context* tls) {
  auto serve_one = [&s, tls](tcp::socket socket, server::door::Pass pass) {
    beast::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    const auto loop = socket.get_executor();
    if (tls)
      net::co_spawn(loop, serve_tls(s, *tls, std::move(socket), std::move(pass)), net::detached);
    else
      net::co_spawn(loop, serve_plain(s, std::move(socket), std::move(pass)), net::detached);
  };
  auto door = std::make_shared<server::door::Door>(kDoor);
  auto loop = server::door::accept_loop(
      acceptor, door, [&s] { return net::any_io_executor(s.loop_for_next().get_executor()); }, serve_one,
      [] { return false; });
  co_await std::move(loop);
}

void schedule_sweep(Service& s, net::steady_timer& timer) {
  timer.expires_after(30s);
  timer.async_wait([&s, &timer](beast::error_code ec) {
    if (ec) return;
    s.relay.sweep();
    schedule_sweep(s, timer);
  });
}

}  // namespace

int run(const options::Options& o) {
  std::error_code fec;
  std::filesystem::create_directories(o.data_dir, fec);
  if (fec) {
    std::cerr << "zentavio-relay: cannot create " << o.data_dir.string() << ": " << fec.message() << std::endl;
    return 1;
  }
  std::optional<net::ssl::context> tls;
  if (o.tls()) {
    tls.emplace(net::ssl::context::tls_server);
    tls->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                     net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 | net::ssl::context::no_tlsv1_1);
    beast::error_code ec;
    tls->use_certificate_chain_file(o.tls_cert.string(), ec);
    if (!ec) tls->use_private_key_file(o.tls_key.string(), net::ssl::context::pem, ec);
    if (ec) {
      std::cerr << "zentavio-relay: TLS certificate or key unusable: " << ec.message() << std::endl;
      return 1;
    }
  }

  Service service(o, thread_count());
  auto& io = service.main_loop();
  auto acceptor_ptr = std::make_shared<tcp::acceptor>(io);
  auto& acceptor = *acceptor_ptr;
  beast::error_code ec;
  const auto address = net::ip::make_address(o.listen_host, ec);
  if (ec) {
    std::cerr << "zentavio-relay: not an address: " << o.listen_host << std::endl;
    return 2;
  }
  const tcp::endpoint endpoint(address, o.listen_port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    std::cerr << "zentavio-relay: cannot listen on " << o.listen_host << ":" << o.listen_port << ": " << ec.message()
              << std::endl;
    return 1;
  }
  const auto bound = acceptor.local_endpoint();
  const auto host = bound.address().is_v6() ? "[" + bound.address().to_string() + "]" : bound.address().to_string();
  std::cout << "listening on " << (o.tls() ? "https://" : "http://") << host << ":" << bound.port() << std::endl;
  if (!service.store.usable()) std::cerr << "relay: file store unavailable" << std::endl;

  net::co_spawn(io, accept_loop(service, acceptor_ptr, tls ? &*tls : nullptr), net::detached);
  net::steady_timer sweeper(io);
  schedule_sweep(service, sweeper);
  net::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&](beast::error_code, int) {
    std::cerr << "relay: stopping" << std::endl;
    beast::error_code ignored;
    acceptor.close(ignored);
    service.relay.all_hosts_left();
    for (auto& loop : service.loops) loop->stop();
  });
  // Every loop runs until the stop, with or without connections.
  std::vector<net::executor_work_guard<net::io_context::executor_type>> keep;
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < service.loops.size(); ++i) {
    keep.push_back(net::make_work_guard(*service.loops[i]));
    threads.emplace_back([&loop = *service.loops[i]] { loop.run(); });
  }
  io.run();
  for (auto& t : threads) t.join();
  return 0;
}

}  // namespace zv::relay::service
