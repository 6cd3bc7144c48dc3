#pragma once
// The course commands of the teacher interface: courses, participants, the import of class lists
// from tables, retention and purge, and saved group sets.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "commands/registry.hpp"
#include "transfer/import_record.hpp"

namespace zv::store {
class Store;
}

namespace zv::commands::courses {

// Files larger than this are refused before they are read.
inline constexpr std::uintmax_t tabellen_datei_max_bytes = 20u << 20;

std::int64_t course_create(store::Store& store, const std::string& name, const std::string& semester,
                           const std::string& description, const std::optional<std::string>& purge_after,
                           const std::optional<std::string>& i18n_json);
void course_update(store::Store& store, std::int64_t id, const std::string& name, const std::string& semester,
                   const std::string& description, const std::optional<std::string>& purge_after,
                   const std::optional<std::string>& i18n_json);
// Deletes the course through the trash: one entry of kind "course" titled with its name.
void course_delete(store::Store& store, std::int64_t id);

std::int64_t participant_add(store::Store& store, std::int64_t course_id, const std::string& name,
                             const std::optional<std::string>& import_ref, const std::optional<std::string>& email,
                             const std::optional<std::string>& note);
void participant_update(store::Store& store, std::int64_t id, const std::string& name,
                        const std::optional<std::string>& import_ref, const std::optional<std::string>& email,
                        const std::optional<std::string>& note);
// Detaches the participant's session records, then deletes the participant.
void participant_delete(store::Store& store, std::int64_t id);

// A class list or question file as the imports read it: its text, and what of the file the text
// does not hold, in the warnings' form of the question import ("sheets_not_read", "encoding_unknown").
struct TableFile {
  std::string text;
  std::vector<::zv::transfer::import_record::ImportWarning> warnings;
};
// {"text", "warnings": [{"code", "params"}]}
void to_json(nlohmann::ordered_json& j, const TableFile& file);

// Spreadsheets (by extension xlsx, xls, ods; the format itself is taken from the content) give
// the CSV text of their first filled sheet and name the other sheets that hold cells; other files
// are decoded as text (UTF-8, UTF-16 or Windows-1252), with a warning when none of them fits.
TableFile read_table_file(const std::filesystem::path& path);

void bind(Registry& registry);

}  // namespace zv::commands::courses
