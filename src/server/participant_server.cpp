/*
 * Accepts connections and runs one coroutine for each, which reads HTTP requests, routes them and
 * either answers or hands the socket to the WebSocket handler. start_with binds the first usable
 * port, builds the ServerState shared by all coroutines, and spawns the accept loop and two
 * watchers, either of which can begin the stop. http_session judges host, route, method, upload
 * slot and declared length from the header alone, before the body is read for a handler. Media
 * reads and uploads run on the blocking pool while their coroutine waits. Upload bytes are
 * reserved before storing and given back on failure.
 */
#include "server/participant_server.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <charconv>
#include <nlohmann/json.hpp>

#include "media/media.hpp"
#include "media/upload.hpp"
#include "rt/close_on_exec.hpp"
#include "rt/resume.hpp"
#include "rt/runtime.hpp"
#include "server/adapters.hpp"
#include "server/body_pace.hpp"
#include "server/fern_web.hpp"
#include "server/server_state.hpp"
#include "server/spa.hpp"
#include "server/ws.hpp"

namespace zv::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using spa::Antwort;
// With this token an awaited operation returns its error code as part of a tuple instead of
// throwing, so a dropped connection is handled by ordinary branches.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

constexpr std::uint32_t kHeaderLimit = 8 * 1024;
constexpr std::uint64_t kBodyLimit = 4 * 1024;
constexpr std::uint64_t kUploadBodyLimit = 52'432'896;

enum class Route { None, Root, Join, Meta, Asset, Media, Ws, FernSeite, FernAnmelden, FernStand, FernTaste, Upload };

// A default Match has Route::None, which http_session answers with 404; method is the single verb
// the route accepts.
struct Match {
  Route route = Route::None;
  http::verb method = http::verb::get;
  std::string param;
};

// The route of a path (query cut off); its parameter is percent-decoded.
Match match(std::string_view path) {
  // Two kinds of no: nullopt means the prefix differs and the next route may be tried, while an
  // empty Match means the prefix fits but the rest does not, which ends the search in a 404.
  // "/j/ABC" gives Join with "ABC"; "/j/" and "/j/a/b" give the empty Match. The slash test looks
  // at the path before it is decoded.
  auto one_segment = [&](std::string_view prefix, Route r, http::verb m) -> std::optional<Match> {
    if (!path.starts_with(prefix)) return std::nullopt;
    const auto rest = path.substr(prefix.size());
    if (rest.empty() || rest.find('/') != std::string_view::npos) return Match{};
    return Match{r, m, spa::prozent_dekodiert(rest)};
  };
  if (path == "/") return {Route::Root, http::verb::get, {}};
  if (path == "/meta") return {Route::Meta, http::verb::get, {}};
  if (path == "/ws") return {Route::Ws, http::verb::get, {}};
  if (path == "/fernbedienung") return {Route::FernSeite, http::verb::get, {}};
  if (path == "/fernbedienung/anmelden") return {Route::FernAnmelden, http::verb::post, {}};
  if (path == "/fernbedienung/stand") return {Route::FernStand, http::verb::post, {}};
  if (path == "/fernbedienung/taste") return {Route::FernTaste, http::verb::post, {}};
  // Unlike the one-segment routes, an asset path may contain further slashes. "/a/" alone is too
  // short and ends as no route.
  if (path.starts_with("/a/") && path.size() > 3)
    return {Route::Asset, http::verb::get, spa::prozent_dekodiert(path.substr(3))};
  if (auto m = one_segment("/j/", Route::Join, http::verb::get)) return *m;
  if (auto m = one_segment("/media/", Route::Media, http::verb::get)) return *m;
  if (auto m = one_segment("/upload/", Route::Upload, http::verb::post)) return *m;
  return {};
}

