/*
 * Keeps the host joined to its relay room. connect_once opens a socket and has greet exchange
 * hello and answer on the socket's strand; the resulting Connection goes to supervise, which hands
 * it to one bridge run at a time. When a run ends, supervise tells the engine which clients are
 * gone and, unless the run was finished or replaced, connects again with growing delays. Stop can
 * end all this from another thread by aborting the watched socket, and FetchGate limits how many
 * holders of a slot are active at once.
 */
#include "server/relay_host.hpp"

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <iostream>
#include <nlohmann/json.hpp>

#include "common/i18n.hpp"
#include "common/json/plain_form.hpp"
#include "common/json/strict.hpp"
#include "rt/resume.hpp"
#include "rt/runtime.hpp"
#include "server/relay_bridge.hpp"
#include "session/relay_state.hpp"

namespace zv::server::relay_host {

// Written by greet on each accepted hello and read by supervise, which adds SAAL_ZUSATZ before
// telling the engine the device limit.
std::atomic<std::int64_t> RELAY_HOECHSTZAHL{kStandardHoechstzahl};
std::atomic<std::int64_t> SAAL_ZUSATZ{0};

namespace {

namespace asio = boost::asio;
// Delivers the error code as a value, so a cancelled wait does not throw.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using Attempt = std::expected<Connection, RelayError>;

// Gives null for a missing key and for anything that is not an object. The pointer refers into the
// object and lasts no longer than it does.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

RelayError connection_failure(std::string text) { return RelayError{RelayError::Kind::Connection, std::move(text)}; }

std::string delay_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";  // only with the shortened delays of tests
}

// Greets an open socket and reads the relay's answer; on the socket's strand.
asio::awaitable<Attempt> greet(std::shared_ptr<relay_socket::RelaySocket> socket, std::string room,
                               std::optional<std::string> host_token, std::optional<std::uint32_t> reserve_days,
                               Options options) {
  // "confirms": this host tells the relay which browsers sent a payload it could open.
  nlohmann::json d = {
      {"role", "host"}, {"room", room}, {"max_participants", options.max_participants}, {"confirms", true}};
  if (host_token) d["host_token"] = *host_token;
  if (reserve_days) d["reserve_days"] = *reserve_days;
  if (auto ec = co_await send_frame(*socket, "hello", d)) {
    socket->abort();
    co_return std::unexpected(connection_failure(ec.message()));
  }
  // The first message must be the answer: a ping or a silence ends the attempt.
  auto timed_out = std::make_shared<bool>(false);
  // The flags are shared because the handlers may still run after this coroutine's frame is gone.
  auto pinged = std::make_shared<bool>(false);
  // The socket keeps this handler, so a strong pointer in it would make the socket own itself;
  // hence the weak one.
  socket->on_control([pinged, weak = std::weak_ptr<relay_socket::RelaySocket>(socket)](bool ping) {
    if (!ping || *pinged) return;
    *pinged = true;
    if (auto s = weak.lock()) s->abort();
  });
  asio::steady_timer timer(socket->executor());
  timer.expires_after(options.hello_timeout);
  // Aborting the socket is what ends the pending read below; the flag then tells why it ended. A
  // cancelled timer arrives with an error code and does nothing.
  timer.async_wait([timed_out, weak = std::weak_ptr<relay_socket::RelaySocket>(socket)](boost::system::error_code ec) {
    if (ec) return;
    *timed_out = true;
    if (auto s = weak.lock()) s->abort();
  });
  auto first = co_await socket->read();
  timer.cancel();
  // From here on pings are normal traffic. With the old handler left in place, the first one would
  // abort the greeted connection.
  socket->on_control([](bool) {});
  auto fail = [&](std::string_view de, std::string_view en) {
    socket->abort();
    return Attempt(std::unexpect, connection_failure(std::string(tr(de, en))));
  };
  // The flags are checked before the message, since a read cut off by an abort would otherwise be
  // reported with the wrong reason.
  if (*pinged) co_return fail("kein hello_ok", "no hello_ok");
  if (*timed_out) co_return fail("keine Antwort auf hello", "no answer to hello");
  if (first.kind != relay_socket::Message::Kind::Text) co_return fail("kein hello_ok", "no hello_ok");
  const auto frame = parse_frame(first.data);
  if (!frame || (frame->t != "error" && frame->t != "hello_ok"))
    co_return fail("unerwartete Antwort", "unexpected answer");
  // parse_frame fills d even when the frame has none, so this pointer is not null; the value may
  // still be JSON null, which the object checks below catch.
  const auto& body = *frame->d;
  if (frame->t == "error") {
    const auto* code = body.is_object() ? member(body, "code") : nullptr;
    socket->abort();
    co_return std::unexpected(
        RelayError{RelayError::Kind::Refused, code && code->is_string() ? code->get<std::string>() : "?"});
  }
  const auto* files = body.is_object() ? member(body, "files") : nullptr;
  const auto* limit = body.is_object() ? member(body, "max_participants") : nullptr;
  // The default stays when the limit is missing, negative, not an integer or too large for 64
  // signed bits; 0 is accepted as a real limit.
  std::int64_t hoechst = kStandardHoechstzahl;
  if (limit && limit->is_number_unsigned() && limit->get<std::uint64_t>() <= INT64_MAX)
    hoechst = static_cast<std::int64_t>(limit->get<std::uint64_t>());
  else if (limit && limit->is_number_integer() && limit->get<std::int64_t>() >= 0)
    hoechst = limit->get<std::int64_t>();
  RELAY_HOECHSTZAHL.store(hoechst);
  co_return Connection{socket, files && files->is_boolean() && files->get<bool>()};
}

template <class C>
asio::awaitable<bool> send_engine(session::EngineHandle& engine, C c) {
  auto sent = engine.cmd.send(session::EngineCmd(std::move(c)));
  co_return co_await std::move(sent);
}

// Waits in short steps so a stop request ends the wait soon.
asio::awaitable<void> wait_unless_stopped(asio::steady_timer& timer, const Stop& stop, std::chrono::milliseconds d) {
  // Stop::request does not touch this timer, so the stop flag is polled at least about every 100
  // ms. A delay of 250 ms is waited as 100, 100 and 50.
  const auto end = std::chrono::steady_clock::now() + d;
  while (!stop.requested() && std::chrono::steady_clock::now() < end) {
    timer.expires_after(std::min<std::chrono::steady_clock::duration>(end - std::chrono::steady_clock::now(),
                                                                      std::chrono::milliseconds(100)));
    co_await timer.async_wait(use_tuple);
  }
}

void report(const Ctx& ctx, Status::Kind kind, std::string code = {}) {
  if (ctx.auth.status) ctx.auth.status(Status{kind, std::move(code)});
}

}  // namespace

