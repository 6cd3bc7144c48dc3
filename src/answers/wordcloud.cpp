/*
 * Reduces written words to term keys and uses these both to count a word cloud and to match open
 * answers. wordcloud_words turns one payload into distinct words, and wordcloud_chart merges them
 * over the payloads, remembering each written form so that a term can be shown as people wrote it.
 * open_variant compares an answer with the accepted texts through the same term_key, so a change
 * to the key moves the cloud and the matching together.
 */
#include "answers/wordcloud.hpp"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "common/text.hpp"
#include "common/json/lookup.hpp"

namespace zv::answers::charts {
namespace {

using nlohmann::json;
namespace text = common::text;

bool is_end_punctuation(char32_t cp) {
  switch (cp) {
    case U'.':
    case U',':
    case U';':
    case U':':
    case U'!':
    case U'?':
    case U'"':
    case U'\'':
    case U'\u201E':
    case U'\u201C':
    case U'\u201D':
    case U'\u201A':
    case U'\u2018':
    case U'\u2019':
    case U'\u00AB':
    case U'\u00BB':
    case U'(':
    case U')': return true;
    default: return false;
  }
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The text without end punctuation at its front, then at its back.
std::string_view strip_punctuation(std::string_view s) {
  // begin moves on only after a whole code point has proved to be end punctuation, so it stays on
  // a character boundary. The result is a view into s and lives no longer than its text.
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_end_punctuation(text::next_code_point(s, next))) break;
    begin = next;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Finds the first byte of the last character: a closing “ takes three bytes in UTF-8, so start
    // steps back over two continuation bytes.
    std::size_t start = end - 1;
    while (start > begin && is_continuation_byte(s[start])) --start;
    std::size_t next = start;
    const char32_t cp = text::next_code_point(s, next);
    // A decode that does not stop exactly at end means these bytes are not one whole character,
    // and stripping ends there.
    if (next != end || !is_end_punctuation(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

struct Term {
  std::string key;
  std::uint64_t count = 0;
  std::vector<std::pair<std::string, std::uint64_t>> forms;  // in order of first appearance

  // Needs at least one form. The strict comparison keeps the earlier form on a tie: Apfel 2, APFEL
  // 2 gives Apfel.
  const std::string& most_frequent_form() const {
    const auto* best = &forms.front();
    for (const auto& f : forms)
      if (f.second > best->second) best = &f;
    return best->first;
  }
};

}  // namespace

// Trimming follows stripping because a removed mark can bare a space: "Apfel !" becomes "Apfel "
// and then "apfel".
std::string term_key(std::string_view s) {
  const auto tidied = text::collapse_white_space(s);
  return text::to_lower(text::trim(strip_punctuation(tidied)));
}

std::vector<Word> wordcloud_words(const json& payload) {
  std::vector<Word> words;
  const json* list = common::json::lookup::array_at(payload, "words");
  if (!list) return words;
  for (const auto& e : *list) {
    if (!e.is_string()) continue;
    auto display = text::collapse_white_space(e.get_ref<const std::string&>());
    auto key = term_key(display);
    if (key.empty()) continue;
    // A word repeated within one answer counts once, so a term's count is the number of answers
    // that hold it.
    if (std::any_of(words.begin(), words.end(), [&](const Word& w) { return w.key == key; })) continue;
    words.push_back({std::move(key), std::move(display)});
  }
  return words;
}

json wordcloud_chart(std::span<const json* const> payloads) {
  std::vector<Term> terms;
  std::unordered_map<std::string, std::size_t> by_key;
  std::uint64_t answers = 0;
  for (const json* p : payloads) {
    auto words = wordcloud_words(*p);
    if (words.empty()) continue;
    ++answers;
    for (auto& w : words) {
      // w.key is copied here and can still be moved into the new term below. The map holds
      // indices, not pointers, because terms relocates its elements as it grows.
      auto [it, fresh] = by_key.try_emplace(w.key, terms.size());
      if (fresh) terms.push_back({std::move(w.key), 0, {}});
      Term& t = terms[it->second];
      ++t.count;
      const auto form = std::find_if(t.forms.begin(), t.forms.end(), [&](const auto& f) { return f.first == w.text; });
      if (form == t.forms.end())
        t.forms.emplace_back(std::move(w.text), 1);
      else
        ++form->second;
    }
  }
  // Keys are unique, so ties are fully decided and no stable sort is needed. The indices in by_key
  // no longer fit after this.
  std::sort(terms.begin(), terms.end(),
            [](const Term& a, const Term& b) { return a.count != b.count ? a.count > b.count : a.key < b.key; });
  json list = json::array();
  for (const auto& t : terms) list.push_back({{"key", t.key}, {"text", t.most_frequent_form()}, {"count", t.count}});
  return {{"kind", "wordcloud"}, {"count", answers}, {"terms", std::move(list)}};
}

bool open_variant(const json& options, const json& payload) {
  const std::string* answer = common::json::lookup::text_at(payload, "text");
  if (!answer) return false;
  const auto key = term_key(*answer);
  // Without this, an answer "?!" would match an accepted text "...", as both have the empty key.
  if (key.empty()) return false;
  const json* accept = common::json::lookup::array_at(options, "accept");
  if (!accept) return false;
  return std::any_of(accept->begin(), accept->end(),
                     [&](const json& e) { return e.is_string() && term_key(e.get_ref<const std::string&>()) == key; });
}

}  // namespace zv::answers::charts
