#pragma once
// What every route and WebSocket connection of one participant server shares.
#include <atomic>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "server/delivery.hpp"
#include "server/door.hpp"
#include "server/transfer_slots.hpp"
#include "server/participant_server.hpp"
#include "session/engine.hpp"

namespace zv::server {

// A lock that a coroutine waits for without holding a thread: a channel with room for one token.
class AsyncMutex {
 public:
  explicit AsyncMutex(const boost::asio::any_io_executor& ex) : tokens_(ex, 1) {}
  boost::asio::awaitable<void> lock();
  void unlock();

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> tokens_;
};

// Wakes a connection's loop: a stored flag plus a nudge, so a notification is never lost.
class Notifier {
 public:
  void notify();
  bool take();
  void set_nudge(std::function<void()> nudge);

 private:
  std::mutex mutex_;
  bool pending_ = false;
  std::function<void()> nudge_;
};

struct DeviceEntry {
  std::uint64_t connection = 0;
  std::shared_ptr<Notifier> kick;
};

struct ServerState {
  ServerState(StartArgs a, session::EngineHandle e, ServerOptions o, rt::watch::Receiver<bool> s,
              const boost::asio::any_io_executor& ex)
      : args(std::move(a)),
        engine(std::move(e)),
        options(std::move(o)),
        stop(std::move(s)),
        router(delivery::Router::start(ex, engine.events)),
        devices_lock(ex) {}

  StartArgs args;  // code, media_dir, mode, participants, allow_guests: never change
  session::EngineHandle engine;
  ServerOptions options;
  rt::watch::Receiver<bool> stop;
  // The one reader of the engine's events; every joined connection has a mailbox there.
  std::shared_ptr<delivery::Router> router;

  std::atomic<std::uint32_t> connections{0};
  std::atomic<std::uint64_t> next_connection{0};
  std::atomic<std::uint64_t> upload_bytes{0};
  // What the uploads stored: each content once, and per peer address.
  std::mutex uploads_mutex;
  std::set<std::string> uploaded_digests;  // SHA-256 of each content stored
  std::map<std::string, std::uint64_t> upload_bytes_by_address;
  std::shared_ptr<door::Door> door =
      std::make_shared<door::Door>(door::Rules{.per_address = options.max_open_per_address,
                                               .first_request = options.first_request_timeout,
                                               .crowded_first_request = options.crowded_first_request_timeout,
                                               .share = door::kParticipantShare,
                                               .grace = options.admission_grace},
                                   options.descriptors ? options.descriptors : door::descriptor_limit());
  std::shared_ptr<AddressCounts> joined_by_address = std::make_shared<AddressCounts>();
  // Four uploads at once, one per address: on the hall network every phone has an address of its own;
  // two more places for short ones.
  std::shared_ptr<transfer_slots::Slots> uploads = std::make_shared<transfer_slots::Slots>(4, 1, 2);

  AsyncMutex devices_lock;
  std::map<std::string, DeviceEntry> devices;  // under devices_lock

  std::mutex rejected_mutex;
  std::set<std::string> rejected_devices;

  // Stopping: set once by the server's watcher; every live connection is woken.
  std::atomic<bool> stopping{false};
  std::mutex live_mutex;
  std::map<std::uint64_t, std::weak_ptr<Notifier>> live;  // connection number -> stop nudge

  void begin_stop();
  void add_live(std::uint64_t connection, std::weak_ptr<Notifier> wake);
  void remove_live(std::uint64_t connection);
};

}  // namespace zv::server
