/*
 * Reads a Moodle XML document into question rows. parse_xml loads it with pugixml and hands the
 * tree to Reader, which tracks the path of open elements and lets xml_append sort each text into
 * one Collected. When a question element closes, xml_to_question turns that into a row: a
 * Converter makes Markdown of the texts and gathers warnings and images while to_question picks
 * the builder for the type. Converter::finish has to come last, because it moves those warnings
 * and images into the row.
 */
#include "transfer/moodle_xml.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <map>
#include <set>

#include "common/base64.hpp"
#include "common/csv.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/library_text.hpp"
#include "common/percent.hpp"
#include "common/text.hpp"
#include "media/media.hpp"
#include "transfer/html_text.hpp"
#include "transfer/moodle_cloze.hpp"
#include "transfer/text_math.hpp"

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
  // Quotes are tracked because an attribute value may contain ">" or "/"; only a "/" directly
  // before the tag's own ">" counts.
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

// In percent, as the file writes it. A missing or unreadable fraction is 0, which makes the answer
// a wrong one.
double fraction_of(const pugi::xml_node& answer) {
  const pugi::xml_attribute a = answer.attribute("fraction");
  if (!a) return 0;
  return parse_decimal(a.value()).value_or(0.0);
}

// Good for one run, which moves the rows out. It holds views of the document and the language, so
// both must outlive it.
class Reader {
 public:
  Reader(std::string_view doc, std::string_view lang) : doc_(doc), lang_(lang) {}

  // Walks the tree depth first without recursion, so nesting costs no call stack: start is called
  // on the way down, end on the way up. depth is 1 for the top-level nodes.
  std::vector<ParsedQuestion> run(const pugi::xml_document& dom) {
    pugi::xml_node n = dom.first_child();
    std::size_t depth = 1;
    while (n) {
      if (n.type() == pugi::node_element) {
        if (depth > max_depth)
          xml_error(std::string(tr("Verschachtelung tiefer als 256 Elemente", "nesting deeper than 256 elements")) +
                    " (" + position_text(doc_, static_cast<std::size_t>(n.offset_debug())) + ")");
        // An empty-element tag gets neither start nor end, so it leaves no trace: a self-closed
        // answer adds nothing, while one with an opening and a closing tag adds an empty answer.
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
        if (in_question_) {
          // One element may deliver its text in several nodes, such as plain text followed by
          // CDATA, so the pieces are appended and never assigned.
          xml_append(n.value(), path_, current_);
        } else if (in_category_ && path_.size() >= 2 && path_.back() == "text" &&
                   path_[path_.size() - 2] == "category") {
          category_ += n.value();
        }
      }
      // After a last child, each parent left behind is ended until one has a next sibling.
      // Reaching the document node means that the walk is complete.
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
  // The name is put on path_ last, so during the checks path_.back() is still the parent element.
  void start(const pugi::xml_node& n) {
    const std::string_view name = local_name(n.name());
    if (name == "question") {
      std::string type = n.attribute("type").value();
      if (type == "category") {
        // Its category holds for the questions after it; nothing inside it is a question.
        in_category_ = true;
        // A new category replaces the one before; an empty one leaves the following questions
        // without a category.
        category_.clear();
      } else {
        current_ = Collected{};
        current_.type = std::move(type);
        current_.category = trimmed(category_);
        in_question_ = true;
      }
    } else if (name == "answer" && in_question_) {
      // answers and extras grow together, so an index means the same answer in both. An answer
      // inside a subquestion adds a pair here too, which stays without answer text because
      // xml_append sends that text to the subquestion.
      ensure_part_room(current_.answers.size());
      current_.answers.emplace_back(fraction_of(n), std::string());
      current_.extras.emplace_back();
    } else if (name == "subquestion" && in_question_) {
      ensure_part_room(current_.subquestions.size());
      current_.subquestions.emplace_back();
    } else if (name == "questiontext" && in_question_) {
      // A missing attribute gives an empty format, which Converter::markdown treats as HTML.
      current_.question_format = n.attribute("format").value();
    } else if (name == "unit" && in_question_ && !path_.empty() && path_.back() == "units") {
      current_.units.emplace_back();
    } else if (name == "file" && in_question_) {
      current_.files.push_back({n.attribute("name").value(), {}});
    }
    path_.emplace_back(name);
  }

  // A row is made here, when the question closes, because its texts and files are complete only
  // then. A category question makes no row; its category_ stays for the questions that follow.
  void end(const pugi::xml_node& n) {
    if (!path_.empty()) path_.pop_back();
    if (local_name(n.name()) != "question") return;
    if (in_question_) {
      ensure_room(rows_);
      rows_.push_back(xml_to_question(current_, lang_));
      in_question_ = false;
    }
    in_category_ = false;
  }

  std::string_view doc_;
  std::string_view lang_;
  // Local names of the open elements, outermost first; xml_append looks at the last three.
  std::vector<std::string> path_;
  bool in_question_ = false;
  bool in_category_ = false;
  // Collected untrimmed, since it may arrive in pieces, and trimmed when a question takes it over.
  std::string category_;
  Collected current_;
  std::vector<ParsedQuestion> rows_;
};

// "@@PLUGINFILE@@/a%20b.png" -> "a b.png"; nothing for other addresses.
std::optional<std::string> plugin_file(std::string_view src) {
  constexpr std::string_view prefix = "@@PLUGINFILE@@/";
  if (!src.starts_with(prefix)) return std::nullopt;
  src.remove_prefix(prefix.size());
  // The query and fragment are cut before decoding, so an encoded "?" stays part of the name:
  // "a%3Fb.png?x=1" gives "a?b.png".
  return common::percent::decoded(src.substr(0, src.find_first_of("?#")));
}

constexpr std::string_view kImageTypes[] = {"image/png", "image/jpeg", "image/gif", "image/webp", "image/svg+xml"};

// The image types the media folder takes, by the file's extension.
std::optional<std::string_view> image_mime(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  // The last dot decides and case does not matter, so "a.b.PNG" is a PNG. A name without a known
  // extension gives nothing, and store_image then refuses the file.
  const std::string ext = text::to_lower(file_name.substr(dot + 1));
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "svg") return "image/svg+xml";
  return std::nullopt;
}

// Turns the texts of one question into Markdown and keeps what they lose or carry along: the
// images of the file go to the media folder with the question, the rest is warned about.
class Converter {
 public:
  // Keeps a reference to the question, which must therefore outlive the converter.
  explicit Converter(const Collected& q) : q_(q) {
    if (!q.category.empty()) notes_.warn(warning::category, {{"name", q.category}});
  }

