/*
 * Turns the idea answers of one question into the JSON of an idea wall. ideas_chart walks the
 * answers once, gathering keyed ideas and a tally of group sizes, then sorts both and writes them
 * out. Texts and group names are matched by position among the string elements of "ideas", so
 * ideas_of, idea_groups_of and the index in the key must agree on that counting. Nothing is kept
 * between calls.
 */
#include "answers/ideas_chart.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/json/strict.hpp"
#include "media/media.hpp"
#include "common/json/lookup.hpp"

namespace zv::answers::charts {
namespace {

using nlohmann::json;

// The string elements of the payload's "ideas", in order.
std::vector<const std::string*> ideas_of(const json& payload) {
  // The pointers reach into the payload, which must outlive them. Other elements take no index:
  // ["a", 5, "b"] gives a index 0 and b index 1.
  std::vector<const std::string*> ideas;
  if (const json* list = common::json::lookup::array_at(payload, "ideas"))
    for (const auto& e : *list)
      if (e.is_string()) ideas.push_back(e.get_ptr<const std::string*>());
  return ideas;
}

}  // namespace

IdeasLimits ideas_limits(const json& options) {
  IdeasLimits limits;
  if (const auto v = common::json::lookup::unsigned_at(options, "max_ideas")) limits.max_ideas = *v;
  if (const auto v = common::json::lookup::unsigned_at(options, "max_len")) limits.max_len = *v;
  return limits;
}

std::string idea_key(std::string_view storage_key, std::int64_t sq_id, std::size_t index) {
  std::string message(storage_key);
  // Shifting out the octets fixes their order on any machine: 258 appends 2, 1 and six zeros.
  // Another order or width would change the keys.
  auto id = static_cast<std::uint64_t>(sq_id);
  for (int i = 0; i < 8; ++i, id >>= 8) message += static_cast<char>(id & 0xFF);
  return media::sha256_hex(message).substr(0, 10) + "-" + std::to_string(index);
}

std::vector<std::string> idea_groups_of(std::optional<std::string_view> stored, std::size_t n) {
  std::vector<std::string> names;
  if (stored) {
    const auto list = common::json::parse_or_null(*stored);
    // One element of another kind drops the whole list, since skipping it would shift the later
    // names onto the wrong ideas.
    if (list.is_array() && std::all_of(list.begin(), list.end(), [](const json& e) { return e.is_string(); }))
      for (const auto& e : list) {
        if (names.size() == n) break;
        names.push_back(e.get<std::string>());
      }
  }
  names.resize(n);
  return names;
}

json ideas_chart(std::int64_t sq_id, std::span<const IdeaAnswer> answers, std::span<const std::string> declared) {
  struct Idea {
    std::string key;
    const std::string* text;
    std::string group;
  };
  std::vector<Idea> ideas;
  std::vector<std::pair<std::string, std::uint64_t>> tally;  // in order of first appearance
  std::uint64_t count = 0;
  for (const auto& answer : answers) {
    if (!answer.payload) continue;
    const auto texts = ideas_of(*answer.payload);
    if (texts.empty()) continue;
    ++count;
    auto groups = idea_groups_of(answer.groups, texts.size());
    for (std::size_t k = 0; k < texts.size(); ++k) {
      // An idea with the group "" stays on the wall but enters no group size. The name is moved
      // out only after this tally has read it.
      if (!groups[k].empty()) {
        const auto it = std::find_if(tally.begin(), tally.end(), [&](const auto& t) { return t.first == groups[k]; });
        if (it == tally.end())
          tally.emplace_back(groups[k], 1);
        else
          ++it->second;
      }
      ideas.push_back({idea_key(answer.storage_key, sq_id, k), texts[k], std::move(groups[k])});
    }
  }
  // Keys compare as text, so within one answer index 10 comes before index 2.
  std::stable_sort(ideas.begin(), ideas.end(), [](const Idea& a, const Idea& b) { return a.key < b.key; });
  // Runs after the tally so that a used name keeps its size; a name declared twice finds its own
  // first entry and is added once.
  for (const auto& name : declared)
    if (std::none_of(tally.begin(), tally.end(), [&](const auto& t) { return t.first == name; }))
      tally.emplace_back(name, 0);
  std::stable_sort(tally.begin(), tally.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  json idea_list = json::array();
  for (const auto& i : ideas) idea_list.push_back({{"key", i.key}, {"text", *i.text}, {"group", i.group}});
  json group_list = json::array();
  for (const auto& [name, size] : tally) group_list.push_back({{"name", name}, {"size", size}});
  return {{"kind", "ideas"}, {"count", count}, {"ideas", std::move(idea_list)}, {"groups", std::move(group_list)}};
}

}  // namespace zv::answers::charts
