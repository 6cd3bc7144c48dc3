#include "transfer/moodle_xml.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "common/csv.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"

namespace zv::transfer::moodle_xml {

namespace text = common::text;
using common::i18n::tr;
using namespace import_record;

namespace {

[[noreturn]] void xml_error(std::string_view reason) {
  throw AppError::invalid(std::string(tr("XML-Fehler", "XML error")) + ": " + std::string(reason));
}

std::string position_text(std::string_view doc, std::size_t offset) {
  offset = std::min(offset, doc.size());
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    if (doc[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(doc[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return std::string(tr("Zeile ", "line ")) + std::to_string(line) + std::string(tr(", Spalte ", ", column ")) +
         std::to_string(column);
}

std::string_view local_name(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Whether the element at `name_offset` in the source was written as one empty-element tag; the DOM
// cannot tell <answer/> from <answer></answer>.
bool self_closing(std::string_view doc, std::size_t name_offset) {
  char quote = 0;
  char previous = 0;
  for (std::size_t i = name_offset; i < doc.size(); ++i) {
    const char c = doc[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return previous == '/';
    }
    previous = c;
  }
  return false;
}

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

double fraction_of(const pugi::xml_node& answer) {
  const pugi::xml_attribute a = answer.attribute("fraction");
  if (!a) return 0;
  return parse_decimal(a.value()).value_or(0.0);
}

class Reader {
 public:
  explicit Reader(std::string_view doc) : doc_(doc) {}

  std::vector<ParsedQuestion> run(const pugi::xml_document& dom) {
    pugi::xml_node n = dom.first_child();
    std::size_t depth = 1;
    while (n) {
      if (n.type() == pugi::node_element) {
        if (depth > max_depth)
          xml_error(std::string(tr("Verschachtelung tiefer als 256 Elemente", "nesting deeper than 256 elements")) +
                    " (" + position_text(doc_, static_cast<std::size_t>(n.offset_debug())) + ")");
        if (!self_closing(doc_, static_cast<std::size_t>(n.offset_debug()))) {
          start(n);
          if (n.first_child()) {
            n = n.first_child();
            ++depth;
            continue;
          }
          end(n);
        }
      } else if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
        if (in_question_) xml_append(n.value(), path_, current_);
      }
      while (!n.next_sibling()) {
        n = n.parent();
        if (!n || n.type() == pugi::node_document) return std::move(rows_);
        end(n);
        --depth;
      }
      n = n.next_sibling();
    }
    return std::move(rows_);
  }

 private:
  void start(const pugi::xml_node& n) {
    const std::string_view name = local_name(n.name());
    if (name == "question") {
      std::string type = n.attribute("type").value();
      if (type == "category") return;
      current_ = Collected{};
      current_.type = std::move(type);
      in_question_ = true;
    } else if (name == "answer" && in_question_) {
      current_.answers.emplace_back(fraction_of(n), std::string());
      current_.extras.emplace_back();
    } else if (name == "subquestion" && in_question_) {
      current_.subquestions.emplace_back();
    }
    path_.emplace_back(name);
  }

  void end(const pugi::xml_node& n) {
    if (!path_.empty()) path_.pop_back();
    if (local_name(n.name()) == "question" && in_question_) {
      rows_.push_back(xml_to_question(current_));
      in_question_ = false;
    }
  }

  std::string_view doc_;
  std::vector<std::string> path_;
  bool in_question_ = false;
  Collected current_;
  std::vector<ParsedQuestion> rows_;
};

// The kind of an embedded answer: 0 unknown, 1 text, 2 numeric.
int cloze_kind(std::string_view kind) {
  static constexpr std::array<std::string_view, 11> text_kinds = {
      "SA", "SAC", "SHORTANSWER", "SHORTANSWER_C", "MC", "MCV", "MCH", "MULTICHOICE", "MULTICHOICE_V", "MULTICHOICE_H", "MW"};
  std::string upper(kind);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (upper == "NM" || upper == "NUMERICAL") return 2;
  return std::find(text_kinds.begin(), text_kinds.end(), upper) != text_kinds.end() ? 1 : 0;
}

std::string cloze_unescape(std::string_view s) {
  static constexpr std::string_view escapable = "\"#=\\{}~";
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && escapable.find(s[i + 1]) != std::string_view::npos)
      out += s[++i];
    else
      out += s[i];
  }
  return out;
}

std::vector<std::string> cloze_solutions(std::string_view answers, bool numeric) {
  std::vector<std::string> solutions;
  for (const std::string& raw : split_unescaped(answers, '~')) {
    std::string_view piece = text::trim(raw);
    if (piece.starts_with('='))
      piece.remove_prefix(1);
    else if (piece.starts_with("%100%"))
      piece.remove_prefix(5);
    else
      continue;
    std::string first = split_unescaped(piece, '#').front();
    if (numeric) first = first.substr(0, first.find(':'));
    std::string solution = cloze_unescape(text::trim(first));
    std::replace(solution.begin(), solution.end(), '|', '/');
    if (solution.empty() || std::find(solutions.begin(), solutions.end(), solution) != solutions.end()) continue;
    solutions.push_back(std::move(solution));
  }
  return solutions;
}

// The first unescaped "}" after `from`, or npos.
std::size_t closing_brace(std::string_view s, std::size_t from) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (s[i] == '\\')
      ++i;
    else if (s[i] == '}')
      return i;
  }
  return std::string_view::npos;
}

// The gaps of one candidate "{…}" at `open`, or nothing when it is no embedded answer. Weight and
// kind are checked before the whole content is looked at, so many stray braces stay cheap.
std::optional<std::vector<std::string>> embedded_answer(std::string_view s, std::size_t open, std::size_t close) {
  const std::string_view content = s.substr(open + 1, close - open - 1);
  const std::size_t weight_end = content.find_first_not_of("0123456789");
  if (weight_end == std::string_view::npos || content[weight_end] != ':') return std::nullopt;
  constexpr std::size_t longest_kind = 14;
  const std::string_view after_weight = content.substr(weight_end + 1);
  const std::size_t kind_end = after_weight.substr(0, longest_kind + 1).find(':');
  if (kind_end == std::string_view::npos) return std::nullopt;
  const int kind = cloze_kind(after_weight.substr(0, kind_end));
  if (kind == 0) return std::nullopt;
  return cloze_solutions(after_weight.substr(kind_end + 1), kind == 2);
}

nlohmann::json matching_options(const Collected& q) {
  std::vector<std::string> categories;
  nlohmann::json items = nlohmann::json::array();
  for (const auto& [raw_text, raw_answer] : q.subquestions) {
    std::string item = strip_html(raw_text);
    std::string answer = strip_html(raw_answer);
    if (item.empty() || answer.empty()) continue;
    auto it = std::find(categories.begin(), categories.end(), answer);
    if (it == categories.end()) it = categories.insert(categories.end(), answer);
    items.push_back({{"category", "k" + std::to_string(it - categories.begin() + 1)},
                     {"id", letter_id(items.size())},
                     {"text_md", std::move(item)}});
  }
  nlohmann::json cats = nlohmann::json::array();
  for (std::size_t k = 0; k < categories.size(); ++k)
    cats.push_back({{"id", "k" + std::to_string(k + 1)}, {"text_md", categories[k]}});
  return {{"categories", std::move(cats)}, {"items", std::move(items)}};
}

ParsedQuestion multichoice(const Collected& q, std::string title, std::string body) {
  std::vector<std::pair<std::string, std::string>> choices;
  std::vector<std::string> correct, explains;
  for (std::size_t i = 0; i < q.answers.size(); ++i) {
    const std::string id = letter_id(i);
    choices.emplace_back(id, strip_html(q.answers[i].second));
    if (q.answers[i].first > 0) correct.push_back(id);
  }
  for (const auto& e : q.extras) explains.push_back(strip_html(e.feedback));
  const char* qtype = correct.size() < 2 ? "mc_single" : "mc_multi";
  return ParsedQuestion::build(qtype, std::move(title), std::move(body),
                               with_explains(choices_json(choices, correct), explains), {});
}

ParsedQuestion truefalse(const Collected& q, std::string title, std::string body) {
  std::string correct = "a";
  for (const auto& [fraction, answer] : q.answers) {
    if (!(fraction > 0)) continue;
    const std::string word = text::to_lower(strip_html(answer));
    correct = word.starts_with('t') || word.starts_with('w') ? "a" : "b";
    break;
  }
  return ParsedQuestion::build("mc_single", std::move(title), std::move(body),
                               choices_json({{"a", "Wahr"}, {"b", "Falsch"}}, {correct}), {});
}

ParsedQuestion numerical(const Collected& q, std::string title, std::string body) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double value = q.answers.empty() ? nan : parse_decimal(strip_html(q.answers.front().second)).value_or(nan);
  const double tolerance = q.extras.empty() ? 0.0 : parse_decimal(text::trim(q.extras.front().tolerance)).value_or(0.0);
  const nlohmann::json options = {
      {"answer", finite_or_null(value)}, {"tolerance", finite_or_null(tolerance)}, {"unit", ""}};
  return ParsedQuestion::build("numeric", std::move(title), std::move(body), options, {});
}

ParsedQuestion cloze(const Collected& q, std::string title) {
  auto [body, gaps] = convert_cloze(strip_html(q.question_text));
  if (gaps == 0)
    return ParsedQuestion::invalid(
        std::move(title), std::string(tr("Cloze ohne erkennbare Teilfragen", "Cloze without recognizable subquestions")));
  return ParsedQuestion::build("cloze", std::move(title), std::move(body), nlohmann::json::object(), {});
}

}  // namespace