  // Text in "markdown" format keeps its marks, "plain_text" is escaped so that its characters do
  // not act as marks, and any other format is read as HTML. Converting HTML has side effects:
  // images met on the way are stored and losses noted, so converting the same text twice would
  // note them twice. The escape switch is off for cloze texts, whose backslashes are still needed.
  std::string markdown(std::string_view html, std::string_view format = "html", bool escape = true) {
    const auto as_is = [](std::string_view t) { return std::string(t); };
    if (format == "markdown") return text_math::with_own_math(trimmed(html), as_is);
    if (format == "plain_text")
      return escape ? text_math::with_own_math(trimmed(html), html_text::escape_markdown)
                    : text_math::with_own_math(trimmed(html), as_is);
    html_text::Options o;
    o.keep_line_breaks = format == "moodle_auto_format";
    o.escape = escape;
    // Both callbacks return nothing when the image or link cannot be kept; any warning has then
    // been noted already.
    o.image = [this](std::string_view src, std::string_view alt) { return image(src, alt); };
    o.link = [this](std::string_view href) { return link(href); };
    o.table_losses = &table_losses_;
    return html_text::to_markdown(html, o);
  }

  // Sets no image, link or table hooks, so a title or a compared answer neither stores media nor
  // adds warnings.
  std::string plain(std::string_view html) {
    html_text::Options o;
    o.markdown = false;
    return html_text::to_markdown(html, o);
  }

  void warn(std::string_view code, std::vector<std::pair<std::string, std::string>> params = {}) {
    notes_.warn(code, std::move(params));
  }
  ParsedQuestion& notes() { return notes_; }

