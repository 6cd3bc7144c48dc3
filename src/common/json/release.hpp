#pragma once
// Empties a JSON value without allocating. The library flattens an object or an array it destroys
// onto a heap-allocated stack: where memory has run out, that allocation throws out of a destructor
// and ends the process. Emptied from the leaves up first, the value's own destruction allocates
// nothing. For values whose destruction may meet a shortage (a lesson's answers, a suspension's state).
#include <nlohmann/json_fwd.hpp>

namespace zv::common::json {

// `value` is left an empty container (or unchanged when it is no container).
void release(nlohmann::json& value) noexcept;

}  // namespace zv::common::json
