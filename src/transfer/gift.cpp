#include "transfer/gift.hpp"

#include <fmt/format.h>

#include <cctype>
#include <nlohmann/json.hpp>

#include "common/i18n.hpp"
#include "common/text.hpp"
#include "transfer/gift_numbers.hpp"
#include "transfer/html_detect.hpp"
#include "transfer/html_text.hpp"
#include "transfer/moodle_cloze.hpp"
#include "transfer/text_math.hpp"

namespace zv::transfer::gift {

namespace text = common::text;
using namespace import_record;

namespace {

constexpr std::string_view escapable = "#:={}~\\";
// Stands for an answer block until the text is converted.
constexpr std::string_view blank_mark = text_math::gap_mark;
constexpr std::string_view blank = "___";

// A converted text with each mark replaced by the next of `fills` (the last one repeated), and the
// text's own marks restored.
std::string filled(std::string_view converted, const std::vector<std::string>& fills) {
  std::string out;
  std::size_t from = 0, next = 0;
  for (std::size_t at; (at = converted.find(blank_mark, from)) != std::string_view::npos;) {
    out += text_math::unescape_marks(converted.substr(from, at - from));
    out += fills.empty() ? std::string() : fills[std::min(next++, fills.size() - 1)];
    from = at + blank_mark.size();
  }
  out += text_math::unescape_marks(converted.substr(from));
  return out;
}

// The text formats GIFT names in square brackets in front of a text; none is Moodle's auto format
// where the text is HTML, else `Text`: Markdown whose tags and entities stay text ("a<b and c>d").
enum class Format { Auto, Html, Markdown, Plain, Moodle, Text };

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

std::string_view trim_start(std::string_view s) {
  const std::string_view t = text::trim(s);
  return s.substr(t.empty() ? s.size() : static_cast<std::size_t>(t.data() - s.data()));
}

std::string_view trim_end(std::string_view s) {
  const std::string_view t = text::trim(s);
  return t.empty() ? std::string_view() : s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}

// The first `needle` at or after `from` that no backslash escapes, or npos.
std::size_t find_unescaped(std::string_view s, std::string_view needle, std::size_t from = 0) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
      continue;
    }
    if (s.substr(i, needle.size()) == needle) return i;
  }
  return std::string_view::npos;
}

std::string unescape(std::string_view s, std::string_view line_break) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && escapable.find(s[i + 1]) != std::string_view::npos) {
      out += s[++i];
    } else if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
      out += line_break;
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A leading "[html]", "[markdown]", "[plain]" or "[moodle]" is removed and names the format.
Format take_format(std::string_view& s, Format fallback) {
  static constexpr std::pair<std::string_view, Format> markers[] = {{"[html]", Format::Html},
                                                                    {"[markdown]", Format::Markdown},
                                                                    {"[plain]", Format::Plain},
                                                                    {"[moodle]", Format::Moodle}};
  const std::string_view t = trim_start(s);
  for (const auto& [marker, format] : markers) {
    if (text::to_lower(t.substr(0, marker.size())) == marker) {
      s = t.substr(marker.size());
      return format;
    }
  }
  return fallback;
}

// The format a text is read in: the one it names or is given, else the one it looks like.
Format read_format(std::string_view& raw, Format given) {
  const Format format = take_format(raw, given);
  if (format != Format::Auto) return format;
  return html_detect::looks_like_html(raw) ? Format::Moodle : Format::Text;
}

std::string as_is(std::string_view t) { return std::string(t); }

// What a question's texts hold that the question cannot: the addresses of their pictures (GIFT
// carries no image itself, so each is named in a warning rather than dropped unsaid) and what
// their tables lose. A picture written into its address is named by its place, type and size.
struct Losses {
  std::vector<std::string> images;
  std::vector<std::string> inline_addresses;
  std::vector<html_text::TableLoss> tables;
};

