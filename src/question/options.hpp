#pragma once
// The option records of the 19 question types and their validation.
//
// A question stores its type-specific settings as one JSON text (`options_json`). These records are
// what that text must read as; the default member initialisers are the values a missing key takes.
// What is stored is always the text, never a record.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace zv::question::options {

// An answer option, and the element shape of order/ranking/budget/grid items and scale statements.
struct Choice {
  std::string id;
  std::string text_md;
  std::string image;  // stored-image reference, empty for none
  std::string alt;
  std::string explain;
  bool free_text = false;  // polls: the choice comes with a free-text field
};

struct OpenOptions {  // "open"
  std::uint32_t max_len = 500;
  bool sketch = false;
  bool upload = false;
  std::vector<std::string> upload_types;
  std::optional<std::uint64_t> upload_max_mb;
  std::optional<std::uint64_t> upload_max_files;
  bool number_only = false;
  std::vector<std::string> accept;
};

struct McOptions {  // "mc_single", "mc_multi", "poll", "poll_multi"
  std::vector<Choice> choices;
  std::vector<std::string> correct;
  bool shuffle = false;
  bool all_or_nothing = false;
  bool live_result = false;
  bool confidence = false;
  bool segment = false;
};

struct NumericOptions {  // "numeric"
  double answer = 0;
  double tolerance = 0;
  std::string unit;
  bool confidence = false;
};

struct EstimateOptions {  // "estimate"
  std::string unit;
  std::optional<double> reference;
};

struct OrderOptions {  // "order"
  std::vector<Choice> items;
  std::vector<std::string> correct_order;
  bool confidence = false;
};

struct RankingOptions {  // "ranking"
  std::vector<Choice> items;
  bool live_result = false;
};

struct BudgetOptions {  // "budget"
  std::vector<Choice> items;
  std::uint32_t total = 100;
  bool live_result = false;
};

struct IdeasOptions {  // "ideas"
  std::uint32_t max_ideas = 3;
  std::uint32_t max_len = 140;
};

struct GridOptions {  // "grid"
  std::vector<Choice> items;
  std::string x_min;
  std::string x_max;
  std::string y_min;
  std::string y_max;
  std::vector<std::string> quadrants;
  bool live_result = false;
};

struct FormulaOptions {  // "formula"
  std::vector<std::string> answers;
  std::vector<std::string> variables;
  bool confidence = false;
};

// A rectangle on an image in fractions of its width and height: (x, y) to (x + w, y + h).
struct HotspotRegion {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
};

struct MatchingItem {
  std::string id;
  std::string text_md;
  std::string category;  // id of the category the item belongs to
  std::string image;
  std::string alt;
};

struct MatchingCategory {
  std::string id;
  std::string text_md;
  std::string image;
  std::string alt;
  std::string explain;
  std::optional<HotspotRegion> region;  // the category's area in the labelling image
};

struct MatchingOptions {  // "matching"
  std::vector<MatchingCategory> categories;
  std::vector<MatchingItem> items;
  std::string image;  // labelling image; empty when categories are not areas of an image
  std::string alt;
  bool confidence = false;
};

struct ClozeOptions {  // "cloze"; the gaps live in the body text
  bool confidence = false;
};

struct InfoOptions {  // "info"
  std::string url;
  std::string ack = "ok";  // "none", "ok" or "yesno"
  std::string ack_yes;
  std::string ack_no;
  std::string url_label;
};

struct ScaleOptions {  // "scale"
  std::vector<Choice> statements;
  std::int64_t min = 1;
  std::int64_t max = 5;
  std::string label_min;
  std::string label_max;
  bool live_result = false;
};

struct WordcloudOptions {  // "wordcloud"
  std::uint32_t max_words = 3;
  std::uint32_t max_len = 30;
  std::optional<std::uint32_t> max_terms;
  bool live_result = false;
};

struct HotspotOptions {  // "hotspot"
  std::string image;
  std::string alt;
  std::vector<HotspotRegion> regions;
  bool confidence = false;
};

// The 19 type tags, exact (lower case, with the underscore).
const std::vector<std::string_view>& type_tags();
bool is_type_tag(std::string_view qtype);

// Reads an options text into its record. Throws AppError "invalid" with
// "Optionen ungültig" / "Invalid options", ": " and the reader's description of the first fault.
// Instantiated for every record above.
template <class T>
T parse(std::string_view options_json);
// The same rules for a value that is already parsed (e.g. one entry of "regions").
template <class T>
T parse_value(const nlohmann::json& value);

// A region as chart data: {"h","w","x","y"}, each a number.
nlohmann::json region_json(const HotspotRegion& region);

// Reads the options of the type and checks them against the type's rules; the first failing rule
// throws AppError "invalid" with its message in the interface language.
void validate_options(std::string_view qtype, std::string_view options_json);

// The element-list rules shared by ranking, budget and grid.
void pruefe_elemente(const std::vector<Choice>& items);

// "media/" + 64 hexadecimal digits + "." + at least one more character.
bool image_ref_ok(std::string_view text);
// The trimmed text has at most 300 characters.
bool alt_ok(std::string_view text);

// The two shared errors.
AppError keine_konfidenz();
AppError erklaerung_fremd();

// Whether a participant's text answer is a number: digits with at most one "." or ",", an optional
// leading "-", surrounding white space allowed, finite.
bool ist_zahl(std::string_view text);
}  // namespace zv::question::options
