#pragma once
// The archive of past sessions: its lists and details, the question-and-answer wall, the replay of
// one asked question, grading and grouping of recorded answers, and deletion into the trash.
#include "commands/registry.hpp"

namespace zv::commands::archive {

// Binds archive_sessions, archive_session_detail, archive_session_qa, archive_review_data,
// archive_grade_answer, archive_cluster_answer and session_delete.
void bind(Registry& registry);

}  // namespace zv::commands::archive
