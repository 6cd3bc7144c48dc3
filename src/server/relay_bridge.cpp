// The loop of one relay run: frames read ahead and opened, each handed to the run's messages,
// and the engine's events passed on to the writer.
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
#include <variant>

#include "rt/resume.hpp"
#include "rt/runtime.hpp"
#include "server/relay_inbound.hpp"
#include "server/relay_messages.hpp"
#include "server/relay_routing.hpp"
#include "session/rate_limit.hpp"

namespace zv::server::relay_bridge {
namespace {

namespace asio = boost::asio;
namespace proto = session::protocol;
using Clock = std::chrono::steady_clock;
using relay_inbound::Eingang;
using relay_routing::lost;
using relay_routing::nachricht;
using relay_writer::Roh;
using EventReceived = rt::broadcast::Received<session::Event>;
using EventItem = rt::broadcast::Item<session::Event>;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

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
      for (const auto& [client, conn] : messages_.clients()) exit.clients.push_back(client);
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
        // A refused try_send takes nothing: the item is still whole here.
        // NOLINTNEXTLINE(bugprone-use-after-move)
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
  static asio::awaitable<void> wake_on_events(rt::broadcast::Receiver<session::Event> sub, std::shared_ptr<Inbox> inbox,
                                              std::shared_ptr<std::atomic<bool>> flag) {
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

  static EventReceived received(
      std::variant<EventItem, rt::broadcast::Lagged, rt::broadcast::Closed, rt::broadcast::Empty>&& r) {
    if (auto* item = std::get_if<EventItem>(&r)) return std::move(*item);
    if (auto* lag = std::get_if<rt::broadcast::Lagged>(&r)) return *lag;
    return rt::broadcast::Closed{};
  }

  std::optional<Exit> forward(EventReceived&& got) {
    // A burst (the teacher hiding hundreds of wall items) can outrun this loop: its devices get
    // what they show anew, as a hall device does, and keep their connections.
    if (std::holds_alternative<rt::broadcast::Lagged>(got)) resync_ = true;
    return relay_routing::weiterreichen(got, *queues_, messages_.clients(), messages_.media_table(),
                                        messages_.media_files(), *ctx_.counted);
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
    const auto now = relay_messages::steady_ms();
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
          in.eingang = relay_inbound::lesen(in.message.data, key);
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

  asio::awaitable<void> resync() {
    resync_ = false;
    std::vector<std::string> clients;
    for (const auto& [client, connection] : messages_.clients()) clients.push_back(client);
    for (auto& client : clients) {
      session::EngineCmd whole = session::cmd::QaWhole{std::move(client)};
      auto sent = ctx_.engine.cmd.send(std::move(whole));
      if (!co_await std::move(sent)) co_return;
    }
  }

  asio::awaitable<Exit> main_loop() {
    for (;;) {
      if (auto exit = drain_events()) co_return *exit;
      if (resync_) {
        auto resyncing = resync();
        co_await std::move(resyncing);
      }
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
      messages_.tell_idle();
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
      auto handled = messages_.on_frame(std::move(in->eingang));
      co_return co_await std::move(handled);
    }
    co_return std::nullopt;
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
    if (*medien_slot_) co_return std::move(**medien_slot_);  // NOLINT(bugprone-unchecked-optional-access): checked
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
  bool resync_ = false;  // events were missed
  Clock::time_point last_received_;
  // The bytes of each connection's frames, paced before they are opened.
  session::RateLimiter bytes_{session::RateLimits::frame_bytes()};
  relay_messages::Messages messages_{
      ctx_, ex_, queues_, [this](rt::broadcast::Receiver<session::Event>& marker) { return catch_up(marker); }};
};

}  // namespace

asio::awaitable<RunResult> bridge(relay_host::Ctx& ctx, std::shared_ptr<relay_socket::RelaySocket> socket,
                                  relay_writer::Medien medien) {
  Run run(ctx, std::move(socket), co_await asio::this_coro::executor);
  auto result = run.run(std::move(medien));
  co_return co_await std::move(result);
}

}  // namespace zv::server::relay_bridge
