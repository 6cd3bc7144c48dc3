#pragma once
// The engine's events for the devices of one participant server: one reader of the engine's
// broadcast puts each message into the mailbox of the connection it is for, so a message for one
// device wakes that device's connection only. A broadcast is shared by every mailbox as the one
// text the engine encoded.
#include <boost/asio/any_io_executor.hpp>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/keyed_hash.hpp"
#include "rt/broadcast.hpp"
#include "session/engine.hpp"
#include "session/events.hpp"

namespace zv::server::delivery {

using EventItem = rt::broadcast::Item<session::Event>;

// The device events of one connection, oldest first. Holds at most `capacity`; a connection that
// falls further behind loses its oldest events and goes on with the following ones. A whole view
// of the wall replaces the wall's messages still queued.
class Mailbox {
 public:
  Mailbox(std::size_t capacity, std::uint64_t first, std::function<void()> nudge)
      : capacity_(capacity == 0 ? 1 : capacity), first_(first), nudge_(std::move(nudge)) {}

  // The router's side: keeps the event; the nudge tells the connection when it may be waiting.
  void put(EventItem event);
  // Ends the mailbox once what it holds is taken: the broadcast has closed.
  void close();

  // The connection's side: the oldest event, or none. Taking the last re-arms the nudge.
  std::optional<EventItem> take();
  bool closed() const;
  // Events lost so far: to the capacity, or before they reached the mailbox.
  std::uint64_t lost() const;
  // The router's side: `n` events for this connection were lost before it could route them.
  void missed(std::uint64_t n);
  // Whether events were lost since the last call: the connection then has the device's view of
  // the wall sent whole again, since the changes it missed are not repeated.
  bool take_loss();

  // The first broadcast sequence number meant for this connection.
  std::uint64_t first() const { return first_; }

 private:
  mutable std::mutex mutex_;
  std::deque<EventItem> events_;
  std::size_t capacity_;
  std::uint64_t first_;
  std::uint64_t lost_ = 0;
  std::uint64_t reported_ = 0;
  std::function<void()> nudge_;
  bool nudged_ = false;
  bool closed_ = false;
};

// The single reader of the engine's broadcast for one server. It reads only while it has a
// mailbox: a server without devices (the hall network's beside a relayed lesson) is not woken by
// every event of the engine.
class Router : public std::enable_shared_from_this<Router> {
 public:
  // Reads `events` on `executor` whenever a mailbox is open; mailboxes receive what is sent from
  // their opening on.
  static std::shared_ptr<Router> start(const boost::asio::any_io_executor& executor,
                                       const rt::broadcast::Sender<session::Event>& events,
                                       std::size_t mailbox_capacity = session::event_capacity);

  // A mailbox for the connection of `client_id`: every broadcast and every message for that client
  // id sent from now on, in send order. `nudge` is called when an event arrives in an empty
  // mailbox; it must not call back into the router.
  std::shared_ptr<Mailbox> open(const std::string& client_id, std::function<void()> nudge);
  void close(const std::string& client_id, const std::shared_ptr<Mailbox>& mailbox);

  // True when every event sent so far has been routed (or was sent while no mailbox was open).
  bool caught_up() const { return !reading_.load() || routed_.load() >= observer_.head(); }

  Router(boost::asio::any_io_executor executor, rt::broadcast::Observer<session::Event> observer, std::size_t capacity)
      : executor_(std::move(executor)), observer_(std::move(observer)), capacity_(capacity) {}

 private:
  static boost::asio::awaitable<void> read(std::weak_ptr<Router> self, rt::broadcast::Receiver<session::Event> rx);
  // Routes the events that follow `seq` in order, then notes the reader's position. False when
  // no mailbox is left: the reader then stops and lets go of the broadcast.
  bool route(std::uint64_t seq, const std::vector<EventItem>& batch, std::uint64_t position);
  // The events from `from` up to `to` were lost before they were routed.
  void missed(std::uint64_t from, std::uint64_t to);
  void close_all();

  boost::asio::any_io_executor executor_;
  rt::broadcast::Observer<session::Event> observer_;
  std::size_t capacity_;
  std::atomic<std::uint64_t> routed_{0};
  std::atomic<bool> reading_{false};  // changed under mutex_: a reader holds the broadcast
  std::mutex mutex_;
  common::KeyedMap<std::vector<std::shared_ptr<Mailbox>>> by_client_;  // under mutex_
  bool closed_ = false;                                                // under mutex_
};

}  // namespace zv::server::delivery