bool is_ipv4_literal(std::string_view host) {
  int parts = 0;
  while (true) {
    const auto dot = host.find('.');
    const auto part = host.substr(0, dot);
    unsigned value = 0;
    const auto r = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars stops quietly at the first character that is no digit, so "4x" would parse as 4;
    // comparing r.ptr with the end of the part rejects it.
    if (part.empty() || part.size() > 3 || r.ec != std::errc{} || r.ptr != part.data() + part.size() || value > 255)
      return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Only addresses and "localhost" name this server: a page of another site that a name was
// rebound to this computer must not reach it.
bool host_allowed(std::string_view host) {
  // The bracketed form goes first because an IPv6 address contains colons itself, and the port cut
  // further down would split it. "[::1]" and "[::1]:8080" pass; other IPv6 addresses do not.
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos || host.substr(0, close + 1) != "[::1]") return false;
    const auto rest = host.substr(close + 1);
    return rest.empty() || rest.starts_with(':');
  }
  // The port does not matter: "localhost:8080" is compared as "localhost", and without a colon the
  // whole text is the name. An empty Host fails both tests, so a request without that header is
  // refused.
  const auto colon = host.rfind(':');
  const auto name = host.substr(0, colon);
  return lower(name) == "localhost" || is_ipv4_literal(name);
}

// A browser's WebSocket from a page of another origin is refused.
bool origin_allowed(std::string_view origin, std::string_view host) {
  if (origin.empty()) return true;
  const auto scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos) return false;
  return lower(origin.substr(scheme_end + 3)) == lower(host);
}

bool printable_header(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}
// A missing header and one with control or non-ASCII bytes both come back empty, so callers cannot
// tell them apart. A file name with other letters therefore has to arrive percent-encoded; upload
// decodes it after this check.
std::string header_or_empty(const http::fields& f, std::string_view name) {
  const auto it = f.find(name);
  if (it == f.end()) return {};
  const auto v = it->value();
  return printable_header({v.data(), v.size()}) ? std::string(v) : std::string();
}

Antwort status_only(int status) { return Antwort{status, {}, {}}; }
Antwort plain(int status, std::string text) {
  return Antwort{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(text)};
}

// Runs f on the blocking pool and suspends the coroutine until it is done, so slow file work does
// not hold up an io thread. f and out live in the coroutine frame and the job refers to them
// there; that holds because the frame stays suspended until resumer is called.
template <class F>
asio::awaitable<Antwort> on_blocking_pool(F f) {
  std::optional<Antwort> out;
  auto arm = [&](rt::resume::Resumer<> resumer) {
    rt::post_blocking([&out, &f, resumer = std::move(resumer)] {
      try {
        out = f();
      } catch (...) {
        // The exception must end here: if it left the job, resumer would not be called and the
        // waiting coroutine would not continue.
        out = plain(500, AppError::from_current_exception().message());
      }
      // This has to be the job's last step. Once resumed, the coroutine may finish and take f and
      // out with it.
      resumer();
    });
  };
  auto wait = rt::resume::until(std::move(arm));
  co_await std::move(wait);
  co_return std::move(*out);
}

// Reserves the body's share of the quota before anything is stored; false when it would pass.
bool reserve(std::atomic<std::uint64_t>& total, std::uint64_t size, std::uint64_t quota) {
  auto current = total.load();
  // The test is a subtraction so that no sum can overflow, and size > quota comes first so that
  // the subtraction cannot wrap. With quota 100, current 70 and size 40, 70 > 60 refuses. A failed
  // exchange loads the newer total into current, and the test runs again on it.
  do {
    if (size > quota || current > quota - size) return false;
  } while (!total.compare_exchange_weak(current, current + size));
  return true;
}

// Reserves the body's share of the session's quota and of its address's share, before anything
// is stored; false when either would pass.
bool reserve_upload(ServerState& st, const std::string& address, std::uint64_t size) {
  const std::lock_guard lock(st.uploads_mutex);
  auto& mine = st.upload_bytes_by_address[address];
  const auto share = st.options.upload_share_per_address;
  // reserve stands last because it changes the shared total; if the address's own share already
  // refuses, the total is left alone.
  if (size > share || mine > share - size || !reserve(st.upload_bytes, size, st.options.upload_quota)) {
    // The lookup above created an entry for a new address. Removing it when it is still zero keeps
    // the map to addresses that hold bytes.
    if (mine == 0) st.upload_bytes_by_address.erase(address);
    return false;
  }
  mine += size;
  return true;
}

