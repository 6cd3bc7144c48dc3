#pragma once
// The rooms of the relay: greeting, routing of frames between one host and its browsers, upload
// tokens and the limits. Transport-free: connections are `Peer`s that queue frames. The service
// calls in from several threads; each public call holds the rooms' lock, so a `Peer`'s fields
// here are only touched under it, and `send`/`finish` must not call back into the rooms.
#include <atomic>
#include <chrono>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <unordered_map>

#include "file_store.hpp"
#include "session/rate_limit.hpp"
#include "reservations.hpp"
#include "tokens.hpp"

namespace zv::relay::rooms {

using Shared = std::shared_ptr<const std::string>;

inline constexpr std::size_t kBrowserSoftLimit = 132096;   // larger: "too_large", dropped
inline constexpr std::size_t kBrowserHardLimit = 1 << 20;  // larger: the connection is closed
inline constexpr std::size_t kHostLimit = 64u << 20;
inline constexpr std::size_t kQueueLimit = 8u << 20;
inline constexpr int kBrowserMessagesPerSecond = 50;
// Hellos per address to a room whose host is there that come to nothing: no proof (its host
// confirming it, or, in a room whose host does not confirm, a first message) before its hello
// timeout. A hello followed by a sealed join is a phone and spends nothing, so a class of 500 behind
// one school address joins, drops and comes back as often as it must. Once an address has spent
// this within a minute its hellos still come in, but only a few of them may wait unproven at once,
// a newer one closing the oldest: a device that knows only the projected room code keeps no phone
// of its school out, while one address cannot open rooms' worth of connections a minute.
inline constexpr int kHellosPerWindow = 2000;
inline constexpr std::size_t kUnprovenWhenSpent = 64;
// Hellos per address that find no live room (no host, no such room, no hello at all) spend a
// budget of their own: a laptop that knocks at rooms that do not exist locks no class out.
inline constexpr int kStrayHellosPerWindow = 600;
inline constexpr std::int64_t kHelloWindowSeconds = 60;
inline constexpr std::int64_t kUpTokenGraceSeconds = 600;
// Host greetings per address: a program reconnects a few times a minute, a school's teachers share
// an address; one address cannot open rooms by the thousand.
inline constexpr int kHostHellosPerWindow = 20;
// Rooms whose host is connected from one address at the same time.
inline constexpr std::size_t kLiveRoomsPerAddress = 50;
// Browsers of a confirming room that have not yet sent a payload its host could open: they hold
// no place, and past this many (or the room's limit, when larger) the oldest of them goes. Such a
// browser is dropped at its hello timeout.
inline constexpr std::size_t kUnconfirmedPerRoom = 500;
// What a browser of a confirming room may send before its host has opened one of its payloads: a
// sealed join and a few messages. More, and it is dropped: a stranger with the room's code alone
// cannot fill its host's queue.
inline constexpr std::size_t kUnconfirmedBytes = 64 * 1024;

enum class PeerState { Greeting, Joined, Done };

// One WebSocket connection as the rooms see it.
class Peer {
 public:
  virtual ~Peer() = default;
  // Both may be called from any thread; frames for one peer keep the order of the calls.
  virtual void send(Shared frame) = 0;
  // Sends what is queued, then closes.
  virtual void finish() = 0;
  // The connection has proved itself (a host greeted, a browser holds its place): no longer the
  // first to go when its address or the relay is at its share of connections.
  virtual void proved() {}

  bool is_host = false;
  std::string address;
  PeerState state = PeerState::Greeting;
  std::string room;
  std::string cid;
  // A browser's page, by the word its hello gave: the host counts one page's refusals once.
  std::string page;
  std::string up_digest;
  // A browser whose host has opened one of its payloads (always, in a room whose host does not confirm).
  bool confirmed = false;
  // A browser that greeted into a live room and has proved itself since (confirmed by its host, or
  // it sent a first message to a host that does not confirm); `came_to_nothing` once its hello was
  // counted against its address.
  bool greeted = false;
  bool proven = false;
  bool came_to_nothing = false;
  std::size_t sent_unconfirmed = 0;  // bytes sent to the host before that
  // When its host said this browser has done nothing for minutes, in the order of the host's
  // words (0: it has not): in a full room the longest idle of them gives its place to a newcomer.
  std::uint64_t idle_since = 0;
  // Bytes queued for this connection, kept by the transport: a host whose queue is full has its
  // browsers' messages dropped, and is never itself cut for what its browsers send.
  std::atomic<std::size_t> backlog{0};
  // Per-second message count of a browser.
  std::int64_t rate_second = 0;
  int rate_count = 0;
  bool rate_told = false;
};

// Who may do what on the file store.
enum class Access { None, WrongToken, Host, Up };

class Relay {
 public:
  using Clock = std::function<std::int64_t()>;  // seconds since the epoch

  Relay(std::size_t room_limit, reservations::Book& book, file_store::Store& store, Clock clock);

