// The loop of one relay run: frames read ahead and opened, participants' messages and joins turned
// into engine commands, and the engine's events passed on to the writer.
#include "server/relay_bridge.hpp"

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <iostream>
#include <nlohmann/json.hpp>
#include <span>
#include <variant>

#include "media/upload.hpp"
#include "rt/resume.hpp"
#include "rt/runtime.hpp"
#include "server/fernbedienung.hpp"
#include "server/relay_uploads.hpp"
#include "session/qa_changes.hpp"
#include "session/rate_limit.hpp"
#include "session/relay_state.hpp"

namespace zv::server::relay_bridge {
namespace {

namespace asio = boost::asio;
namespace proto = session::protocol;
using Clock = std::chrono::steady_clock;
using relay_writer::Nachricht;
using relay_writer::Push;
using relay_writer::Roh;
using EventReceived = rt::broadcast::Received<session::Event>;
using EventItem = rt::broadcast::Item<session::Event>;
using relay_uploads::Abrufer;
using relay_uploads::answer_with_uploads;
using relay_uploads::has_text_up;
using relay_uploads::question_with_upload;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// A relay frame read ahead of its handling: its kind and body and, for a participant's message,
// the sender and the message when it opened and decoded.
struct Eingang {
  std::optional<relay_host::Frame> frame;
  std::optional<std::string> from;
  std::optional<proto::ClientMsg> msg;
  crypto::NonceStamp stamp;  // the opened payload's nonce
};

struct RelayIn {
  relay_socket::Message message;
  Eingang eingang;  // filled for a text frame before it is handled
};
struct Life {};
struct Tick {};
struct WriterEnded {};
struct WriterWaitOver {};
struct EventsReady {};
using InboxItem = std::variant<RelayIn, Life, Tick, WriterEnded, WriterWaitOver, EventsReady>;
using Inbox = asio::experimental::concurrent_channel<void(boost::system::error_code, InboxItem)>;
constexpr std::size_t kInboxCapacity = 64;
constexpr std::size_t kEventBatch = 256;
// Frames opened by one runtime thread at a time; a batch this size or smaller is opened in place.
constexpr std::size_t kOpenChunk = 16;
// A relay's source digest is short; a longer text is no digest.
constexpr std::size_t kSourceMax = 128;
// Connections confirmed to the relay this run; past it the set starts over (a repeat costs one frame).
constexpr std::size_t kConfirmedKept = 100'000;

const char* const kVollZeile = "Relay: Schreibkanal voll — Geräte werden neu synchronisiert";

Exit lost() { return Exit{Exit::Kind::Lost, {}}; }
Exit done() { return Exit{Exit::Kind::Done, {}}; }

std::optional<std::string> text_in(const nlohmann::json& d, const char* key) {
  if (!d.is_object()) return std::nullopt;
  const auto it = d.find(key);
  if (it == d.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Reading, opening and decoding one frame: no state of the run is needed, so frames are read
// ahead in parallel.
void open_message(Eingang& e, std::string_view payload, const crypto::SessionKey& key) {
  const auto plain = key.open(payload);
  if (!plain) return;
  e.stamp = crypto::SessionKey::stamp_of(payload).value_or(crypto::NonceStamp{});
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(plain->data()), plain->size());
  auto envelope = proto::parse_client_envelope_bytes(bytes);
  if (envelope) e.msg = std::move(envelope->msg);
}

Eingang lesen(const std::string& text, const crypto::SessionKey& key) {
  Eingang e;
  // A participant's message as the relay writes it needs no JSON tree; its body is not read again.
  if (const auto relayed = relay_host::relayed_message(text)) {
    static const auto no_body = std::make_shared<const nlohmann::json>();
    e.frame = relay_host::Frame{"msg", no_body};
    e.from = std::string(relayed->from);
    open_message(e, relayed->payload, key);
    return e;
  }
  e.frame = relay_host::parse_frame(text);
  if (!e.frame || e.frame->t != "msg") return e;
  e.from = text_in(*e.frame->d, "from");
  const auto payload = text_in(*e.frame->d, "payload");
  if (!e.from || !payload) return e;
  open_message(e, *payload, key);
  return e;
}

// The word of a page whose nonces carry the host's time; an older page's are fully random.
constexpr std::string_view kStampedNonces = "nonce_time";

bool announces_stamps(const std::vector<std::string>& caps) {
  return std::find(caps.begin(), caps.end(), kStampedNonces) != caps.end();
}

// A join or remote login of an older page: the payload that makes its connection one.
bool older_page_greeting(const proto::ClientMsg& msg) {
  if (const auto* j = std::get_if<proto::client::Join>(&msg)) return !announces_stamps(j->caps);
  if (const auto* f = std::get_if<proto::client::FernAnmelden>(&msg)) return !announces_stamps(f->caps);
  return false;
}

// Pongs, the page's greeting and the remote's status requests: answered or ignored, never stored.
bool changes_nothing(const proto::ClientMsg& msg) {
  return std::holds_alternative<proto::client::Pong>(msg) || std::holds_alternative<proto::client::MetaRequest>(msg) ||
         std::holds_alternative<proto::client::FernStand>(msg);
}

session::RateLimits quiet_limits() {
  session::RateLimits l;
  l.bucket = 20;
  l.refill_per_s = 5;
  return l;
}

std::uint64_t steady_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

// Runs the jobs on the runtime's threads side by side; resumes once the last one is done.
asio::awaitable<void> together(std::vector<std::function<void()>> jobs) {
  auto arm = [jobs = std::move(jobs)](rt::resume::Resumer<> resumer) mutable {
    auto left = std::make_shared<std::atomic<std::size_t>>(jobs.size());
    auto done = std::make_shared<rt::resume::Resumer<>>(std::move(resumer));
    for (auto& job : jobs)
      rt::post([job = std::move(job), left, done] {
        job();
        if (left->fetch_sub(1) == 1) (*done)();
      });
  };
  auto wait = rt::resume::until(std::move(arm));
  co_await std::move(wait);
}

class Run {
 public:
  Run(relay_host::Ctx& ctx, std::shared_ptr<relay_socket::RelaySocket> socket, asio::any_io_executor ex)
      : ctx_(ctx),
        socket_(std::move(socket)),
        ex_(std::move(ex)),
        inbox_(std::make_shared<Inbox>(ex_, kInboxCapacity)),
        queues_(std::make_shared<relay_writer::Queues>()),
        events_(ctx.engine.subscribe()),
        medien_slot_(std::make_shared<std::optional<relay_writer::Medien>>()) {}

  asio::awaitable<RunResult> run(relay_writer::Medien medien) {
    start_tasks(std::move(medien));
    last_received_ = Clock::now();
    Exit exit = co_await main_loop();
    if (exit.kind != Exit::Kind::Done)
      for (const auto& [client, conn] : clients_) exit.clients.push_back(client);
    auto medien_back = co_await finish();
    co_return RunResult{std::move(exit), std::move(medien_back)};
  }

 private:
  void start_tasks(relay_writer::Medien medien) {
    // Nothing is pending on the socket yet, so its callback may be set from here.
    socket_->on_control([weak = std::weak_ptr<Inbox>(inbox_)](bool) {
      if (auto inbox = weak.lock()) inbox->try_send(boost::system::error_code{}, InboxItem(Life{}));
    });
    // The writer seals on a strand of its own on this loop's thread, so a message handed from one
    // to the other wakes no other thread; the socket's reads and writes run on the link's thread.
    asio::co_spawn(asio::make_strand(rt::bridge_io()),
                   relay_writer::writer(socket_, std::move(medien), queues_, ctx_.key, nullptr, ctx_.options.writer),
                   [slot = medien_slot_, inbox = inbox_](std::exception_ptr e, relay_writer::Medien m) {
                     if (!e) slot->emplace(std::move(m));
                     inbox->async_send(boost::system::error_code{}, InboxItem(WriterEnded{}), asio::detached);
                   });
    asio::co_spawn(socket_->executor(), read_frames(socket_, inbox_), asio::detached);
    asio::co_spawn(ex_, ticker(inbox_, ctx_.options.tick), asio::detached);
    asio::co_spawn(ex_, wake_on_events(ctx_.engine.subscribe(), inbox_, events_flag_), asio::detached);
  }

  // On the socket's strand; a frame waits for room only when the loop is behind.
  static asio::awaitable<void> read_frames(std::shared_ptr<relay_socket::RelaySocket> socket,
                                           std::shared_ptr<Inbox> inbox) {
    for (;;) {
      auto m = co_await socket->read();
      const bool last = m.kind == relay_socket::Message::Kind::Closed || m.kind == relay_socket::Message::Kind::Failed;
      InboxItem item(RelayIn{std::move(m), {}});
      if (!inbox->try_send(boost::system::error_code{}, std::move(item))) {
        auto push = inbox->async_send(boost::system::error_code{}, std::move(item), use_tuple);
        auto [ec] = co_await std::move(push);
        if (ec) co_return;
      }
      if (last) co_return;
    }
  }

  static asio::awaitable<void> ticker(std::shared_ptr<Inbox> inbox, std::chrono::milliseconds period) {
    asio::steady_timer timer(inbox->get_executor());
    while (inbox->is_open()) {
      timer.expires_after(period);
      auto [ec] = co_await timer.async_wait(use_tuple);
      if (ec || !inbox->is_open()) co_return;
      inbox->try_send(boost::system::error_code{}, InboxItem(Tick{}));
    }
  }

  // A second subscription only tells the loop that events arrived; the loop reads its own.
  static asio::awaitable<void> wake_on_events(rt::broadcast::Receiver<session::Event> sub,
                                              std::shared_ptr<Inbox> inbox, std::shared_ptr<std::atomic<bool>> flag) {
    for (;;) {
      auto got = co_await sub.recv();
      if (!inbox->is_open()) co_return;
      const bool closed = std::holds_alternative<rt::broadcast::Closed>(got);
      if (!flag->exchange(true) || closed) inbox->try_send(boost::system::error_code{}, InboxItem(EventsReady{}));
      if (closed) co_return;
    }
  }

  // Pending events first (held back by a join's catch-up), then the receiver's.
  std::variant<EventItem, rt::broadcast::Lagged, rt::broadcast::Closed, rt::broadcast::Empty> next_event() {
    if (!held_.empty()) {
      auto item = std::move(held_.front());
      held_.pop_front();
      return item;
    }
    return events_.try_recv();
  }

  static EventReceived received(std::variant<EventItem, rt::broadcast::Lagged, rt::broadcast::Closed,
                                             rt::broadcast::Empty>&& r) {
    if (auto* item = std::get_if<EventItem>(&r)) return std::move(*item);
    if (auto* lag = std::get_if<rt::broadcast::Lagged>(&r)) return *lag;
    return rt::broadcast::Closed{};
  }

  std::optional<Exit> forward(EventReceived&& got) {
    return weiterreichen(got, *queues_, clients_, media_table_, media_files_, *ctx_.counted);
  }

  std::optional<Exit> drain_events() {
    events_flag_->store(false);
    for (std::size_t n = 0; n < kEventBatch; ++n) {
      // A writer far behind (a message to each of thousands of devices) is waited for while the
      // events wait in the ring; its call wakes this loop, not each event that comes meanwhile.
      if (!queues_->has_room(wake_on_room_)) {
        events_flag_->store(true);
        return std::nullopt;
      }
      auto r = next_event();
      if (std::holds_alternative<rt::broadcast::Empty>(r)) return std::nullopt;
      if (auto exit = forward(received(std::move(r)))) return exit;
    }
    inbox_->try_send(boost::system::error_code{}, InboxItem(EventsReady{}));
    return std::nullopt;
  }

  // The next item and what else is in the inbox already (taken without a turn of the executor).
  asio::awaitable<std::optional<std::vector<InboxItem>>> next_items() {
    std::vector<InboxItem> batch;
    // The writer's end is noted at once: a run that stops before it reaches that item must not
    // wait for it in `finish`.
    auto keep = [&](InboxItem item) {
      if (std::holds_alternative<WriterEnded>(item)) writer_ended_ = true;
      batch.push_back(std::move(item));
    };
    auto take = [&] {
      return inbox_->try_receive([&](boost::system::error_code ec, InboxItem item) {
        if (!ec) keep(std::move(item));
      });
    };
    if (!take()) {
      auto [ec, received] = co_await inbox_->async_receive(use_tuple);
      if (ec) co_return std::nullopt;
      keep(std::move(received));
    }
    while (batch.size() < kInboxCapacity && take()) {
    }
    co_return batch;
  }

  // A participant's frame past its connection's bytes is dropped before it is opened.
  void pace_bytes(std::vector<InboxItem>& batch) {
    const auto now = steady_ms();
    for (auto& item : batch) {
      auto* in = std::get_if<RelayIn>(&item);
      if (!in || in->message.kind != relay_socket::Message::Kind::Text) continue;
      const auto relayed = relay_host::relayed_message(in->message.data);
      if (!relayed) continue;
      if (!bytes_.take_command(std::string(relayed->from), now, static_cast<double>(in->message.data.size())))
        in->message.data.clear();
    }
  }

  // Opens the batch's text frames, in chunks side by side when there are many.
  asio::awaitable<void> read_ahead(std::vector<InboxItem>& batch) {
    auto texts = std::make_shared<std::vector<RelayIn*>>();
    for (auto& item : batch)
      if (auto* in = std::get_if<RelayIn>(&item); in && in->message.kind == relay_socket::Message::Kind::Text)
        texts->push_back(in);
    auto open = [texts, key = ctx_.key](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) {
        auto& in = *(*texts)[i];
        try {
          in.eingang = lesen(in.message.data, key);
        } catch (...) {
          in.eingang = Eingang{};  // dropped, as an unreadable frame
        }
      }
    };
    if (texts->size() <= kOpenChunk) {
      open(0, texts->size());
      co_return;
    }
    std::vector<std::function<void()>> jobs;
    for (std::size_t from = 0; from < texts->size(); from += kOpenChunk)
      jobs.push_back([open, from, to = std::min(from + kOpenChunk, texts->size())] { open(from, to); });
    auto opened = together(std::move(jobs));
    co_await std::move(opened);
  }

  asio::awaitable<Exit> main_loop() {
    for (;;) {
      if (auto exit = drain_events()) co_return *exit;
      auto next = next_items();
      auto batch = co_await std::move(next);
      if (!batch) co_return lost();
      pace_bytes(*batch);
      auto reading = read_ahead(*batch);
      co_await std::move(reading);
      for (auto& item : *batch) {
        if (auto exit = drain_events()) co_return *exit;
        auto handling = handle(item);
        if (auto exit = co_await std::move(handling)) co_return *exit;
      }
    }
  }

  asio::awaitable<std::optional<Exit>> handle(InboxItem& item) {
    if (std::holds_alternative<WriterEnded>(item)) co_return lost();
    if (std::holds_alternative<Tick>(item)) {
      if (Clock::now() - last_received_ > ctx_.options.silence_limit) co_return lost();
      ctx_.nonces->tidy(session::now_ms());
      queues_->push_priority(nachricht(proto::msg::Ping{}, std::nullopt));
      queues_->push_priority(Roh{Roh::Art::Ping, {}});
      co_return std::nullopt;
    }
    if (std::holds_alternative<Life>(item)) {
      last_received_ = Clock::now();
      co_return std::nullopt;
    }
    if (auto* in = std::get_if<RelayIn>(&item)) {
      last_received_ = Clock::now();
      using Kind = relay_socket::Message::Kind;
      if (in->message.kind == Kind::Closed || in->message.kind == Kind::Failed) co_return lost();
      if (in->message.kind != Kind::Text) co_return std::nullopt;
      auto handled = on_frame(std::move(in->eingang));
      co_return co_await std::move(handled);
    }
    co_return std::nullopt;
  }

  asio::awaitable<std::optional<Exit>> on_frame(Eingang eingang) {
    const auto& frame = eingang.frame;
    if (!frame) co_return std::nullopt;
    const auto& d = *frame->d;
    auto text_of = [&](const char* key) { return text_in(d, key); };
    if (frame->t == "msg") {
      if (!eingang.from || !eingang.msg) co_return std::nullopt;
      // A message that changes nothing need not be remembered, and is limited per connection
      // instead; any other payload is taken once, and only while its stamp is recent.
      // Paced before it is remembered, so a flooding connection fills only its own share.
      if (changes_nothing(*eingang.msg)) {
        if (!quiet_.take_command(*eingang.from, steady_ms())) co_return std::nullopt;
      } else if (!paced_.take_command(*eingang.from, steady_ms()) ||
                 !admitted(*eingang.from, eingang.stamp, *eingang.msg)) {
        co_return std::nullopt;
      }
      auto handled = on_client(*eingang.from, std::move(*eingang.msg));
      co_return co_await std::move(handled);
    }
    if (frame->t == "error") {
      if (text_of("code") == "replaced") co_return Exit{Exit::Kind::Replaced, {}};
      co_return std::nullopt;
    }
    if (frame->t == "peer_join") {
      const auto cid = text_of("cid");
      const auto src = text_of("src");
      if (cid && src && !src->empty() && src->size() <= kSourceMax && sources_.size() < kConfirmedKept)
        sources_[*cid] = *src;
      co_return std::nullopt;
    }
    if (frame->t == "peer_leave") {
      const auto cid = text_of("cid");
      if (!cid) co_return std::nullopt;
      sources_.erase(*cid);
      confirmed_.erase(*cid);
      media_table_.erase(*cid);
      media_files_.erase(*cid);
      refusals_.erase(*cid);
      older_pages_.erase(*cid);
      const auto peer = peers_.find(*cid);
      if (peer == peers_.end()) co_return std::nullopt;
      const std::string client = peer->second;
      peers_.erase(peer);
      const auto bound = clients_.find(client);
      if (bound != clients_.end() && bound->second == *cid) {
        clients_.erase(bound);
        auto leave = send_engine(session::cmd::Leave{client});
        if (!co_await std::move(leave)) co_return done();
      }
      co_return std::nullopt;
    }
    if (frame->t == "peer_rejected") {
      auto rejected = send_engine(session::cmd::DeviceRejected{});
      co_await std::move(rejected);
    }
    co_return std::nullopt;
  }

  // Whether a payload that changes something is taken. One refused for its stamp's time alone
  // gets the host's clock back, so a page whose estimate of it is off sends it again. An older
  // page's nonce carries no time: its connection is judged by the marks of payloads alone, never
  // by a stamp its random bytes may seem to say. The marks of newer pages' payloads are kept there
  // too, so that one copied onto an older page's connection is still known.
  bool admitted(const std::string& connection, const crypto::NonceStamp& stamp, const proto::ClientMsg& msg) {
    const auto mark = replay_window::SeenNonces::mark_of(stamp);
    if (older_pages_.contains(connection) || older_page_greeting(msg)) return ctx_.older_nonces->first_time(mark);
    const auto now = session::now_ms();
    switch (ctx_.nonces->admit(stamp, now, {connection, !in_room(connection)})) {
      case replay_window::Verdict::Fresh:
        ctx_.older_nonces->first_time(mark);
        return true;
      case replay_window::Verdict::Copy:
      case replay_window::Verdict::OverShare:
        return false;
      case replay_window::Verdict::Untimely:
        if (quiet_.take_command(connection, steady_ms()))
          answer(connection, proto::msg::Clock{now, crypto::nonce_text(stamp)});
        return false;
      case replay_window::Verdict::Full:
        if (Clock::now() - full_said_ > std::chrono::minutes(1)) {
          full_said_ = Clock::now();
          std::cerr << "Relay: Gedächtnis der Nachrichten voll — neue Nachrichten werden abgewiesen" << std::endl;
        }
        return false;
    }
    return false;
  }

  // Whether the connection's accepted greeting came from an older page.
  void note_page(const std::string& connection, const std::vector<std::string>& caps) {
    if (announces_stamps(caps))
      older_pages_.erase(connection);
    else
      older_pages_.insert(connection);
  }

  // Tells the relay that this connection's browser joined: only then does it keep a place in the room.
  // A joined device's or a logged-in remote's connection; any other only greets.
  bool in_room(const std::string& connection) const {
    return peers_.contains(connection) || confirmed_.contains(connection);
  }

  void confirm(const std::string& connection) {
    if (confirmed_.size() >= kConfirmedKept) confirmed_.clear();
    if (confirmed_.insert(connection).second)
      queues_->push(relay_writer::roh_frame("peer_ok", {{"cid", connection}}));
  }

  // Where the connection's browser comes from, as budgets count it: the relay's digest of its
  // address, or the connection itself when the relay names none.
  std::string source_of(const std::string& connection) const {
    if (const auto it = sources_.find(connection); it != sources_.end())
      return session::relayed_address_source(it->second);
    return session::relay_source(connection);
  }

  asio::awaitable<bool> send_engine(session::EngineCmd c) {
    auto sent = ctx_.engine.cmd.send(std::move(c));
    co_return co_await std::move(sent);
  }

  // Queues a direct answer to one connection; such answers are dropped when the queue is full.
  void answer(const std::string& connection, const proto::ServerMsg& msg) {
    queues_->push(nachricht(msg, connection));
  }
  // Queues a message that must not be lost: a full queue gives up the connection.
  std::optional<Exit> must_queue(relay_writer::Out item) {
    if (queues_->push(std::move(item)) == Push::Sent) return std::nullopt;
    std::cerr << kVollZeile << std::endl;
    return lost();
  }

  std::shared_ptr<Abrufer> abrufer() const {
    return std::make_shared<Abrufer>(Abrufer{ctx_.address, ctx_.room, ctx_.auth.host_token, ctx_.key, ctx_.media_dir,
                                             ctx_.options.files, ctx_.fetches, ctx_.engine.cmd, queues_});
  }

  asio::awaitable<std::optional<Exit>> on_client(const std::string& connection, proto::ClientMsg msg) {
    using namespace proto::client;
    if (auto* join = std::get_if<Join>(&msg)) {
      auto joining = on_join(connection, std::move(*join));
      co_return co_await std::move(joining);
    }
    if (std::holds_alternative<MetaRequest>(msg)) {
      auto meta = ctx_.meta;
      meta.server_now_ms = session::now_ms();
      co_return must_queue(nachricht(proto::ServerMsg(std::move(meta)), connection));
    }
    if (auto* f = std::get_if<FernAnmelden>(&msg)) {
      const auto outcome = fernbedienung::anmelden(f->code);
      if (const auto* token = std::get_if<fernbedienung::Token>(&outcome)) {
        note_page(connection, f->caps);
        // The remote never joins: its accepted login is what holds its connection at the relay.
        confirm(connection);
        answer(connection, proto::msg::FernZugang{true, token->value, std::nullopt});
      } else {
        answer(connection, proto::msg::FernZugang{false, std::nullopt, std::get<fernbedienung::Abgelehnt>(outcome).grund});
      }
      co_return std::nullopt;
    }
    if (auto* f = std::get_if<FernStand>(&msg)) {
      if (auto stand = fernbedienung::stand(f->t))
        answer(connection, proto::msg::FernStand{std::move(*stand)});
      else if (auto refusal = fern_abweisen(refusals_, connection, ctx_.options.refusal_gap))
        answer(connection, *refusal);
      co_return std::nullopt;
    }
    if (auto* f = std::get_if<FernTaste>(&msg)) {
      if (!fernbedienung::taste(f->t, f->taste))
        if (auto refusal = fern_abweisen(refusals_, connection, ctx_.options.refusal_gap)) answer(connection, *refusal);
      co_return std::nullopt;
    }
    if (std::holds_alternative<Pong>(msg)) co_return std::nullopt;

    const auto peer = peers_.find(connection);
    if (peer == peers_.end()) co_return std::nullopt;
    const std::string client = peer->second;
    std::optional<session::EngineCmd> c;
    if (auto* a = std::get_if<AnswerSubmit>(&msg)) {
      c = on_answer(connection, client, std::move(*a));
    } else if (std::holds_alternative<GroupCreate>(msg)) {
      c = session::cmd::FreeGroup{client, session::cmd::free_group::Create{}};
    } else if (auto* g = std::get_if<GroupJoin>(&msg)) {
      c = session::cmd::FreeGroup{client, session::cmd::free_group::JoinLetter{std::move(g->letter)}};
    } else if (std::holds_alternative<GroupLeave>(msg)) {
      c = session::cmd::FreeGroup{client, session::cmd::free_group::Leave{}};
    } else if (auto* q = std::get_if<QaAsk>(&msg)) {
      if (!q->file) {
        c = session::cmd::QaAsk{client, std::move(q->text), std::nullopt, q->reach};
      } else if (!q->file->is_object() || !has_text_up(*q->file)) {
        proto::msg::QaReply reply;
        reply.reason = "qa_file_failed";
        answer(connection, reply);
      } else {
        asio::co_spawn(ex_, question_with_upload(abrufer(), connection, client, std::move(*q)),
                       asio::detached);
      }
    } else if (auto* v = std::get_if<QaVote>(&msg)) {
      c = session::cmd::QaVote{client, v->id, v->up};
    } else if (auto* t = std::get_if<Tempo>(&msg)) {
      c = session::cmd::Tempo{client, std::move(t->value)};
    } else if (auto* d = std::get_if<QaDown>(&msg)) {
      c = session::cmd::QaDown{client, d->id, d->down};
    }
    if (c) {
      auto sent = send_engine(std::move(*c));
      co_await std::move(sent);
    }
    co_return std::nullopt;
  }

  // The engine command when the answer can go at once; uploads are fetched by a task of its own.
  std::optional<session::EngineCmd> on_answer(const std::string& connection, const std::string& client,
                                              proto::client::AnswerSubmit m) {
    bool any_up = false;
    for (const auto* entry : media::upload::alle(m.payload)) {
      if (has_text_up(*entry)) {
        any_up = true;
      } else if (!media::upload::bekannt(*entry)) {
        answer(connection, proto::msg::UploadRejected{m.sq_id, "failed"});
        return std::nullopt;
      }
    }
    if (!any_up)
      return session::cmd::Answer{client, m.sq_id, std::move(m.submit_id), std::move(m.payload), m.client_time_taken_s, m.order};
    asio::co_spawn(ex_, answer_with_uploads(abrufer(), connection, client, std::move(m)),
                   asio::detached);
    return std::nullopt;
  }

  asio::awaitable<std::optional<Exit>> on_join(const std::string& connection, proto::client::Join j) {
    session::relay_state::app_stand_merken(j.client_id, j.caps);
    const auto has = [&](std::string_view cap) { return std::find(j.caps.begin(), j.caps.end(), cap) != j.caps.end(); };
    if (has("media_table"))
      media_table_.insert(connection);
    else
      media_table_.erase(connection);
    if (has("media_files")) {
      media_files_.insert(connection);
      session::relay_state::OHNE_DATEIEN.erase(j.client_id);
    } else {
      media_files_.erase(connection);
      session::relay_state::OHNE_DATEIEN.insert(j.client_id);
    }

    // The broadcast's end at the moment the join goes out: what came before is sent first.
    auto marker = ctx_.engine.subscribe();
    auto [reply_tx, reply_rx] = rt::oneshot::channel<session::JoinOutcome>();
    auto join_sent = send_engine(
        session::cmd::Join{j.client_id, j.name, j.participant_id, j.matrikel, j.rejoin_code, std::move(reply_tx),
                           source_of(connection), session::qa_changes::announced(j.caps)});
    if (!co_await std::move(join_sent)) co_return done();
    auto outcome = co_await reply_rx.recv();
    if (!outcome) co_return done();
    if (auto exit = catch_up(marker)) co_return exit;

    if (!*outcome) {
      // A refused connection stays unjoined and takes over nobody's routing.
      co_return must_queue(nachricht(outcome->error(), connection, relay_bridge::bilder_fuer(media_table_, media_files_, connection)));
    }
    const std::string& client = j.client_id;
    if (const auto before = peers_.find(connection); before != peers_.end() && before->second != client) {
      const std::string former = before->second;
      if (const auto bound = clients_.find(former); bound != clients_.end() && bound->second == connection) {
        clients_.erase(bound);
        auto leave = send_engine(session::cmd::Leave{former});
        if (!co_await std::move(leave)) co_return done();
      }
    }
    peers_[connection] = client;
    note_page(connection, j.caps);
    // A place in the room is held by a device whose join was accepted; a connection that only
    // proves the key (a pong, a refused join) holds none and is dropped at its hello timeout.
    confirm(connection);
    std::optional<std::string> older;
    if (const auto bound = clients_.find(client); bound != clients_.end() && bound->second != connection)
      older = bound->second;
    clients_[client] = connection;
    if (older) {
      if (const auto p = peers_.find(*older); p != peers_.end() && p->second == client) {
        peers_.erase(p);
        media_table_.erase(*older);
        media_files_.erase(*older);
        if (auto exit = must_queue(nachricht(proto::msg::Replaced{}, *older))) co_return exit;
      }
    }
    const proto::ServerMsg state(std::move(**outcome));
    co_return must_queue(nachricht(state, connection, relay_bridge::bilder_fuer(media_table_, media_files_, connection)));
  }

  // Hands the events broadcast before the marker was taken to `weiterreichen`, holding back the
  // first one that came after.
  std::optional<Exit> catch_up(rt::broadcast::Receiver<session::Event>& marker) {
    const auto first_after = marker.try_recv();
    const auto* stop = std::get_if<EventItem>(&first_after);
    for (;;) {
      auto r = next_event();
      if (std::holds_alternative<rt::broadcast::Empty>(r)) return std::nullopt;
      if (auto* item = std::get_if<EventItem>(&r); item && stop && item->get() == stop->get()) {
        held_.push_front(std::move(*item));
        return std::nullopt;
      }
      if (auto exit = forward(received(std::move(r)))) return exit;
    }
  }

  asio::awaitable<relay_writer::Medien> finish() {
    queues_->push_priority(Roh{Roh::Art::Close, {}});
    queues_->close_senders();
    if (!writer_ended_) {
      asio::steady_timer timer(ex_);
      timer.expires_after(ctx_.options.writer_wait);
      timer.async_wait([inbox = inbox_](boost::system::error_code ec) {
        if (!ec) inbox->async_send(boost::system::error_code{}, InboxItem(WriterWaitOver{}), asio::detached);
      });
      for (;;) {
        auto [ec, item] = co_await inbox_->async_receive(use_tuple);
        if (ec || std::holds_alternative<WriterEnded>(item) || std::holds_alternative<WriterWaitOver>(item)) break;
      }
      timer.cancel();
    }
    inbox_->close();
    asio::post(socket_->executor(), [socket = socket_] { socket->abort(); });
    if (*medien_slot_) co_return std::move(**medien_slot_);
    co_return relay_writer::Medien{ctx_.media_dir, std::nullopt, {}, 0};
  }

 private:
  relay_host::Ctx& ctx_;
  std::shared_ptr<relay_socket::RelaySocket> socket_;
  asio::any_io_executor ex_;  // this loop's strand, not the socket's
  std::shared_ptr<Inbox> inbox_;
  std::shared_ptr<relay_writer::Queues> queues_;
  rt::broadcast::Receiver<session::Event> events_;
  std::deque<EventItem> held_;
  std::shared_ptr<std::atomic<bool>> events_flag_ = std::make_shared<std::atomic<bool>>(false);
  std::function<void()> wake_on_room_ = [inbox = std::weak_ptr<Inbox>(inbox_)] {
    if (auto alive = inbox.lock()) alive->try_send(boost::system::error_code{}, InboxItem(EventsReady{}));
  };
  std::shared_ptr<std::optional<relay_writer::Medien>> medien_slot_;
  bool writer_ended_ = false;
  Clock::time_point last_received_;
  std::map<std::string, std::string, std::less<>> peers_;  // connection -> client id
  Clients clients_;
  ConnSet media_table_;
  ConnSet media_files_;
  RefusalTimes refusals_;
  ConnSet older_pages_;  // connections whose accepted join or login came from an older page
  // Messages that change nothing, per connection: the remote's page asks for the status once a
  // second and after each key, a phone answers each ping.
  session::RateLimiter quiet_{quiet_limits()};
  // The bytes of each connection's frames.
  session::RateLimiter bytes_{session::RateLimits::frame_bytes()};
  // Payloads that change something, per connection, at the engine's pace for a device.
  session::RateLimiter paced_{ctx_.options.payloads};
  std::map<std::string, std::string, std::less<>> sources_;  // connection -> the relay's digest
  std::set<std::string, std::less<>> confirmed_;              // connections told to the relay
  Clock::time_point full_said_{};                             // when a full memory was last written to the log
};

}  // namespace

Nachricht nachricht(const proto::ServerMsg& msg, std::optional<std::string> to, Bildmodus modus) {
  return Nachricht{msg.to_envelope_json(), std::move(to), modus};
}

Bildmodus bilder_fuer(const ConnSet& media_table, const ConnSet& media_files, std::string_view connection) {
  if (!media_table.contains(connection)) return 0;
  return media_files.contains(connection) ? 2 : 1;
}

std::optional<proto::ServerMsg> fern_abweisen(RefusalTimes& times, const std::string& connection,
                                              std::chrono::milliseconds gap) {
  const auto now = Clock::now();
  const auto it = times.find(connection);
  if (it != times.end() && now - it->second < gap) return std::nullopt;
  times[connection] = now;
  return proto::ServerMsg(proto::msg::FernZugang{false, std::nullopt, std::string("beendet")});
}

std::optional<Exit> weiterreichen(const EventReceived& event, relay_writer::Queues& queues, const Clients& clients,
                                  const ConnSet& media_table, const ConnSet& media_files,
                                  relay_host::CountedQuestions& counted) {
  if (std::holds_alternative<rt::broadcast::Closed>(event)) return done();
  if (const auto* lag = std::get_if<rt::broadcast::Lagged>(&event)) {
    std::cerr << "Relay: " << lag->missed << " Ereignisse verpasst — Geräte werden neu synchronisiert" << std::endl;
    return lost();
  }
  const auto& ev = *std::get<EventItem>(event);
  const proto::ServerMsg* msg = nullptr;
  if (const auto* all = std::get_if<session::event::Broadcast>(&ev)) msg = &all->msg;
  if (const auto* one = std::get_if<session::event::ToClient>(&ev)) msg = &one->msg;
  if (!msg) return std::nullopt;

  if (const auto* open = std::get_if<proto::QuestionOpen>(&msg->value); open && !open->closed) {
    bool first = false;
    {
      std::lock_guard lock(counted.mutex);
      first = counted.ids.insert(open->sq_id).second;
    }
    if (first) queues.push(relay_writer::roh_frame("stat", {{"fragen", 1}}));
  }
  auto full = [] {
    std::cerr << kVollZeile << std::endl;
    return lost();
  };
  if (const auto* all = std::get_if<session::event::Broadcast>(&ev)) {
    // The mode every device can show; one device without the media table settles it.
    Bildmodus modus = 2;
    for (auto it = clients.begin(); it != clients.end() && modus > 0; ++it)
      modus = std::min(modus, bilder_fuer(media_table, media_files, it->second));
    if (queues.push(Nachricht{all->wire, std::nullopt, modus}) != Push::Sent) return full();
    if (std::holds_alternative<proto::msg::SessionEnd>(msg->value)) {
      queues.push(relay_writer::roh_frame("release", nlohmann::json::object()));
      return done();
    }
    if (std::holds_alternative<proto::msg::SessionSuspended>(msg->value)) return done();
    return std::nullopt;
  }
  const auto& one = std::get<session::event::ToClient>(ev);
  const auto it = clients.find(one.client_id);
  if (it == clients.end()) return std::nullopt;
  if (queues.push(Nachricht{one.wire, it->second, bilder_fuer(media_table, media_files, it->second)}) != Push::Sent)
    return full();
  return std::nullopt;
}

asio::awaitable<RunResult> bridge(relay_host::Ctx& ctx, std::shared_ptr<relay_socket::RelaySocket> socket,
                                  relay_writer::Medien medien) {
  Run run(ctx, std::move(socket), co_await asio::this_coro::executor);
  auto result = run.run(std::move(medien));
  co_return co_await std::move(result);
}

}  // namespace zv::server::relay_bridge

namespace zv::server::relay_host {

boost::asio::awaitable<void> FetchGate::acquire() {
  auto arm = [this](rt::resume::Resumer<> resumer) {
    std::unique_lock lock(mutex_);
    if (free_ > 0) {
      --free_;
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
    next = std::move(waiting_.front());
    waiting_.erase(waiting_.begin());
  }
  next();  // the slot passes straight to the waiter
}

}  // namespace zv::server::relay_host