// A raw GIFT text in the question's own Markdown: escapes resolved and the format honoured.
std::string gift_text(std::string_view raw, Format format, Losses* lost = nullptr) {
  format = read_format(raw, format);
  html_text::Options o;
  if (lost) {
    o.image = [lost](std::string_view src, std::string_view) -> std::optional<std::string> {
      auto& images = lost->images;
      if (const auto image = html_text::inline_image(src)) {
        auto& seen = lost->inline_addresses;
        if (std::find(seen.begin(), seen.end(), src) != seen.end()) return std::nullopt;
        seen.emplace_back(src);
        images.push_back(html_text::inline_image_name(seen.size(), *image));
      } else if (std::find(images.begin(), images.end(), src) == images.end()) {
        images.emplace_back(src);
      }
      return std::nullopt;
    };
    o.table_losses = &lost->tables;
  }
  switch (format) {
    case Format::Html: return html_text::to_markdown(unescape(raw, "<br>"), o);
    case Format::Moodle: {
      o.keep_line_breaks = true;
      return html_text::to_markdown(unescape(raw, "\n"), o);
    }
    case Format::Plain: return text_math::with_own_math(trimmed(unescape(raw, "\n")), html_text::escape_markdown);
    case Format::Text: return text_math::with_own_math(trimmed(unescape(raw, "\n")), html_text::escape_markup);
    default: return text_math::with_own_math(trimmed(unescape(raw, "\n")), as_is);
  }
}

// A title made from the question text: the body's first line, or for HTML the text without marks.
std::string title_of(std::string_view raw, Format format, const std::string& body) {
  format = read_format(raw, format);
  // A title is plain text: what the body escapes as not meant for markup shows as written.
  if (format == Format::Text) return title_from(text_math::with_own_math(trimmed(unescape(raw, "\n")), as_is));
  if (format != Format::Html && format != Format::Moodle) return title_from(body);
  html_text::Options o;
  o.markdown = false;
  return title_from(html_text::to_markdown(unescape(raw, " "), o));
}

bool is_category_line(std::string_view line) { return trim_start(line).starts_with("$CATEGORY:"); }

bool is_comment_line(std::string_view line) { return trim_start(line).starts_with("//"); }

// An unescaped brace that question text can hold, outside comment and category lines.
struct Brace {
  std::size_t at = std::string_view::npos;
  bool opens = false;
};

// The first such brace at or after `from`, the start of a line or the line end before it.
Brace next_brace(std::string_view all, std::size_t from) {
  std::size_t pos = from;
  while (pos < all.size()) {
    std::size_t end = all.find('\n', pos);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view line = all.substr(pos, end - pos);
    if (!is_comment_line(line) && !is_category_line(line)) {
      for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\') {
          ++i;
        } else if (line[i] == '{' || line[i] == '}') {
          return {pos + i, line[i] == '{'};
        }
      }
    }
    pos = end + 1;
  }
  return {};
}

