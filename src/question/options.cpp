/*
 * Turns the options JSON of a question into a typed struct and checks it against the rules of its
 * question type. validate_options picks both by the type tag: parse reads the text through the
 * record of the struct, then the matching check function tests the result. A reading error or a
 * broken rule leaves as an AppError, and the first failure ends the check, so the order of the
 * tests decides which message appears. The records are static objects shared by parse and
 * parse_value; the checks keep no state between calls.
 */
#include "question/options.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_set>

#include "question/formel.hpp"
#include "common/i18n.hpp"
#include "common/json/strict.hpp"
#include "common/text.hpp"
#include "question/dateiarten.hpp"

namespace zv::question::options {

// --- records -------------------------------------------------------------------------------------

const common::json::Record<Choice>& record_of(common::json::Tag<Choice>) {
  // Built on the first call and then shared by reference, as in the other record_of overloads; the
  // Tag's type argument selects the overload. Choice is also the element type for the items of
  // order, ranking, budget and grid questions and for scale statements. Its image and explain
  // fields can therefore arrive there too, and the checks of those types have to refuse them.
  static const auto r = common::json::Record<Choice>("struct Choice")
                            .required("id", &Choice::id)
                            .required("text_md", &Choice::text_md)
                            .field("image", &Choice::image)
                            .field("alt", &Choice::alt)
                            .field("explain", &Choice::explain)
                            .field("free_text", &Choice::free_text);
  return r;
}

const common::json::Record<OpenOptions>& record_of(common::json::Tag<OpenOptions>) {
  static const auto r = common::json::Record<OpenOptions>("struct OpenOptions")
                            .field("max_len", &OpenOptions::max_len)
                            .field("sketch", &OpenOptions::sketch)
                            .field("upload", &OpenOptions::upload)
                            .field("upload_types", &OpenOptions::upload_types)
                            .field("upload_max_mb", &OpenOptions::upload_max_mb)
                            .field("upload_max_files", &OpenOptions::upload_max_files)
                            .field("number_only", &OpenOptions::number_only)
                            .field("accept", &OpenOptions::accept);
  return r;
}

const common::json::Record<McOptions>& record_of(common::json::Tag<McOptions>) {
  // One struct serves mc_single, mc_multi, poll and poll_multi. Which fields may be set for which
  // of them is decided in check_choices, not here.
  static const auto r = common::json::Record<McOptions>("struct McOptions")
                            .required("choices", &McOptions::choices)
                            .field("correct", &McOptions::correct)
                            .field("shuffle", &McOptions::shuffle)
                            .field("all_or_nothing", &McOptions::all_or_nothing)
                            .field("live_result", &McOptions::live_result)
                            .field("confidence", &McOptions::confidence)
                            .field("segment", &McOptions::segment);
  return r;
}

const common::json::Record<NumericOptions>& record_of(common::json::Tag<NumericOptions>) {
  static const auto r = common::json::Record<NumericOptions>("struct NumericOptions")
                            .required("answer", &NumericOptions::answer)
                            .field("tolerance", &NumericOptions::tolerance)
                            .field("unit", &NumericOptions::unit)
                            .field("confidence", &NumericOptions::confidence);
  return r;
}

const common::json::Record<EstimateOptions>& record_of(common::json::Tag<EstimateOptions>) {
  static const auto r = common::json::Record<EstimateOptions>("struct EstimateOptions")
                            .field("unit", &EstimateOptions::unit)
                            .field("reference", &EstimateOptions::reference);
  return r;
}

const common::json::Record<OrderOptions>& record_of(common::json::Tag<OrderOptions>) {
  static const auto r = common::json::Record<OrderOptions>("struct OrderOptions")
                            .required("items", &OrderOptions::items)
                            .required("correct_order", &OrderOptions::correct_order)
                            .field("confidence", &OrderOptions::confidence);
  return r;
}

const common::json::Record<RankingOptions>& record_of(common::json::Tag<RankingOptions>) {
  static const auto r = common::json::Record<RankingOptions>("struct RankingOptions")
                            .required("items", &RankingOptions::items)
                            .field("live_result", &RankingOptions::live_result);
  return r;
}

const common::json::Record<BudgetOptions>& record_of(common::json::Tag<BudgetOptions>) {
  static const auto r = common::json::Record<BudgetOptions>("struct BudgetOptions")
                            .required("items", &BudgetOptions::items)
                            .field("total", &BudgetOptions::total)
                            .field("live_result", &BudgetOptions::live_result);
  return r;
}

const common::json::Record<IdeasOptions>& record_of(common::json::Tag<IdeasOptions>) {
  static const auto r = common::json::Record<IdeasOptions>("struct IdeasOptions")
                            .field("max_ideas", &IdeasOptions::max_ideas)
                            .field("max_len", &IdeasOptions::max_len);
  return r;
}

const common::json::Record<GridOptions>& record_of(common::json::Tag<GridOptions>) {
  static const auto r = common::json::Record<GridOptions>("struct GridOptions")
                            .field("items", &GridOptions::items)
                            .field("x_min", &GridOptions::x_min)
                            .field("x_max", &GridOptions::x_max)
                            .field("y_min", &GridOptions::y_min)
                            .field("y_max", &GridOptions::y_max)
                            .field("quadrants", &GridOptions::quadrants)
                            .field("live_result", &GridOptions::live_result);
  return r;
}

const common::json::Record<FormulaOptions>& record_of(common::json::Tag<FormulaOptions>) {
  static const auto r = common::json::Record<FormulaOptions>("struct FormulaOptions")
                            .required("answers", &FormulaOptions::answers)
                            .field("variables", &FormulaOptions::variables)
                            .field("confidence", &FormulaOptions::confidence);
  return r;
}

const common::json::Record<HotspotRegion>& record_of(common::json::Tag<HotspotRegion>) {
  static const auto r = common::json::Record<HotspotRegion>("struct HotspotRegion")
                            .required("x", &HotspotRegion::x)
                            .required("y", &HotspotRegion::y)
                            .required("w", &HotspotRegion::w)
                            .required("h", &HotspotRegion::h);
  return r;
}

const common::json::Record<MatchingItem>& record_of(common::json::Tag<MatchingItem>) {
  // category holds the id of a MatchingCategory; check_matching verifies that it exists.
  static const auto r = common::json::Record<MatchingItem>("struct MatchingItem")
                            .required("id", &MatchingItem::id)
                            .required("text_md", &MatchingItem::text_md)
                            .required("category", &MatchingItem::category)
                            .field("image", &MatchingItem::image)
                            .field("alt", &MatchingItem::alt);
  return r;
}

const common::json::Record<MatchingCategory>& record_of(common::json::Tag<MatchingCategory>) {
  // text_md is not required because a category may consist of an image or a region alone.
  // check_matching refuses a category that has none of the three.
  static const auto r = common::json::Record<MatchingCategory>("struct MatchingCategory")
                            .required("id", &MatchingCategory::id)
                            .field("text_md", &MatchingCategory::text_md)
                            .field("image", &MatchingCategory::image)
                            .field("alt", &MatchingCategory::alt)
                            .field("explain", &MatchingCategory::explain)
                            .field("region", &MatchingCategory::region);
  return r;
}

const common::json::Record<MatchingOptions>& record_of(common::json::Tag<MatchingOptions>) {
  static const auto r = common::json::Record<MatchingOptions>("struct MatchingOptions")
                            .required("categories", &MatchingOptions::categories)
                            .required("items", &MatchingOptions::items)
                            .field("image", &MatchingOptions::image)
                            .field("alt", &MatchingOptions::alt)
                            .field("confidence", &MatchingOptions::confidence);
  return r;
}

const common::json::Record<ClozeOptions>& record_of(common::json::Tag<ClozeOptions>) {
  static const auto r =
      common::json::Record<ClozeOptions>("struct ClozeOptions").field("confidence", &ClozeOptions::confidence);
  return r;
}

const common::json::Record<InfoOptions>& record_of(common::json::Tag<InfoOptions>) {
  static const auto r = common::json::Record<InfoOptions>("struct InfoOptions")
                            .field("url", &InfoOptions::url)
                            .field("ack", &InfoOptions::ack)
                            .field("ack_yes", &InfoOptions::ack_yes)
                            .field("ack_no", &InfoOptions::ack_no)
                            .field("url_label", &InfoOptions::url_label);
  return r;
}

const common::json::Record<ScaleOptions>& record_of(common::json::Tag<ScaleOptions>) {
  static const auto r = common::json::Record<ScaleOptions>("struct ScaleOptions")
                            .field("statements", &ScaleOptions::statements)
                            .field("min", &ScaleOptions::min)
                            .field("max", &ScaleOptions::max)
                            .field("label_min", &ScaleOptions::label_min)
                            .field("label_max", &ScaleOptions::label_max)
                            .field("live_result", &ScaleOptions::live_result);
  return r;
}

const common::json::Record<WordcloudOptions>& record_of(common::json::Tag<WordcloudOptions>) {
  static const auto r = common::json::Record<WordcloudOptions>("struct WordcloudOptions")
                            .field("max_words", &WordcloudOptions::max_words)
                            .field("max_len", &WordcloudOptions::max_len)
                            .field("max_terms", &WordcloudOptions::max_terms)
                            .field("live_result", &WordcloudOptions::live_result);
  return r;
}

const common::json::Record<HotspotOptions>& record_of(common::json::Tag<HotspotOptions>) {
  static const auto r = common::json::Record<HotspotOptions>("struct HotspotOptions")
                            .required("image", &HotspotOptions::image)
                            .field("alt", &HotspotOptions::alt)
                            .field("regions", &HotspotOptions::regions)
                            .field("confidence", &HotspotOptions::confidence);
  return r;
}

namespace {
AppError reading_error(const common::json::Error& e) {
  // Puts the reader's description behind a common prefix. The result is the same AppError::invalid
  // that the checks throw, so a caller handles unreadable and forbidden options alike.
  return AppError::invalid(fmt::format("{}: {}", tr("Optionen ungültig", "Invalid options"), e.description));
}
}  // namespace

// Reads JSON text into T through the record chosen by Tag<T>. It either returns a filled struct,
// moved out of the result, or throws; the checks rely on this and never see a half-read struct.
template <class T>
T parse(std::string_view options_json) {
  auto r = record_of(common::json::Tag<T>{}).read(options_json);
  if (!r) throw reading_error(r.error());
  return std::move(*r);
}

// Counterpart of parse for JSON that is already parsed, with the same record and the same error
// form.
template <class T>
T parse_value(const nlohmann::json& value) {
  auto r = record_of(common::json::Tag<T>{}).read_value(value);
  if (!r) throw reading_error(r.error());
  return std::move(*r);
}

// The template bodies live in this source file, so other translation units can link only against
// the instantiations listed here. A new options struct needs a record_of overload above and a line
// in this list.
#define ZV_OPTIONS_RECORD(T)             \
  template T parse<T>(std::string_view); \
  template T parse_value<T>(const nlohmann::json&);
ZV_OPTIONS_RECORD(Choice)
ZV_OPTIONS_RECORD(OpenOptions)
ZV_OPTIONS_RECORD(McOptions)
ZV_OPTIONS_RECORD(NumericOptions)
ZV_OPTIONS_RECORD(EstimateOptions)
ZV_OPTIONS_RECORD(OrderOptions)
ZV_OPTIONS_RECORD(RankingOptions)
ZV_OPTIONS_RECORD(BudgetOptions)
ZV_OPTIONS_RECORD(IdeasOptions)
ZV_OPTIONS_RECORD(GridOptions)
ZV_OPTIONS_RECORD(FormulaOptions)
ZV_OPTIONS_RECORD(HotspotRegion)
ZV_OPTIONS_RECORD(MatchingItem)
ZV_OPTIONS_RECORD(MatchingCategory)
ZV_OPTIONS_RECORD(MatchingOptions)
ZV_OPTIONS_RECORD(ClozeOptions)
ZV_OPTIONS_RECORD(InfoOptions)
ZV_OPTIONS_RECORD(ScaleOptions)
ZV_OPTIONS_RECORD(WordcloudOptions)
ZV_OPTIONS_RECORD(HotspotOptions)
#undef ZV_OPTIONS_RECORD

nlohmann::json region_json(const HotspotRegion& region) {
  // Uses the same four keys as the HotspotRegion record, so the object can be read back with
  // parse_value. A renamed key has to change in both places.
  return nlohmann::json{{"x", region.x}, {"y", region.y}, {"w", region.w}, {"h", region.h}};
}

const std::vector<std::string_view>& type_tags() {
  // Each tag here has a branch in validate_options. A tag added only here would pass is_type_tag
  // and still be refused there as an unknown type. The views point to string literals and so stay
  // valid for the whole run.
  static const std::vector<std::string_view> tags{
      "open",  "mc_single", "mc_multi", "numeric",   "estimate", "order",  "matching", "poll", "poll_multi", "info",
      "cloze", "hotspot",   "scale",    "wordcloud", "ranking",  "budget", "ideas",    "grid", "formula"};
  return tags;
}

bool is_type_tag(std::string_view qtype) {
  // Exact, case-sensitive comparison over the short list.
  const auto& tags = type_tags();
  return std::find(tags.begin(), tags.end(), qtype) != tags.end();
}

// --- shared checks -------------------------------------------------------------------------------

namespace {

// Hands both wordings to tr and throws the one it returns. Marked noreturn because control never
// comes back to the caller.
[[noreturn]] void fail(std::string_view de, std::string_view en) { throw AppError::invalid(std::string(tr(de, en))); }

// The condition is computed in full before the call. A test that depends on an earlier one, such
// as reading an optional, must therefore be joined to it with && or || inside the same argument.
void require(bool ok, std::string_view de, std::string_view en) {
  if (!ok) fail(de, en);
}

// Limits count code points, not bytes: an umlaut stored as two UTF-8 bytes counts as one
// character. length keeps surrounding blanks in the count, trimmed_length leaves them out.
std::size_t length(std::string_view s) { return common::text::code_points(s); }
std::size_t trimmed_length(std::string_view s) { return common::text::code_points(common::text::trim(s)); }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// True when each id is non-empty and occurs once; an empty range passes. The set stores views, so
// id must return a view into the entry itself. That is why the lambdas passed in spell out
// std::string_view as return type: without it they would return a std::string copy, and the stored
// view would point to a destroyed temporary.
template <class Range, class Id>
bool ids_unique(const Range& entries, Id id) {
  std::unordered_set<std::string_view> seen;
  seen.reserve(entries.size());
  for (const auto& e : entries) {
    const std::string_view v = id(e);
    // insert reports false in its second part when the id was already there, so a single lookup
    // both tests and records it.
    if (v.empty() || !seen.insert(v).second) return false;
  }
  return true;
}

bool choice_ids_unique(const std::vector<Choice>& items) {
  return ids_unique(items, [](const Choice& c) -> std::string_view { return c.id; });
}

// The ids of the entries, for lookups that stay near-linear however many entries there are.
template <class Range, class Id>
std::unordered_set<std::string_view> id_set(const Range& entries, Id id) {
  // The views refer to the strings inside entries, so the set must not outlive them. Duplicates
  // collapse silently; both callers test for unique ids first.
  std::unordered_set<std::string_view> ids;
  ids.reserve(entries.size());
  for (const auto& e : entries) ids.insert(id(e));
  return ids;
}

bool region_within(const HotspotRegion& r) {
  // Slack for rounding in the sums x + w and y + h, so a region that reaches exactly to the edge
  // is not refused. It does not apply to the single values, which must lie within 0 to 1. For
  // example x = 0.6 with w = 0.4 fits, while w = 0.5 gives 1.1 and fails.
  constexpr double limit = 1.000000001;
  // isfinite comes first and turns away NaN and infinity. Coordinates are fractions of the image
  // size, so they do not depend on its pixels.
  const auto unit = [](double v) { return std::isfinite(v) && v >= 0 && v <= 1; };
  return unit(r.x) && unit(r.y) && unit(r.w) && unit(r.h) && r.w > 0 && r.h > 0 && r.x + r.w <= limit &&
         r.y + r.h <= limit;
}

// Wordings used by more than one check, kept in pairs. require takes the German text first and the
// English one second.
constexpr std::string_view kBilderNurAuswahl_de = "Bilder gibt es nur bei Auswahl- und Abstimmungsoptionen";
constexpr std::string_view kBilderNurAuswahl_en = "Images are only available for choice and poll options";
constexpr std::string_view kZweiElemente_de = "Mindestens zwei Elemente angeben";
constexpr std::string_view kZweiElemente_en = "Provide at least two elements";
constexpr std::string_view kEindeutigeIds_de = "Elemente brauchen eindeutige IDs";
constexpr std::string_view kEindeutigeIds_en = "Elements need unique IDs";
constexpr std::string_view kNichtLeer_de = "Elemente dürfen nicht leer sein";
constexpr std::string_view kNichtLeer_en = "Elements must not be empty";
constexpr std::string_view kAlt_de = "Ein Alternativtext zu einem Bild darf höchstens 300 Zeichen lang sein";
constexpr std::string_view kAlt_en = "An alternative text for an image may be at most 300 characters long";

// An explanation made only of blanks counts here. The poll test in check_choices is different and
// ignores such a text.
bool any_explain(const std::vector<Choice>& items) {
  return std::any_of(items.begin(), items.end(), [](const Choice& c) { return !c.explain.empty(); });
}
bool any_image(const std::vector<Choice>& items) {
  return std::any_of(items.begin(), items.end(), [](const Choice& c) { return !c.image.empty(); });
}
bool any_blank_text(const std::vector<Choice>& items) {
  return std::any_of(items.begin(), items.end(), [](const Choice& c) { return common::text::is_blank(c.text_md); });
}

// --- per type ------------------------------------------------------------------------------------

void check_open(const OpenOptions& o) {
  require(o.max_len >= 1 && o.max_len <= 10000, "Maximale Länge muss zwischen 1 und 10000 liegen",
          "Maximum length must be between 1 and 10000");
  std::set<std::string_view> types;
  // Naming file types makes sense only with upload switched on. An empty list passes either way.
  bool types_ok = o.upload_types.empty() || o.upload;
  for (const auto& t : o.upload_types)
    if (!types.insert(t).second || !dateiarten::mime_fuer(t)) types_ok = false;
  require(types_ok, "upload_types nennt eine unbekannte oder doppelte Dateiart, oder upload fehlt",
          "upload_types names an unknown or duplicate file type, or upload is missing");
  // The limits for size and number of files are optional. An absent value is not tested here,
  // while a given one needs upload as well as a permitted number.
  if (o.upload_max_mb) {
    const auto mb = *o.upload_max_mb;
    require((mb == 5 || mb == 10 || mb == 20 || mb == 50) && o.upload,
            "upload_max_mb muss 5, 10, 20 oder 50 sein und braucht upload",
            "upload_max_mb must be 5, 10, 20 or 50 and needs upload");
  }
  if (o.upload_max_files) {
    const auto n = *o.upload_max_files;
    require(n >= 1 && n <= 5 && o.upload, "upload_max_files muss zwischen 1 und 5 liegen und braucht upload",
            "upload_max_files must be between 1 and 5 and needs upload");
  }
  // An empty list passes, because all_of is true for no elements. Each variant is measured without
  // surrounding blanks, so one made only of blanks has length 0 and fails.
  const bool accept_ok = o.accept.size() <= 20 && std::all_of(o.accept.begin(), o.accept.end(), [](const auto& a) {
                           const auto n = trimmed_length(a);
                           return n >= 1 && n <= 200;
                         });
  require(accept_ok, "Höchstens 20 Lösungsvarianten mit je 1 bis 200 Zeichen",
          "At most 20 accepted answers of 1 to 200 characters each");
}

// Checks the four choice types together. The type is expected to be one of these four, which
// validate_options ensures; the last branch below treats whatever is not mc_single or mc_multi as
// a poll.
void check_choices(std::string_view qtype, const McOptions& o) {
  const bool correct_type = qtype == "mc_single" || qtype == "mc_multi";
  const bool poll_type = qtype == "poll" || qtype == "poll_multi";
  const auto& cs = o.choices;
  // A confidence rating is compared with being right or wrong, so it needs a type that has a
  // correct answer.
  if (o.confidence && !correct_type) throw keine_konfidenz();
  require(!o.segment || qtype == "poll", "Als Merkmal (Segmentierung) eignet sich nur eine Abstimmung mit einer Wahl",
          "Only a single-choice poll can serve as a segment");
  require(!o.live_result || poll_type, "Ein Live-Ergebnis an der Wand gibt es nur bei Fragen ohne richtige Antwort",
          "A live result on the wall is only available for questions without a correct answer");
  require(cs.size() >= 2, "Mindestens zwei Antwortoptionen angeben", "Provide at least two choices");
  require(choice_ids_unique(cs), "Antwortoptionen brauchen eindeutige IDs", "Choices need unique IDs");
  // An image can stand in for the text, so a choice fails only when both are missing.
  require(std::all_of(cs.begin(), cs.end(),
                      [](const Choice& c) { return !common::text::is_blank(c.text_md) || !c.image.empty(); }),
          "Antwortoptionen brauchen einen Text oder ein Bild", "Choices need a text or an image");
  require(std::all_of(cs.begin(), cs.end(), [](const Choice& c) { return c.image.empty() || image_ref_ok(c.image); }),
          "Bild einer Antwortoption fehlt in der Medienablage", "Image of a choice is not a stored image");
  // The upper limit of eight applies as soon as one choice has an image. For choices without
  // images this function sets no maximum.
  require(!any_image(cs) || cs.size() <= 8, "Mit Bildern sind höchstens acht Antwortoptionen möglich",
          "With images, at most eight choices are possible");
  require(std::all_of(cs.begin(), cs.end(), [](const Choice& c) { return alt_ok(c.alt); }), kAlt_de, kAlt_en);
  // Polls have no right or wrong choice to explain. An explanation of blanks alone is let through.
  if (poll_type &&
      std::any_of(cs.begin(), cs.end(), [](const Choice& c) { return !common::text::is_blank(c.explain); }))
    throw erklaerung_fremd();
  // Counted instead of only searched for, since two rules depend on it: with one or more the type
  // must be a poll, and with more than one the question is refused.
  const auto free_texts = std::count_if(cs.begin(), cs.end(), [](const Choice& c) { return c.free_text; });
  if (free_texts >= 1) {
    require(poll_type, "Ein Freitextfeld zur Option gibt es nur bei Abstimmungen",
            "A free-text field for a choice is only available for polls");
    require(free_texts == 1, "Höchstens eine Option mit Freitextfeld", "At most one choice with a free-text field");
  }
  require(std::all_of(cs.begin(), cs.end(), [](const Choice& c) { return trimmed_length(c.explain) <= 300; }),
          "Eine Erklärung zur Antwortoption darf höchstens 300 Zeichen lang sein",
          "An explanation of a choice may be at most 300 characters long");
  // Built after the test for unique ids, so the set has one entry per choice. The views borrow
  // from cs, which is not changed here.
  const auto choice_ids = id_set(cs, [](const Choice& c) -> std::string_view { return c.id; });
  require(
      std::all_of(o.correct.begin(), o.correct.end(), [&](const std::string& id) { return choice_ids.contains(id); }),
      "Korrekt-Markierung verweist auf unbekannte Option", "Correct marker refers to an unknown choice");
  // Membership was settled above, so only the number of markers remains to be tested: exactly one
  // for mc_single, at least one for mc_multi, none for both kinds of poll.
  if (qtype == "mc_single") {
    require(o.correct.size() == 1, "Genau eine korrekte Option markieren", "Mark exactly one correct choice");
  } else if (qtype == "mc_multi") {
    require(!o.correct.empty(), "Mindestens eine korrekte Option markieren", "Mark at least one correct choice");
  } else {
    require(o.correct.empty(), "Abstimmungen haben keine korrekte Option", "Polls have no correct choice");
  }
  require(!o.all_or_nothing || qtype == "mc_multi", "all_or_nothing gibt es nur bei Mehrfachauswahl (mc_multi)",
          "all_or_nothing is only available for multiple choice (mc_multi)");
}

void check_numeric(const NumericOptions& o) {
  require(std::isfinite(o.answer), "Zielwert muss eine gültige Zahl sein", "Target value must be a valid number");
  // isfinite is needed besides the comparison, because positive infinity would satisfy >= 0 and
  // accept any answer. A tolerance of 0 is allowed.
  require(std::isfinite(o.tolerance) && o.tolerance >= 0, "Toleranz darf nicht negativ sein",
          "Tolerance must not be negative");
}

void check_estimate(const EstimateOptions& o) {
  // Without a reference value there is nothing to test; the || keeps the optional from being read
  // when it is empty.
  require(!o.reference || std::isfinite(*o.reference), "Referenzwert muss eine gültige Zahl sein",
          "Reference value must be a valid number");
}

// Repeats the element tests of pruefe_elemente without its upper limit of twelve, then compares
// the order with the items.
void check_order(const OrderOptions& o) {
  if (any_explain(o.items)) throw erklaerung_fremd();
  require(!any_image(o.items), kBilderNurAuswahl_de, kBilderNurAuswahl_en);
  require(o.items.size() >= 2, kZweiElemente_de, kZweiElemente_en);
  require(choice_ids_unique(o.items), kEindeutigeIds_de, kEindeutigeIds_en);
  require(!any_blank_text(o.items), kNichtLeer_de, kNichtLeer_en);
  // Works on a copy, because sorting is only for the comparison and o.correct_order holds the
  // sequence that counts as the solution. For items a, b, c and the order c, a the sorted lists
  // are [a, c] and [a, b, c]; they differ, so the missing b is noticed. An unknown id makes them
  // differ in the same way.
  std::vector<std::string> order = o.correct_order;
  std::sort(order.begin(), order.end());
  order.erase(std::unique(order.begin(), order.end()), order.end());
  std::vector<std::string> ids;
  for (const auto& item : o.items) ids.push_back(item.id);
  std::sort(ids.begin(), ids.end());
  require(order == ids, "Die korrekte Reihenfolge muss genau alle Elemente enthalten",
          "The correct order must contain exactly all elements");
}

void check_budget(const BudgetOptions& o) {
  // Covers number, ids and texts of the items; only the point budget is left to test here.
  pruefe_elemente(o.items);
  require(o.total >= 10 && o.total <= 1000, "Das Punktebudget muss zwischen 10 und 1000 liegen",
          "The point budget must be between 10 and 1000");
}

void check_ideas(const IdeasOptions& o) {
  require(o.max_ideas >= 1 && o.max_ideas <= 10 && o.max_len >= 10 && o.max_len <= 280,
          "Ideenwand: 1 bis 10 Ideen je Person, je 10 bis 280 Zeichen",
          "Idea wall: 1 to 10 ideas per person, 10 to 280 characters each");
}

// Items are optional for a grid, so three cases arise: none passes without an element test, one is
// tested here, and two or more go to pruefe_elemente.
void check_grid(const GridOptions& o) {
  require(o.items.size() <= 8, "Höchstens acht Elemente", "At most eight elements");
  // pruefe_elemente demands at least two elements, so a single one has to be tested separately.
  // Its id needs no test for duplicates.
  if (o.items.size() == 1) {
    const Choice& c = o.items.front();
    require(!c.id.empty() && !common::text::is_blank(c.text_md) && c.image.empty() && c.explain.empty(), kNichtLeer_de,
            kNichtLeer_en);
  } else if (o.items.size() >= 2) {
    // The limit of twelve in pruefe_elemente has no effect here, since more than eight were
    // refused at the top.
    pruefe_elemente(o.items);
  }
  // Tested after the element checks, so that it covers a single item and a longer list alike. Only
  // the exact lowercase id is refused.
  require(std::none_of(o.items.begin(), o.items.end(), [](const Choice& c) { return c.id == "p"; }),
          "Die Kennung „p“ ist reserviert", "The ID “p” is reserved");
  require(o.quadrants.empty() || o.quadrants.size() == 4, "Vier Quadranten-Beschriftungen oder keine",
          "Four quadrant labels or none");
  // Counted with surrounding blanks, unlike the labels of a scale. Empty labels pass.
  bool labels_ok = length(o.x_min) <= 80 && length(o.x_max) <= 80 && length(o.y_min) <= 80 && length(o.y_max) <= 80;
  for (const auto& q : o.quadrants) labels_ok = labels_ok && length(q) <= 80;
  require(labels_ok, "Beschriftungen höchstens 80 Zeichen", "Labels at most 80 characters");
}

// Accepts one to ten letters, which may come from any alphabet, and refuses the reserved names. A
// Greek letter passes, while x1 fails on the digit and sin fails as reserved.
bool variable_name_ok(std::string_view name) {
  static const std::set<std::string_view> reserved{"ln",   "pi",   "sin",  "cos",  "tan",  "exp",  "log", "abs",
                                                   "asin", "acos", "atan", "sinh", "cosh", "tanh", "sqrt"};
  const auto n = length(name);
  if (n < 1 || n > 10 || reserved.contains(name)) return false;
  // The loop header has no increment: next_code_point moves i past the bytes it reads. i is thus a
  // byte position, whereas n above counts code points.
  for (std::size_t i = 0; i < name.size();) {
    const char32_t cp = common::text::next_code_point(name, i);
    const bool ascii_letter = (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z');
    // ASCII is decided by the letter ranges alone. Anything else below 0x80, such as a digit,
    // underscore or blank, is refused, and is_alphabetic is asked only for code points beyond
    // that.
    if (!ascii_letter && (cp < 0x80 || !common::text::is_alphabetic(cp))) return false;
  }
  return true;
}

// Takes the raw JSON besides the struct, because variablen_der_frage works on a JSON value and not
// on FormulaOptions. Both must come from the same text, as in validate_options; otherwise answers
// would be tested against the variables of another question.
void check_formula(const FormulaOptions& o, std::string_view options_json) {
  require(!o.answers.empty() && o.answers.size() <= 10, "Eine bis zehn Lösungen angeben",
          "Provide one to ten solutions");
  require(std::all_of(o.variables.begin(), o.variables.end(), [](const auto& v) { return variable_name_ok(v); }),
          "Variablen: Namen aus Buchstaben, keine Funktionsnamen",
          "Variables: names made of letters, no function names");
  const question::formel::Namen vars = question::formel::variablen_der_frage(common::json::parse_or_null(options_json));
  for (const auto& answer : o.answers) {
    const auto n = length(answer);
    require(n >= 1 && n <= 200, "Lösungen: 1 bis 200 Zeichen", "Solutions: 1 to 200 characters");
    // The known names matter for reading: lesen uses them to split runs of letters, so vars has to
    // be complete before the first answer is read.
    const auto term = question::formel::lesen(answer, vars);
    // The text that lesen reports is not passed on. The message quotes the answer instead, which
    // shows which of up to ten solutions is meant.
    if (!term)
      throw AppError::invalid(
          fmt::format("{} „{}“", tr("Lösung lässt sich nicht lesen:", "Solution cannot be read:"), answer));
    question::formel::Namen used;
    question::formel::variablen_in(*term, used);
    // Lets a solution use e without listing it. With used = {e, x} and vars = {x} the erase leaves
    // {x}, and the answer passes; if e is not in the set, erase does nothing.
    used.erase("e");
    // std::includes needs both ranges sorted by the same order. Namen is a std::set, which
    // provides this; an unordered container would break the test. A solution without variables
    // passes, because the empty set is included in any other.
    require(std::includes(vars.begin(), vars.end(), used.begin(), used.end()),
            "Eine Lösung nutzt eine Variable, die nicht in der Liste steht",
            "A solution uses a variable that is not in the list");
  }
}

// Handles two forms of the question: sorting items into categories, and labeling places in an
// image when o.image is set. The form decides whether categories must have a region or must not
// have one.
void check_matching(const MatchingOptions& o) {
  const auto& cats = o.categories;
  const auto& items = o.items;
  if (std::any_of(cats.begin(), cats.end(), [](const MatchingCategory& c) { return !c.explain.empty(); }))
    throw erklaerung_fremd();
  // An absent image is fine here; a given one must have the form of a stored reference.
  const auto stored = [](const std::string& image) { return image.empty() || image_ref_ok(image); };
  require(std::all_of(cats.begin(), cats.end(), [&](const MatchingCategory& c) { return stored(c.image); }) &&
              std::all_of(items.begin(), items.end(), [&](const MatchingItem& i) { return stored(i.image); }),
          "Bild einer Kategorie oder eines Elements fehlt in der Medienablage",
          "Image of a category or element is not a stored image");
  require(alt_ok(o.alt) &&
              std::all_of(cats.begin(), cats.end(), [](const MatchingCategory& c) { return alt_ok(c.alt); }) &&
              std::all_of(items.begin(), items.end(), [](const MatchingItem& i) { return alt_ok(i.alt); }),
          kAlt_de, kAlt_en);
  require(cats.size() >= 2, "Mindestens zwei Kategorien angeben", "Provide at least two categories");
  require(ids_unique(cats, [](const MatchingCategory& c) -> std::string_view { return c.id; }),
          "Kategorien brauchen eindeutige IDs", "Categories need unique IDs");
  if (!o.image.empty()) {
    // Repeats no earlier test: the images checked above belong to categories and items, while this
    // one is the picture that is labeled.
    require(image_ref_ok(o.image), "Das Bild zum Beschriften fehlt in der Medienablage",
            "The image for labeling is not a stored image");
    require(std::all_of(cats.begin(), cats.end(),
                        [](const MatchingCategory& c) { return c.region && region_within(*c.region); }),
            "Beim Beschriften braucht jede Kategorie eine Stelle innerhalb des Bildes",
            "When labeling, every category needs an area within the image");
    require(cats.size() <= 10, "Höchstens zehn Stellen im Bild", "At most ten areas in the image");
  } else {
    require(std::none_of(cats.begin(), cats.end(), [](const MatchingCategory& c) { return c.region.has_value(); }),
            "Stellen gibt es nur mit einem Bild zum Beschriften", "Areas only exist with an image for labeling");
  }
  // A region counts as content, so a place in the image needs neither text nor picture. In
  // labeling mode each category has a region by now, which means this test can fail only for
  // questions without an image.
  require(std::none_of(cats.begin(), cats.end(),
                       [](const MatchingCategory& c) {
                         return common::text::is_blank(c.text_md) && c.image.empty() && !c.region.has_value();
                       }),
          "Kategorien dürfen nicht leer sein", "Categories must not be empty");
  require(items.size() >= 2, kZweiElemente_de, kZweiElemente_en);
  require(ids_unique(items, [](const MatchingItem& i) -> std::string_view { return i.id; }), kEindeutigeIds_de,
          kEindeutigeIds_en);
  require(std::none_of(items.begin(), items.end(),
                       [](const MatchingItem& i) { return common::text::is_blank(i.text_md) && i.image.empty(); }),
          kNichtLeer_de, kNichtLeer_en);
  // Ids are unique at this point, so each item refers to exactly one category. Several items may
  // share a category, and a category may stay without items.
  const auto category_ids = id_set(cats, [](const MatchingCategory& c) -> std::string_view { return c.id; });
  require(
      std::all_of(items.begin(), items.end(), [&](const MatchingItem& i) { return category_ids.contains(i.category); }),
      "Jedes Element braucht eine bekannte Kategorie", "Each element needs a known category");
}

// Decodes code points, so white space outside ASCII is found too. next_code_point advances i,
// which is why the loop has no increment.
bool has_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (common::text::is_white_space(common::text::next_code_point(s, i))) return true;
  return false;
}

void check_info(const InfoOptions& o) {
  // Blanks around the link are ignored by trimming a view; o.url itself stays as entered. White
  // space inside the trimmed link is refused below. The prefixes are compared case-sensitively,
  // and an empty link is allowed.
  const auto url = common::text::trim(o.url);
  const bool url_ok = url.empty() || ((url.starts_with("http://") || url.starts_with("https://") ||
                                       (url.starts_with("mailto:") && url.find('@') != std::string_view::npos)) &&
                                      !has_white_space(url));
  require(url_ok, "Der Link muss mit http://, https:// oder mailto: beginnen",
          "The link must start with http://, https:// or mailto:");
  require(trimmed_length(o.url_label) <= 60, "Die Beschriftung des Links darf höchstens 60 Zeichen lang sein",
          "The link label may be at most 60 characters long");
  // A label of blanks alone counts as none, and so does a link of blanks alone.
  require(common::text::is_blank(o.url_label) || !common::text::is_blank(o.url),
          "Ohne Link darf keine Beschriftung des Links stehen", "Without a link there must be no link label");
  require(o.ack == "none" || o.ack == "ok" || o.ack == "yesno", "Unbekannte Rückmeldung für die Mitteilung",
          "Unknown acknowledgment for the announcement");
  require(trimmed_length(o.ack_yes) <= 40 && trimmed_length(o.ack_no) <= 40,
          "Eine Knopf-Beschriftung darf höchstens 40 Zeichen lang sein",
          "A button label may be at most 40 characters long");
  // The button labels depend on each other, so this rule and the next two belong together. A
  // second label needs a first one, ok allows only the first, and none allows no first label,
  // which by this rule excludes the second too. yesno may have both, only the first, or neither.
  require(common::text::is_blank(o.ack_no) || !common::text::is_blank(o.ack_yes),
          "Ohne die erste Beschriftung gibt es keinen zweiten Knopf",
          "Without the first label there is no second button");
  require(o.ack != "ok" || common::text::is_blank(o.ack_no), "Ein einzelner Knopf hat nur die erste Beschriftung",
          "A single button has only the first label");
  require(o.ack != "none" || common::text::is_blank(o.ack_yes), "Ohne Rückmeldung darf keine Knopf-Beschriftung stehen",
          "Without acknowledgment there must be no button label");
}

void check_scale(const ScaleOptions& o) {
  // One bound per end is enough. Together with the span test below, min < max holds, so min also
  // stays below 10 and max above −10.
  require(o.min >= -10 && o.max <= 10, "Die Skala reicht höchstens von −10 bis 10",
          "The scale ranges from −10 to 10 at most");
  // Wide type: min may still be far above max here.
  const __int128 span = static_cast<__int128>(o.max) - static_cast<__int128>(o.min);
  // The number of steps is the span plus one: 1 to 5 gives a span of 4 and five steps. The full
  // range from −10 to 10 has a span of 20 and is refused, although both ends are permitted singly.
  require(span >= 1 && span <= 10, "Die Skala braucht zwei bis elf Stufen", "The scale needs two to eleven steps");
  require(trimmed_length(o.label_min) <= 40 && trimmed_length(o.label_max) <= 40,
          "Eine Beschriftung der Skala darf höchstens 40 Zeichen lang sein",
          "A scale label may be at most 40 characters long");
  const auto& st = o.statements;
  // No statements means a single scale. One statement alone is refused, since the list form starts
  // at two.
  require(st.empty() || (st.size() >= 2 && st.size() <= 8), "Eine Skala mit Aussagen braucht zwei bis acht Aussagen",
          "A scale with statements needs two to eight statements");
  // The remaining tests concern statements only. The tests of range and labels stand above this
  // return because they apply to both forms.
  if (st.empty()) return;
  require(!any_image(st) && !any_explain(st), "Aussagen einer Skala tragen weder Bild noch Erklärung",
          "Statements of a scale carry neither image nor explanation");
  require(choice_ids_unique(st), "Aussagen brauchen eindeutige IDs", "Statements need unique IDs");
  require(!any_blank_text(st), "Aussagen dürfen nicht leer sein", "Statements must not be empty");
}

void check_wordcloud(const WordcloudOptions& o) {
  require(o.max_words >= 1 && o.max_words <= 5, "Je Person sind ein bis fünf Begriffe möglich",
          "Each person may enter one to five terms");
  require(o.max_len >= 2 && o.max_len <= 60, "Ein Begriff darf 2 bis 60 Zeichen lang sein",
          "A term may be 2 to 60 characters long");
  // An absent limit is left alone here; only a given number has to lie within 5 to 100.
  if (o.max_terms)
    require(*o.max_terms >= 5 && *o.max_terms <= 100, "An der Wand stehen 5 bis 100 Begriffe",
            "The wall shows 5 to 100 terms");
}

void check_hotspot(const HotspotOptions& o) {
  // Target areas are what makes an answer right or wrong here. Without them there is no correct
  // answer, so a confidence rating is refused, although the question itself is allowed.
  if (o.confidence && o.regions.empty()) throw keine_konfidenz();
  require(image_ref_ok(o.image), "Die Bildfrage braucht ein Bild", "The image question needs an image");
  require(o.regions.size() <= 10, "Höchstens zehn Zielflächen", "At most ten target areas");
  // An empty list passes, so areas stay optional. Overlapping areas are not compared with each
  // other.
  require(std::all_of(o.regions.begin(), o.regions.end(), region_within),
          "Zielflächen müssen innerhalb des Bildes liegen", "Target areas must lie within the image");
  require(alt_ok(o.alt), kAlt_de, kAlt_en);
}

}  // namespace

// Common rules for plain lists of elements: 2 to 12 entries with unique ids and a text, without
// images or explanations. Ranking questions use it as their whole check, budget questions and
// grids with two or more items as a part. It throws at the first broken rule and changes nothing.
void pruefe_elemente(const std::vector<Choice>& items) {
  if (any_explain(items)) throw erklaerung_fremd();
  require(!any_image(items), kBilderNurAuswahl_de, kBilderNurAuswahl_en);
  require(items.size() >= 2, kZweiElemente_de, kZweiElemente_en);
  require(items.size() <= 12, "Höchstens zwölf Elemente", "At most twelve elements");
  require(choice_ids_unique(items), kEindeutigeIds_de, kEindeutigeIds_en);
  require(!any_blank_text(items), kNichtLeer_de, kNichtLeer_en);
}

// Returns without a result when the options are valid and throws otherwise. The type is matched
// exactly, and the JSON is read only after a branch has been chosen, so an unknown type is
// reported even if the JSON is unreadable too.
void validate_options(std::string_view qtype, std::string_view options_json) {
  if (qtype == "open") {
    check_open(parse<OpenOptions>(options_json));
  } else if (qtype == "mc_single" || qtype == "mc_multi" || qtype == "poll" || qtype == "poll_multi") {
    check_choices(qtype, parse<McOptions>(options_json));
  } else if (qtype == "numeric") {
    check_numeric(parse<NumericOptions>(options_json));
  } else if (qtype == "estimate") {
    check_estimate(parse<EstimateOptions>(options_json));
  } else if (qtype == "order") {
    check_order(parse<OrderOptions>(options_json));
  } else if (qtype == "ranking") {
    // The struct is a temporary that lives until the call has ended, so passing a reference to its
    // items is valid.
    pruefe_elemente(parse<RankingOptions>(options_json).items);
  } else if (qtype == "budget") {
    check_budget(parse<BudgetOptions>(options_json));
  } else if (qtype == "ideas") {
    check_ideas(parse<IdeasOptions>(options_json));
  } else if (qtype == "grid") {
    check_grid(parse<GridOptions>(options_json));
  } else if (qtype == "formula") {
    check_formula(parse<FormulaOptions>(options_json), options_json);
  } else if (qtype == "matching") {
    check_matching(parse<MatchingOptions>(options_json));
  } else if (qtype == "cloze") {
    // Reading is the whole check: the result is dropped, and a reading error throws from parse.
    parse<ClozeOptions>(options_json);
  } else if (qtype == "info") {
    check_info(parse<InfoOptions>(options_json));
  } else if (qtype == "scale") {
    check_scale(parse<ScaleOptions>(options_json));
  } else if (qtype == "wordcloud") {
    check_wordcloud(parse<WordcloudOptions>(options_json));
  } else if (qtype == "hotspot") {
    check_hotspot(parse<HotspotOptions>(options_json));
  } else {
    fail("Unbekannter Fragetyp", "Unknown question type");
  }
}

// Tests only the form of a reference and does not look for the file. Expected are the prefix, 64
// hexadecimal digits, a dot and at least one more character. With a three-letter ending the rest
// has 68 characters, the dot sits at index 64, and 65 is below 68, so it passes.
bool image_ref_ok(std::string_view text) {
  constexpr std::string_view prefix = "media/";
  constexpr std::size_t digest = 64;
  if (!text.starts_with(prefix)) return false;
  const auto rest = text.substr(prefix.size());
  const auto dot = rest.find('.');
  // find returns the first dot, or npos if there is none, so this also refuses a missing dot and
  // one that comes too early. It must stay before the digit test, because it guarantees that 64
  // characters exist to be walked over.
  if (dot != digest || dot + 1 >= rest.size()) return false;
  return std::all_of(rest.begin(), rest.begin() + digest, is_hex);
}

// An empty text passes, so an image may come without an alternative text.
bool alt_ok(std::string_view text) { return trimmed_length(text) <= 300; }

// Builds the error without throwing it, so the throw stays visible at the place of the test.
// erklaerung_fremd works the same way.
AppError keine_konfidenz() {
  return AppError::invalid(
      std::string(tr("Die Konfidenz-Angabe gibt es nur bei Fragen mit richtiger Antwort",
                     "The confidence rating is only available for questions with a correct answer")));
}

AppError erklaerung_fremd() {
  return AppError::invalid(
      std::string(tr("Erklärungen zu den Antwortoptionen gibt es nur bei Einzel- und Mehrfachauswahl",
                     "Explanations of choices are only available for single and multiple choice")));
}

// Decides whether an input is a plain decimal number, with comma or period as separator and an
// optional leading minus. Exponents, plus signs and inner blanks are refused; surrounding blanks
// are ignored.
bool ist_zahl(std::string_view input) {
  const auto trimmed = common::text::trim(input);
  bool digit = false;
  for (const char c : trimmed) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c != ',' && c != '-' && c != '.') {
      return false;
    }
  }
  // Refuses inputs that consist of permitted signs only, such as a lone minus or comma, and also
  // an empty input.
  if (!digit) return false;
  std::string s(trimmed);
  // from_chars knows only the period as decimal separator. Since both signs become periods, a
  // thousands separator is not supported: 1.234,5 turns into 1.234.5 and fails on the second
  // period below.
  std::replace(s.begin(), s.end(), ',', '.');
  // body leaves out one leading minus, so any minus still found in it is in the wrong place, as in
  // 3-4 or --3. The integer part used further down is taken from body for the same reason.
  const std::string_view body = std::string_view(s).substr(s.starts_with('-') ? 1 : 0);
  if (std::count(body.begin(), body.end(), '.') > 1 || body.find('-') != std::string_view::npos) return false;
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::fixed);
  // from_chars stops at the first character that does not fit. For a number out of range it still
  // sets end behind the digits, so this test is valid before ec is looked at.
  if (end != s.data() + s.size()) return false;
  if (ec == std::errc::result_out_of_range) {
    // Out of range is an overflow only when the integer part has a non-zero digit; tiny values are finite.
    const auto integer = body.substr(0, body.find('.'));
    // True when the integer part has only zeros or is empty. Zero, a comma, 400 zeros and a 1 is
    // too small for a double but still a number, so it passes; a 1 followed by 400 zeros is too
    // large and fails.
    return integer.find_first_not_of('0') == std::string_view::npos;
  }
  return ec == std::errc{} && std::isfinite(value);
}

}  // namespace zv::question::options
