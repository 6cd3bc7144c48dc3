#pragma once
// The engine's handlers that live outside its core, one overload per command; the engine calls
// the overload for a command when one is declared here.
#include "session/engine_cmd.hpp"
#include "session/engine_context.hpp"

namespace zv::session::handlers {

// Joining, leaving and the roster (engine_join.cpp)
void on(EngineContext& ctx, cmd::Join& c);
void on(EngineContext& ctx, cmd::Leave& c);
void on(EngineContext& ctx, cmd::RemoveParticipant& c);
void on(EngineContext& ctx, cmd::GuestToCourse& c);

// Participant answers, questions, pace and free groups (engine_answers.cpp)
void on(EngineContext& ctx, cmd::Answer& c);
void on(EngineContext& ctx, cmd::QaAsk& c);
void on(EngineContext& ctx, cmd::QaVote& c);
void on(EngineContext& ctx, cmd::QaDown& c);
void on(EngineContext& ctx, cmd::QaWhole& c);
void on(EngineContext& ctx, cmd::Tempo& c);
void on(EngineContext& ctx, cmd::FreeGroup& c);
void on(EngineContext& ctx, cmd::AnswerNotStored& c);
void on(EngineContext& ctx, cmd::StandingAnswers& c);

// Question flow (engine_flow.cpp)
void on(EngineContext& ctx, cmd::OpenQuestion& c);
void on(EngineContext& ctx, cmd::CloseQuestion& c);
void on(EngineContext& ctx, cmd::Reveal& c);
void on(EngineContext& ctx, cmd::SetDeadline& c);
void on(EngineContext& ctx, cmd::SetDeadlineLock& c);
void on(EngineContext& ctx, cmd::Pause& c);
void on(EngineContext& ctx, cmd::SendSolution& c);
void on(EngineContext& ctx, cmd::ExcludeQuestion& c);
void on(EngineContext& ctx, cmd::InsertItemsNext& c);
void on(EngineContext& ctx, cmd::DismissDiscussion& c);
void on(EngineContext& ctx, cmd::OpenUnit& c);
void on(EngineContext& ctx, cmd::CloseUnit& c);
void on(EngineContext& ctx, cmd::SetQuestionLang& c);
void on(EngineContext& ctx, cmd::SetBeamerOnly& c);
void on(EngineContext& ctx, cmd::SetReview& c);
void on(EngineContext& ctx, cmd::ReviewData& c);

// Answer judgement, idea wall and results (engine_judge.cpp)
void on(EngineContext& ctx, cmd::ExcludeAnswer& c);
void on(EngineContext& ctx, cmd::GradeAnswer& c);
void on(EngineContext& ctx, cmd::ClusterAnswer& c);
void on(EngineContext& ctx, cmd::IdeaGroup& c);
void on(EngineContext& ctx, cmd::IdeaGroupByKeys& c);
void on(EngineContext& ctx, cmd::IdeaGroupAdd& c);
void on(EngineContext& ctx, cmd::IdeaGroupRemove& c);
void on(EngineContext& ctx, cmd::IdeaGroupRename& c);
void on(EngineContext& ctx, cmd::ClusterRename& c);
void on(EngineContext& ctx, cmd::WordcloudHide& c);
void on(EngineContext& ctx, cmd::Confidence& c);
void on(EngineContext& ctx, cmd::Podium& c);
void on(EngineContext& ctx, cmd::Pick& c);

// Questions-and-answers wall and pace settings (engine_settings.cpp)
void on(EngineContext& ctx, cmd::QaTag& c);
void on(EngineContext& ctx, cmd::QaHideBelow& c);
void on(EngineContext& ctx, cmd::QaSet& c);
void on(EngineContext& ctx, cmd::QaAttach& c);
void on(EngineContext& ctx, cmd::QaAction& c);
void on(EngineContext& ctx, cmd::TempoSet& c);

// Groups, stations and files (engine_groups.cpp)
void on(EngineContext& ctx, cmd::SetGroupPhase& c);
void on(EngineContext& ctx, cmd::SetFreeGrouping& c);
void on(EngineContext& ctx, cmd::MoveToGroup& c);
void on(EngineContext& ctx, cmd::MoveMember& c);
void on(EngineContext& ctx, cmd::OpenStations& c);
void on(EngineContext& ctx, cmd::CloseStations& c);
void on(EngineContext& ctx, cmd::SendFiles& c);

// Suspending and ending (engine_end.cpp)
void on(EngineContext& ctx, cmd::Suspend& c);
void on(EngineContext& ctx, cmd::End& c);

}  // namespace zv::session::handlers
