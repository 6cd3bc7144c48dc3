#pragma once
// The teacher's notes in a bundle (removing them, counting them beforehand) and the media files that
// a bundle's texts reference.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/bundle.hpp"

namespace zv::transfer {

namespace strip_notes {
// Empties the notes of the topic, its questions and its subtopics; scenarios keep theirs (none).
void topic(TopicX& topic);
// Empties the notes of the node and all nodes below it.
void pl(PlaylistX& playlist);
// Every note of the bundle: topics, loose questions, playlists.
void bundle(Bundle& bundle);
}  // namespace strip_notes

// How many present notes ("trim(note) <> ''") an export of this kind would carry. `what` is one of
// "topic", "all_topics", "playlist", "all_playlists", "questions".
std::int64_t export_note_count(SQLite::Database& db, std::string_view what, std::optional<std::int64_t> topic_id,
                               const std::optional<std::vector<std::int64_t>>& question_ids,
                               std::optional<std::int64_t> playlist_id);

// Adds every media file name that follows a "media/" in the text (hex digits kept as written).
void scan_media(std::string_view text, std::set<std::string>& names);
// The media file names the bundle's texts reference, ascending by bytes, each once.
std::vector<std::string> media_refs(const Bundle& bundle);

}  // namespace zv::transfer
