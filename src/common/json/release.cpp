#include "common/json/release.hpp"

#include <nlohmann/json.hpp>

namespace zv::common::json {

void release(nlohmann::json& value) noexcept {
  // Read values are at most 128 levels deep (the strict reader's limit): the recursion stays small.
  if (!value.is_structured()) return;
  for (auto& child : value) release(child);
  if (value.is_array())
    value.get_ref<nlohmann::json::array_t&>().clear();
  else
    value.get_ref<nlohmann::json::object_t&>().clear();
}

}  // namespace zv::common::json