// The counterpart of reserve_upload, to be called with the same address and size and only after it
// succeeded. The address's entry goes when it reaches zero.
void unreserve_upload(ServerState& st, const std::string& address, std::uint64_t size) {
  const std::lock_guard lock(st.uploads_mutex);
  st.upload_bytes.fetch_sub(size);
  if (const auto it = st.upload_bytes_by_address.find(address); it != st.upload_bytes_by_address.end()) {
    it->second -= std::min(it->second, size);
    if (it->second == 0) st.upload_bytes_by_address.erase(it);
  }
}

// Files are stored by content: the same picture sent again stores nothing and costs nothing.
Antwort upload(ServerState& st, std::string_view path_code, const http::request<http::string_body>& req,
               const std::string& address) {
  if (path_code != st.args.code) return status_only(404);
  const auto name = spa::prozent_dekodiert(header_or_empty(req, "x-file-name"));
  const auto size = static_cast<std::uint64_t>(req.body().size());
  const auto digest = media::sha256_hex(req.body());
  bool reserved = false;
  {
    const std::lock_guard lock(st.uploads_mutex);
    // True only for content not stored before; a known digest skips the quota. The lock covers
    // just this lookup, so two equal uploads can both get here, and the insert after storing
    // decides which of them keeps its reservation.
    reserved = !st.uploaded_digests.contains(digest);
  }
  if (reserved && !reserve_upload(st, address, size)) return plain(507, "upload_full");
  const auto mime = header_or_empty(req, "content-type");
  try {
    const auto entry = media::upload::store(st.args.media_dir, req.body(), mime, name);
    bool first = true;
    if (reserved) {
      const std::lock_guard lock(st.uploads_mutex);
      first = st.uploaded_digests.insert(digest).second;
    }
    // Two uploads of one content at the same time: the second gives its share back.
    if (reserved && !first) unreserve_upload(st, address, size);
    return Antwort{200,
                   {{"Content-Type", "application/json"}},
                   entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  } catch (...) {
    // Storing failed, so the bytes reserved for it are released; otherwise refused files would use
    // up the quota.
    if (reserved) unreserve_upload(st, address, size);
    return plain(400, AppError::from_current_exception().message());
  }
}

// A Zugang given in the options takes precedence over the process-wide one, so a server can run
// with its own access.
fernbedienung::Zugang& zugang_of(ServerState& st) {
  return st.options.zugang ? *st.options.zugang : fernbedienung::zugang();
}

// The reference parameters must stay valid across the suspensions inside; http_session keeps them
// as locals while it awaits this. Route::Ws and Route::None are dealt with there and do not reach
// the switch.
asio::awaitable<Antwort> answer(ServerState& st, const Match& m, const http::request<http::string_body>& req,
                                const std::string& peer) {
  auto fern = [&req] { return fern_web::Anfrage{std::string(req[http::field::content_type]), req.body()}; };
  switch (m.route) {
    case Route::Root: co_return spa::root(st.args.code);
    case Route::Join: co_return spa::join_page(st.args.code, m.param, req[http::field::accept_encoding]);
    case Route::Meta: {
      std::vector<spa::MetaParticipant> list;
      for (const auto& p : st.args.participants) list.push_back({p.id, p.name});
      co_return spa::meta(st.args.mode, list, st.args.allow_guests.value_or(true));
    }
    case Route::Asset: co_return spa::asset(m.param, req[http::field::accept_encoding]);
    case Route::Media: {
      auto dir = st.args.media_dir;
      auto ref = m.param;
      auto job = [dir, ref] { return spa::media_file(dir, ref); };
      auto work = on_blocking_pool(std::move(job));
      co_return co_await std::move(work);
    }
    case Route::FernSeite: co_return fern_web::seite();
    case Route::FernAnmelden: co_return fern_web::anmelden(zugang_of(st), fern());
    case Route::FernStand: co_return fern_web::stand(zugang_of(st), fern());
    case Route::FernTaste: co_return fern_web::taste(zugang_of(st), fern());
    case Route::Upload: {
      auto code = m.param;
      auto job = [&st, code, &req, &peer] { return upload(st, code, req, peer); };
      auto work = on_blocking_pool(std::move(job));
      co_return co_await std::move(work);
    }
    default: co_return status_only(404);
  }
}

// Returns whether the connection may serve another request: the write succeeded and the caller
// wanted to keep it. prepare_payload comes after the body is set, since it derives the length
// header from it.
asio::awaitable<bool> write(beast::tcp_stream& stream, const Antwort& a, unsigned version, bool keep_alive) {
  http::response<http::string_body> res{static_cast<http::status>(a.status), version};
  for (const auto& [name, value] : a.headers) res.set(name, value);
  res.body() = a.body;
  res.keep_alive(keep_alive);
  res.prepare_payload();
  auto [ec, n] = co_await http::async_write(stream, res, use_tuple);
  co_return !ec && keep_alive;
}

// Waits for one of the few slots for upload bodies; nothing when none frees up in time.
asio::awaitable<std::optional<transfer_slots::Slots::Slot>> upload_slot(ServerState& st, const std::string& peer,
                                                                        std::optional<std::uint64_t> declared,
                                                                        std::chrono::milliseconds limit) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // A slot is tried before the deadline is looked at, so even a limit of zero gets one attempt.
    // After that it tries again every 25 ms, suspended on the timer so that no thread is blocked.
    if (auto slot = st.uploads->take(peer, declared)) co_return slot;
    if (std::chrono::steady_clock::now() >= deadline) co_return std::nullopt;
    pause.expires_after(std::chrono::milliseconds(25));
    co_await pause.async_wait(use_tuple);
  }
}

