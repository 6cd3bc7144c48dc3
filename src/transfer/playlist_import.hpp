#pragma once
// The last steps of an import, inside its transaction: playlists, courses with their participants,
// and the handover record.
#include <cstdint>
#include <optional>

#include "transfer/import.hpp"

namespace zv::transfer {

// Creates every main playlist of the bundle (each becomes the first main playlist).
void import_playlists(ImportState& st);
// Creates one node with its items and, recursively, its children.
void insert_playlist(ImportState& st, const PlaylistX& record, std::optional<std::int64_t> parent,
                     std::int64_t position);
void import_courses(ImportState& st);
// Writes the handover row and an "erstkontakt" entry when the handed-over root is among what
// this import created or reused; a root not found writes nothing.
void import_handover(ImportState& st);

// Four characters: a letter of "ABCDEFGHJKLMNPQRSTUVWXYZ" and three digits.
bool kurzcode_form(std::string_view code);

}  // namespace zv::transfer
