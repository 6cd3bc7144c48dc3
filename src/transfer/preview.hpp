#pragma once
// What a bundle holds, before it is imported: counts and names (`preview`), each question's first
// problem (`check_questions`), and the check of a bundle text with a trial import (`check_json`).
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/bundle.hpp"

namespace zv::transfer {

struct Preview {
  std::vector<std::string> source_path;
  std::optional<std::string> exported_at;
  std::optional<std::string> app_version;
  std::int64_t topics = 0;
  std::int64_t scenarios = 0;
  std::int64_t questions = 0;
  std::int64_t media = 0;
  std::int64_t media_missing = 0;
  std::int64_t courses = 0;
  std::int64_t participants = 0;
  std::int64_t playlists = 0;
  std::vector<std::string> topic_names;
  std::vector<std::string> playlist_names;
  std::int64_t items = 0;
  std::int64_t notes = 0;
};
void to_json(nlohmann::ordered_json& j, const Preview& p);

struct CheckedQuestion {
  std::string topic;
  std::string title;
  std::string qtype;
  std::optional<std::int64_t> time_budget_s;
  std::optional<std::string> error;
};
void to_json(nlohmann::ordered_json& j, const CheckedQuestion& q);

struct JsonCheck {
  std::optional<std::string> error;
  std::optional<Preview> preview;
  std::vector<CheckedQuestion> questions;
};
void to_json(nlohmann::ordered_json& j, const JsonCheck& c);

// `available_media`: the media names that travel with the bundle (none for a bare text).
Preview preview(const Bundle& bundle, const std::vector<std::string>& available_media);
// One row per question record: loose ones first, then each topic before its children.
std::vector<CheckedQuestion> check_questions(const Bundle& bundle);
// Reads the text, checks its questions and imports it into an empty in-memory database; never
// touches the teacher's database and never fails.
JsonCheck check_json(std::string_view text);

}  // namespace zv::transfer
