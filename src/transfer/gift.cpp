#include "transfer/gift.hpp"

#include <nlohmann/json.hpp>

#include "common/text.hpp"

namespace zv::transfer::gift {

namespace text = common::text;
using namespace import_record;

namespace {

constexpr std::string_view escapable = "#:={}~\\";

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

std::string_view trim_start(std::string_view s) {
  const std::string_view t = text::trim(s);
  return s.substr(t.empty() ? s.size() : static_cast<std::size_t>(t.data() - s.data()));
}

std::string_view trim_end(std::string_view s) {
  const std::string_view t = text::trim(s);
  return t.empty() ? std::string_view() : s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}

// Comment lines and category lines carry no question text.
bool dropped_line(std::string_view line) {
  const std::string_view t = trim_start(line);
  return t.starts_with("//") || t.starts_with("$CATEGORY:");
}

std::string without_comments(std::string_view block) {
  std::string kept;
  bool first = true;
  std::size_t pos = 0;
  while (pos <= block.size()) {
    std::size_t end = block.find('\n', pos);
    if (end == std::string_view::npos) end = block.size();
    const std::string_view line = block.substr(pos, end - pos);
    if (!dropped_line(line)) {
      if (!first) kept += '\n';
      kept += line;
      first = false;
    }
    pos = end + 1;
  }
  return trimmed(kept);
}

// The position of the first unescaped "#" that begins "####", or npos.
std::size_t general_feedback_start(std::string_view s) {
  char previous = ' ';
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '#' && previous != '\\' && s.substr(i, 4) == "####") return i;
    previous = s[i];
  }
  return std::string_view::npos;
}

nlohmann::json open_options() { return {{"max_len", 500}}; }

ParsedQuestion open_question(std::string title, std::string body, std::string solution = {}) {
  return ParsedQuestion::build("open", std::move(title), std::move(body), open_options(), std::move(solution));
}

ParsedQuestion numeric(std::string title, std::string body, std::string_view answer) {
  std::string_view spec = answer.substr(1);
  spec = text::trim(spec.substr(0, spec.find('=')));
  const std::size_t colon = spec.find(':');
  const auto value = parse_decimal(text::trim(spec.substr(0, colon)));
  std::optional<double> tolerance;
  if (colon != std::string_view::npos) tolerance = parse_decimal(text::trim(spec.substr(colon + 1)));
  const nlohmann::json options = {{"answer", value ? finite_or_null(*value) : nlohmann::json(nullptr)},
                                  {"tolerance", finite_or_null(tolerance.value_or(0.0))},
                                  {"unit", ""}};
  return ParsedQuestion::build("numeric", std::move(title), std::move(body), options, {});
}

std::optional<ParsedQuestion> true_false(std::string& title, std::string& body, std::string_view answer) {
  const std::string word = text::to_upper(split_gift_feedback(answer).first);
  if (word != "T" && word != "TRUE" && word != "F" && word != "FALSE") return std::nullopt;
  const nlohmann::json options = choices_json({{"a", "Wahr"}, {"b", "Falsch"}}, {word.starts_with('T') ? "a" : "b"});
  return ParsedQuestion::build("mc_single", std::move(title), std::move(body), options, {});
}

ParsedQuestion choice(std::string title, std::string body, const std::vector<Answer>& answers) {
  std::vector<std::pair<std::string, std::string>> choices;
  std::vector<std::string> correct, explains;
  for (std::size_t p = 0; p < answers.size(); ++p) {
    const auto [answer_text, feedback] = split_gift_feedback(strip_gift_weight(answers[p].text));
    const std::string id = letter_id(p);
    choices.emplace_back(id, gift_unescape(answer_text));
    explains.push_back(gift_unescape(feedback));
    if (answers[p].marker == '=') correct.push_back(id);
  }
  const char* qtype = correct.size() >= 2 ? "mc_multi" : "mc_single";
  return ParsedQuestion::build(qtype, std::move(title), std::move(body),
                               with_explains(choices_json(choices, correct), explains), {});
}

std::string answer_text(const Answer& a) { return gift_unescape(split_gift_feedback(strip_gift_weight(a.text)).first); }

