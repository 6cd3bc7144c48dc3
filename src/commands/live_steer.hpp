#pragma once
// Steering the running session: question flow, deadlines, pace poll, review and grading,
// switches, moderation, idea groups, guests, pick, podium, confidence, question language, next
// playlist entries and the question-and-answer wall.
#include "commands/registry.hpp"

namespace zv::commands::live_steer {

void bind(Registry& registry);

}  // namespace zv::commands::live_steer
