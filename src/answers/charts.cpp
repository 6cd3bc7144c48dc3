/*
 * Builds the JSON for one chart per question type from the question's options and all answer
 * payloads, and holds the readers for points, regions, ranges and ids that grading and answer
 * texts share. Each chart function first fixes the list of items or the range from the options,
 * then makes a pass over the payloads in which unusable entries are skipped, and finally writes
 * totals, means and rows. Because the tallies are laid out by the options, answers cannot add
 * rows, except for formulas, whose groups arise from the answers themselves. Averages without any
 * data become null.
 */
#include "answers/charts.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "common/text.hpp"
#include "question/formel.hpp"
#include "common/json/lookup.hpp"

namespace zv::answers::charts {
namespace {

using nlohmann::json;
namespace text = common::text;

// A JSON number, or null when it is not finite.
json number_or_null(std::optional<double> v) {
  // JSON has no notation for infinity or NaN, so such a result is written as null, like an absent
  // one.
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}

// An element of an id list ("items", "statements") together with the entry it came from.
struct Entry {
  std::string id;
  // Points into the options the list was read from, so an Entry must not outlive them. It is null
  // for the stand-alone "p" entry of a grid without items.
  const json* entry = nullptr;
};

// Elements without a text id are dropped, so an index into this list, and the "pos" the charts
// report, counts usable entries rather than raw array positions.
std::vector<Entry> entries_of(const json& options, std::string_view key) {
  std::vector<Entry> out;
  const json* list = common::json::lookup::array_at(options, key);
  if (!list) return out;
  for (const auto& e : *list)
    if (const std::string* id = common::json::lookup::text_at(e, "id")) out.push_back({*id, &e});
  return out;
}

json text_md_of(const Entry& e) {
  return e.entry ? common::json::lookup::copy_or(*e.entry, "text_md", nullptr) : json(nullptr);
}

// ---- scale ---------------------------------------------------------------------------------------

struct ScaleCounts {
  std::int64_t min = 1;
  // Slot i counts the ratings of value min + i. The vector must be given max - min + 1 slots
  // before add() is called with that same max.
  std::vector<std::uint64_t> counts;