std::vector<ParsedQuestion> parse_xml(std::string_view input) {
  const std::string doc = normalize_line_ends(common::csv::strip_bom(input));
  pugi::xml_document dom;
  // Escapes stay undecoded: the few entities the rows need are decoded after markup is removed.
  const unsigned flags = pugi::parse_cdata | pugi::parse_trim_pcdata | pugi::parse_doctype;
  const pugi::xml_parse_result result = dom.load_buffer(doc.data(), doc.size(), flags, pugi::encoding_utf8);
  if (!result)
    xml_error(std::string(result.description()) + " (" + position_text(doc, static_cast<std::size_t>(result.offset)) + ")");
  for (const pugi::xml_node& n : dom.children())
    if (n.type() == pugi::node_doctype)
      xml_error(tr("Dokumenttyp-Deklarationen (DOCTYPE) werden nicht angenommen",
                   "document type declarations (DOCTYPE) are not accepted"));
  return Reader(doc).run(dom);
}

void xml_append(std::string_view s, const std::vector<std::string>& path, Collected& q) {
  if (path.empty()) return;
  const std::string_view inner = path.back();
  const std::string_view parent = path.size() >= 2 ? std::string_view(path[path.size() - 2]) : std::string_view();
  const std::string_view grand = path.size() >= 3 ? std::string_view(path[path.size() - 3]) : std::string_view();
  if (inner == "tolerance" && parent == "answer") {
    if (!q.extras.empty()) q.extras.back().tolerance += s;
  } else if (inner != "text") {
    return;
  } else if (parent == "name") {
    q.name += s;
  } else if (parent == "questiontext") {
    q.question_text += s;
  } else if (parent == "answer" && grand == "subquestion") {
    if (!q.subquestions.empty()) q.subquestions.back().second += s;
  } else if (parent == "answer") {
    if (!q.answers.empty()) q.answers.back().second += s;
  } else if (parent == "subquestion") {
    if (!q.subquestions.empty()) q.subquestions.back().first += s;
  } else if (parent == "feedback" && grand == "answer") {
    if (!q.extras.empty()) q.extras.back().feedback += s;
  }
}

