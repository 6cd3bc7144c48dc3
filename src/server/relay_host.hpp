#pragma once
// The host's connection to the internet relay for one relayed session: the greeting and its
// answer, the frame format, and the supervising task that runs the bridge over the connection,
// tells the engine who is gone after a loss and reconnects with a growing delay.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "server/crypto.hpp"
#include "server/relay_files.hpp"
#include "server/replay_window.hpp"
#include "server/relay_socket.hpp"
#include "server/relay_writer.hpp"
#include "session/engine.hpp"

namespace zv::server::relay_host {

inline constexpr std::size_t kMessageLimit = 1 << 20;
inline constexpr std::int64_t kStandardHoechstzahl = 300;

// The relay's participant limit from its last "hello_ok".
extern std::atomic<std::int64_t> RELAY_HOECHSTZAHL;
// Set at launch: 500 when the relayed session also admits devices on the local network.
extern std::atomic<std::int64_t> SAAL_ZUSATZ;

// Times and limits; tests shorten them.
struct Options {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds hello_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds tick{std::chrono::seconds(10)};
  std::chrono::milliseconds silence_limit{std::chrono::seconds(30)};
  std::chrono::milliseconds first_delay{std::chrono::seconds(1)};
  std::chrono::milliseconds max_delay{std::chrono::seconds(15)};
  std::chrono::milliseconds writer_wait{std::chrono::seconds(5)};
  std::chrono::milliseconds refusal_gap{std::chrono::seconds(1)};
  // A joined device that has sent nothing but pongs this long is told to the relay as idle: in a
  // full room its place goes to a newcomer before the newcomer is turned away.
  std::chrono::milliseconds idle_place{std::chrono::minutes(3)};
  std::size_t fetches_at_once = 4;
  // The room's size the greeting asks the relay for.
  std::int64_t max_participants = 500;
  relay_files::Limits files;
  relay_writer::Limits writer;
  // How fast one relay connection's payloads that change something are taken, before the memory
  // of payloads remembers them: the engine's own pace for a device.
  session::RateLimits payloads;
};

struct Status {
  enum class Kind { Connected, Disconnected, Replaced, Refused };
  Kind kind = Kind::Connected;
  std::string code;  // the relay's code of a refusal
};

struct HostAuth {
  std::optional<std::string> host_token;
  std::optional<std::uint32_t> reserve_days;
  std::function<void(const Status&)> status;  // may run on any runtime thread
};

// Question ids whose opening was reported to the relay; lives across reconnections.
struct CountedQuestions {
  std::mutex mutex;
  std::set<std::int64_t> ids;
};

// Bounds the participants' upload fetches running at once (each holds up to 50 MiB); others wait.
class FetchGate {
 public:
  explicit FetchGate(std::size_t at_once) : free_(at_once == 0 ? 1 : at_once) {}
  boost::asio::awaitable<void> acquire();
  void release();

 private:
  std::mutex mutex_;
  std::size_t free_;
  std::vector<std::function<void()>> waiting_;
};

// Ends a supervisor from any thread: the current connection is closed at once and no new one is
// opened; the supervisor returns at its next step.
class Stop {
 public:
  void request();
  bool requested() const;
  // The connection to close on a request; closed at once when the request came first.
  void watch(std::shared_ptr<relay_socket::RelaySocket> socket);

 private:
  mutable std::mutex mutex_;
  bool requested_ = false;
  std::weak_ptr<relay_socket::RelaySocket> socket_;
};

struct Ctx {
  std::string address;  // ws(s)://…/relay?role=host
  std::string room;
  session::protocol::JoinMeta meta;
  std::filesystem::path media_dir;
  std::vector<std::string> media_refs;
  HostAuth auth;
  session::EngineHandle engine;
  crypto::SessionKey key;
  std::shared_ptr<CountedQuestions> counted = std::make_shared<CountedQuestions>();
  Options options;
  std::shared_ptr<FetchGate> fetches = std::make_shared<FetchGate>(options.fetches_at_once);
  std::shared_ptr<Stop> stop = std::make_shared<Stop>();
  // Payloads seen; a relayed session shares one per session key (`replay_window::for_session`).
  std::shared_ptr<replay_window::ReplayWindow> nonces =
      std::make_shared<replay_window::ReplayWindow>(session::now_ms());
  // Payloads seen of older pages, whose nonces carry no time (the same session's, as `nonces`).
  std::shared_ptr<replay_window::SeenNonces> older_nonces = std::make_shared<replay_window::SeenNonces>();
};

// An incoming relay frame: {"t": text, "d": any} (other keys ignored) or the array [t, d].
struct Frame {
  std::string t;
  std::shared_ptr<const nlohmann::json> d;  // never null; holds JSON null when absent
};
std::optional<Frame> parse_frame(std::string_view text);

// A participant's message in the form the relay writes it, {"d":{"from":…,"payload":…},"t":"msg","v":1}
// with plain strings: its connection and its sealed payload, views into the text. Nothing for any
// other text, which `parse_frame` reads.
struct RelayedMessage {
  std::string_view from;
  std::string_view payload;
};
std::optional<RelayedMessage> relayed_message(std::string_view text);

struct RelayError {
  enum class Kind { Connection, Refused };
  Kind kind = Kind::Connection;
  std::string text;
  // "Relay-Verbindung fehlgeschlagen: …" or "Relay hat den Beitritt abgelehnt: …".
  std::string shown() const;
};

struct Connection {
  std::shared_ptr<relay_socket::RelaySocket> socket;
  bool files = false;
};

struct Exit {
  enum class Kind { Done, Lost, Replaced };
  Kind kind = Kind::Done;
  std::vector<std::string> clients;  // joined client ids at the end of a lost or replaced run
};

// {"v":1,"t":t,"d":d} as one text message (keys written "d", "t", "v").
boost::asio::awaitable<boost::system::error_code> send_frame(relay_socket::RelaySocket& socket, std::string_view t,
                                                             const nlohmann::json& d);

// One connection attempt: open, greet, read the answer.
boost::asio::awaitable<std::expected<Connection, RelayError>> connect_once(std::string address, std::string room,
                                                                           std::optional<std::string> host_token,
                                                                           std::optional<std::uint32_t> reserve_days,
                                                                           Options options = {});
// The session manager's first attempt: the same steps.
inline boost::asio::awaitable<std::expected<Connection, RelayError>> connect_host_with(
    std::string address, std::string room, std::optional<std::string> host_token,
    std::optional<std::uint32_t> reserve_days, Options options = {}) {
  return connect_once(std::move(address), std::move(room), std::move(host_token), reserve_days, options);
}

// The task body for a relayed session, from the first connection until its relay use ends.
boost::asio::awaitable<void> supervise(Ctx ctx, Connection first, relay_writer::Medien medien);

}  // namespace zv::server::relay_host
