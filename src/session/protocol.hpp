#pragma once
// The participant wire protocol: the envelope {"v", "t", "d"}, the messages a device sends
// (`ClientMsg`, only ever decoded here) and the messages the host sends (`ServerMsg`, only ever
// encoded here). Decoding and encoding are pure and never throw.
//
// The records hold JSON values (options, charts, answer payloads), so this header needs the full
// nlohmann header; it is included by the session, server and live areas only.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "session/qa.hpp"

namespace zv::session::protocol {

// --- messages from a device ------------------------------------------------------------------

namespace client {

struct Join {
  std::string client_id;
  std::string session_code;
  std::optional<std::string> name;
  std::optional<std::int64_t> participant_id;
  bool resume = false;
  std::optional<std::string> rejoin_code;
  std::optional<std::string> matrikel;
  std::vector<std::string> caps;
};

struct AnswerSubmit {
  std::int64_t sq_id = 0;
  std::string submit_id;
  nlohmann::json payload;  // null is an answer value
  std::optional<double> client_time_taken_s;
  // The device's order of its answers: later answers carry larger numbers. Older pages send none.
  std::optional<std::uint64_t> order;
  // An "order" that is no whole number from 0 to 2^64 - 1: the answer is refused with a reply.
  bool order_malformed = false;
};

struct GroupCreate {};
struct GroupJoin {
  std::string letter;
};
struct GroupLeave {};
struct Pong {};
struct MetaRequest {};

struct QaAsk {
  std::string text;
  std::optional<qa::QaReach> reach;
  std::optional<nlohmann::json> file;
};

struct QaVote {
  std::uint32_t id = 0;
  bool up = false;
};

struct Tempo {
  std::string value;  // "fast", "ok", "slow", or empty to withdraw
};

struct QaDown {
  std::uint32_t id = 0;
  bool down = false;
};

struct FernAnmelden {
  std::string code;
  std::vector<std::string> caps;  // what the remote's page can do, as a join's
};
struct FernStand {
  std::string t;
};
struct FernTaste {
  std::string t;
  std::string taste;
};

}  // namespace client

// The fourteen client messages, in wire order.
using ClientMsg =
    std::variant<client::Join, client::AnswerSubmit, client::GroupCreate, client::GroupJoin, client::GroupLeave,
                 client::Pong, client::MetaRequest, client::QaAsk, client::QaVote, client::Tempo, client::QaDown,
                 client::FernAnmelden, client::FernStand, client::FernTaste>;

// The tag ("t") of a client message.
std::string_view client_tag(const ClientMsg& msg);

template <class M>
struct Envelope {
  std::uint32_t v = 0;  // the sender's protocol version; never judged by the decoder
  M msg;
};

struct DecodeError {
  std::string diagnostic;  // for the host's own log; no peer sees it
};

using DecodeResult = std::expected<Envelope<ClientMsg>, DecodeError>;

// One WebSocket text frame.
DecodeResult parse_client_envelope_str(std::string_view text);
// The plaintext of a relay frame.
DecodeResult parse_client_envelope_bytes(std::span<const std::uint8_t> bytes);

namespace detail {
// The general reading, head first and then the payload, that every other form of text takes;
// for tests that compare it with the one-pass reading of the client's own form.
DecodeResult parse_client_envelope_probed(std::string_view text);
}  // namespace detail

// --- payload records of messages to a device -------------------------------------------------

struct QuestionOpen {
  std::int64_t sq_id = 0;
  std::string qtype;
  std::string title;
  std::string body_md;
  nlohmann::json options;
  std::int64_t round = 1;
  std::optional<std::uint64_t> deadline_ms;
  bool deadline_lock = false;
  std::uint64_t server_now_ms = 0;
  bool closed = false;
  std::string lang;
  nlohmann::json i18n;  // omitted when null
};

struct UnitOpen {
  std::int64_t complex_id = 0;
  std::string title;
  std::string preamble_md;
  nlohmann::json i18n;
  std::vector<QuestionOpen> questions;
  std::optional<std::uint64_t> deadline_ms;
  bool deadline_lock = false;
  std::uint64_t server_now_ms = 0;
  bool closed = false;
};

struct Reveal {
  std::int64_t sq_id = 0;
  std::string solution_md;
  nlohmann::json chart;
  nlohmann::json i18n;
  nlohmann::json explain;
};

struct FileItem {
  std::string path;
  std::string name;
  std::string mime;
  std::uint64_t size = 0;
};

struct FilesMsg {
  std::uint32_t id = 0;
  std::string text;  // omitted when empty
  std::vector<FileItem> files;
};

struct GroupAnswer {
  std::int64_t sq_id = 0;
  nlohmann::json payload;
  std::string by;  // omitted when empty
};

// The device's group in the current group round; also the payload of "group_info".
struct GroupHint {
  std::int64_t round = 0;
  std::int64_t rounds_total = 0;
  std::string group_name;
  std::vector<std::string> members;
  // The key the group's answers are kept under: a member finds the group's own ideas in a chart by it.
  std::string slot;
};

struct FreeGroup {
  std::string letter;
  std::vector<std::string> members;
};

struct FreeGroups {
  bool open = false;
  std::vector<FreeGroup> groups;
  std::optional<std::string> mine;
};

struct FollowupItem {
  QuestionOpen q;
  Reveal r;
};

struct Followup {
  std::uint32_t days = 0;
  std::vector<FollowupItem> items;
};

struct MetaParticipant {
  std::int64_t id = 0;
  std::string name;
};

struct JoinMeta {
  std::string mode;
  std::vector<MetaParticipant> participants;
  bool allow_guests = false;
  bool codes = false;
  // The host's clock when the answer leaves: a relayed page stamps its payloads with it.
  std::uint64_t server_now_ms = 0;
};

// The device state record, payload of "state"; members in wire order.
struct StateSync {
  std::string label;
  std::string phase;
  std::optional<QuestionOpen> active;  // null when none
  std::optional<UnitOpen> active_unit;
  std::vector<std::int64_t> answered;
  bool discussion = false;
  std::uint64_t server_now_ms = 0;
  std::optional<Reveal> reveal;
  std::vector<Reveal> reveals;
  std::optional<FreeGroups> free_groups;
  std::string lang;
  std::string my_code;
  std::optional<GroupHint> group;  // null when none
  std::vector<GroupAnswer> group_answers;
  std::vector<FilesMsg> files;
  nlohmann::json qa;
  nlohmann::json tempo;
  bool review = false;
  bool paused = false;  // the teacher has paused the lesson
  nlohmann::json score;
  nlohmann::json podium;
  nlohmann::json podium_mine;
  std::optional<std::int64_t> run;
};

// The phase word of a session phase 0, 1, 2; "ended" for anything later.
std::string_view phase_word(std::uint8_t phase);

// --- messages to a device --------------------------------------------------------------------

namespace msg {

struct AnswerAck {
  std::string submit_id;
};
struct QuestionClose {
  std::int64_t sq_id = 0;
  bool discussion = false;
};
struct QuestionLang {
  std::string lang;
};
struct Deadline {
  std::optional<std::uint64_t> deadline_ms;
  bool deadline_lock = false;
  std::uint64_t server_now_ms = 0;
};
struct UnitClose {
  std::int64_t complex_id = 0;
};
struct SessionSuspended {};
struct Replaced {};
struct Removed {};
struct UploadRejected {
  std::int64_t sq_id = 0;
  std::string reason;
};
struct SessionEnd {};
struct Picked {};
struct Dismiss {};
struct Ping {};
struct Error {
  std::string code;
  std::string message;
  std::optional<std::int64_t> sq_id;
  std::optional<std::string> submit_id;
};
struct Review {
  bool on = false;
};
struct Pause {
  bool paused = false;
};
struct Score {
  std::int64_t sq_id = 0;
  std::optional<bool> correct;  // null when not graded
  std::uint32_t right = 0;
  std::uint32_t graded = 0;
};
// JSON values built elsewhere, written unchanged (null included).
struct Podium {
  nlohmann::json value;
};
struct PodiumMine {
  nlohmann::json value;
};
struct Qa {
  nlohmann::json value;
};
struct Tempo {
  nlohmann::json value;
};
struct QaMine {
  nlohmann::json value;
};
struct QaReply {
  bool ok = false;
  std::optional<std::uint32_t> id;
  bool pending = false;
  std::string reason;  // omitted when empty
};
struct FernZugang {
  bool ok = false;
  std::optional<std::string> token;
  std::optional<std::string> fehler;
};
struct FernStand {
  nlohmann::json stand;
};
// A relayed payload refused only for its stamp's time: the host's clock, and the refused
// payload's nonce (its sealed text's first sixteen characters) so the page can send it again.
struct Clock {
  std::uint64_t server_now_ms = 0;
  std::string nonce;
};

}  // namespace msg

// The thirty-six server messages, in wire order.
using ServerVariant =
    std::variant<StateSync, QuestionOpen, msg::AnswerAck, msg::QuestionClose, msg::QuestionLang, msg::Deadline, Reveal,
                 UnitOpen, msg::UnitClose, msg::SessionSuspended, msg::Replaced, msg::Removed, msg::UploadRejected,
                 msg::SessionEnd, Followup, GroupHint, FreeGroups, FilesMsg, GroupAnswer, msg::Picked, msg::Dismiss,
                 msg::Ping, msg::Error, JoinMeta, msg::Review, msg::Score, msg::Podium, msg::PodiumMine, msg::Qa,
                 msg::Tempo, msg::QaMine, msg::QaReply, msg::FernZugang, msg::FernStand, msg::Pause, msg::Clock>;

struct ServerMsg {
  ServerVariant value;

  template <class T>
  requires std::is_constructible_v<ServerVariant, T&&> &&
      // NOLINTNEXTLINE(bugprone-forwarding-reference-overload): a ServerMsg itself is left to copy and move
      (!std::is_same_v<std::remove_cvref_t<T>, ServerMsg>)ServerMsg(T&& m)
      : value(std::forward<T>(m)) {}  // NOLINT: every alternative converts

  std::string_view tag() const;
  // Compact envelope {"v":2,"t":tag[,"d":payload]}; never throws.
  std::string to_envelope_json() const;
};

// --- value trees (keys in byte order) --------------------------------------------------------

nlohmann::json to_json(const QuestionOpen& q);
nlohmann::json to_json(const UnitOpen& u);
nlohmann::json to_json(const FileItem& f);
nlohmann::json to_json(const FilesMsg& m);

// Reads a handout message back: unknown keys skipped, "text" defaults to empty, the rest required.
std::expected<FilesMsg, std::string> files_msg_from_json(const nlohmann::json& value);

}  // namespace zv::session::protocol