void Stop::request() {
  std::shared_ptr<relay_socket::RelaySocket> socket;
  {
    std::lock_guard lock(mutex_);
    requested_ = true;
    socket = socket_.lock();
  }
  // The abort has to run on the socket's own executor, while request may come from any thread. If
  // the socket is already gone, the flag alone does the work.
  if (socket) asio::post(socket->executor(), [socket] { socket->abort(); });
}

bool Stop::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

void Stop::watch(std::shared_ptr<relay_socket::RelaySocket> socket) {
  bool close_now = false;
  {
    std::lock_guard lock(mutex_);
    socket_ = socket;
    // Storing the socket and reading the flag under one lock closes the gap with request: a stop
    // that came earlier is seen here, and one that comes later finds the socket.
    close_now = requested_;
  }
  if (close_now && socket) asio::post(socket->executor(), [socket] { socket->abort(); });
}

std::string RelayError::shown() const {
  return (kind == Kind::Refused ? "Relay hat den Beitritt abgelehnt: " : "Relay-Verbindung fehlgeschlagen: ") + text;
}

// Matches the text against fixed pieces around two holes, the sender and then the payload, without
// building a JSON value.
std::optional<RelayedMessage> relayed_message(std::string_view text) {
  static constexpr std::array<std::string_view, 3> form = {R"({"d":{"from":")", R"(","payload":")",
                                                           R"("},"t":"msg","v":1})"};
  const auto holes = common::json::plain_form::match(text, form);
  if (!holes) return std::nullopt;
  return RelayedMessage{(*holes)[0], (*holes)[1]};
}

// Accepts two spellings of a frame: an object with "t" and "d", or an array of one or two
// elements. ["x"] gives type "x" with a null body, while an empty array or one of three elements
// gives nothing.
std::optional<Frame> parse_frame(std::string_view text) {
  auto value = common::json::parse(text);
  if (!value) return std::nullopt;
  const nlohmann::json* t = nullptr;
  const nlohmann::json* d = nullptr;
  if (value->is_object()) {
    t = member(*value, "t");
    d = member(*value, "d");
  } else if (value->is_array() && value->size() >= 1 && value->size() <= 2) {
    t = &(*value)[0];
    if (value->size() == 2) d = &(*value)[1];
  }
  if (!t || !t->is_string()) return std::nullopt;
  Frame f;
  f.t = t->get<std::string>();
  f.d = std::make_shared<const nlohmann::json>(d ? *d : nlohmann::json());
  return f;
}

asio::awaitable<boost::system::error_code> send_frame(relay_socket::RelaySocket& socket, std::string_view t,
                                                      const nlohmann::json& d) {
  auto sent = socket.write_text(relay_writer::roh_frame(t, d).text);
  co_return co_await std::move(sent);
}

asio::awaitable<Attempt> connect_once(std::string address, std::string room, std::optional<std::string> host_token,
                                      std::optional<std::uint32_t> reserve_days, Options options) {
  auto opening = relay_socket::connect(address, options.connect_timeout, kMessageLimit);
  auto opened = co_await std::move(opening);
  if (!opened) {
    if (opened.error().timed_out)
      co_return std::unexpected(
          connection_failure(address + " " + std::string(tr("antwortet nicht", "does not respond"))));
    co_return std::unexpected(connection_failure(opened.error().text));
  }
  auto socket = *opened;
  // The greeting runs on the socket's executor because its reads, timer and handlers share state
  // without a lock. It has its own time limit, separate from that for opening the socket.
  auto greeting =
      asio::co_spawn(socket->executor(), greet(socket, std::move(room), std::move(host_token), reserve_days, options),
                     asio::use_awaitable);
  co_return co_await std::move(greeting);
}

