#pragma once
// The SQL pieces and small checks the files of the playlists module share.
#include <nlohmann/json.hpp>
#include <string>

#include "common/error.hpp"

namespace zv::playlists {

// The main playlist of the node bound as ?1, as a CTE `up(id, parent_id)`.
inline const std::string kUpCte =
    "WITH RECURSIVE up(id, parent_id) AS (SELECT id, parent_id FROM playlists WHERE id = ?1 "
    "UNION SELECT p.id, p.parent_id FROM playlists p JOIN up ON p.id = up.parent_id) ";

inline void changed_or_not_found(int changed) {
  if (changed == 0) throw AppError::not_found();
}

inline nlohmann::json parse_or_null(const std::string& text) {
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace zv::playlists
