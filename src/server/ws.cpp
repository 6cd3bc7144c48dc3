/*
 * Runs one device's WebSocket in a main coroutine: accept, join, a loop until something ends it,
 * then sign-off and cleanup. A second coroutine reads and puts whole messages into the inbox,
 * where ticks, the join timeout and nudges arrive too, so the loop has a single place to wait.
 * Events from the engine collect in a separate mailbox, and a nudge merely says there is something
 * to look at. Kick, stop and mailbox are therefore checked on each turn before the loop waits
 * again. Writes come from the main coroutine alone, one after the other.
 */
#include "server/ws.hpp"

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <array>
#include <variant>

#include "session/protocol.hpp"
#include "session/qa_changes.hpp"

namespace zv::server::ws {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace proto = session::protocol;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
// Completions come back as a tuple with the error code first instead of throwing, so each call
// below decides on the spot what a failure means.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// One message as the reader hands it over. An oversized one still arrives, cut short, because its
// arrival counts as a sign of life.
struct FrameIn {
  std::string data;
  bool text = false;
  bool oversized = false;
};
// Sent when reading fails; next_item() also returns it for a closed inbox, so both look the same
// to the loop.
struct ReaderEnd {};
struct Tick {};
struct JoinTimeout {};
// Wakes the loop: a kick, the stop, or events in the mailbox.
struct Nudge {};
using InboxItem = std::variant<FrameIn, ReaderEnd, Tick, JoinTimeout, Nudge>;
using Inbox = asio::experimental::concurrent_channel<void(boost::system::error_code, InboxItem)>;

// When this many items wait, the reader's async_send suspends and no more is read from the socket.
// Timers and nudges use try_send instead and are dropped when the inbox is full.
constexpr std::size_t kInboxCapacity = 64;
// Events delivered per turn of the loop before the device's frames get their turn again.
constexpr std::size_t kEventsPerTurn = 64;
// Each read asks for this much; a bigger message grows only its own text.
constexpr std::size_t kReadChunk = 4 * 1024;

proto::ServerMsg error_msg(std::string code, std::string message) {
  return session::engine_error_msg(std::move(code), std::move(message));
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // The inbox and the timers take their executor from ws_, which works because ws_ is the first
  // member declared and so the first one built.
  Connection(tcp::socket socket, std::shared_ptr<ServerState> state)
      : ws_(std::move(socket)),
        state_(std::move(state)),
        inbox_(std::make_shared<Inbox>(ws_.get_executor(), kInboxCapacity)),
        write_timer_(ws_.get_executor()),
        join_timer_(ws_.get_executor()),
        ping_timer_(ws_.get_executor()) {}

  asio::awaitable<void> run(beast::http::request<beast::http::empty_body> upgrade, door::Pass& pass) {
    // The callback posts the abort to the socket's executor rather than closing the socket where
    // it is called. The weak pointer keeps a stored callback from prolonging the connection's
    // life.
    pass.unjoined([weak = weak_from_this(), ex = ws_.get_executor()] {
      asio::post(ex, [weak] {
        if (auto self = weak.lock()) self->abort_socket();
      });
    });
    websocket::stream_base::timeout t{};
    t.handshake_timeout = std::chrono::seconds(10);
    // Beast's own idle timeout and pings are off: before the join the join timer limits the wait,
    // afterwards the loop's Ping messages and the silence limit do.
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws_.set_option(t);
    ws_.read_message_max(kMessageLimit);
    auto [accept_ec] = co_await ws_.async_accept(upgrade, use_tuple);
    if (accept_ec) co_return;
    ws_.text(true);
    // The reader owns a reference, so the connection lives until it has ended too. finish() closes
    // the inbox and the socket, which fails whichever of them the reader is waiting on.
    asio::co_spawn(ws_.get_executor(), read_frames(shared_from_this()), asio::detached);
    // A false result means join() has already given back its place in the connection count; after
    // true, abmelden does that. Exactly one of them may do it, or the count drifts.
    if (co_await join()) {
      pass.busy();
      co_await main_loop();
      co_await abmelden(*state_, client_id_, number_);
    }
    finish();
  }

 private:
  // Reads whole messages in pieces: at most one byte past the text limit is kept.
  static asio::awaitable<void> read_frames(std::shared_ptr<Connection> self) {
    std::array<char, kReadChunk> chunk{};
    for (;;) {
      FrameIn frame;
      do {
        auto [ec, n] = co_await self->ws_.async_read_some(asio::buffer(chunk), use_tuple);
        if (ec) {
          // A waiting send, not try_send: with a full inbox the end of reading would otherwise be
          // lost and the loop would notice it only through the silence limit.
          auto end = self->inbox_->async_send(boost::system::error_code{}, InboxItem(ReaderEnd{}), use_tuple);
          co_await std::move(end);
          co_return;
        }
        // With 65,000 bytes kept, room is 65,537 - 65,000 = 537, so a piece of 4,096 adds 537
        // bytes and marks the frame oversized. Once 65,537 are kept, room is 0 and the rest is
        // read and thrown away.
        const std::size_t room = kTextLimit + 1 - std::min(frame.data.size(), kTextLimit + 1);
        frame.data.append(chunk.data(), std::min(n, room));
        if (n > room) frame.oversized = true;
      } while (!self->ws_.is_message_done());
      frame.text = self->ws_.got_text();
      // Catches the message that ends exactly one byte over the limit: its last piece fits into
      // room, so the check in the loop did not mark it.
      if (frame.data.size() > kTextLimit) frame.oversized = true;
      InboxItem in = std::move(frame);
      auto push = self->inbox_->async_send(boost::system::error_code{}, std::move(in), use_tuple);
      auto [ec] = co_await std::move(push);
      if (ec) co_return;
    }
  }

  // The text must stay alive until the send is done, because the write refers to its bytes. After
  // one failed write broken_ makes each later call return false at once.
  asio::awaitable<bool> send_text(std::string_view text) {
    if (broken_) co_return false;
    // A phone that stops reading must not hold up the others: a send not done in time fails.
    write_timer_.expires_after(state_->options.send_timeout);
    // When the time is up, closing the socket makes the pending write below complete with an
    // error. A cancelled timer calls the handler with an error code, and it does nothing.
    write_timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->abort_socket();
    });
    auto [ec, n] = co_await ws_.async_write(asio::buffer(text.data(), text.size()), use_tuple);
    write_timer_.cancel();
    if (ec) broken_ = true;
    co_return !ec;
  }
  asio::awaitable<bool> send(const proto::ServerMsg& msg) {
    // The encoded text lives in this coroutine's frame, which outlasts the awaited write.
    const auto text = msg.to_envelope_json();
    co_return co_await send_text(text);
  }
  // The closing handshake waits for the device's answer, so it gets the same time limit as a send.
  // Whatever the result, nothing can be sent afterwards, hence broken_ is set without looking at
  // it.
  asio::awaitable<void> send_close() {
    if (broken_) co_return;
    write_timer_.expires_after(state_->options.send_timeout);
    write_timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->abort_socket();
    });
    auto closed = co_await ws_.async_close(websocket::close_code::normal, use_tuple);
    (void)closed;
    write_timer_.cancel();
    broken_ = true;
  }

  // The device's address: new identities are budgeted per address, whatever client ids it invents.
  std::string peer_address() {
    // The error code form does not throw when the device has already gone. Such connections then
    // share the single key "unknown".
    boost::system::error_code ec;
    const auto peer = beast::get_lowest_layer(ws_).remote_endpoint(ec);
    return ec ? std::string("unknown") : address_key(peer.address());
  }

  // May run more than once, from a timer, the door's callback or finish(), so errors of an already
  // closed socket are ignored. Pending reads and writes complete with an error, which is how the
  // coroutines learn of it.
  void abort_socket() {
    broken_ = true;
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close(ignored);
  }

  // Runs after every accepted connection, however far the join got; the mailbox and the live entry
  // are therefore undone only if they were made. Cancelling the ping timer also ends its rearming.
  void finish() {
    address_slot_.reset();
    join_timer_.cancel();
    ping_timer_.cancel();
    write_timer_.cancel();
    inbox_->close();
    if (mailbox_) state_->router->close(client_id_, mailbox_);
    if (registered_) state_->remove_live(number_);
    abort_socket();
  }

  asio::awaitable<InboxItem> next_item() {
    auto [ec, item] = co_await inbox_->async_receive(use_tuple);
    if (ec) co_return ReaderEnd{};
    co_return std::move(item);
  }

  // The return value is false whether or not the message went out, so that join() can refuse and
  // leave in one statement.
  asio::awaitable<bool> refuse(const char* code, const char* message) {
    const auto msg = error_msg(code, message);
    co_await send(msg);
    co_return false;
  }

  // The join step; true when the engine admitted the device and its state was sent.
  asio::awaitable<bool> join() {
    join_timer_.expires_after(state_->options.join_timeout);
    // The handler holds the inbox, not the connection, and only queues an item. The decision stays
    // in join(), which treats whatever comes first, if it is not a text frame, as a missing join.
    join_timer_.async_wait([inbox = inbox_](boost::system::error_code ec) {
      if (!ec) inbox->try_send(boost::system::error_code{}, JoinTimeout{});
    });
    auto first = co_await next_item();
    join_timer_.cancel();
    auto* frame = std::get_if<FrameIn>(&first);
    if (!frame || !frame->text) co_return co_await refuse("join_expected", "Beitritt erwartet");
    if (frame->oversized) co_return false;
    auto decoded = proto::parse_client_envelope_str(frame->data);
    if (!decoded) co_return false;
    if (decoded->v != 1 && decoded->v != 2) co_return co_await refuse("version", "Bitte Seite neu laden");
    auto* j = std::get_if<proto::client::Join>(&decoded->msg);
    if (!j) co_return co_await refuse("join_expected", "Zuerst beitreten");
    if (state_->options.record_caps) state_->options.record_caps(j->client_id, j->caps);
    if (j->session_code != state_->args.code) co_return co_await refuse("wrong_code", "Unbekannter Session-Code");

    // Adding first and comparing the old value takes a place in one step, so two devices cannot
    // both get the last one. With a limit of 200, the 200th sees 199 and stays; the next sees 200
    // and gives its place back.
    if (state_->connections.fetch_add(1) >= state_->options.max_connections) {
      state_->connections.fetch_sub(1);
      bool tell = false;
      {
        std::lock_guard lock(state_->rejected_mutex);
        // Each client id is reported once, however often it retries. The set stops growing at
        // 10,000 ids, and from then on no further device is reported.
        if (state_->rejected_devices.size() <= 9'999) tell = state_->rejected_devices.insert(j->client_id).second;
      }
      if (tell) {
        // Sent after the block has released the mutex, since a coroutine must not suspend while
        // holding it.
        session::EngineCmd rejected = session::cmd::DeviceRejected{};
        co_await state_->engine.cmd.send(std::move(rejected));
      }
      co_return co_await refuse("full", "Session ist voll");
    }

    // One address never takes every place while devices of other addresses wait.
    address_slot_ = state_->joined_by_address->take(peer_address(), state_->options.max_joined_per_address);
    if (!address_slot_) {
      state_->connections.fetch_sub(1);
      co_return co_await refuse("full", "Zu viele Geräte von dieser Adresse");
    }

    client_id_ = j->client_id;
    // The weak pointer lets the inbox go although router and notifiers keep the nudge. A nudge
    // dropped at a full inbox does no harm: the items already there wake the loop, and each turn
    // looks at everything a nudge could mean.
    const auto nudge = [inbox = std::weak_ptr<Inbox>(inbox_)] {
      if (auto i = inbox.lock()) i->try_send(boost::system::error_code{}, Nudge{});
    };
    // From here on the device's events wait in its mailbox and follow the state message.
    mailbox_ = state_->router->open(client_id_, nudge);
    number_ = state_->next_connection.fetch_add(1);
    kick_->set_nudge(nudge);
    stop_->set_nudge(nudge);
    state_->add_live(number_, stop_);
    registered_ = true;

    // Held from the join command until the table names this connection. A sign-off takes the same
    // lock, so the Leave of an older connection cannot slip in between and remove the device that
    // has just joined again.
    co_await state_->devices_lock.lock();
    auto [reply_tx, reply_rx] = rt::oneshot::channel<session::JoinOutcome>();
    session::EngineCmd join_cmd = session::cmd::Join{j->client_id,
                                                     j->name,
                                                     j->participant_id,
                                                     j->matrikel,
                                                     j->rejoin_code,
                                                     std::move(reply_tx),
                                                     session::lan_source(peer_address()),
                                                     session::qa_changes::announced(j->caps)};
    const bool sent = co_await state_->engine.cmd.send(std::move(join_cmd));
    if (!sent) {
      state_->connections.fetch_sub(1);
      state_->devices_lock.unlock();
      co_return false;
    }
    auto outcome = co_await reply_rx.recv();
    if (!outcome) {
      state_->devices_lock.unlock();
      state_->connections.fetch_sub(1);
      co_return false;
    }
    if (!*outcome) {
      state_->devices_lock.unlock();
      // Copied and sent after unlocking, so that a slow device does not keep others from joining
      // or signing off.
      const auto refusal = outcome->error();
      co_await send(refusal);
      state_->connections.fetch_sub(1);
      co_return false;
    }
    auto& entry = state_->devices[client_id_];
    // The table names the newest connection of a device. An older one is told through its notifier
    // and sends Replaced from its own loop; for a device new to the table there is nobody to tell.
    auto older = std::exchange(entry, DeviceEntry{number_, kick_}).kick;
    if (older) older->notify();
    state_->devices_lock.unlock();

    const proto::ServerMsg state_msg(std::move(**outcome));
    if (!co_await send(state_msg)) co_return true;  // signs off, no loop
    // Silence is measured from here; without a start value the first tick would measure from the
    // clock's epoch.
    last_life_ = Clock::now();
    start_ping();
    joined_ok_ = true;
    co_return true;
  }

  // Each expiry arms the next one. The chain ends when the timer is cancelled or the connection is
  // gone; a tick that finds the inbox full is skipped.
  void start_ping() {
    ping_timer_.expires_after(state_->options.ping_period);
    ping_timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
      if (ec) return;
      auto self = weak.lock();
      if (!self) return;
      self->inbox_->try_send(boost::system::error_code{}, Tick{});
      self->start_ping();
    });
  }

  // Commands carry the client id given at the join, not one from the message. Kinds without a
  // branch, such as a second Join, yield no command. Strings and payloads are moved out, so msg is
  // used up afterwards.
  asio::awaitable<void> forward(proto::ClientMsg& msg) {
    using namespace session;
    std::optional<EngineCmd> c;
    std::visit(
        [&](auto& m) {
          using M = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<M, proto::client::AnswerSubmit>)
            c = cmd::Answer{
                client_id_, m.sq_id,          std::move(m.submit_id), std::move(m.payload), m.client_time_taken_s,
                m.order,    m.order_malformed};
          else if constexpr (std::is_same_v<M, proto::client::GroupCreate>)
            c = cmd::FreeGroup{client_id_, cmd::free_group::Create{}};
          else if constexpr (std::is_same_v<M, proto::client::GroupJoin>)
            c = cmd::FreeGroup{client_id_, cmd::free_group::JoinLetter{std::move(m.letter)}};
          else if constexpr (std::is_same_v<M, proto::client::GroupLeave>)
            c = cmd::FreeGroup{client_id_, cmd::free_group::Leave{}};
          else if constexpr (std::is_same_v<M, proto::client::QaAsk>)
            c = cmd::QaAsk{client_id_, std::move(m.text), std::move(m.file), m.reach};
          else if constexpr (std::is_same_v<M, proto::client::QaVote>)
            c = cmd::QaVote{client_id_, m.id, m.up};
          else if constexpr (std::is_same_v<M, proto::client::QaDown>)
            c = cmd::QaDown{client_id_, m.id, m.down};
          else if constexpr (std::is_same_v<M, proto::client::Tempo>)
            c = cmd::Tempo{client_id_, std::move(m.value)};
        },
        msg);
    if (c) co_await state_->engine.cmd.send(std::move(*c));
  }

  bool stopping() { return stop_->take() || state_->stopping.load(); }

  // Delivers one queued event; false when the loop ends after it.
  asio::awaitable<bool> deliver(const session::Event& ev) {
    if (const auto* to = std::get_if<session::event::ToClient>(&ev)) {
      if (!co_await send_text(to->wire)) co_return false;
      if (std::holds_alternative<proto::msg::Removed>(to->msg.value)) {
        co_await send_close();
        co_return false;
      }
      co_return true;
    }
    if (const auto* all = std::get_if<session::event::Broadcast>(&ev)) co_return co_await send_text(all->wire);
    co_return true;
  }

  // Delivers up to one turn's events from the mailbox; false when the loop ends.
  asio::awaitable<bool> deliver_queued() {
    // Wall changes build on what the device already holds, so after a loss the engine is sent
    // QaWhole for this device before the remaining events go out.
    if (mailbox_->take_loss()) {
      session::EngineCmd whole = session::cmd::QaWhole{client_id_};
      co_await state_->engine.cmd.send(std::move(whole));
    }
    for (std::size_t n = 0; n < kEventsPerTurn; ++n) {
      auto event = mailbox_->take();
      if (!event) co_return !mailbox_->closed();
      if (!co_await deliver(**event)) co_return false;
    }
    // The events left over brought their nudges earlier, so without this one the loop could sleep
    // on a full mailbox. If exactly 64 were waiting, the extra turn just finds it empty.
    inbox_->try_send(boost::system::error_code{}, Nudge{});  // more are waiting
    co_return true;
  }

  // The session ends: the engine gets a moment to finish, then what is queued for this device goes out.
  asio::awaitable<void> drain() {
    asio::steady_timer pause(ws_.get_executor());
    const auto deadline = Clock::now() + state_->options.drain_limit;
    // Looks every 20 ms whether the engine has closed its command channel, and gives up at
    // drain_limit.
    while (!state_->engine.cmd.is_closed() && Clock::now() < deadline) {
      pause.expires_after(std::chrono::milliseconds(20));
      co_await pause.async_wait(use_tuple);
    }
    // Events may still be on their way from the router to the mailbox. The wait for them ends when
    // the mailbox is closed, the router has caught up or 500 ms are over; events already in the
    // mailbox are sent even after that.
    const auto settle = Clock::now() + std::chrono::milliseconds(500);
    for (;;) {
      if (auto event = mailbox_->take()) {
        if (!co_await deliver(**event)) co_return;
        continue;
      }
      if (mailbox_->closed() || state_->router->caught_up() || Clock::now() >= settle) break;
      pause.expires_after(std::chrono::milliseconds(2));
      co_await pause.async_wait(use_tuple);
    }
    co_await send_close();
  }

  asio::awaitable<void> main_loop() {
    // The device was admitted but its state message failed: there is nothing to serve, yet run()
    // still has to sign it off.
    if (!joined_ok_) co_return;
    for (;;) {
      if (kick_->take()) {
        const proto::ServerMsg replaced = proto::msg::Replaced{};
        co_await send(replaced);
        co_await send_close();
        co_return;
      }
      if (stopping()) {
        co_await drain();
        co_return;
      }
      if (!co_await deliver_queued()) co_return;
      // A Nudge matches none of the branches below; its whole effect is to end this wait and begin
      // another turn.
      auto item = co_await next_item();
      if (auto* f = std::get_if<FrameIn>(&item)) {
        if (!f->text) continue;  // binary frames are no sign of life
        last_life_ = Clock::now();
        if (f->oversized) continue;
        auto decoded = proto::parse_client_envelope_str(f->data);
        if (decoded) co_await forward(decoded->msg);
      } else if (std::holds_alternative<Tick>(item)) {
        // Checked only on a tick, so the end comes up to one period late: with a period of 20 s
        // and a limit of 50 s, a device silent from the start is dropped at the tick of 60 s.
        if (Clock::now() - last_life_ > state_->options.silence_limit) co_return;
        const proto::ServerMsg ping = proto::msg::Ping{};
        if (!co_await send(ping)) co_return;
      } else if (std::holds_alternative<ReaderEnd>(item)) {
        co_return;
      }
    }
  }

  websocket::stream<tcp::socket> ws_;
  std::shared_ptr<ServerState> state_;
  std::shared_ptr<Inbox> inbox_;
  asio::steady_timer write_timer_;
  asio::steady_timer join_timer_;
  asio::steady_timer ping_timer_;
  std::shared_ptr<Notifier> kick_ = std::make_shared<Notifier>();
  std::shared_ptr<Notifier> stop_ = std::make_shared<Notifier>();
  std::shared_ptr<delivery::Mailbox> mailbox_;
  std::optional<AddressCounts::Hold> address_slot_;
  std::string client_id_;
  // Tells this connection from others of the same device, in the device table and in the list of
  // live connections.
  std::uint64_t number_ = 0;
  Clock::time_point last_life_;
  bool registered_ = false;
  bool joined_ok_ = false;
  bool broken_ = false;
};

}  // namespace

asio::awaitable<void> handle(tcp::socket socket, beast::http::request<beast::http::empty_body> upgrade,
                             std::shared_ptr<ServerState> state, door::Pass& pass) {
  auto conn = std::make_shared<Connection>(std::move(socket), std::move(state));
  auto running = conn->run(std::move(upgrade), pass);
  co_await std::move(running);
}

// Called once for each admitted connection. If connection 7 was replaced by 9, the table says 9,
// so the sign-off of 7 lowers the count but leaves the entry and sends no Leave. The Leave goes
// out under the lock, which keeps it in order with a new join.
asio::awaitable<void> abmelden(ServerState& state, const std::string& client_id, std::uint64_t connection) {
  state.connections.fetch_sub(1);
  co_await state.devices_lock.lock();
  const auto it = state.devices.find(client_id);
  if (it != state.devices.end() && it->second.connection == connection) {
    state.devices.erase(it);
    session::EngineCmd leave = session::cmd::Leave{client_id};
    co_await state.engine.cmd.send(std::move(leave));
  }
  state.devices_lock.unlock();
}

}  // namespace zv::server::ws
