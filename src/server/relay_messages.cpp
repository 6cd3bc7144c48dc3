// Handling the messages of one relay run.
#include "server/relay_messages.hpp"

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <iostream>
#include <nlohmann/json.hpp>

#include "media/upload.hpp"
#include "rt/oneshot.hpp"
#include "server/fernbedienung.hpp"
#include "session/qa_changes.hpp"
#include "session/relay_state.hpp"

namespace zv::server::relay_messages {
namespace {

namespace asio = boost::asio;
namespace proto = session::protocol;
using Clock = std::chrono::steady_clock;
using relay_inbound::Eingang;
using relay_inbound::text_in;
using relay_routing::bilder_fuer;
using relay_routing::done;
using relay_routing::nachricht;
using relay_routing::writer_full;
using relay_uploads::Abrufer;
using relay_uploads::answer_with_uploads;
using relay_uploads::has_text_up;
using relay_uploads::question_with_upload;
using relay_writer::Push;

// A relay's source digest is short; a longer text is no digest.
constexpr std::size_t kSourceMax = 128;
// Connections confirmed to the relay this run; past it the set starts over (a repeat costs one frame).
constexpr std::size_t kConfirmedKept = 100'000;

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

}  // namespace

std::uint64_t steady_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

std::optional<proto::ServerMsg> fern_abweisen(RefusalTimes& times, const std::string& connection,
                                              std::chrono::milliseconds gap) {
  const auto now = Clock::now();
  const auto it = times.find(connection);
  if (it != times.end() && now - it->second < gap) return std::nullopt;
  times[connection] = now;
  return proto::ServerMsg(proto::msg::FernZugang{false, std::nullopt, std::string("beendet")});
}

Messages::Messages(relay_host::Ctx& ctx, asio::any_io_executor ex, std::shared_ptr<relay_writer::Queues> queues,
                   CatchUp catch_up)
    : ctx_(ctx),
      ex_(std::move(ex)),
      queues_(std::move(queues)),
      catch_up_(std::move(catch_up)),
      quiet_(quiet_limits()),
      paced_(ctx_.options.payloads) {}

asio::awaitable<std::optional<Exit>> Messages::on_frame(Eingang eingang) {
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
    } else {
      note_active(*eingang.from);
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
    active_ms_.erase(*cid);
    idle_told_.erase(*cid);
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
    const auto page = text_of("c");
    if (page && (rejected_pages_.size() > 9'999 || !rejected_pages_.insert(std::string(*page)).second))
      co_return std::nullopt;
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
bool Messages::admitted(const std::string& connection, const crypto::NonceStamp& stamp, const proto::ClientMsg& msg) {
  const auto mark = replay_window::SeenNonces::mark_of(stamp);
  if (older_pages_.contains(connection) || older_page_greeting(msg)) return ctx_.older_nonces->first_time(mark);
  const auto now = session::now_ms();
  switch (ctx_.nonces->admit(stamp, now, {connection, !in_room(connection)})) {
    case replay_window::Verdict::Fresh: ctx_.older_nonces->first_time(mark); return true;
    case replay_window::Verdict::Copy:
    case replay_window::Verdict::OverShare: return false;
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
void Messages::note_page(const std::string& connection, const std::vector<std::string>& caps) {
  if (announces_stamps(caps))
    older_pages_.erase(connection);
  else
    older_pages_.insert(connection);
}

// Tells the relay that this connection's browser joined: only then does it keep a place in the room.
// A joined device's or a logged-in remote's connection; any other only greets.
bool Messages::in_room(const std::string& connection) const {
  return peers_.contains(connection) || confirmed_.contains(connection);
}

void Messages::confirm(const std::string& connection) {
  if (confirmed_.size() >= kConfirmedKept) confirmed_.clear();
  if (confirmed_.insert(connection).second) queues_->push(relay_writer::roh_frame("peer_ok", {{"cid", connection}}));
}

void Messages::note_active(const std::string& connection) {
  if (active_ms_.size() < kConfirmedKept || active_ms_.contains(connection)) active_ms_[connection] = steady_ms();
  // Acting again, it keeps its place.
  if (idle_told_.erase(connection)) queues_->push(relay_writer::roh_frame("peer_ok", {{"cid", connection}}));
}

void Messages::tell_idle() {
  const auto now = steady_ms();
  const auto idle_ms = static_cast<std::uint64_t>(ctx_.options.idle_place.count());
  for (const auto& [connection, at] : active_ms_)
    if (now - at >= idle_ms && peers_.contains(connection) && idle_told_.insert(connection).second)
      queues_->push(relay_writer::roh_frame("peer_idle", {{"cid", connection}}));
}

// Where the connection's browser comes from, as budgets count it: the relay's digest of its
// address, or the connection itself when the relay names none.
std::string Messages::source_of(const std::string& connection) const {
  if (const auto it = sources_.find(connection); it != sources_.end())
    return session::relayed_address_source(it->second);
  return session::relay_source(connection);
}

asio::awaitable<bool> Messages::send_engine(session::EngineCmd c) {
  auto sent = ctx_.engine.cmd.send(std::move(c));
  co_return co_await std::move(sent);
}

// Queues a direct answer to one connection; such answers are dropped when the queue is full.
void Messages::answer(const std::string& connection, const proto::ServerMsg& msg) {
  queues_->push(nachricht(msg, connection));
}

// Queues a message that must not be lost: a full queue gives up the connection.
std::optional<Exit> Messages::must_queue(relay_writer::Out item) {
  if (queues_->push(std::move(item)) == Push::Sent) return std::nullopt;
  return writer_full();
}

std::shared_ptr<Abrufer> Messages::abrufer() const {
  return std::make_shared<Abrufer>(Abrufer{ctx_.address, ctx_.room, ctx_.auth.host_token, ctx_.key, ctx_.media_dir,
                                           ctx_.options.files, ctx_.fetches, ctx_.engine.cmd, queues_});
}

asio::awaitable<std::optional<Exit>> Messages::on_client(const std::string& connection, proto::ClientMsg msg) {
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
      answer(connection,
             proto::msg::FernZugang{false, std::nullopt, std::get<fernbedienung::Abgelehnt>(outcome).grund});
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
      asio::co_spawn(ex_, question_with_upload(abrufer(), connection, client, std::move(*q)), asio::detached);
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
std::optional<session::EngineCmd> Messages::on_answer(const std::string& connection, const std::string& client,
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
    return session::cmd::Answer{
        client,  m.sq_id,          std::move(m.submit_id), std::move(m.payload), m.client_time_taken_s,
        m.order, m.order_malformed};
  asio::co_spawn(ex_, answer_with_uploads(abrufer(), connection, client, std::move(m)), asio::detached);
  return std::nullopt;
}

asio::awaitable<std::optional<Exit>> Messages::on_join(const std::string& connection, proto::client::Join j) {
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
  auto join_sent = send_engine(session::cmd::Join{
      j.client_id, j.name, j.participant_id, j.matrikel, j.rejoin_code, std::move(reply_tx), source_of(connection),
      session::qa_changes::announced(j.caps), session::relay_source(connection)});
  if (!co_await std::move(join_sent)) co_return done();
  auto outcome = co_await reply_rx.recv();
  if (!outcome) co_return done();
  if (auto exit = catch_up_(marker)) co_return exit;

  if (!*outcome) {
    // A refused connection stays unjoined and takes over nobody's routing.
    co_return must_queue(nachricht(outcome->error(), connection, bilder_fuer(media_table_, media_files_, connection)));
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
  co_return must_queue(nachricht(state, connection, bilder_fuer(media_table_, media_files_, connection)));
}

}  // namespace zv::server::relay_messages
