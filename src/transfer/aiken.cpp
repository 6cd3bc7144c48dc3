/*
 * Splits the text at blank lines and turns each block that holds text into one candidate question
 * of type mc_single. A block is cut into trimmed lines, and the first characters of a line decide
 * whether it is the answer, an option or part of the stem. A block with fewer than two options or
 * no answer becomes an invalid candidate, so the blocks after it are still read.
 */
#include "transfer/aiken.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "common/i18n.hpp"
#include "common/text.hpp"

namespace zv::transfer::aiken {

namespace text = common::text;
using import_record::ParsedQuestion;

namespace {

// The returned views point into the block's text, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view block) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos <= block.size()) {
    std::size_t end = block.find('\n', pos);
    if (end == std::string_view::npos) end = block.size();
    const std::string_view line = text::trim(block.substr(pos, end - pos));
    if (!line.empty()) lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

std::optional<ParsedQuestion> read_block(std::string_view block) {
  const auto lines = lines_of(block);
  if (lines.empty()) return std::nullopt;
  std::string stem;
  std::vector<std::pair<std::string, std::string>> options;
  std::optional<std::string> answer;
  for (const std::string_view line : lines) {
    if (line.starts_with("ANSWER:") || line.starts_with("answer:")) {
      const std::string_view rest = text::trim(line.substr(7));
      // A later ANSWER line replaces an earlier one, and an empty one clears it.
      answer.reset();
      if (rest.empty()) continue;
      std::size_t i = 0;
      // Steps over a whole code point, so that a multi-byte character is not cut in half.
      text::next_code_point(rest, i);
      std::string letter(rest.substr(0, i));
      if (letter.size() == 1 && letter[0] >= 'a' && letter[0] <= 'z')
        letter[0] = static_cast<char>(letter[0] - 'a' + 'A');
      answer = std::move(letter);
    } else if (line.size() >= 2 && line[0] >= 'A' && line[0] <= 'Z' && (line[1] == '.' || line[1] == ')')) {
      import_record::ensure_part_room(options.size());
      // Option ids are lower case: "A. Paris" becomes id a with the text Paris.
      options.emplace_back(std::string(1, static_cast<char>(line[0] - 'A' + 'a')),
                           std::string(text::trim(line.substr(2))));
    } else {
      if (!stem.empty()) stem += '\n';
      stem += line;
    }
  }
  std::string title = import_record::title_from(stem);
  if (options.size() < 2 || !answer)
    return ParsedQuestion::invalid(std::move(title),
                                   std::string(common::i18n::tr("Aiken-Block ohne Optionen oder ANSWER",
                                                                "Aiken block without options or ANSWER")));
  std::string id = *answer;
  // Lowered to match the option ids: "ANSWER: c" was raised to C above and becomes c again.
  if (id.size() == 1 && id[0] >= 'A' && id[0] <= 'Z') id[0] = static_cast<char>(id[0] - 'A' + 'a');
  return ParsedQuestion::build("mc_single", std::move(title), std::move(stem),
                               import_record::choices_json(options, {id}), {});
}

}  // namespace

std::vector<ParsedQuestion> parse_aiken(std::string_view all) {
  std::vector<ParsedQuestion> out;
  std::size_t pos = 0;
  while (pos <= all.size()) {
    std::size_t end = all.find("\n\n", pos);
    if (end == std::string_view::npos) end = all.size();
    if (auto q = read_block(all.substr(pos, end - pos))) {
      import_record::ensure_room(out);
      out.push_back(std::move(*q));
    }
    // Of three line ends in a row, the third starts the next block, where lines_of drops it as an
    // empty line.
    pos = end + 2;
  }
  return out;
}

}  // namespace zv::transfer::aiken
