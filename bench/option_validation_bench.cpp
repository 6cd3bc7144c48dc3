// Validation of question options with 100,000 choices (multiple choice, every choice marked
// correct) and of a matching question with 100,000 items over 100,000 categories, each against the
// strict reader's plain parse of the same text (a linear pass over it) in the same run, and the
// growth from a tenth of the count. Prints milliseconds and ratios.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "common/json/strict.hpp"
#include "question/options.hpp"
#include "timing.hpp"

namespace {

using namespace zv::bench;

std::string choices_text(int n) {
  std::string choices, correct;
  for (int i = 0; i < n; ++i) {
    choices += fmt::format(R"({}{{"id":"c{}","text_md":"Antwort {}"}})", i ? "," : "", i, i);
    correct += fmt::format(R"({}"c{}")", i ? "," : "", i);
  }
  return fmt::format(R"({{"choices":[{}],"correct":[{}]}})", choices, correct);
}

std::string matching_text(int n) {
  std::string categories, items;
  for (int i = 0; i < n; ++i) {
    categories += fmt::format(R"({}{{"id":"k{}","text_md":"Kategorie {}"}})", i ? "," : "", i, i);
    items += fmt::format(R"({}{{"id":"e{}","text_md":"Element {}","category":"k{}"}})", i ? "," : "", i, i, n - 1 - i);
  }
  return fmt::format(R"({{"categories":[{}],"items":[{}]}})", categories, items);
}

void measure(const char* what, const char* qtype, std::string (*text)(int), int n) {
  const std::string large = text(n), small = text(n / 10);
  const double validate_ms = best_ms([&] { zv::question::options::validate_options(qtype, large); });
  const double small_ms = best_ms([&] { zv::question::options::validate_options(qtype, small); });
  std::size_t size = 0;
  const double parse_ms = best_ms([&] { size = zv::common::json::parse(large)->size(); });
  std::printf("%s, %d: validation %.1f ms, strict parse %.1f ms, ratio %.2f; a tenth %.1f ms, growth %.2f (%zu keys)\n",
              what, n, validate_ms, parse_ms, validate_ms / parse_ms, small_ms, validate_ms / small_ms, size);
}

}  // namespace

int main() {
  measure("choices", "mc_multi", choices_text, 100'000);
  measure("matching pairs", "matching", matching_text, 100'000);
}