std::optional<ParsedQuestion> matching(std::string& title, std::string& body, const std::vector<Answer>& answers) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& a : answers) {
    const std::string t = answer_text(a);
    const std::size_t arrow = t.find("->");
    if (arrow == std::string::npos) return std::nullopt;
    std::string left = trimmed(std::string_view(t).substr(0, arrow));
    std::string right = trimmed(std::string_view(t).substr(arrow + 2));
    if (left.empty() || right.empty()) return std::nullopt;
    pairs.emplace_back(std::move(left), std::move(right));
  }
  std::vector<std::string> categories;
  nlohmann::json items = nlohmann::json::array();
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    auto it = std::find(categories.begin(), categories.end(), pairs[i].second);
    if (it == categories.end()) it = categories.insert(categories.end(), pairs[i].second);
    const std::string category = "k" + std::to_string(it - categories.begin() + 1);
    items.push_back({{"category", category}, {"id", letter_id(i)}, {"text_md", pairs[i].first}});
  }
  if (pairs.size() < 2 || categories.size() < 2) return std::nullopt;
  nlohmann::json cats = nlohmann::json::array();
  for (std::size_t k = 0; k < categories.size(); ++k)
    cats.push_back({{"id", "k" + std::to_string(k + 1)}, {"text_md", categories[k]}});
  return ParsedQuestion::build("matching", std::move(title), std::move(body),
                               {{"categories", std::move(cats)}, {"items", std::move(items)}}, {});
}

ParsedQuestion short_answer(std::string title, std::string body, const std::vector<Answer>& answers) {
  std::string solution;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (i) solution += " / ";
    solution += answer_text(answers[i]);
  }
  return open_question(std::move(title), std::move(body), std::move(solution));
}

ParsedQuestion with_answers(std::string title, std::string body, std::string_view answer) {
  if (answer.empty()) return open_question(std::move(title), std::move(body));
  if (answer.starts_with('#')) return numeric(std::move(title), std::move(body), answer);
  if (const std::size_t cut = general_feedback_start(answer); cut != std::string_view::npos)
    answer = trim_end(answer.substr(0, cut));
  if (auto tf = true_false(title, body, answer)) return std::move(*tf);
  const std::vector<Answer> answers = split_gift_answers(answer);
  const bool any_wrong = std::any_of(answers.begin(), answers.end(), [](const Answer& a) { return a.marker == '~'; });
  if (any_wrong) return choice(std::move(title), std::move(body), answers);
  if (auto m = matching(title, body, answers)) return std::move(*m);
  return short_answer(std::move(title), std::move(body), answers);
}

}  // namespace

std::vector<ParsedQuestion> parse_gift(std::string_view input) {
  const std::string normalized = normalize_line_ends(input);
  const std::string_view all = normalized;
  std::vector<ParsedQuestion> out;
  std::size_t pos = 0;
  while (pos <= all.size()) {
    std::size_t end = all.find("\n\n", pos);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view block = text::trim(all.substr(pos, end - pos));
    if (!block.empty())
      if (auto q = parse_gift_entry(block)) out.push_back(std::move(*q));
    pos = end + 2;
  }
  return out;
}

std::optional<ParsedQuestion> parse_gift_entry(std::string_view block) {
  const std::string content = without_comments(block);
  if (content.empty()) return std::nullopt;
  std::string_view rest = content;
  std::optional<std::string> title;
  if (rest.starts_with("::")) {
    const std::size_t close = rest.find("::", 2);
    if (close != std::string_view::npos) {
      title = gift_unescape(text::trim(rest.substr(2, close - 2)));
      rest = rest.substr(close + 2);
    }
  }
  const std::size_t open = rest.find('{');
  const std::size_t close = rest.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    std::string body = gift_unescape(text::trim(rest));
    std::string t = title ? std::move(*title) : title_from(body);
    return open_question(std::move(t), std::move(body));
  }
  std::string body = gift_unescape(text::trim(rest.substr(0, open)));
  std::string t = title ? std::move(*title) : title_from(body);
  return with_answers(std::move(t), std::move(body), text::trim(rest.substr(open + 1, close - open - 1)));
}

std::string gift_unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && escapable.find(s[i + 1]) != std::string_view::npos) {
      out += s[++i];
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<Answer> split_gift_answers(std::string_view inside) {
  std::vector<Answer> answers;
  std::optional<char> marker;
  std::string buffer;
  for (const char c : inside) {
    if ((c == '=' || c == '~') && !(!buffer.empty() && buffer.back() == '\\')) {
      if (marker) {
        answers.push_back({*marker, trimmed(buffer)});
        buffer.clear();
      }
      marker = c;
    } else {
      buffer += c;
    }
  }
  if (marker) answers.push_back({*marker, trimmed(buffer)});
  return answers;
}

std::pair<std::string, std::string> split_gift_feedback(std::string_view answer) {
  for (std::size_t i = 0; i < answer.size(); ++i) {
    if (answer[i] == '#' && (i == 0 || answer[i - 1] != '\\'))
      return {trimmed(answer.substr(0, i)), trimmed(answer.substr(i + 1))};
  }
  return {trimmed(answer), {}};
}

std::string strip_gift_weight(std::string_view answer) {
  const std::string_view t = text::trim(answer);
  if (t.starts_with('%')) {
    const std::size_t second = t.find('%', 1);
    if (second != std::string_view::npos) return trimmed(t.substr(second + 1));
  }
  return std::string(t);
}

}  // namespace zv::transfer::gift