// `hold` keeps the connection counted against its address for as long as it is open.
asio::awaitable<void> http_session(tcp::socket socket, std::shared_ptr<ServerState> st, door::Pass pass) {
  boost::system::error_code ec;
  const auto endpoint = socket.remote_endpoint(ec);
  const auto peer = ec ? std::string("unknown") : address_key(endpoint.address());
  beast::tcp_stream stream(std::move(socket));
  // One buffer serves the whole connection: a read may fetch bytes of the next request too, and
  // they must still be there on the next turn.
  beast::flat_buffer buffer;
  // Before its first request and while it waits for a next one the door may close it for a newcomer.
  const auto [alive, close] = door::closer(stream.socket());
  for (bool keep = true, first = true; keep; first = false) {
    // The header is read with an empty body type first, because the route decides which body limit
    // applies. The parser is later moved into one with a string body, which carries on where this
    // one stopped.
    http::request_parser<http::empty_body> head;
    head.header_limit(kHeaderLimit);
    head.body_limit(kUploadBodyLimit);  // the route's own limit is checked below
    stream.expires_after(first ? pass.first_request() : st->options.request_timeout);
    if (first)
      pass.unproven(close);
    else
      pass.idle(close);
    auto [read_ec, n] = co_await http::async_read_header(stream, buffer, head, use_tuple);
    pass.busy();
    // Only an oversized header or declared body gets an answer; a closed connection, a timeout or
    // broken syntax just ends the loop. The answers use version 11, HTTP/1.1, as no complete
    // request is at hand.
    if (read_ec) {
      if (read_ec == http::error::header_limit) {
        const auto too_large = status_only(431);
        co_await write(stream, too_large, 11, false);
      } else if (read_ec == http::error::body_limit) {
        const auto too_large = plain(413, "Payload Too Large");
        co_await write(stream, too_large, 11, false);
      }
      break;
    }
    const auto& req = head.get();
    const auto host = std::string(req[http::field::host]);
    if (!host_allowed(host)) {
      const auto misdirected = plain(421, "Misdirected Request");
      co_await write(stream, misdirected, req.version(), false);
      break;
    }
    // target is a view into head and is not used once head has been moved; m owns its parameter
    // and stays valid.
    const auto target = std::string_view(req.target().data(), req.target().size());
    const auto m = match(target.substr(0, target.find('?')));
    if (m.route == Route::None) {
      // Still read a small body so the next request on the connection stays in step.
      http::request_parser<http::string_body> rest(std::move(head));
      rest.body_limit(kBodyLimit);
      auto [body_ec, b] = co_await http::async_read(stream, buffer, rest, use_tuple);
      const auto not_found = status_only(404);
      keep = co_await write(stream, not_found, req.version(), !body_ec && rest.get().keep_alive());
      continue;
    }
    // The body is still unread here and would be taken for the next request, so the connection
    // closes. HEAD is refused as well, since a route accepts exactly one verb.
    if (req.method() != m.method) {
      const auto not_allowed = status_only(405);
      co_await write(stream, not_allowed, req.version(), false);
      break;
    }
    if (m.route == Route::Ws) {
      if (!beast::websocket::is_upgrade(req)) {
        const auto upgrade_required = plain(426, "Upgrade Required");
        co_await write(stream, upgrade_required, req.version(), false);
        break;
      }
      if (!origin_allowed(std::string(req[http::field::origin]), host)) {
        const auto forbidden = status_only(403);
        co_await write(stream, forbidden, req.version(), false);
        break;
      }
      // The stream's deadline is lifted before the bare socket goes to the WebSocket handler. The
      // co_return below skips the final shutdown, because the socket no longer belongs to this
      // stream.
      stream.expires_never();
      auto socket = stream.release_socket();
      auto upgrade = head.release();
      auto connection = ws::handle(std::move(socket), std::move(upgrade), st, pass);
      co_await std::move(connection);
      co_return;
    }
    const bool is_upload = m.route == Route::Upload;
    // Declared outside the branch so that an upload's slot is held through the reading of the
    // body.
    std::optional<transfer_slots::Slots::Slot> slot;
    if (is_upload) {
      std::optional<std::uint64_t> declared;
      if (head.content_length()) declared = *head.content_length();
      auto waiting = upload_slot(*st, peer, declared, st->options.upload_timeout);
      slot = co_await std::move(waiting);
      if (!slot) {
        const auto busy = plain(503, "busy");
        co_await write(stream, busy, req.version(), false);
        break;
      }
    }
    const auto limit = is_upload ? kUploadBodyLimit : kBodyLimit;
    // The header is read already: a declared length over the limit is refused before the body.
    if (head.content_length() && *head.content_length() > limit) {
      const auto too_large = plain(413, "Payload Too Large");
      co_await write(stream, too_large, req.version(), false);
      break;
    }
    http::request_parser<http::string_body> full(std::move(head));
    // Needed besides the declared-length check above: a chunked body announces no length and is
    // stopped only while it is being read.
    full.body_limit(limit);
    boost::system::error_code body_ec;
    if (is_upload) {
      // An upload keeps the relay's pace, and gets no longer than the upload limit in all.
      body_ec = co_await body_pace::read(stream, buffer, full, st->options.upload_timeout);
    } else {
      stream.expires_after(st->options.request_timeout);
      auto [read_body_ec, b] = co_await http::async_read(stream, buffer, full, use_tuple);
      body_ec = read_body_ec;
    }
    // The slot covers receiving the body only. Released here, it lets the next upload start while
    // this one is hashed and stored.
    slot.reset();
    if (body_ec) {
      if (body_ec == http::error::body_limit) {
        const auto too_large = plain(413, "Payload Too Large");
        co_await write(stream, too_large, 11, false);
      }
      break;
    }
    const auto request = full.release();
    // Replaces the deadline used for reading. It is set before the answer is made, so preparing
    // and sending share this one time span.
    stream.expires_after(st->options.request_timeout);
    auto a = co_await answer(*st, m, request, peer);
    // A refused request closes its connection.
    keep = co_await write(stream, a, request.version(), request.keep_alive() && !st->stopping.load() && a.status < 400);
  }
  // Tells the client that nothing more will be sent; an error is ignored, as the other side may be
  // gone already.
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> serve(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<ServerState> st) {
  auto serve_one = [st](tcp::socket socket, door::Pass pass) {
    // A device's messages come in runs of small frames; none may wait for the phone to acknowledge
    // the one before (a phone may hold its acknowledgement back for tens of milliseconds).
    boost::system::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    auto ex = socket.get_executor();
    asio::co_spawn(ex, http_session(std::move(socket), st, std::move(pass)), asio::detached);
  };
  // Each connection gets a strand of its own, so its handlers do not run at the same time as one
  // another while different connections still run in parallel.
  auto loop = door::accept_loop(
      acceptor, st->door, [] { return asio::any_io_executor(asio::make_strand(rt::io())); }, serve_one,
      [st] { return st->stopping.load(); });
  co_await std::move(loop);
}

// Stops everything when the stop signal turns true or its sender is gone.
asio::awaitable<void> watch_stop(std::shared_ptr<ServerState> st, std::shared_ptr<tcp::acceptor> acceptor,
                                 asio::strand<asio::io_context::executor_type> strand) {
  for (;;) {
    if (!co_await st->stop.changed()) break;
    if (st->stop.borrow()) break;
  }
  st->begin_stop();
  // The acceptor is used by the accept loop on this strand and may not be touched from two threads
  // at once, so closing it is posted there. The captured shared_ptr keeps it alive until then.
  asio::post(strand, [acceptor] {
    boost::system::error_code ignored;
    acceptor->close(ignored);
  });
}

// Connections also wind down when the engine's command channel has closed.
asio::awaitable<void> watch_engine(std::shared_ptr<ServerState> st) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  // Looks every 100 ms, and ends as well when the stop began elsewhere.
  while (!st->stopping.load()) {
    if (st->engine.cmd.is_closed()) {
      st->begin_stop();
      break;
    }
    pause.expires_after(std::chrono::milliseconds(100));
    co_await pause.async_wait(use_tuple);
  }
}

}  // namespace

