/*
 * Sorts one stream of broadcast events into a queue for each open connection. Router::open
 * subscribes and starts the read coroutine when none is running; read drains the broadcast in
 * batches and hands them to route, which puts each event into the mailboxes it is meant for, and
 * the mailbox nudges its connection to take it. Sequence numbers tie the steps together: a mailbox
 * gets, or counts as lost, only events from its own first number on. The router's lock is taken
 * before a mailbox's, and nudges run while the router's is held.
 */
#include "server/delivery.hpp"

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <variant>

namespace zv::server::delivery {

namespace asio = boost::asio;

namespace {
constexpr std::size_t kBatch = 256;
}

namespace {
const session::protocol::msg::Qa* wall_message(const EventItem& event) {
  const auto* to = event ? std::get_if<session::event::ToClient>(&*event) : nullptr;
  return to ? std::get_if<session::protocol::msg::Qa>(&to->msg.value) : nullptr;
}
bool is_wall_message(const EventItem& event) { return wall_message(event) != nullptr; }
// A whole view of the wall makes every queued wall message moot; a change only adds to the ones before.
bool is_whole_wall_view(const EventItem& event) {
  const auto* qa = wall_message(event);
  // An object without "changes" counts as a whole view, and so does a value that is no object.
  return qa && !(qa->value.is_object() && qa->value.value("changes", false));
}
}  // namespace

void Mailbox::put(EventItem event) {
  bool nudge = false;
  {
    std::lock_guard lock(mutex_);
    // What is erased here is not added to lost_, since the new view covers it. Erasing comes
    // before the push, or the new view would go too.
    if (is_whole_wall_view(event)) std::erase_if(events_, is_wall_message);
    events_.push_back(std::move(event));
    // With capacity 2 and A, B queued, putting C drops A and raises lost_ by 1.
    if (events_.size() > capacity_) {
      events_.pop_front();
      ++lost_;
    }
    // Only the put that finds nudged_ false nudges; later ones stay quiet until take has emptied
    // the queue. The call itself waits for the unlock, so a nudge that calls take does not lock
    // mutex_ twice.
    nudge = !std::exchange(nudged_, true);
  }
  if (nudge && nudge_) nudge_();
}

void Mailbox::missed(std::uint64_t n) {
  if (n == 0) return;
  bool nudge = false;
  {
    std::lock_guard lock(mutex_);
    lost_ += n;
    // Nudges even with nothing queued, so that a waiting connection wakes and can ask take_loss.
    nudge = !std::exchange(nudged_, true);
  }
  if (nudge && nudge_) nudge_();
}

void Mailbox::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  if (nudge_) nudge_();
}

std::optional<EventItem> Mailbox::take() {
  std::lock_guard lock(mutex_);
  if (events_.empty()) {
    nudged_ = false;
    return std::nullopt;
  }
  auto event = std::move(events_.front());
  events_.pop_front();
  // Re-armed under the same lock as the removal: a put that follows sees false and nudges again,
  // so no event arrives unannounced.
  if (events_.empty()) nudged_ = false;
  return event;
}

bool Mailbox::closed() const {
  std::lock_guard lock(mutex_);
  return closed_ && events_.empty();
}

std::uint64_t Mailbox::lost() const {
  std::lock_guard lock(mutex_);
  return lost_;
}

bool Mailbox::take_loss() {
  std::lock_guard lock(mutex_);
  // exchange returns the old reported_: with reported_ 0 and lost_ 3 this call is true, and the
  // next is false unless more was lost meanwhile.
  return std::exchange(reported_, lost_) != lost_;
}

std::shared_ptr<Router> Router::start(const asio::any_io_executor& executor,
                                      const rt::broadcast::Sender<session::Event>& events, std::size_t capacity) {
  return std::make_shared<Router>(executor, events.observer(), capacity);
}

std::shared_ptr<Mailbox> Router::open(const std::string& client_id, std::function<void()> nudge) {
  std::optional<rt::broadcast::Receiver<session::Event>> rx;
  std::shared_ptr<Mailbox> mailbox;
  {
    std::lock_guard lock(mutex_);
    if (!closed_ && !reading_.load()) {
      if (observer_.closed()) {
        closed_ = true;  // the broadcast ended while nobody read it
      } else {
        // Subscribed before the mailbox's first event is taken, so the reader sees that event.
        rx = observer_.subscribe();
        // Set before reading_, so that caught_up does not pair the new reader with an earlier
        // reader's position.
        routed_.store(rx->position());
        reading_.store(true);
      }
    }
    // Events sent before this moment belong to the connections that were there.
    mailbox = std::make_shared<Mailbox>(capacity_, observer_.head(), std::move(nudge));
    // Once the broadcast has ended, the mailbox is handed out already closed and is not listed;
    // its nudge then runs before open returns.
    if (closed_)
      mailbox->close();
    else
      by_client_[client_id].push_back(mailbox);
  }
  // Outside the lock: the reader may start at once on this thread.
  if (rx) asio::co_spawn(executor_, read(weak_from_this(), std::move(*rx)), asio::detached);
  return mailbox;
}