ParsedQuestion xml_to_question(const Collected& q) {
  std::string title = strip_html(q.name);
  const std::string& type = q.type;
  if (type == "cloze") return cloze(q, std::move(title));
  std::string body = strip_html(q.question_text);
  if (type == "multichoice") return multichoice(q, std::move(title), std::move(body));
  if (type == "truefalse") return truefalse(q, std::move(title), std::move(body));
  if (type == "shortanswer" || type == "essay") {
    std::string solution = q.answers.empty() ? std::string() : strip_html(q.answers.front().second);
    return ParsedQuestion::build("open", std::move(title), std::move(body), {{"max_len", 500}}, std::move(solution));
  }
  if (type == "numerical") return numerical(q, std::move(title), std::move(body));
  if (type == "matching")
    return ParsedQuestion::build("matching", std::move(title), std::move(body), matching_options(q), {});
  return ParsedQuestion::invalid(std::move(title), std::string(tr("Fragetyp", "Question type")) + " " + type + " " +
                                                       std::string(tr("wird nicht unterstützt", "is not supported")));
}

std::string strip_html(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_tag = false;
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t mark = s.find_first_of(in_tag ? ">" : "<>", pos);
    const std::size_t end = mark == std::string_view::npos ? s.size() : mark;
    if (!in_tag) out.append(s, pos, end - pos);
    if (mark == std::string_view::npos) break;
    in_tag = s[mark] == '<';
    pos = mark + 1;
  }
  constexpr std::array<std::pair<std::string_view, std::string_view>, 4> entities = {
      {{"&nbsp;", " "}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}}};
  for (const auto& [entity, plain] : entities) {
    if (out.find(entity) == std::string::npos) continue;
    std::string next;
    next.reserve(out.size());
    std::size_t pos = 0;
    for (std::size_t hit; (hit = out.find(entity, pos)) != std::string::npos; pos = hit + entity.size()) {
      next.append(out, pos, hit - pos);
      next += plain;
    }
    next.append(out, pos);
    out = std::move(next);
  }
  return trimmed(out);
}

std::vector<std::string> split_unescaped(std::string_view s, char separator) {
  std::vector<std::string> pieces(1);
  bool escaped = false;
  for (const char c : s) {
    if (escaped) {
      pieces.back() += '\\';
      pieces.back() += c;
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == separator) {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  if (escaped) pieces.back() += '\\';
  return pieces;
}

std::pair<std::string, std::size_t> convert_cloze(std::string_view s) {
  std::string out;
  std::size_t gaps = 0;
  // Every candidate between one brace and the next unescaped "}" ends at that same "}".
  std::size_t known_close = 0;
  bool none_left = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '{' || i + 1 == s.size() || none_left) {
      out += s[i];
      continue;
    }
    if (known_close <= i) {
      known_close = closing_brace(s, i + 1);
      if (known_close == std::string_view::npos) {
        none_left = true;
        out += s[i];
        continue;
      }
    }
    const auto solutions = embedded_answer(s, i, known_close);
    if (!solutions || solutions->empty()) {
      out += '{';
      continue;
    }
    out += "{{";
    for (std::size_t k = 0; k < solutions->size(); ++k) {
      if (k) out += '|';
      out += (*solutions)[k];
    }
    out += "}}";
    ++gaps;
    i = known_close;
  }
  return {std::move(out), gaps};
}

}  // namespace zv::transfer::moodle_xml
