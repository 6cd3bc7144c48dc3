#pragma once
// Reading a stored question in forms the question table does not hold: as the running session
// shows it, its grading fingerprint, whether an edit grades alike, and the participant preview.
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/registry.hpp"
#include "bank/questions.hpp"

namespace zv::store {
class Store;
}
namespace zv::live {
class SessionManager;
}

namespace zv::commands::question_live {

// The question with its choices in the order of the active session's devices; without an active
// session exactly what question_get answers.
zv::bank::questions::QuestionFull question_get_live(store::Store& store, live::SessionManager& mgr, std::int64_t id);
// The question's options shuffled with the session's seed and written compactly with sorted keys;
// unreadable options stay as they are.
zv::bank::questions::QuestionFull geschuettelt(zv::bank::questions::QuestionFull q, std::uint64_t saat);

std::string question_wertung_fingerabdruck(std::string_view qtype, std::string_view options_json,
                                           std::string_view body_md, std::string_view i18n_json);

void bind(Registry& registry);

}  // namespace zv::commands::question_live