  void add(const json* rating, std::int64_t max) {
    if (!rating) return;
    const auto v = common::json::lookup::as_signed(*rating);
    // The range check protects the index below. With min -2 a rating of 1 goes to slot 3; a rating
    // outside the range is not counted at all.
    if (!v || *v < min || *v > max) return;
    ++counts[static_cast<std::size_t>(*v - min)];
  }
  std::uint64_t total() const {
    std::uint64_t n = 0;
    for (auto c : counts) n += c;
    return n;
  }
  json mean() const {
    const auto n = total();
    if (n == 0) return nullptr;
    std::int64_t sum = 0;
    // Each slot is weighted by the rating it stands for: with min 1 and counts 1, 0, 3 the sum is
    // 1 + 9 = 10 over four ratings, a mean of 2.5.
    for (std::size_t i = 0; i < counts.size(); ++i)
      sum += static_cast<std::int64_t>(counts[i]) * (min + static_cast<std::int64_t>(i));
    return static_cast<double>(sum) / static_cast<double>(n);
  }
  json median() const {
    const auto n = total();
    if (n == 0) return nullptr;
    // Finds the slot that holds the rating at zero-based position `half` of the sorted ratings,
    // without writing them out. `half` is below n, so the loop finds it before the final return.
    const auto position_beyond = [&](std::uint64_t half) {
      std::uint64_t running = 0;
      for (std::size_t i = 0; i < counts.size(); ++i) {
        running += counts[i];
        if (running > half) return static_cast<std::int64_t>(i);
      }
      return static_cast<std::int64_t>(counts.size()) - 1;
    };
    // Both positions coincide for an odd count. For min 1 and counts 2, 0, 2 they are 1 and 2,
    // landing in slots 0 and 2, so the median is (1 + 3) / 2 = 2.
    const auto lo = position_beyond((n - 1) / 2);
    const auto hi = position_beyond(n / 2);
    return static_cast<double>(min + lo + min + hi) / 2.0;
  }
};

// ---- grid ----------------------------------------------------------------------------------------

std::optional<std::pair<double, double>> usable_point(const json& value) {
  if (!value.is_array() || value.size() < 2) return std::nullopt;
  const auto x = common::json::lookup::as_number(value[0]);
  const auto y = common::json::lookup::as_number(value[1]);
  if (!x || !y) return std::nullopt;
  return std::pair{*x, *y};
}

}  // namespace

// Each bound is checked alone and the pair afterwards. A lone min of 3 gives 3 to 5, but a lone
// min of 7 would give 7 to 5, so both fall back to 1 to 5. The limit on the bounds also limits the
// width of the count vectors in scale_chart.
std::pair<std::int64_t, std::int64_t> scale_range(const json& options) {
  const auto bound = [&](std::string_view key, std::int64_t fallback) {
    const auto v = common::json::lookup::signed_at(options, key);
    return v && *v >= -kScaleBound && *v <= kScaleBound ? *v : fallback;
  };
  const auto min = bound("min", 1);
  const auto max = bound("max", 5);
  if (min < max) return {min, max};
  return {1, 5};
}

std::vector<std::string> scale_statements(const json& options) {
  std::vector<std::string> ids;
  for (auto& e : entries_of(options, "statements")) ids.push_back(std::move(e.id));
  return ids;
}

json scale_chart(const json& options, Payloads payloads) {
  const auto [min, max] = scale_range(options);
  // Stays at 2 or more, because scale_range returns min below max.
  const auto width = static_cast<std::size_t>(max - min + 1);
  const auto statements = entries_of(options, "statements");
  ScaleCounts overall{min, std::vector<std::uint64_t>(width)};
  json chart = {{"kind", "scale"},
                {"min", min},
                {"max", max},
                {"label_min", common::json::lookup::copy_or(options, "label_min", "")},
                {"label_max", common::json::lookup::copy_or(options, "label_max", "")}};
  if (statements.empty()) {
    for (const json* p : payloads) overall.add(common::json::lookup::member(*p, "value"), max);
    chart["count"] = overall.total();
  } else {
    // Counts answers that carry a "values" object, even if none of its ratings is usable. Without
    // statements the count is that of the valid ratings instead.
    std::uint64_t answered = 0;
    for (const json* p : payloads)
      if (common::json::lookup::object_at(*p, "values")) ++answered;
    json rows = json::array();
    for (const auto& statement : statements) {
      ScaleCounts own{min, std::vector<std::uint64_t>(width)};
      for (const json* p : payloads)
        if (const json* values = common::json::lookup::object_at(*p, "values"))
          own.add(common::json::lookup::member(*values, statement.id), max);
      // The overall row adds up the ratings of all statements, so a statement rated by more people
      // weighs more in the overall mean and median.
      for (std::size_t i = 0; i < width; ++i) overall.counts[i] += own.counts[i];
      rows.push_back({{"id", statement.id},
                      {"text_md", text_md_of(statement)},
                      {"counts", own.counts},
                      {"mean", own.mean()},
                      {"median", own.median()}});
    }
    chart["count"] = answered;
    chart["statements"] = std::move(rows);
  }
  chart["counts"] = overall.counts;
  chart["mean"] = overall.mean();
  chart["median"] = overall.median();
  return chart;
}

json hotspot_chart(const json& options, Payloads payloads) {
  const auto regions = hotspot_regions(options);
  const auto three_decimals = [](double v) { return std::round(v * 1000.0) / 1000.0; };
  json points = json::array();
  std::uint64_t hits = 0;
  for (const json* p : payloads) {
    const auto point = hotspot_point(*p);
    if (!point) continue;
    // The hit test uses the exact point; rounding to three decimals applies only to the output.
    // Otherwise a point close to a border could change sides.
    if (std::any_of(regions.begin(), regions.end(), [&](const auto& r) { return r.contains(*point); })) ++hits;
    points.push_back(json::array({three_decimals(point->x), three_decimals(point->y)}));
  }
  json region_list = json::array();
  for (const auto& r : regions) region_list.push_back({{"x", r.x}, {"y", r.y}, {"w", r.w}, {"h", r.h}});
  // The entries of a braced list are evaluated from left to right, so "count" must stay ahead of
  // "points": after the move the array can no longer be counted. "hits" is null when there are no
  // regions, as 0 would claim that everybody missed.
  return {{"kind", "hotspot"},
          {"image", common::json::lookup::copy_or(options, "image", "")},
          {"alt", common::json::lookup::copy_or(options, "alt", "")},
          {"count", points.size()},
          {"points", std::move(points)},
          {"regions", std::move(region_list)},
          {"hits", regions.empty() ? json(nullptr) : json(hits)}};
}

std::vector<std::string> item_ids(const json& options) {
  std::vector<std::string> ids;
  for (auto& e : entries_of(options, "items")) ids.push_back(std::move(e.id));
  return ids;
}

// A total that is absent, not usable as an unsigned number or too large for 32 bits is replaced by
// 100.
std::uint32_t budget_total(const json& options) {
  const auto total = common::json::lookup::unsigned_at(options, "total");
  if (!total || *total > std::numeric_limits<std::uint32_t>::max()) return 100;
  return static_cast<std::uint32_t>(*total);
}

json ranking_chart(const json& options, Payloads payloads) {
  const auto items = entries_of(options, "items");
  const std::size_t n = items.size();
  // ranks[i][k] is the number of times item i was put in place k + 1.
  std::vector<std::vector<std::uint64_t>> ranks(n, std::vector<std::uint64_t>(n));
  std::uint64_t count = 0;
  for (const json* p : payloads) {
    const json* order = common::json::lookup::array_at(*p, "order");
    if (!order) continue;
    bool placed = false;
    std::size_t rank = 0;
    for (const auto& e : *order) {
      if (!e.is_string()) continue;
      const auto& id = e.get_ref<const std::string&>();
      const auto it = std::find_if(items.begin(), items.end(), [&](const Entry& i) { return i.id == id; });
      // The bound on `rank` keeps a list longer than the items from writing past the row.
      if (it != items.end() && rank < n) {
        ++ranks[static_cast<std::size_t>(it - items.begin())][rank];
        placed = true;
      }
      // An unknown id still takes up its place: in x, b with x unknown, b is counted at rank 2. An
      // entry that is not text was skipped above and takes none.
      ++rank;
    }
    if (placed) ++count;
  }
  struct Row {
    std::size_t pos;
    std::optional<double> mean;
  };
  std::vector<Row> rows;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t placed = 0;
    std::uint64_t weighted = 0;
    for (std::size_t k = 0; k < n; ++k) {
      placed += ranks[i][k];
      // Slot k stands for rank k + 1. An item placed first twice and third once has a weight of 5
      // over 3 placements, a mean rank of about 1.67.
      weighted += (k + 1) * ranks[i][k];
    }
    rows.push_back(
        {i, placed ? std::optional(static_cast<double>(weighted) / static_cast<double>(placed)) : std::nullopt});
  }
  // An item that nobody placed has no mean and sorts behind all the others. The stable sort leaves
  // equal means in the order of the options.
  const auto key = [](const Row& r) { return r.mean.value_or(std::numeric_limits<double>::max()); };
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) { return key(a) < key(b); });
  json entries = json::array();
  for (const auto& r : rows)
    entries.push_back({{"id", items[r.pos].id},
                       {"text_md", text_md_of(items[r.pos])},
                       {"ranks", ranks[r.pos]},
                       {"mean_rank", number_or_null(r.mean)},
                       {"pos", r.pos}});
  return {{"kind", "ranking"}, {"count", count}, {"items", std::move(entries)}};
}