  // To be called once, after the last text is converted: files that no text pointed to are known
  // only then, and notes_ and media_ are moved out. The converter's warnings come before those the
  // builder put on the row.
  ParsedQuestion finish(ParsedQuestion row) {
    if (q_.other_feedback) notes_.warn(warning::feedback);
    if (!table_losses_.empty()) notes_.warn(warning::table, {{"lost", html_text::describe(table_losses_)}});
    for (const auto& f : q_.files)
      if (!used_.contains(f.name)) notes_.warn(warning::file, {{"name", f.name}});
    for (auto& w : row.warnings) notes_.warn(w.code, std::move(w.params));
    row.warnings = std::move(notes_.warnings);
    row.media = std::move(media_);
    return row;
  }

 private:
  // With several files of one name the first is taken.
  const EmbeddedFile* file(std::string_view name) const {
    for (const auto& f : q_.files)
      if (f.name == name) return &f;
    return nullptr;
  }

  // An image written into the address itself and one of the question's files are stored; any other
  // address is not fetched, only named in a warning.
  std::optional<std::string> image(std::string_view src, std::string_view alt) {
    if (const auto inline_one = html_text::inline_image(src)) return written_image(*inline_one, alt);
    const auto name = plugin_file(src);
    if (!name) {
      notes_.warn(warning::image, {{"name", std::string(src)}});
      return std::nullopt;
    }
    return embedded_image(*name, alt);
  }

 public:
  // The Markdown image of one of the question's embedded files, or nothing (then warned).
  std::optional<std::string> embedded_image(const std::string& name, std::string_view alt) {
    // Marked before storing, so a file that is refused gets its own warning but not a second one
    // in finish as unused.
    used_.insert(name);
    // A file shown many times is decoded and hashed once.
    auto known = stored_.find(name);
    // A refusal is remembered as an empty entry too, so a broken file shown many times is warned
    // about once.
    if (known == stored_.end()) known = stored_.emplace(name, store_file(name)).first;
    if (!known->second) return std::nullopt;
    return "![" + html_text::escape_markdown(alt) + "](media/" + *known->second + ")";
  }

 private:
  // The media name of the embedded file, or nothing (then warned) when it cannot be kept.
  std::optional<std::string> store_file(const std::string& name) {
    const EmbeddedFile* f = file(name);
    if (!f) {
      notes_.warn(warning::image, {{"name", name}});
      return std::nullopt;
    }
    return store_image(name, image_mime(name), f->base64, true);
  }

  // An image of the text's own address is stored as a file of the question is; a refused one is
  // named by its place, type and size, not by its address of perhaps megabytes.
  std::optional<std::string> written_image(const html_text::InlineImage& image, std::string_view alt) {
    const std::string named = html_text::inline_image_name(++inline_images_, image);
    const auto known = std::find_if(std::begin(kImageTypes), std::end(kImageTypes),
                                    [&](std::string_view mime) { return mime == image.mime; });
    // A type outside the list becomes nothing instead of ending here, so that store_image gives
    // the warning under the image's name.
    const std::optional<std::string_view> mime =
        known == std::end(kImageTypes) ? std::nullopt : std::optional<std::string_view>(*known);
    const auto stored = image.base64 ? store_image(named, mime, image.payload, true)
                                     : store_image(named, mime, common::percent::decoded(image.payload), false);
    if (!stored) return std::nullopt;
    return "![" + html_text::escape_markdown(alt) + "](media/" + *stored + ")";
  }

