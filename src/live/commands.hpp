#pragma once
// The cockpit's commands that steer a running session. Nearly all are one row each: the command's
// arguments (the parameter types of `make`), the engine command `make` builds from them around the
// reply's sender, and the reply kind (the row's answer type). `request` runs a row; the few
// commands with a step of their own (deadline, guest, beamer-only, pick, language, next entries)
// are functions.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "live/request.hpp"
#include "live/session_manager.hpp"
#include "app/app.hpp"
#include "session/engine_cmd.hpp"

namespace zv::store {
class Store;
}

namespace zv::live::commands {

namespace cmd = session::cmd;
using session::EngineCmd;

// A station of `session_open_stations`: a block and the index of the group that works on it.
struct Station {
  std::int64_t complex_id = 0;
  std::size_t group = 0;
};

// Optional seconds of a time limit, turned into a deadline only when the command runs.
using TimerS = std::optional<std::uint64_t>;

// The guard of the participants' question wall: nothing, or the refusal's text.
using Release = std::expected<void, std::string> (*)();

// An engine request with a reply. `Answer` is session::Result (result reply), session::Ack
// (acknowledgement) or the engine's value (value reply, which is the command's result).
template <class Answer, class... A>
struct Row {
  std::string_view name;
  EngineCmd (*make)(rt::oneshot::Sender<Answer>, A...);
  bool wall = false;  // asks the question wall's release first
};

// An engine request without a reply: never fails.
template <class... A>
struct Told {
  std::string_view name;
  EngineCmd (*make)(A...);
};

// A value reply as the command answers it: as it is, or in its JSON form.
template <class T>
T present(T value) {
  return value;
}
// [{"level", "n", "p"}] with "p" null when none.
nlohmann::json present(const std::vector<session::state::ConfidenceStat>& stats);

template <class Answer>
struct OutcomeOf {
  using type = decltype(present(std::declval<Answer>()));
};
template <>
struct OutcomeOf<session::Result> {
  using type = void;
};
template <>
struct OutcomeOf<session::Ack> {
  using type = void;
};
// What a row's command answers: nothing for a result reply or an acknowledgement, else the value.
template <class Answer>
using Outcome = typename OutcomeOf<Answer>::type;

std::vector<std::pair<std::int64_t, std::size_t>> station_pairs(const std::vector<Station>& stations);

// Runs a row: the wall's release (when the row asks for it), then steps R2 to R7.
template <class Answer, class... A>
boost::asio::awaitable<Outcome<Answer>> request(const Row<Answer, A...>& row, SessionManager& mgr, Release release,
                                                A... args) {
  if (row.wall) {
    if (auto released = release(); !released) throw AppError::invalid(std::move(released.error()));
  }
  auto make = [&](rt::oneshot::Sender<Answer> reply) { return row.make(std::move(reply), std::move(args)...); };
  if constexpr (std::is_same_v<Answer, session::Result>) {
    auto asking = ask_result(mgr, make);
    co_await std::move(asking);
  } else if constexpr (std::is_same_v<Answer, session::Ack>) {
    auto asking = ask_ack(mgr, make);
    co_await std::move(asking);
  } else {
    auto asking = ask<Answer>(mgr, make);
    auto value = co_await std::move(asking);
    co_return present(std::move(value));
  }
}

template <class... A>
boost::asio::awaitable<void> request(const Told<A...>& row, SessionManager& mgr, A... args) {
  auto telling = tell(mgr, row.make(std::move(args)...));
  co_await std::move(telling);
}

// The table. Argument order is the order of the command's keys.
inline constexpr auto rows =
    std::tuple{
        // Question flow
        Row<session::Result, std::int64_t>{"session_close_question",
                                           [](session::ResultReply r, std::int64_t sq_id) {
                                             return EngineCmd(cmd::CloseQuestion{sq_id, std::move(r)});
                                           }},
        Row<session::Result, std::int64_t>{"session_reveal",
                                           [](session::ResultReply r, std::int64_t sq_id) {
                                             return EngineCmd(cmd::Reveal{sq_id, std::move(r)});
                                           }},
        Row<session::Result, std::int64_t>{"session_send_solution",
                                           [](session::ResultReply r, std::int64_t sq_id) {
                                             return EngineCmd(cmd::SendSolution{sq_id, std::move(r)});
                                           }},
        Row<session::Result, std::int64_t, TimerS>{
            "session_open_unit",
            [](session::ResultReply r, std::int64_t complex_id, TimerS timer_s) {
              return EngineCmd(cmd::OpenUnit{engine_deadline(timer_s), complex_id, std::move(r)});
            }},
        Row<session::Result, std::int64_t>{"session_close_unit",
                                           [](session::ResultReply r, std::int64_t complex_id) {
                                             return EngineCmd(cmd::CloseUnit{complex_id, std::move(r)});
                                           }},
        Row<session::Result, std::vector<Station>, TimerS>{"session_open_stations",
                                                           [](session::ResultReply r, std::vector<Station> stations,
                                                              TimerS timer_s) {
                                                             return EngineCmd(cmd::OpenStations{
                                                                 engine_deadline(timer_s), station_pairs(stations),
                                                                 std::move(r)});
                                                           }},
        Row<session::Ack, bool>{
            "session_set_deadline_lock",
            [](session::AckReply r, bool lock) { return EngineCmd(cmd::SetDeadlineLock{lock, std::move(r)}); }},
        Row<session::Ack>{"session_dismiss_discussion",
                          [](session::AckReply r) { return EngineCmd(cmd::DismissDiscussion{std::move(r)}); }},
        // Switches
        Row<session::Ack, bool>{
            "session_set_join_closed",
            [](session::AckReply r, bool closed) { return EngineCmd(cmd::SetJoinClosed{closed, std::move(r)}); }},
        // Answer moderation and idea clusters
        Row<session::Result, std::int64_t, std::string, bool>{
            "session_exclude_answer",
            [](session::ResultReply r, std::int64_t sq_id, std::string client_id, bool excluded) {
              return EngineCmd(cmd::ExcludeAnswer{std::move(client_id), sq_id, excluded, std::move(r)});
            }},
        Row<session::Result, std::int64_t, std::string, std::string>{
            "session_cluster_answer",
            [](session::ResultReply r, std::int64_t sq_id, std::string client_id, std::string name) {
              return EngineCmd(cmd::ClusterAnswer{std::move(client_id), std::move(name), sq_id, std::move(r)});
            }},
        Row<session::Result, std::int64_t, std::string, std::string>{
            "session_cluster_rename",
            [](session::ResultReply r, std::int64_t sq_id, std::string old_name, std::string new_name) {
              return EngineCmd(cmd::ClusterRename{std::move(old_name), std::move(new_name), sq_id, std::move(r)});
            }},
        Row<session::Result,
            std::int64_t, std::string>{"session_idea_group_add",
                                       [](session::ResultReply r, std::int64_t sq_id, std::string name) {
                                         return EngineCmd(cmd::IdeaGroupAdd{std::move(name), sq_id, std::move(r)});
                                       }},
        Row<session::Result,
            std::int64_t, std::string>{"session_idea_group_remove",
                                       [](session::ResultReply r, std::int64_t sq_id, std::string name) {
                                         return EngineCmd(cmd::IdeaGroupRemove{std::move(name), sq_id, std::move(r)});
                                       }},
        Row<session::Result, std::int64_t, std::vector<std::string>, std::string>{
            "session_idea_group_by_keys",
            [](session::ResultReply r, std::int64_t sq_id, std::vector<std::string> keys, std::string name) {
              return EngineCmd(cmd::IdeaGroupByKeys{std::move(keys), std::move(name), sq_id, std::move(r)});
            }},
        Row<session::Result, std::int64_t, std::string,
            bool>{"session_wordcloud_hide",
                  [](session::ResultReply r, std::int64_t sq_id, std::string key, bool hidden) {
                    return EngineCmd(cmd::WordcloudHide{std::move(key), sq_id, hidden, std::move(r)});
                  }},
        // Podium and confidence
        Row<nlohmann::json, bool,
            std::optional<bool>>{"session_podium",
                                 [](rt::oneshot::Sender<nlohmann::json> r, bool show, std::optional<bool> names) {
                                   return EngineCmd(cmd::Podium{show, names.value_or(true), std::move(r)});
                                 }},
        Row<std::vector<session::state::ConfidenceStat>, std::int64_t>{
            "session_confidence",
            [](rt::oneshot::Sender<std::vector<session::state::ConfidenceStat>> r, std::int64_t sq_id) {
              return EngineCmd(cmd::Confidence{sq_id, std::move(r)});
            }},
        // Question-and-answer wall
        Row<session::Ack, bool, bool, bool>{"session_qa_set",
                                            [](session::AckReply r, bool enabled, bool moderated, bool all_allowed) {
                                              return EngineCmd(
                                                  cmd::QaSet{enabled, moderated, all_allowed, std::move(r)});
                                            },
                                            true},
        Row<session::Ack, std::uint32_t>{
            "session_qa_hide_below",
            [](session::AckReply r, std::uint32_t n) {
              return EngineCmd(cmd::QaHideBelow{n, std::move(r)});
            }},
        Row<session::Result, std::uint32_t,
            session::qa::QaAction>{"session_qa_action",
                                   [](session::ResultReply r, std::uint32_t id, session::qa::QaAction action) {
                                     return EngineCmd(cmd::QaAction{id, action, std::move(r)});
                                   },
                                   true},
        // Pace poll, excluded questions, stations, review and grading
        Row<session::Ack, bool>{
            "session_tempo_set",
            [](session::AckReply r, bool enabled) { return EngineCmd(cmd::TempoSet{enabled, std::move(r)}); }},
        Row<session::Result,
            std::int64_t, bool>{"session_exclude_question",
                                [](session::ResultReply r, std::int64_t sq_id, bool excluded) {
                                  return EngineCmd(cmd::ExcludeQuestion{sq_id, excluded, std::move(r)});
                                }},
        Row<session::Result>{"session_close_stations",
                             [](session::ResultReply r) { return EngineCmd(cmd::CloseStations{std::move(r)}); }},
        Row<std::optional<nlohmann::json>, std::int64_t>{"session_review_data",
                                                         [](rt::oneshot::Sender<std::optional<nlohmann::json>> r,
                                                            std::int64_t sq_id) {
                                                           return EngineCmd(cmd::ReviewData{sq_id, std::move(r)});
                                                         }},
        Row<session::Result, std::int64_t, std::string, std::optional<std::int64_t>, std::optional<std::string>>{
            "session_grade_answer",
            [](session::ResultReply r, std::int64_t sq_id, std::string client_id, std::optional<std::int64_t> grade,
               std::optional<std::string> comment) {
              return EngineCmd(
                  cmd::GradeAnswer{grade, std::move(client_id), std::move(comment).value_or(""), sq_id, std::move(r)});
            }},
        Row<session::Ack, bool>{
            "session_set_review",
            [](session::AckReply r, bool on) { return EngineCmd(cmd::SetReview{on, std::move(r)}); }},
        // Idea groups and the wall's attachments and tags
        Row<session::Ack, bool>{
            "session_qa_attach",
            [](session::AckReply r, bool allowed) { return EngineCmd(cmd::QaAttach{allowed, std::move(r)}); }, true},
        Row<session::Result,
            std::uint32_t, std::string>{"session_qa_tag",
                                        [](session::ResultReply r, std::uint32_t id, std::string tag) {
                                          return EngineCmd(cmd::QaTag{std::move(tag), id, std::move(r)});
                                        }},
        Row<session::Result, std::int64_t, std::string, std::uint64_t, std::string>{
            "session_idea_group",
            [](session::ResultReply r, std::int64_t sq_id, std::string client_id, std::uint64_t idx, std::string name) {
              return EngineCmd(cmd::IdeaGroup{std::move(client_id), std::move(name), sq_id, idx, std::move(r)});
            }},
        Row<session::Result, std::int64_t, std::string, std::string>{
            "session_idea_group_rename",
            [](session::ResultReply r, std::int64_t sq_id, std::string old_name, std::string new_name) {
              return EngineCmd(cmd::IdeaGroupRename{std::move(old_name), std::move(new_name), sq_id, std::move(r)});
            }},
        // Added last: checks address the rows above by their place.
        Row<nlohmann::json, std::int64_t>{"session_answers",
                                          [](rt::oneshot::Sender<nlohmann::json> r, std::int64_t sq_id) {
                                            return EngineCmd(cmd::StandingAnswers{sq_id, std::move(r)});
                                          }},
    };

inline constexpr auto told = std::tuple{
    Told<>{"session_request_state", []() { return EngineCmd(cmd::RequestState{}); }},
};

// The rows with a step of their own, run by the functions below.
inline constexpr Row<session::Ack, bool> beamer_only_row{"session_set_beamer_only", [](session::AckReply r, bool on) {
                                                           return EngineCmd(cmd::SetBeamerOnly{on, std::move(r)});
                                                         }};
inline constexpr Row<std::optional<std::string>, bool> pick_row{
    "session_pick", [](rt::oneshot::Sender<std::optional<std::string>> r, bool only_answered_active) {
      return EngineCmd(cmd::Pick{only_answered_active, std::move(r)});
    }};
inline constexpr Row<session::Ack, std::string> question_lang_row{
    "session_set_question_lang", [](session::AckReply r, std::string lang) {
      return EngineCmd(cmd::SetQuestionLang{std::move(lang), std::move(r)});
    }};

// The deadline is read off `clock` once the engine is found: `timerS` seconds from then, or none.
inline constexpr Row<session::Ack, TimerS, WallClock> deadline_row{
    "session_set_deadline", [](session::AckReply r, TimerS timer_s, WallClock clock) {
      return EngineCmd(cmd::SetDeadline{engine_deadline(timer_s, clock), std::move(r)});
    }};
// Clears the guest mark; sent only after the guest is in the course.
inline constexpr Row<session::Ack, std::string> guest_mark_row{
    "session_guest_to_course", [](session::AckReply r, std::string client_id) {
      return EngineCmd(cmd::GuestToCourse{std::move(client_id), false, std::move(r)});
    }};

boost::asio::awaitable<void> session_set_deadline(SessionManager& mgr, TimerS timer_s, WallClock clock = wall_now_ms);

// Adds the guest under `name` to the session's course (on the blocking pool), then asks the engine
// to clear the guest mark; the new course participant's id, also when that last step fails.
// "Keine laufende Session" and a session without a course are refused before anything is written.
boost::asio::awaitable<std::int64_t> session_guest_to_course(std::shared_ptr<store::Store> store, SessionManager& mgr,
                                                             std::string client_id, std::string name);

// The engine's switch, then the record's copy that `session_current` reports.
boost::asio::awaitable<void> session_set_beamer_only(SessionManager& mgr, bool on);

// The picked participant's label (null when nobody could be picked); "session://picked" {"label"}
// goes to the interface only when someone was picked.
boost::asio::awaitable<std::optional<std::string>> session_pick(app::App& app, SessionManager& mgr,
                                                                bool only_answered_active);

// Normalises the language, switches the engine, then the record, then the session's row (on the
// blocking pool). "Eintrag nicht gefunden" when the session is gone after the engine's answer.
boost::asio::awaitable<void> session_set_question_lang(std::shared_ptr<store::Store> store, SessionManager& mgr,
                                                       std::string lang);

// The next run of unused entries of the session's playlist, or null (no session, no playlist,
// nothing left); read on the blocking pool.
boost::asio::awaitable<nlohmann::ordered_json> session_next_playlist_entries(std::shared_ptr<store::Store> store,
                                                                             SessionManager& mgr);

}  // namespace zv::live::commands