json budget_chart(const json& options, Payloads payloads) {
  const auto items = entries_of(options, "items");
  const auto total = budget_total(options);
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::uint64_t> sums(items.size());
  std::uint64_t count = 0;
  for (const json* p : payloads) {
    const json* points = common::json::lookup::object_at(*p, "points");
    if (!points) continue;
    bool gave = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const json* value = common::json::lookup::member(*points, items[i].id);
      const auto v = value ? common::json::lookup::as_unsigned(*value) : std::nullopt;
      if (!v) continue;
      // Stored answers are checked against the budget, but a sum must never wrap.
      sums[i] = *v > kMax - sums[i] ? kMax : sums[i] + *v;
      gave = true;
    }
    // Answers are counted once they hold a usable number for at least one item, and a 0 is enough.
    // This count is the divisor for all items, so an item left out by someone counts as 0 in its
    // mean.
    if (gave) ++count;
  }
  // Indices are sorted instead of the items, so that "pos" can still report the place in the
  // options. Equal sums keep that order.
  std::vector<std::size_t> order(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sums[a] > sums[b]; });
  json entries = json::array();
  for (const auto i : order) {
    const auto sum = static_cast<double>(sums[i]);
    const auto answers = static_cast<double>(count);
    // With a total of 100 and two answers, a sum of 60 gives a mean of 30 and a share of 60 / 200
    // = 0.3. A total of 0 makes the share non-finite, which number_or_null turns into null.
    entries.push_back({{"id", items[i].id},
                       {"text_md", text_md_of(items[i])},
                       {"sum", sums[i]},
                       {"mean", count ? number_or_null(sum / answers) : json(nullptr)},
                       {"share", count ? number_or_null(sum / (static_cast<double>(total) * answers)) : json(nullptr)},
                       {"pos", i}});
  }
  return {{"kind", "budget"}, {"count", count}, {"total", total}, {"items", std::move(entries)}};
}

