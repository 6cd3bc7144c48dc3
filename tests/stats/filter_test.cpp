// Reading the statistics filter from each JSON form, refusing what is malformed, and the period
// check of the command frame.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/json/strict.hpp"
#include "stats/stats.hpp"
#include "store/store.hpp"

namespace zv::stats {
namespace {

using nlohmann::json;

// The parse result is taken without a check, so the text must be valid JSON. The malformed cases
// below are all valid JSON of the wrong shape, which leaves the refusal to the filter reader.
json strict(std::string_view text) { return *common::json::parse(text); }

// The defaults match an empty filter, so a case names only what it sets. The values are passed on
// by position and must follow the field order of StatsFilter.
StatsFilter filter(std::optional<std::string> from = {}, std::optional<std::string> to = {},
                   std::optional<std::int64_t> course = {}, std::optional<std::int64_t> topic = {},
                   bool samples = false) {
  return StatsFilter{std::move(from), std::move(to), course, topic, samples};
}

struct Accepted {
  const char* name;
  const char* text;
  StatsFilter expected;
};

class FilterAccepted : public ::testing::TestWithParam<Accepted> {};

// The assertion on the result comes first because the comparisons below it read the value.
// Comparing field by field lets a failure show which one differs.
TEST_P(FilterAccepted, Reads) {
  const auto got = filter_lesen(strict(GetParam().text));
  ASSERT_TRUE(got) << got.error();
  const auto& e = GetParam().expected;
  EXPECT_EQ(got->from, e.from);
  EXPECT_EQ(got->to, e.to);
  EXPECT_EQ(got->course_id, e.course_id);
  EXPECT_EQ(got->topic_id, e.topic_id);
  EXPECT_EQ(got->include_samples, e.include_samples);
}

// Both written forms must give the same filter. In the array form the places are from, to, course,
// topic and optionally the samples flag, so four elements leave the flag false. Null means absent,
// and unknown keys are skipped even when they hold nested values. The names become test names, so
// they must be unique and consist of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Forms, FilterAccepted,
    ::testing::Values(
        Accepted{"Empty", "{}", {}},
        Accepted{"Full",
                 R"({"from":"2024-03-01","to":"2024-03-31","course_id":3,"topic_id":-4,"include_samples":true})",
                 filter("2024-03-01", "2024-03-31", 3, -4, true)},
        Accepted{"NullsAreAbsent", R"({"from":null,"to":null,"course_id":null,"topic_id":null})", {}},
        Accepted{"UnknownKeyIgnored", R"({"course_id":2,"spalten":[1,{"a":{}}]})", filter({}, {}, 2)},
        Accepted{"FourElements", R"(["2024-01-01",null,7,null])", filter("2024-01-01", {}, 7)},
        Accepted{"FiveElements", R"([null,"2024-02-01",null,9,true])", filter({}, "2024-02-01", {}, 9, true)}),
    [](const auto& info) { return std::string(info.param.name); });

class FilterRefused : public ::testing::TestWithParam<const char*> {};

TEST_P(FilterRefused, Refuses) { EXPECT_FALSE(filter_lesen(strict(GetParam()))) << GetParam(); }

// Nothing is converted: a number is no date, 3.5 is not cut to 3 and the text 4 is no id. The
// samples flag may be left out but not be null, unlike the other four fields. Arrays of zero,
// three or six elements are refused, so only lengths of four and five pass.
INSTANTIATE_TEST_SUITE_P(Malformed, FilterRefused,
                         ::testing::Values(R"({"from":20240301})", R"({"course_id":3.5})", R"({"topic_id":"4"})",
                                           R"({"include_samples":null})", R"({"include_samples":1})",
                                           R"([null,null,null])", R"([null,null,null,null,false,1])", R"([])",
                                           R"("2024")", R"(null)"));

// The arguments arrive as a pair of filter and session id, and the filter inside may take either
// form.
TEST(FilterSession, TakesEitherFilterFormAndAnIntegerSession) {
  const auto object_form = filter_session_lesen(strict(R"([{"course_id":1}, 42])"));
  ASSERT_TRUE(object_form) << object_form.error();
  EXPECT_EQ(object_form->filter.course_id, 1);
  EXPECT_EQ(object_form->session_id, 42);
  const auto array_form = filter_session_lesen(strict(R"([[null,null,null,5], 7])"));
  ASSERT_TRUE(array_form) << array_form.error();
  EXPECT_EQ(array_form->filter.topic_id, 5);
  EXPECT_EQ(array_form->session_id, 7);
  // The session must be written as an integer, so even 7.0 is refused. The pair must have exactly
  // two elements, and a malformed inner filter refuses the whole pair.
  for (const char* bad : {R"([{}, 7.0])", R"([{}, "7"])", R"([{}])", R"([{}, 7, 8])", R"([[null], 7])"})
    EXPECT_FALSE(filter_session_lesen(strict(bad))) << bad;
}

TEST(Zeitraum, RefusesAStartAfterTheEndAndKeepsOneDay) {
  auto store = store::Store::open_in_memory();
  store.with([](SQLite::Database& db) {
    // The start may equal the end, which gives a period of one day; only a later start is refused.
    // An open end leaves nothing to compare.
    EXPECT_NO_THROW(zeitraum_pruefen(db, filter("2024-03-01", "2024-03-01")));
    EXPECT_NO_THROW(zeitraum_pruefen(db, filter("2024-03-01", "2024-03-31")));
    EXPECT_NO_THROW(zeitraum_pruefen(db, filter("2024-03-31", std::nullopt)));
    // Compared as days: a time of day on the same day is no later start.
    EXPECT_NO_THROW(zeitraum_pruefen(db, filter("2024-03-01 18:00:00", "2024-03-01")));
    // The exception is caught by hand instead of with EXPECT_THROW because its code and message
    // are checked as well. The failure line is reached only when nothing was thrown.
    try {
      zeitraum_pruefen(db, filter("2024-04-01", "2024-03-31"));
      ADD_FAILURE() << "no refusal";
    } catch (const AppError& e) {
      EXPECT_EQ(e.code(), "invalid");
      EXPECT_EQ(e.message(), "Der Zeitraum beginnt nach seinem Ende");
    }
  });
}

}  // namespace
}  // namespace zv::stats
