#pragma once
// Word clouds and accepted open answers rest on one normal form of a word, the term key: tidied
// white space, quotation marks and sentence punctuation stripped from both ends, lower case. So
// "Apfel!", " apfel " and „Apfel“ count as one word and match the same accepted answer.
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::answers::charts {

// The term key of a text; empty when it holds nothing but white space and end punctuation.
std::string term_key(std::string_view text);

struct Word {
  std::string key;
  std::string text;  // as written, white space tidied
  friend bool operator==(const Word&, const Word&) = default;
};

// The words of one answer's "words", in order: strings only, no empty keys, the first written form
// of each key.
std::vector<Word> wordcloud_words(const nlohmann::json& payload);

// {"kind": "wordcloud", "count", "terms": [{"key", "text", "count"}, ...]}: every term, the most
// frequent first, ties by key.
nlohmann::json wordcloud_chart(std::span<const nlohmann::json* const> payloads);

// Whether the answer's "text" has the term key of one of the options' "accept" texts.
bool open_variant(const nlohmann::json& options, const nlohmann::json& payload);

}  // namespace zv::answers::charts
