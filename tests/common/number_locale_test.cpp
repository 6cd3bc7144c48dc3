// The C library's number locale under a German process locale, as GTK's start leaves it: printf,
// which the spreadsheet library uses, writes "9,81" unless the number locale is "C".
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/number_locale.hpp"

namespace zv::common::number_locale {
namespace {

std::string printed(double x) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.16G", x);
  return buffer;
}

double read_back(const char* text) { return std::strtod(text, nullptr); }

class NumberLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
        << "de_DE.UTF-8 is not installed; scripts/bootstrap generates it";
    // The fixture's premise: this process locale really writes a decimal comma.
    ASSERT_EQ(printed(9.81), "9,81");
  }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(NumberLocale, KeepingCNumbersLeavesTheOtherCategories) {
  keep_c_numbers();
  EXPECT_EQ(printed(9.81), "9.81");
  EXPECT_EQ(read_back("350.5"), 350.5);
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "de_DE.UTF-8");
  EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "de_DE.UTF-8");
}

TEST_F(NumberLocale, ScopedCNumbersHoldForTheThreadOnly) {
  {
    const CNumbers c_numbers;
    EXPECT_EQ(printed(9.81), "9.81");
    EXPECT_EQ(read_back("0.5"), 0.5);
    std::string elsewhere;
    std::thread([&] { elsewhere = printed(9.81); }).join();
    EXPECT_EQ(elsewhere, "9,81");
    {
      const CNumbers nested;
      EXPECT_EQ(printed(-0.25), "-0.25");
    }
    EXPECT_EQ(printed(-0.25), "-0.25");
  }
  EXPECT_EQ(printed(9.81), "9,81");
}

}  // namespace
}  // namespace zv::common::number_locale
