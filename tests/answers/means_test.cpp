#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "answers/means.hpp"

namespace zv::answers::means {
namespace {

TEST(Means, RoundsHalfAwayFromZeroOnTheDecimalValue) {
  struct Case {
    double value;
    double want;
  };
  // Each of these halves is a hair below its decimal value in binary (9.835 is 9.83499…).
  const Case cases[] = {
      {9.835, 9.84}, {-9.835, -9.84}, {1.005, 1.01},  {2.675, 2.68}, {0.125, 0.13}, {-0.125, -0.13},
      {1.28, 1.28},  {1.2849, 1.28},  {1.2851, 1.29}, {0.0, 0.0},    {7.0, 7.0},    {-0.004, -0.0},
  };
  for (const auto& c : cases) EXPECT_EQ(rounded(c.value), c.want) << c.value;
  EXPECT_EQ(rounded(9.835, 1), 9.8);
  EXPECT_EQ(rounded(9.85, 1), 9.9);
  EXPECT_EQ(rounded(2.5, 0), 3.0);
  EXPECT_EQ(rounded(-2.5, 0), -3.0);
  EXPECT_TRUE(std::isnan(rounded(std::numeric_limits<double>::quiet_NaN())));
  EXPECT_EQ(rounded(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
}

// Eight answers whose mean is 9.835 exactly in decimals: every order gives 9.84, although the plain
// sums of some orders lie on either side of the half.
TEST(Means, TheSameAnswersGiveTheSameMeanInAnyOrder) {
  std::vector<double> answers = {9.81, 9.86, 9.80, 9.87, 9.83, 9.84, 9.82, 9.85};
  std::sort(answers.begin(), answers.end());
  bool plain_sums_differ = false;
  double first_plain = 0;
  bool first = true;
  do {
    double plain = 0;
    for (const double v : answers) plain += v;
    if (first) first_plain = plain, first = false;
    plain_sums_differ = plain_sums_differ || plain != first_plain;
    ASSERT_EQ(mean_of(answers), 9.84);
  } while (std::next_permutation(answers.begin(), answers.end()));
  // Without the ordering the figure would depend on the order the phones sent in.
  EXPECT_TRUE(plain_sums_differ);
}

TEST(Means, NoMeanWithoutFiniteValues) {
  EXPECT_EQ(mean_of({}), std::nullopt);
  const std::vector<double> huge = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
  EXPECT_EQ(mean_of(huge), std::nullopt);
  const std::vector<double> one = {1.28};
  EXPECT_EQ(mean_of(one), 1.28);
}

}  // namespace
}  // namespace zv::answers::means
