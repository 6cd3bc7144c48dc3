#pragma once
// The Moodle XML reader of the question import: one candidate per `question` element in document
// order. Documents with a document type declaration are refused, entities are never expanded.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "transfer/import_record.hpp"

namespace zv::transfer::moodle_xml {

using import_record::ParsedQuestion;

struct AnswerExtra {
  std::string tolerance;
  std::string feedback;
};

// A unit a numerical question accepts: an answer in it is the value times the multiplier.
struct Unit {
  std::string name;
  std::string multiplier;
};

struct EmbeddedFile {
  std::string name;
  std::string base64;
};

// The collected raw data of one question element.
struct Collected {
  std::string type;
  std::string category;  // the file's category in force, which the import does not apply
  std::string name;
  std::string question_text;
  std::string question_format;  // the questiontext's "format" attribute
  std::vector<EmbeddedFile> files;
  std::string image;                                    // the older form's <image>: the picture's path
  std::string image_base64;                             // and <image_base64>: its content
  bool other_feedback = false;                          // general or combined feedback, hints or grader information
  std::vector<std::pair<double, std::string>> answers;  // (fraction, text)
  std::vector<std::pair<std::string, std::string>> subquestions;  // (text, answer text)
  std::vector<AnswerExtra> extras;                                // one per answer
  std::vector<Unit> units;                                        // a numerical question's units
};

// Throws AppError "invalid" ("XML-Fehler" / "XML error", ": " and the reason) for a document that
// is not well-formed, nests deeper than `max_depth` elements or declares a document type. A
// true/false question gets its two choices in the content language `lang`.
std::vector<ParsedQuestion> parse_xml(std::string_view text, std::string_view lang = "de");

inline constexpr std::size_t max_depth = 256;

// Appends one run of character data to the collector the element path (innermost last) selects.
void xml_append(std::string_view text, const std::vector<std::string>& path, Collected& into);

// One row for the collected data; unsupported content gives an invalid row.
ParsedQuestion xml_to_question(const Collected& q, std::string_view lang = "de");

// The HTML as the question texts' Markdown (bold, italics, line breaks, lists and links kept),
// every entity decoded, white space trimmed.
std::string strip_html(std::string_view s);

}  // namespace zv::transfer::moodle_xml
