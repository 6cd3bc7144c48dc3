#pragma once
// The teacher's commands on participants' files after a lesson: overview, count, saving into a
// folder and deleting.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "commands/registry.hpp"
#include "app/app.hpp"

namespace zv::store {
class Store;
}

namespace zv::commands::uploads {

// "uploads_overview": one record per session with live files.
nlohmann::ordered_json uploads_overview(const app::App& app, store::Store& store);

// "uploads_save": saves into a new folder below `ziel` and shows it in the file manager when
// anything was copied (the opener is not waited for; its failure changes nothing).
nlohmann::ordered_json uploads_save(const app::App& app, store::Store& store, std::int64_t session_id,
                                    std::optional<std::int64_t> session_question_id, const std::string& ziel,
                                    bool anonym, const std::optional<std::string>& lang);

// "uploads_delete": (files, bytes) freed.
std::pair<std::uint64_t, std::uint64_t> uploads_delete(const app::App& app, store::Store& store,
                                                       std::optional<std::int64_t> session_id,
                                                       std::optional<std::int64_t> older_than_days);

// Binds the three and "uploads_count".
void bind(Registry& registry);

}  // namespace zv::commands::uploads