  // The media name of an image's bytes (base64 or as they are), or nothing (then warned under
  // `name`) when they cannot be kept.
  std::optional<std::string> store_image(const std::string& name, std::optional<std::string_view> mime,
                                         std::string_view bytes, bool base64) {
    std::string packed;
    // Base64 in XML is often wrapped over lines; the breaks are removed so that the length
    // estimate and the decoder see the characters alone.
    if (base64)
      std::remove_copy_if(bytes.begin(), bytes.end(), std::back_inserter(packed),
                          [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; });
    // Four characters carry three bytes: a file too large is known before it is decoded.
    if ((base64 ? packed.size() / 4 * 3 : bytes.size()) > media::kMaxImageBytes + 2) {
      notes_.warn(warning::image_too_large,
                  {{"name", name}, {"limit_mb", std::to_string(media::kMaxImageBytes >> 20)}});
      return std::nullopt;
    }
    const auto data =
        base64 ? common::base64::decode(packed) : std::expected<std::string, std::string>(std::string(bytes));
    // Padding can make the estimate up to two bytes too high: one byte is written as "QQ==" and
    // estimated as 3. The check above allows for those two, so the exact size is tested here.
    if (data && data->size() > media::kMaxImageBytes) {
      notes_.warn(warning::image_too_large,
                  {{"name", name}, {"limit_mb", std::to_string(media::kMaxImageBytes >> 20)}});
      return std::nullopt;
    }
    // The order matters: mime and data are tested before they are dereferenced. Content that does
    // not fit its declared type is refused like an unreadable one.
    if (!mime || !data || data->empty() || !media::content_fits(media::ext_for_mime(*mime), *data)) {
      notes_.warn(warning::image, {{"name", name}});
      return std::nullopt;
    }
    // The name is made from the content, so the same picture under two file names is kept once. It
    // has to be computed before the bytes are moved into media_.
    std::string stored = media::content_name(*data, media::ext_for_mime(*mime));
    if (std::none_of(media_.begin(), media_.end(), [&](const ImportMedia& m) { return m.name == stored; }))
      media_.push_back({stored, std::move(*data), std::string(*mime)});
    return stored;
  }

  // A link to one of the question's files loses its target with a warning; marking the file as
  // used prevents a second one in finish. Web and mail addresses are kept in their own spelling,
  // and other addresses are dropped without a warning.
  std::optional<std::string> link(std::string_view href) {
    if (const auto name = plugin_file(href)) {
      used_.insert(*name);
      notes_.warn(warning::file, {{"name", *name}});
      return std::nullopt;
    }
    const std::string lower = text::to_lower(href);
    if (lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("mailto:"))
      return std::string(href);
    return std::nullopt;
  }

