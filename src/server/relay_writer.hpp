#pragma once
// The only task that writes to a host connection of the relay: server messages become sealed
// "msg" frames with their pictures in the form each browser understands (inline, a media table
// or file-track references); ready frames, pings and the close marker go out as they are.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "media/media.hpp"
#include "server/crypto.hpp"
#include "server/relay_files.hpp"
#include "server/relay_socket.hpp"

namespace zv::server::relay_writer {

// How a connection gets pictures: 0 inlined into the text, 1 a media table, 2 a media table and
// references into the relay's file store.
using Bildmodus = int;

struct Nachricht {
  std::string envelope;           // the server message's envelope text
  std::optional<std::string> to;  // none: every browser of the room
  Bildmodus modus = 0;
};
struct Roh {
  enum class Art { Text, Ping, Close };
  Art art = Art::Text;
  std::string text;
};
using Out = std::variant<Nachricht, Roh>;

Roh roh_frame(std::string_view t, const nlohmann::json& d);
// A sealed message for the relay, to one connection or to all.
std::string msg_frame(const std::string& sealed, const std::optional<std::string>& to);

// The media state of a relayed session, lent to one writer at a time.
struct Medien {
  std::filesystem::path ordner;
  std::optional<relay_files::Spur> spur;
  media::DataUrlCache cache;
  std::size_t cache_size = 0;
};

struct Limits {
  std::size_t cache_max = 67'108'864;   // 64 MiB of data URLs
  std::size_t sealed_max = 62'914'560;  // 60 MiB per sealed message
};

enum class Push { Sent, Full, Closed };

// The bridge's two bounded queues to the writer: the priority queue (pings, the close marker) is
// always read first. Every push is non-blocking.
class Queues {
 public:
  Queues(std::size_t priority_capacity = 64, std::size_t capacity = 4096)
      : priority_capacity_(priority_capacity), capacity_(capacity) {}

  Push push_priority(Out item);
  Push push(Out item);
  // The bridge drops its senders: the writer sends what is queued and ends.
  void close_senders();

  // For the writer: the next item, or none when both queues are closed and drained. The close
  // marker of the priority queue is not handed out; it stops that queue's reading.
  boost::asio::awaitable<std::optional<Out>> next();
  // As `next`, with up to `most` items that are ready, in the order `next` would give them; empty
  // when both queues are closed and drained.
  boost::asio::awaitable<std::vector<Out>> next_batch(std::size_t most);
  // For the writer's end: nothing more is accepted.
  void close_receiver();

  // For a sender of many messages at once: true while the normal queue is below half its
  // capacity; otherwise false, and `room` runs once the writer has taken it down to a quarter
  // (on the writer's executor; a later call's `room` replaces an earlier one's).
  bool has_room(const std::function<void()>& room);

 private:
  std::optional<Out> take();
  Push put(std::deque<Out>& queue, std::size_t capacity, bool closed, Out&& item);

  std::mutex mutex_;
  std::deque<Out> priority_;
  std::deque<Out> normal_;
  std::size_t priority_capacity_;
  std::size_t capacity_;
  bool priority_done_ = false;  // close marker taken, or senders gone and drained
  bool senders_closed_ = false;
  bool receiver_closed_ = false;
  std::function<void()> waiting_;
  std::function<void()> room_;
};

// Runs until the queues are drained after `close_senders` (then sends a close message) or a send
// fails; `ended` runs (on the writer's executor) before the state is returned either way. What is
// queued is sealed in batches on the writer's own strand, and each batch is written in one turn of
// the socket's strand: the socket's reads go on between batches, and a batch costs no wake-up per
// message.
boost::asio::awaitable<Medien> writer(std::shared_ptr<relay_socket::RelaySocket> socket, Medien medien,
                                      std::shared_ptr<Queues> queues, crypto::SessionKey key,
                                      std::function<void()> ended, Limits limits = {});

// The sealed text of one message with its pictures for the given mode (steps of one send).
std::string versiegeln(Medien& medien, const Nachricht& m, const crypto::SessionKey& key, const Limits& limits);

}  // namespace zv::server::relay_writer