// Comment lines and category lines carry no question text; the last category line names the
// category in force from here on.
std::string without_comments(std::string_view block, std::string& category) {
  std::string kept;
  bool first = true;
  std::size_t pos = 0;
  while (pos <= block.size()) {
    std::size_t end = block.find('\n', pos);
    if (end == std::string_view::npos) end = block.size();
    const std::string_view line = block.substr(pos, end - pos);
    const std::string_view t = trim_start(line);
    if (is_category_line(t)) {
      category = trimmed(t.substr(10));
    } else if (!is_comment_line(t)) {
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

struct Reading {
  Format format = Format::Auto;
  std::string_view lang = "de";  // the content language, whose words a true/false question gets
  bool feedback_dropped = false;
  bool weights = false;
  Losses* lost = nullptr;
};

std::string answer_text(const Answer& a, const Reading& r) {
  return gift_text(split_gift_feedback(strip_gift_weight(a.text)).first, r.format, r.lost);
}

std::optional<ParsedQuestion> true_false(std::string& title, std::string& body, std::string_view answer, Reading& r) {
  const auto [head, feedback] = split_gift_feedback(answer);
  const std::string word = text::to_upper(head);
  if (word != "T" && word != "TRUE" && word != "F" && word != "FALSE") return std::nullopt;
  const nlohmann::json options = choices_json({{"a", std::string(common::i18n::tr_in(r.lang, "Wahr", "True"))},
                                               {"b", std::string(common::i18n::tr_in(r.lang, "Falsch", "False"))}},
                                              {word.starts_with('T') ? "a" : "b"});
  if (!feedback.empty()) r.feedback_dropped = true;
  return ParsedQuestion::build("mc_single", std::move(title), std::move(body), options, {});
}

ParsedQuestion choice(std::string title, std::string body, const std::vector<Answer>& answers, const Reading& r) {
  // Partial credit never makes an answer right: only "=" or full credit ("~%100%") does; an answer
  // of partial credit stays wrong, and the warning names it so the teacher sees what the file meant.
  std::vector<std::pair<std::string, std::string>> choices;
  std::vector<std::string> correct, explains, right_texts, weighted_wrong;
  for (std::size_t p = 0; p < answers.size(); ++p) {
    const auto [raw_text, feedback] = split_gift_feedback(strip_gift_weight(answers[p].text));
    const std::string id = letter_id(p);
    choices.emplace_back(id, gift_text(raw_text, r.format, r.lost));
    explains.push_back(gift_text(feedback, r.format, r.lost));
    const double weight = gift_weight(answers[p].text).value_or(0.0);
    if (answers[p].marker == '=' || weight == 100) {
      correct.push_back(id);
      right_texts.push_back(choices.back().second);
    } else if (weight > 0) {
      weighted_wrong.push_back(choices.back().second);
    }
  }
  const char* qtype = correct.size() >= 2 ? "mc_multi" : "mc_single";
  ParsedQuestion q = ParsedQuestion::build(qtype, std::move(title), std::move(body),
                                           with_explains(choices_json(choices, correct), explains), {});
  warn_shortened_explains(q, explains);
  if (r.weights && !right_texts.empty()) q.warn(warning::weights, {{"right", joined(right_texts)}});
  if (!weighted_wrong.empty()) q.warn(warning::weights_wrong, {{"wrong", joined(weighted_wrong)}});
  return q;
}

std::optional<ParsedQuestion> matching(std::string& title, std::string& body, const std::vector<Answer>& answers,
                                       const Reading& r) {
  std::vector<std::pair<std::string, std::string>> pairs;  // an empty left side: a category without item
  for (const auto& a : answers) {
    const std::string t = split_gift_feedback(strip_gift_weight(a.text)).first;
    const std::size_t arrow = t.find("->");
    if (arrow == std::string::npos) return std::nullopt;
    std::string left = gift_text(std::string_view(t).substr(0, arrow), r.format, r.lost);
    std::string right = gift_text(std::string_view(t).substr(arrow + 2), r.format, r.lost);
    if (right.empty()) return std::nullopt;
    pairs.emplace_back(std::move(left), std::move(right));
  }
  std::vector<std::string> categories;
  nlohmann::json items = nlohmann::json::array();
  for (const auto& [left, right] : pairs) {
    auto it = std::find(categories.begin(), categories.end(), right);
    if (it == categories.end()) it = categories.insert(categories.end(), right);
    if (left.empty()) continue;
    const std::string category = "k" + std::to_string(it - categories.begin() + 1);
    items.push_back({{"category", category}, {"id", letter_id(items.size())}, {"text_md", left}});
  }
  if (items.size() < 2 || categories.size() < 2) return std::nullopt;
  nlohmann::json cats = nlohmann::json::array();
  for (std::size_t k = 0; k < categories.size(); ++k)
    cats.push_back({{"id", "k" + std::to_string(k + 1)}, {"text_md", categories[k]}});
  return ParsedQuestion::build("matching", std::move(title), std::move(body),
                               {{"categories", std::move(cats)}, {"items", std::move(items)}}, {});
}

ParsedQuestion short_answer(std::string title, std::string body, const std::vector<Answer>& answers, const Reading& r) {
  std::string solution;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (i) solution += " / ";
    solution += answer_text(answers[i], r);
  }
  // The fully right answers are the ones a phone's answer is graded by, within the editor's bounds.
  nlohmann::json options = open_options();
  nlohmann::json accept = nlohmann::json::array();
  for (const auto& a : answers) {
    const auto w = gift_weight(a.text);
    if (a.marker != '=' || (w && *w != 100)) continue;
    std::string text = trimmed(answer_text(a, r));
    const auto length = text::code_points(text);
    if (length >= 1 && length <= 200 && accept.size() < 20) accept.push_back(std::move(text));
  }
  if (!accept.empty()) options["accept"] = std::move(accept);
  ParsedQuestion q =
      ParsedQuestion::build("open", std::move(title), std::move(body), std::move(options), std::move(solution));
  if (r.weights) {
    std::vector<std::string> right;
    for (const auto& a : answers)
      if (a.marker == '=') right.push_back(answer_text(a, r));
    q.warn(warning::weights, {{"right", joined(right)}});
  }
  return q;
}

ParsedQuestion with_answers(std::string title, std::string body, std::string_view answer, Reading r) {
  if (answer.empty()) return open_question(std::move(title), std::move(body));
  // "{####…}" is an essay with general feedback, not a number: its "#" begins the feedback.
  if (answer.starts_with('#') && !answer.starts_with("####"))
    return gift_numbers::numeric(std::move(title), std::move(body), answer);
  if (const std::size_t cut = general_feedback_start(answer); cut != std::string_view::npos) {
    r.feedback_dropped = !text::trim(answer.substr(cut + 4)).empty();
    answer = trim_end(answer.substr(0, cut));
  }
  if (answer.empty()) {
    ParsedQuestion q = open_question(std::move(title), std::move(body));
    if (r.feedback_dropped) q.warn(warning::feedback);
    return q;
  }
  std::optional<ParsedQuestion> q = true_false(title, body, answer, r);
  if (!q) {
    std::vector<Answer> answers = split_gift_answers(answer);
    // "Four plus one equals {5}": a block of one bare answer holds the right answer.
    if (answers.empty() && !answer.empty()) answers.push_back({'=', trimmed(answer)});
    // Only a weight between 0 and 100 is partial credit that is lost; 100 is right, 0 wrong.
    r.weights = std::any_of(answers.begin(), answers.end(), [](const Answer& a) {
      const auto w = gift_weight(a.text);
      return w && *w > 0 && *w < 100;
    });
    const bool any_wrong = std::any_of(answers.begin(), answers.end(), [](const Answer& a) { return a.marker == '~'; });
    if (any_wrong) {
      q = choice(std::move(title), std::move(body), answers, r);
    } else {
      for (const auto& a : answers)
        if (!split_gift_feedback(strip_gift_weight(a.text)).second.empty()) r.feedback_dropped = true;
      q = matching(title, body, answers, r);
      if (!q) q = short_answer(std::move(title), std::move(body), answers, r);
    }
  }
  if (r.feedback_dropped) q->warn(warning::feedback);
  return std::move(*q);
}

// The answer blocks of a text: each from an unescaped "{" to the next unescaped "}".
std::vector<std::pair<std::size_t, std::size_t>> answer_blocks(std::string_view s) {
  std::vector<std::pair<std::size_t, std::size_t>> blocks;
  for (std::size_t open = find_unescaped(s, "{"); open != std::string_view::npos; open = find_unescaped(s, "{", open)) {
    const std::size_t close = find_unescaped(s, "}", open + 1);
    if (close == std::string_view::npos) break;
    blocks.emplace_back(open, close);
    open = close + 1;
  }
  return blocks;
}

// "1:MC:…", "2:SHORTANSWER:…", ":NM:…": an embedded answer of the other tool's gap texts.
bool embedded_answer(std::string_view inside) {
  std::size_t i = 0;
  while (i < inside.size() && inside[i] >= '0' && inside[i] <= '9') ++i;
  if (i == inside.size() || inside[i] != ':') return false;
  const std::size_t kind = ++i;
  while (i < inside.size() && (std::isalpha(static_cast<unsigned char>(inside[i])) || inside[i] == '_')) ++i;
  return i > kind && i < inside.size() && inside[i] == ':';
}

// One answer block as a gap ("{{sat~sit}}"), or nothing when no gap holds it (true/false,
// matching, ranges, an empty block). A plain block is written as the embedded answer it means,
// so that both are read, and warned about, the same way.
std::optional<std::string> gap_of(std::string_view inside, ParsedQuestion& notes) {
  std::string spec;
  inside = text::trim(inside);
  if (embedded_answer(inside)) {
    spec = "{" + std::string(inside) + "}";
  } else {
    if (const std::size_t cut = general_feedback_start(inside); cut != std::string_view::npos) {
      if (!text::trim(inside.substr(cut + 4)).empty()) notes.warn(warning::feedback);
      inside = trim_end(inside.substr(0, cut));
    }
    if (inside.empty()) return std::nullopt;
    const std::string word = text::to_upper(split_gift_feedback(inside).first);
    if (word == "T" || word == "TRUE" || word == "F" || word == "FALSE") return std::nullopt;
    const std::vector<Answer> answers = split_gift_answers(inside);
    const bool any_wrong = std::any_of(answers.begin(), answers.end(), [](const Answer& a) { return a.marker == '~'; });
    if (inside.starts_with('#')) {
      const std::string_view number = inside.substr(1);
      if (number.find_first_of("=~") != std::string_view::npos || number.find("..") != std::string_view::npos)
        return std::nullopt;
      spec = "{1:NM:=" + std::string(number) + "}";
    } else if (answers.empty()) {
      spec = "{1:SA:=" + std::string(inside) + "}";
    } else if (std::any_of(answers.begin(), answers.end(),
                           [](const Answer& a) { return a.text.find("->") != std::string::npos; })) {
      return std::nullopt;
    } else {
      // The other tool's answers are separated by "~" alone, a right one marked by "=".
      spec = any_wrong ? "{1:MC:" : "{1:SA:";
      for (std::size_t i = 0; i < answers.size(); ++i)
        spec += (i ? "~" : "") + std::string(answers[i].marker == '=' ? "=" : "") + answers[i].text;
      spec += "}";
    }
  }
  ParsedQuestion seen;
  auto [gap, converted] = moodle_cloze::convert_cloze(spec, &seen);
  if (converted != 1 || !gap.starts_with("{{") || !gap.ends_with("}}")) return std::nullopt;
  for (auto& w : seen.warnings) notes.warn(w.code, std::move(w.params));
  return std::move(gap);
}

// "{1:MC:~=sat~sit}" as the refusal names it: at most 40 characters.
std::string block_text(std::string_view inside) {
  const std::string_view head = text::first_code_points(inside, 40);
  return "{" + std::string(head) + (head.size() < inside.size() ? "…" : "") + "}";
}

// A text with several answer blocks, or with embedded answers, is a gap text: every block becomes
// a gap, or the question is refused; an answer block never stays in the text.
ParsedQuestion gap_text(std::string_view rest, const std::vector<std::pair<std::size_t, std::size_t>>& blocks,
                        std::optional<std::string> title, Reading& reading, Losses& lost) {
  std::string raw;
  std::vector<std::string> gaps;
  ParsedQuestion notes;
  std::optional<std::string_view> unfit;
  std::size_t from = 0;
  for (const auto& [open, close] : blocks) {
    raw += text_math::escape_marks(rest.substr(from, open - from));
    raw += blank_mark;
    const std::string_view inside = rest.substr(open + 1, close - open - 1);
    if (auto gap = gap_of(inside, notes)) {
      gaps.push_back(std::move(*gap));
    } else if (!unfit) {
      unfit = inside;
    }
    from = close + 1;
  }
  raw += text_math::escape_marks(rest.substr(from));
  const std::string_view source = text::trim(raw);
  std::string body = gift_text(source, reading.format, &lost);
  std::string t = title ? std::move(*title) : filled(title_of(source, reading.format, body), {std::string(blank)});
  if (unfit)
    return ParsedQuestion::invalid(
        std::move(t),
        fmt::format(fmt::runtime(common::i18n::tr("Lückentext: Der Antwortblock „{}“ passt in keine Lücke",
                                                  "Gap text: the answer block “{}” fits no gap")),
                    block_text(text::trim(*unfit))));
  ParsedQuestion q = ParsedQuestion::build("cloze", std::move(t), filled(body, gaps), nlohmann::json::object(), {});
  q.warnings = std::move(notes.warnings);
  return q;
}

// A title written in the question's HTML ("::<b>Rom</b>::[html]…") as plain text; in Markdown and
// plain text it stays as written.
std::string title_text(const std::string& written, Format format) {
  std::string_view rest = written;
  format = read_format(rest, format);
  if (format != Format::Html && format != Format::Moodle) return written;
  html_text::Options o;
  o.markdown = false;
  return html_text::to_markdown(rest, o);
}

// The refusal of a text whose answer block opens at `open` and never closes: "{=a ~b…" as written.
std::string unclosed_block(std::string_view rest, std::size_t open) {
  const std::string_view inside = text::trim(rest.substr(open + 1));
  const std::string_view head = text::first_code_points(inside, 40);
  return fmt::format(fmt::runtime(common::i18n::tr("Der Antwortblock „{}“ wird nicht geschlossen",
                                                   "The answer block “{}” is never closed")),
                     "{" + std::string(head) + (head.size() < inside.size() ? "…" : ""));
}

std::optional<ParsedQuestion> entry(std::string_view block, std::string& category, std::string_view lang) {
  const std::string content = without_comments(block, category);
  if (content.empty()) return std::nullopt;
  std::string_view rest = content;
  std::optional<std::string> title;
  if (rest.starts_with("::")) {
    const std::size_t close = find_unescaped(rest, "::", 2);
    if (close != std::string_view::npos) {
      title = gift_unescape(text::trim(rest.substr(2, close - 2)));
      rest = rest.substr(close + 2);
    }
  }
  Losses lost;
  Reading reading;
  reading.lang = lang;
  reading.format = take_format(rest, Format::Auto);
  reading.lost = &lost;
  if (title) title = title_text(*title, reading.format);
  const auto blocks = answer_blocks(rest);
  const std::size_t open = blocks.empty() ? std::string_view::npos : blocks.front().first;
  const std::size_t close = blocks.empty() ? std::string_view::npos : blocks.front().second;
  const std::size_t unclosed = find_unescaped(rest, "{", blocks.empty() ? 0 : blocks.back().second + 1);
  std::optional<ParsedQuestion> q;
  if (unclosed != std::string_view::npos) {
    // The answers stand in the text: such a question is refused, its text shown as written.
    std::string body = gift_text(text::trim(rest), reading.format, &lost);
    std::string t = title ? std::move(*title) : title_of(text::trim(rest), reading.format, body);
    q = open_question(std::move(t), std::move(body));
    q->refuse(unclosed_block(rest, unclosed));
  } else if (blocks.size() > 1 ||
             (!blocks.empty() && embedded_answer(text::trim(rest.substr(open + 1, close - open - 1))))) {
    q = gap_text(rest, blocks, std::move(title), reading, lost);
  } else if (close == std::string_view::npos) {
    std::string body = gift_text(text::trim(rest), reading.format, &lost);
    std::string t = title ? std::move(*title) : title_of(text::trim(rest), reading.format, body);
    q = open_question(std::move(t), std::move(body));
    q->warn(warning::no_answers);
  } else {
    // A missing-word question keeps its whole sentence, the block's place marked by a blank.
    const std::string_view before = text::trim(rest.substr(0, open));
    const std::string_view after = text::trim(rest.substr(close + 1));
    std::string raw = text_math::escape_marks(before);
    if (!after.empty())
      raw += std::string(raw.empty() ? "" : " ") + std::string(blank_mark) + " " + text_math::escape_marks(after);
    const std::vector<std::string> fills = {std::string(blank)};
    std::string body = gift_text(raw, reading.format, &lost);
    std::string t = title ? std::move(*title) : filled(title_of(raw, reading.format, body), fills);
    body = filled(body, fills);
    q = with_answers(std::move(t), std::move(body), text::trim(rest.substr(open + 1, close - open - 1)), reading);
  }
  for (const auto& src : lost.images) q->warn(warning::image, {{"name", src}});
  if (!lost.tables.empty()) q->warn(warning::table, {{"lost", html_text::describe(lost.tables)}});
  if (!category.empty()) {
    q->warn(warning::category, {{"name", category}});
    std::rotate(q->warnings.begin(), q->warnings.end() - 1, q->warnings.end());
  }
  return q;
}

}  // namespace

std::vector<ParsedQuestion> parse_gift(std::string_view input, std::string_view lang) {
  const std::string normalized = normalize_line_ends(input);
  const std::string_view all = normalized;
  std::vector<ParsedQuestion> out;
  std::string category;
  // A line of only white space ends a question as an empty line does: a file whose separating
  // lines hold spaces would otherwise run its questions into each other's texts. Inside an open
  // answer block it is part of the block, unless the block is never closed before the next opens.
  std::size_t start = 0, pos = 0;
  bool open = false;
  std::size_t close_at = std::string_view::npos;  // where the open block closes, once looked up
  const auto flush = [&](std::size_t end) {
    open = false;
    const std::string_view block = text::trim(all.substr(start, end - start));
    if (block.empty()) return;
    if (auto q = entry(block, category, lang)) {
      ensure_room(out);
      out.push_back(std::move(*q));
    }
  };
  while (pos <= all.size()) {
    std::size_t end = all.find('\n', pos);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view line = all.substr(pos, end - pos);
    if (text::is_blank(line)) {
      if (open && close_at == std::string_view::npos) {
        const Brace next = next_brace(all, end);
        if (next.at != std::string_view::npos && !next.opens) close_at = next.at;
      }
      if (!open || close_at == std::string_view::npos) {
        flush(pos);
        start = end + 1;
      }
    } else if (is_category_line(line)) {
      // A category line ends the question before it and belongs to the questions after it.
      flush(pos);
      start = pos;
    } else if (!is_comment_line(line)) {
      for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\') {
          ++i;
        } else if (line[i] == '{' && !open) {
          open = true;
          close_at = std::string_view::npos;
        } else if (line[i] == '}') {
          open = false;
        }
      }
    }
    pos = end + 1;
  }
  if (start < all.size()) flush(all.size());
  return out;
}