// Only sends the signal and returns; connections may still be winding down afterwards. A handle
// without a sender does nothing.
void ServerHandle::stop() const {
  if (shutdown) shutdown->send(true);
}

std::expected<ServerHandle, AppError> start_with(StartArgs args, const session::EngineHandle& engine,
                                                 ServerOptions options) {
  auto& io = rt::io();
  auto strand = asio::make_strand(io);
  std::shared_ptr<tcp::acceptor> acceptor;
  for (const auto port : options.ports) {
    try {
      auto a = std::make_shared<tcp::acceptor>(strand);
      // Without lan the server listens on the loopback address only, so other devices cannot reach
      // it.
      const tcp::endpoint ep(args.lan ? asio::ip::address_v4::any() : asio::ip::address_v4::loopback(), port);
      rt::listen_close_on_exec(*a, ep);
      acceptor = std::move(a);
      break;
    } catch (const std::exception&) {
      // taken or refused: the next port
    }
  }
  if (!acceptor) return std::unexpected(AppError::io(no_free_port(options.ports)));
  // Read back from the socket because the system picks the number when the requested port is 0.
  const auto port = acceptor->local_endpoint().port();
  auto [stop_tx, stop_rx] = rt::watch::channel<bool>(false);
  if (!args.allow_guests) args.allow_guests = true;
  // Must be built before args is moved into the state below, which would leave args.code empty or
  // unspecified.
  const auto join_url = "http://" + link_address() + ":" + std::to_string(port) + "/j/" + args.code;
  auto state =
      std::make_shared<ServerState>(std::move(args), engine, std::move(options), std::move(stop_rx), io.get_executor());
  // serve runs on the acceptor's strand, the same one watch_stop posts the close to.
  asio::co_spawn(strand, serve(acceptor, state), asio::detached);
  asio::co_spawn(io, watch_stop(state, acceptor, strand), asio::detached);
  asio::co_spawn(io, watch_engine(state), asio::detached);
  // The handle owns the sending end of the stop signal. Dropping the handle also stops the server,
  // so the caller has to keep it for as long as the server should run.
  return ServerHandle{join_url, std::make_unique<rt::watch::Sender<bool>>(std::move(stop_tx)), port};
}

}  // namespace zv::server