  void on_text(const std::shared_ptr<Peer>& peer, std::string_view text);
  void on_closed(const std::shared_ptr<Peer>& peer);
  void on_hello_timeout(const std::shared_ptr<Peer>& peer);

  Access access(const std::string& room, std::string_view authorization_header) const;

  // Self-test links: a visit marks the id seen.
  void selftest_visit(const std::string& id);
  bool selftest_seen(const std::string& id) const;

  // Drops expired reservations (with their files), upload tokens and bookkeeping.
  void sweep();
  // On shutdown every connected host counts as having left now.
  void all_hosts_left();

  std::size_t browsers_in(const std::string& room) const;

 private:
  struct Room {
    std::weak_ptr<Peer> host;
    std::string host_address;
    std::map<std::string, std::weak_ptr<Peer>> browsers;
    std::size_t limit = 0;
    std::uint64_t questions = 0;
    // The host tells which browsers hold the key ("peer_ok"); only those hold places. Such a host
    // also learns each browser's source ("peer_join").
    bool confirms = false;
    std::size_t confirmed = 0;
    std::size_t unconfirmed = 0;
    std::deque<std::weak_ptr<Peer>> arrivals;  // oldest first; confirmed and gone ones are skipped
    // The key of the browsers' source digests: the host learns where a browser comes from, not
    // the address itself, and no other room can match it.
    std::string source_key;
  };
  struct UpToken {
    std::string room;
    std::int64_t expires = 0;  // 0 while its browser is connected
    bool confirmed = false;    // its browser proved the key: only then does it store files
  };
  struct HelloWindow {
    std::int64_t start = 0;
    int count = 0;
  };

  void sweep_locked();
  void host_hello(const std::shared_ptr<Peer>& peer, const nlohmann::json& d);
  void browser_hello(const std::shared_ptr<Peer>& peer, const nlohmann::json& d);
  void host_frame(const std::shared_ptr<Peer>& peer, const std::string& t, const nlohmann::json& d);
  void browser_frame(const std::shared_ptr<Peer>& peer, std::string_view text);
  void to_host(Peer& browser, std::string_view payload);
  // A message of the room's host, to one browser or (without `to`) to every one.
  void host_message(const std::shared_ptr<Peer>& peer, std::string_view payload, const std::string* to);
  bool browser_within_rate(Peer& peer);
  bool stray_hello_allowed(const std::string& address);
  bool live_room(const nlohmann::json* d) const;
  bool host_hello_allowed(const std::string& address);
  std::size_t live_rooms_of(const std::string& address) const;
  void confirm(Room& room, const std::string& cid);
  void mark_idle(Room& room, const std::string& cid);
  // Closes the browser its host marked idle the longest ago; false when there is none.
  bool free_idle_place(Room& room);
  void drop_oldest_unconfirmed(Room& room);
  // Closes a browser of the room; it leaves the room at once.
  void drop_browser(Room& room, Peer& peer, std::string_view code);
  void prove(Peer& peer);
  // Counts a browser's hello against its address when it comes to nothing.
  void count_if_nothing(Peer& peer);
  bool hellos_spent(const std::string& address);
  // A browser that has proved nothing yet from an address that has spent its hellos: past the few
  // that may wait, the oldest of them goes.
  void hold_unproven(const std::shared_ptr<Peer>& peer);
  void refuse(Peer& peer, std::string_view code);
  // Tells every browser of the room that the host is away and closes them.
  void drop_browsers(Room& room);
  void end_room(const std::string& room);

  mutable std::mutex mutex_;
  std::size_t room_limit_;
  reservations::Book& book_;
  file_store::Store& store_;
  Clock clock_;
  std::unordered_map<std::string, Room> rooms_;
  std::unordered_map<std::string, UpToken> up_tokens_;       // by digest
  std::unordered_map<std::string, std::int64_t> selftests_;  // id -> visit time
  std::unordered_map<std::string, HelloWindow> hellos_;      // by address: hellos that came to nothing
  // By address: browsers greeted in since its hellos were spent, oldest first (proved and gone ones are skipped).
  std::unordered_map<std::string, std::deque<std::weak_ptr<Peer>>> unproven_;
  std::unordered_map<std::string, HelloWindow> stray_hellos_;  // by address
  std::unordered_map<std::string, HelloWindow> host_hellos_;   // by address
  std::uint64_t next_cid_ = 0;
  std::uint64_t idle_marks_ = 0;
  session::RateLimiter frame_bytes_{session::RateLimits::frame_bytes()};  // by browser connection
  const std::string source_secret_ = tokens::fresh();                     // for the rooms' source keys
};

// The relay's frames: {"d", "t", "v": 1}.
Shared frame(std::string_view t, const nlohmann::json& d);
Shared error_frame(std::string_view code);
// A browser's sealed message as the host gets it, and the host's as a browser gets it.
Shared message_to_host(std::string_view cid, std::string_view payload);
Shared message_to_browser(std::string_view payload);

}  // namespace zv::relay::rooms
