#pragma once
// The relayed part of a start: the session key and host token, the host connection and its
// greeting, a new join code when the room belongs to another host, the relay supervisor and the
// relay link; and how the relay's state reaches the interface.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "live/session_manager.hpp"
#include "server/participant_server.hpp"
#include "server/relay_host.hpp"
#include "session/engine.hpp"

namespace zv::app {
class App;
}
namespace zv::store {
class Store;
}

namespace zv::live {

// The maker's relay service, used when neither the teacher nor the environment names one.
inline constexpr std::string_view kStandardRelayUrl = "https://relay.zentavio.de";

struct RelayAdressen {
  std::string basis;     // the relay address without surrounding blanks and trailing "/": links start here
  std::string ws_basis;  // the same as a ws:// or wss:// address
  std::string host;      // ws_basis + "/relay?role=host"
};
RelayAdressen relay_adressen(std::string_view relay_url);

// A relay on plain http that is not on this computer: phones load their page from it without a
// secure context, where browsers offer no encryption, so they cannot join through it. The
// teacher is warned at the check and at the start; the session still starts.
bool relay_without_tls(std::string_view relay_url);
// The teacher's warning for such a relay, in the interface language.
std::string relay_without_tls_text();

enum class RelayFehlerArt { Unerreichbar, Abgelehnt };
// The teacher's message of a failed relay start, in the interface language, with the detail.
std::string relay_start_fehler(RelayFehlerArt art, std::string_view detail);

// {"connected", "reason"} of "session://relay" for a relay status.
nlohmann::json relay_status_payload(const server::relay_host::Status& status);
// The supervisor's status callback: the session's flag, then the interface event.
std::function<void(const server::relay_host::Status&)> relay_status_melder(
    app::App& app, std::shared_ptr<std::atomic<bool>> connected);

struct RelayStart {
  std::shared_ptr<store::Store> store;
  app::App* app = nullptr;
  session::EngineHandle engine;
  std::string relay_url;
  std::string code;
  std::int64_t session_id = 0;
  std::optional<std::string> key;         // a resumed session's stored key text
  std::optional<std::string> host_token;  // a resumed session's stored token
  session::protocol::JoinMeta meta;
  std::filesystem::path media_dir;
  std::vector<std::string> media_refs;
  std::shared_ptr<std::atomic<bool>> connected;
  // Starts the participant server again with a new code; throws AppError.
  std::function<server::ServerHandle(const std::string& code)> restart_server;
  server::relay_host::Options options;
};

struct RelayLinks {
  std::string code;
  std::string join_url;
  TaskHandle task;
  std::string key;
  std::string host_token;
  bool without_tls = false;  // the relay serves plain http to phones: the teacher is warned
};

// Connects, greets (new codes for a taken room, at most three), starts the supervisor and
// answers the relay link. `server` is replaced when a new code restarts it. Blocks the calling
// thread, which must not be one of the runtime's; throws AppError.
RelayLinks relay_hosten(RelayStart start, server::ServerHandle& server);

}  // namespace zv::live
