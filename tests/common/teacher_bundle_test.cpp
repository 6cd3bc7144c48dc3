// The teacher interface is built into the executables with assets that load from any origin.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "common/embedded.hpp"

TEST(TeacherBundle, EntryPageAndEveryAssetItNamesArePacked) {
  const zv::common::embedded::File* index = zv::common::embedded::find("teacher", "index.html");
  ASSERT_NE(index, nullptr);
  const std::string html(index->data);
  // Relative addresses: the page works from the shell's scheme and from the test host.
  EXPECT_EQ(html.find("src=\"/"), std::string::npos);
  EXPECT_EQ(html.find("href=\"/"), std::string::npos);

  const std::regex asset(R"re((?:src|href)="\./(assets/[^"]+)")re");
  int found = 0;
  for (std::sregex_iterator it(html.begin(), html.end(), asset), end; it != end; ++it) {
    EXPECT_NE(zv::common::embedded::find("teacher", (*it)[1].str()), nullptr) << (*it)[1].str();
    ++found;
  }
  EXPECT_GE(found, 2);  // the script and the style sheet
}