asio::awaitable<void> supervise(Ctx ctx, Connection first, relay_writer::Medien medien) {
  Connection current = std::move(first);
  asio::steady_timer pause(co_await asio::this_coro::executor);
  const auto stopped = [&] { return ctx.stop->requested(); };
  for (;;) {
    // Watching comes before the check, so a stop that arrives between the two still aborts this
    // socket.
    ctx.stop->watch(current.socket);
    if (stopped()) {
      current.socket->abort();
      co_return;
    }
    // File support can differ from one connection to the next, so the Spur is rebuilt for each.
    // Its marks start empty and the pictures are arranged again, but those already stored are
    // found by the HEAD request.
    medien.spur.reset();
    if (current.files)
      medien.spur = relay_files::Spur::neu(ctx.address, ctx.room, ctx.auth.host_token, ctx.key, ctx.options.files);
    if (medien.spur) medien.spur->vorab_ablegen(medien.ordner, ctx.media_refs);
    session::relay_state::SPUR_STAND.store(medien.spur ? session::relay_state::spur_aktiv
                                                       : session::relay_state::spur_ohne_ablage);
    report(ctx, Status::Kind::Connected);
    // A relay limit of 300 with 20 extra gives 320. A negative sum is sent as 0, because
    // converting it to unsigned would make it a huge limit.
    const auto limit = RELAY_HOECHSTZAHL.load() + SAAL_ZUSATZ.load();
    auto limit_sent = send_engine(
        ctx.engine, session::cmd::SetMaxDevices{static_cast<std::uint64_t>(std::max<std::int64_t>(limit, 0))});
    co_await std::move(limit_sent);

    // Each run gets a new strand. medien is moved into it and comes back in the result, so it must
    // not be used here until the run has ended.
    auto run = asio::co_spawn(asio::make_strand(rt::bridge_io()),
                              relay_bridge::bridge(ctx, current.socket, std::move(medien)), asio::use_awaitable);
    auto result = co_await std::move(run);
    current.socket.reset();
    medien = std::move(result.medien);
    if (result.exit.kind == Exit::Kind::Done || stopped()) co_return;
    report(ctx, result.exit.kind == Exit::Kind::Replaced ? Status::Kind::Replaced : Status::Kind::Disconnected);
    // The engine still counts these clients as present, so each is signed off before any new
    // connection. An undelivered Leave ends supervision.
    for (auto& client : result.exit.clients) {
      auto leave = send_engine(ctx.engine, session::cmd::Leave{std::move(client)});
      if (!co_await std::move(leave)) co_return;
    }
    // A replaced host does not reconnect, but its clients have been signed off by now.
    if (result.exit.kind == Exit::Kind::Replaced) co_return;

    // Starts over after each lost connection, so a long outage does not slow down the next
    // recovery.
    auto delay = ctx.options.first_delay;
    for (;;) {
      co_await wait_unless_stopped(pause, *ctx.stop, delay);
      if (stopped() || ctx.engine.cmd.is_closed()) co_return;
      auto trying = connect_once(ctx.address, ctx.room, ctx.auth.host_token, ctx.auth.reserve_days, ctx.options);
      auto attempt = co_await std::move(trying);
      if (attempt) {
        current = std::move(*attempt);
        break;
      }
      // Doubles up to the cap: a first delay of 2 s and a cap of 30 s give waits of 2, 4, 8, 16,
      // 30 and 30 s.
      const auto next = std::min(delay * 2, ctx.options.max_delay);
      std::cerr << "Relay: Wiederverbindung gescheitert (" << attempt.error().shown() << "), neuer Versuch in "
                << delay_text(next) << std::endl;
      // A refusal is reported but does not end the loop; the next attempt follows after the longer
      // delay.
      if (attempt.error().kind == RelayError::Kind::Refused) report(ctx, Status::Kind::Refused, attempt.error().text);
      delay = next;
    }
  }
}

// Takes a free slot at once or joins the queue until release hands one over. Each acquire needs
// exactly one release, or the number of slots drifts.
boost::asio::awaitable<void> FetchGate::acquire() {
  auto arm = [this](rt::resume::Resumer<> resumer) {
    std::unique_lock lock(mutex_);
    if (free_ > 0) {
      --free_;
      // Unlocked before resuming, so that code running from the resumer can take the mutex again.
      lock.unlock();
      resumer();
      return;
    }
    waiting_.push_back(std::move(resumer));
  };
  auto wait = rt::resume::until(std::move(arm));
  co_await std::move(wait);
}

void FetchGate::release() {
  std::function<void()> next;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      ++free_;
      return;
    }
    // free_ is left alone when someone waits: with free_ at 0 and two waiting, the first in line
    // is resumed and free_ stays 0, so a newcomer cannot slip in ahead.
    next = std::move(waiting_.front());
    waiting_.erase(waiting_.begin());
  }
  next();  // the slot passes straight to the waiter
}

}  // namespace zv::server::relay_host