// A grid without items asks for one point, stored under "p". grid_chart builds the same fallback
// for itself, and the two must agree or the texts and the chart would read different keys.
std::vector<std::string> grid_keys(const json& options) {
  auto ids = item_ids(options);
  if (ids.empty()) ids.emplace_back("p");
  return ids;
}

json grid_chart(const json& options, Payloads payloads) {
  auto items = entries_of(options, "items");
  if (items.empty()) items.push_back({"p", nullptr});
  struct Tally {
    double x = 0;
    double y = 0;
    std::uint64_t n = 0;
  };
  std::vector<Tally> tallies(items.size());
  std::uint64_t quadrants[4] = {0, 0, 0, 0};
  std::uint64_t count = 0;
  json points = json::array();
  for (const json* p : payloads) {
    const json* placed = common::json::lookup::object_at(*p, "points");
    if (!placed) continue;
    bool usable = false;
    for (std::size_t k = 0; k < items.size(); ++k) {
      const json* value = common::json::lookup::member(*placed, items[k].id);
      const auto point = value ? usable_point(*value) : std::nullopt;
      if (!point) continue;
      const auto [x, y] = *point;
      // The third element is the index of the item in the list above, which ties a point to its
      // row in "items".
      points.push_back(json::array({x, y, k}));
      tallies[k].x += x;
      tallies[k].y += y;
      ++tallies[k].n;
      // Index 0 is low x with high y, 1 high x with high y, 2 low x with low y, 3 high x with low
      // y. The value 0.5 belongs to the high side on both axes: (0.8, 0.2) lands in 3, (0.5, 0.5)
      // in 1.
      ++quadrants[2 * (y < 0.5 ? 1 : 0) + (x >= 0.5 ? 1 : 0)];
      usable = true;
    }
    if (usable) ++count;
  }
  json entries = json::array();
  for (std::size_t k = 0; k < items.size(); ++k) {
    const auto& t = tallies[k];
    const auto n = static_cast<double>(t.n);
    entries.push_back(
        {{"id", items[k].id},
         {"text_md", text_md_of(items[k])},
         {"n", t.n},
         {"mean", t.n ? json::array({number_or_null(t.x / n), number_or_null(t.y / n)}) : json(nullptr)}});
  }
  json labels = {{"x_min", common::json::lookup::copy_or(options, "x_min", "")},
                 {"x_max", common::json::lookup::copy_or(options, "x_max", "")},
                 {"y_min", common::json::lookup::copy_or(options, "y_min", "")},
                 {"y_max", common::json::lookup::copy_or(options, "y_max", "")},
                 {"quadrants", common::json::lookup::copy_or(options, "quadrants", json::array())},
                 {"items", common::json::lookup::copy_or(options, "items", json::array())}};
  return {{"kind", "grid"},
          {"count", count},
          {"items", std::move(entries)},
          {"points", std::move(points)},
          {"quadrants", quadrants},
          {"labels", std::move(labels)}};
}