  const Collected& q_;
  ParsedQuestion notes_;
  std::vector<ImportMedia> media_;
  std::set<std::string, std::less<>> used_;
  // File name to media name, or nothing for a file that was refused.
  std::map<std::string, std::optional<std::string>, std::less<>> stored_;
  std::size_t inline_images_ = 0;
  // Filled by each HTML conversion through the options and reported as one warning in finish.
  std::vector<html_text::TableLoss> table_losses_;
};

bool has_feedback(const Collected& q) {
  return std::any_of(q.extras.begin(), q.extras.end(),
                     [](const AnswerExtra& e) { return !text::is_blank(e.feedback); });
}

// Equal answers share one category: dog/animal, rose/plant, cat/animal give k1 animal and k2
// plant, with dog and cat both pointing to k1. Equality is judged on the converted Markdown, so
// different HTML for the same text still meets.
nlohmann::json matching_options(const Collected& q, Converter& c) {
  std::vector<std::string> categories;
  nlohmann::json items = nlohmann::json::array();
  for (const auto& [raw_text, raw_answer] : q.subquestions) {
    std::string item = c.markdown(raw_text);
    std::string answer = c.markdown(raw_answer);
    // Without an answer there is no category to point to, so the whole pair is dropped.
    if (answer.empty()) continue;
    auto it = std::find(categories.begin(), categories.end(), answer);
    if (it == categories.end()) it = categories.insert(categories.end(), answer);
    // A subquestion without text is a wrong answer to choose: a category without item.
    if (item.empty()) continue;
    // The number is the category's position plus one, as in the loop below that writes the
    // category ids; both must count alike. Item ids count the items kept, so a skipped pair leaves
    // no hole.
    items.push_back({{"category", "k" + std::to_string(it - categories.begin() + 1)},
                     {"id", letter_id(items.size())},
                     {"text_md", std::move(item)}});
  }
  nlohmann::json cats = nlohmann::json::array();
  for (std::size_t k = 0; k < categories.size(); ++k)
    cats.push_back({{"id", "k" + std::to_string(k + 1)}, {"text_md", categories[k]}});
  return {{"categories", std::move(cats)}, {"items", std::move(items)}};
}

ParsedQuestion multichoice(const Collected& q, Converter& c, std::string title, std::string body) {
  std::vector<std::pair<std::string, std::string>> choices;
  std::vector<std::string> correct, explains, right;
  bool weights = false;
  // Empty answers stay as choices, because the explanations are matched to the choices by
  // position.
  for (std::size_t i = 0; i < q.answers.size(); ++i) {
    const std::string id = letter_id(i);
    const double fraction = q.answers[i].first;
    choices.emplace_back(id, c.markdown(q.answers[i].second));
    if (fraction > 0) {
      correct.push_back(id);
      right.push_back(choices.back().second);
    }
    // Fractions of 50, 50 and -100 make the first two right and the third wrong; since the weights
    // themselves are not kept, the warning names the right ones.
    if (fraction != 0 && fraction != 100) weights = true;
  }
  for (const auto& e : q.extras) explains.push_back(c.markdown(e.feedback));
  if (weights) c.warn(warning::weights, {{"right", joined(right)}});
  // The number of right answers decides, not a setting in the file: two or more make it a multiple
  // choice, one or none a single choice.
  const char* qtype = correct.size() < 2 ? "mc_single" : "mc_multi";
  ParsedQuestion row = ParsedQuestion::build(qtype, std::move(title), std::move(body),
                                             with_explains(choices_json(choices, correct), explains), {});
  warn_shortened_explains(row, explains);
  return row;
}

// The first answer with a positive fraction decides, by its first letter: "true" and "wahr" give
// a, other words b. Without such an answer a stands. The choices are labelled in the given
// language, not with the file's words.
ParsedQuestion truefalse(const Collected& q, Converter& c, std::string title, std::string body, std::string_view lang) {
  std::string correct = "a";
  for (const auto& [fraction, answer] : q.answers) {
    if (!(fraction > 0)) continue;
    const std::string word = text::to_lower(c.plain(answer));
    correct = word.starts_with('t') || word.starts_with('w') ? "a" : "b";
    break;
  }
  if (has_feedback(q)) c.warn(warning::feedback);
  return ParsedQuestion::build("mc_single", std::move(title), std::move(body),
                               choices_json({{"a", std::string(common::i18n::tr_in(lang, "Wahr", "True"))},
                                             {"b", std::string(common::i18n::tr_in(lang, "Falsch", "False"))}},
                                            {correct}),
                               {});
}

// The answers after the first one, which a question of one model answer does not keep.
void warn_other_answers(const Collected& q, Converter& c) {
  // Starts at 1 because the caller has already used the first answer; feedback is checked for all
  // of them, the first included.
  std::vector<std::string> others;
  for (std::size_t i = 1; i < q.answers.size(); ++i) others.push_back(c.plain(q.answers[i].second));
  if (!others.empty()) c.warn(warning::answers, {{"answers", joined(others)}});
  if (has_feedback(q)) c.warn(warning::feedback);
}

// The unit whose multiplier is 1 is the one the answer is given in; the question holds only that
// one, so the others are named.
std::string base_unit(const Collected& q, Converter& c) {
  std::string unit;
  std::vector<std::string> others;
  for (const auto& u : q.units) {
    std::string name = trimmed(u.name);
    if (name.empty()) continue;
    const std::string multiplier = trimmed(u.multiplier);
    // An unreadable multiplier compares unequal to 1 and goes to the others. With km at 0.001 and
    // m at 1 the unit is m, and "km (× 0.001)" is named in the warning. A second unit with
    // multiplier 1 is named as well.
    if (unit.empty() && parse_decimal(multiplier) == 1.0)
      unit = std::move(name);
    else
      others.push_back(name + " (× " + (multiplier.empty() ? "?" : multiplier) + ")");
  }
  if (!others.empty()) c.warn(warning::units, {{"units", joined(others)}});
  return unit;
}

// Only the first answer and its tolerance are used. NaN stands for a number that is missing or
// unreadable, while a missing or unreadable tolerance is 0. A row without a usable number is
// refused but still returned, so its text and warnings are kept.
ParsedQuestion numerical(const Collected& q, Converter& c, std::string title, std::string body) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string written = q.answers.empty() ? std::string() : c.plain(q.answers.front().second);
  const double value = q.answers.empty() ? nan : parse_decimal(written).value_or(nan);
  const double tolerance = q.extras.empty() ? 0.0 : parse_decimal(text::trim(q.extras.front().tolerance)).value_or(0.0);
  const nlohmann::json options = {
      {"answer", finite_or_null(value)}, {"tolerance", finite_or_null(tolerance)}, {"unit", base_unit(q, c)}};
  ParsedQuestion row = ParsedQuestion::build("numeric", std::move(title), std::move(body), options, {});
  if (q.answers.empty())
    row.refuse(no_right_number());
  else if (!std::isfinite(value) || !std::isfinite(tolerance))
    row.refuse(unreadable_number(written));
  warn_other_answers(q, c);
  return row;
}

