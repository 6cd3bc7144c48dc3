#pragma once
// The commands of the session engine: every way to change or read a running session goes through
// one of these on the engine's command channel. Most carry a one-shot reply sender; a command whose
// reply sender is dropped unanswered reads as closed at the requester.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "rt/oneshot.hpp"
#include "session/events.hpp"
#include "session/protocol.hpp"
#include "session/qa.hpp"
#include "session/state.hpp"

namespace zv::session {

using state::SessionError;

struct Ack {};

// Success or the session state's refusal.
using Result = std::expected<void, SessionError>;
using ResultReply = rt::oneshot::Sender<Result>;
using AckReply = rt::oneshot::Sender<Ack>;
// The device's state when admitted, else the message that refuses it.
using JoinOutcome = std::expected<protocol::StateSync, protocol::ServerMsg>;

struct PersonEntry {
  std::string client_id;
  std::string label;
  bool connected = false;
};

struct MovePlacement {
  std::uint64_t round = 0;
  std::string member_id;
  std::optional<std::size_t> target_group;
};

namespace cmd {

struct Join {
  std::string client_id;
  std::optional<std::string> name;
  std::optional<std::int64_t> participant_id;
  std::optional<std::string> matrikel;
  std::optional<std::string> rejoin_code;
  rt::oneshot::Sender<JoinOutcome> reply;
  // Where the join came from (`lan_source`, `relay_source`): new identities and failed
  // verifications are budgeted per source, since a device invents client ids freely.
  std::string source;
  // The page takes the wall's changes instead of whole views (it announced "qa_changes").
  bool qa_changes = false;
  // What a wrong rejoin code or student id counts against when not its source: the relayed
  // connection, since a class shares its school's address and one guesser there must not lock the
  // pupils out.
  std::string guesser{};
};
struct Leave {
  std::string client_id;
};
struct Answer {
  std::string client_id;
  std::int64_t sq_id = 0;
  std::string submit_id;
  nlohmann::json payload;
  std::optional<double> time_taken_s;
  // The device's order of its answers (`answer_submit`'s "order"); none from older pages.
  std::optional<std::uint64_t> order;
  bool order_malformed = false;
};
struct OpenQuestion {
  std::optional<std::uint64_t> deadline_ms;
  std::int64_t sq_id = 0;
  ResultReply reply;
};
struct CloseQuestion {
  std::int64_t sq_id = 0;
  ResultReply reply;
};
struct Reveal {
  std::int64_t sq_id = 0;
  ResultReply reply;
};
struct SetDeadline {
  std::optional<std::uint64_t> deadline_ms;
  AckReply reply;
};
struct SetDeadlineLock {
  bool lock = false;
  AckReply reply;
};
struct SetJoinClosed {
  bool closed = false;
  AckReply reply;
};
struct Pause {
  bool paused = false;
  AckReply reply;
};
struct QaAsk {
  std::string client_id;
  std::string text;
  std::optional<nlohmann::json> file;
  std::optional<qa::QaReach> reach;
};
struct QaVote {
  std::string client_id;
  std::uint32_t item_id = 0;
  bool up = false;
};
struct QaDown {
  std::string client_id;
  std::uint32_t item_id = 0;
  bool down = false;
};
// The device lost events on their way to it (its connection fell behind): it gets the wall's whole
// view once more, and changes since that view afterwards.
struct QaWhole {
  std::string client_id;
};
struct QaTag {
  std::string tag;
  std::uint32_t item_id = 0;
  ResultReply reply;
};
struct QaHideBelow {
  std::uint32_t n = 0;
  AckReply reply;
};
struct Tempo {
  std::string client_id;
  std::string value;
};
struct DeviceRejected {};
struct SetMaxDevices {
  std::uint64_t limit = 0;
};
struct TempoSet {
  bool enabled = false;
  AckReply reply;
};
struct QaSet {
  bool enabled = false;
  bool moderated = false;
  bool all_allowed = false;
  AckReply reply;
};
struct QaAttach {
  bool allowed = false;
  AckReply reply;
};
struct QaAction {
  std::uint32_t item_id = 0;
  qa::QaAction action = qa::QaAction::Approve;
  ResultReply reply;
};
struct WordcloudHide {
  std::string term_key;
  std::int64_t sq_id = 0;
  bool hidden = false;
  ResultReply reply;
};
struct RemoveParticipant {
  std::string client_id;
  ResultReply reply;
};
struct ExcludeAnswer {
  std::string client_id;
  std::int64_t sq_id = 0;
  bool excluded = false;
  ResultReply reply;
};
struct GradeAnswer {
  std::optional<std::int64_t> grade;
  std::string client_id;
  std::string comment;
  std::int64_t sq_id = 0;
  ResultReply reply;
};
struct ClusterAnswer {
  std::string client_id;
  std::string name;
  std::int64_t sq_id = 0;
  ResultReply reply;
};
struct IdeaGroup {
  std::string client_id;
  std::string name;
  std::int64_t sq_id = 0;
  std::uint64_t idea_index = 0;
  ResultReply reply;
};
struct IdeaGroupByKeys {
  std::vector<std::string> idea_keys;
  std::string name;
  std::int64_t sq_id = 0;
  ResultReply reply;
};
struct IdeaGroupAdd {
  std::string name;
  std::int64_t sq_id = 0;
  ResultReply reply;
};
struct IdeaGroupRemove {
  std::string name;
  std::int64_t sq_id = 0;
  ResultReply reply;
};
struct IdeaGroupRename {
  std::string old_name;
  std::string new_name;
  std::int64_t sq_id = 0;
  ResultReply reply;
};
struct ClusterRename {
  std::string old_name;
  std::string new_name;
  std::int64_t sq_id = 0;
  ResultReply reply;
};
struct ExcludeQuestion {
  std::int64_t sq_id = 0;
  bool excluded = false;
  ResultReply reply;
};
struct SendSolution {
  std::int64_t sq_id = 0;
  ResultReply reply;
};
struct Pick {
  bool only_answered = false;
  rt::oneshot::Sender<std::optional<std::string>> reply;  // the picked label
};
struct ReviewData {
  std::int64_t sq_id = 0;
  rt::oneshot::Sender<std::optional<nlohmann::json>> reply;
};
// The answers that stand for an item, as the interface's answer events carry them: a cockpit that
// opens later (after a resume, a reload) lists what came before it.
struct StandingAnswers {
  std::int64_t sq_id = 0;
  rt::oneshot::Sender<nlohmann::json> reply;
};
struct InsertItemsNext {
  std::vector<state::PlaylistItem> items;
  std::map<std::int64_t, state::ComplexInfo> blocks;
  bool next = false;
  ResultReply reply;
};
struct DismissDiscussion {
  AckReply reply;
};
struct RequestState {};
struct SetGroupPhase {
  std::optional<state::GroupPhase> phase;
  AckReply reply;
};
struct People {
  rt::oneshot::Sender<std::vector<PersonEntry>> reply;
};
struct NextParticipantNo {
  rt::oneshot::Sender<std::uint32_t> reply;
};
struct Confidence {
  std::int64_t sq_id = 0;
  rt::oneshot::Sender<std::vector<state::ConfidenceStat>> reply;
};
struct SetBeamerOnly {
  bool on = false;
  AckReply reply;
};
struct SetReview {
  bool on = false;
  AckReply reply;
};
struct Podium {
  bool show = false;
  bool names = false;
  rt::oneshot::Sender<nlohmann::json> reply;
};
struct SetJoinCode {
  std::string code;
  AckReply reply;
};
// Told by the store writer whether the session's suspension or end was written: none, or the failure.
using FinalWritten = std::function<void(std::optional<std::string> failure)>;
// With `stop` false the engine only stores its suspension (told to `written`) and runs on: a
// suspension that cannot be stored must not end the lesson.
struct Suspend {
  nlohmann::json value;
  FinalWritten written = nullptr;
  bool stop = true;
};
struct SetQuestionLang {
  std::string lang;
  AckReply reply;
};
struct GuestToCourse {
  std::string client_id;
  bool guest = false;
  AckReply reply;
};
struct SendFiles {
  state::HandoutAn recipients;
  std::string text;
  std::vector<protocol::FileItem> files;
  rt::oneshot::Sender<std::uint64_t> reply;  // number of recipients
};
struct SetFreeGrouping {
  bool on = false;
  AckReply reply;
};
namespace free_group {
struct Create {};
struct JoinLetter {
  std::string letter;
};
struct Leave {};
}  // namespace free_group
struct FreeGroup {
  std::string client_id;
  std::variant<free_group::Create, free_group::JoinLetter, free_group::Leave> action;
};
struct MoveToGroup {
  std::string client_id;
  std::optional<std::string> letter;
  AckReply reply;
};
struct MoveMember {
  std::string label;
  std::optional<std::string> client_id;
  std::optional<std::string> target_slot;
  rt::oneshot::Sender<std::optional<MovePlacement>> reply;
};
struct OpenUnit {
  std::optional<std::uint64_t> deadline_ms;
  std::int64_t block_id = 0;
  ResultReply reply;
};
struct CloseUnit {
  std::int64_t block_id = 0;
  ResultReply reply;
};
struct OpenStations {
  std::optional<std::uint64_t> deadline_ms;
  std::vector<std::pair<std::int64_t, std::size_t>> assignments;  // (block id, group index)
  ResultReply reply;
};
struct CloseStations {
  ResultReply reply;
};
// With `stop` false the engine only stores the end (told to `written`) and runs on.
struct End {
  FinalWritten written = nullptr;
  bool stop = true;
};
// The store writer could not write the answer recorded as `serial`: the engine takes its copy
// back to what the database holds, unless a later answer has replaced it meanwhile.
struct AnswerNotStored {
  std::string identity;
  std::int64_t sq_id = 0;
  std::uint64_t serial = 0;
  std::optional<persist::StoredAnswer> stored;
};

}  // namespace cmd

// The 64 commands, in declaration order.
using EngineCmd =
    std::variant<cmd::Join, cmd::Leave, cmd::Answer, cmd::OpenQuestion, cmd::CloseQuestion, cmd::Reveal,
                 cmd::SetDeadline, cmd::SetDeadlineLock, cmd::SetJoinClosed, cmd::Pause, cmd::QaAsk, cmd::QaVote,
                 cmd::QaDown, cmd::QaWhole, cmd::QaTag, cmd::QaHideBelow, cmd::Tempo, cmd::DeviceRejected,
                 cmd::SetMaxDevices, cmd::TempoSet, cmd::QaSet, cmd::QaAttach, cmd::QaAction, cmd::WordcloudHide,
                 cmd::RemoveParticipant, cmd::ExcludeAnswer, cmd::GradeAnswer, cmd::ClusterAnswer, cmd::IdeaGroup,
                 cmd::IdeaGroupByKeys, cmd::IdeaGroupAdd, cmd::IdeaGroupRemove, cmd::IdeaGroupRename,
                 cmd::ClusterRename, cmd::ExcludeQuestion, cmd::SendSolution, cmd::Pick, cmd::ReviewData,
                 cmd::StandingAnswers, cmd::InsertItemsNext, cmd::DismissDiscussion, cmd::RequestState,
                 cmd::SetGroupPhase, cmd::People, cmd::NextParticipantNo, cmd::Confidence, cmd::SetBeamerOnly,
                 cmd::SetReview, cmd::Podium, cmd::SetJoinCode, cmd::Suspend, cmd::SetQuestionLang, cmd::GuestToCourse,
                 cmd::SendFiles, cmd::SetFreeGrouping, cmd::FreeGroup, cmd::MoveToGroup, cmd::MoveMember, cmd::OpenUnit,
                 cmd::CloseUnit, cmd::OpenStations, cmd::CloseStations, cmd::End, cmd::AnswerNotStored>;

static_assert(std::variant_size_v<EngineCmd> == 64);

}  // namespace zv::session