// Groups answers in two steps: first by notation through a map, then, for a notation not met
// before, by the parsed term. The repeated case thus costs one lookup and no parsing.
json formula_chart(const json& options, Payloads payloads) {
  struct Group {
    std::string notation;
    std::uint64_t count = 0;
    int grade = question::formel::Unlesbar;
    // Empty for text that could not be read. Such a group never equals a parsed term, so
    // unreadable answers are joined only when their notation is the same.
    std::optional<question::formel::Term> term;
  };
  std::vector<Group> groups;
  // Holds indices into `groups`, which stay valid while the vector grows. Sorting would break
  // them, so it waits until all answers are counted.
  std::unordered_map<std::string, std::size_t> by_notation;
  const auto names = question::formel::variablen_der_frage(options);
  std::uint64_t count = 0;
  std::uint64_t correct = 0;
  for (const json* p : payloads) {
    const std::string* typed = common::json::lookup::text_at(*p, "text");
    if (!typed || text::is_blank(*typed)) continue;
    auto notation = question::formel::schreibweise(*typed);
    auto found = by_notation.find(notation);
    if (found == by_notation.end()) {
      // A new notation of a formula already given ("0,5*g*t^2" beside "0.5gt^2") joins its group:
      // answers are grouped by the term they read as, as they are graded.
      auto term = question::formel::lesen(*typed, names);
      // The size of the list serves as "not found": if no group has the same term, `at` is already
      // the index of the group appended next.
      std::size_t at = groups.size();
      if (term)
        for (std::size_t i = 0; i < groups.size() && at == groups.size(); ++i)
          if (groups[i].term == *term) at = i;
      if (at == groups.size())
        groups.push_back({notation, 0, question::formel::richtig(options, *typed),
                          term ? std::optional(std::move(*term)) : std::nullopt});
      found = by_notation.emplace(std::move(notation), at).first;
    }
    Group& g = groups[found->second];
    ++g.count;
    ++count;
    // Counts answers, not groups: a correct group of five adds five.
    if (g.grade == question::formel::Richtig) ++correct;
  }
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    // Larger groups come first, and equal sizes are ordered by notation so that the result does
    // not depend on the order in which the answers arrived.
    return a.count != b.count ? a.count > b.count : a.notation < b.notation;
  });
  json list = json::array();
  for (const auto& g : groups)
    list.push_back({{"text", g.notation},
                    {"count", g.count},
                    {"correct", g.grade == question::formel::Richtig},
                    {"readable", g.grade != question::formel::Unlesbar}});
  json variables = json::array();
  for (const auto& v : question::formel::variablen_der_frage(options)) variables.push_back(v);
  return {{"kind", "formula"},
          {"count", count},
          {"correct", correct},
          {"variables", std::move(variables)},
          {"groups", std::move(list)}};
}

// Checks the free text beside a choice. Leaving it out is fine, but once present it must be text,
// stand next to a picked option marked "free_text" and be no longer than kMaxOtherText. An empty
// text also needs such an option.
bool freitext_ok(const json& options, const json& payload) {
  const json* other = common::json::lookup::member(payload, "other_text");
  if (!other) return true;
  if (!other->is_string()) return false;
  std::vector<std::string> free;
  if (const json* choices = common::json::lookup::array_at(options, "choices"))
    for (const auto& c : *choices)
      if (const std::string* id = common::json::lookup::text_at(c, "id");
          id && common::json::lookup::is_true(c, "free_text"))
        free.push_back(*id);
  const auto is_free = [&](const std::string& id) { return std::find(free.begin(), free.end(), id) != free.end(); };
  bool next_to_free = false;
  if (const std::string* choice = common::json::lookup::text_at(payload, "choice"); choice && is_free(*choice)) {
    next_to_free = true;
  } else if (const json* chosen = common::json::lookup::array_at(payload, "choices")) {
    next_to_free = std::any_of(chosen->begin(), chosen->end(), [&](const json& e) {
      return e.is_string() && is_free(e.get_ref<const std::string&>());
    });
  }
  // The length is measured in code points rather than bytes, so umlauts and other multi-byte
  // characters count as one each. The limit itself is allowed.
  return next_to_free && text::code_points(other->get_ref<const std::string&>()) <= kMaxOtherText;
}

// Coordinates are shares of the picture, with both 0 and 1 allowed. If either is missing or
// outside that range the whole point is dropped, never clamped to the edge. The grading and the
// answer text use this reader as well.
std::optional<Point> hotspot_point(const nlohmann::json& payload) {
  const auto x = common::json::lookup::number_at(payload, "x");
  const auto y = common::json::lookup::number_at(payload, "y");
  if (!x || !y) return std::nullopt;
  const auto inside = [](double v) { return std::isfinite(v) && v >= 0.0 && v <= 1.0; };
  if (!inside(*x) || !inside(*y)) return std::nullopt;
  return Point{*x, *y};
}

std::vector<HotspotRegion> hotspot_regions(const nlohmann::json& options) {
  if (!options.is_object()) return {};
  const auto it = options.find("regions");
  if (it == options.end() || !it->is_array()) return {};
  std::vector<HotspotRegion> regions;
  regions.reserve(it->size());
  for (const auto& entry : *it) {
    const auto x = common::json::lookup::number_at(entry, "x");
    const auto y = common::json::lookup::number_at(entry, "y");
    const auto w = common::json::lookup::number_at(entry, "w");
    const auto h = common::json::lookup::number_at(entry, "h");
    // One incomplete region discards the whole list instead of just itself. Callers read an empty
    // list as "no regions": the answer becomes NotGradable and the chart's "hits" null, so nobody
    // is marked wrong because of a region that could not be read.
    if (!x || !y || !w || !h) return {};
    regions.push_back({*x, *y, *w, *h});
  }
  return regions;
}

}  // namespace zv::answers::charts