ParsedQuestion cloze(const Collected& q, Converter& c, std::string title) {
  // The embedded answers keep their backslashes until they are read.
  auto [body, gaps] = moodle_cloze::convert_cloze(c.markdown(q.question_text, q.question_format, false), &c.notes());
  // Braces alone do not make a cloze question: without one converted gap the row is invalid.
  // Warnings noted during the attempt still reach it through finish.
  if (gaps == 0)
    return ParsedQuestion::invalid(std::move(title), std::string(tr("Cloze ohne erkennbare Teilfragen",
                                                                    "Cloze without recognizable subquestions")));
  return ParsedQuestion::build("cloze", std::move(title), std::move(body), nlohmann::json::object(), {});
}

ParsedQuestion to_question(const Collected& q, Converter& c, std::string_view lang) {
  std::string title = c.plain(q.name);
  const std::string& type = q.type;
  // Must come before the body is converted: cloze converts the same text itself without escaping,
  // and a second conversion would repeat its warnings.
  if (type == "cloze") return cloze(q, c, std::move(title));
  std::string body = c.markdown(q.question_text, q.question_format);
  if (type == "multichoice") return multichoice(q, c, std::move(title), std::move(body));
  if (type == "truefalse") return truefalse(q, c, std::move(title), std::move(body), lang);
  if (type == "shortanswer" || type == "essay") {
    std::string solution = q.answers.empty() ? std::string() : c.markdown(q.answers.front().second);
    warn_other_answers(q, c);
    return ParsedQuestion::build("open", std::move(title), std::move(body), {{"max_len", 500}}, std::move(solution));
  }
  if (type == "numerical") return numerical(q, c, std::move(title), std::move(body));
  // A text without answers: kept as an open question and said so, as the GIFT reader does.
  if (type == "description") {
    c.warn(warning::no_answers);
    return ParsedQuestion::build("open", std::move(title), std::move(body), {{"max_len", 500}}, {});
  }
  if (type == "matching")
    return ParsedQuestion::build("matching", std::move(title), std::move(body), matching_options(q, c), {});
  // An unknown type gives an invalid row instead of an exception, so the other questions are still
  // read.
  return ParsedQuestion::invalid(std::move(title), std::string(tr("Fragetyp", "Question type")) + " " + type + " " +
                                                       std::string(tr("wird nicht unterstützt", "is not supported")));
}

}  // namespace

std::vector<ParsedQuestion> parse_xml(std::string_view input, std::string_view lang) {
  // Done before parsing because the offsets pugixml reports count in this text; self_closing and
  // position_text must look into the same one.
  const std::string doc = normalize_line_ends(common::csv::strip_bom(input));
  pugi::xml_document dom;
  // XML's own escapes are read here (a text written "&lt;b&gt;" is the HTML "<b>"), the HTML's
  // entities when the HTML is converted. A document type declaration is refused below.
  const unsigned flags = pugi::parse_cdata | pugi::parse_trim_pcdata | pugi::parse_doctype | pugi::parse_escapes;
  const pugi::xml_parse_result result = dom.load_buffer(doc.data(), doc.size(), flags, pugi::encoding_utf8);
  if (!result)
    xml_error(common::library_text::xml(result.status) + " (" +
              position_text(doc, static_cast<std::size_t>(result.offset)) + ")");
  // pugixml keeps the declaration as a node only because parse_doctype is set; without that flag
  // this loop would find nothing.
  for (const pugi::xml_node& n : dom.children())
    if (n.type() == pugi::node_doctype)
      xml_error(tr("Dokumenttyp-Deklarationen (DOCTYPE) werden nicht angenommen",
                   "document type declarations (DOCTYPE) are not accepted"));
  return Reader(doc, lang).run(dom);
}

