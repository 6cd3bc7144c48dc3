#pragma once
// Steering the running session: question flow, switches, moderation, pick, podium, confidence,
// question language, next playlist entries and the question-and-answer wall.
#include "commands/registry.hpp"

namespace zv::commands::live_steer {

void bind(Registry& registry);

}  // namespace zv::commands::live_steer