void Router::close(const std::string& client_id, const std::shared_ptr<Mailbox>& mailbox) {
  std::lock_guard lock(mutex_);
  const auto it = by_client_.find(client_id);
  if (it == by_client_.end()) return;
  auto& list = it->second;
  list.erase(std::remove(list.begin(), list.end(), mailbox), list.end());
  // An empty list must not stay, because route stops the reader by asking whether by_client_ is
  // empty.
  if (list.empty()) by_client_.erase(it);
}

// With seq 8 and a batch of four, a mailbox whose first is 10 is offered only the last two items.
bool Router::route(std::uint64_t seq, const std::vector<EventItem>& batch, std::uint64_t position) {
  std::lock_guard lock(mutex_);
  for (const auto& item : batch) {
    const auto& ev = *item;
    if (const auto* one = std::get_if<session::event::ToClient>(&ev)) {
      const auto it = by_client_.find(one->client_id);
      if (it != by_client_.end())
        for (const auto& mailbox : it->second)
          if (seq >= mailbox->first()) mailbox->put(item);
    } else if (std::holds_alternative<session::event::Broadcast>(ev)) {
      for (const auto& [client, list] : by_client_)
        for (const auto& mailbox : list)
          if (seq >= mailbox->first()) mailbox->put(item);
    }
    // Counts items of every kind, even those that go to no mailbox, or the later ones would be
    // compared under a wrong number.
    ++seq;
  }
  // Stored after the puts, so caught_up turns true only when the events are in their mailboxes.
  routed_.store(position);
  if (!by_client_.empty()) return true;
  // Cleared under the same lock as the check above: open either lists its mailbox in time to keep
  // this reader, or sees false and starts a new one.
  reading_.store(false);
  return false;
}

void Router::missed(std::uint64_t from, std::uint64_t to) {
  std::lock_guard lock(mutex_);
  // The range leaves out `to`: from 5 to 12, a mailbox with first 9 lost 3, and one with first 12
  // lost none. Nobody knows whom the lost events were for, so every client's mailbox counts them.
  for (const auto& [client, list] : by_client_)
    for (const auto& mailbox : list)
      if (mailbox->first() < to) mailbox->missed(to - std::max(from, mailbox->first()));
}

void Router::close_all() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  reading_.store(false);
  for (const auto& [client, list] : by_client_)
    for (const auto& mailbox : list) mailbox->close();
}

asio::awaitable<void> Router::read(std::weak_ptr<Router> weak, rt::broadcast::Receiver<session::Event> rx) {
  std::vector<EventItem> batch;
  batch.reserve(kBatch);
  for (;;) {
    // Events are read in runs of consecutive sequence numbers; a lag starts a new run.
    batch.clear();
    std::uint64_t first = rx.position();
    bool closed = false;
    while (batch.size() < kBatch) {
      auto next = rx.try_recv();
      if (auto* item = std::get_if<EventItem>(&next)) {
        batch.push_back(std::move(*item));
      } else if (const auto* lag = std::get_if<rt::broadcast::Lagged>(&next)) {
        // Lost for every device alike; they go on with the following events.
        if (!batch.empty()) break;
        // The position already stands past the gap: at 20 with 4 missed, the lost range is 16 up
        // to 20 and the run starts at 20.
        first = rx.position();
        if (auto self = weak.lock()) self->missed(first - lag->missed, first);
      } else {
        closed = std::holds_alternative<rt::broadcast::Closed>(next);
        break;
      }
    }
    auto self = weak.lock();
    if (!self) co_return;
    // Called for an empty batch too, so the reader stops here instead of waiting when no mailbox
    // is left. After a closed broadcast it still goes on to close_all, which sets closed_ for
    // later opens.
    if (!self->route(first, batch, rx.position()) && !closed) co_return;
    if (closed) {
      self->close_all();
      co_return;
    }
    // The coroutine must not own the router while it is suspended, or the router would live as
    // long as the wait.
    self.reset();
    if (!batch.empty()) {
      // A long run gives the other tasks of this thread their turn.
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      continue;
    }
    auto got = co_await rx.recv();
    self = weak.lock();
    if (!self) co_return;
    if (auto* item = std::get_if<EventItem>(&got)) {
      batch.clear();
      batch.push_back(std::move(*item));
      if (!self->route(rx.position() - 1, batch, rx.position())) co_return;
    } else if (const auto* lag = std::get_if<rt::broadcast::Lagged>(&got)) {
      self->missed(rx.position() - lag->missed, rx.position());
    } else if (std::holds_alternative<rt::broadcast::Closed>(got)) {
      self->close_all();
      co_return;
    }
  }
}

}  // namespace zv::server::delivery