// The innermost element holds the text, and its parents decide where it belongs. It goes to the
// entry opened last, so the element's start must have added that entry before; with an empty list
// the text is dropped.
void xml_append(std::string_view s, const std::vector<std::string>& path, Collected& q) {
  if (path.empty()) return;
  const std::string_view inner = path.back();
  const std::string_view parent = path.size() >= 2 ? std::string_view(path[path.size() - 2]) : std::string_view();
  const std::string_view grand = path.size() >= 3 ? std::string_view(path[path.size() - 3]) : std::string_view();
  if (inner == "tolerance" && parent == "answer") {
    if (!q.extras.empty()) q.extras.back().tolerance += s;
  } else if (inner == "image" && parent == "question") {
    q.image += s;
  } else if (inner == "image_base64" && parent == "question") {
    q.image_base64 += s;
  } else if (inner == "file") {
    if (!q.files.empty()) q.files.back().base64 += s;
  } else if ((inner == "unit_name" || inner == "multiplier") && parent == "unit") {
    if (!q.units.empty()) (inner == "unit_name" ? q.units.back().name : q.units.back().multiplier) += s;
  } else if (inner != "text") {
    // Past this point only text elements count, so stray characters directly inside an answer or a
    // question are ignored.
    return;
  } else if (parent == "name" && grand == "question") {
    // Only the question's own name: datasets and other parts carry names of their own.
    q.name += s;
  } else if (parent == "questiontext") {
    q.question_text += s;
  } else if (parent == "answer" && grand == "subquestion") {
    // Tested before the plain answer, whose parent is named the same; in the other order the
    // matching answers would land in q.answers.
    if (!q.subquestions.empty()) q.subquestions.back().second += s;
  } else if (parent == "answer") {
    if (!q.answers.empty()) q.answers.back().second += s;
  } else if (parent == "subquestion") {
    if (!q.subquestions.empty()) q.subquestions.back().first += s;
  } else if (parent == "feedback" && grand == "answer") {
    if (!q.extras.empty()) q.extras.back().feedback += s;
  } else if (parent == "generalfeedback" || parent == "correctfeedback" || parent == "partiallycorrectfeedback" ||
             parent == "incorrectfeedback" || parent == "hint" || parent == "graderinfo") {
    // Only the fact is kept, not the words: finish turns it into one warning however many such
    // texts there are.
    if (!text::is_blank(s)) q.other_feedback = true;
  }
}

namespace {
// The older form names one picture beside the text: <image> its path, <image_base64> its content.
ParsedQuestion with_old_style_image(const Collected& q, std::string_view lang) {
  // The picture is added to a copy as if it were an ordinary file, so it takes the same path
  // through store_image. The copy must outlive the converter.
  Collected with = q;
  const std::string path = trimmed(q.image);
  // Either slash ends the folder part: "pics/a.png" gives "a.png", and a path without one is taken
  // whole.
  const std::string name =
      path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
  const bool carried = !text::is_blank(q.image_base64) && !name.empty();
  if (carried) with.files.push_back({name, q.image_base64});
  Converter c(with);
  ParsedQuestion row = to_question(with, c, lang);
  if (!carried) {
    c.warn(warning::image, {{"name", path.empty() ? std::string("image_base64") : path}});
  } else if (auto image = c.embedded_image(name, "")) {
    // The picture goes below the text after a blank line, or stands alone when there is no text.
    // This has to happen before finish, which collects the media and warns about unused files.
    row.body_md += (row.body_md.empty() ? "" : "\n\n") + *image;
  }
  return c.finish(std::move(row));
}
}  // namespace

ParsedQuestion xml_to_question(const Collected& q, std::string_view lang) {
  if (!text::is_blank(q.image) || !text::is_blank(q.image_base64)) return with_old_style_image(q, lang);
  Converter c(q);
  return c.finish(to_question(q, c, lang));
}

// Runs with the default options, without the callbacks a Converter sets, so it stores no images
// and notes no warnings.
std::string strip_html(std::string_view s) { return html_text::to_markdown(s); }

}  // namespace zv::transfer::moodle_xml
