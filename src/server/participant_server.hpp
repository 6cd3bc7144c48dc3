#pragma once
// The participant server on the hall's network: the join link's pages, the client's files, media,
// uploads, the phone remote control and the devices' WebSockets, for one running session.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "rt/watch.hpp"
#include "server/ports.hpp"

namespace zv::session {
struct EngineHandle;
}

namespace zv::server {

namespace fernbedienung {
class Zugang;
}

// The running server as the live session keeps it. Sending true on `shutdown`, or dropping it,
// stops the server and every WebSocket connection.
struct ServerHandle {
  std::string join_url;
  std::unique_ptr<rt::watch::Sender<bool>> shutdown;
  std::uint16_t port = 0;

  void stop() const;
};

struct Participant {
  std::int64_t id = 0;
  std::string name;
};

using CapsRecorder = std::function<void(const std::string& client_id, const std::vector<std::string>& caps)>;

struct ServerOptions {
  std::vector<std::uint16_t> ports = participant_ports();
  std::uint32_t max_connections = 500;
  // On the hall network every phone has an address of its own: one address holds at most a tenth
  // of the places, and keeps at most this many connections open before and after joining (a
  // browser opens a few for the page, one for the WebSocket; a teacher's laptop tries several).
  std::uint32_t max_joined_per_address = 50;
  std::uint32_t max_open_per_address = 256;
  // Each address's share of the upload quota.
  std::uint64_t upload_share_per_address = 268'435'456ull;
  std::chrono::milliseconds join_timeout{10'000};
  std::chrono::milliseconds ping_period{10'000};
  std::chrono::milliseconds silence_limit{25'000};
  std::chrono::milliseconds drain_limit{2'000};
  std::chrono::milliseconds send_timeout{10'000};
  std::chrono::milliseconds request_timeout{30'000};
  // A new connection's first request comes within this or the connection is closed.
  std::chrono::milliseconds first_request_timeout{10'000};
  // The same while the door is crowded (past three quarters of a share).
  std::chrono::milliseconds crowded_first_request_timeout{3'000};
  // How long a just-admitted connection has for its first bytes before it ranks among the silent
  // ones the door closes first.
  std::chrono::milliseconds admission_grace{150};
  std::chrono::milliseconds upload_timeout{120'000};
  std::uint64_t upload_quota = 2'147'483'648ull;
  // The process's descriptors the door shares out; its soft limit when 0.
  std::uint64_t descriptors = 0;
  // The remote control's access; the process's own when unset.
  fernbedienung::Zugang* zugang = nullptr;
  // Records a join's capability list for the relay path; unset records nothing.
  CapsRecorder record_caps;
};

struct StartArgs {
  std::string code;
  std::filesystem::path media_dir;
  std::string mode;
  std::vector<Participant> participants;
  std::optional<bool> allow_guests;
  bool lan = false;
};

// Binds the first free port and serves on the runtime until stopped; AppError io
// "Kein Port aus 8712–8715 frei" (the ports of `options`, in the interface language) when none binds.
std::expected<ServerHandle, AppError> start_with(StartArgs args, const session::EngineHandle& engine,
                                                 ServerOptions options = {});

}  // namespace zv::server
