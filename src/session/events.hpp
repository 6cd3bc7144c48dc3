#pragma once
// What the session engine hands out: `Event`s on its broadcast (for devices, the cockpit, the
// teacher's answer feed and presence) and `PersistOp`s for the store writer (write-behind).
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "session/protocol.hpp"
#include "session/qa.hpp"

namespace zv::session {

namespace event {

// A device message with its envelope text, encoded once; shared by the events of every device
// that gets the very same message.
struct Encoded {
  protocol::ServerMsg msg;
  std::string wire;
};

// A message for one device. `msg` and `wire` read the shared encoded message, which the event
// keeps: a fan-out of one message to thousands of devices copies neither.
struct ToClient {
  ToClient(std::string id, std::shared_ptr<const Encoded> encoded);

  std::shared_ptr<const Encoded> body;
  const protocol::ServerMsg& msg;
  std::string client_id;
  const std::string& wire;
  // `client_key` of the client id: a connection skips messages for others by one comparison.
  std::uint64_t key = 0;
};
// A message for every device.
struct Broadcast {
  protocol::ServerMsg msg;
  std::string wire;
};
// The teacher cockpit snapshot, shared by every receiver.
struct Cockpit {
  std::shared_ptr<const nlohmann::json> snapshot;
};
struct AnswerIn {
  std::optional<double> time_taken_s;
  std::string client_id;
  std::string label;
  nlohmann::json payload;
  std::int64_t sq_id = 0;
  bool variant = false;
  // The identity the answer is recorded under: the group's slot for a group answer, else client_id.
  // The cockpit lists, grades and stars the answer under it, also once the groups have ended.
  std::string holder{};
};
struct Presence {
  std::string client_id;
  std::string label;
  bool connected = false;
};

}  // namespace event

using Event = std::variant<event::ToClient, event::Broadcast, event::Cockpit, event::AnswerIn, event::Presence>;

// A 64-bit digest of a client id; equal ids give equal keys.
std::uint64_t client_key(std::string_view client_id);
// Events for devices, with the message's envelope text encoded once.
Event to_client(std::string client_id, protocol::ServerMsg msg);
// The message encoded, to be handed to several devices.
std::shared_ptr<const event::Encoded> encoded(protocol::ServerMsg msg);
// An encoded message for one device.
Event to_client_encoded(std::string client_id, std::shared_ptr<const event::Encoded> message);
Event to_all(protocol::ServerMsg msg);

namespace persist {

struct UpsertParticipant {
  std::optional<std::int64_t> participant_id;
  std::string client_id;
  std::string label;
  std::optional<std::string> short_code;
};
struct RebindClient {
  std::string old_client_id;
  std::string new_client_id;
};
// What the database holds of one answer after a write of it failed.
struct StoredAnswer {
  nlohmann::json payload;
  bool excluded = false;
  std::optional<std::int64_t> grade;
  std::string comment;
};
struct RecordAnswer {
  std::optional<double> time_taken_s;
  std::string client_id;
  std::optional<std::string> by;
  nlohmann::json payload;
  std::int64_t sq_id = 0;
  // Run by the store writer once the answer is committed (the device's acknowledgement), or
  // `after_failure` when it could not be written, with what the database still holds of that
  // answer (the engine takes its copy back to that; the device is told it was rejected).
  std::function<void()> after_commit;
  std::function<void(std::optional<StoredAnswer>)> after_failure;
};
// What the store writer tells the teacher's command behind a change: stored, held back (kept and
// written again once the store works), or not stored at all.
enum class Stored { yes, held_back, failed };
using StoredDone = std::function<void(Stored)>;
struct ExcludeAnswer {
  std::string client_id;
  std::int64_t sq_id = 0;
  bool excluded = false;
  StoredDone done = nullptr;
};
struct GradeAnswer {
  std::optional<std::int64_t> grade;
  std::string client_id;
  std::optional<std::string> comment;
  std::int64_t sq_id = 0;
  StoredDone done = nullptr;
};
struct ClusterAnswer {
  std::string client_id;
  std::string cluster;
  std::int64_t sq_id = 0;
};
struct ExcludeQuestion {
  std::int64_t sq_id = 0;
  bool excluded = false;
  StoredDone done = nullptr;
};
struct MarkQuestion {
  std::string kind;  // "open", "closed" or "revealed"
  std::int64_t sq_id = 0;
  StoredDone done = nullptr;
};
struct UpsertQa {
  qa::QaItem item;
};
// Told by the store writer whether the session's final record was written: none, or the failure.
using WriteDone = std::function<void(std::optional<std::string> failure)>;
struct Suspend {
  nlohmann::json value;
  WriteDone done;
};
struct End {
  WriteDone done;
};

}  // namespace persist

using PersistOp =
    std::variant<persist::UpsertParticipant, persist::RebindClient, persist::RecordAnswer, persist::ExcludeAnswer,
                 persist::GradeAnswer, persist::ClusterAnswer, persist::ExcludeQuestion, persist::MarkQuestion,
                 persist::UpsertQa, persist::Suspend, persist::End>;

}  // namespace zv::session