std::optional<ParsedQuestion> parse_gift_entry(std::string_view block, std::string_view lang) {
  std::string category;
  return entry(block, category, lang);
}

std::string gift_unescape(std::string_view s) { return unescape(s, "\n"); }

std::vector<Answer> split_gift_answers(std::string_view inside) {
  std::vector<Answer> answers;
  std::optional<char> marker;
  std::string buffer;
  for (const char c : inside) {
    if ((c == '=' || c == '~') && !(!buffer.empty() && buffer.back() == '\\')) {
      if (marker) {
        ensure_part_room(answers.size());
        answers.push_back({*marker, trimmed(buffer)});
        buffer.clear();
      }
      marker = c;
    } else {
      buffer += c;
    }
  }
  if (marker) {
    ensure_part_room(answers.size());
    answers.push_back({*marker, trimmed(buffer)});
  }
  return answers;
}

std::pair<std::string, std::string> split_gift_feedback(std::string_view answer) {
  for (std::size_t i = 0; i < answer.size(); ++i) {
    if (answer[i] == '#' && (i == 0 || answer[i - 1] != '\\'))
      return {trimmed(answer.substr(0, i)), trimmed(answer.substr(i + 1))};
  }
  return {trimmed(answer), {}};
}

std::optional<double> gift_weight(std::string_view answer) {
  const std::string_view t = text::trim(answer);
  if (!t.starts_with('%')) return std::nullopt;
  const std::size_t second = t.find('%', 1);
  if (second == std::string_view::npos) return std::nullopt;
  return parse_decimal(text::trim(t.substr(1, second - 1)));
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
